#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// A C stream that is closed on unwinding; Close() reports whether closing succeeded, and
// Error() keeps the system's error number of a failed opening or closing.
class CFile {
public:
    // A folder opened for reading counts as a file that cannot be opened.
    CFile(const std::string& path, const char* mode, std::size_t buffersize = 0)
        : f_(std::fopen(path.c_str(), mode)) {
        if (f_ == nullptr) error_ = errno;
        if (f_ != nullptr && mode[0] == 'r') {
            struct stat st {};
            if (fstat(fileno(f_), &st) == 0 && S_ISDIR(st.st_mode)) {
                std::fclose(f_);
                f_ = nullptr;
                error_ = EISDIR;
            }
        }
        if (buffersize > 0) SetBuffer(buffersize);
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile() {
        if (f_ != nullptr) std::fclose(f_);
    }

    // A stream buffer of the given size; only before the first operation on the stream.
    void SetBuffer(std::size_t size) {
        if (f_ == nullptr) return;
        buffer_.resize(size);
        std::setvbuf(f_, buffer_.data(), _IOFBF, buffer_.size());
    }

    explicit operator bool() const { return f_ != nullptr; }
    std::FILE* get() const { return f_; }

    bool Close() {
        std::FILE* f = std::exchange(f_, nullptr);
        if (f == nullptr) return false;
        if (std::fclose(f) == 0) return true;
        error_ = errno;
        return false;
    }
    int Error() const { return error_; }

    // True when the path names a folder.
    static bool IsFolder(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Size of a regular file in bytes, or -1 when it cannot be told.
    long long Size() const {
        struct stat st {};
        if (fstat(fileno(f_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return static_cast<long long>(st.st_size);
    }

private:
    std::FILE* f_;
    int error_ = 0;
    std::vector<char> buffer_;  // stream buffer; alive until the stream is closed
};
