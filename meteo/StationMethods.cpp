/*
 * Picks the interpolation for one point by the method number and delegates to the inverse
 * distance, regression and mesh objects it refers to.
 */
#include "meteo/StationMethods.h"

// A ratio below 1 means that the mesh is turned, so the rotated point is used; otherwise the map
// point.
float StationMethods::Idw(double* s, double x, double y, double xr, double yr) const {
    return ratio_ < 1 ? idw_.ValueAnisotropic(stations_[0], s, xr, yr) : idw_.Value(stations_[0], s, x, y);
}

bool StationMethods::ValueAt(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                             float& value) const {
    switch (method_) {
        case 1:
            value = Idw(s, x, y, xr, yr);
            return true;
        case 2:
            value = regression_.ValueAt(row, col, x, y, z);
            return true;
        case 3: {
            const float i = Idw(s, x, y, xr, yr);
            const float g = regression_.ValueAt(row, col, x, y, z);
            if (ElevationRegression::CombineWithIdw(g, i, idwfraction_, nodata_, value)) return true;
            // With neither term usable the inverse-distance result is passed on, and false tells
            // the caller to leave it unscaled.
            value = i;
            return false;
        }
        case 5:
            value = mesh_.BilinearValue(stations_[0], row, col, s, xr, yr, idw_, nodata_);
            return true;
        case 6: {
            const float a = mesh_.BilinearValue(stations_[0], row, col, s, xr, yr, idw_, nodata_);
            const float b = mesh_.BilinearValue(stations_[1], row, col, s, xr, yr, idw_, nodata_);
            // The first file gives the value at elevation 0, the second its change per unit of
            // elevation: 15 and -0.0065 at z 1000 give 8.5.
            value = (a >= -nodata_ && b >= -nodata_) ? a + z * b : missing_;
            return true;
        }
        default:
            // 4, and 7 and 8, whose splines cover no point: the stations' map coordinates are
            // compared with the point's.
            value = InverseDistance::Nearest(stations_[0], s, x, y, nodata_, missing_);
            return true;
    }
}
