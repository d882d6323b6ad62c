// Terrain shading on a 1000 x 1000 elevation model: one sun position under a low and a high
// sun, and a whole recomputation step of the radiation correction (a daily step in 24
// sub-steps at 47 N in midwinter), each on 1 thread and on all threads.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/memory_handling.h"
#include "meteo/TerrainShading.h"
#include "meteo/expokorrklasse.h"

namespace {

constexpr int kRows = 1000;
constexpr int kCols = 1000;
constexpr float kCellSize = 25;
constexpr float kNodata = -9999.0f;

// Ridges and valleys of up to about 2000 m, with cells outside the basin in the corners.
struct Terrain {
    memory_handling mem;
    GridGeometry g{kCols, kRows, 0, 0, kCellSize, kNodata};
    FloatMatrix zone = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix dem = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix slope = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix aspect = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix shadow = mem.matrix(0, kRows, 0, kCols);
    std::vector<RowRange> rows = std::vector<RowRange>(kRows + 1);
    float emax = -1e10f;

    Terrain() {
        for (int i = 1; i <= kRows; ++i) {
            const double y = i * 0.012;
            int first = 0;
            int last = 0;
            for (int j = 1; j <= kCols; ++j) {
                const double x = j * 0.012;
                dem[i][j] = static_cast<float>(1000 + 600 * std::sin(x) * std::cos(0.7 * y) +
                                               300 * std::sin(2.3 * x + 1.1 * y) + 100 * std::cos(5.1 * y - 3.7 * x) +
                                               80 * std::sin(9.1 * x - 4.3 * y) * std::cos(7.7 * y));
                const bool inside = (i - 500) * (i - 500) + (j - 500) * (j - 500) < 560 * 560;
                zone[i][j] = inside ? 1.0f : kNodata;
                if (inside) {
                    if (first == 0) first = j;
                    last = j;
                    if (dem[i][j] > emax) emax = dem[i][j];
                }
            }
            rows[static_cast<std::size_t>(i)] = RowRange{first, last};
        }
        // Slope and aspect from the elevation model, central differences.
        for (int i = 2; i < kRows; ++i)
            for (int j = 2; j < kCols; ++j) {
                const double gx = (dem[i][j + 1] - dem[i][j - 1]) / (2.0 * kCellSize);
                const double gy = (dem[i - 1][j] - dem[i + 1][j]) / (2.0 * kCellSize);
                slope[i][j] = static_cast<float>(std::atan(std::sqrt(gx * gx + gy * gy)) * 57.29577951307855);
                aspect[i][j] = static_cast<float>(std::fmod(std::atan2(-gx, -gy) * 57.29577951307855 + 360, 360.0));
            }
    }
    void ClearShadow() {
        for (int i = 1; i <= kRows; ++i)
            for (int j = 1; j <= kCols; ++j) shadow[i][j] = zone[i][j] == kNodata ? kNodata : 0.0f;
    }
};

Terrain& World() {
    static Terrain t;
    return t;
}

// range(0): threads (0 = all), range(1): elevation angle in milliradians, range(2): azimuth
// in milliradians.
void BM_TerrainShading(benchmark::State& state) {
    Terrain& t = World();
    bench::ThreadCount threads(bench::ThreadsOf(state));
    const TerrainShading shading(t.dem, t.zone, t.shadow, t.rows.data(), t.g, t.emax);
    const double elevation = static_cast<double>(state.range(1)) / 1000;
    const double azimuth = static_cast<double>(state.range(2)) / 1000;
    long shaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.ClearShadow();
        state.ResumeTiming();
        shading.Cast(azimuth, elevation);
        benchmark::ClobberMemory();
    }
    for (int i = 1; i <= kRows; ++i)
        for (int j = 1; j <= kCols; ++j) shaded += t.shadow[i][j] == 1.0f ? 1 : 0;
    state.counters["threads"] = bench::ThreadsOf(state);
    state.counters["shaded"] = static_cast<double>(shaded);
}

// The module on the bench terrain, built from a control file in a temporary folder.
struct Module {
    bench::BenchFolder folder{"qk_radbench"};
    const std::filesystem::path dir = folder.path();
    gridpool pool;
    std::vector<int> codemap = std::vector<int>(2, 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    std::ostringstream log;
    std::unique_ptr<expokorrklasse> model;

    Module() {
        Terrain& t = World();
        bench::RegisterGrids(pool, {{"[zone_grid]", &t.zone},
                                    {"[elevation_model]", &t.dem},
                                    {"slope_angle", &t.slope},
                                    {"slope_aspect", &t.aspect}});
        const auto path = dir / "bench.cntrl";
        std::ofstream(path) << "[radiation_correction]\n1\n1440\n1 method\ntkorr.grd\n0\n1.0\nexkorr.grd\n0\n"
                               "shape.grd\n0\n1 N\n24 k\n";
        SubmodelSettings s =
            bench::BasinSettings(path, pool, codemap, zones, t.rows, 1, t.g, Date{24, 31, 12, 2001}, 24);
        s.latitude = 47;
        s.longitude = 15;
        s.meridian = 15;
        int status = 0;
        model = std::make_unique<expokorrklasse>(status, log, nullptr, 0, "radiation_correction", s);
        if (status != 0) model.reset();
    }
    ~Module() {
        if (model) model->ReleaseMemory();
    }
};

void BM_RadiationCorrectionDailyStep(benchmark::State& state) {
    static Module m;
    if (!bench::Built(state, m.model != nullptr, "the radiation correction could not be built")) return;
    bench::TimeOnThreads(state, [] { m.model->RunTimeStep(24, 21, 12, 2001); });
}

}  // namespace

// Low sun (0.1 rad) from the south-south-east and from the east-south-east (the two leading
// axes), and a high sun (0.6 rad).
BENCHMARK(BM_TerrainShading)
    ->ArgsProduct({{1, 2, 4, 0}, {100}, {2700, 2000}})
    ->ArgsProduct({{1, 2, 4, 0}, {600}, {2700}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RadiationCorrectionDailyStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
