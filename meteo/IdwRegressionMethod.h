#pragma once
// Method 3: the elevation regression and the inverse distance of file 0 combined by the
// inverse-distance fraction; a missing term leaves the other alone, and a cell where both are
// missing keeps its value.

#include "meteo/InterpolationMethod.h"

class IdwRegressionMethod final : public InterpolationMethod {
public:
    Sets RegressionSets() const override { return Sets::kFollowingSets; }
    std::string Describe(const MethodDescription& d) const override;
    void Row(const MethodRow& row, float* values, unsigned char* answers) const override;
    bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                    float& value) const override;
    bool TakesSharedValue() const override { return false; }
    bool WarnsUnreached() const override { return true; }
    const char* WarningLead() const override { return "x="; }
    bool UsesIdwTiles() const override { return true; }
};
