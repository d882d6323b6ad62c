#pragma once
// Method 2: the elevation regression of the cell's set; a cell whose set has no first intercept
// keeps its value.

#include "meteo/InterpolationMethod.h"
#include "meteo/MethodInputs.h"

class RegressionMethod final : public InterpolationMethod {
public:
    explicit RegressionMethod(const MethodInputs& in) : in_(in) {}

    void Row(const MethodRow& row, float* values, unsigned char* answers) const override;
    bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                    float& value) const override;
    bool TakesSharedValue() const override { return false; }

private:
    MethodInputs in_;
};
