#pragma once
// The nearest valid station of every model-area cell (Thiessen). A cell's choice depends only
// on the fixed coordinates and on which stations are valid, so it is kept, and when that set
// changes only what can change is looked up again: the cells whose station left, and the cells
// of the tiles that a returning station can reach. Per cell a code: 0 outside the model area,
// 1 no valid station, i + 1 station i; kept in 16 bits while the station count allows, which
// halves what a step reads of them.

#include <cstdint>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"
#include "meteo/StationDataFile.h"
#include "meteo/TileBounds.h"
#include "meteo/ValidStations.h"
#include "meteo/ValueLimits.h"

class NearestStations {
public:
    // The model-area cells (zone not nodata, inside the row ranges) at the map coordinates x
    // and y; the grids must live as long as the codes are updated.
    void SetUp(const FloatMatrix& x, const FloatMatrix& y, const FloatMatrix& zone, const RowRange* rows,
               const GridGeometry& g);
    bool IsSetUp() const { return tiles_.IsSetUp(); }
    // Brings the codes up to the valid stations of f (at or above -nodata); full: every cell
    // looked up again. The codes are those of a look-up of every cell either way. False when
    // the set was the one of the codes already.
    bool Update(const StationDataFile& f, float nodata, bool full = false);

    int Code(long row, long col) const {
        const std::size_t k = static_cast<std::size_t>(row) * stride_ + static_cast<std::size_t>(col);
        return narrow_.empty() ? wide_[k] : narrow_[k];
    }
    // With the codes of the row's cells: f(codes) for a pointer to 16- or 32-bit codes.
    template <class F>
    void WithRow(long row, F f) const {
        const std::size_t k = static_cast<std::size_t>(row) * stride_;
        if (narrow_.empty())
            f(wide_.data() + k);
        else
            f(narrow_.data() + k);
    }
    // out[first..last] of the row := table[code] of each cell.
    void GatherRow(long row, long first, long last, const float* table, float* out) const {
        WithRow(row, [=](const auto* codes) {
            for (long j = first; j <= last; ++j) out[j] = table[codes[j]];
        });
    }

    // Per code the finished value of its cells (limits applied to the station's value, or to
    // missing for code 1); code 0 nodata.
    static void FinishedValues(const StationDataFile& f, float missing, const ValueLimits& limits, float nodata,
                               std::vector<float>& table);

    // The valid station nearest to (x, y) among the valid ones listed in ascending order: the
    // last of equally near ones, the distance kept in single precision as a point look-up keeps
    // it; 0 when the list is empty.
    static int NearestOf(const StationDataFile& f, const int* valid, int count, double x, double y);

private:
    template <class C>
    void UpdateTiles(std::vector<C>& codes, const StationDataFile& f, bool full);
    template <class C>
    void UpdateTile(std::vector<C>& codes, const StationDataFile& f, std::size_t t, bool full,
                    std::vector<int>& candidates, std::vector<int>& near);
    void ResetCodes(const StationDataFile& f);

    const FloatMatrix* x_ = nullptr;
    const FloatMatrix* y_ = nullptr;
    const FloatMatrix* zone_ = nullptr;
    const RowRange* rows_ = nullptr;
    long nrows_ = 0;
    long ncols_ = 0;
    float nodata_ = 0;
    float gridnodata_ = 0;
    std::size_t stride_ = 0;
    int stations_ = -1;
    std::vector<std::uint16_t> narrow_;  // while every code fits
    std::vector<int> wide_;              // otherwise
    ValidStations valid_;
    std::vector<unsigned char> before_;  // the valid set of the codes, 1..n
    std::vector<int> validlist_;         // the valid stations, ascending
    std::vector<unsigned char> left_;    // per station: it left this step
    std::vector<int> returned_;          // the stations that returned this step, ascending
    TileBounds tiles_;
    std::vector<double> reach_;              // per tile the largest squared distance of a cell to its station
    std::vector<std::vector<int>> present_;  // per tile the stations its cells take, ascending
};
