// One routing time step of 500 descriptions in a chain (each outlet an OL tributary of the
// next), four OL channels of 20 km each, hourly with 4 sub-intervals and 3 tracers, beside a
// plain loop that moves the same bytes: the shift of every delay-history row by the
// sub-intervals and the copy of the routing input into the sub-intervals. On 1 thread and on
// all: the descriptions run one after the other, so both take the same time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/RoutingBasin.h"

namespace {

constexpr int kDescriptions = 500;
constexpr int kTracers = 3;
constexpr int kSubint = 4;
constexpr float kSubbasinArea = 10;  // km2

struct Model {
    bench::BenchFolder folder{"qk_routbench"};
    bench::RoutingBasin basin{kTracers};
    abflussmodellklasse* model = nullptr;
    int nsub = 0;
    // The plain loop's arrays, sized as the model's.
    std::vector<std::vector<float>> rows;
    ZoneArrays input;
    std::vector<std::vector<std::vector<float>>> sub;

    Model() {
        if (folder.path().empty()) return;
        const std::filesystem::path& dir = folder.path();
        bench::InFolder in(dir);
        for (int t = 1; t <= kTracers; ++t) {
            basin.tracers[static_cast<std::size_t>(t)].radioactive = t == 1 ? 1 : 0;
            basin.tracers[static_cast<std::size_t>(t)].half_time = 30;
        }
        // Description 1 has four headwaters, every later one three and the outlet before it.
        basin.Build(dir, bench::ChainedDescriptions(kDescriptions, 4, true, 20000, kSubbasinArea),
                    "20 2000 10 " + std::to_string(kSubint), 2001, kSubbasinArea);
        model = basin.model.get();
        nsub = basin.nsub;
        if (!model) return;
        for (int z = 1; z <= nsub; ++z) {
            basin.qg[0][static_cast<std::size_t>(z)] = 0.05f + 0.001f * static_cast<float>(z % 37);
            for (int t = 1; t <= kTracers; ++t)
                basin.qg[static_cast<std::size_t>(t)][static_cast<std::size_t>(z)] = t;
        }
        basin.Start();
        model->SetStatus(1);
        SizeBaseline();
    }

    void SizeBaseline() {
        for (int d = 1; d <= model->DescriptionCount(); ++d) {
            const routingclass& r = model->Description(d);
            for (int j = 1; j <= r.ChannelCount(); ++j)
                for (int k = 0; k <= kTracers; ++k)
                    rows.emplace_back(static_cast<std::size_t>(r.Table(j).nstore + kSubint) + 1, 1.0f);
        }
        input.assign(kTracers + 1, std::vector<float>(static_cast<std::size_t>(nsub) + 1, 1.0f));
        sub.assign(kTracers + 1, std::vector<std::vector<float>>(kSubint + 1, std::vector<float>(input[0].size())));
    }

    ~Model() {
        if (model) model->ReleaseMemory();
    }
};

Model& Bench() {
    static Model m;
    return m;
}

void BM_RoutingTimeStep(benchmark::State& state) {
    Model& m = Bench();
    if (!m.model) {
        state.SkipWithError("the routing model could not be built");
        return;
    }
    bench::ThreadCount threads(bench::ThreadsOf(state));
    long hour = 1;
    for (auto _ : state) {
        m.model->RunTimeStep(hour % 24 + 1, 1, 1, 2001);
        ++hour;
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
    state.counters["subbasins"] = m.nsub;
    state.counters["warmup"] = m.model->WarmUpPasses();
    state.counters["subchannels"] = m.model->Description(2).Table(1).nsubch;
    state.counters["delay"] = m.model->Description(2).Table(1).delta[1];
}

// The same bytes moved by plain loops: every history row shifted by the sub-intervals, the
// routing input copied into every sub-interval.
void BM_RoutingPlainBaseline(benchmark::State& state) {
    Model& m = Bench();
    if (!m.model) {
        state.SkipWithError("the routing model could not be built");
        return;
    }
    bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) {
        for (std::vector<float>& row : m.rows) std::copy(row.begin() + 1 + kSubint, row.end(), row.begin() + 1);
        for (std::size_t k = 0; k < m.input.size(); ++k)
            for (int s = 1; s <= kSubint; ++s)
                std::copy(m.input[k].begin() + 1, m.input[k].end(), m.sub[k][static_cast<std::size_t>(s)].begin() + 1);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

}  // namespace

BENCHMARK(BM_RoutingTimeStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoutingPlainBaseline)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
