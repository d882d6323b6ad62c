#include "meteo/InverseDistance.h"

#include <cmath>

namespace {

// Inverse distance weighting over n stations at (xs, ys) with values v; with Stretched the
// difference in x is multiplied by rx. S is kept in single precision.
template <int Mode, bool Stretched>
float WeightedMean(int n, const double* v, const double* xs, const double* ys, double* s, double x, double y,
                   double rx, double maxdist, double weight, double minvalid, float missing) {
    float S = 0;
    for (int i = 1; i <= n; ++i) {
        if (!(v[i] >= minvalid)) {
            s[i] = 0;
            continue;
        }
        const double ex = Stretched ? rx * (xs[i] - x) : xs[i] - x;
        const double ey = ys[i] - y;
        double d2 = ex * ex + ey * ey;
        if constexpr (Mode == 2000) {
            if (d2 == 0) d2 = 1;
            if (d2 <= maxdist) {
                s[i] = 1 / d2;
                S += s[i];
            } else {
                s[i] = 0;
            }
        } else if constexpr (Mode == 1000) {
            const double d = d2 == 0 ? 1 : std::sqrt(d2);
            if (d <= maxdist) {
                s[i] = 1 / d;
                S += s[i];
            } else {
                s[i] = 0;
            }
        } else {
            const double d = d2 <= 0 ? 1 : std::sqrt(d2);
            if (d <= maxdist) {
                s[i] = std::pow(d, -weight);
                S += s[i];
            } else {
                s[i] = 0;
            }
        }
    }
    if (S == 0) return missing;
    double Q = 0;
    for (int i = 1; i <= n; ++i)
        if (s[i] > 0) Q += s[i] * v[i];
    return static_cast<float>(Q / S);
}

// The same over the listed stations, all valid; w holds the weights by list position.
template <int Mode, bool Stretched>
float WeightedMeanOf(const int* list, int count, const double* v, const double* xs, const double* ys, double* w,
                     double x, double y, double rx, double maxdist, double weight, float missing) {
    float S = 0;
    for (int p = 0; p < count; ++p) {
        const int i = list[p];
        const double ex = Stretched ? rx * (xs[i] - x) : xs[i] - x;
        const double ey = ys[i] - y;
        double d2 = ex * ex + ey * ey;
        if constexpr (Mode == 2000) {
            if (d2 == 0) d2 = 1;
            if (d2 <= maxdist) {
                w[p] = 1 / d2;
                S += w[p];
            } else {
                w[p] = 0;
            }
        } else if constexpr (Mode == 1000) {
            const double d = d2 == 0 ? 1 : std::sqrt(d2);
            if (d <= maxdist) {
                w[p] = 1 / d;
                S += w[p];
            } else {
                w[p] = 0;
            }
        } else {
            const double d = d2 <= 0 ? 1 : std::sqrt(d2);
            if (d <= maxdist) {
                w[p] = std::pow(d, -weight);
                S += w[p];
            } else {
                w[p] = 0;
            }
        }
    }
    if (S == 0) return missing;
    double Q = 0;
    for (int p = 0; p < count; ++p)
        if (w[p] > 0) Q += w[p] * v[list[p]];
    return static_cast<float>(Q / S);
}

template <bool Stretched>
float WeightedMeanOfByMode(int mode, const int* list, int count, const double* v, const double* xs, const double* ys,
                           double* w, double x, double y, double rx, double maxdist, double weight, float missing) {
    if (mode == 2000)
        return WeightedMeanOf<2000, Stretched>(list, count, v, xs, ys, w, x, y, rx, maxdist, weight, missing);
    if (mode == 1000)
        return WeightedMeanOf<1000, Stretched>(list, count, v, xs, ys, w, x, y, rx, maxdist, weight, missing);
    return WeightedMeanOf<0, Stretched>(list, count, v, xs, ys, w, x, y, rx, maxdist, weight, missing);
}

// The distance from s to the nearer end of [lo, hi] as the cell's difference rounds it, 0 inside.
double GapTo(double s, double lo, double hi) {
    if (s > hi) return s - hi;
    if (s < lo) return lo - s;
    return 0;
}

template <bool Stretched>
float WeightedMeanByMode(int mode, int n, const double* v, const double* xs, const double* ys, double* s, double x,
                         double y, double rx, double maxdist, double weight, double minvalid, float missing) {
    if (mode == 2000)
        return WeightedMean<2000, Stretched>(n, v, xs, ys, s, x, y, rx, maxdist, weight, minvalid, missing);
    if (mode == 1000)
        return WeightedMean<1000, Stretched>(n, v, xs, ys, s, x, y, rx, maxdist, weight, minvalid, missing);
    return WeightedMean<0, Stretched>(n, v, xs, ys, s, x, y, rx, maxdist, weight, minvalid, missing);
}

}  // namespace

