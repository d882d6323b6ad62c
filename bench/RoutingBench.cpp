// One routing time step of 500 descriptions in a chain (each outlet an OL tributary of the
// next), four OL channels of 20 km each, hourly with 4 sub-intervals and 3 tracers, beside a
// plain loop that moves the same bytes: the shift of every delay-history row by the
// sub-intervals and the copy of the routing input into the sub-intervals. On 1 thread and on
// all: the descriptions run one after the other, so both take the same time.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tracerinfo.h"
#include "routing/abflussmodellklasse.h"

namespace {

constexpr int kDescriptions = 500;
constexpr int kTracers = 3;
constexpr int kSubint = 4;
constexpr float kSubbasinArea = 10;  // km2

std::string Channel(float area) {
    return "(kh = 2, kv = 10, bm = 10, bf = 50, tm = 2, ksm = 30, ksf = 20, slope = 0.005, length = 20000, "
           "area = " +
           std::to_string(area) + ")";
}

struct Model {
    std::filesystem::path dir;
    gridpool pool;
    std::vector<int> codemap;
    std::vector<zoneinfo> zones;
    std::vector<tracerinfo> tracers = std::vector<tracerinfo>(kTracers + 1);
    std::ostringstream log;
    std::unique_ptr<abflussmodellklasse> model;
    Qg qg;
    int nsub = 0;
    // The plain loop's arrays, sized as the model's.
    std::vector<std::vector<float>> rows;
    ZoneArrays input;
    std::vector<std::vector<std::vector<float>>> sub;

    Model() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qk_routbench_XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) return;
        dir = tmpl;
        const auto old = std::filesystem::current_path();
        std::filesystem::current_path(dir);

        // Description 1 has four headwaters, every later one three and the outlet before it.
        std::string text;
        int next = 1;
        int previous = 0;
        for (int d = 1; d <= kDescriptions; ++d) {
            std::vector<int> tributaries;
            if (previous != 0) tributaries.push_back(previous);
            while (tributaries.size() < 4) tributaries.push_back(next++);
            const int outlet = next++;
            const float upstream = static_cast<float>(outlet) * kSubbasinArea;
            text += "TG " + std::to_string(outlet) + " (area = " + std::to_string(upstream) + ", factor = 1)\n";
            for (int t : tributaries) {
                const float area = t == previous ? static_cast<float>(previous) * kSubbasinArea : kSubbasinArea;
                text += "OL " + std::to_string(t) + " " + Channel(area) + "\n";
            }
            previous = outlet;
        }
        nsub = next - 1;
        std::ofstream((dir / "bench.cntrl").string())
            << "[routing_model]\n1\n60\n20 2000 10 " << kSubint << "\n" << (dir / "qstat.txt").string()
            << " 2001\nnone.txt\n0\n0\n"
            << text << "end\n[output_interval]\n24\n0\n0\n0\n";

        codemap.assign(static_cast<std::size_t>(nsub) + 1, 0);
        zones.assign(static_cast<std::size_t>(nsub) + 1, zoneinfo{});
        zones[0].rel = nsub * kSubbasinArea;
        for (int z = 1; z <= nsub; ++z) {
            codemap[static_cast<std::size_t>(z)] = z;
            zones[static_cast<std::size_t>(z)].zonenwert = z;
            zones[static_cast<std::size_t>(z)].rel = 1.0 / nsub;
        }
        for (int t = 1; t <= kTracers; ++t) {
            tracers[static_cast<std::size_t>(t)].name = "tr" + std::to_string(t);
            tracers[static_cast<std::size_t>(t)].radioactive = t == 1 ? 1 : 0;
            tracers[static_cast<std::size_t>(t)].half_time = 30;
        }
        SubmodelSettings s;
        s.controlfile = (dir / "bench.cntrl").string();
        s.reportinterval = 24;
        s.pool = &pool;
        s.zonecodemap = codemap.data();
        s.zonetable = zones.data();
        s.nzones = nsub;
        s.maxzonecode = nsub;
        s.start = Date{1, 1, 1, 2001};
        s.end = s.start;
        int status = 0;
        model = std::make_unique<abflussmodellklasse>(status, log, nullptr, 0, "routing_model", s, kTracers,
                                                      tracers.data());
        if (status != 0) {
            model.reset();
        } else {
            qg.assign(kTracers + 1, std::vector<float>(static_cast<std::size_t>(nsub) + 1, 0.0f));
            for (int z = 1; z <= nsub; ++z) {
                qg[0][static_cast<std::size_t>(z)] = 0.05f + 0.001f * static_cast<float>(z % 37);
                for (int t = 1; t <= kTracers; ++t) qg[static_cast<std::size_t>(t)][static_cast<std::size_t>(z)] = t;
            }
            model->SetTotalRunoffArrays(&qg);
            model->RouteInitialDischarges();
            model->SetRiverflowTable(nullptr);
            model->SetStatus(1);
            SizeBaseline();
        }
        std::filesystem::current_path(old);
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
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

Model& Bench() {
    static Model m;
    return m;
}

int ThreadsOf(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

void BM_RoutingTimeStep(benchmark::State& state) {
    Model& m = Bench();
    if (!m.model) {
        state.SkipWithError("the routing model could not be built");
        return;
    }
    const int saved = omp_get_max_threads();
    omp_set_num_threads(ThreadsOf(state));
    long hour = 1;
    for (auto _ : state) {
        m.model->RunTimeStep(hour % 24 + 1, 1, 1, 2001);
        ++hour;
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = ThreadsOf(state);
    state.counters["subbasins"] = m.nsub;
    state.counters["warmup"] = m.model->WarmUpPasses();
    state.counters["subchannels"] = m.model->Description(2).Table(1).nsubch;
    state.counters["delay"] = m.model->Description(2).Table(1).delta[1];
    omp_set_num_threads(saved);
}

// The same bytes moved by plain loops: every history row shifted by the sub-intervals, the
// routing input copied into every sub-interval.
void BM_RoutingPlainBaseline(benchmark::State& state) {
    Model& m = Bench();
    if (!m.model) {
        state.SkipWithError("the routing model could not be built");
        return;
    }
    const int saved = omp_get_max_threads();
    omp_set_num_threads(ThreadsOf(state));
    for (auto _ : state) {
        for (std::vector<float>& row : m.rows) std::copy(row.begin() + 1 + kSubint, row.end(), row.begin() + 1);
        for (std::size_t k = 0; k < m.input.size(); ++k)
            for (int s = 1; s <= kSubint; ++s)
                std::copy(m.input[k].begin() + 1, m.input[k].end(), m.sub[k][static_cast<std::size_t>(s)].begin() + 1);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = ThreadsOf(state);
    omp_set_num_threads(saved);
}

}  // namespace

BENCHMARK(BM_RoutingTimeStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoutingPlainBaseline)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
