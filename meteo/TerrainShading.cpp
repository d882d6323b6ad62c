#include "meteo/TerrainShading.h"

#include <algorithm>
#include <atomic>
#include <cmath>

TerrainShading::TerrainShading(const FloatMatrix& elevation, const FloatMatrix& zone, FloatMatrix& shadow,
                               const RowRange* rows, const GridGeometry& geometry, float emax)
    : elevation_(&elevation), zone_(&zone), shadow_(&shadow), rows_(rows), geometry_(geometry), emax_(emax) {}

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
    if (ray.rowslead) {
        while (r != ray.lastrow && c != ray.lastcol && h < emax_) {
            h += ray.rise;
            r += ray.dr;
            counter -= ray.decrement;
            if (counter < 1) {
                counter += ray.modulus;
                c += ray.dc;
            }
            ++steps;
            if (e[r][c] > h) return steps;
        }
    } else {
        while (r != ray.lastrow && c != ray.lastcol && h < emax_) {
            h += ray.rise;
            c += ray.dc;
            counter -= ray.decrement;
            if (counter < 1) {
                counter += ray.modulus;
                r += ray.dr;
            }
            ++steps;
            if (e[r][c] > h) return steps;
        }
    }
    return 0;
}

void TerrainShading::ShadePath(const Ray& ray, long r0, long c0, long count) const noexcept {
    float* const* s = shadow_->rows();
    // The start cell belongs to this ray alone; the cells passed over may also be reached by
    // other rays of the same row (column), which write the same value.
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
        if (IsAreaCell(r, c)) std::atomic_ref<float>(s[r][c]).store(1.0f, std::memory_order_relaxed);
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

    // Low sun: the rows (columns) of the leading axis one after the other, from the side away
    // from the sun; a start cell that an earlier ray shaded is not marched again.
    const long waves = ray.rowslead ? nrows : ncols;
#pragma omp parallel
    for (long w = 0; w < waves; ++w) {
        if (ray.rowslead) {
            const long r = ray.dr < 0 ? nrows - w : 1 + w;
            const long first = std::max(rows_[r].first, 1);  // 0: the row has no cell
            const long last = rows_[r].last;
#pragma omp for schedule(runtime)
            for (long c = first; c <= last; ++c) {
                if (z[r][c] == nodata || s[r][c] >= 0.5f) continue;
                const long k = FirstObstacle(ray, r, c);
                if (k > 0) ShadePath(ray, r, c, k);
            }
        } else {
            const long c = ray.dc > 0 ? 1 + w : ncols - w;
#pragma omp for schedule(runtime)
            for (long r = 1; r <= nrows; ++r) {
                if (c < rows_[r].first || c > rows_[r].last) continue;
                if (z[r][c] == nodata || s[r][c] >= 0.5f) continue;
                const long k = FirstObstacle(ray, r, c);
                if (k > 0) ShadePath(ray, r, c, k);
            }
        }
    }
}
