#pragma once
// The model-area cells of a grid in tiles of kSize x kSize cells, and per tile the bounds of its
// cells' coordinates, so that what cannot reach any cell of a tile is ruled out at once.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"

class TileBounds {
public:
    static constexpr int kShift = 5;
    static constexpr long kSize = 1L << kShift;

    // The bounds of every tile's model-area cells in the coordinates x and y; min above max
    // for a tile without such a cell.
    void SetUp(const FloatMatrix& x, const FloatMatrix& y, const FloatMatrix& zone, const RowRange* rows,
               const GridGeometry& g);
    bool IsSetUp() const { return tilecols_ > 0; }
    std::size_t Count() const { return xmin_.size(); }
    long TileRows() const { return tilerows_; }
    long TileColumns() const { return tilecols_; }

    // The first tile of a row; a cell's tile is that plus TileColumn(col).
    long RowTiles(long row) const { return ((row - 1) >> kShift) * tilecols_; }
    static long TileColumn(long col) { return (col - 1) >> kShift; }

    double XMin(std::size_t t) const { return xmin_[t]; }
    double XMax(std::size_t t) const { return xmax_[t]; }
    double YMin(std::size_t t) const { return ymin_[t]; }
    double YMax(std::size_t t) const { return ymax_[t]; }

    // The distance from s to the nearer end of [lo, hi] as a cell's difference rounds it, 0
    // inside: it bounds the difference of every point of the interval from below.
    static double GapTo(double s, double lo, double hi) {
        if (s > hi) return s - hi;
        if (s < lo) return lo - s;
        return 0;
    }

    // The distance from s to the farther end of [lo, hi] as a cell's difference rounds it: it
    // bounds the difference of every point of the interval from above.
    static double FarTo(double s, double lo, double hi) { return std::max(std::fabs(s - lo), std::fabs(s - hi)); }

private:
    long tilerows_ = 0;
    long tilecols_ = 0;
    std::vector<double> xmin_, xmax_, ymin_, ymax_;
};
