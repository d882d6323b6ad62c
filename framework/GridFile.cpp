#include "framework/GridFile.h"

#include <sys/stat.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/EndStateMarks.h"
#include "framework/AtomicFile.h"
#include "framework/EndOfRunFiles.h"
#include "framework/CFile.h"
#include "framework/GridStatistics.h"
#include "framework/LogLine.h"
#include "framework/PendingOutputs.h"
#include "framework/PlainDecimal.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"
#include "framework/memory_handling.h"

static_assert(std::endian::native == std::endian::little, "grid files are little-endian float32");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "grid files hold IEEE-754 floats");

namespace {

constexpr int kHeaderValues = 12;
constexpr long long kHeaderBytes = 48;
// Stream buffer of binary files: rows and cells are read and written one call each.
constexpr std::size_t kFileBuffer = 1 << 20;

inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bit k set where p[k] is white space, k = 0..63.
inline std::uint64_t SpaceMask(const char* p) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i blank = _mm_cmpeq_epi8(x, _mm_set1_epi8(' '));
        const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8('\t'));  // \t..\r become 0..4
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
        mask |= static_cast<std::uint64_t>(bits) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(IsSpace(p[k])) << k;
#endif
    return mask;
}

// Number parsing with the behaviour of "%f" and "%*s" of the C library: values separated by any
// white space, read from the file in large chunks.
class AsciiScanner {
public:
    explicit AsciiScanner(std::FILE* f) : f_(f), buf_(ThreadBuffer()) {
        if (buf_.size() < kChunk + 1 + kPadding) buf_.resize(kChunk + 1 + kPadding);
        std::fill_n(buf_.data(), 1 + kPadding, '\0');
    }
    AsciiScanner(const AsciiScanner&) = delete;
    AsciiScanner& operator=(const AsciiScanner&) = delete;
    // A buffer grown for a long token is given back.
    ~AsciiScanner() {
        if (buf_.size() > kChunk + 1 + kPadding) std::vector<char>().swap(buf_);
    }

    // Skips white space and one token, kept in word when given; false when the file ends first or
    // the token is too long.
    bool SkipToken(std::string* word = nullptr) {
        if (!SkipSpace()) return false;
        std::size_t run = 0;
        for (;;) {
            const std::size_t from = pos_;
            while (pos_ < len_ && !IsSpace(buf_[pos_])) ++pos_;
            run += pos_ - from;
            if (run > GridFile::kLongestToken) return false;
            if (word != nullptr) word->append(buf_.data() + from, pos_ - from);
            if (pos_ < len_ || !Fill()) return true;
        }
    }

    // Reads the nrows x ncols values of a grid body into columns 1..ncols of rows 1..nrows, row 1
    // first, as ReadFloat reads them one by one; the number read, fewer when a value cannot be read.
    long ReadGridValues(FloatMatrix& grid, long nrows, long ncols) {
        const Cells cells{grid, nrows, ncols};
        if (cells.total < kTeamCells || omp_in_parallel() || omp_get_max_threads() == 1) return ReadCells(cells);
        // One thread reads the file and hands parts of each buffer to the team as tasks; it does
        // them itself while the other threads are busy elsewhere.
        long k = 0;
        std::exception_ptr failure;
#pragma omp parallel
#pragma omp single
        {
            tasks_ = true;
            try {
                k = ReadCells(cells);
            } catch (...) {
                failure = std::current_exception();
            }
            tasks_ = false;
        }
        if (failure) std::rethrow_exception(failure);
        return k;
    }

    // Whether a value of the grid body was read as another than a plain decimal (which is finite).
    bool ReadGeneralValues() const { return general_; }

