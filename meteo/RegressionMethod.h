#pragma once
// Method 2: the elevation regression of the cell's set; a cell whose set has no first intercept
// keeps its value.

#include "meteo/InterpolationMethod.h"

class RegressionMethod final : public InterpolationMethod {
public:
    bool ReadsStationData() const override { return false; }
    Sets RegressionSets() const override { return Sets::kLeadingSets; }
    std::string Describe(const MethodDescription& d) const override;
    void Row(const MethodRow& row, float* values, unsigned char* answers) const override;
    bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                    float& value) const override;
    bool TakesSharedValue() const override { return false; }
};
