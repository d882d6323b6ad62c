#include "settings/ZoneGridReader.h"

#include <sys/stat.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/CFile.h"
#include "framework/GridFile.h"
#include "framework/SigintGuard.h"
#include "framework/SystemReason.h"
#include "framework/memory_handling.h"

static_assert(std::endian::native == std::endian::little, "grid files are little-endian float32");

namespace {

constexpr int kHeaderValues = 12;
constexpr long long kHeaderBytes = 48;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White-space separated tokens of a text file, read in large chunks; a token is read whole
// however long it is.
class TokenReader {
public:
    explicit TokenReader(std::FILE* f) : f_(f), buf_(kChunk) {}

    // The next token, valid until the next call; false at the end of the file or when the token
    // is too long.
    bool Next(std::string_view& token) {
        for (;;) {
            while (pos_ < len_ && IsSpace(buf_[pos_])) ++pos_;
            if (pos_ < len_) break;
            if (!Fill()) return false;
        }
        std::size_t end = pos_;
        for (;;) {
            while (end < len_ && !IsSpace(buf_[end])) ++end;
            if (end < len_ || eof_) break;
            const std::size_t offset = end - pos_;
            if (offset > GridFile::kLongestToken) return false;
            if (!Fill()) break;
            end = pos_ + offset;
        }
        token = std::string_view(buf_.data() + pos_, end - pos_);
        pos_ = end;
        return true;
    }

    // Bytes of the file consumed so far.
    long long Offset() const { return consumed_ + static_cast<long long>(pos_); }

private:
    static constexpr std::size_t kChunk = 1 << 20;

    // Moves the unread rest to the front and appends from the file; false when nothing was added.
    bool Fill() {
        if (eof_) return false;
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
            consumed_ += static_cast<long long>(pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        if (len_ == buf_.size()) buf_.resize(2 * buf_.size());
        const std::size_t want = buf_.size() - len_;
        const std::size_t got = std::fread(buf_.data() + len_, 1, want, f_);
        len_ += got;
        if (got < want) eof_ = true;
        return got > 0;
    }

    std::FILE* f_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    long long consumed_ = 0;
    bool eof_ = false;
};

// A whole token as a number (a leading "+" allowed).
bool ParseFloat(std::string_view token, float& value) {
    const char* p = token.data();
    const char* end = p + token.size();
    if (p < end && *p == '+') {
        ++p;
        if (p == end || *p == '+' || *p == '-') return false;
    }
    const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == end) return true;
    // Hexadecimal floats and out-of-range values as the C library reads them.
    const std::string text(p, end);
    char* stop = nullptr;
    const float v = std::strtof(text.c_str(), &stop);
    if (stop == text.c_str() || *stop != '\0') return false;
    value = v;
    return true;
}

bool InIntRange(double v) { return v >= -2147483648.0 && v < 2147483648.0; }

// Finite, sizes and corner within int range, at least one column and row, a positive cell size.
bool UsableHeader(const float* h) {
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(h[k])) return false;
    for (int k = 0; k < 4; ++k)
        if (!InIntRange(std::floor(static_cast<double>(h[k])))) return false;
    return std::floor(h[0]) >= 1 && std::floor(h[1]) >= 1 && h[4] > 0;
}

}  // namespace

void ZoneGridReader::Read(std::ostream& log, memory_handling& allocator, const std::string& path, FloatMatrix& grid,
                          GridGeometry& geometry) {
    SigintScope quiet(sigint_default);
    CFile file(path, "rb");
    if (!file) {
        log << "error opening " << path << SystemReason(file.Error()) << "\n";
        throw 21;
    }
    char magic[4] = {};
    const bool ascii = std::fread(magic, 1, 4, file.get()) == 4 && GridFile::IsAsciiStart(magic);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        log << "error reading " << path << "\n";
        throw 22;
    }

    float h[kHeaderValues] = {};
    TokenReader tokens(file.get());
    std::string keys[6];
    if (ascii) {
        std::string_view token;
        for (int k = 0; k < 6; ++k) {
            if (!tokens.Next(token)) {
                log << "error reading " << path << "\n";
                throw 22;
            }
            keys[k] = token;
            if (!tokens.Next(token) || !ParseFloat(token, h[k])) {
                log << "error reading " << path << "\n";
                throw 22;
            }
        }
    } else if (std::fread(h, sizeof(float), kHeaderValues, file.get()) != kHeaderValues) {
        log << "error reading " << path << "\n";
        throw 22;
    }
    for (int k = 2; k <= 3; ++k) h[k] = static_cast<float>(GridFile::CornerFromHeader(keys[k], h[k], h[4]));
    if (!UsableHeader(h)) {
        log << "error reading " << path << "\n";
        throw 22;
    }
    const long ncols = static_cast<long>(std::floor(h[0]));
    const long nrows = static_cast<long>(std::floor(h[1]));

    // The values must be in the file before anything is allocated for them: four bytes each in a
    // binary grid, at least a character and a separator each (the last one without) in an ASCII grid.
    const long long size = file.Size();
    if (size >= 0) {
        const long long body = ascii ? (size - tokens.Offset() + 1) / 2 : (size - kHeaderBytes) / 4;
        if (body < 0 || body / ncols < nrows) {
            log << "error reading grid " << path << "\n";
            throw 22;
        }
    }

    FloatMatrix values = allocator.matrix(1, nrows, 1, ncols);
    if (ascii) {
        std::string_view token;
        for (long i = 1; i <= nrows; ++i) {
            float* row = values[i];
            for (long j = 1; j <= ncols; ++j) {
                if (!tokens.Next(token) || !ParseFloat(token, row[j])) {
                    log << GridFile::AsciiValueError(path, i, j);
                    throw 22;
                }
            }
        }
    } else {
        const std::size_t n = static_cast<std::size_t>(ncols);
        for (long i = 1; i <= nrows; ++i) {
            if (std::fread(values[i] + 1, sizeof(float), n, file.get()) != n) {
                log << "error reading grid " << path << "\n";
                throw 22;
            }
        }
    }
    if (!file.Close()) {
        log << "error closing grid " << path << SystemReason(file.Error()) << "\n";
        throw 23;
    }
    // Cells read as NaN or infinite are nodata.
    for (long i = 1; i <= nrows; ++i) {
        float* row = values[i];
        for (long j = 1; j <= ncols; ++j)
            if (!std::isfinite(row[j])) row[j] = h[5];
    }
    geometry = GridGeometry{static_cast<int>(ncols), static_cast<int>(nrows), h[2], h[3], h[4], h[5]};
    grid = std::move(values);
}
