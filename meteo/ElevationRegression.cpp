/*
 * Evaluates layered linear regressions of elevation for a cell and mixes the result with an
 * inverse-distance value. ValueAt finds the sets through the region grids and the code map, has
 * LayeredValue compute each of them and sums them by weight, while SetOfCell only looks up the set
 * that the first region grid names. Values are accepted by a >= test against -nodata, so NaN
 * counts as missing too.
 */
#include "meteo/ElevationRegression.h"

int ElevationRegression::SetOfCell(long row, long col) const {
    if (r_.regiongrids[1] == nullptr || r_.codemap == nullptr) return 1;
    const float code = (*r_.regiongrids[1])[row][col];
    // The range is tested before the cast and the lookup, since codemap is indexed from 0 to
    // maxcode; a NaN code fails here as well.
    if (!(code >= 0 && code <= static_cast<float>(r_.maxcode))) return 1;
    const int g = r_.codemap[static_cast<int>(code)];
    return (g >= 1 && g <= nsets_) ? g : 1;
}

float ElevationRegression::LayeredValue(int k, double x, double y, double z) const {
    const RegressionFile& s = sets_[static_cast<std::size_t>(k)];
    const float n = nodata_;
    if (!(s.b[1] >= -n)) return missing_;
    // A height exactly at h1 or h2 belongs to the middle layer.
    const int layer = z > static_cast<double>(s.h2) ? 3 : (z < static_cast<double>(s.h1) ? 1 : 2);
    const double b1 = s.b[1];
    const double a = s.a[layer];
    double v = 0;
    if (s.c0 >= -n) {
        const double t = static_cast<double>(s.c0) + static_cast<double>(s.cx) * x + static_cast<double>(s.cy) * y;
        // The plane value t replaces b1, and the other layers keep their offset from b1: with t =
        // 11, b1 = 10, b[2] = 12, a = -0.005 and z = 1000, layer 2 gives 11 - 10 + 12 - 5 = 8.
        v = layer == 1 ? t + a * z : t - b1 + static_cast<double>(s.b[layer]) + a * z;
    } else {
        v = static_cast<double>(s.b[layer]) + a * z;
    }
    return static_cast<float>(v);
}

float ElevationRegression::ValueAt(int row, int col, double x, double y, double z) const {
    if (r_.regiongrids[1] == nullptr || r_.codemap == nullptr || nsets_ < 1) return LayeredValue(1, x, y, z);
    const bool inside = row >= 1 && row <= nrows_ && col >= 1 && col <= ncols_;
    // A cell outside the grid reads as code 0 and so takes the nearest region below.
    const float c = inside ? (*r_.regiongrids[1])[row][col] : 0.0f;
    int nearest = 0;
    if (!(c > 0)) {
        // No region here: the regions at the centroid cell of the nearest region's centroid.
        double best = 1e20;
        for (int i = 1; i <= nsets_; ++i) {
            const regioninfo& e = r_.table[i];
            const double dc = static_cast<double>(col) - e.col_mean;
            const double dr = static_cast<double>(row) - e.row_mean;
            const double d2 = dc * dc + dr * dr;
            if (d2 < best) {
                best = d2;
                nearest = i;
            }
        }
        if (nearest == 0) return missing_;
        row = r_.table[nearest].row;
        col = r_.table[nearest].col;
        if (row < 1 || row > nrows_ || col < 1 || col > ncols_) return LayeredValue(nearest, x, y, z);
    }
    float m = 0;
    bool any = false;
    for (int j = 1; j <= 3 && j <= nsets_; ++j) {
        if (r_.regiongrids[j] == nullptr || r_.weightgrids[j] == nullptr) continue;
        const float w = (*r_.weightgrids[j])[row][col];
        if (!(w > 0)) continue;
        const float code = (*r_.regiongrids[j])[row][col];
        // A code the map does not know is a missing set.
        if (!(code >= 0 && code <= static_cast<float>(r_.maxcode))) return missing_;
        const int k = r_.codemap[static_cast<int>(code)];
        if (k < 1 || k > nsets_) return missing_;
        const float v = LayeredValue(k, x, y, z);
        // One missing set makes the whole blend missing; its weight is not passed on to the
        // others.
        if (!(v >= -nodata_)) return missing_;
        // The sum is not divided by the weights, so they must add up to 1: 0.7 and 0.3 on the
        // values 10 and 20 give 13.
        m = m + w * v;
        any = true;
    }
    if (!any && nearest != 0) return LayeredValue(nearest, x, y, z);
    return m;
}

bool ElevationRegression::CombineWithIdw(float r, float w, float f, float nodata, float& result) {
    const bool rvalid = r >= -nodata;
    const bool wvalid = w >= -nodata;
    // With r = 8, w = 12 and f = 0.25 the result is 6 + 3 = 9.
    if (rvalid && wvalid)
        result = r * (1 - f) + f * w;
    else if (rvalid)
        result = r;
    else if (wvalid)
        result = w;
    else
        return false;
    return true;
}
