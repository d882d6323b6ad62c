/*
 * Works out how a station network lies and turns it into a lookup of four surrounding stations per
 * grid cell for bilinear interpolation. The orientation is taken from the plain coordinates x and
 * y; spacing, window search, corners and interpolation use the rotated ones in xr and yr, which
 * must be set before. The spacings H and V size the windows with which PrepareCorners fills the
 * corner tables. BilinearValue combines those tables with the current station values and turns to
 * inverse distance where a cell cannot be interpolated.
 */
#include "meteo/StationMesh.h"

#include <cmath>
#include <ostream>

namespace {
constexpr double kHalfPi = 1.570796326795;
constexpr double kPi = 3.14159265359;
}  // namespace

// Each station gets the direction to a near neighbour, the directions are counted in 18 classes of
// 10 degrees, and the slope is the mean direction of the fullest class. With no station or a
// single one, slope 0 and ratio 1 stand.
void StationMesh::EstimateOrientation(const StationDataFile& f, float& slope, float& ratio) {
    const int n = f.n;
    slope = 0;
    ratio = 1;
    if (n < 1) return;
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    std::vector<int> nn(size, -9999);
    std::vector<double> d(size, -9999.0);
    std::vector<double> direction(size, 0.0);
    std::vector<int> bin(size, -1);
    std::vector<double> count(37, 0.0);
    for (int i = 1; i <= n; ++i) {
        int c = 0;
        double dc = 0;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = f.x[static_cast<std::size_t>(j)] - f.x[static_cast<std::size_t>(i)];
            const double dy = f.y[static_cast<std::size_t>(j)] - f.y[static_cast<std::size_t>(i)];
            const double delta = dx * dx + dy * dy;
            double& di = d[static_cast<std::size_t>(i)];
            if (di < 0 || delta < di) {
                // c and dc remember the latest candidate even when the pairing test below refuses
                // it, so that it can still be chosen after the loop.
                c = j;
                dc = delta;
                // A station does not pair back with one that chose it, unless that is clearly nearer.
                if (nn[static_cast<std::size_t>(j)] != i) {
                    di = delta;
                    nn[static_cast<std::size_t>(i)] = j;
                }
            }
        }
        double& di = d[static_cast<std::size_t>(i)];
        if (di > 0) {
            // The distances are still squared here: a refused neighbour replaces the accepted one
            // only if its square is about 1 percent smaller, roughly half a percent in length.
            if (di > 1.01 * dc) {
                di = dc;
                nn[static_cast<std::size_t>(i)] = c;
            }
            di = std::sqrt(di);
        }
    }
    for (int i = 1; i <= n; ++i) {
        const int j = nn[static_cast<std::size_t>(i)];
        // A station that every other one chose first has no direction of its own.
        if (j < 1) continue;
        double phi = std::atan2(f.y[static_cast<std::size_t>(j)] - f.y[static_cast<std::size_t>(i)],
                                f.x[static_cast<std::size_t>(j)] - f.x[static_cast<std::size_t>(i)]);
        // Opposite directions describe the same mesh line, so the angle is folded into -90 to 90
        // degrees.
        if (phi > kHalfPi) phi -= kPi;
        if (phi < -kHalfPi) phi += kPi;
        const double D = phi * 180 / kPi;
        // The classes are centred on multiples of 10 degrees, and directions half a turn apart
        // share one. A direction of -50 gives 315, then 31 and class 13; 88 and -88 both give
        // class 9.
        const int b = static_cast<int>(std::fmod(static_cast<int>(std::fmod(D + 365, 360) / 10), 18));
        direction[static_cast<std::size_t>(i)] = D;
        bin[static_cast<std::size_t>(i)] = b;
        count[static_cast<std::size_t>(b)] += 1;
    }
    int B = 0;
    for (int b = 1; b < 18; ++b)
        if (count[static_cast<std::size_t>(b)] > count[static_cast<std::size_t>(B)]) B = b;
    double sum = 0;
    int counted = 0;
    for (int i = 1; i <= n; ++i) {
        if (bin[static_cast<std::size_t>(i)] != B) continue;
        double fd = std::fmod(direction[static_cast<std::size_t>(i)] + 360, 180);
        // Class 0 straddles zero: a direction of -3 has become 177 above and must return to -3, or
        // it would spoil the mean.
        if (B == 0 && fd > 5) fd -= 180;
        if (fd < B * 10 - 5 || fd > B * 10 + 5) continue;
        sum += fd;
        ++counted;
    }
    if (counted == 0) return;
    slope = static_cast<float>(sum / counted);
    // The mesh has two perpendicular main directions, so a steep one is exchanged for the other:
    // directions of -50 average to 130 in class 13 and end as a slope of 40.
    if (slope > 45) slope -= 90;
    if (std::fabs(slope) > 0.001f) {
        // A ratio just below 1 hardly stretches anything, but it is what makes StationMethods
        // weight by the rotated coordinates.
        ratio = 0.995f;
    } else {
        slope = 0;
        ratio = 1;
    }
}