    // Skips white space and reads the longest number that follows.
    bool ReadFloat(float& value) {
        if (!SkipSpace()) return false;
        if (!eof_ && len_ - pos_ < kLookahead) Fill();
        {
            // Plain decimals complete in the buffer take the fast reading, the rest the loop below.
            const char* const end = buf_.data() + len_;
            const char* p = buf_.data() + pos_;
            if (!SkipPlus(p, end)) return false;
            float v = 0;
            const char* const stop = p < end ? ReadPlainDecimal(p, end, v) : nullptr;
            if (stop != nullptr && (stop < end ? IsSpace(*stop) : eof_)) {
                value = v;
                pos_ = static_cast<std::size_t>(stop - buf_.data());
                return true;
            }
        }
        for (;;) {
            const char* const start = buf_.data() + pos_;
            const char* const end = buf_.data() + len_;
            const char* p = start;
            if (!SkipPlus(p, end)) return false;
            float v = 0;
            const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
            const char* stop = r.ec == std::errc::invalid_argument ? start : r.ptr;
            // The number is complete when white space (or the end of the file) follows it.
            if (!eof_ && std::find_if(stop, end, IsSpace) == end) {
                // A token longer than a line may be is no number (a binary file given by mistake).
                if (len_ - pos_ > GridFile::kLongestToken) return false;
                Fill();
                continue;
            }
            const char* next = r.ptr;
            if (r.ec != std::errc() || (next < end && !IsSpace(*next))) {
                // Where the fast path stops early (hexadecimal floats, out-of-range values), the C
                // library reads the number as "%f" does; the buffer ends with a NUL.
                char* e = nullptr;
                v = std::strtof(p, &e);
                if (e == p) return false;
                next = e;
            }
            value = v;
            pos_ = static_cast<std::size_t>(next - buf_.data());
            return true;
        }
    }

private:
    // Steps over the "+" that may lead a number; false when the number does not follow it directly
    // (another sign or white space: "+ 5" is no number, as "%f" reads it).
    static bool SkipPlus(const char*& p, const char* end) {
        if (*p != '+') return true;
        ++p;
        return p == end || (*p != '+' && *p != '-' && !IsSpace(*p));
    }

    static constexpr std::size_t kChunk = 1 << 20;
    static constexpr std::size_t kLookahead = 256;
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kPadding = 128;  // readable bytes behind the data's NUL
    static constexpr std::ptrdiff_t kPartBytes = 1 << 16;  // bytes of a task, at least
    static constexpr std::ptrdiff_t kMaxParts = 64;
    static constexpr long kTeamCells = 1 << 16;  // grids with fewer cells are read by one thread

    // The cells of a grid body in file order.
    struct Cells {
        FloatMatrix& grid;
        long nrows;
        long ncols;
        long total = nrows * ncols;
    };

    // Writes values to the cells from index k on.
    class CellCursor {
    public:
        CellCursor(const Cells& cells, long k)
            : cells_(cells), row_(k / cells.ncols + 1), col_(k % cells.ncols + 1),
              line_(row_ <= cells.nrows ? cells.grid[row_] : nullptr) {}
        void Put(float v) {
            line_[col_] = v;
            if (++col_ > cells_.ncols) {
                col_ = 1;
                if (++row_ <= cells_.nrows) line_ = cells_.grid[row_];
            }
        }

    private:
        const Cells& cells_;
        long row_;
        long col_;
        float* line_;
    };

    // What reading the tokens that start in a part of the buffer came to: the index after the
    // last value, the first token that is not a plain decimal ending at white space (or null),
    // and the end of the last value read.
    struct Part {
        long k;
        const char* other;
        const char* stop;
    };

    // The tokens that start in [from, to); before: whether the byte before from is white space.
    static std::uint64_t Starts(const char* block, const char* to, std::uint64_t& before) {
        const std::uint64_t space = SpaceMask(block);
        std::uint64_t starts = ~space & ((space << 1) | before);
        before = space >> 63;
        if (to - block < static_cast<std::ptrdiff_t>(kBlock)) starts &= (std::uint64_t{1} << (to - block)) - 1;
        return starts;
    }

    static long CountTokens(const char* from, const char* to, std::uint64_t before) {
        long count = 0;
        for (const char* block = from; block < to; block += kBlock) count += std::popcount(Starts(block, to, before));
        return count;
    }

    // Reads the tokens that start in [from, to) as values k, k + 1, ... while they are plain
    // decimals ending at white space (or at the end of the data), up to the last cell.
    static Part ReadPart(const Cells& cells, const char* from, const char* to, const char* end, std::uint64_t before,
                         long k) {
        if (k >= cells.total) return {k, nullptr, from};
        CellCursor cell(cells, k);
        const char* last = from;
        for (const char* block = from; block < to && k < cells.total; block += kBlock) {
            for (std::uint64_t starts = Starts(block, to, before); starts != 0 && k < cells.total;
                 starts &= starts - 1) {
                const char* const s = block + std::countr_zero(starts);
                float v = 0;
                const char* const stop = ReadPaddedDecimal(s, v);
                if (stop == nullptr || !(IsSpace(*stop) || stop == end)) return {k, s, last};
                cell.Put(v);
                ++k;
                last = stop;
            }
        }
        return {k, nullptr, last};
    }

