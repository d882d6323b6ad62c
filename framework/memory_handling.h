#pragma once
// Root of every model object: checked allocation of 1-based block matrices and 3-d arrays.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"

class memory_handling {
public:
    // Largest size of one allocation; rows are grouped into blocks below it.
    static constexpr long long kBlockLimit = 2147480000LL;

    struct BlockSpan {
        long firstrow;
        long rowcount;
    };

    memory_handling() = default;
    virtual ~memory_handling() = default;

    virtual FloatArray3D Alloc3DFloat(long nl, long nh, long rl, long rh, long ch);
    virtual void Free3DFloat(FloatArray3D& a, long nl, long nh, long rl, long rh, long ch);
    virtual DoubleMatrix matrixd(long nrl, long nrh, long ncl, long nch);
    virtual void FreeDoubleMatrix(DoubleMatrix& m, long nrl, long nrh, long ncl, long nch);
    virtual FloatMatrix matrix(long nrl, long nrh, long ncl, long nch);
    virtual void FreeFloatMatrix(FloatMatrix& m, long nrl, long nrh, long ncl, long nch);
    virtual std::vector<unsigned char> AllocBytes(int size, int error);
    [[noreturn]] virtual void Fatal(int error);
    static double CeilLog2(double x);

    // The block split of a matrix with rows 0..nrh and columns 0..nch of elemsize bytes.
    // Returns false when one row plus 24 bytes exceeds the block limit.
    static bool BlockLayout(long nrh, long nch, long elemsize, std::vector<BlockSpan>& blocks);

protected:
    // Where messages go and how the object is named in them.
    virtual std::ostream& LogStream() const;
    virtual const std::string& ObjectName() const;

private:
    template <class T>
    BlockMatrix<T> AllocMatrix(long nrh, long nch, const char* rowerror);
    template <class T>
    void FreeMatrix(BlockMatrix<T>& m, long nrh, long nch);
};
