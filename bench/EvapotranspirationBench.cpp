// One WENDLING step of the evapotranspiration model on 2000 x 2000 cells of one zone, with a
// global radiation and a correction factor grid: the parallel row loop and the serial
// statistics pass, each beside a plain loop of the same arithmetic over the same grids, on 1
// thread and on all (or the given number of) threads.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SurfaceBasin.h"
#include "surface/verdunstungsmodellklasse.h"

namespace {

constexpr int kRows = 2000;
constexpr int kCols = 2000;
constexpr float kNodata = -9999.0f;

// Opens the two parts of the step to the benchmark.
class Model : public verdunstungsmodellklasse {
public:
    using verdunstungsmodellklasse::verdunstungsmodellklasse;
    using verdunstungsmodellklasse::AddStepStatistics;
    using verdunstungsmodellklasse::RunRowLoop;
    using verdunstungsmodellklasse::rgmax;
    using verdunstungsmodellklasse::sunshinethreshold;
};

struct World : bench::SurfaceBasin {
    std::unique_ptr<Model> model;
    FloatMatrix* factor = nullptr;

    World() : SurfaceBasin("qk_etbench", kRows, kCols) {
        AddTerrain();
        Add("temperature", [](double x) { return static_cast<float>(8 + 6 * std::sin(0.7 * x)); });
        Add("albedo", [](double x) { return static_cast<float>(0.2 + 0.1 * std::cos(1.3 * x)); });
        Add("global_radiation", [](double x) { return static_cast<float>(1200 + 1000 * std::sin(2.1 * x)); });
        // The factor stays 1, so the radiation corrected in place stays as it is.
        factor = &Add("radiation_correction", [](double) { return 1.0f; });
        AddPlainGrids(11);

        const auto path = dir / "bench.cntrl";
        std::ofstream(path) << EvapotranspirationText(3, "5 5 5 5 5 5 5 5 5 5 5 5");
        SubmodelSettings s = Settings(path, Date{24, 31, 12, 2001}, 24);
        s.latitude = 47;
        s.longitude = 15;
        s.meridian = 15;
        int status = 0;
        model = std::make_unique<Model>(status, log, nullptr, 0, "evapotranspiration", s);
        if (status != 0) {
            model.reset();
        } else {
            model->SetCorrectionGrid(factor);
            model->ComputePotentialEvapotranspiration(24, 21, 3, 2001);  // the state of a daylight step
        }
    }
    ~World() {
        if (model) model->ReleaseMemory();
    }
};

World& TheWorld() {
    static World w;
    return w;
}

void BM_EvapotranspirationRowLoop(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the evapotranspiration model could not be built")) return;
    bench::TimeOnThreads(state, [&w] { w.model->RunRowLoop(); });
}

// The same WENDLING arithmetic over the same grids in a plain parallel loop: five grids read,
// the radiation and eleven result grids written.
void BM_EvapotranspirationPlainRowLoop(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the evapotranspiration model could not be built")) return;
    bench::ThreadCount t(bench::ThreadsOf(state));
    const FloatMatrix& zone = w.inputs[0];
    const FloatMatrix& temp = w.inputs[3];
    const FloatMatrix& alb = w.inputs[4];
    FloatMatrix& rad = w.inputs[5];
    const FloatMatrix& fac = *w.factor;
    const double rgmax = w.model->rgmax;
    const float threshold = w.model->sunshinethreshold;
    const float limit = 1440.0f * 1260 / 60 * w.model->GetDayFraction();
    const float a0 = 0.2f, cs0 = 0.072f, cs1 = -0.808f, cs2 = 1.749f, cs3 = -0.239f;
    const float fk = 1;
    std::vector<FloatMatrix>& out = w.plain;
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (long i = 1; i <= kRows; ++i) {
            const float* z = zone[i];
            const float* tr = temp[i];
            const float* ar = alb[i];
            const float* fr = fac[i];
            float* rg = rad[i];
            float* o[11];
            for (int k = 0; k < 11; ++k) o[k] = out[static_cast<std::size_t>(k)][i];
            for (long j = 1; j <= kCols; ++j) {
                if (z[j] == kNodata) continue;
                const float r = static_cast<float>(rg[j] / rgmax);
                const float s = r > threshold ? std::clamp(cs0 + r * (cs1 + r * (cs2 + r * cs3)), 0.0f, 1.0f) : 0.0f;
                float c = rg[j] * (1 + (1 - a0) * s * (fr[j] - 1));
                rg[j] = c;
                o[0][j] = s;
                c = std::min(c, limit);
                o[1][j] = c;
                o[2][j] = 0;
                o[3][j] = 0;
                o[4][j] = 0;
                const double tt = tr[j];
                const double e = (c * 0.36 * (1.1 - ar[j]) + 93 * fk) * (tt + 22) / (150 * (tt + 123));
                const float v = e < 0 ? 0.0f : static_cast<float>(e);
                o[5][j] = v;
                o[6][j] = v;
                o[7][j] = 0;
                o[8][j] = v;
                o[9][j] = v;
                o[10][j] = 0;
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

void BM_EvapotranspirationStatistics(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the evapotranspiration model could not be built")) return;
    for (auto _ : state) {
        w.model->AddStepStatistics();
        benchmark::ClobberMemory();
    }
}

// Adds values per cell into per-zone doubles (count, weighted sum, weight sum), with the cell
// weights: range(0) values per cell, the first four being those of the potential transpiration
// and interception, the potential evaporation and the corrected radiation; six adds the layer-1
// transpiration and interception that the model's pass also adds.
void BM_EvapotranspirationPlainSum(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the evapotranspiration model could not be built")) return;
    const int count = static_cast<int>(state.range(0));
    const FloatMatrix* grids[] = {&w.Input("pot_transpiration0"), &w.Input("potential_InterceptionEvap0"),
                                  &w.Input("potential_evaporation"), &w.Input("AspectCorrectedGlobalRadiation"),
                                  &w.Input("pot_transpiration1"), &w.Input("potential_InterceptionEvap1")};
    const FloatMatrix& zone = w.inputs[0];
    const FloatMatrix& weight = w.inputs[2];
    std::vector<zoneinfo> sums(6 * 2);
    for (auto _ : state) {
        for (long i = 1; i <= kRows; ++i) {
            const float* z = zone[i];
            const float* wr = weight[i];
            const float* v[6];
            for (int k = 0; k < count; ++k) v[k] = (*grids[k])[i];
            for (long j = 1; j <= kCols; ++j) {
                if (z[j] == kNodata) continue;
                const int zi = w.codemap[static_cast<std::size_t>(z[j])];
                const double wt = wr[j];
                for (int k = 0; k < count; ++k) {
                    zoneinfo& acc = sums[static_cast<std::size_t>(2 * k + zi)];
                    acc.n += 1;
                    acc.sx += wt * v[k][j];
                    acc.RelCellSum += wt;
                }
            }
        }
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
}

void BM_EvapotranspirationStep(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the evapotranspiration model could not be built")) return;
    bench::TimeOnThreads(state, [&w] { w.model->ComputePotentialEvapotranspiration(24, 21, 3, 2001); });
}

}  // namespace

BENCHMARK(BM_EvapotranspirationRowLoop)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvapotranspirationPlainRowLoop)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvapotranspirationStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvapotranspirationPlainSum)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvapotranspirationStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