    // The values of the cells in file order: plain decimals in blocks, the others one by one.
    long ReadCells(const Cells& cells) {
        long k = 0;
        while (k < cells.total) {
            k = ReadPlainValues(cells, k);
            if (k == cells.total) break;
            general_ = true;
            if (!ReadFloat(cells.grid[k / cells.ncols + 1][k % cells.ncols + 1])) return k;
            ++k;
        }
        return k;
    }

    // A part of the buffer read by a task: its bounds, its token count and what reading it came to.
    struct PartTask {
        const char* from;
        const char* to;
        std::uint64_t before;
        long count;
        Part result;
    };

    // Reads values from index k on while they are plain decimals that start well inside the buffer
    // (or anywhere once the file has ended) and end at white space, and leaves the position where
    // ReadFloat goes on; the index after the last value read. Tokens are found from a mask of the
    // white space of 64 bytes at a time, so that each value is read independently of the one
    // before. Inside a team, a large buffer is split into parts read as tasks: each part counts
    // its tokens, then reads them into the cells that the counts of the parts before it give. A
    // part that meets another token stops there; the first such token in file order is where the
    // reading goes on, and every cell after it is written again from there.
    long ReadPlainValues(const Cells& cells, long k) {
        const char* const base = buf_.data();
        const char* const end = base + len_;
        const char* const safe = eof_ ? end : end - std::min(len_, kLookahead);
        const char* const from = base + pos_;
        if (from >= safe) return k;
        const std::ptrdiff_t bytes = safe - from;
        // One split per buffer fill at most: a split that meets another token leaves the rest of
        // the buffer to one thread, so that numbers of other forms cost no repeated counts.
        const std::ptrdiff_t count = tasks_ && split_ ? std::min<std::ptrdiff_t>(bytes / kPartBytes, kMaxParts) : 1;
        std::vector<Part> parts;
        if (count <= 1) {
            parts.push_back(ReadPart(cells, from, safe, end, 1, k));
        } else {
            split_ = false;
            std::vector<PartTask> work(static_cast<std::size_t>(count));
            for (std::ptrdiff_t t = 0; t < count; ++t) {
                PartTask& w = work[static_cast<std::size_t>(t)];
                w.from = from + bytes * t / count;
                w.to = from + bytes * (t + 1) / count;
                w.before = t == 0 || IsSpace(w.from[-1]) ? 1 : 0;
            }
            PartTask* const w = work.data();
            const Cells* const c = &cells;
            for (std::ptrdiff_t t = 0; t < count; ++t) {
#pragma omp task firstprivate(w, t)
                w[t].count = CountTokens(w[t].from, w[t].to, w[t].before);
            }
#pragma omp taskwait
            long first = k;
            for (std::ptrdiff_t t = 0; t < count; ++t) {
#pragma omp task firstprivate(w, t, c, end, first)
                w[t].result = ReadPart(*c, w[t].from, w[t].to, end, w[t].before, first);
                first += w[t].count;
            }
#pragma omp taskwait
            for (const PartTask& p : work) parts.push_back(p.result);
        }
        const char* resume = safe;
        for (const Part& p : parts) {
            if (p.other != nullptr || p.k == cells.total) {
                resume = p.other != nullptr ? p.other : p.stop;
                pos_ = static_cast<std::size_t>(resume - base);
                return p.k;
            }
            resume = std::max(resume, p.stop);
        }
        // Every byte up to here is white space or part of a value read.
        pos_ = static_cast<std::size_t>(resume - base);
        return parts.back().k;
    }

    bool SkipSpace() {
        for (;;) {
            while (pos_ < len_ && IsSpace(buf_[pos_])) ++pos_;
            if (pos_ < len_) return true;
            if (!Fill()) return false;
        }
    }

    // Moves the unread rest to the front and appends from the file; false when nothing was added.
    // The byte behind the data is always a NUL.
    bool Fill() {
        if (eof_) return false;
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        if (len_ + 1 + kPadding == buf_.size()) buf_.resize(2 * (buf_.size() - kPadding) - 1 + kPadding);
        const std::size_t want = buf_.size() - 1 - kPadding - len_;
        const std::size_t got = std::fread(buf_.data() + len_, 1, want, f_);
        len_ += got;
        std::fill_n(buf_.data() + len_, 1 + kPadding, '\0');
        split_ = true;
        if (got < want && (std::feof(f_) || std::ferror(f_))) eof_ = true;
        return got > 0;
    }

    // The buffer is kept per thread from one read to the next: fresh memory is slow to touch.
    static std::vector<char>& ThreadBuffer() {
        thread_local std::vector<char> buffer;
        return buffer;
    }