// Each neighbour belongs to one sector by its larger offset, equal offsets counting as horizontal.
// Only the eastern and northern sectors are kept, so a pair is seen from one end. A station
// without a neighbour in a sector keeps -9999 there and drops out of that mean.
void StationMesh::Spacing(std::ostream& log, const StationDataFile& f, double& H, double& V) {
    log << "calculating average horizontal and vertical distance to the next station...\n";
    const int n = f.n;
    std::vector<double> east(static_cast<std::size_t>(n) + 1, -9999.0);
    std::vector<double> north(static_cast<std::size_t>(n) + 1, -9999.0);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = f.xr[j] - f.xr[i];
            const double dy = f.yr[j] - f.yr[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            if (std::fabs(dy) > std::fabs(dx)) {
                if (dy > 0 && (d < north[static_cast<std::size_t>(i)] || north[static_cast<std::size_t>(i)] < -1000))
                    north[static_cast<std::size_t>(i)] = d;
            } else if (dx > 0 && (d < east[static_cast<std::size_t>(i)] || east[static_cast<std::size_t>(i)] < -1000)) {
                east[static_cast<std::size_t>(i)] = d;
            }
        }
    }
    auto mean = [n](const std::vector<double>& a) {
        double sum = 0;
        int count = 0;
        for (int i = 1; i <= n; ++i)
            if (a[static_cast<std::size_t>(i)] > -1000) {
                sum += a[static_cast<std::size_t>(i)];
                ++count;
            }
        return count > 0 ? sum / count : -9999.0;
    };
    H = mean(east);
    V = mean(north);
    log << "avg. horizontal distance: " << H << " m\n";
    log << "avg. vertical   distance: " << V << " m\n";
}

// Stations are tried in index order, so with several in the window the lowest index wins, not the
// nearest one.
int StationMesh::FindStationInWindow(const StationDataFile& f, double x, double y, double dx0, double dx1,
                                     double dy0, double dy1) {
    if (f.xr == nullptr) return 0;
    for (int i = 1; i <= f.n; ++i)
        if (x + dx0 < f.xr[i] && f.xr[i] < x + dx1 && y + dy0 < f.yr[i] && f.yr[i] < y + dy1) return i;
    return 0;
}

