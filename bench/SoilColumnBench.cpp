// One time step of 100 000 soil columns (ten 0.1 m layers, two soil types, half of them wetted
// with 5 mm, half drying by evaporation and transpiration, one sub-step) through the column
// operations in the order of the cell step, beside a plain loop that makes, for every column and
// every Picard iteration the column needed, the lookups no iteration can avoid: per active layer
// one suction for the head, two conductivities for the interface and two suctions for the
// limiter's test. Both restore the same column state first; each on 1 and on 8 threads. The
// cycling variant makes every fourth column a conductive soil drying downwards, whose iteration
// oscillates over the whole step and is repeated in shorter pieces.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "settings/landuseinfo.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// Builds a block of synthetic soil columns once, then times either the model's column operations
// or a loop of bare table lookups on them. Columns keeps a start state and a working state in flat
// arrays, and both timed paths overwrite the working state, so Restore has to run before each of
// them. The constructor runs one recorded step whose iteration and layer counts set the amount of
// work in PlainLoop. Each of the two worlds is a static object shared by a step benchmark and its
// plain loop, so both see the same columns.
constexpr int kRows = 100;
constexpr int kCols = 1000;
constexpr int kCells = kRows * kCols;
constexpr int kLayers = 10;
// Slot 0 of a column belongs to the surface and slots 1 to 10 to the layers, so column c starts at
// c * 11 in the layered arrays.
constexpr std::size_t kStride = kLayers + 1;
constexpr float kNodata = -9999.0f;

// Republishes inherited members, so that the benchmark can set up the model field by field from
// plain arrays.
class ColumnModel : public unsatzonmodellklasse {
public:
    explicit ColumnModel(std::ostream& log) : unsatzonmodellklasse(log) {}
    using modelobject::geometry;
    using teilmodellklasse::dt;
    using teilmodellklasse::landuse;
    using teilmodellklasse::method;
    using teilmodellklasse::soil;
    using unsatzonmodellklasse::flussdichte;
    using unsatzonmodellklasse::kelsqlat;
    using unsatzonmodellklasse::NL;
    using unsatzonmodellklasse::nveg;
    using unsatzonmodellklasse::Q0;
    using unsatzonmodellklasse::SnowRunoff_fraction;
};

void FillSoil(soilinfo& s, double ksat, double alpha, double n) {
    bench::FillSoilLayers(s, kLayers, ksat, alpha, n, 0.42);
}

// The columns, their start state and the per-column figures of the plain loop.
struct Columns {
    std::ostringstream log;
    // Declared after log because members are initialised in order and the model's constructor is
    // given that stream.
    std::unique_ptr<ColumnModel> model = std::make_unique<ColumnModel>(log);
    std::vector<soilinfo> soils = std::vector<soilinfo>(4);
    bool cycling = false;
    std::vector<landuseinfo> uses = std::vector<landuseinfo>(2);
    // Start state and working state, kStride floats per column.
    std::vector<float> theta0, h0, z, q0;
    std::vector<float> theta, h, q;
    // Groundwater values, one float per column instead of kStride, so they are indexed by the
    // column number alone.
    std::vector<float> level0, distance0, thetagw0;
    std::vector<float> level, distance, thetagw, baseflow, directflow;
    std::vector<int> iterations, active;  // of the column step, for the plain loop

