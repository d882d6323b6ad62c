// The meteorological step of a whole run, built in code: n x n cells (about 85% in the model
// area, 4 zones) over a station field of 200 km, 100 temperature stations by inverse distance
// (weight 2, maximum distance 50 km), 100 precipitation stations by the nearest station, the
// radiation correction with terrain shading and the corrected temperature (hourly, 4 sub-steps),
// 48 hourly steps in midwinter with daily grids and zone statistics every step. On 1 thread and
// on all, beside a plain independent floating-point loop over the same cells, whose speed-up is
// what the cores of the moment allow. Also one inverse-distance and one nearest-station step of
// the case beside a memcpy of the result grid, and the ASCII reading of the case's elevation
// model beside a plain fread of the same file.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/memory_handling.h"
#include "meteo/expokorrklasse.h"
#include "meteo/meteointerpol.h"
#include "settings/globalsettings.h"

namespace {

constexpr int kStations = 100;
constexpr double kField = 200000.0;  // m
constexpr float kNodata = -9999.0f;
constexpr int kSteps = 48;

// The grids of an n x n basin, built once per size.
struct Basin : memory_handling {
    int n;
    float cell;
    FloatMatrix zone, dem, relcell, cx, cy, slope, aspect;
    std::vector<RowRange> rows;
    std::vector<int> codemap{0, 1, 2, 3, 4};
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(5);

    explicit Basin(int size) : n(size), cell(static_cast<float>(kField / size)), rows(static_cast<std::size_t>(size) + 1) {
        zone = matrix(0, n, 0, n);
        dem = matrix(0, n, 0, n);
        relcell = matrix(0, n, 0, n);
        cx = matrix(0, n, 0, n);
        cy = matrix(0, n, 0, n);
        slope = matrix(0, n, 0, n);
        aspect = matrix(0, n, 0, n);
        const double r = 0.52 * n;
        for (int i = 1; i <= n; ++i) {
            int first = 0, last = 0;
            for (int j = 1; j <= n; ++j) {
                const double x = (j - 0.5) * cell, y = (n - i + 0.5) * cell;
                dem[i][j] = static_cast<float>(1200 + 700 * std::sin(x / 9000) * std::cos(y / 13000) +
                                               250 * std::sin(x / 2100 + y / 3700));
                const bool inside = (i - n / 2.0) * (i - n / 2.0) + (j - n / 2.0) * (j - n / 2.0) < r * r;
                zone[i][j] = inside ? static_cast<float>(1 + (i > n / 2 ? 2 : 0) + (j > n / 2 ? 1 : 0)) : kNodata;
                if (inside) {
                    if (first == 0) first = j;
                    last = j;
                }
                relcell[i][j] = 1;
                cx[i][j] = static_cast<float>(j - 1) * cell;
                cy[i][j] = static_cast<float>(n - i) * cell;
            }
            rows[static_cast<std::size_t>(i)] = first == 0 ? RowRange{1, 0} : RowRange{first, last};
        }
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                if (i == 1 || j == 1 || i == n || j == n) {
                    slope[i][j] = aspect[i][j] = kNodata;
                    continue;
                }
                const double gx = (dem[i][j + 1] - dem[i][j - 1]) / (2.0 * cell);
                const double gy = (dem[i - 1][j] - dem[i + 1][j]) / (2.0 * cell);
                slope[i][j] = static_cast<float>(std::atan(std::sqrt(gx * gx + gy * gy)) * 57.29577951307855);
                aspect[i][j] = static_cast<float>(std::fmod(std::atan2(-gx, -gy) * 57.29577951307855 + 360, 360.0));
            }
        zones[0].rel = 1;
        for (int k = 1; k <= 4; ++k) zones[static_cast<std::size_t>(k)] = zoneinfo{0, 0, double(k), 0.25, 0};
    }
};

Basin& BasinOf(int n) {
    static std::unique_ptr<Basin> b;
    if (!b || b->n != n) b = std::make_unique<Basin>(n);
    return *b;
}

