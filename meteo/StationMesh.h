#pragma once
// The stations of a file as a mesh of more or less equally spaced rows and columns: the
// orientation of the mesh, the mean spacing of neighbouring stations, the search of a station
// in a window around a position, and the bilinear interpolation between the four corner
// stations of the mesh cell that holds a grid cell (falling back to anisotropic inverse
// distance where a corner is missing).

#include <iosfwd>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"
#include "meteo/InverseDistance.h"
#include "meteo/StationDataFile.h"

class StationMesh {
public:
    // The slope (degrees) of the mesh's main direction from the directions to the nearest
    // neighbours, and the anisotropy ratio that goes with it (1 and slope 0 for an upright mesh).
    static void EstimateOrientation(const StationDataFile& f, float& slope, float& ratio);
    // The mean distance to the nearest station east (H) and north (V) in rotated coordinates;
    // -9999 where no station has such a neighbour.
    static void Spacing(std::ostream& log, const StationDataFile& f, double& H, double& V);
    // The first station whose rotated position lies strictly inside the window around (x, y);
    // 0 when none does.
    static int FindStationInWindow(const StationDataFile& f, double x, double y, double dx0, double dx1, double dy0,
                                   double dy1);

    // The corner stations of every cell with a zone (row-major, ncols + 1 columns): the nearest
    // station and its neighbours within tolerance of the spacing. A dot per row and file.
    void PrepareCorners(std::ostream& log, const StationDataFile& f, int files, const GridGeometry& g,
                        const FloatMatrix& zone, const FloatMatrix& ix, const FloatMatrix& iy, const RowRange* rowrange,
                        double tolerance, double H, double V);
    // Corner 0 NW, 1 NE, 2 SW, 3 SE of the cell; 0 when none.
    int Corner(int corner, int row, int col) const {
        const std::vector<int>& g = corners_[corner];
        return g.empty() ? 0 : g[static_cast<std::size_t>(row) * stride_ + static_cast<std::size_t>(col)];
    }
    // The bilinear value of f's stations at the cell and its rotated point (x, y).
    float BilinearValue(const StationDataFile& f, int row, int col, double* s, double x, double y,
                        const InverseDistance& idw, float nodata) const;
    void Release();

private:
    std::vector<int> corners_[4];
    std::size_t stride_ = 0;
};
