// The routing part of the storage content file for 2000 tributary subbasins (20 descriptions of
// 100 OL channels each; 3 tracers, 4 sub-intervals, 5 sub-channels per channel and histories
// of about 100 values), written and read back, beside a plain
// baseline in the same run that formats the same values with "%g " into one buffer written by
// one fwrite and parses them back with strtod. The file is written once at the end of a run and
// read once at its start, on the main thread: 1 thread and all give the same work.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/RoutingBasin.h"
#include "framework/CFile.h"

namespace {

constexpr int kDescriptions = 20;
constexpr int kChannels = 100;
constexpr int kTracers = 3;
constexpr int kSubint = 4;
constexpr float kSubbasinArea = 10;  // km2

struct Model {
    bench::BenchFolder folder{"qk_storagebench"};
    bench::RoutingBasin basin{kTracers};
    abflussmodellklasse* model = nullptr;
    int nsub = 0;
    std::string file;
    std::string plainfile;
    std::vector<double> values;  // every number of the routing part, for the baseline

    Model() {
        if (folder.path().empty()) return;
        const std::filesystem::path& dir = folder.path();
        bench::InFolder in(dir);
        basin.Build(dir, bench::ChainedDescriptions(kDescriptions, kChannels, false, 25000, kSubbasinArea),
                    "20 40 10 " + std::to_string(kSubint), 0, kSubbasinArea);
        model = basin.model.get();
        nsub = basin.nsub;
        if (!model) return;
        Qg& qg = basin.qg;
        const auto vary = [&](int step) {
            for (int z = 1; z <= nsub; ++z)
                for (int t = 0; t <= kTracers; ++t)
                    qg[static_cast<std::size_t>(t)][static_cast<std::size_t>(z)] =
                        0.05f + 0.0137f * static_cast<float>((z * 7 + t * 3 + step) % 41) / 3;
        };
        vary(0);
        basin.Start();
        file = (dir / "storage.ftz").string();
        plainfile = (dir / "plain.txt").string();
        model->ReadRoutingStorage(&file, 0);
        model->SetStatus(1);
        // A few steps of changing runoff give the state values of every precision.
        for (int step = 1; step <= 3; ++step) {
            vary(step);
            model->RunTimeStep(step % 24 + 1, 1, 1, 2001);
        }
        model->WriteRoutingStorage();
        // The numbers of the written part: every token outside the labels.
        std::ifstream part(file);
        std::string line;
        while (std::getline(part, line)) {
            const std::string numbers = line.substr(0, line.find('('));
            std::istringstream tokens(numbers);
            for (double v; tokens >> v;) values.push_back(v);
        }
    }

    ~Model() {
        if (model) {
            model->SetStatus(0);
            model->ReleaseMemory();
        }
    }
};

Model& Bench() {
    static Model m;
    return m;
}

bool Ready(benchmark::State& state, const Model& m) {
    if (m.model) return true;
    state.SkipWithError("the routing model could not be built");
    return false;
}

void Counters(benchmark::State& state, const Model& m) {
    state.counters["threads"] = bench::ThreadsOf(state);
    state.counters["values"] = static_cast<double>(m.values.size());
    const routingclass& d = m.model->Description(1);
    state.counters["history"] = d.GetSubint() + d.Table(1).nstore;
    state.counters["subchannels"] = d.Table(1).nsubch;
}

void BM_StorageWrite(benchmark::State& state) {
    Model& m = Bench();
    if (!Ready(state, m)) return;
    bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) m.model->WriteRoutingStorage();
    Counters(state, m);
}

void BM_StorageRead(benchmark::State& state) {
    Model& m = Bench();
    if (!Ready(state, m)) return;
    bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) m.model->ReadRoutingStorage(&m.file, 1);
    Counters(state, m);
}

void BM_StoragePlainWrite(benchmark::State& state) {
    Model& m = Bench();
    if (!Ready(state, m)) return;
    bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) {
        std::string buffer;
        char text[32];
        for (double v : m.values) buffer.append(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "%g ", v)));
        CFile f(m.plainfile, "w");
        std::fwrite(buffer.data(), 1, buffer.size(), f.get());
        f.Close();
    }
    Counters(state, m);
}

void BM_StoragePlainRead(benchmark::State& state) {
    Model& m = Bench();
    if (!Ready(state, m)) return;
    bench::ThreadCount threads(bench::ThreadsOf(state));
    std::vector<double> back(m.values.size());
    for (auto _ : state) {
        CFile f(m.plainfile, "r");
        std::string text;
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;) text.append(buffer, n);
        const char* p = text.c_str();
        char* end = nullptr;
        for (double& v : back) {
            v = std::strtod(p, &end);
            p = end;
        }
        benchmark::DoNotOptimize(back.data());
    }
    Counters(state, m);
}

}  // namespace

BENCHMARK(BM_StorageWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoragePlainWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StorageRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoragePlainRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
