/*
 * Sorts the model-area cells into square tiles and grows a box of x and y bounds around the cells
 * of each tile, in one pass over the grid. Every call rebuilds the boxes from scratch.
 */
#include "meteo/TileBounds.h"

#include <algorithm>
#include <limits>

void TileBounds::SetUp(const FloatMatrix& x, const FloatMatrix& y, const FloatMatrix& zone, const RowRange* rows,
                       const GridGeometry& g) {
    // Rounds up so that a partly filled last tile counts: 33 rows give (33 + 31) >> 5 = 2 tile
    // rows.
    tilerows_ = (g.nrows + kSize - 1) >> kShift;
    tilecols_ = (g.ncols + kSize - 1) >> kShift;
    const std::size_t tiles = static_cast<std::size_t>(tilerows_ * tilecols_);
    constexpr double inf = std::numeric_limits<double>::infinity();
    xmin_.assign(tiles, inf);
    ymin_.assign(tiles, inf);
    xmax_.assign(tiles, -inf);
    ymax_.assign(tiles, -inf);
    for (long i = 1; i <= g.nrows; ++i) {
        const float* z = zone[i];
        const float* xi = x[i];
        const float* yi = y[i];
        const long base = RowTiles(i);
        for (long j = std::max(rows[i].first, 1); j <= rows[i].last; ++j) {
            if (z[j] == g.nodata) continue;
            const std::size_t t = static_cast<std::size_t>(base + TileColumn(j));
            // NaN is left out: a cell with it gets no station anyway.
            const double cx = xi[j];
            const double cy = yi[j];
            // Minimum and maximum are tested separately because a tile's first cell has to replace
            // both infinities.
            if (cx < xmin_[t]) xmin_[t] = cx;
            if (cx > xmax_[t]) xmax_[t] = cx;
            if (cy < ymin_[t]) ymin_[t] = cy;
            if (cy > ymax_[t]) ymax_[t] = cy;
        }
    }
}
