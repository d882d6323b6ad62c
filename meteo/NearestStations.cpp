#include "meteo/NearestStations.h"

#include <algorithm>
#include <limits>

#include "framework/ParallelErrors.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A station farther from a tile's box than this times a bound of the squared distance of its
// cells to their nearest station is the nearest of none, whatever the rounding of the
// distances to single precision does.
constexpr double kMargin = 1 + 1e-6;

// The squared distance as the point look-up forms it.
inline double Distance2(const StationDataFile& f, int i, double x, double y) {
    const std::size_t p = static_cast<std::size_t>(i);
    const double dx = f.x[p] - x;
    const double dy = f.y[p] - y;
    return dx * dx + dy * dy;
}

// The kept distance of a chosen station: single precision, as the look-up keeps it.
inline double Kept(double d2) { return static_cast<double>(static_cast<float>(d2)); }

}  // namespace

void NearestStations::SetUp(const FloatMatrix& x, const FloatMatrix& y, const FloatMatrix& zone,
                            const RowRange* rows, const GridGeometry& g) {
    x_ = &x;
    y_ = &y;
    zone_ = &zone;
    rows_ = rows;
    nrows_ = g.nrows;
    ncols_ = g.ncols;
    gridnodata_ = g.nodata;
    stride_ = static_cast<std::size_t>(g.ncols) + 1;
    tiles_.SetUp(x, y, zone, rows, g);
    stations_ = -1;
}

int NearestStations::NearestOf(const StationDataFile& f, const int* valid, int count, double x, double y) {
    int chosen = 0;
    float best = 1e20f;
    for (int p = 0; p < count; ++p) {
        const double d2 = Distance2(f, valid[p], x, y);
        if (d2 <= static_cast<double>(best)) {
            chosen = valid[p];
            best = static_cast<float>(d2);
        }
    }
    return chosen;
}

void NearestStations::ResetCodes(const StationDataFile& f) {
    const std::size_t size = (static_cast<std::size_t>(nrows_) + 1) * stride_;
    stations_ = f.n;
    std::vector<std::uint16_t>().swap(narrow_);
    std::vector<int>().swap(wide_);
    if (f.n + 1 <= 65535)
        narrow_.assign(size, 0);
    else
        wide_.assign(size, 0);
    const std::size_t n = static_cast<std::size_t>(f.n > 0 ? f.n : 0);
    before_.assign(n + 1, 0);
    left_.assign(n + 1, 0);
    reach_.assign(tiles_.Count(), kInfinity);
    present_.assign(tiles_.Count(), std::vector<int>());
}

bool NearestStations::Update(const StationDataFile& f, float nodata, bool full) {
    if (f.n != stations_ || nodata != nodata_) {
        ResetCodes(f);
        nodata_ = nodata;
        valid_.Forget();
        full = true;
    }
    if (!valid_.Take(f, -static_cast<double>(nodata)) && !full) return false;
    validlist_.clear();
    returned_.clear();
    int changes = 0;
    for (int i = 1; i <= f.n; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        const unsigned char now = valid_.IsValid(i) ? 1 : 0;
        if (now != 0) validlist_.push_back(i);
        left_[p] = before_[p] != 0 && now == 0 ? 1 : 0;
        if (before_[p] == 0 && now != 0) returned_.push_back(i);
        changes += before_[p] != now ? 1 : 0;
        before_[p] = now;
    }
    // With many changes at once every cell is looked up again: finding them would cost more.
    if (4 * changes > f.n) full = true;
    if (narrow_.empty())
        UpdateTiles(wide_, f, full);
    else
        UpdateTiles(narrow_, f, full);
    return true;
}

template <class C>
void NearestStations::UpdateTiles(std::vector<C>& codes, const StationDataFile& f, bool full) {
    const long count = static_cast<long>(tiles_.Count());
    ParallelErrors errors(static_cast<std::size_t>(count));
    // A small grid is not worth a thread team; the codes are the same either way.
    const bool threaded = static_cast<double>(nrows_) * static_cast<double>(ncols_) >= 65536;
#pragma omp parallel if (threaded)
    {
        std::vector<int> candidates, near;
#pragma omp for schedule(runtime)
        for (long t = 0; t < count; ++t)
            errors.Run(static_cast<std::size_t>(t),
                       [&] { UpdateTile(codes, f, static_cast<std::size_t>(t), full, candidates, near); });
    }
    errors.Rethrow();
}

