#pragma once
// Methods 7 and 8: cubic splines of file 0 through the station mesh onto the result grid; with
// gradients (method 8) the elevation times the spline of file 1 is added. Cells that a spline
// does not cover take inverse distance. Agreeing stations give their shared value to the cells
// that the spline or the inverse distance reaches.

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "meteo/InterpolationMethod.h"
#include "meteo/SplineInterpolation.h"

class SplineMethod final : public InterpolationMethod {
public:
    // result: the variable's grid, which the spline of file 0 fills; second: the spline of
    // file 1 (gradients only).
    SplineMethod(SplineInterpolation& spline, const GridGeometry& geometry, FloatMatrix& result, FloatMatrix& second,
                 bool gradients)
        : spline_(spline), geometry_(geometry), result_(result), second_(second), gradients_(gradients) {}

    int StationFiles() const override { return gradients_ ? 2 : 1; }
    Mesh StationsAsMesh() const override { return Mesh::kSplineMesh; }
    std::string Describe(const MethodDescription& d) const override;
    void PrepareStep(bool allequal, float shared) override;
    void Row(const MethodRow& row, float* values, unsigned char* answers) const override;
    // The splines cover no point: the nearest station.
    bool PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                    float& value) const override;
    bool UsesIdwTiles() const override { return true; }

private:
    SplineInterpolation& spline_;
    const GridGeometry& geometry_;
    FloatMatrix& result_;
    FloatMatrix& second_;
    bool gradients_;
};
