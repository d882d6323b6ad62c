// One daily step of the groundwater model on 1000 x 1000 active cells of 100 m with two layers
// (layer 1 unconfined with S 0.1, layer 2 confined with S 1e-4 between fixed heads, coupled by
// leakage; maxiter 100) on 1 and 8 threads, and one sweep of the confined layer beside a plain
// 5-point Gauss-Seidel sweep over the same grid (double arithmetic) on float heads and on double
// heads, as the model's sweep solves them: in natural order on 1 thread, over rows in parallel
// on more.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/memory_handling.h"
#include "soil/gwflowclass.h"

namespace {

// Times a whole step of the groundwater model and a single sweep of its layer 2 against plain
// sweeps over arrays of the same size. One World, built on first use, holds the grids, the model
// and a copy of its starting heads. BM_GroundwaterStep puts these heads back before each step;
// BM_GroundwaterSweep does so once before its loop, calls Prepare and then sweeps on from there.
// The plain sweeps use arrays of their own and run even when the model could not be built.
constexpr int kRows = 1000;
constexpr int kCols = 1000;
constexpr float kNodata = -9999.0f;

class GroundwaterStages : public gwflowclass {
public:
    using gwflowclass::gwflowclass;
    // Runs the stages that precede a sweep, so that SweepLayerHeads can be timed by itself.
    void Prepare() {
        ComputeLeakage();
        StartLayers();
        ComputeTransmissivities();
        PrepareSweepTerms();
    }
    long Sweeps(int L) const { return layers[static_cast<std::size_t>(L)].sweeps; }
    FloatMatrix& Head(int L, int which) {
        Layer& y = layers[static_cast<std::size_t>(L)];
        FloatMatrix* m[] = {&y.h, &y.h0, &y.h00, &y.hp};
        return *m[which];
    }
};

using bench::Hash;

// The order of the members matters, since they are built from top to bottom and destroyed in
// reverse: mem comes before the matrices it provides, and pool, zones, reg and log before the
// model that is given them.
struct World {
    memory_handling mem;
    bench::BenchFolder folder{"qk_gwbench"};
    const std::filesystem::path dir = folder.path();
    gridpool pool;
    GridGeometry g{kCols, kRows, 0, 0, 100, kNodata};
    // Held by pointer, so a grid keeps its address when the vector grows; the pool and the
    // references in the constructor depend on that.
    std::vector<std::unique_ptr<FloatMatrix>> grids;
    std::vector<RowRange> rows = std::vector<RowRange>(kRows + 1);
    std::vector<int> codemap = {0, 1};
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    std::ostringstream log;
    std::unique_ptr<GroundwaterStages> model;
    std::vector<std::vector<float>> saved;  // heads before the step: layer 1 and 2, h h0 h00 hp
    // The plain sweep's heads and start heads, in float and in double (row-major with a frame).
    FloatMatrix plainh = mem.matrix(0, kRows + 1, 0, kCols + 1);
    FloatMatrix plainh0 = mem.matrix(0, kRows + 1, 0, kCols + 1);
    // One frame cell on each side of a row: cell (1,1) lies at 1 * 1002 + 1 = 1003.
    static constexpr std::size_t kStride = kCols + 2;
    std::vector<double> plaind = std::vector<double>((kRows + 2) * kStride);
    std::vector<double> plaind0 = std::vector<double>((kRows + 2) * kStride);

    FloatMatrix& Add(const std::string& name, float value) {
        grids.push_back(std::make_unique<FloatMatrix>(mem.matrix(0, kRows, 0, kCols)));
        FloatMatrix& m = *grids.back();
        for (long i = 1; i <= kRows; ++i)
            for (long j = 1; j <= kCols; ++j) m[i][j] = value;
        bench::RegisterGrids(pool, {{name, &m}}, pool.FirstWithoutName());
        return m;
    }

