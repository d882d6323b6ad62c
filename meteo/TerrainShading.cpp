#include "meteo/TerrainShading.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

TerrainShading::TerrainShading(const FloatMatrix& elevation, const FloatMatrix& zone, FloatMatrix& shadow,
                               const RowRange* rows, const GridGeometry& geometry, float emax)
    : elevation_(&elevation),
      zone_(&zone),
      shadow_(&shadow),
      rows_(rows),
      geometry_(geometry),
      emax_(emax),
      obstacles_((static_cast<std::size_t>(geometry.nrows) + 1) * (static_cast<std::size_t>(geometry.ncols) + 1), 0),
      linedone_(static_cast<std::size_t>(std::max({geometry.nrows, geometry.ncols, 0}))) {}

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
    // Other threads may be reading these cells at the same time (to skip shaded start cells).
    std::atomic_ref<float>(s[r0][c0]).store(1.0f, std::memory_order_relaxed);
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

bool TerrainShading::IsShaded(long r, long c) const noexcept {
    return std::atomic_ref<float>((*shadow_)[r][c]).load(std::memory_order_relaxed) >= 0.5f;
}

long TerrainShading::LineInOrder(const Ray& ray, long i) const noexcept {
    if (ray.rowslead) return ray.dr < 0 ? geometry_.nrows - i : 1 + i;
    return ray.dc > 0 ? 1 + i : geometry_.ncols - i;
}

long TerrainShading::RayStart(const Ray& ray, long r, long c) const noexcept {
    const float nodata = geometry_.nodata;
    if ((*zone_)[r][c] == nodata || IsShaded(r, c)) return 0;
    return FirstObstacle(ray, r, c);
}

int* TerrainShading::ObstaclesOf(const Ray& ray, long line) const noexcept {
    // Line by line, so that the threads marching neighbouring lines write apart.
    const std::size_t span = static_cast<std::size_t>(ray.rowslead ? geometry_.ncols : geometry_.nrows) + 1;
    return obstacles_.data() + static_cast<std::size_t>(line) * span;
}

void TerrainShading::MarchLine(const Ray& ray, long line) const noexcept {
    int* known = ObstaclesOf(ray, line);
    if (ray.rowslead) {
        for (long c = std::max(rows_[line].first, 1); c <= rows_[line].last; ++c)
            known[c] = static_cast<int>(RayStart(ray, line, c));
        return;
    }
    for (long r = 1; r <= geometry_.nrows; ++r)
        if (line >= rows_[r].first && line <= rows_[r].last) known[r] = static_cast<int>(RayStart(ray, r, line));
}

void TerrainShading::ApplyLine(const Ray& ray, long line) const noexcept {
    const int* known = ObstaclesOf(ray, line);
    // A start cell shaded by an earlier ray does not count (its obstacle may be unknown).
    if (ray.rowslead) {
        for (long c = std::max(rows_[line].first, 1); c <= rows_[line].last; ++c)
            if (known[c] > 0 && !IsShaded(line, c)) ShadePath(ray, line, c, known[c]);
        return;
    }
    for (long r = 1; r <= geometry_.nrows; ++r)
        if (line >= rows_[r].first && line <= rows_[r].last && known[r] > 0 && !IsShaded(r, line))
            ShadePath(ray, r, line, known[r]);
}

void TerrainShading::Cast(double azimuth, double beta) const {
    if (elevation_ == nullptr || geometry_.nrows < 1 || geometry_.ncols < 1) return;
    const Ray ray = RayOf(azimuth, beta);
    const long nrows = geometry_.nrows;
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

    // Low sun: rays taken in order from the side away from the sun.
    if (omp_get_max_threads() == 1 || omp_in_parallel()) {
        for (long i = 0; i < nrows; ++i) {
            const long r = ray.dr < 0 ? nrows - i : 1 + i;
            const long first = std::max(rows_[r].first, 1);
            const long last = rows_[r].last;
            for (long j = 0; j <= last - first; ++j) {
                const long c = ray.dc > 0 ? first + j : last - j;
                if (z[r][c] == nodata || s[r][c] >= 0.5f) continue;
                const long k = FirstObstacle(ray, r, c);
                if (k > 0) ShadePath(ray, r, c, k);
            }
        }
        return;
    }

    // With several threads the lines of the leading axis (rows or columns: a ray moves on by
    // one line per step, so it only shades later lines) are marched in parallel, a ray's first
    // obstacle not depending on the shadows, and applied in order as soon as a line and every
    // line before it have been marched: by whichever thread finishes a line while no other is
    // applying, so that the applying never waits on a thread busy marching. Start cells already
    // shaded when their line is marched are not marched at all.
    const long lines = ray.rowslead ? nrows : geometry_.ncols;
    for (long i = 0; i < lines; ++i) linedone_[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
    std::atomic<long> nextline{0};
    std::atomic<bool> applying{false};
    long applied = 0;  // lines applied, read and written only by the applying thread
    auto apply_ready = [&]() noexcept {
        for (;;) {
            if (applying.exchange(true)) return;  // the thread applying takes this line too
            long i = applied;
            while (i < lines && linedone_[static_cast<std::size_t>(i)].load(std::memory_order_acquire) != 0) {
                ApplyLine(ray, LineInOrder(ray, i));
                ++i;
            }
            applied = i;
            applying.store(false);
            // A line finished while this thread applied found the turn taken: take it again.
            if (i >= lines || linedone_[static_cast<std::size_t>(i)].load() == 0) return;
        }
    };
#pragma omp parallel
    {
        for (;;) {
            const long i = nextline.fetch_add(1, std::memory_order_relaxed);
            if (i >= lines) break;
            MarchLine(ray, LineInOrder(ray, i));
            linedone_[static_cast<std::size_t>(i)].store(1);
            apply_ready();
        }
    }
}