// A station file of 100 stations on a jittered 10 x 10 mesh and 48 hourly rows from 1 Jan 2001.
std::string StationFile(double base, double amplitude, int phase) {
    std::ostringstream alt, xs, ys, text;
    alt << "stations\na b c altitude";
    xs << "a b c x";
    ys << "a b c y";
    for (int k = 0; k < kStations; ++k) {
        alt << " 1000";
        xs << " " << (k % 10 + 0.5 + 0.3 * std::sin(k + phase)) * kField / 10;
        ys << " " << (k / 10 + 0.5 + 0.3 * std::cos(k + phase)) * kField / 10;
    }
    text << alt.str() << "\n" << xs.str() << "\n" << ys.str() << "\nYY MM DD HH\n";
    for (int s = 0; s < kSteps; ++s) {
        text << "2001 1 " << 1 + s / 24 << " " << 1 + s % 24;
        for (int k = 0; k < kStations; ++k) text << " " << base + amplitude * std::sin(0.3 * k + 0.26 * s + phase);
        text << "\n";
    }
    return text.str();
}

// statcode 2001: every zone, every step; 0: none.
std::string Section(const std::string& name, int method, int statcode) {
    return "[" + name + "]\n" + std::to_string(method) + " method\n" + name + ".txt\nnone.reg\n" + name +
           ".grd\n4\n1.0\n" + name + ".stat " + std::to_string(statcode) +
           "\n9999\n2.0\n0.5\n50000\n0\n1\n-100\n-100\n1000\n1000\n0\n";
}

// The precipitation variable with its current record open to the benchmark: stations go missing.
struct Variable : meteointerpol {
    using meteointerpol::meteointerpol;
    std::vector<double>& Values() { return stations[0].values; }
};

// One whole run of the case: the two variables and the radiation correction over 48 steps, in
// the working folder (file names are relative, so that the outputs do not name the folder).
struct Run {
    std::ostringstream log;
    gridpool pool;
    std::vector<statinfo> registry = std::vector<statinfo>(kStatinfoEntries);
    std::unique_ptr<meteointerpol> temperature;
    std::unique_ptr<Variable> precipitation;
    std::unique_ptr<expokorrklasse> radiation;

    explicit Run(Basin& b, bool statistics = true) {
        bench::RegisterGrids(pool, {{"zonegrid", &b.zone},
                                    {"[elevation_model]", &b.dem},
                                    {"RelCellArea", &b.relcell},
                                    {"CoordX", &b.cx},
                                    {"CoordY", &b.cy},
                                    {"slope_angle", &b.slope},
                                    {"slope_aspect", &b.aspect}});
        const int code = statistics ? 2001 : 0;
        std::ofstream("meteo.cntrl") << Section("temperature", 1, code) << Section("precipitation", 4, code);
        std::ofstream("radiation.cntrl") << "[radiation_correction]\n1\n60\n2 method\ntkorr.grd\n4\n1.0\n"
                                            "exkorr.grd\n0\nshape.grd\n0\n1 N\n4 k\n";
        globalsettings g;
        g.controlfile = "meteo.cntrl";
        g.reportinterval = 1000;
        g.pool = &pool;
        g.geometry = GridGeometry{b.n, b.n, 0, 0, b.cell, kNodata};
        g.zonecodemap = b.codemap.data();
        g.zonetable = b.zones.data();
        g.rowrange = b.rows.data();
        g.nzones = 4;
        g.maxzonecode = 4;
        g.start = Date{1, 1, 1, 2001};
        g.end = Date{24, 2, 1, 2001};
        int status = 0;
        temperature = std::make_unique<meteointerpol>(status, log, &registry, kStatinfoCapacity, "temperature", g,
                                                      pool.FirstWithoutName());
        precipitation = std::make_unique<Variable>(status, log, &registry, kStatinfoCapacity, "precipitation", g,
                                                        pool.FirstWithoutName());
        SubmodelSettings s = bench::BasinSettings("radiation.cntrl", pool, b.codemap, b.zones, b.rows, 4,
                                                  g.geometry, g.end, 1000);
        s.latitude = 47;
        s.longitude = 15;
        s.meridian = 15;
        radiation = std::make_unique<expokorrklasse>(status, log, nullptr, 0, "radiation_correction", s);
    }
    ~Run() {
        radiation->ReleaseMemory();
        precipitation->ReleaseMemory();
        temperature->ReleaseMemory();
    }
    void Steps(int count) {
        for (int s = 0; s < count; ++s) {
            long h, d, m, y;
            temperature->GetCurrentDate(h, d, m, y);
            temperature->InterpolateTimeStep(h, d, m, y);
            precipitation->InterpolateTimeStep(h, d, m, y);
            radiation->RunTimeStep(h, d, m, y);
            temperature->AdvanceTimeStep();
            precipitation->AdvanceTimeStep();
        }
    }
};

