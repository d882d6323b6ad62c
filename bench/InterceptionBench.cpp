// One step of the interception model on 2000 x 2000 cells of one zone with one vegetation
// layer, its statistics on, beside a plain serial loop with the same arithmetic over the same
// grids (the cell rules and the zone sums of the six statistics).

#include <benchmark/benchmark.h>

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
#include "settings/landuseinfo.h"
#include "surface/interzeptionsmodellklasse.h"

namespace {

// Times the model's step against a hand-written reference, both on one World that is built at
// first use and kept until the program ends. World fills the input grids with smooth functions,
// writes a control file and builds the model from it. If that fails, its model pointer is empty
// and both benchmarks return before timing. The reference keeps its storage in w.plain and lowers
// the transpiration grids in place, so each of its iterations starts from what the last one left.
constexpr int kRows = 2000;
constexpr int kCols = 2000;
constexpr float kNodata = -9999.0f;

struct World : bench::SurfaceBasin {
    std::vector<landuseinfo> landuse = std::vector<landuseinfo>(2);
    std::unique_ptr<interzeptionsmodellklasse> model;

    World() : SurfaceBasin("qk_icbench", kRows, kCols) {
        landuse[0].code = 1;
        // The constant cap in the plain loop has to equal this value, or the two benchmarks no
        // longer do the same arithmetic.
        landuse[1].IntercepCap = 0.5f;
        AddTerrain();
        Add("landuse1", [](double) { return 1.0f; });
        // The values lie between 1 and 3, so with a capacity of 0.5 a cell can store between 0.5
        // and 1.5.
        Add("leaf_area_index1", [](double x) { return static_cast<float>(2 + std::sin(x)); });
        Add("vegetation_coverage_degree1", [](double x) { return static_cast<float>(0.6 + 0.3 * std::cos(x)); });
        for (const char* n : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0",
                              "potential_InterceptionEvap1", "real_transpiration0", "real_transpiration1"})
            Add(n, [](double x) { return static_cast<float>(0.9 + 0.5 * std::sin(0.7 * x)); });
        Add("precipitation", [](double x) { return static_cast<float>(4 + 3 * std::sin(2.1 * x)); });
        AddPlainGrids(6);

        const auto path = dir / "bench.cntrl";
        const std::string d = dir.string() + "/";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the model is built from it.
        std::ofstream(path) << "[interception_model]\n1\n1440\n1\n"
                            << d << "through.grd\n0\n" << d << "through.sta 2001\n" << d << "ei.grd\n0\n" << d
                            << "ei.sta 2001\n" << d << "si.grd\n0\n" << d << "si.sta 2001\n0.25\n0\n";
        SubmodelSettings s = Settings(path, Date{24, 31, 12, 2100}, 1000000);
        // A raw pointer into the vector: landuse must not be resized from here on. It is declared
        // before model and therefore destroyed after it.
        s.landuse = landuse.data();
        int status = 0;
        model = std::make_unique<interzeptionsmodellklasse>(status, log, nullptr, 0, "interception_model", s);
        if (status != 0) model.reset();
    }
    ~World() {
        if (model) model->ReleaseMemory();
    }
};

World& TheWorld() {
    static World w;
    return w;
}

void BM_InterceptionStep(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the interception model could not be built")) return;
    for (auto _ : state) {
        w.model->RunTimeStep(24, 1, 6, 2001);
        benchmark::ClobberMemory();
    }
}

// The single-layer rules and the zone sums of the layer-0 and layer-1 statistics, serially.
void BM_InterceptionPlainStep(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the interception model could not be built")) return;
    const FloatMatrix& zone = w.Input("[zone_grid]");
    const FloatMatrix& weights = w.Input("RelCellArea");
    const FloatMatrix& lu = w.Input("landuse1");
    const FloatMatrix& lai = w.Input("leaf_area_index1");
    const FloatMatrix& vcf = w.Input("vegetation_coverage_degree1");
    FloatMatrix& pt1 = w.Input("pot_transpiration1");
    FloatMatrix& pt0 = w.Input("pot_transpiration0");
    const FloatMatrix& rain = w.Input("precipitation");
    std::vector<FloatMatrix>& g = w.plain;
    const float cap = 0.5f;
    // Six statistics with two zone slots each, addressed as 2 * k + zi, so the last one used is 2
    // * 5 + 1 = 11.
    std::vector<zoneinfo> sums(6 * 2);
    for (auto _ : state) {
        for (zoneinfo& z : sums) z = zoneinfo{};
        for (long i = 1; i <= kRows; ++i) {
            const float* z = zone[i];
            const float* wr = weights[i];
            const float* l = lu[i];
            const float* a = lai[i];
            const float* v = vcf[i];
            const float* p = rain[i];
            float* t1 = pt1[i];
            float* t0 = pt0[i];
            float* s1 = g[0][i];
            float* e1 = g[1][i];
            float* q1 = g[2][i];
            float* s0 = g[3][i];
            float* e0 = g[4][i];
            float* q0 = g[5][i];
            for (long j = 1; j <= kCols; ++j) {
                if (z[j] == kNodata) continue;
                const int zi = w.codemap[static_cast<std::size_t>(z[j])];
                // A nodata weight counts as a whole cell.
                const double wt = static_cast<double>(wr[j]) > -9999.0 ? wr[j] : 1.0;
                float T = p[j];
                float E = 0;
                float S = s1[j];
                // Example with rain 4, cover 0.6, index 2 and empty storage: simax is 1, T starts
                // at 1.6 and S at 2.4. The surplus 1.4 raises T to 3 and S is cut to 1. A demand
                // of 0.9 then gives E = 0.9 and leaves S = 0.1, and 3 + 0.9 + 0.1 is the rain
                // again. Outside this class all rain passes through and S stays as it was.
                if (l[j] >= 1 && l[j] < 2) {
                    const float simax = a[j] * cap;
                    T = (1 - v[j]) * p[j];
                    S += v[j] * p[j];
                    if (S > simax) {
                        // The surplus must go to T before S is cut, otherwise that water would be
                        // lost from the balance.
                        T += S - simax;
                        S = simax;
                    }
                    if (t1[j] < S) {
                        E = t1[j];
                        t1[j] = 0;
                        S -= E;
                    } else {
                        // The demand is at least the storage, so the cell dries out and only the
                        // unmet part stays in t1.
                        E = S;
                        t1[j] -= S;
                        S = 0;
                    }
                }
                s1[j] = S;
                e1[j] = E;
                q1[j] = T;
                s0[j] = S;
                e0[j] = E;
                q0[j] = T;
                t0[j] = t1[j];
                const float values[3] = {S, E, T};
                // k % 3 runs through S, E and T twice, once for each layer, since both layers hold
                // the same values here.
                for (int k = 0; k < 6; ++k) {
                    zoneinfo& acc = sums[static_cast<std::size_t>(2 * k + zi)];
                    acc.n += 1;
                    acc.RelCellSum += wt;
                    acc.sx += wt * values[k % 3];
                }
            }
        }
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_InterceptionStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterceptionPlainStep)->Unit(benchmark::kMillisecond)->UseRealTime();