    std::FILE* f_;
    std::vector<char>& buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool split_ = true;   // the buffer may still be split into tasks
    bool tasks_ = false;  // inside a team that runs tasks
    bool general_ = false;
};

bool InIntRange(double v) { return v >= -2147483648.0 && v < 2147483648.0; }

// The six geometry values of a header are usable: finite, sizes and corner within int range,
// at least one column and row, a positive cell size.
bool UsableHeader(const float* h) {
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(h[k])) return false;
    for (int k = 0; k < 4; ++k)
        if (!InIntRange(std::floor(static_cast<double>(h[k])))) return false;
    return std::floor(h[0]) >= 1 && std::floor(h[1]) >= 1 && h[4] > 0;
}

bool SizesMatch(const float* h, const GridGeometry& g) {
    return static_cast<double>(g.ncols) == std::floor(static_cast<double>(h[0])) &&
           static_cast<double>(g.nrows) == std::floor(static_cast<double>(h[1]));
}

std::string LastChars(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// The mismatch report of both readers: the model's value, then the file's.
void ReportMismatch(const GridFileContext& ctx, const std::string& path, const float* h, bool stack) {
    const GridGeometry& g = ctx.geometry;
    std::ostream& log = ctx.log;
    LogLine(log) << path << " has not the specified grid measures (in " << ctx.objectname << (stack ? ")\n" : ")!\n");
    LogLine(log) << LastChars(ctx.zonefilename, 35) << " " << LastChars(path, 35) << "\n";
    LogLine(log) << g.ncols << " " << h[0] << "\n";
    LogLine(log) << g.nrows << " " << h[1] << "\n";
    LogLine(log) << g.xll << " " << h[2] << "\n";
    LogLine(log) << g.yll << " " << h[3] << "\n";
    LogLine(log) << g.cellsize << " " << h[4] << "\n";
    LogLine(log) << g.nodata << " " << h[5] << "\n";
}

// Cells read as NaN or infinite are nodata.
void NonFiniteToNodata(float* values, std::size_t n, float nodata) {
    for (std::size_t j = 0; j < n; ++j)
        if (!std::isfinite(values[j])) values[j] = nodata;
}

[[noreturn]] void WriteFailure(const GridFileContext& ctx, const std::string& path) {
    LogLine(ctx.log) << "write error " << path << SystemReason(errno) << " ! (" << 18 << ")\n";
    throw 18;
}

// Fills the holes of a grid just read (cells with nodata where the zone grid has a value) from the
// nearest ring that holds a value, and logs every fill in "modell.log".
void FillHoles(const GridFileContext& ctx, const std::string& path, FloatMatrix& grid, bool verbose) {
    std::ostream& log = ctx.log;
    const long nrows = ctx.geometry.nrows;
    const long ncols = ctx.geometry.ncols;
    const float nodata = ctx.geometry.nodata;
    if (verbose) log << "... " << path << " checking nodata values and replace\n";

    // The log file is created even when nothing is filled; during start-up its lines are kept back.
    std::optional<CFile> logfile;
    if (PendingOutputs::IsArmed()) {
        PendingOutputs::Append("modell.log", "");
    } else {
        logfile.emplace("modell.log", "a");
        if (!*logfile) {
            LogLine(log) << "error opening log file modell.log" << SystemReason(logfile->Error()) << "\n";
            throw 61;
        }
    }
    FloatMatrix copy = ctx.allocator.matrix(1, nrows, 1, ncols);
    for (long i = 1; i <= nrows; ++i)
        std::memcpy(copy[i] + 1, grid[i] + 1, static_cast<std::size_t>(ncols) * sizeof(float));

    struct Fill {
        long row;
        long col;
        float value;
    };
    const FloatMatrix* zone = ctx.zonegrid;
    std::size_t holes = 0;
    for (long l = 1; zone != nullptr && l <= nrows; ++l) {
        const float* z = (*zone)[l];
        const float* v = grid[l];
        for (long m = 1; m <= ncols; ++m) holes += (v[m] == nodata && z[m] != nodata) ? 1 : 0;
    }
    std::vector<Fill> fills;
    fills.reserve(holes);

    long bigrow = 0;
    long bigcol = 0;
    for (long l = 1; zone != nullptr && l <= nrows && bigrow == 0; ++l) {
        const float* z = (*zone)[l];
        const float* v = grid[l];
        float* c = copy[l];
        for (long m = 1; m <= ncols; ++m) {
            if (v[m] != nodata) {
                if (z[m] == nodata) c[m] = nodata;
                continue;
            }
            if (z[m] == nodata) continue;
            // Ring d: row l-d+a looks at columns m-a..m+a, a = 0..2d; candidates come from the grid as read.
            bool found = false;
            for (long d = 1; d <= 10 && !found; ++d) {
                for (long a = 0; a <= 2 * d && !found; ++a) {
                    const long r = l - d + a;
                    if (r < 1 || r > nrows) continue;
                    const float* src = grid[r];
                    const long last = std::min(ncols, m + a);
                    for (long col = std::max(1L, m - a); col <= last; ++col) {
                        if (src[col] != nodata) {
                            c[m] = src[col];
                            found = true;
                            break;
                        }
                    }
                }
            }
            if (!found) {
                bigrow = l;
                bigcol = m;
                break;
            }
            fills.push_back(Fill{l, m, c[m]});
        }
    }

    std::string text;
    auto flush = [&](std::size_t atleast) {
        if (text.size() < atleast) return;
        const bool written = logfile ? std::fwrite(text.data(), 1, text.size(), logfile->get()) == text.size()
                                     : PendingOutputs::Append("modell.log", text) == PendingOutputs::Result::kOk;
        if (!written) WriteFailure(ctx, "modell.log");
        text.clear();
    };
    for (const Fill& f : fills) {
        text += StringPrintf("y: %ld x: %ld  in ", f.row, f.col) + path +
                StringPrintf(" %f replaced by %f!\n", static_cast<double>(nodata), static_cast<double>(f.value));
        flush(1u << 16);
    }
    if (bigrow != 0) {
        text += "In " + path + StringPrintf(" is a too big hole at x/y = %ld/%ld\n!\n", bigcol, bigrow);
        flush(1);
        if (logfile) logfile->Close();
        LogLine(log) << "In " << path << " is a too big hole at x/y = " << bigcol << "/" << bigrow << "\n!\n";
        throw 25;
    }
    if (!fills.empty()) {
        text += "in " + path + StringPrintf(": %ld nodata values replaced!\n\n", static_cast<long>(fills.size()));
        for (long i = 1; i <= nrows; ++i)
            std::memcpy(grid[i] + 1, copy[i] + 1, static_cast<std::size_t>(ncols) * sizeof(float));
    }
    flush(1);
    if (logfile && !logfile->Close()) WriteFailure(ctx, "modell.log");
}

// A grid file's writer: during start-up and for the end of the run the file is kept back (a
// file written in place too).
std::unique_ptr<AtomicFile> NewGridFile(const std::string& path) {
    auto file = std::make_unique<AtomicFile>(path);
    if (PendingOutputs::IsArmed() || EndOfRunFiles::Keeping()) file->StageInPlace();
    return file;
}

// Puts a grid file written whole in place, or keeps it back during start-up or for the end of
// the run. A target that cannot take it (a folder, say) is one that could not be opened.
void CommitGridFile(const GridFileContext& ctx, std::unique_ptr<AtomicFile> file, const char* eol) {
    std::ostream& log = ctx.log;
    const std::string target = file->Target();
    const auto notplaced = [&log, target, eol] {
        LogLine(log) << "error opening " << target << SystemReason(errno) << eol;
        throw 26;
    };
    const bool startup = PendingOutputs::IsArmed();
    if (startup || EndOfRunFiles::Keeping()) {
        if (!file->Close()) {
            LogLine(log) << "error closing " << target << SystemReason(errno) << eol;
            throw 27;
        }
        if (startup)
            PendingOutputs::Keep(std::move(file));
        else if (!EndOfRunFiles::Keep(std::move(file)))
            notplaced();
        return;
    }
    switch (file->Commit()) {
        case AtomicFile::Result::kOk:
            return;
        case AtomicFile::Result::kWriteFailed:
            LogLine(log) << "error closing " << target << SystemReason(errno) << eol;
            throw 27;
        case AtomicFile::Result::kRenameFailed:
            notplaced();
    }
}

// A binary grid with the statistics of the cells inside the row ranges in its header. Cells
// outside the row ranges are set to nodata in the grid itself.
template <class T>
void WriteBinaryGrid(const GridFileContext& ctx, const std::string& path, BlockMatrix<T>& grid, const char* eol) {
    SigintScope pause(sigint_arm);
    std::ostream& log = ctx.log;
    const GridGeometry& g = ctx.geometry;
    const long nrows = g.nrows;
    const long ncols = g.ncols;
    if (nrows > 0 && (grid.nrh() < nrows || grid.nch() < ncols)) WriteFailure(ctx, path);

    // Written beside the target and put in place whole: a failure leaves the previous file.
    auto file = NewGridFile(path);
    if (!file->Open(false, kFileBuffer)) {
        LogLine(log) << "error opening " << path << SystemReason(errno) << eol;
        throw 26;
    }
    const float h[kHeaderValues] = {static_cast<float>(g.ncols), static_cast<float>(g.nrows), g.xll, g.yll,
                                    g.cellsize, g.nodata};
    if (std::fwrite(h, sizeof(float), kHeaderValues, file->File()) != kHeaderValues) WriteFailure(ctx, path);

    const T nodata = static_cast<T>(g.nodata);
    const float weightnodata = g.nodata;
    const FloatMatrix* weights = ctx.relcellarea;
    GridStatistics stats;
    stats.Reset(g.nodata);
    const std::size_t n = static_cast<std::size_t>(std::max(0L, ncols));
    std::vector<float> converted;
    if constexpr (!std::is_same_v<T, float>) converted.resize(n);
    for (long i = 1; i <= nrows && ncols >= 1; ++i) {
        T* row = grid[i];
        const long first = std::clamp<long>(ctx.rowrange != nullptr ? ctx.rowrange[i].first : 1, 1, ncols + 1);
        const long last = std::min<long>(ctx.rowrange != nullptr ? ctx.rowrange[i].last : ncols, ncols);
        if (last <= 0) {
            std::fill(row + 1, row + ncols + 1, nodata);
        } else {
            std::fill(row + 1, row + first, nodata);
            std::fill(row + last + 1, row + ncols + 1, nodata);
            if (weights != nullptr) {
                const float* w = (*weights)[i];
                for (long j = first; j <= last; ++j)
                    if (w[j] != weightnodata) stats.Add(static_cast<double>(row[j]), w[j]);
            } else {
                for (long j = first; j <= last; ++j) stats.Add(static_cast<double>(row[j]), 1.0f);
            }
        }
        const float* out = nullptr;
        if constexpr (std::is_same_v<T, float>) {
            out = row + 1;
        } else {
            for (std::size_t j = 0; j < n; ++j) converted[j] = static_cast<float>(row[j + 1]);
            out = converted.data();
        }
        if (std::fwrite(out, sizeof(float), n, file->File()) != n) WriteFailure(ctx, path);
    }

    const GridStatistics::Result r = stats.Get();
    const float tail[6] = {r.count, r.minimum, r.maximum, r.sum, r.mean, r.stddev};
    if (std::fseek(file->File(), 24, SEEK_SET) != 0 || std::fwrite(tail, sizeof(float), 6, file->File()) != 6)
        WriteFailure(ctx, path);
    CommitGridFile(ctx, std::move(file), eol);
}

}  // namespace

