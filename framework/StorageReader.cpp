#include "framework/StorageReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "framework/LineReader.h"
#include "framework/LogLine.h"

bool StorageReader::Open(const std::string& path) {
    pos_ = 0;
    failed_ = false;
    return LineReader::ReadFile(path, text_, reason_);
}

bool StorageReader::OpenState(const std::string& path, std::ostream& log, const std::string& what) {
    if (Open(path)) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
    LogLine(log) << "error reading " << what << " " << path << reason_ << "\n";
    throw 71;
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
