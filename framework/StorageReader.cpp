/*
 * Loads a state file whole and scans it with one position that the reads move forward. A number
 * that cannot be read sets a flag that makes later number reads fail too, until Open clears it.
 * OpenBeside first compares the content mark in the file's first line with one computed from the
 * storage file beside it, then leaves the position at line two. A missing file returns false,
 * while an unreadable, cut or mismatched one ends in a log line and a throw of 71.
 */
#include "framework/StorageReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "framework/ContentMark.h"
#include "framework/EndStateMarks.h"
#include "framework/LineReader.h"
#include "framework/LogLine.h"

bool StorageReader::Open(const std::string& path) {
    pos_ = 0;
    failed_ = false;
    return LineReader::ReadFile(path, text_, reason_);
}

bool StorageReader::OpenState(const std::string& path, std::ostream& log, const std::string& what) {
    {
        const EndStateMarks::StateRead state;
        EndStateMarks::Check(path, log);
    }
    if (Open(path)) return true;
    struct stat st {};
    // Open tells only that reading failed, so the path is looked up again: ENOENT alone counts as
    // missing, and any other cause goes on to the error.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
    LogLine(log) << "error reading " << what << " " << path << reason_ << "\n";
    throw 71;
}

namespace {
const char* const kStateOf = "; state of ";
const char* const kStorageMark = ", storage content file mark ";
}  // namespace

std::string StorageReader::BesideMark(const std::string& storagecontent, const std::string& laststep) {
    return kStateOf + laststep + kStorageMark + ContentMark(storagecontent);
}

namespace {

// The last step of a state as a run names it ("5.3.2001 21 h", ModelDate::Text): a day of its
// month (February 29 in any year, as a regression file's dates may have it), a year of an input
// row (0..9999) and an hour 0..24; or the date of a run that ended before its first step (all 0)
// or had no meteorological variable (all -9999).
bool ParseStateDate(const std::string& text, Date& date) {
    long v[4] = {0, 0, 0, 0};  // day, month, year, hour
    const char* p = text.data();
    const char* end = p + text.size();
    const char separators[4] = {'.', '.', ' ', ' '};
    for (int k = 0; k < 4; ++k) {
        const auto r = std::from_chars(p, end, v[k]);
        // Each number must be followed by its own separator, so a text that ends early fails here
        // and p never moves past the end.
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != separators[k]) return false;
        p = r.ptr + 1;
    }
    date = Date{v[3], v[0], v[1], v[2]};
    // The date is written out again and compared with the text, so a spelling that parses but
    // differs from the one Text gives, such as a leading zero, is refused.
    if (std::string_view(p, static_cast<std::size_t>(end - p)) != "h" || ModelDate::Text(date) != text) return false;
    const bool none = (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) ||
                      (v[0] == -9999 && v[1] == -9999 && v[2] == -9999 && v[3] == -9999);
    // The two placeholder dates leave before the range checks, which day 0 or month -9999 would
    // fail.
    if (none) return true;
    if (date.month < 1 || date.month > 12 || date.year < 0 || date.year > 9999 || date.hour < 0 || date.hour > 24)
        return false;
    // February gets 29 days whatever the year, so the 29th of February 2001 passes and the 30th
    // does not.
    const long days = date.month == 2 ? 29 : ModelDate::DaysInMonth(date.month, date.year);
    return date.day >= 1 && date.day <= days;
}

}  // namespace

