#include "framework/StorageReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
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
    EndStateMarks::Check(path, log);
    if (Open(path)) return true;
    struct stat st {};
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

bool StorageReader::OpenBeside(const std::string& path, std::ostream& log, const std::string& what) {
    if (!OpenState(path, log, what)) return false;
    const std::string header = text_.substr(0, text_.find('\n'));
    const std::size_t state = header.rfind(kStateOf);
    const std::size_t mark = header.rfind(kStorageMark);
    if (state == std::string::npos || mark == std::string::npos || mark < state) return false;
    const std::string date = header.substr(state + std::strlen(kStateOf), mark - state - std::strlen(kStateOf));
    std::string found = header.substr(mark + std::strlen(kStorageMark));
    while (!found.empty() && (found.back() == '\r' || found.back() == ' ')) found.pop_back();
    const std::size_t dot = path.rfind('.');
    const std::string storage = path.substr(0, dot == std::string::npos ? 0 : dot);
    std::string content;
    std::string reason;
    if (!LineReader::ReadFile(storage, content, reason) || ContentMark(content) != found) {
        LogLine(log) << "error reading " << what << " " << path << ": it belongs to the state of " << date
                     << " written with another storage content file than " << storage << reason << "\n";
        throw 71;
    }
    SkipLine();
    return true;
}

int StorageReader::Line() const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(token_), '\n'));
}

bool StorageReader::AtLineEnd() const {
    for (std::size_t p = pos_; p < text_.size() && text_[p] != '\n'; ++p)
        if (text_[p] != ' ' && text_[p] != '\t' && text_[p] != '\r') return false;
    return true;
}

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

template <class T>
bool StorageReader::ReadNumber(T& value) {
    if (failed_) return false;
    SkipSpace();
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + text_.size();
    // The C scanner takes a leading '+' as well.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') ++first;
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

std::string StorageReader::PeekToken() const {
    const char* space = " \t\n\r\v\f";
    const std::size_t start = text_.find_first_not_of(space, pos_);
    if (start == std::string::npos) return std::string();
    const std::size_t end = text_.find_first_of(space, start);
    return text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