struct Files {
    bench::BenchFolder folder{"qk_meteostep"};
    explicit Files() {
        std::ofstream(folder.path() / "temperature.txt") << StationFile(2, 6, 0);
        std::ofstream(folder.path() / "precipitation.txt") << StationFile(1, 1, 3);
    }
};

Files& Inputs() {
    static Files f;
    return f;
}

// FNV-1a over bytes, 32 bits (a counter holds it exactly).
std::uint32_t Hash(std::uint32_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < size; ++k) h = (h ^ p[k]) * 16777619u;
    return h;
}

// The outputs of a run: the grids of the last step and every file written, in name order.
std::uint32_t HashOfOutputs(Run& run, int n) {
    std::uint32_t h = 2166136261u;
    for (const char* name : {"temperature", "precipitation", "radiation_correction", "corr_temperature", "Shadow"}) {
        const FloatMatrix& g = bench::PoolGrid(run.pool, name);
        for (int i = 1; i <= n; ++i) h = Hash(h, g[i] + 1, sizeof(float) * static_cast<std::size_t>(n));
    }
    return h;
}

std::uint32_t HashOfFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string x = e.path().extension().string();
        if (x != ".txt" && x != ".cntrl" && x != ".asc") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::uint32_t h = 2166136261u;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        h = Hash(h, f.filename().string().data(), f.filename().string().size());
        h = Hash(h, bytes.data(), bytes.size());
    }
    return h;
}

// range(0): threads (0 = all), range(1): n. The counters "grids" and "files" hash the outputs,
// which must not depend on the thread count (nor change from one version to the next).
void BM_MeteoWholeRun(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    Basin& b = BasinOf(n);
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const std::filesystem::path& dir = Inputs().folder.path();
    const bench::InFolder in(dir);
    std::uint32_t grids = 0;
    double setup = 0, steps = 0;
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    for (auto _ : state) {
        {
            const auto t0 = Clock::now();
            Run run(b);
            const auto t1 = Clock::now();
            run.Steps(kSteps);
            const auto t2 = Clock::now();
            setup += seconds(t0, t1);
            steps += seconds(t1, t2);
            state.PauseTiming();
            grids = HashOfOutputs(run, n);
            state.ResumeTiming();
        }
        benchmark::ClobberMemory();
    }
    // Set-up and the 48 steps apart (seconds per run): a long run is almost all steps.
    state.counters["setup_s"] = setup / static_cast<double>(state.iterations());
    state.counters["steps_s"] = steps / static_cast<double>(state.iterations());
    state.counters["threads"] = bench::ThreadsOf(state);
    state.counters["grids"] = grids;
    state.counters["files"] = HashOfFiles(dir);
}