// ---------------------------------------------------------------- reading

// GIS tools write the keywords in either case ("ncols", "NCOLS"). The test stays unambiguous: a
// binary grid starts with its column count as a little-endian float, and these four bytes in any
// case read as a float above 5e7 ("NCOL" is the smallest, about 5.4e7), more columns than any grid
// of this program can have.
std::string GridFile::AsciiValueError(const std::string& path, long row, long col) {
    return "error reading grid " + path + " in ASCII-Format in row " + std::to_string(row) + ", col " +
           std::to_string(col) + "\n";
}

bool GridFile::IsAsciiStart(const char* first4) {
    static constexpr char kWord[4] = {'n', 'c', 'o', 'l'};
    for (int k = 0; k < 4; ++k)
        if ((first4[k] | 0x20) != kWord[k]) return false;
    return true;
}

double GridFile::CornerFromHeader(std::string_view keyword, float value, float cellsize) {
    std::string key(keyword);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool centre = key == "xllcenter" || key == "yllcenter";
    const double c = centre ? static_cast<double>(value) - 0.5 * static_cast<double>(cellsize) : value;
    // Beyond the range of a float the header check refuses the value anyway.
    return std::fabs(c) <= std::numeric_limits<float>::max() ? c : value;
}

void GridFile::ReadGrid(const std::string& path, FloatMatrix& target, int fillmode, bool allocate, bool verbose) {
    SigintScope pause(sigint_default);
    std::ostream& log = ctx_.log;
    const GridGeometry& g = ctx_.geometry;
    if (verbose) log << "reading " << path << " for " << ctx_.objectname << "...\n";
    EndStateMarks::Check(path, log);

    CFile file(path, "rb");
    if (!file) {
        LogLine(log) << "error opening " << path << SystemReason(file.Error()) << "\n";
        throw 21;
    }
    char magic[4] = {};
    bool ascii = false;
    if (file.Size() >= 0) {
        // The first bytes of a regular file are read beside the stream, so that its buffer can still
        // suit the format: large for binary rows, the small default for ASCII, whose scanner reads
        // large chunks itself.
        ascii = pread(fileno(file.get()), magic, 4, 0) == 4 && GridFile::IsAsciiStart(magic);
        if (!ascii) file.SetBuffer(kFileBuffer);
    } else {
        file.SetBuffer(kFileBuffer);
        ascii = std::fread(magic, 1, 4, file.get()) == 4 && GridFile::IsAsciiStart(magic);
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
            LogLine(log) << "error reading " << path << (ascii ? " \n" : "\n");
            throw 22;
        }
    }

    float h[kHeaderValues] = {};
    double corner[2] = {};
    std::optional<AsciiScanner> scanner;
    if (ascii) {
        scanner.emplace(file.get());
        std::string keys[6];
        for (int k = 0; k < 6; ++k) {
            if (!scanner->SkipToken(&keys[k]) || !scanner->ReadFloat(h[k])) {
                LogLine(log) << "error reading " << path << " \n";
                throw 22;
            }
        }
        for (int k = 0; k < 2; ++k) corner[k] = GridFile::CornerFromHeader(keys[2 + k], h[2 + k], h[4]);
    } else if (std::fread(h, sizeof(float), kHeaderValues, file.get()) != kHeaderValues) {
        LogLine(log) << "error reading " << path << "\n";
        throw 22;
    } else {
        corner[0] = h[2];
        corner[1] = h[3];
    }

    h[2] = static_cast<float>(std::floor(corner[0]));
    h[3] = static_cast<float>(std::floor(corner[1]));
    const bool match = UsableHeader(h) && SizesMatch(h, g) && std::floor(static_cast<double>(g.xll)) == h[2] &&
                       std::floor(static_cast<double>(g.yll)) == h[3] && g.cellsize == h[4] && g.nodata == h[5];
    if (!match) {
        ReportMismatch(ctx_, path, h, false);
        if (!file.Close()) {
            LogLine(log) << "error closing grid " << path << SystemReason(file.Error()) << "\n";
            throw 23;
        }
        throw 24;
    }

    const long nrows = g.nrows;
    const long ncols = g.ncols;
    if (!ascii) {
        // The body must be in the file before anything is allocated for it.
        const long long size = file.Size();
        if (size >= 0 && (size - kHeaderBytes) / 4 / ncols < nrows) {
            LogLine(log) << "error reading grid " << path << "\n";
            throw 22;
        }
    }

    FloatMatrix fresh;
    FloatMatrix* grid = &target;
    if (allocate) {
        fresh = ctx_.allocator.matrix(1, nrows, 1, ncols);
        grid = &fresh;
    } else if (target.empty() || target.nrh() < nrows || target.nch() < ncols) {
        LogLine(log) << "error reading grid " << path << " no memory allocated (pointer given to function is NULL)";
        throw 22;
    }

    if (ascii) {
        const long read = scanner->ReadGridValues(*grid, nrows, ncols);
        if (read < nrows * ncols) {
            LogLine(log) << AsciiValueError(path, read / ncols + 1, read % ncols + 1);
            throw 22;
        }
    } else {
        const std::size_t n = static_cast<std::size_t>(ncols);
        for (long i = 1; i <= nrows; ++i) {
            if (std::fread((*grid)[i] + 1, sizeof(float), n, file.get()) != n) {
                LogLine(log) << "error reading grid " << path << "\n";
                throw 22;
            }
        }
    }
    if (!file.Close()) {
        LogLine(log) << "error closing grid " << path << SystemReason(file.Error()) << "\n";
        throw 23;
    }
    if (!ascii || scanner->ReadGeneralValues())
        for (long i = 1; i <= nrows; ++i) NonFiniteToNodata((*grid)[i] + 1, static_cast<std::size_t>(ncols), g.nodata);

    if (fillmode == 1) FillHoles(ctx_, path, *grid, verbose);
    if (allocate) target = std::move(fresh);
}