    // The order matters: soil and land-use tables first, then the model's fields, its derived
    // tables, the start state, and last the recorded step that needs them all.
    explicit Columns(bool oscillating = false) : cycling(oscillating) {
        soils[0].code = 3;
        FillSoil(soils[1], 2e-6, 2, 1.6);
        FillSoil(soils[2], 1e-5, 5, 2.2);
        // The conductive type is filled in both worlds, but SoilType hands it out only where
        // Cycles is true.
        FillSoil(soils[3], 1e-3, 2, 1.6);
        uses[0].code = 1;
        uses[1].RootDist = 0;
        uses[1].HReduDry = 3.45f;
        uses[1].TReduWet = 0.95f;
        uses[1].LimitReduWet = 0.5f;
        ColumnModel& m = *model;
        // The model gets bare pointers into soils and uses, so neither vector may be resized while
        // the model is in use.
        m.soil = soils.data();
        m.landuse = uses.data();
        m.NL = kLayers;
        m.nveg = 1;
        m.method = 2;
        m.dt = 60;
        m.geometry.cellsize = 100;
        m.geometry.nodata = kNodata;
        // These per-zone vectors have two entries because the only zone used, set in Step, has
        // number 1.
        m.flussdichte.assign(2, 0.0f);
        m.Q0.assign(2, 0.1f);
        m.kelsqlat.assign(2, 1.0f / 50);
        m.SnowRunoff_fraction.assign(2, 0.0f);
        m.PrepareColumnTables();

        const std::size_t n = static_cast<std::size_t>(kCells) * kStride;
        theta0.assign(n, 0);
        h0.assign(n, 0);
        z.assign(n, 0);
        q0.assign(n, 0);
        level0.assign(kCells, 0);
        distance0.assign(kCells, 0);
        thetagw0.assign(kCells, 0);
        for (int c = 0; c < kCells; ++c) {
            const soilinfo& s = soils[static_cast<std::size_t>(SoilType(c))];
            float* zc = &z[static_cast<std::size_t>(c) * kStride];
            float* tc = &theta0[static_cast<std::size_t>(c) * kStride];
            float* hc = &h0[static_cast<std::size_t>(c) * kStride];
            zc[0] = static_cast<float>(400 + 0.001 * c);
            // Heights of the layer boundaries: layer l lies between zc[l - 1] and zc[l]. With the
            // surface at 400 m, layer 1 reaches down to 399.9 and layer 10 to 399.0.
            for (int l = 1; l <= kLayers; ++l) zc[l] = static_cast<float>(zc[l - 1] - 0.1);
            if (Cycles(c)) {
                for (int l = 1; l <= kLayers; ++l) {
                    // Water content falls by 0.03 per layer, from 0.36 in layer 1 to 0.09 in layer
                    // 10.
                    tc[l] = 0.39f - 0.03f * static_cast<float>(l);
                    // Hydraulic head is the height of the layer's centre minus the suction at its
                    // water content.
                    hc[l] = static_cast<float>(0.5 * (zc[l - 1] + zc[l]) - s.SuctionFromTheta(l, tc[l]));
                }
                hc[0] = zc[0];
                // The groundwater level is put in the lowest layer and its distance at the
                // column's bottom, 1 m below the surface; distances are negative downwards.
                level0[static_cast<std::size_t>(c)] = kLayers;
                distance0[static_cast<std::size_t>(c)] = static_cast<float>(-0.1 * kLayers);
                thetagw0[static_cast<std::size_t>(c)] = tc[kLayers - 1];
                continue;
            }
            // The groundwater surface at the centre of layer 6, the layers above in equilibrium.
            const int G = 6;
            // With the surface at 400 m, layer 6 spans 399.5 to 399.4, so the groundwater surface
            // is at 399.45 and the distance stored below is -0.55.
            const double centre = 0.5 * (zc[G - 1] + zc[G]);
            for (int l = 1; l <= kLayers; ++l) {
                const double cl = 0.5 * (zc[l - 1] + zc[l]);
                // The suction above groundwater equals the height over its surface, 0.5 m for
                // layer 1. The head computed below then comes out at the groundwater height in
                // each of these layers, up to rounding, so nothing drives flow between them.
                tc[l] = l < G ? static_cast<float>(s.ThetaFromSuction(l, cl - centre)) : 0.42f;
            }
            hc[0] = zc[0];
            for (int l = 1; l <= kLayers; ++l)
                hc[l] = static_cast<float>(0.5 * (zc[l - 1] + zc[l]) - s.SuctionFromTheta(l, tc[l]));
            level0[static_cast<std::size_t>(c)] = G;
            distance0[static_cast<std::size_t>(c)] = static_cast<float>(centre - zc[0]);
            thetagw0[static_cast<std::size_t>(c)] = tc[G - 1];
        }
        theta = theta0;
        h = h0;
        q = q0;
        level = level0;
        distance = distance0;
        thetagw = thetagw0;
        baseflow.assign(kCells, 0);
        directflow.assign(kCells, 0);
        iterations.assign(kCells, 0);
        active.assign(kCells, 0);
        Restore(1);
        // Leaves the working state one step ahead of the start state, which is why the benchmarks
        // restore before their first pass too.
        Step(true);  // the figures of the plain loop
    }
    // Picks columns 1, 5, 9 and so on. They are all odd, so a cycling column is never a wetting
    // one.
    bool Cycles(int c) const { return cycling && c % 4 == 1; }
    // Types 1 and 2 alternate by row: column 999 has type 1, column 1000 type 2 and column 2000
    // type 1 again.
    int SoilType(int c) const { return Cycles(c) ? 3 : 1 + (c / kCols) % 2; }
    bool Wetting(int c) const { return c % 2 == 0; }

