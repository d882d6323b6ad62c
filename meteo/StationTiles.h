#pragma once
// Inverse distance weighting over a grid: per tile of kSize x kSize cells the valid stations of
// one station file that can lie within the maximum distance of one of the tile's model-area
// cells, in station order. A station beyond the distance adds nothing to either sum, so a cell
// weighted over its tile's list gets the value of all stations bit for bit. The lists follow
// the set of valid stations and are rebuilt only when it changes.

#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"
#include "meteo/InverseDistance.h"
#include "meteo/StationDataFile.h"
#include "meteo/TileBounds.h"
#include "meteo/ValidStations.h"

class StationTiles {
public:
    static constexpr long kSize = TileBounds::kSize;

    // The bounds of every tile's model-area cells in the interpolation coordinates x and y
    // (rotated ones where anisotropy applies).
    void SetUp(const FloatMatrix& x, const FloatMatrix& y, const FloatMatrix& zone, const RowRange* rows,
               const GridGeometry& g);
    bool IsSetUp() const { return bounds_.IsSetUp(); }
    // Brings the lists up to the valid stations of f; stretched: weighted in the rotated
    // coordinates (none reach when f has none).
    void Update(const StationDataFile& f, const InverseDistance& idw, double minvalid, bool stretched);

    // The first tile of a row; a cell's tile is that plus TileColumn(col).
    long RowTiles(long row) const { return bounds_.RowTiles(row); }
    static long TileColumn(long col) { return TileBounds::TileColumn(col); }
    const int* List(long tile, int& count) const {
        const int b = start_[static_cast<std::size_t>(tile)];
        count = start_[static_cast<std::size_t>(tile) + 1] - b;
        return stations_.data() + b;
    }
    // The weighted mean of f at one cell of the tile, over the tile's list.
    float Value(const InverseDistance& idw, const StationDataFile& f, long tile, double* s, double x, double y,
                bool stretched) const {
        int count = 0;
        const int* list = List(tile, count);
        return idw.ValueOf(f, list, count, s, x, y, stretched);
    }
    // The weighted means of f at every model-area cell (zone not nodata) of the row's columns
    // first..last, at the interpolation coordinates x and y, into out: the cells of one tile a
    // batch at a time over the tile's list; w holds the weights of a batch.
    void WeighRow(const InverseDistance& idw, const StationDataFile& f, long row, long first, long last,
                  const float* zone, float nodata, const float* x, const float* y, bool stretched, double* w,
                  float* out) const;

private:
    TileBounds bounds_;
    std::vector<int> start_;                         // per tile its first list entry, and the end
    std::vector<int> stations_;
    ValidStations valid_;
};