int InverseDistance::Mode(float weight) {
    const double m = std::floor(static_cast<double>(weight) * 1000);
    if (!(m > -2147483648.0 && m < 2147483647.0)) return 0;
    return static_cast<int>(m);
}

float InverseDistance::Value(const StationDataFile& f, double* s, double x, double y) const {
    if (f.n < 1) return missing_;
    return WeightedMeanByMode<false>(mode_, f.n, f.values.data(), f.x.data(), f.y.data(), s, x, y, 1.0, maxdistance_,
                                     weight_, minvalid_, missing_);
}

float InverseDistance::ValueAnisotropic(const StationDataFile& f, double* s, double x, double y) const {
    if (f.n < 1 || f.xr == nullptr) return missing_;
    return WeightedMeanByMode<true>(mode_, f.n, f.values.data(), f.xr, f.yr, s, x, y, static_cast<double>(ratio_),
                                    maxdistance_, weight_, minvalid_, missing_);
}

float InverseDistance::ValueOf(const StationDataFile& f, const int* list, int count, double* w, double x, double y,
                               bool stretched) const {
    if (stretched)
        return WeightedMeanOfByMode<true>(mode_, list, count, f.values.data(), f.xr, f.yr, w, x, y,
                                          static_cast<double>(ratio_), maxdistance_, weight_, missing_);
    return WeightedMeanOfByMode<false>(mode_, list, count, f.values.data(), f.x.data(), f.y.data(), w, x, y, 1.0,
                                       maxdistance_, weight_, missing_);
}

bool InverseDistance::CanReach(double xs, double ys, double xmin, double xmax, double ymin, double ymax,
                               bool stretched) const {
    // Rounding is monotonic: a smaller difference never rounds to a larger square or sum.
    const double gx = GapTo(xs, xmin, xmax);
    const double ex = stretched ? static_cast<double>(ratio_) * gx : gx;
    const double ey = GapTo(ys, ymin, ymax);
    const double d2 = ex * ex + ey * ey;
    const double maxdist = maxdistance_;
    // A distance of 0 counts as 1, which is never nearer than the bound; NaN keeps the station.
    if (mode_ == 2000) return !(d2 > maxdist);
    return !(std::sqrt(d2) > maxdist);
}

int InverseDistance::NearestIndex(const StationDataFile& f, double* s, double x, double y, float nodata) {
    int chosen = 0;
    float best = 1e20f;
    const double minvalid = -static_cast<double>(nodata);
    for (int i = 1; i <= f.n; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        if (!(f.values[p] >= minvalid)) continue;
        const double dx = f.x[p] - x;
        const double dy = f.y[p] - y;
        const double d2 = dx * dx + dy * dy;
        s[i] = d2;
        if (d2 <= static_cast<double>(best)) {
            chosen = i;
            best = static_cast<float>(d2);
        }
    }
    return chosen;
}

float InverseDistance::Nearest(const StationDataFile& f, double* s, double x, double y, float nodata, float missing) {
    const int i = NearestIndex(f, s, x, y, nodata);
    const double result = i > 0 ? f.values[static_cast<std::size_t>(i)] : static_cast<double>(missing);
    return static_cast<float>(result);
}
