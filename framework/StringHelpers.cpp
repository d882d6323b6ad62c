/*
 * Cuts and searches strings, formats text and derives file names. LayerFileName builds on
 * DirectoryPartLength, so that dots in folder names do not count as the start of a suffix.
 */
#include "framework/StringHelpers.h"

#include <filesystem>
#include <system_error>

std::string& cut_substring(std::string& text, int start, int span) {
    if (start < 0 || span < 0) return text;
    const std::size_t s = static_cast<std::size_t>(start);
    if (s >= text.size()) {
        text.clear();
        return text;
    }
    // The span counts steps, not characters: start 1 and span 2 turn "abcdef" into "bcd". A span
    // beyond the end keeps what is there.
    text = text.substr(s, static_cast<std::size_t>(span) + 1);
    return text;
}

int find_substring(const std::string& text, const std::string& pattern) {
    const std::size_t pos = text.find(pattern);
    return pos == std::string::npos ? 0 : static_cast<int>(pos);
}

std::size_t DirectoryPartLength(const std::string& path) {
    const std::size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? 0 : pos + 1;
}

#include <cstdarg>
#include <cstdio>

std::string StringPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and the writing pass keeps
    // the original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra character makes room for the terminating null that vsnprintf writes; the
        // second resize drops it.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

std::string LayerFileName(const std::string& name, int k) {
    const std::size_t dir = DirectoryPartLength(name);
    const std::size_t dot = name.find('.', dir);
    const std::size_t at = dot == std::string::npos ? dir : dot;
    return name.substr(0, at) + "_Layer_" + std::to_string(k) + name.substr(at);
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}
