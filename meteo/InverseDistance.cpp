#include "meteo/InverseDistance.h"

#include <cmath>

#include "meteo/TileBounds.h"

namespace {

// The weight of a station at the squared distance d2: 0 beyond the maximum distance. Adding
// that 0 to a sum of positive weights leaves it as it is. The quotient is formed before the
// comparison so that the batch loops below need no branch.
template <int Mode>
inline double WeightAt(double d2, double maxdist, double weight) {
    if constexpr (Mode == 2000) {
        const double e = d2 == 0 ? 1.0 : d2;
        const double inv = 1 / e;
        return e <= maxdist ? inv : 0.0;
    } else if constexpr (Mode == 1000) {
        const double d = d2 == 0 ? 1 : std::sqrt(d2);
        return d <= maxdist ? 1 / d : 0.0;
    } else {
        const double d = d2 <= 0 ? 1 : std::sqrt(d2);
        return d <= maxdist ? std::pow(d, -weight) : 0.0;
    }
}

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
        s[i] = WeightAt<Mode>(ex * ex + ey * ey, maxdist, weight);
        S += s[i];
    }
    if (S == 0) return missing;
    double Q = 0;
    for (int i = 1; i <= n; ++i)
        if (s[i] > 0) Q += s[i] * v[i];
    return static_cast<float>(Q / S);
}

// The same over the listed stations, all valid, at M points at once: each point keeps sums of
// its own, so the M independent chains of additions overlap. w holds the weights by list
// position, M per position.
template <int Mode, bool Stretched, int M>
void WeightedMeansOf(const int* list, int count, const double* v, const double* xs, const double* ys, double* w,
                     const double* x, const double* y, double rx, double maxdist, double weight, float missing,
                     float* out) {
    float S[M] = {};
    for (int p = 0; p < count; ++p) {
        const int i = list[p];
        for (int c = 0; c < M; ++c) {
            const double ex = Stretched ? rx * (xs[i] - x[c]) : xs[i] - x[c];
            const double ey = ys[i] - y[c];
            const double wt = WeightAt<Mode>(ex * ex + ey * ey, maxdist, weight);
            w[p * M + c] = wt;
            S[c] += wt;
        }
    }
    double Q[M] = {};
    for (int p = 0; p < count; ++p) {
        const double vi = v[list[p]];
        for (int c = 0; c < M; ++c)
            if (w[p * M + c] > 0) Q[c] += w[p * M + c] * vi;
    }
    for (int c = 0; c < M; ++c) out[c] = S[c] == 0 ? missing : static_cast<float>(Q[c] / S[c]);
}

template <int M, bool Stretched>
void WeightedMeansOfByMode(int mode, const int* list, int count, const double* v, const double* xs,
                           const double* ys, double* w, const double* x, const double* y, double rx, double maxdist,
                           double weight, float missing, float* out) {
    if (mode == 2000)
        WeightedMeansOf<2000, Stretched, M>(list, count, v, xs, ys, w, x, y, rx, maxdist, weight, missing, out);
    else if (mode == 1000)
        WeightedMeansOf<1000, Stretched, M>(list, count, v, xs, ys, w, x, y, rx, maxdist, weight, missing, out);
    else
        WeightedMeansOf<0, Stretched, M>(list, count, v, xs, ys, w, x, y, rx, maxdist, weight, missing, out);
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

template <int M>
void InverseDistance::ValuesOf(const StationDataFile& f, const int* list, int count, double* w, const double* x,
                               const double* y, float* out, bool stretched) const {
    if (stretched)
        WeightedMeansOfByMode<M, true>(mode_, list, count, f.values.data(), f.xr, f.yr, w, x, y,
                                       static_cast<double>(ratio_), maxdistance_, weight_, missing_, out);
    else
        WeightedMeansOfByMode<M, false>(mode_, list, count, f.values.data(), f.x.data(), f.y.data(), w, x, y, 1.0,
                                        maxdistance_, weight_, missing_, out);
}

template void InverseDistance::ValuesOf<1>(const StationDataFile&, const int*, int, double*, const double*,
                                           const double*, float*, bool) const;
template void InverseDistance::ValuesOf<InverseDistance::kBatch>(const StationDataFile&, const int*, int, double*,
                                                                 const double*, const double*, float*, bool) const;

bool InverseDistance::CanReach(double xs, double ys, double xmin, double xmax, double ymin, double ymax,
                               bool stretched) const {
    // Rounding is monotonic: a smaller difference never rounds to a larger square or sum.
    const double gx = TileBounds::GapTo(xs, xmin, xmax);
    const double ex = stretched ? static_cast<double>(ratio_) * gx : gx;
    const double ey = TileBounds::GapTo(ys, ymin, ymax);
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
