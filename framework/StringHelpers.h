#pragma once
// String helpers for names read from the control file, and output names derived from paths.

#include <string>

// Keeps the characters from start to start + span inclusive; negative start or span: unchanged.
std::string& cut_substring(std::string& text, int start, int span);
// Index of the first occurrence of pattern, or 0 when absent (a match at 0 also gives 0).
int find_substring(const std::string& text, const std::string& pattern);
// Length of the directory part of a path: up to and including the last '/' or '\\'.
std::size_t DirectoryPartLength(const std::string& path);
// The path made absolute and normal (no "." or ".." parts), links left as they are: one spelling
// of a file whatever the working directory; the path itself when that fails.
std::string AbsolutePath(const std::string& path);
// printf-style formatting into a std::string of the right length.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The file name of vegetation layer k from the layer-0 name: "_Layer_" and k before the first
// '.' of the last path component, or in front of that component when it has no '.' or starts
// with one ("../out/etp.sta" gives "../out/etp_Layer_1.sta", "etp" gives "_Layer_1etp").
std::string LayerFileName(const std::string& name, int k);