    // Copies the start state into the working state.
    void Restore(int threads) {
#pragma omp parallel for schedule(runtime) num_threads(threads)
        // A row is the unit of work: 1000 columns of 11 floats, 44 000 bytes for each layered
        // array. Rows do not overlap, so threads need no locking.
        for (int r = 0; r < kRows; ++r) {
            const std::size_t a = static_cast<std::size_t>(r) * kCols * kStride;
            const std::size_t bytes = static_cast<std::size_t>(kCols) * kStride * sizeof(float);
            std::memcpy(&theta[a], &theta0[a], bytes);
            std::memcpy(&h[a], &h0[a], bytes);
            std::memcpy(&q[a], &q0[a], bytes);
            const std::size_t c = static_cast<std::size_t>(r) * kCols;
            std::memcpy(&level[c], &level0[c], kCols * sizeof(float));
            std::memcpy(&distance[c], &distance0[c], kCols * sizeof(float));
            std::memcpy(&thetagw[c], &thetagw0[c], kCols * sizeof(float));
        }
    }

    // One time step of every column in the order of the cell step.
    void Step(bool record) {
        // The threads share the model through a const reference; what changes per column lives in
        // the thread's own w and lines, or in the column's own slots.
        const ColumnModel& m = *model;
#pragma omp parallel
        {
            // One work object per thread serves many columns, hence the ResetCell call before each
            // column's values are entered.
            SoilColumnWork w(kLayers, 1, 0);
            std::string lines;
#pragma omp for schedule(runtime)
            for (int r = 0; r < kRows; ++r) {
                lines.clear();
                for (int col = 0; col < kCols; ++col) {
                    const int c = r * kCols + col;
                    const std::size_t C = static_cast<std::size_t>(c);
                    const std::size_t at = C * kStride;
                    SoilCell cell;
                    cell.row = r + 1;
                    cell.col = col + 1;
                    cell.zone = 1;
                    cell.soiltype = SoilType(c);
                    // These pointers lead straight into the working arrays, so the model's changes
                    // land there. The groundwater values are copied into the cell instead and have
                    // to be written back after the sub-steps.
                    cell.theta = &theta[at];
                    cell.h = &h[at];
                    cell.z = &z[at];
                    cell.q = &q[at];
                    cell.inputwater = Wetting(c) ? 5.0f : 0.0f;
                    cell.potevaporation = Wetting(c) || Cycles(c) ? 0.0f : 0.3f;
                    cell.gwlevel = level[C];
                    cell.gwdistance = distance[C];
                    cell.thetagw = thetagw[C];
                    w.ResetCell();
                    w.landuse[1] = 1;
                    w.rootdepth[1] = 0.3f;
                    w.coverage[1] = 0.8f;
                    m.ComputeSubSteps(w, cell);
                    // Must follow ComputeSubSteps, which sets w.n: the step's transpiration of 0.4
                    // is shared equally, so two sub-steps would take 0.2 each.
                    w.tk[1] = (Wetting(c) || Cycles(c) ? 0.0f : 0.4f) / static_cast<float>(w.n);
                    int iters = 0;
                    int layers = 0;
                    float qd = 0;
                    for (int s = 1; s <= w.n; ++s) {
                        w.ResetSubStep();
                        for (int l = 0; l <= kLayers; ++l) cell.q[l] = 0;
                        m.FindClayLayer(w, cell);
                        m.PrepareSurfaceInput(w, cell);
                        m.ComputeMacroporeInfiltration(w, cell);
                        w.r = 1;
                        m.ExtractWithdrawals(w, cell, lines);
                        m.RunPicardIteration(w, cell, 1, 6, 12, lines);
                        iters += w.iterations;
                        // Taken before UpdateGroundwater can move the level, and the last
                        // sub-step's value is the one kept. Level 6 with w.r at 1 gives 8 layers;
                        // level 10 would give 12 and is cut to 9, because PlainLoop also reads
                        // layer l + 1 and must stay inside the column.
                        layers = std::min(std::max(static_cast<int>(cell.gwlevel), w.r) + 2, kLayers - 1);
                        m.BookRiverInfiltration(w, cell);
                        m.UpdateGroundwater(w, cell);
                        m.SplitSurfaceWater(w, cell);
                        m.ComputeRootZoneValues(w, cell);
                        qd += static_cast<float>(w.f * w.QD);
                    }
                    level[C] = cell.gwlevel;
                    distance[C] = cell.gwdistance;
                    thetagw[C] = cell.thetagw;
                    baseflow[C] = static_cast<float>(cell.baseflow * w.f * w.n);
                    directflow[C] = qd;
                    // Only the constructor records, so timed steps leave the plain loop's workload
                    // unchanged.
                    if (record) {
                        iterations[C] = iters;
                        active[C] = layers;
                    }
                }
            }
        }
    }

