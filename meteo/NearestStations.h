#pragma once
// The nearest valid station of every model-area cell (Thiessen). A cell's choice depends only
// on the fixed coordinates and on which stations are valid, so it is kept and looked up again
// only when that set changes. Per cell a code: 0 outside the model area, 1 no valid station,
// i + 1 station i; kept in 16 bits while the station count allows, which halves what a step
// reads of them.

#include <cstdint>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"
#include "meteo/StationDataFile.h"
#include "meteo/ValidStations.h"
#include "meteo/ValueLimits.h"

class NearestStations {
public:
    // Takes the valid stations of f; true when the codes must be looked up again (LookUpRow
    // for every row before Code is read).
    bool Update(const StationDataFile& f, const GridGeometry& g, float nodata);
    // Looks up the codes of the row's cells in the map coordinates mx and my; s is a scratch
    // array of n + 1 doubles.
    void LookUpRow(const StationDataFile& f, long row, long first, long last, const float* zone, const float* mx,
                   const float* my, double* s);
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

private:
    float nodata_ = 0;
    float gridnodata_ = 0;
    std::size_t stride_ = 0;
    int stations_ = -1;
    std::vector<std::uint16_t> narrow_;  // while every code fits
    std::vector<int> wide_;              // otherwise
    ValidStations valid_;
};
