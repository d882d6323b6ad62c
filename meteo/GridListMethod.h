#pragma once
// Method 9: grids of values read for each step from a grid list; a value that is not finite,
// or the grid's nodata value at a point, is missing.

#include "framework/BlockMatrix.h"
#include "meteo/InterpolationMethod.h"

class GridListMethod final : public InterpolationMethod {
public:
    // grid: the variable's grid, into which each step's grid is read.
    GridListMethod(const FloatMatrix& grid, float nod) : grid_(grid), nod_(nod) {}

    // The line of the first station file names the grid list.
    bool ReadsStationData() const override { return false; }
    std::string Describe(const MethodDescription& d) const override;

    void Row(const MethodRow& row, float* values, unsigned char* answers) const override;
    bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                    float& value) const override;
    bool TakesSharedValue() const override { return false; }
    bool ReadsGrids() const override { return true; }

private:
    const FloatMatrix& grid_;
    float nod_;
};
