#pragma once
// The rotation of the anisotropy ellipse: positions are turned about the grid's lower-left
// corner by minus the slope of the ellipse's main axis, so that inverse distance can stretch
// one axis.

#include <iosfwd>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "meteo/StationDataFile.h"

class Anisotropy {
public:
    // slope in radians.
    Anisotropy(double slope, const GridGeometry& geometry) : slope_(slope), g_(geometry) {}

    // The offsets (dx, dy) from the lower-left corner rotated; rho is their length. The result
    // is again an offset from the corner.
    void RotateOffset(double dx, double dy, double& rho, double& xr, double& yr) const;
    // Checks the slope (radians, within +-90 degrees) and the ratio (above 0, at most 1), each
    // error 54 with its message, and gives f its interpolation coordinates: its own with a ratio
    // of 1, else the rotated ones.
    static void PrepareStations(std::ostream& log, StationDataFile& f, float slope, float ratio,
                                const GridGeometry& geometry);
    // The stations' own rotated coordinates (xrotown, yrotown, pointed to by xr and yr); their
    // distances from the corner go to f.distance.
    void RotateStations(StationDataFile& f) const;
    // The rotated coordinates of every cell; nodata where the map coordinate is nodata.
    void RotateCells(const FloatMatrix& coordx, const FloatMatrix& coordy, FloatMatrix& rotx, FloatMatrix& roty) const;
    // A map point rotated for a value at a point (its distance from the corner in single
    // precision, as the point look-ups have it).
    void RotatePoint(double x, double y, double& xr, double& yr) const;

private:
    double slope_;
    const GridGeometry& g_;
};
