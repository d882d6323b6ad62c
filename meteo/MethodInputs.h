#pragma once
// What the interpolation methods of a variable read: its station files, the inverse-distance
// lists of their tiles, the inverse distance weighting and the elevation regression with the
// variable's parameters, and its missing value -N-1.

#include <vector>

#include "meteo/ElevationRegression.h"
#include "meteo/InverseDistance.h"
#include "meteo/RegressionFile.h"
#include "meteo/StationDataFile.h"
#include "meteo/StationTiles.h"

struct MethodInputs {
    const std::vector<StationDataFile>& stations;
    const std::vector<StationTiles>& tiles;
    const std::vector<RegressionFile>& sets;
    InverseDistance idw;
    ElevationRegression regression;
    float nodata;
    float missing;
    bool stretched;  // anisotropy: the stations and cells in rotated coordinates
    float fraction;  // the inverse distance's share where it is combined with the regression

    bool Valid(float v) const { return v >= -nodata; }
    // Inverse distance of file k at a cell of the given tile, over the tile's list.
    float TileIdw(int k, double* s, long tile, double x, double y) const {
        const std::size_t f = static_cast<std::size_t>(k);
        return tiles[f].Value(idw, stations[f], tile, s, x, y, stretched);
    }
    // Inverse distance of file 0 at the map point (x, y), rotated (xr, yr).
    float PointIdw(double* s, double x, double y, double xr, double yr) const {
        return stretched ? idw.ValueAnisotropic(stations[0], s, xr, yr) : idw.Value(stations[0], s, x, y);
    }
    // The valid regression set of a cell, or 0 when its first intercept is missing.
    int ValidSetOfCell(long i, long j) const {
        const int g = regression.SetOfCell(i, j);
        return sets[static_cast<std::size_t>(g)].b[1] >= -nodata ? g : 0;
    }
};