template <class C>
void NearestStations::UpdateTile(std::vector<C>& codes, const StationDataFile& f, std::size_t t, bool full,
                                 std::vector<int>& candidates, std::vector<int>& near) {
    std::vector<int>& present = present_[t];
    bool search = full;
    candidates.clear();
    if (!full) {
        // The cells of a station that left search again; a returning station is tried at the
        // cells of the tiles it can reach.
        for (int c : present) search = search || left_[static_cast<std::size_t>(c)] != 0;
        for (int a : returned_) {
            const std::size_t p = static_cast<std::size_t>(a);
            const double gx = TileBounds::GapTo(f.x[p], tiles_.XMin(t), tiles_.XMax(t));
            const double gy = TileBounds::GapTo(f.y[p], tiles_.YMin(t), tiles_.YMax(t));
            if (!(gx * gx + gy * gy > reach_[t] * kMargin)) candidates.push_back(a);
        }
        if (!search && candidates.empty()) return;
    }
    // A search needs only the valid stations that can be the nearest of one of the tile's cells:
    // none farther from the tile's box than the farthest corner of the box is from the station
    // that is nearest to that corner (equally near ones, whose order decides, included).
    const double xmin = tiles_.XMin(t), xmax = tiles_.XMax(t), ymin = tiles_.YMin(t), ymax = tiles_.YMax(t);
    double bound = kInfinity;
    for (int k : validlist_) {
        const std::size_t p = static_cast<std::size_t>(k);
        const double fx = TileBounds::FarTo(f.x[p], xmin, xmax);
        const double fy = TileBounds::FarTo(f.y[p], ymin, ymax);
        bound = std::min(bound, fx * fx + fy * fy);
    }
    near.clear();
    for (int k : validlist_) {
        const std::size_t p = static_cast<std::size_t>(k);
        const double gx = TileBounds::GapTo(f.x[p], xmin, xmax);
        const double gy = TileBounds::GapTo(f.y[p], ymin, ymax);
        if (!(gx * gx + gy * gy > bound * kMargin)) near.push_back(k);
    }
    const int* valid = near.data();
    const int nvalid = static_cast<int>(near.size());
    const long tilecol = static_cast<long>(t) % tiles_.TileColumns();
    const long r0 = static_cast<long>(t) / tiles_.TileColumns() * TileBounds::kSize + 1;
    const long r1 = std::min(nrows_, r0 + TileBounds::kSize - 1);
    const long c0 = tilecol * TileBounds::kSize + 1;
    const long c1 = std::min(ncols_, c0 + TileBounds::kSize - 1);
    double reach = 0;
    present.clear();
    for (long i = r0; i <= r1; ++i) {
        const float* z = (*zone_)[i];
        const float* xi = (*x_)[i];
        const float* yi = (*y_)[i];
        C* row = codes.data() + static_cast<std::size_t>(i) * stride_;
        const long last = std::min(static_cast<long>(rows_[i].last), c1);
        for (long j = std::max(static_cast<long>(rows_[i].first), c0); j <= last; ++j) {
            if (z[j] == gridnodata_) continue;
            const double x = xi[j];
            const double y = yi[j];
            int c = static_cast<int>(row[j]) - 1;  // the station of the cell, 0 none
            if (full || left_[static_cast<std::size_t>(c > 0 ? c : 0)] != 0 || (c <= 0 && !candidates.empty())) {
                c = NearestOf(f, valid, nvalid, x, y);
            } else {
                // The stations that returned, in station order, each against the choice so far:
                // a later one wins at a distance not above the kept one; an earlier one that the
                // kept choice does not beat changes more than it, and the cell searches again.
                for (int a : candidates) {
                    const double da = Distance2(f, a, x, y);
                    const double dc = Distance2(f, c, x, y);
                    if (a > c) {
                        if (da <= Kept(dc)) c = a;
                    } else if (!(dc <= Kept(da))) {
                        c = NearestOf(f, valid, nvalid, x, y);
                        break;
                    }
                }
            }
            row[j] = static_cast<C>(c + 1);
            if (c == 0) {
                reach = kInfinity;
                continue;
            }
            reach = std::max(reach, Distance2(f, c, x, y));
            if (present.empty() || present.back() != c) present.push_back(c);
        }
    }
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    reach_[t] = reach;
}

void NearestStations::FinishedValues(const StationDataFile& f, float missing, const ValueLimits& limits,
                                     float nodata, std::vector<float>& table) {
    table.assign(static_cast<std::size_t>(f.n) + 2, nodata);
    for (int c = 1; c <= f.n + 1; ++c) {
        const float value = c >= 2 ? static_cast<float>(f.values[static_cast<std::size_t>(c - 1)]) : missing;
        table[static_cast<std::size_t>(c)] = limits.Apply(value);
    }
}
