/*
 * Turns positions about the grid's lower-left corner by way of polar form: an offset becomes a
 * length and an angle, the slope is taken off the angle, and the pair goes back to x and y.
 * PrepareStations is the entry for station files and decides whether they are rotated at all.
 * Stations and cells share RotateOffset, while RotatePoint repeats its arithmetic with a length
 * rounded to single precision.
 */
#include "meteo/Anisotropy.h"

#include <cmath>
#include <ostream>

namespace {
constexpr double kHalfPi = 1.570796326795;
}  // namespace

void Anisotropy::RotateOffset(double dx, double dy, double& rho, double& xr, double& yr) const {
    rho = std::sqrt(dx * dx + dy * dy);
    double phi = 0;
    // A zero offset also lands here and gets an angle of minus a quarter turn, which does no harm
    // because rho is 0 and so both results are 0.
    if (dx == 0)
        phi = dy > 0 ? kHalfPi : -kHalfPi;
    else
        phi = std::atan2(dy, dx);
    // With a slope of pi/4 the offset (1, 1) has phi = pi/4, so turned is 0 and the result is
    // (1.414, 0): a point on the main axis ends up on the x axis.
    const double turned = phi - slope_;
    xr = rho * std::cos(turned);
    yr = rho * std::sin(turned);
}

void Anisotropy::RotateStations(StationDataFile& f) const {
    const std::size_t size = static_cast<std::size_t>(f.n) + 1;
    f.xrotown.assign(size, 0.0);
    f.yrotown.assign(size, 0.0);
    const double xll = g_.xll;
    const double yll = g_.yll;
    for (int i = 1; i <= f.n; ++i) {
        const std::size_t s = static_cast<std::size_t>(i);
        double xr = 0, yr = 0;
        RotateOffset(f.x[s] - xll, f.y[s] - yll, f.distance[s], xr, yr);
        f.xrotown[s] = xr + xll;
        f.yrotown[s] = yr + yll;
    }
    // These point into f's own vectors, so resizing or reassigning xrotown or yrotown afterwards
    // leaves them dangling.
    f.xr = f.xrotown.data();
    f.yr = f.yrotown.data();
}

void Anisotropy::RotateCells(const FloatMatrix& coordx, const FloatMatrix& coordy, FloatMatrix& rotx,
                             FloatMatrix& roty) const {
    const float xll = g_.xll;
    const float yll = g_.yll;
    const float nod = g_.nodata;
    for (long i = 1; i <= g_.nrows; ++i) {
        const float* cx = coordx[i];
        const float* cy = coordy[i];
        float* rx = rotx[i];
        float* ry = roty[i];
        for (long j = 1; j <= g_.ncols; ++j) {
            // Only the x coordinate is tested, so both grids must have nodata in the same cells.
            if (cx[j] == nod) {
                rx[j] = nod;
                ry[j] = nod;
                continue;
            }
            // The difference is rounded to float before it is widened, unlike the stations'
            // offsets, which are taken in double.
            const double dx = static_cast<float>(cx[j] - xll);
            const double dy = static_cast<float>(cy[j] - yll);
            double rho = 0, xr = 0, yr = 0;
            RotateOffset(dx, dy, rho, xr, yr);
            rx[j] = static_cast<float>(xr + xll);
            ry[j] = static_cast<float>(yr + yll);
        }
    }
}

void Anisotropy::RotatePoint(double x, double y, double& xr, double& yr) const {
    const double xll = g_.xll;
    const double yll = g_.yll;
    const double dx = x - xll;
    const double dy = y - yll;
    const double rho = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    double phi = 0;
    if (dx == 0)
        phi = dy > 0 ? kHalfPi : -kHalfPi;
    else
        phi = std::atan2(dy, dx);
    const double turned = phi - slope_;
    xr = rho * std::cos(turned) + xll;
    yr = rho * std::sin(turned) + yll;
}

void Anisotropy::PrepareStations(std::ostream& log, StationDataFile& f, float slope, float ratio,
                                 const GridGeometry& geometry) {
    // Written so that NaN fails the tests.
    if (!(slope >= -kHalfPi && slope <= kHalfPi)) {
        log << "anisotropy slope has to range from -90 to +90 degree \n";
        throw 54;
    }
    if (!(ratio > 0 && ratio <= 1)) {
        log << "ratio of anisotropy has to range from +1 to >0 liegen\n";
        throw 54;
    }
    // At a ratio of 1 direction has no effect, so xr and yr point at the unrotated coordinates and
    // f.distance is not filled.
    if (!(ratio < 1)) {
        f.xr = f.x.data();
        f.yr = f.y.data();
        return;
    }
    Anisotropy(static_cast<double>(slope), geometry).RotateStations(f);
}
