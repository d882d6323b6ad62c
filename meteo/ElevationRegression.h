#pragma once
// Elevation regression: each regression file gives per step a value of the elevation in three
// layers (intercept and slope each, split at the heights h1 and h2), optionally on a plane in x
// and y. With regression regions, a cell blends the regressions of up to three regions by the
// weights of its region grids; a cell outside every region takes the regions at the centroid of
// the nearest region.

#include <vector>

#include "framework/BlockMatrix.h"
#include "meteo/RegressionFile.h"
#include "settings/regioninfo.h"

class ElevationRegression {
public:
    // The regions and their blending grids (1..3, null when absent); codemap maps a region code
    // to its set 1..nsets (null: no regions).
    struct Regions {
        const FloatMatrix* const* regiongrids;
        const FloatMatrix* const* weightgrids;
        const regioninfo* table;
        const int* codemap;
        int maxcode;
    };

    ElevationRegression(const std::vector<RegressionFile>& sets, int nsets, const Regions& regions, int nrows,
                        int ncols, float nodata, float missing)
        : sets_(sets), nsets_(nsets), r_(regions), nrows_(nrows), ncols_(ncols), nodata_(nodata), missing_(missing) {}

    // The set of the cell's region; 1 without regions or outside every known one.
    int SetOfCell(long row, long col) const;
    // The value at the cell (row, col), map point (x, y) and elevation z; the missing value when
    // a set that the cell needs is missing.
    float ValueAt(int row, int col, double x, double y, double z) const;
    // The regression of set k alone; the missing value when its b1 is missing.
    float LayeredValue(int k, double x, double y, double z) const;

    // The combination of a regression value r and an inverse-distance value w with the
    // inverse-distance fraction f: a missing term (below -nodata) leaves the other term alone;
    // false when both are missing.
    static bool CombineWithIdw(float r, float w, float f, float nodata, float& result);

private:
    const std::vector<RegressionFile>& sets_;
    int nsets_;
    Regions r_;
    int nrows_, ncols_;
    float nodata_;
    float missing_;
};
