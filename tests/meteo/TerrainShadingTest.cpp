// Terrain shadows: walls under a low and a high sun, shaded paths, zone 0 and nodata cells,
// a grid taller than wide, and the parallel marching against a plain cell-by-cell marching
// for many sun positions and thread counts.

#include "meteo/TerrainShading.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "framework/memory_handling.h"

namespace {

constexpr float kNodata = -9999.0f;

struct Terrain {
    memory_handling mem;
    GridGeometry g;
    FloatMatrix zone;
    FloatMatrix dem;
    FloatMatrix shadow;
    std::vector<RowRange> rows;

    Terrain(int nrows, int ncols, float cellsize)
        : g{ncols, nrows, 0, 0, cellsize, kNodata}, rows(static_cast<std::size_t>(nrows) + 1) {
        zone = mem.matrix(0, nrows, 0, ncols);
        dem = mem.matrix(0, nrows, 0, ncols);
        shadow = mem.matrix(0, nrows, 0, ncols);
        for (int i = 1; i <= nrows; ++i) {
            rows[static_cast<std::size_t>(i)] = RowRange{1, ncols};
            for (int j = 1; j <= ncols; ++j) zone[i][j] = 1;
        }
    }
    float Emax() const {
        float e = -1e10f;
        for (int i = 1; i <= g.nrows; ++i)
            for (int j = 1; j <= g.ncols; ++j)
                if (zone[i][j] != kNodata && dem[i][j] > e) e = dem[i][j];
        return e;
    }
    void ClearShadow() {
        for (int i = 1; i <= g.nrows; ++i)
            for (int j = 1; j <= g.ncols; ++j) shadow[i][j] = zone[i][j] == kNodata ? kNodata : 0.0f;
    }
    void Cast(double azimuth, double elevation) {
        ClearShadow();
        TerrainShading(dem, zone, shadow, rows.data(), g, Emax()).Cast(azimuth, elevation);
    }
    std::vector<float> Shadow() const {
        std::vector<float> v;
        for (int i = 1; i <= g.nrows; ++i)
            for (int j = 1; j <= g.ncols; ++j) v.push_back(shadow[i][j]);
        return v;
    }

    // The marching cell by cell: start cells row by row from the side away from the sun, each
    // ray with its path of cells; a blocked ray under a low sun shades its whole path.
    std::vector<float> Reference(double a, double beta) {
        ClearShadow();
        const float emax = Emax();
        int dc = 0;
        int dr = 0;
        if (a <= 1.570796326795) {
            dc = 1;
            dr = -1;
        } else if (a <= 3.14159265359) {
            dc = 1;
            dr = 1;
        } else if (a <= 4.7123889803850005) {
            dc = -1;
            dr = 1;
        } else {
            dc = -1;
            dr = -1;
        }
        const long nr = g.nrows;
        const long nc = g.ncols;
        const bool rowslead = std::fabs(std::cos(a)) > 0.707106781;
        const long dec = rowslead ? static_cast<long>(std::trunc(std::fabs(nr * std::sin(a) / std::cos(a))))
                                  : static_cast<long>(std::trunc(std::fabs(std::cos(a) * nc / std::sin(a))));
        const double rise = rowslead ? std::tan(beta) * std::fabs(g.cellsize / std::cos(a))
                                     : std::tan(beta) * std::fabs(g.cellsize / std::sin(a));
        const long lastrow = dr < 0 ? 1 : nr;
        const long lastcol = dc > 0 ? nc : 1;
        std::vector<std::pair<long, long>> path;
        for (long ri = 0; ri < nr; ++ri) {
            const long r0 = dr < 0 ? nr - ri : 1 + ri;
            for (long ci = 0; ci < nc; ++ci) {
                const long c0 = dc > 0 ? 1 + ci : nc - ci;
                if (zone[r0][c0] == kNodata) continue;
                double h = dem[r0][c0];
                long r = r0;
                long c = c0;
                long counter = rowslead ? nr / 2 : nc / 2;
                path.assign(1, {r0, c0});
                while (r != lastrow && c != lastcol && h < emax && shadow[r0][c0] < 0.5f) {
                    h += rise;
                    if (rowslead) {
                        r += dr;
                        counter -= dec;
                        if (counter < 1) {
                            counter += nr;
                            c += dc;
                        }
                    } else {
                        c += dc;
                        counter -= dec;
                        if (counter < 1) {
                            counter += nc;
                            r += dr;
                        }
                    }
                    if (beta <= 0.3) {
                        if (dem[r][c] > h)
                            for (const auto& p : path)
                                if (zone[p.first][p.second] != kNodata) shadow[p.first][p.second] = 1;
                        path.push_back({r, c});
                    } else if (dem[r][c] > h) {
                        shadow[r0][c0] = 1;
                        break;
                    }
                }
            }
        }
        return Shadow();
    }
};

// A rough terrain from a fixed pseudo-random sequence.
void Roughen(Terrain& t, std::uint32_t seed, float relief) {
    std::uint32_t x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(x >> 8) / static_cast<float>(1u << 24);
    };
    for (int i = 1; i <= t.g.nrows; ++i)
        for (int j = 1; j <= t.g.ncols; ++j)
            t.dem[i][j] = relief * (0.5f + 0.5f * std::sin(i * 0.37f) * std::cos(j * 0.23f)) + relief * 0.3f * next();
}

}  // namespace