int GridFile::ReadStackGrid(const std::string& path, FloatArray3D& target) {
    SigintScope pause(sigint_default);
    std::ostream& log = ctx_.log;
    const GridGeometry& g = ctx_.geometry;
    LogLine(log) << "reading " << path << " for " << ctx_.objectname << "...\n";
    EndStateMarks::Check(path, log);

    CFile file(path, "rb", kFileBuffer);
    if (!file) {
        LogLine(log) << "error opening " << path << SystemReason(file.Error()) << "\n";
        throw 26;
    }
    float h[kHeaderValues] = {};
    if (std::fread(h, sizeof(float), kHeaderValues, file.get()) != kHeaderValues) {
        LogLine(log) << "error reading from " << path;
        throw 22;
    }
    const bool match = UsableHeader(h) && SizesMatch(h, g) && g.xll == h[2] && g.yll == h[3] &&
                       g.cellsize == h[4] && g.nodata == h[5];
    if (!match) {
        ReportMismatch(ctx_, path, h, true);
        if (!file.Close()) {
            LogLine(log) << "erro closing grid grid " << path << SystemReason(file.Error()) << "\n";
            throw 23;
        }
        throw 24;
    }

    const long nrows = g.nrows;
    const long ncols = g.ncols;
    const float layercount = h[11];
    if (!std::isfinite(layercount) || layercount < 0 || layercount >= 2147483647.0f) {
        LogLine(log) << "error reading from " << path;
        throw 22;
    }
    const int layers = static_cast<int>(layercount);
    const long long size = file.Size();
    if (size >= 0) {
        // Report the first cell whose layers the file cannot hold, before anything is allocated.
        const long long cells = std::max(0LL, size - kHeaderBytes) / (4LL * (layers + 1LL));
        if (cells / ncols < nrows) {
            LogLine(log) << "error reading grid " << path << "at row " << cells / ncols + 1 << ", column "
                         << cells % ncols + 1 << "\n";
            throw 22;
        }
    }

    FloatArray3D stack = ctx_.allocator.Alloc3DFloat(0, nrows, 0, ncols, layers);
    const std::size_t n = static_cast<std::size_t>(layers) + 1;
    for (long i = 1; i <= nrows; ++i) {
        const FloatMatrix& row = stack[i];
        for (long j = 1; j <= ncols; ++j) {
            if (std::fread(row[j], sizeof(float), n, file.get()) != n) {
                LogLine(log) << "error reading grid " << path << "at row " << i << ", column " << j << "\n";
                throw 22;
            }
            NonFiniteToNodata(row[j], n, g.nodata);
        }
    }
    if (!file.Close()) {
        LogLine(log) << "error closing grid " << path << SystemReason(file.Error()) << "\n";
        throw 23;
    }
    target = std::move(stack);
    return layers;
}