void StationMesh::PrepareCorners(std::ostream& log, const StationDataFile& f, int files, const GridGeometry& g,
                                 const FloatMatrix& zonegrid, const FloatMatrix& interpx, const FloatMatrix& interpy,
                                 const RowRange* rowrange, double tolerance, double H, double V) {
    const long nrows = g.nrows;
    stride_ = static_cast<std::size_t>(g.ncols) + 1;
    const std::size_t stride = stride_;
    // Every station file of a variable lists the same stations at the same places, so the
    // corners of the first file serve them all.
    for (std::vector<int>& c : corners_) c.assign((static_cast<std::size_t>(nrows) + 1) * stride, 0);
    log << "choosing look-up-stations...";
    const double w = tolerance;
    // With H 1000, V 800 and tolerance 0.25 the eastern window spans 750 to 1250 in x and -200 to
    // 200 in y around the station. A spacing of -9999 puts the lower bound above the upper one, so
    // no neighbour is found. Station 0 passes through as 0, which lets the searches be chained.
    auto east = [&](int s) {
        return s == 0 ? 0 : FindStationInWindow(f, f.xr[s], f.yr[s], (1 - w) * H, (1 + w) * H, -w * V, w * V);
    };
    auto west = [&](int s) {
        return s == 0 ? 0 : FindStationInWindow(f, f.xr[s], f.yr[s], -(1 + w) * H, -(1 - w) * H, -w * V, w * V);
    };
    auto north = [&](int s) {
        return s == 0 ? 0 : FindStationInWindow(f, f.xr[s], f.yr[s], -w * H, w * H, (1 - w) * V, (1 + w) * V);
    };
    auto south = [&](int s) {
        return s == 0 ? 0 : FindStationInWindow(f, f.xr[s], f.yr[s], -w * H, w * H, -(1 + w) * V, -(1 - w) * V);
    };
    const float nod = g.nodata;
    for (int file = 0; file < files; ++file) {
        for (long r = 1; r <= nrows; ++r) {
            // Only the first pass searches; later files just add their dots to the log.
            if (file == 0 && f.n >= 1 && f.xr != nullptr) {
                const float* zone = zonegrid[r];
                const float* ix = interpx[r];
                const float* iy = interpy[r];
                for (long c = rowrange[r].first; c <= rowrange[r].last; ++c) {
                    if (zone[c] == nod) continue;
                    int t = 0;
                    double best = 1e30;
                    for (int i = 1; i <= f.n; ++i) {
                        const double dx = f.xr[i] - ix[c];
                        const double dy = f.yr[i] - iy[c];
                        const double dd = std::sqrt(dx * dx + dy * dy);
                        if (dd < best) {
                            best = dd;
                            t = i;
                        }
                    }
                    if (t == 0) continue;
                    const double dx = f.xr[t] - ix[c];
                    const double dy = f.yr[t] - iy[c];
                    int nw = 0, ne = 0, sw = 0, se = 0;
                    // The offsets run from the cell to the station, so two positive ones mean that
                    // the station lies north-east of the cell. The diagonal corner is reached over
                    // one of the other two, hence a missing link leaves both at 0. A zero offset
                    // counts as west or south.
                    if (dx > 0 && dy > 0) {
                        ne = t;
                        nw = west(t);
                        sw = south(nw);
                        se = south(t);
                    } else if (dx > 0) {
                        se = t;
                        sw = west(t);
                        nw = north(sw);
                        ne = north(t);
                    } else if (dy <= 0) {
                        sw = t;
                        nw = north(t);
                        ne = east(nw);
                        se = east(t);
                    } else {
                        nw = t;
                        sw = south(t);
                        se = east(sw);
                        ne = east(t);
                    }
                    const std::size_t p = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
                    corners_[0][p] = nw;
                    corners_[1][p] = ne;
                    corners_[2][p] = sw;
                    corners_[3][p] = se;
                }
            }
            log << ".";
        }
        log << "\n";
    }
}

// The corner tables hold station numbers, not values, so validity is tested on every call: a
// corner station missing in the current record sends the cell to inverse distance for this record
// only.
float StationMesh::BilinearValue(const StationDataFile& f, int row, int col, double* s, double x, double y,
                                 const InverseDistance& idw, float nodata) const {
    if (corners_[0].empty() || f.xr == nullptr) return idw.ValueAnisotropic(f, s, x, y);
    const std::size_t p = static_cast<std::size_t>(row) * stride_ + static_cast<std::size_t>(col);
    int c[4];
    const double minvalid = -static_cast<double>(nodata);
    for (int q = 0; q < 4; ++q) {
        c[q] = corners_[q][p];
        // The negated comparison also rejects NaN, and the test against n covers a file with fewer
        // stations than the one the corners were chosen from.
        if (c[q] < 0 || c[q] > f.n || (c[q] != 0 && !(f.values[static_cast<std::size_t>(c[q])] >= minvalid)))
            c[q] = 0;
    }
    const int nw = c[0], ne = c[1], sw = c[2], se = c[3];
    if (nw == ne && nw == sw && nw == se) {
        if (nw != 0) return static_cast<float>(f.values[static_cast<std::size_t>(nw)]);
        return idw.ValueAnisotropic(f, s, x, y);
    }
    if (nw == 0 || ne == 0 || sw == 0 || se == 0) return idw.ValueAnisotropic(f, s, x, y);
    const double dx = f.xr[ne] - f.xr[nw];
    // dy is negative because sw lies south of nw, so v runs from 0 in the north to 1 in the south.
    // With nw at (0, 1000), a spacing of 1000 and the point (250, 400), u is 0.25 and v is 0.6;
    // the weights of nw, ne, sw and se are then 0.3, 0.1, 0.45 and 0.15.
    const double dy = f.yr[sw] - f.yr[nw];
    if (dx == 0 || dy == 0) return idw.ValueAnisotropic(f, s, x, y);
    const double u = (x - f.xr[nw]) / dx;
    const double v = (y - f.yr[nw]) / dy;
    const double* val = f.values.data();
    return static_cast<float>((1 - u) * (1 - v) * val[nw] + u * (1 - v) * val[ne] + (1 - u) * v * val[sw] +
                              u * v * val[se]);
}

void StationMesh::Release() {
    // Swapping with an empty vector gives the memory back, which clear() need not do. Corner then
    // returns 0 and BilinearValue uses inverse distance.
    for (std::vector<int>& c : corners_) std::vector<int>().swap(c);
}
