/*
 * Walks one line from left to right with a single position shared by all reads. A read skips
 * blanks, finds the token's end and moves the position there; the number readers differ only in
 * the C conversion they pass in.
 */
#include "meteo/TokenCursor.h"

#include <cerrno>
#include <cstdlib>
#include <type_traits>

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
    // The view points into the caller's line, so it holds only while that string lives unchanged.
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
template <class T, class Convert>
bool TokenCursor::NextNumber(T& value, Convert convert) {
    const std::size_t begin = Begin();
    if (begin == std::string::npos) return false;
    const std::size_t end = TokenEnd(begin);
    // Moves on before converting, so a token that is no number is used up too, while value keeps
    // its old content.
    pos_ = end;
    char* stop = nullptr;
    // A successful conversion does not reset errno, so an old ERANGE would reject a good integer.
    errno = 0;
    const T v = convert(line_.c_str() + begin, &stop);
    if (stop != line_.c_str() + end) return false;
    if (std::is_integral_v<T> && errno == ERANGE) return false;
    value = v;
    return true;
}

bool TokenCursor::NextLong(long& value) {
    return NextNumber(value, [](const char* p, char** stop) { return std::strtol(p, stop, 10); });
}

bool TokenCursor::NextDouble(double& value) {
    return NextNumber(value, [](const char* p, char** stop) { return std::strtod(p, stop); });
}

bool TokenCursor::NextFloat(float& value) {
    return NextNumber(value, [](const char* p, char** stop) { return std::strtof(p, stop); });
}
