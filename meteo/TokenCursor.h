#pragma once
// Reads the blank- or tab-separated tokens of one text line in turn. A number is read only
// when the whole token is one (as strtol or strtod would read it), so "12abc" is no number.

#include <cstddef>
#include <string>
#include <string_view>

class TokenCursor {
public:
    explicit TokenCursor(const std::string& line) : line_(line) {}

    // The next token; false when the line holds no further token.
    bool Next(std::string_view& token);
    // Skips count tokens; false when the line ends before.
    bool Skip(long count);
    // The next token as a number; false when there is none or it is not a whole number
    // (integers: decimal, within the range of long).
    bool NextLong(long& value);
    bool NextDouble(double& value);
    bool NextFloat(float& value);
    // True when nothing but blanks, tabs and line-end characters is left.
    bool AtEnd();

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

private:
    // Moves to the next token and returns its start, or npos.
    std::size_t Begin();
    std::size_t TokenEnd(std::size_t begin) const;
    template <class T, class Convert>
    bool NextNumber(T& value, Convert convert);

    const std::string& line_;
    std::size_t pos_ = 0;
};