bool StorageReader::OpenBeside(const std::string& path, std::ostream& log, const std::string& what) {
    statedate_ = Date{};
    if (!OpenState(path, log, what)) return false;
    // Every run ends the file with a line end: an empty or cut one is no state of any version.
    if (text_.empty() || text_.back() != '\n') {
        LogLine(log) << "error reading " << what << " " << path << ": "
                     << (text_.empty() ? std::string("the file is empty")
                                       : "line " + std::to_string(1 + std::count(text_.begin(), text_.end(), '\n')) +
                                             " is cut (it has no line end)")
                     << "\n";
        throw 71;
    }
    const std::string header = text_.substr(0, text_.find('\n'));
    const std::size_t state = header.rfind(kStateOf);
    const std::size_t mark = header.rfind(kStorageMark);
    // Both parts must be there, the date part before the storage mark; otherwise the length taken
    // for the date below would wrap around.
    if (state == std::string::npos || mark == std::string::npos || mark < state) return false;
    const std::string date = header.substr(state + std::strlen(kStateOf), mark - state - std::strlen(kStateOf));
    // The mark runs to the end of the header, so a carriage return or trailing blanks must go
    // before it is compared.
    std::string found = header.substr(mark + std::strlen(kStorageMark));
    while (!found.empty() && (found.back() == '\r' || found.back() == ' ')) found.pop_back();
    const std::size_t dot = path.rfind('.');
    // Only the last suffix is cut: "run.sto.routing" leads to "run.sto".
    const std::string storage = path.substr(0, dot == std::string::npos ? 0 : dot);
    std::string content;
    std::string reason;
    if (!LineReader::ReadFile(storage, content, reason) || ContentMark(content) != found) {
        LogLine(log) << "error reading " << what << " " << path << ": it belongs to the state of " << date
                     << " written with another storage content file than " << storage << reason << "\n";
        throw 71;
    }
    // The date is judged only after the mark has matched, so a file of another state is reported
    // as such first.
    if (!ParseStateDate(date, statedate_)) {
        LogLine(log) << "error reading " << what << " " << path << ": line 1: state date \"" << date
                     << "\" is none that a run writes\n";
        throw 71;
    }
    SkipLine();
    return true;
}

// Counts the line ends before the start of the last token, so the result belongs to that number
// even when the position has moved on.
int StorageReader::Line() const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(token_), '\n'));
}

bool StorageReader::AtLineEnd() const {
    for (std::size_t p = pos_; p < text_.size() && text_[p] != '\n'; ++p)
        if (text_[p] != ' ' && text_[p] != '\t' && text_[p] != '\r') return false;
    return true;
}

// The search for the first match starts at the current position. With last set the whole text is
// searched from its end, and a match before the position counts as none, so the position never
// moves back.
bool StorageReader::SkipPastLineWith(const std::string& text, bool last) {
    const std::size_t at = last ? text_.rfind(text) : text_.find(text, pos_);
    if (at == std::string::npos || (last && at < pos_)) return false;
    const std::size_t end = text_.find('\n', at);
    pos_ = end == std::string::npos ? text_.size() : end + 1;
    return true;
}

void StorageReader::SkipSpace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
        ++pos_;
    }
}

void StorageReader::SkipLine() {
    if (failed_) return;
    const std::size_t end = text_.find('\n', pos_);
    pos_ = end == std::string::npos ? text_.size() : end + 1;
}

// Parses at the position behind white space and moves past just the characters that form the
// number: an int read of "1.5" takes "1" and leaves ".5". On failure value keeps its old content.
template <class T>
bool StorageReader::ReadNumber(T& value) {
    if (failed_) return false;
    SkipSpace();
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + text_.size();
    // The C scanner takes a leading '+' as well.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') ++first;
    // Set before parsing, so that after a failure Line and TokenAsItStands point at the text that
    // failed.
    token_ = pos_;
    T v{};
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc()) {
        failed_ = true;
        return false;
    }
    value = v;
    pos_ = static_cast<std::size_t>(r.ptr - text_.data());
    return true;
}

bool StorageReader::ReadInt(int& value) { return ReadNumber(value); }
bool StorageReader::ReadFloat(float& value) { return ReadNumber(value); }
bool StorageReader::ReadDouble(double& value) { return ReadNumber(value); }

std::string StorageReader::TokenAsItStands() const {
    const std::size_t end = text_.find_first_of(" \t\n\r\v\f", token_);
    return text_.substr(token_, end == std::string::npos ? std::string::npos : end - token_);
}

// Works on local positions only, so the next read still finds the same token; at the end of the
// text the result is empty.
std::string StorageReader::PeekToken() const {
    const char* space = " \t\n\r\v\f";
    const std::size_t start = text_.find_first_not_of(space, pos_);
    if (start == std::string::npos) return std::string();
    const std::size_t end = text_.find_first_of(space, start);
    return text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
