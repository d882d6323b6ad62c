#pragma once
// Terrain shadows of one sun position: rays are marched from every cell of the model area
// towards the sun over the elevation model; a cell whose ray meets a higher cell is shaded.
//
// Under a low sun a blocked ray also shades the cells it passed over, and the rays of cells
// already shaded do not count. The start cells are taken from the side away from the sun, and
// a ray only ever shades cells that come later in that order, so whether a cell's own ray
// counts is settled by the rays before it. Where several threads share the work, the rays are
// marched in parallel (a ray's first obstacle does not depend on the shadows) and applied close
// behind in order, line by line along the leading axis, by one thread at a time. The shadows
// are the same as those of marching cell by cell, for any number of threads.

#include <atomic>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"

class TerrainShading {
public:
    TerrainShading() = default;
    // emax: the highest elevation of the model area, where every ray may stop.
    TerrainShading(const FloatMatrix& elevation, const FloatMatrix& zone, FloatMatrix& shadow, const RowRange* rows,
                   const GridGeometry& geometry, float emax);

    // Sets "shaded" (1) in the shadow grid for a sun at azimuth (radians from north over east)
    // and elevation angle (radians). The shadow grid must hold values below 0.5 in the cells of
    // the model area beforehand.
    void Cast(double azimuth, double elevation) const;

    // The sun counts as low up to this elevation angle (radians).
    static constexpr double kLowSun = 0.3;

    // A ray's walk: direction signs, leading axis, the counter that moves the other axis, the
    // rise per step, and the last row and column in the sun's direction.
    struct Ray {
        int dr = 0;
        int dc = 0;
        bool rowslead = true;
        long counterstart = 0;
        long decrement = 0;
        long modulus = 1;
        double rise = 0;
        long lastrow = 0;
        long lastcol = 0;
    };
    Ray RayOf(double azimuth, double elevation) const;

private:
    // Steps from (r0, c0) to the first cell above the ray, or 0 when the ray gets out unblocked.
    long FirstObstacle(const Ray& ray, long r0, long c0) const noexcept;
    // Shades the start cell and the first count - 1 cells after it on the ray.
    void ShadePath(const Ray& ray, long r0, long c0, long count) const noexcept;
    bool IsAreaCell(long r, long c) const noexcept;
    bool IsShaded(long r, long c) const noexcept;
    // The i-th line (from 0) of the leading axis, from the side away from the sun.
    long LineInOrder(const Ray& ray, long i) const noexcept;
    // The first obstacle of the ray of a start cell, 0 for a cell outside the area or shaded.
    long RayStart(const Ray& ray, long r, long c) const noexcept;
    // The first obstacles of a line's start cells, by column (rows lead) or row.
    int* ObstaclesOf(const Ray& ray, long line) const noexcept;
    // Keeps the first obstacles of the rays of a line's start cells.
    void MarchLine(const Ray& ray, long line) const noexcept;
    // Shades the paths of the line's blocked rays whose start cells are not shaded.
    void ApplyLine(const Ray& ray, long line) const noexcept;

    const FloatMatrix* elevation_ = nullptr;
    const FloatMatrix* zone_ = nullptr;
    FloatMatrix* shadow_ = nullptr;
    const RowRange* rows_ = nullptr;
    GridGeometry geometry_;
    float emax_ = 0;
    // For the parallel marching: per cell the steps to the first obstacle of its ray, and per
    // line of the leading axis (in order) whether it is marched.
    mutable std::vector<int> obstacles_;
    mutable std::vector<std::atomic<int>> linedone_;
};
