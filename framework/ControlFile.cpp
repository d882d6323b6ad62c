/*
 * Reads a whole text into data_ and scans it there, with pos_ as the cursor and eof_ playing the
 * part of a stream's end-of-file flag. Open takes the text from a file, or from the one text held
 * in memory for that path, while OpenText takes it directly. The token and number scanners skip
 * leading white space through SkipSpace and return 1 for a value, 0 for text that does not convert
 * and -1 at the end.
 */
#include "framework/ControlFile.h"

#include "framework/LineReader.h"
#include "framework/StringHelpers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

struct HeldText {
    std::string key;
    std::string text;
};

// One text for the whole process; a later HoldText replaces the earlier one.
HeldText& Held() {
    static HeldText held;
    return held;
}
}  // namespace

void ControlFile::HoldText(const std::string& path, const std::string& text) {
    // Made absolute here and in Open, so that a relative and a full spelling of one path can
    // match.
    Held().key = AbsolutePath(path);
    Held().text = text;
}

bool ControlFile::Open(const std::string& path) {
    // Read into a local first, so a failed opening leaves the present text and position as they
    // were.
    std::string text;
    if (!Held().key.empty() && AbsolutePath(path) == Held().key) {
        text = Held().text;
    } else if (!LineReader::ReadFile(path, text, reason_)) {
        return false;
    }
    data_ = std::move(text);
    path_ = path;
    pos_ = 0;
    eof_ = false;
    open_ = true;
    return true;
}

void ControlFile::OpenText(const std::string& text) {
    data_ = text;
    path_.clear();
    pos_ = 0;
    eof_ = false;
    open_ = true;
}

bool ControlFile::Close() {
    if (!open_) return false;
    open_ = false;
    data_.clear();
    pos_ = 0;
    eof_ = false;
    return true;
}

void ControlFile::Rewind() {
    pos_ = 0;
    eof_ = false;
}

long ControlFile::LineNumber() const {
    // The character just before pos_ is not counted, so after a whole line is read the number is
    // still that line's. In "a\nb\n", pos_ is 2 after the first line, and no newline lies before
    // index 1, which gives 1.
    const std::size_t end = pos_ > 0 ? pos_ - 1 : 0;
    return 1 + static_cast<long>(std::count(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

void ControlFile::Seek(std::size_t pos) {
    // Clamped to the end, which keeps pos_ a valid index for the readers.
    pos_ = pos < data_.size() ? pos : data_.size();
    eof_ = false;
}

bool ControlFile::SkipSpace() {
    while (pos_ < data_.size() && IsSpace(data_[pos_])) ++pos_;
    if (pos_ >= data_.size()) {
        eof_ = true;
        return false;
    }
    return true;
}

bool ControlFile::ReadToken(std::string& token) {
    token.clear();
    if (!SkipSpace()) return false;
    const std::size_t start = pos_;
    while (pos_ < data_.size() && !IsSpace(data_[pos_])) ++pos_;
    // Set even though a token was read, as a stream does when it meets the end while scanning.
    if (pos_ >= data_.size()) eof_ = true;
    token.assign(data_, start, pos_ - start);
    return true;
}

bool ControlFile::ReadRestOfLine(std::string& line) {
    line.clear();
    if (pos_ >= data_.size()) {
        eof_ = true;
        return false;
    }
    const std::size_t nl = data_.find('\n', pos_);
    if (nl == std::string::npos) {
        line.assign(data_, pos_, std::string::npos);
        pos_ = data_.size();
        eof_ = true;
    } else {
        // The newline is kept in line, which tells a finished line from a last one without it.
        line.assign(data_, pos_, nl + 1 - pos_);
        pos_ = nl + 1;
    }
    return true;
}

int ControlFile::ScanString(std::string& value) {
    return ReadToken(value) ? 1 : -1;
}

int ControlFile::ScanInteger(long long& value, int base) {
    if (!SkipSpace()) return -1;
    std::size_t end = pos_;
    while (end < data_.size() && !IsSpace(data_[end])) ++end;
    // The copy ends at white space, yet only the converted part is consumed: "12abc" in base 10
    // gives 12 and leaves pos_ at "abc".
    const std::string token(data_, pos_, end - pos_);
    errno = 0;
    char* stop = nullptr;
    const long long v = std::strtoll(token.c_str(), &stop, base);
    // On failure value is untouched and pos_ stays at the token's start, so it can be read again
    // as a string.
    if (stop == token.c_str() || errno == ERANGE) return 0;
    value = v;
    pos_ += static_cast<std::size_t>(stop - token.c_str());
    return 1;
}

int ControlFile::ScanReal(double& value) {
    if (!SkipSpace()) return -1;
    std::size_t end = pos_;
    while (end < data_.size() && !IsSpace(data_[end])) ++end;
    const std::string token(data_, pos_, end - pos_);
    char* stop = nullptr;
    const double v = std::strtod(token.c_str(), &stop);
    // Refuses "nan" and "inf" as well as overflow such as 1e999, which strtod turns into infinity.
    if (stop == token.c_str() || !std::isfinite(v)) return 0;
    value = v;
    pos_ += static_cast<std::size_t>(stop - token.c_str());
    return 1;
}
