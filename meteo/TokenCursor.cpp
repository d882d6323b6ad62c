#include "meteo/TokenCursor.h"

#include <cerrno>
#include <cstdlib>

std::size_t TokenCursor::Begin() {
    while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
    return pos_ < line_.size() ? pos_ : std::string::npos;
}

std::size_t TokenCursor::TokenEnd(std::size_t begin) const {
    std::size_t end = begin;
    while (end < line_.size() && !IsBlank(line_[end])) ++end;
    return end;
}

bool TokenCursor::Next(std::string_view& token) {
    const std::size_t begin = Begin();
    if (begin == std::string::npos) return false;
    const std::size_t end = TokenEnd(begin);
    token = std::string_view(line_).substr(begin, end - begin);
    pos_ = end;
    return true;
}

bool TokenCursor::Skip(long count) {
    std::string_view token;
    for (long i = 0; i < count; ++i)
        if (!Next(token)) return false;
    return true;
}

bool TokenCursor::AtEnd() { return Begin() == std::string::npos; }

// The conversions stop at the first blank; a token is a number when they stop exactly at its end.
bool TokenCursor::NextLong(long& value) {
    const std::size_t begin = Begin();
    if (begin == std::string::npos) return false;
    const std::size_t end = TokenEnd(begin);
    pos_ = end;
    const char* p = line_.c_str() + begin;
    char* stop = nullptr;
    errno = 0;
    const long v = std::strtol(p, &stop, 10);
    if (stop != line_.c_str() + end || errno == ERANGE) return false;
    value = v;
    return true;
}

bool TokenCursor::NextDouble(double& value) {
    const std::size_t begin = Begin();
    if (begin == std::string::npos) return false;
    const std::size_t end = TokenEnd(begin);
    pos_ = end;
    const char* p = line_.c_str() + begin;
    char* stop = nullptr;
    const double v = std::strtod(p, &stop);
    if (stop != line_.c_str() + end) return false;
    value = v;
    return true;
}

bool TokenCursor::NextFloat(float& value) {
    const std::size_t begin = Begin();
    if (begin == std::string::npos) return false;
    const std::size_t end = TokenEnd(begin);
    pos_ = end;
    const char* p = line_.c_str() + begin;
    char* stop = nullptr;
    const float v = std::strtof(p, &stop);
    if (stop != line_.c_str() + end) return false;
    value = v;
    return true;
}
