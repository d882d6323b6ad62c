#pragma once
// 1-based grid storage: an array of row pointers into a few large zero-filled blocks.
// Rows and columns 0 exist and are zero. Allocated and freed by memory_handling.

#include <cstdlib>
#include <utility>
#include <vector>

template <class T>
class BlockMatrix {
public:
    BlockMatrix() = default;
    BlockMatrix(const BlockMatrix&) = delete;
    BlockMatrix& operator=(const BlockMatrix&) = delete;
    BlockMatrix(BlockMatrix&& o) noexcept { swap(o); }
    BlockMatrix& operator=(BlockMatrix&& o) noexcept {
        if (this != &o) {
            reset();
            swap(o);
        }
        return *this;
    }
    ~BlockMatrix() { reset(); }

    T* operator[](long i) const { return rows_[static_cast<std::size_t>(i)]; }
    T* const* rows() const { return rows_.data(); }
    long nrh() const { return nrh_; }
    long nch() const { return nch_; }
    bool empty() const { return rows_.empty(); }
    explicit operator bool() const { return !rows_.empty(); }

    void reset() {
        for (T* b : blocks_) std::free(b);
        blocks_.clear();
        rows_.clear();
        nrh_ = nch_ = -1;
    }

private:
    friend class memory_handling;
    void swap(BlockMatrix& o) noexcept {
        rows_.swap(o.rows_);
        blocks_.swap(o.blocks_);
        std::swap(nrh_, o.nrh_);
        std::swap(nch_, o.nch_);
    }

    std::vector<T*> rows_;    // indices 0..nrh
    std::vector<T*> blocks_;  // owned, from calloc
    long nrh_ = -1;
    long nch_ = -1;
};

using FloatMatrix = BlockMatrix<float>;
using DoubleMatrix = BlockMatrix<double>;

// A 3-d float array: nh + 1 float matrices; a stack is indexed [row][column][layer],
// so that the layer values of one cell lie together.
class FloatArray3D {
public:
    FloatMatrix& operator[](long i) { return layers_[static_cast<std::size_t>(i)]; }
    const FloatMatrix& operator[](long i) const { return layers_[static_cast<std::size_t>(i)]; }
    long nh() const { return static_cast<long>(layers_.size()) - 1; }
    bool empty() const { return layers_.empty(); }
    explicit operator bool() const { return !layers_.empty(); }
    void reset() { layers_.clear(); }

private:
    friend class memory_handling;
    std::vector<FloatMatrix> layers_;
};
