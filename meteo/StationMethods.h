#pragma once
// The value of a station method (1 to 8) at a point, before scaling, limits and scenario:
// inverse distance, elevation regression or both, the nearest station, and the mesh methods,
// which at a point take the bilinear value (5, 6) or the nearest station (7, 8).

#include <vector>

#include "meteo/ElevationRegression.h"
#include "meteo/InverseDistance.h"
#include "meteo/StationDataFile.h"
#include "meteo/StationMesh.h"

class StationMethods {
public:
    StationMethods(int method, const std::vector<StationDataFile>& stations, const InverseDistance& idw,
                   const ElevationRegression& regression, const StationMesh& mesh, float ratio, float idwfraction,
                   float nodata, float missing)
        : method_(method), stations_(stations), idw_(idw), regression_(regression), mesh_(mesh), ratio_(ratio),
          idwfraction_(idwfraction), nodata_(nodata), missing_(missing) {}

    // At the map point (x, y), rotated (xr, yr), elevation z, in the cell (row, col); s as for
    // the inverse distance of every station file. False when the value is final as it stands
    // (method 3 with both terms missing: the inverse-distance value, unscaled).
    bool ValueAt(double* s, int row, int col, double x, double y, double xr, double yr, float z, float& value) const;

private:
    float Idw(double* s, double x, double y, double xr, double yr) const;

    int method_;
    const std::vector<StationDataFile>& stations_;
    const InverseDistance& idw_;
    const ElevationRegression& regression_;
    const StationMesh& mesh_;
    float ratio_;
    float idwfraction_;
    float nodata_;
    float missing_;
};
