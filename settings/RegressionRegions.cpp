/*
 * Ranks the region codes found inside a zone grid and turns the distance to neighbouring regions
 * into weights for up to three regions per cell. Rank comes first: it fills the code map, the
 * table of region centres and count_, and ComputeWeights uses count_ to decide which of the region
 * and weight grids it touches. ComputeWeights searches a circle around each cell, keeps distances
 * in the weight grids while it searches, and then replaces them by weights that add up to 1.
 */
#include "settings/RegressionRegions.h"

#include <algorithm>
#include <cmath>
#include <ostream>

// Swapping with empty vectors gives their memory back, which clear() would not do.
void RegressionRegions::Reset() {
    count_ = 0;
    maxcode_ = 0;
    std::vector<int>().swap(codemap_);
    std::vector<regioninfo>().swap(table_);
}

// Two passes over the grid: the first gathers the distinct codes, the second sums rows and columns
// per rank. Since Reset runs first, a throw from the first pass leaves the object empty.
void RegressionRegions::Rank(std::ostream& log, const FloatMatrix& regions, const std::string& file,
                             const std::string& objectname, const FloatMatrix& zone, const GridGeometry& geometry) {
    Reset();
    log << "ranking regions from " << file << " for " << objectname << "\n";
    const float nodata = geometry.nodata;
    std::vector<int> codes;
    // Indexed by the code itself, so a repeated code is found without searching the list.
    std::vector<char> seen(static_cast<std::size_t>(kMaxCode) + 1, 0);
    for (long r = 1; r <= geometry.nrows; ++r) {
        const float* z = zone[r];
        const float* g = regions[r];
        for (long c = 1; c <= geometry.ncols; ++c) {
            if (z[c] == nodata) continue;
            // Written so that NaN and values beyond the integer range fail as well.
            if (!(g[c] >= 1 && g[c] < static_cast<float>(kMaxCode) + 1)) {
                log << "invalid region code in " << file << "!\n (codes has to be between 1 and " << kMaxCode
                    << ")!\n";
                throw 3;
            }
            const int code = Code(g[c]);
            if (seen[static_cast<std::size_t>(code)] != 0) continue;
            seen[static_cast<std::size_t>(code)] = 1;
            codes.push_back(code);
            if (static_cast<int>(codes.size()) > kMaxRegions) {
                log << "too much zones in " << file << ", (max. " << kMaxRegions << ")!\n";
                throw 4;
            }
        }
    }
    std::sort(codes.begin(), codes.end());
    const int n = static_cast<int>(codes.size());
    if (n == 0) return;
    maxcode_ = codes.back();
    codemap_.assign(static_cast<std::size_t>(maxcode_) + 1, 0);
    // Ranks follow ascending codes: 7, 3 and 12 give 3 rank 1, 7 rank 2 and 12 rank 3. Codes that
    // do not occur keep 0.
    for (int k = 1; k <= n; ++k) codemap_[static_cast<std::size_t>(codes[static_cast<std::size_t>(k) - 1])] = k;

    table_.assign(static_cast<std::size_t>(n) + 1, regioninfo{});
    std::vector<double> rowsum(static_cast<std::size_t>(n) + 1, 0.0), colsum(static_cast<std::size_t>(n) + 1, 0.0);
    for (long r = 1; r <= geometry.nrows; ++r) {
        const float* z = zone[r];
        const float* g = regions[r];
        for (long c = 1; c <= geometry.ncols; ++c) {
            if (z[c] == nodata || g[c] == nodata) continue;
            const std::size_t k = static_cast<std::size_t>(codemap_[static_cast<std::size_t>(Code(g[c]))]);
            rowsum[k] += static_cast<double>(r);
            colsum[k] += static_cast<double>(c);
            table_[k].ncells += 1;
        }
    }
    for (std::size_t k = 1; k <= static_cast<std::size_t>(n); ++k) {
        regioninfo& e = table_[k];
        e.row_mean = rowsum[k] / e.ncells;
        e.col_mean = colsum[k] / e.ncells;
        // The centre cell is the mean cut to a whole number: cells in rows 2, 3 and 3 give the
        // mean 2.67 and row 2.
        e.row = static_cast<int>(e.row_mean);
        e.col = static_cast<int>(e.col_mean);
    }
    count_ = n;
}

