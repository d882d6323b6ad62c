/*
 * Hands on values that were already read from a grid, without any weighing: Row copies them for
 * the area cells of a row, and PointValue takes the cell that holds the point.
 */
#include "meteo/GridListMethod.h"

#include <cmath>

std::string GridListMethod::Describe(const MethodDescription& d) const {
    return d.name + " read in from grids containing already interpolated data (" + d.files[0] + ", add. col.: " +
           d.additional[0] + ") zones from " + d.zonefile + ", control file " + d.controlfile;
}

void GridListMethod::Row(const MethodRow& r, float* values, unsigned char* answers) const {
    const float* res = r.result;
    for (long j = r.first; j <= r.last; ++j) {
        if (!r.InArea(j)) continue;
        values[j] = std::isfinite(res[j]) ? res[j] : in_->missing;
        // A missing value is an answer too, so the cell does not keep its value of the previous
        // step.
        answers[j] = kValue;
    }
}

bool GridListMethod::PointValue(double*, int row, int col, double, double, double, double, float,
                                float& value) const {
    const float g = grid_[row][col];
    if (!std::isfinite(g) || g == nod_) {
        value = in_->missing;
        return false;
    }
    value = g;
    return true;
}