    World() {
        zones[1].zonenwert = 1;
        zones[1].rel = 1;
        zones[0].rel = 1;
        for (long i = 1; i <= kRows; ++i) rows[static_cast<std::size_t>(i)] = RowRange{1, kCols};
        Add("[zone_grid]", 1);
        Add("[elevation_model]", 150);
        Add("groundwater_recharge", 0);
        FloatMatrix& distance = Add("groundwater_distance", -25);
        Add("soil_types", 1);
        Add("baseflow", 0);
        for (int L = 1; L <= 2; ++L) {
            const std::string k = std::to_string(L);
            Add("aquifer_thickness_" + k, 50);
            FloatMatrix& kx = Add("gw_k_x_" + k, 1e-4f);
            FloatMatrix& ky = Add("gw_k_y_" + k, 1e-4f);
            for (long i = 1; i <= kRows; ++i)
                for (long j = 1; j <= kCols; ++j) {
                    kx[i][j] = 1e-4f * (0.5f + Hash(i, j, L));
                    ky[i][j] = 1e-4f * (0.5f + Hash(i, j, L + 2));
                }
            Add("gw_storage_coeff_" + k, L == 1 ? 0.1f : 1e-4f);
            // Nodata stands for no fixed head. Only layer 2 gets some, 130 in the first column and
            // 110 in the last, a fall of 20 across the grid.
            FloatMatrix& fix = Add("gw_boundary_fix_h_" + k, kNodata);
            if (L == 2)
                for (long i = 1; i <= kRows; ++i) {
                    fix[i][1] = 130;
                    fix[i][kCols] = 110;
                }
            Add("gw_boundary_fix_q_" + k, kNodata);
        }
        Add("gw_kolmation_1", 1e-9f);
        for (long i = 1; i <= kRows; ++i)
            for (long j = 1; j <= kCols; ++j) distance[i][j] = -25 + 2 * Hash(i, j, 9);

        const auto path = dir / "bench.cntrl";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the model reads it.
        std::ofstream(path) << "[groundwater_flow]\n1\n1440\n1 method\n100 maxiter\n1e-6 maxerror\n1 alpha\n1 sor\n"
                               "0 readgrid\n2 layers\n0 0\ncp.txt\n0 no ponds\n"
                               "h1.grd\n0\nx1.grd\n0\ny1.grd\n0\nh2.grd\n0\nx2.grd\n0\ny2.grd\n0\n";
        const SubmodelSettings s =
            bench::BasinSettings(path, pool, codemap, zones, rows, 1, g, Date{24, 31, 12, 2001}, 1000);
        int status = 0;
        model = std::make_unique<GroundwaterStages>(status, log, &reg, kStatinfoCapacity, "groundwater_flow", s,
                                                    nullptr);
        // The constructor reports failure through status. The model is then dropped, and the
        // benchmarks that need it test for that.
        if (status != 0) {
            model.reset();
            return;
        }
        // Eight copies, layer 1 first: h0 of layer 2 is number 4 + 1 = 5, counted from 0. Reset
        // must walk the same order.
        for (int L = 1; L <= 2; ++L)
            for (int w = 0; w < 4; ++w) saved.push_back(bench::CopyCells(model->Head(L, w), kRows, kCols));
        // The frame is filled too: the sweeps read it as neighbours but do not write it, so it
        // acts as fixed heads around the grid.
        for (long i = 0; i <= kRows + 1; ++i)
            for (long j = 0; j <= kCols + 1; ++j) {
                plainh[i][j] = plainh0[i][j] = 120 + Hash(i, j, 11);
                plaind[static_cast<std::size_t>(i) * kStride + static_cast<std::size_t>(j)] = plainh[i][j];
                plaind0[static_cast<std::size_t>(i) * kStride + static_cast<std::size_t>(j)] = plainh[i][j];
            }
    }
    ~World() {
        if (model) model->ReleaseMemory();
    }