// The grids in r and w are used from index 1, and those for the second and third region only when
// count_ reaches 2 and 3. The first region is written to regions itself, not to r[1].
void RegressionRegions::ComputeWeights(std::ostream& log, double& distance, FloatMatrix& regions,
                                       FloatMatrix* const r[4], FloatMatrix* const w[4], const FloatMatrix& zone,
                                       const RowRange* rows, const GridGeometry& geometry) const {
    log << "generating region weight grids\n";
    const int n = count_;
    // Written back to the caller. With cells larger than 0.01 the radius is below one cell, so no
    // neighbour is found and the cell's own region gets the full weight.
    if (!(distance > 0)) distance = 0.01;
    // The search radius in cells: a distance of 5000 with cells of 1000 gives 5.
    const double o = distance / static_cast<double>(geometry.cellsize);
    const float fo = static_cast<float>(o);
    const long reach = static_cast<long>(o);
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;

    // Outside the zone the region grid holds nodata; inside, whole codes as ranked.
    for (long j = 1; j <= nrows; ++j) {
        const float* z = zone[j];
        float* g = regions[j];
        for (long k = 1; k <= ncols; ++k) {
            if (!(z[k] > nodata))
                g[k] = nodata;
            else if (g[k] != nodata)
                g[k] = static_cast<float>(Code(g[k]));
        }
    }

    for (long j = 1; j <= nrows; ++j) {
        const float* z = zone[j];
        const float* own = regions[j];
        float* R1 = regions[j];
        float* W1 = (*w[1])[j];
        float* R2 = n > 1 ? (*r[2])[j] : nullptr;
        float* W2 = n > 1 ? (*w[2])[j] : nullptr;
        float* R3 = n > 2 ? (*r[3])[j] : nullptr;
        float* W3 = n > 2 ? (*w[3])[j] : nullptr;
        for (long k = rows[j].first; k <= rows[j].last; ++k) {
            if (!(z[k] > nodata)) {
                R1[k] = W1[k] = nodata;
                if (n > 1) R2[k] = W2[k] = nodata;
                if (n > 2) R3[k] = W3[k] = nodata;
                continue;
            }
            // Until the search ends the W grids hold distances, starting at the radius. A 0 in R2
            // or R3 means no region found yet, which works because codes start at 1.
            W1[k] = fo;
            if (n > 1) {
                W2[k] = fo;
                R2[k] = 0;
            }
            if (n > 2) {
                W3[k] = fo;
                R3[k] = 0;
            }
            long p2r = j, p2c = k, p3r = j, p3c = k;
            if (n > 1) {
                const long lfirst = std::max(j - reach, 1L);
                const long llast = std::min(j + reach, nrows);
                for (long l = lfirst; l <= llast; ++l) {
                    const double dl = static_cast<double>(j - l);
                    // Half the width of the circle in this row: radius 5 and a row offset of 3
                    // give 4 columns to each side.
                    const long h = static_cast<long>(std::sqrt(o * o - dl * dl));
                    const float* other = regions[l];
                    for (long m = std::max(k - h, 1L); m <= std::min(k + h, ncols); ++m) {
                        const float v = other[m];
                        if (v == own[k] || !(v > nodata)) continue;
                        if (R2[k] == 0) R2[k] = v;
                        const double dm = static_cast<double>(k - m);
                        // Distances are cut to whole cells: offsets of 1 and 2 give 2.24 and count
                        // as 2.
                        const float dist = static_cast<float>(static_cast<long>(std::sqrt(dm * dm + dl * dl)));
                        if (v == R2[k]) {
                            // An equal distance is accepted too, so of several nearest cells the
                            // last one visited gives the position.
                            if (W1[k] >= dist) {
                                W1[k] = dist;
                                W2[k] = dist;
                                p2r = l;
                                p2c = m;
                            }
                            continue;
                        }
                        if (n < 3) continue;
                        if (R3[k] == 0) R3[k] = v;
                        if (v == R3[k]) {
                            if (W3[k] >= dist) {
                                W3[k] = dist;
                                p3r = l;
                                p3c = m;
                            }
                        } else if (W3[k] > W2[k]) {
                            // With W2 = 2 and W3 = 4, a new region at distance 3 takes the place
                            // of R3.
                            if (W3[k] > dist) {
                                R3[k] = v;
                                W3[k] = dist;
                                p3r = l;
                                p3c = m;
                            }
                        } else if (W2[k] > dist) {
                            // Code, distance and position change together, as the position is what
                            // the three-region weights are formed from.
                            R2[k] = v;
                            W2[k] = dist;
                            p2r = l;
                            p2c = m;
                        }
                    }
                }
            }
            if (n == 1) {
                W1[k] = 1;
                continue;
            }
            // One neighbour at most: the weight rises linearly from 0.5 at the border to 1 at the
            // radius. With radius 5 and distance 1, W1 is 0.6 and W2 is 0.4.
            if (n == 2 || R3[k] == 0) {
                float w1 = static_cast<float>(static_cast<double>(W1[k]) / (2 * o) + 0.5);
                if (w1 > 1) w1 = 1;
                if (w1 < 0.5f) w1 = 0.5f;
                W1[k] = w1;
                if (n == 2) {
                    W2[k] = 1 - w1;
                } else {
                    W2[k] = R2[k] > 0 ? 1 - w1 : 0;
                    W3[k] = 0;
                }
                continue;
            }
            // Formed anew from the kept positions, because the distances in the W grids were cut
            // to whole cells.
            const double d2 = std::sqrt(static_cast<double>((j - p2r) * (j - p2r) + (k - p2c) * (k - p2c)));
            const double d3 = std::sqrt(static_cast<double>((j - p3r) * (j - p3r) + (k - p3c) * (k - p3c)));
            // The closer neighbour sets a. With o = 5, d2 = 1 and d3 = 3, the values a, b, c are
            // 4, 6 and 8, so the cell's own region has the largest inverse.
            double a = d3 > d2 ? o - d2 : o - d3;
            double b = d2 + o;
            double c = d3 + o;
            // Changes its argument as well: a value of 0 or less becomes 1, and the minimum taken
            // below must see that, so these calls come first.
            auto inverse = [](double& value) {
                if (!(value > 0)) {
                    value = 1;
                    return 1.0;
                }
                return 1 / value;
            };
            const double ia = inverse(a);
            const double ib = inverse(b);
            const double ic = inverse(c);
            // An offset between 0.4 and 0.9 times 1 / (2 * o), taken from all three inverses to
            // sharpen their contrast. The example gives about 0.075 and final weights of about
            // 0.55, 0.29 and 0.16.
            const double t = (std::cos(std::min({a, b, c}) / o * 1.5707963) * -0.5 + 0.9) * (1 / (2 * o));
            const double w1 = std::max(ia - t, 0.0);
            const double w2 = std::max(ib - t, 0.0);
            const double w3 = std::max(ic - t, 0.0);
            // Not zero: d2 and d3 stay within the radius, so b and c are at most 2 * o and their
            // inverses stay above t.
            const double s = w1 + w2 + w3;
            W1[k] = static_cast<float>(w1 / s);
            W2[k] = static_cast<float>(w2 / s);
            // The third weight is the remainder, so the sum is 1; this line keeps rounding from
            // making it negative.
            if (W1[k] + W2[k] > 1) W2[k] = 1 - W1[k];
            W3[k] = 1 - (W1[k] + W2[k]);
        }
        log << ".";
    }
    log << "\n";
}