// The set-up of the case alone: the two variables and the radiation correction built and
// released.
void BM_CaseSetUp(benchmark::State& state) {
    Basin& b = BasinOf(static_cast<int>(state.range(1)));
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const bench::InFolder in(Inputs().folder.path());
    for (auto _ : state) {
        Run run(b);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

// A plain independent floating-point loop over the same cells: per cell a few square roots and
// divisions into a grid, rows in parallel.
void BM_PlainFloatLoop(benchmark::State& state) {
    Basin& b = BasinOf(static_cast<int>(state.range(1)));
    const int threads = bench::ThreadsOf(state);
    FloatMatrix out = b.matrix(0, b.n, 0, b.n);
    const long n = b.n;
    for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (long i = 1; i <= n; ++i) {
            const float* x = b.cx[i];
            const float* y = b.cy[i];
            float* o = out[i];
            for (long j = 1; j <= n; ++j) {
                double acc = 0;
                for (int k = 1; k <= 24; ++k) {
                    const double dx = x[j] - 1000.0 * k, dy = y[j] - 700.0 * k;
                    acc += 1 / std::sqrt(dx * dx + dy * dy + 1);
                }
                o[j] = static_cast<float>(acc);
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
}

// One inverse-distance step of the temperature; range(2): with the zone statistic (1) or not.
void BM_CaseIdwStep(benchmark::State& state) {
    Basin& b = BasinOf(static_cast<int>(state.range(1)));
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const bench::InFolder in(Inputs().folder.path());
    Run run(b, state.range(2) != 0);
    for (auto _ : state) {
        run.temperature->InterpolateTimeStep(1, 1, 1, 2001);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

// One nearest-station step of the precipitation after the first; range(2) as above; range(3):
// the valid set changes every step (1: three stations go missing and the three of the step
// before return) or stays (0).
void BM_CaseNearestStep(benchmark::State& state) {
    Basin& b = BasinOf(static_cast<int>(state.range(1)));
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const bench::InFolder in(Inputs().folder.path());
    Run run(b, state.range(2) != 0);
    const bool changing = state.range(3) != 0;
    std::vector<double>& values = run.precipitation->Values();
    const std::vector<double> record = values;
    run.precipitation->InterpolateTimeStep(1, 1, 1, 2001);
    long step = 0;
    for (auto _ : state) {
        if (changing) {
            values = record;
            for (long k = 0; k < 3; ++k) values[static_cast<std::size_t>(1 + (step * 7 + k * 31) % kStations)] = -1e4;
            ++step;
        }
        run.precipitation->InterpolateTimeStep(1, 1, 1, 2001);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

void BM_MemcpyResultGrid(benchmark::State& state) {
    const long n = state.range(1);
    std::vector<float> a(static_cast<std::size_t>((n + 1) * (n + 1)), 1.0f), c(a.size());
    for (auto _ : state) {
        std::memcpy(c.data(), a.data(), a.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
}

// The case's elevation model as an ASCII grid of three decimals.
const std::string& AsciiDem(int n) {
    static std::string path;
    static int written = 0;
    if (written == n) return path;
    Basin& b = BasinOf(n);
    path = (Inputs().folder.path() / "dem.asc").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize %g\nNODATA_value -9999\n", n, n,
                 static_cast<double>(b.cell));
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) std::fprintf(f, "%.3f%c", static_cast<double>(b.dem[i][j]), j == n ? '\n' : ' ');
    std::fclose(f);
    written = n;
    return path;
}

long long SizeOf(const std::string& path) { return static_cast<long long>(std::filesystem::file_size(path)); }

void BM_CasePlainFreadAscii(benchmark::State& state) {
    const std::string& path = AsciiDem(static_cast<int>(state.range(1)));
    std::vector<char> buffer(static_cast<std::size_t>(SizeOf(path)));
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), f));
        std::fclose(f);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * SizeOf(path));
}

void BM_CaseReadGridAscii(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    const std::string& path = AsciiDem(n);
    Basin& b = BasinOf(n);
    const bench::InFolder in(Inputs().folder.path());
    Run run(b);
    FloatMatrix m = b.matrix(0, n, 0, n);
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) {
        run.temperature->ReadGrid(path, m, 0, false, false);
        benchmark::DoNotOptimize(m[n][n]);
    }
    state.SetBytesProcessed(state.iterations() * SizeOf(path));
}

}  // namespace

// Arguments: threads (0 = all) and n. The whole run at n = 2000 takes long on a loaded machine:
// filter for the size wanted.
BENCHMARK(BM_MeteoWholeRun)->ArgsProduct({{1, 0}, {500, 2000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaseSetUp)->ArgsProduct({{1, 0}, {500, 2000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFloatLoop)->ArgsProduct({{1, 0}, {500, 2000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaseIdwStep)->ArgsProduct({{1, 0}, {500, 2000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaseNearestStep)->ArgsProduct({{1, 0}, {500, 2000}, {1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyResultGrid)->ArgsProduct({{1}, {500, 2000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CasePlainFreadAscii)->ArgsProduct({{1}, {2000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaseReadGridAscii)->ArgsProduct({{1, 0}, {2000}})->Unit(benchmark::kMillisecond)->UseRealTime();