TEST(TerrainShading, WallUnderLowAndHighSun) {
    // A wall of 100 m across row 50 of flat ground, sun due south (rows lead, no column moves).
    struct Case {
        double tanbeta;
        int firstshaded;  // rows firstshaded..49 are shaded: 100 > rise x (50 - row)
    };
    const Case cases[] = {{0.26, 12}, {1.05, 41}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tanbeta);
        Terrain t(60, 5, 10);
        for (int j = 1; j <= 5; ++j) t.dem[50][j] = 100;
        t.Cast(3.14159265359 - 1e-9, std::atan(c.tanbeta));
        for (int i = 1; i <= 60; ++i)
            for (int j = 1; j <= 4; ++j)
                EXPECT_EQ(t.shadow[i][j], (i >= c.firstshaded && i < 50) ? 1.0f : 0.0f) << i << " " << j;
        // The last column in the sun's direction ends every ray at once.
        for (int i = 1; i <= 60; ++i) EXPECT_EQ(t.shadow[i][5], 0.0f) << i;
    }
}

TEST(TerrainShading, LowSunShadesThePathOfABlockedRay) {
    // Sun in the south-south-east with tan = 0.525 off the meridian: rows lead, and a ray moves
    // one column every other row. The ray from (1, 1) runs (2, 2), (3, 2), (4, 3), ... (8, 5)
    // into a pillar at (9, 5); the ray of (2, 2) would pass beside it at (9, 6).
    Terrain t(20, 20, 10);
    t.dem[9][5] = 50;
    t.zone[3][2] = 0;         // zone 0 is shaded like any zone
    t.zone[4][3] = kNodata;   // outside the model area: stays nodata
    const double a = 3.14159265359 - std::atan(0.525);
    t.Cast(a, 0.1);
    for (auto [i, j] : {std::pair{1, 1}, {2, 2}, {3, 2}, {5, 3}, {6, 4}, {7, 4}, {8, 5}}) {
        EXPECT_EQ(t.shadow[i][j], 1.0f) << i << " " << j;
    }
    EXPECT_EQ(t.shadow[4][3], kNodata);
    EXPECT_EQ(t.shadow[9][5], 0.0f);  // the pillar itself is the highest cell
    EXPECT_EQ(t.Shadow(), t.Reference(a, 0.1));

    // Without the ray from (1, 1) the cell (2, 2) is lit: its own ray misses the pillar.
    t.zone[1][1] = kNodata;
    t.Cast(a, 0.1);
    EXPECT_EQ(t.shadow[2][2], 0.0f);
    EXPECT_EQ(t.Shadow(), t.Reference(a, 0.1));
}

TEST(TerrainShading, SameShadowsAsCellByCellForAnyThreadCount) {
    struct Grid {
        int nrows;
        int ncols;
    };
    // Square, wide, and twice as tall as wide (rays along the rows pass more rows than the grid
    // has columns).
    const Grid grids[] = {{30, 33}, {12, 48}, {64, 32}};
    const double azimuths[] = {0.0, 0.4, 1.2, 1.570796326795, 2.7, 3.14159265359, 4.0, 4.7123889803850005, 5.9};
    const double elevations[] = {0.05, 0.3, 0.9};
    const int saved = omp_get_max_threads();
    for (const Grid& gr : grids) {
        Terrain t(gr.nrows, gr.ncols, 25);
        Roughen(t, static_cast<std::uint32_t>(gr.nrows * 7 + gr.ncols), 300);
        // Some cells outside the model area and a zone 0.
        for (int i = 1; i <= gr.nrows; i += 7) t.zone[i][1 + i % gr.ncols] = kNodata;
        for (int j = 1; j <= gr.ncols; j += 5) t.zone[gr.nrows / 2][j] = 0;
        for (double a : azimuths)
            for (double beta : elevations) {
                SCOPED_TRACE(testing::Message() << gr.nrows << "x" << gr.ncols << " a " << a << " beta " << beta);
                const std::vector<float> expected = t.Reference(a, beta);
                int shaded = 0;
                for (float v : expected) shaded += v == 1.0f ? 1 : 0;
                if (beta < 0.3) {
                    EXPECT_GT(shaded, 0);
                }
                for (int threads : {1, 2, 5}) {
                    omp_set_num_threads(threads);
                    t.Cast(a, beta);
                    EXPECT_EQ(t.Shadow(), expected) << threads << " threads";
                }
            }
    }
    omp_set_num_threads(saved);
}
