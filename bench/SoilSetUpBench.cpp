// The soil model's constructor on 1000 x 1000 valid cells in 400 zones with ten layers and the
// computed start state, beside a plain loop that fills the same heights, water contents and
// hydraulic heads into contiguous arrays and clears as many further grids; each on 1 thread
// and on all threads. Freed memory stays with the allocator, so that after the first iteration
// both measure the set-up itself and not the page faults of fresh memory, which on a virtual
// machine cost more than the arithmetic.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SoilBasin.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

constexpr int kRows = bench::kSoilRows;
constexpr int kCols = bench::kSoilCols;
constexpr int kLayers = bench::kSoilLayers;
// Float grids of the set-up beside the four stacks (with the grids beside the stacks).
constexpr int kFurtherGrids = 28;

struct Basin : bench::SoilBasin {
    std::vector<soilinfo> soil = std::vector<soilinfo>(2);
    SubmodelSettings settings;
    int firstfree = 0;

    Basin() : SoilBasin("qk_soilbench") {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, -1);
        soil[0].code = 1;
        soil[1].code = 1;
        bench::FillSoilLayers(soil[1], kLayers, 1e-5, 2, 2, 0.4);
        RegisterSoilInputs(one, one, one, one);
        firstfree = pool.FirstWithoutName();
        SoilSection section;
        section.codes = std::to_string(bench::kSoilZones);
        settings = Settings(section);
        settings.soil = soil.data();
    }
};

Basin& World() {
    static Basin b;
    return b;
}

void BM_SoilSetUp(benchmark::State& state) {
    Basin& b = World();
    bench::ThreadCount t(bench::ThreadsOf(state));
    bench::InFolder in(b.dir);
    // One untimed set-up first: the allocator then holds the memory of the grids.
    {
        std::ostringstream log;
        int status = 0;
        unsatzonmodellklasse model(status, log, nullptr, 0, "unsatzon_model", b.settings, nullptr);
        model.ReleaseMemory();
        if (status != 0) state.SkipWithError(("the soil model could not be built:\n" + log.str()).c_str());
    }
    for (auto _ : state) {
        std::ostringstream log;
        int status = 0;
        unsatzonmodellklasse model(status, log, nullptr, 0, "unsatzon_model", b.settings, nullptr);
        benchmark::ClobberMemory();
        state.PauseTiming();
        model.ReleaseMemory();
        state.ResumeTiming();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

// The same heights, water contents (ini_gw_level 2: five unsaturated layers) and hydraulic
// heads into freshly allocated contiguous arrays, and as many further grids cleared.
void BM_SoilSetUpPlainLoop(benchmark::State& state) {
    Basin& b = World();
    const soilinfo& s = b.soil[1];
    bench::ThreadCount t(bench::ThreadsOf(state));
    const std::size_t cells = static_cast<std::size_t>(kRows) * kCols;
    const std::size_t n = kLayers + 1;
    const auto fill = [&] {
        std::vector<float> h(cells * n), theta(cells * n), hh(cells * n), q(cells * n);
        std::vector<std::vector<float>> grids(kFurtherGrids, std::vector<float>(cells));
#pragma omp parallel for schedule(runtime)
        for (long i = 0; i < kRows; ++i) {
            for (long j = 0; j < kCols; ++j) {
                const std::size_t c = static_cast<std::size_t>(i) * kCols + j;
                float* hc = &h[c * n];
                float* tc = &theta[c * n];
                float* hhc = &hh[c * n];
                hc[0] = b.dem[i + 1][j + 1];
                for (int l = 1; l <= kLayers; ++l)
                    hc[l] = static_cast<float>(static_cast<double>(hc[l - 1]) - s.thickness[l]);
                const int u = 5;
                const double cu = hc[u + 1] + 0.5 * s.thickness[u + 1];
                for (int l = 1; l <= u; ++l)
                    tc[l] = static_cast<float>(s.ThetaFromSuction(l, hc[l] + 0.5 * s.thickness[l] - cu));
                for (int l = u + 1; l <= kLayers; ++l) tc[l] = static_cast<float>(s.theta_sat[l]);
                hhc[0] = hc[0];
                for (int l = 1; l <= kLayers; ++l)
                    hhc[l] = static_cast<float>(0.5 * (static_cast<double>(hc[l - 1]) + hc[l]) -
                                                s.SuctionFromTheta(l, tc[l]));
                for (int k = 0; k < 3; ++k) grids[static_cast<std::size_t>(k)][c] = tc[1];
            }
        }
        return hh[cells * n - 1] + theta[n + 1] + q[0] + grids[0][0];
    };
    double check = fill();  // untimed: the allocator then holds the arrays' memory
    for (auto _ : state) {
        check += fill();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(check);
    state.counters["threads"] = bench::ThreadsOf(state);
}

}  // namespace

BENCHMARK(BM_SoilSetUp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoilSetUpPlainLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
