#include "meteo/GridListMethod.h"

#include <cmath>

void GridListMethod::Row(const MethodRow& r, float* values, unsigned char* answers) const {
    const float* res = r.result;
    for (long j = r.first; j <= r.last; ++j) {
        if (!r.InArea(j)) continue;
        values[j] = std::isfinite(res[j]) ? res[j] : missing_;
        answers[j] = kValue;
    }
}

bool GridListMethod::PointValue(double*, int row, int col, double, double, double, double, float,
                                float& value) const {
    const float g = grid_[row][col];
    if (!std::isfinite(g) || g == nod_) {
        value = missing_;
        return false;
    }
    value = g;
    return true;
}
