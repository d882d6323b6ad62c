/*
 * Allocates zero-filled matrices and 3-d arrays in large contiguous blocks of whole rows, with a
 * table of row pointers over them. BlockLayout plans the split without allocating; AllocMatrix
 * callocs each planned block and points its rows into it. A 3-d array is a vector of matrices made
 * through the virtual matrix(), so an override serves it too. Failures are logged to LogStream()
 * and thrown as an int code.
 */
#include "framework/memory_handling.h"

#include <cmath>
#include <iostream>
#include <new>

// Halves x until it is at most 1 and counts the halvings: 24, 12, 6, 3, 1.5, 0.75 gives 5.
// Anything at or below 1 gives 0.
double memory_handling::CeilLog2(double x) {
    double p = 0;
    while (x > 1) {
        x *= 0.5;
        p += 1;
    }
    return p;
}

// Takes blocks of just under half the next power of two until at most 5% of the bytes remain or
// half that power no longer holds a row. For 100 rows of 400 bytes the blocks get 81, 10, 5 and 4
// rows.
bool memory_handling::BlockLayout(long nrh, long nch, long elemsize, std::vector<BlockSpan>& blocks) {
    blocks.clear();
    const long long nc = static_cast<long long>(nch) + 1;
    const long long nr = static_cast<long long>(nrh) + 1;
    const long long rowlen = nc * elemsize;
    if (rowlen + 24 > kBlockLimit) return false;
    if (nr <= 0 || nc <= 0) return true;
    const long long total = nr * rowlen;
    const long long tail = static_cast<long long>(std::floor(static_cast<double>(total) * 0.05));
    long long remaining = total;
    long long first = 0;
    while (remaining > 0) {
        const int p = static_cast<int>(std::ceil(CeilLog2(static_cast<double>(remaining + 24))));
        const double pow_p = std::ldexp(1.0, p);
        const double pow_pm1 = std::ldexp(1.0, p - 1);
        if ((remaining <= tail && pow_p < static_cast<double>(kBlockLimit)) ||
            pow_pm1 < static_cast<double>(rowlen + 24)) {
            blocks.push_back({static_cast<long>(first), static_cast<long>(nr - first)});
            return true;
        }
        // The test above leaves pow_pm1 at least rowlen + 24 here, so g is at least 1 and the loop
        // always advances.
        long long blocksize = static_cast<long long>(pow_pm1) - 24;
        if (blocksize > kBlockLimit) blocksize = kBlockLimit;
        const long long g = blocksize / rowlen;
        blocks.push_back({static_cast<long>(first), static_cast<long>(g)});
        // Uses first as it was before this block; moving it on earlier would count the g rows
        // twice.
        remaining = (nr - g - first) * elemsize * nc;
        first += g;
    }
    return true;
}

std::ostream& memory_handling::LogStream() const { return std::cout; }

const std::string& memory_handling::ObjectName() const {
    static const std::string none;
    return none;
}

template <class T>
BlockMatrix<T> memory_handling::AllocMatrix(long nrh, long nch, const char* rowerror) {
    std::vector<BlockSpan> spans;
    if (!BlockLayout(nrh, nch, sizeof(T), spans)) {
        LogStream() << rowerror;
        throw 1;
    }
    BlockMatrix<T> m;
    try {
        m.rows_.assign(static_cast<std::size_t>(nrh) + 1, nullptr);
    } catch (const std::bad_alloc&) {
        LogStream() << "memory allocation error 1 in matrix()\n";
        throw 1;
    }
    // With the room reserved, push_back below cannot throw between the calloc and the block's
    // entry in blocks_.
    m.blocks_.reserve(spans.size());
    const std::size_t nc = static_cast<std::size_t>(nch) + 1;
    for (const BlockSpan& s : spans) {
        T* block = static_cast<T*>(std::calloc(static_cast<std::size_t>(s.rowcount) * nc, sizeof(T)));
        if (block == nullptr) {
            LogStream() << "memory allocation error 2 in matrix()\n";
            throw 1;
        }
        m.blocks_.push_back(block);
        for (long r = 0; r < s.rowcount; ++r)
            m.rows_[static_cast<std::size_t>(s.firstrow + r)] = block + static_cast<std::size_t>(r) * nc;
    }
    m.nrh_ = nrh;
    m.nch_ = nch;
    return m;
}

template <class T>
void memory_handling::FreeMatrix(BlockMatrix<T>& m, long nrh, long nch) {
    // An empty matrix may be freed again without effect. The sizes only serve the row length test;
    // reset() does the releasing.
    if (m.empty()) return;
    std::vector<BlockSpan> spans;
    if (!BlockLayout(nrh, nch, sizeof(T), spans)) {
        LogStream() << "too long matrix rows\n";
        throw 1;
    }
    m.reset();
}

// The lower bounds are ignored: storage runs from 0 to nrh and nch, so index 0 exists beside the
// 1-based cells.
FloatMatrix memory_handling::matrix(long, long nrh, long, long nch) {
    return AllocMatrix<float>(nrh, nch, "too long matrix rows\n");
}

DoubleMatrix memory_handling::matrixd(long, long nrh, long, long nch) {
    return AllocMatrix<double>(nrh, nch, "too long grid rows\n");
}

void memory_handling::FreeFloatMatrix(FloatMatrix& m, long, long nrh, long, long nch) {
    FreeMatrix(m, nrh, nch);
}

void memory_handling::FreeDoubleMatrix(DoubleMatrix& m, long, long nrh, long, long nch) {
    FreeMatrix(m, nrh, nch);
}

FloatArray3D memory_handling::Alloc3DFloat(long, long nh, long, long rh, long ch) {
    FloatArray3D a;
    try {
        a.layers_.resize(static_cast<std::size_t>(nh) + 1);
    } catch (const std::bad_alloc&) {
        LogStream() << "memory allocation error (1) in 3_d_matrix()\n";
        throw 1;
    }
    for (long i = 0; i <= nh; ++i) a.layers_[static_cast<std::size_t>(i)] = matrix(0, rh, 0, ch);
    return a;
}

void memory_handling::Free3DFloat(FloatArray3D& a, long, long nh, long, long rh, long ch) {
    if (a.empty()) return;
    // Bounded by the array's own size as well, so an nh larger than at allocation does not run
    // past the layers.
    for (long i = 0; i <= nh && i <= a.nh(); ++i) FreeFloatMatrix(a[i], 0, rh, 0, ch);
    a.reset();
}

// A negative size gives an empty vector. The throw at the end covers the path behind the virtual
// Fatal.
std::vector<unsigned char> memory_handling::AllocBytes(int size, int error) {
    try {
        return std::vector<unsigned char>(static_cast<std::size_t>(size < 0 ? 0 : size), 0);
    } catch (const std::bad_alloc&) {
        Fatal(error);
    }
    throw error;
}

void memory_handling::Fatal(int error) {
    LogStream() << "Speicherbelegungsfehler in " << ObjectName() << " (" << error << ")\n";
    throw error;
}
