#pragma once
// Method 1: inverse distance weighting of file 0. Agreeing stations give their shared value to
// the cells within the maximum distance of one of them.

#include "meteo/InterpolationMethod.h"

class IdwMethod final : public InterpolationMethod {
public:
    std::string Describe(const MethodDescription& d) const override;
    void Row(const MethodRow& row, float* values, unsigned char* answers) const override;
    bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                    float& value) const override;
    bool WarnsUnreached() const override { return true; }
    bool UsesIdwTiles() const override { return true; }
};
