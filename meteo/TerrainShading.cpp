#include "meteo/TerrainShading.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

TerrainShading::TerrainShading(const FloatMatrix& elevation, const FloatMatrix& zone, FloatMatrix& shadow,
                               const RowRange* rows, const GridGeometry& geometry, float emax)
    : elevation_(&elevation),
      zone_(&zone),
      shadow_(&shadow),
      rows_(rows),
      geometry_(geometry),
      emax_(emax),
      obstacles_((static_cast<std::size_t>(geometry.nrows) + 1) * (static_cast<std::size_t>(geometry.ncols) + 1), 0) {}

TerrainShading::Ray TerrainShading::RayOf(double a, double beta) const {
    Ray ray;
    // Row 1 is the northern edge, column 1 the western edge.
    if (a <= 1.570796326795) {
        ray.dc = 1;
        ray.dr = -1;
    } else if (a <= 3.14159265359) {
        ray.dc = 1;
        ray.dr = 1;
    } else if (a <= 4.7123889803850005) {
        ray.dc = -1;
        ray.dr = 1;
    } else {
        ray.dc = -1;
        ray.dr = -1;
    }
    const long nrows = geometry_.nrows;
    const long ncols = geometry_.ncols;
    const double cellsize = geometry_.cellsize;
    ray.rowslead = std::fabs(std::cos(a)) > 0.707106781;
    if (ray.rowslead) {
        ray.counterstart = nrows / 2;
        ray.decrement = static_cast<long>(std::trunc(std::fabs(nrows * std::sin(a) / std::cos(a))));
        ray.modulus = nrows;
        ray.rise = std::tan(beta) * std::fabs(cellsize / std::cos(a));
    } else {
        ray.counterstart = ncols / 2;
        ray.decrement = static_cast<long>(std::trunc(std::fabs(std::cos(a) * ncols / std::sin(a))));
        ray.modulus = ncols;
        ray.rise = std::tan(beta) * std::fabs(cellsize / std::sin(a));
    }
    ray.lastrow = ray.dr < 0 ? 1 : nrows;
    ray.lastcol = ray.dc > 0 ? ncols : 1;
    return ray;
}

bool TerrainShading::IsAreaCell(long r, long c) const noexcept { return (*zone_)[r][c] != geometry_.nodata; }

long TerrainShading::FirstObstacle(const Ray& ray, long r0, long c0) const noexcept {
    const float* const* e = elevation_->rows();
    long r = r0;
    long c = c0;
    long counter = ray.counterstart;
    double h = e[r0][c0];
    long steps = 0;
    // The other axis moves when the counter falls below 1; written without a branch, as the
    // pattern of moves is hard to predict.
    if (ray.rowslead) {
        while (r != ray.lastrow && c != ray.lastcol && h < emax_) {
            h += ray.rise;
            r += ray.dr;
            counter -= ray.decrement;
            const long move = counter < 1 ? 1 : 0;
            counter += move * ray.modulus;
            c += move * ray.dc;
            ++steps;
            if (e[r][c] > h) return steps;
        }
    } else {
        while (r != ray.lastrow && c != ray.lastcol && h < emax_) {
            h += ray.rise;
            c += ray.dc;
            counter -= ray.decrement;
            const long move = counter < 1 ? 1 : 0;
            counter += move * ray.modulus;
            r += move * ray.dr;
            ++steps;
            if (e[r][c] > h) return steps;
        }
    }
    return 0;
}

void TerrainShading::ShadePath(const Ray& ray, long r0, long c0, long count) const noexcept {
    float* const* s = shadow_->rows();
    s[r0][c0] = 1.0f;
    long r = r0;
    long c = c0;
    long counter = ray.counterstart;
    for (long k = 1; k < count; ++k) {
        if (ray.rowslead) {
            r += ray.dr;
            counter -= ray.decrement;
            if (counter < 1) {
                counter += ray.modulus;
                c += ray.dc;
            }
        } else {
            c += ray.dc;
            counter -= ray.decrement;
            if (counter < 1) {
                counter += ray.modulus;
                r += ray.dr;
            }
        }
        if (IsAreaCell(r, c)) s[r][c] = 1.0f;
    }
}

void TerrainShading::Cast(double azimuth, double beta) const {
    if (elevation_ == nullptr || geometry_.nrows < 1 || geometry_.ncols < 1) return;
    const Ray ray = RayOf(azimuth, beta);
    const long nrows = geometry_.nrows;
    const long ncols = geometry_.ncols;
    float* const* s = shadow_->rows();
    const float* const* z = zone_->rows();
    const float nodata = geometry_.nodata;

    if (beta > kLowSun) {
        // High sun: every ray marks only its own start cell.
#pragma omp parallel for schedule(runtime)
        for (long r = 1; r <= nrows; ++r) {
            for (long c = std::max(rows_[r].first, 1); c <= rows_[r].last; ++c) {
                if (z[r][c] == nodata || s[r][c] >= 0.5f) continue;
                if (FirstObstacle(ray, r, c) > 0) s[r][c] = 1.0f;
            }
        }
        return;
    }

    // Low sun. With several threads every ray is marched first, in parallel, and its first
    // obstacle kept; then the rays are taken in order from the side away from the sun, and a
    // blocked ray whose start cell no earlier ray has shaded shades its path.
    const bool parallel = omp_get_max_threads() > 1 && !omp_in_parallel();
    const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
    if (parallel) {
        int* obstacle = obstacles_.data();
#pragma omp parallel for schedule(runtime)
        for (long r = 1; r <= nrows; ++r) {
            int* row = obstacle + static_cast<std::size_t>(r) * stride;
            for (long c = std::max(rows_[r].first, 1); c <= rows_[r].last; ++c)
                row[c] = z[r][c] == nodata ? 0 : static_cast<int>(FirstObstacle(ray, r, c));
        }
    }
    for (long ri = 0; ri < nrows; ++ri) {
        const long r = ray.dr < 0 ? nrows - ri : 1 + ri;
        const long first = std::max(rows_[r].first, 1);  // 0: the row has no cell
        const long last = rows_[r].last;
        if (parallel) {
            // Only blocked rays shade; nodata cells hold no obstacle.
            const int* known = obstacles_.data() + static_cast<std::size_t>(r) * stride;
            for (long ci = 0; ci <= last - first; ++ci) {
                const long c = ray.dc > 0 ? first + ci : last - ci;
                if (known[c] > 0 && s[r][c] < 0.5f) ShadePath(ray, r, c, known[c]);
            }
            continue;
        }
        for (long ci = 0; ci <= last - first; ++ci) {
            const long c = ray.dc > 0 ? first + ci : last - ci;
            if (z[r][c] == nodata || s[r][c] >= 0.5f) continue;
            const long k = FirstObstacle(ray, r, c);
            if (k > 0) ShadePath(ray, r, c, k);
        }
    }
}