// ---------------------------------------------------------------- writing

void GridFile::WriteFloatGrid(const std::string& path, FloatMatrix& grid) { WriteBinaryGrid(ctx_, path, grid, "\n"); }

void GridFile::WriteDoubleGrid(const std::string& path, DoubleMatrix& grid) { WriteBinaryGrid(ctx_, path, grid, "\n"); }

void GridFile::WriteStackGrid(const std::string& path, const FloatArray3D& stack, int layers) {
    SigintScope pause(sigint_arm);
    std::ostream& log = ctx_.log;
    const GridGeometry& g = ctx_.geometry;
    const long nrows = g.nrows;
    const long ncols = g.ncols;
    // A stack smaller than the model grid or than its layer count cannot be written.
    bool fits = layers >= 0 && (nrows <= 0 || stack.nh() >= nrows);
    for (long i = 1; fits && i <= nrows; ++i) fits = stack[i].nrh() >= ncols && stack[i].nch() >= layers;
    if (!fits) WriteFailure(ctx_, path);

    auto file = NewGridFile(path);
    if (!file->Open(false, kFileBuffer)) {
        LogLine(log) << "error opening " << path << SystemReason(errno) << "\n";
        throw 26;
    }
    const float h[kHeaderValues] = {static_cast<float>(g.ncols), static_cast<float>(g.nrows), g.xll, g.yll,
                                    g.cellsize, g.nodata, 0, 0, 0, 0, 0, static_cast<float>(layers)};
    if (std::fwrite(h, sizeof(float), kHeaderValues, file->File()) != kHeaderValues) WriteFailure(ctx_, path);
    const std::size_t n = static_cast<std::size_t>(layers) + 1;
    for (long i = 1; i <= nrows; ++i) {
        const FloatMatrix& row = stack[i];
        for (long j = 1; j <= ncols; ++j)
            if (std::fwrite(row[j], sizeof(float), n, file->File()) != n) WriteFailure(ctx_, path);
    }
    CommitGridFile(ctx_, std::move(file), "\n");
}
