#pragma once
// Cubic spline interpolation on the station mesh (methods 7 and 8): the stations of a file are
// arranged in columns of equal length from west to east, each column from north to south; each
// step splines through the mesh values (TSplines) onto the grid. A value that could not be
// formed is kMissing.

#include <iosfwd>
#include <memory>
#include <string>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "meteo/StationDataFile.h"

class TSplines;
class memory_handling;

class SplineInterpolation {
public:
    static constexpr float kMissing = -9999.0f;

    SplineInterpolation();
    ~SplineInterpolation();
    SplineInterpolation(const SplineInterpolation&) = delete;
    SplineInterpolation& operator=(const SplineInterpolation&) = delete;

    // True when any of a[1..n] is non-zero.
    static bool AnyStationLeft(const int* a, int n);
    // Arranges the stations of f in the mesh; error 70 when the columns differ in length.
    void BuildMesh(std::ostream& log, memory_handling& alloc, const StationDataFile& f, double tolerance, double H,
                   double V);
    // The spline raster over the mesh; nothing for a mesh of one row (its cells are left to
    // inverse distance). Error 1 when stations far outside the grid would make it too large.
    void PrepareSplines(std::ostream& log, const std::string& variable, const GridGeometry& g, const FloatMatrix& ix,
                        const FloatMatrix& iy, const FloatMatrix& zone, double slope, double H, double V);
    // The spline of f's current values into target; nodata everywhere without splines.
    void Run(const StationDataFile& f, float nodata, const GridGeometry& g, FloatMatrix& target);

    int Rows() const { return meshrows_; }
    int Columns() const { return meshcols_; }
    int Station(int i, int j) const { return static_cast<int>(MS[i][j]); }
    void Release();

private:
    int meshrows_ = 0, meshcols_ = 0;
    // Node stations, values, column-spline second derivatives and rotated coordinates.
    FloatMatrix MS, MV, MD, MX, MY;
    std::unique_ptr<TSplines> splines_;
};
