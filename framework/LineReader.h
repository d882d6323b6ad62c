#pragma once
// Reading of text files whose lines are bounded: a line longer than the bound stops the read
// as soon as the bound is passed, so that a file without line ends (a device, a binary file
// given by mistake) neither takes the machine's memory nor runs on without end.

#include <cstddef>
#include <iosfwd>
#include <string>

class LineReader {
public:
    // Longest line of an input file: room for many thousand station columns.
    static constexpr std::size_t kLongestLine = std::size_t{16} << 20;

    enum class Result { kLine, kEnd, kTooLong };

    // The next line without its line end; kEnd when nothing is left, kTooLong as soon as the
    // line holds more than limit characters (line then holds what was read).
    static Result ReadLine(std::istream& in, std::string& line, std::size_t limit = kLongestLine);

    // The whole file. False when it cannot be opened (a folder included) or read, or when a
    // line is longer than limit; reason then says why, as a message puts it behind the name
    // (": No such file or directory", ": line 3 is longer than 16777216 characters").
    static bool ReadFile(const std::string& path, std::string& text, std::string& reason,
                         std::size_t limit = kLongestLine);
};