    // The lookups of every Picard iteration of every column, on the restored state.
    double PlainLoop() {
        double sum = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : sum)
        for (int r = 0; r < kRows; ++r) {
            for (int col = 0; col < kCols; ++col) {
                const int c = r * kCols + col;
                const std::size_t C = static_cast<std::size_t>(c);
                const soilinfo& s = soils[static_cast<std::size_t>(SoilType(c))];
                const float* th = &theta[C * kStride];
                float* hc = &h[C * kStride];
                float* qc = &q[C * kStride];
                const float* zc = &z[C * kStride];
                const int layers = active[C];
                for (int k = 0; k < iterations[C]; ++k) {
                    for (int l = 1; l <= layers; ++l) {
                        // The tiny shift gives each pass a different argument, so the lookups
                        // cannot be computed once and reused. The water contents themselves are
                        // not advanced.
                        const double t = th[l] + 1e-6 * k;
                        const double head = 0.5 * (zc[l - 1] + zc[l]) - s.SuctionFromTheta(l, t);
                        const double ka = s.ConductivityFromTheta(l, t);
                        const double kb = s.ConductivityFromTheta(l, th[l + 1]);
                        const double ha = s.SuctionFromTheta(l, t - 1e-4);
                        const double hb = s.SuctionFromTheta(l, th[l + 1] + 1e-4);
                        hc[l] = static_cast<float>(head);
                        qc[l] = static_cast<float>((ka + kb) * (ha - hb));
                    }
                }
                // Feeding results of each column into the sum keeps the lookups from being dropped
                // as unused; a column with no iterations adds its restored values.
                sum += hc[1] + qc[1];
            }
        }
        return sum;
    }
};

// Built on the first call, which happens while the benchmark's arguments are evaluated and so
// outside the timed loop.
Columns& World() {
    static Columns c;
    return c;
}

Columns& CyclingWorld() {
    static Columns c(true);
    return c;
}

void RunColumns(benchmark::State& state, Columns& c) {
    const int threads = static_cast<int>(state.range(0));
    // Restore is told its thread count, whereas Step and PlainLoop open their parallel regions
    // without one and take the OpenMP setting in force.
    bench::ThreadCount t(threads);
    for (auto _ : state) {
        // Restoring is part of the measured time here and in RunPlainLoop, so the two stay
        // comparable. Without it each pass would start from the state the last one left.
        c.Restore(threads);
        c.Step(false);
        benchmark::ClobberMemory();
    }
    double direct = 0;
    long iters = 0;
    long repeated = 0;
    for (int k = 0; k < kCells; ++k) {
        direct += c.directflow[static_cast<std::size_t>(k)];
        iters += c.iterations[static_cast<std::size_t>(k)];
        // The iteration counts come from the recorded step and are summed over its sub-steps; a
        // column with exactly 100 is not counted.
        if (c.iterations[static_cast<std::size_t>(k)] > 100) ++repeated;
    }
    state.counters["threads"] = threads;
    // The cast comes before the division: 250 000 iterations give 2.5 per column, not 2.
    state.counters["iterations_per_column"] = static_cast<double>(iters) / kCells;
    state.counters["repeated_columns"] = static_cast<double>(repeated);
    state.counters["directflow_mm"] = direct / kCells;
}

void RunPlainLoop(benchmark::State& state, Columns& c) {
    const int threads = static_cast<int>(state.range(0));
    bench::ThreadCount t(threads);
    double check = 0;
    for (auto _ : state) {
        c.Restore(threads);
        check += c.PlainLoop();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(check);
    state.counters["threads"] = threads;
}

void BM_SoilColumn(benchmark::State& state) { RunColumns(state, World()); }
// Needs no earlier run of BM_SoilColumn, since World records the iteration counts itself;
// filtering the benchmarks is therefore harmless.
void BM_SoilColumnPlainLoop(benchmark::State& state) { RunPlainLoop(state, World()); }
// A quarter of the columns cycle: their steps are repeated in shorter pieces.
void BM_SoilColumnCycling(benchmark::State& state) { RunColumns(state, CyclingWorld()); }
void BM_SoilColumnCyclingPlainLoop(benchmark::State& state) { RunPlainLoop(state, CyclingWorld()); }

}  // namespace

// Arg is the thread count read through state.range(0). Real time is used because the main thread's
// CPU time would miss the work of the other threads.
BENCHMARK(BM_SoilColumn)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoilColumnPlainLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoilColumnCycling)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoilColumnCyclingPlainLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
