#include "framework/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "framework/StringHelpers.h"

namespace {
std::atomic<unsigned long> g_counter{0};
}

AtomicFile::AtomicFile(std::string target, std::string prefix)
    : target_(std::move(target)), prefix_(std::move(prefix)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open() {
    Discard();
    const std::size_t dir = DirectoryPartLength(target_);
    const std::string stem = prefix_.empty() ? std::string(".").append(target_, dir) : prefix_;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long n = g_counter.fetch_add(1);
        std::string name = target_.substr(0, dir) + stem + StringPrintf(".%ld.%lu", static_cast<long>(getpid()), n);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            ::close(fd);
            ::unlink(name.c_str());
            return false;
        }
        tempname_ = std::move(name);
        return true;
    }
    return false;
}

bool AtomicFile::Close() {
    if (file_ == nullptr) return !tempname_.empty();
    const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) {
        Discard();
        return false;
    }
    return true;
}

AtomicFile::Result AtomicFile::Commit() {
    if (tempname_.empty() || !Close()) return Result::kWriteFailed;
    if (std::rename(tempname_.c_str(), target_.c_str()) != 0) {
        Discard();
        return Result::kRenameFailed;
    }
    tempname_.clear();
    return Result::kOk;
}

void AtomicFile::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempname_.empty()) {
        ::unlink(tempname_.c_str());
        tempname_.clear();
    }
}

AtomicFile::Result AtomicFile::WriteText(const std::string& target, const std::string& text,
                                         const std::string& prefix) {
    AtomicFile f(target, prefix);
    if (!f.Open()) return Result::kWriteFailed;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f.File()) != text.size()) return Result::kWriteFailed;
    return f.Commit();
}