    void Reset() {
        std::size_t k = 0;
        for (int L = 1; L <= 2; ++L)
            for (int w = 0; w < 4; ++w) bench::RestoreCells(model->Head(L, w), saved[k++], kRows, kCols);
    }
};

World& TheWorld() {
    static World w;
    return w;
}

// One 5-point Gauss-Seidel update per cell with a storage term, float heads, double arithmetic.
inline void PlainRow(float* h, const float* hn, const float* hs, const float* h0, long ncols) {
    // Storage coefficient times cell area over the seconds of a day: 1e-4 * 100 m * 100 m / 86400
    // s, about 1.16e-5.
    const double s = 1e-4 * 1e4 / 86400.0;
    const double t = 5e-3;
    for (long j = 1; j <= ncols; ++j) {
        // h[j - 1] already holds its new value and h[j + 1] the old one, so the cells must go in
        // order. The result is a weighted mean: with one neighbour at 121, the others and h0 at
        // 120, it is 120 + 0.005 / 0.0200116, about 120.25.
        const double num = s * h0[j] + t * hn[j] + t * hs[j] + t * h[j - 1] + t * h[j + 1];
        h[j] = static_cast<float>(num / (4 * t + s));
    }
}

inline void PlainRowDouble(double* h, const double* h0, std::size_t stride, long ncols) {
    const double s = 1e-4 * 1e4 / 86400.0;
    const double t = 5e-3;
    for (long j = 1; j <= ncols; ++j) {
        // One stride back is the same column in the row above: from cell (2,5) at index 2009 it
        // leads to 1007.
        const double num = s * h0[j] + t * h[j - stride] + t * h[j + stride] + t * h[j - 1] + t * h[j + 1];
        h[j] = num / (4 * t + s);
    }
}

void BM_GroundwaterStep(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.model) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) {
        state.PauseTiming();
        // Without this a step would start from the heads the last one left and might need fewer
        // sweeps. The copying is kept out of the time.
        w.Reset();
        state.ResumeTiming();
        w.model->RunTimeStep(24, 15, 3, 2001);
    }
    state.counters["sweeps_layer1"] = static_cast<double>(w.model->Sweeps(1));
    state.counters["sweeps_layer2"] = static_cast<double>(w.model->Sweeps(2));
    state.counters["threads"] = bench::ThreadsOf(state);
}

void BM_GroundwaterSweep(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.model) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::ThreadCount threads(bench::ThreadsOf(state));
    w.Reset();
    w.model->Prepare();
    // The heads are not put back between passes: each sweep goes on from the result of the one
    // before.
    for (auto _ : state) benchmark::DoNotOptimize(w.model->SweepLayerHeads(2));
    state.counters["threads"] = bench::ThreadsOf(state);
}

void BM_PlainSweep(benchmark::State& state) {
    World& w = TheWorld();
    const int threads = bench::ThreadsOf(state);
    bench::ThreadCount count(threads);
    // The if clause keeps one thread in natural order; with 8, the static schedule gives each 125
    // neighbouring rows. The heads run on between passes, which leaves the arithmetic per cell the
    // same.
    for (auto _ : state) {
#pragma omp parallel for schedule(static) if (threads > 1)
        for (long i = 1; i <= kRows; ++i) PlainRow(w.plainh[i], w.plainh[i - 1], w.plainh[i + 1], w.plainh0[i], kCols);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
}

void BM_PlainSweepDouble(benchmark::State& state) {
    World& w = TheWorld();
    const int threads = bench::ThreadsOf(state);
    bench::ThreadCount count(threads);
    for (auto _ : state) {
#pragma omp parallel for schedule(static) if (threads > 1)
        for (long i = 1; i <= kRows; ++i) {
            const std::size_t row = static_cast<std::size_t>(i) * World::kStride;
            PlainRowDouble(&w.plaind[row], &w.plaind0[row], World::kStride, kCols);
        }
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
}

}  // namespace

// Arg is the number of threads. Real time is used, since the main thread's processor time would
// not show the gain from more of them.
BENCHMARK(BM_GroundwaterStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroundwaterSweep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSweep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSweepDouble)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
