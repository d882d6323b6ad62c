#pragma once
// A short mark of a file's bytes (16 hexadecimal digits), by which a file written beside another
// names the content it was written with, and a record names the content a file must have.

#include <string>

std::string ContentMark(const std::string& bytes);
// The whole file, binary; false (errno set) when it cannot be read.
bool FileContent(const std::string& path, std::string& bytes);
