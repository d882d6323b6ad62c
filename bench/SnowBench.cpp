// One hourly step of the snow model (method 3) on 2000 x 2000 cells in 20 zones, half of them
// under a pack and the others taking the land-use albedo of the day: the parallel row loop on
// 1 and 8 threads beside a plain parallel loop with the same arithmetic and land-use albedo calls
// over the same grids, and the serial pass of the eight zone statistics beside a plain loop that
// adds the same eight values per cell into per-zone doubles.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ParallelErrors.h"
#include "framework/memory_handling.h"
#include "settings/landuseinfo.h"
#include "surface/schneemodellklasse.h"

namespace {

constexpr int kRows = 2000;
constexpr int kCols = 2000;
constexpr int kZones = 20;
constexpr float kNodata = -9999.0f;
constexpr long kDay = 15, kMonth = 3, kYear = 2001, kHour = 12;

// Exposes the two stages of the step that the benchmark times.
class SnowStages : public schneemodellklasse {
public:
    using schneemodellklasse::schneemodellklasse;
    void RowLoop() {
        ParallelErrors errors(static_cast<std::size_t>(geometry.nrows) + 1);
#pragma omp parallel
        compute_snow_rows(kDay, kMonth, kYear, errors);
        errors.Rethrow();
    }
    void ZoneSums() { AddZoneSums(); }
    double ZoneSum(int statistic, int zone) const { return zonesums[statistic][zone].sx; }
};

float Hash(long i, long j, unsigned salt) {
    unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u ^ salt * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffff) / static_cast<float>(0x1000000);
}

struct World {
    memory_handling mem;
    std::filesystem::path dir;
    gridpool pool;
    GridGeometry g{kCols, kRows, 0, 0, 100, kNodata};
    FloatMatrix zone = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix dem = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix relcell = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix albedo = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix landusegrid = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix temperature = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix precipitation = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix wind = mem.matrix(0, kRows, 0, kCols);
    std::vector<RowRange> rows = std::vector<RowRange>(kRows + 1);
    std::vector<int> codemap = std::vector<int>(kZones + 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(kZones + 1);
    std::vector<landuseinfo> landuse = std::vector<landuseinfo>(3);
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    std::ostringstream log;
    std::unique_ptr<SnowStages> model;
    // The pack before the step, put back before every timed step.
    std::vector<float> solid, liquid, age;

    World() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qk_snowbench_XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
        for (int k = 1; k <= 2; ++k) {
            landuseinfo& lu = landuse[static_cast<std::size_t>(k)];
            lu.code = k;
            lu.method = 2;
            lu.samplecount = 4;
            lu.JulDays = {300 - 366, 100, 150, 250, 300};
            lu.Albedo = {0.25f, 0.2f, 0.15f + 0.05f * k, 0.18f, 0.25f};
            lu.AltDep = {0.01f, 0.01f, 0.01f, 0.005f, 0.01f};
        }
        landuse[0].code = 2;
        for (int z = 1; z <= kZones; ++z) {
            codemap[static_cast<std::size_t>(z)] = z;
            zones[static_cast<std::size_t>(z)].zonenwert = z;
            zones[static_cast<std::size_t>(z)].rel = 1.0 / kZones;
        }
        zones[0].rel = 1;
        for (long i = 1; i <= kRows; ++i) {
            rows[static_cast<std::size_t>(i)] = RowRange{1, kCols};
            for (long j = 1; j <= kCols; ++j) {
                zone[i][j] = static_cast<float>(1 + (i - 1) / (kRows / kZones));
                dem[i][j] = 400 + 1600 * Hash(i, j, 1);
                relcell[i][j] = 0.9f + 0.2f * Hash(i, j, 2);
                landusegrid[i][j] = Hash(i, j, 3) < 0.5f ? 1.0f : 2.0f;
                temperature[i][j] = -4 + 8 * Hash(i, j, 4);
                precipitation[i][j] = Hash(i, j, 5) < 0.5f ? 0.0f : 3 * Hash(i, j, 6);
                wind[i][j] = 5 * Hash(i, j, 7);
            }
        }
        const char* names[] = {"[zone_grid]", "[elevation_model]", "RelCellArea", "albedo", "landuse1",
                               "temperature", "precipitation", "wind_speed"};
        FloatMatrix* grids[] = {&zone, &dem, &relcell, &albedo, &landusegrid, &temperature, &precipitation, &wind};
        for (int k = 0; k < 8; ++k) {
            pool[k + 1].name = names[k];
            pool[k + 1].filename = names[k];
            pool[k + 1].grid = grids[k];
        }
        const auto path = dir / "bench.cntrl";
        const std::string stat = (dir / "s").string();
        std::ofstream(path) << "[snow_model]\n1\n60\n3 method\n1\n0\n0\n0.1\n1\n12\n0.5\n0.2\n0\n0.5\n3\n0.4\n0.9\n"
                            << "rain.grd\n0\n" << stat << "1.sta 2001\nsnow.grd\n0\n" << stat << "2.sta 2001\n"
                            << "days.grd\n0\n" << stat << "3.sta 2001\nage.grd\n0\n" << stat << "4.sta 2001\n"
                            << stat << "5.sta 2001\noutflow.grd\n0\n" << stat << "6.sta 2001\nmelt.grd\n0\n"
                            << stat << "7.sta 2001\nsolid.grd\n0\nliquid.grd\n0\n" << stat << "8.sta 2001\n"
                            << "total.grd\n0\n0\n";
        SubmodelSettings s;
        s.controlfile = path.string();
        s.reportinterval = 1000;
        s.latitude = 47;
        s.longitude = 15;
        s.meridian = 15;
        s.pool = &pool;
        s.zonecodemap = codemap.data();
        s.zonetable = zones.data();
        s.rowrange = rows.data();
        s.nzones = kZones;
        s.maxzonecode = kZones;
        s.geometry = g;
        s.end = Date{24, 31, 12, 2001};
        s.landuse = landuse.data();
        int status = 0;
        model = std::make_unique<SnowStages>(status, log, &reg, kStatinfoCapacity, "snow_model", s);
        if (status != 0) {
            model.reset();
            return;
        }
        // Half of the cells under a pack of 20 to 60 mm with some water in it; the step sets
        // the seasonal factor and the night and day fractions.
        FloatMatrix& S = *pool[pool.FirstWithoutName() - 9].grid;
        FloatMatrix& L = *pool[pool.FirstWithoutName() - 8].grid;
        FloatMatrix& A = *pool[pool.FirstWithoutName() - 5].grid;
        for (long i = 1; i <= kRows; ++i)
            for (long j = 1; j <= kCols; ++j) {
                const bool pack = ((i / 7 + j / 13) & 1) == 0;
                S[i][j] = pack ? 20 + 40 * Hash(i, j, 8) : 0.0f;
                L[i][j] = pack ? 2 * Hash(i, j, 9) : 0.0f;
                A[i][j] = pack ? 3 * Hash(i, j, 10) : 0.0f;
            }
        solid = Copy(S);
        liquid = Copy(L);
        age = Copy(A);
        model->RunTimeStep(kHour, kDay, kMonth, kYear);
    }
    ~World() {
        if (model) model->ReleaseMemory();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    static std::vector<float> Copy(const FloatMatrix& m) {
        std::vector<float> v(static_cast<std::size_t>(kRows) * kCols);
        for (long i = 1; i <= kRows; ++i) std::memcpy(&v[static_cast<std::size_t>(i - 1) * kCols], m[i] + 1, kCols * 4);
        return v;
    }
    static void Restore(FloatMatrix& m, const std::vector<float>& v) {
        for (long i = 1; i <= kRows; ++i) std::memcpy(m[i] + 1, &v[static_cast<std::size_t>(i - 1) * kCols], kCols * 4);
    }
    FloatMatrix& Own(int back) { return *pool[pool.FirstWithoutName() - back].grid; }
    void Reset() {
        Restore(Own(9), solid);
        Restore(Own(8), liquid);
        Restore(Own(5), age);
    }
};

World& TheWorld() {
    static World w;
    return w;
}

int ThreadsOf(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

// The ordinary cell step of method 3 written out plainly, on the model's own grids.
void PlainSnowStep(World& w, float rmf) {
    const float s = 24;
    const float transzone = 1, T0R = 0, T0 = 0, CWH = 0.1f, CRFR = 1, C1 = 0.5f, C2 = 0.2f;
    const float ALBmin = 0.4f, ALBmax = 0.9f;
    FloatMatrix& S = w.Own(9);
    FloatMatrix& L = w.Own(8);
    FloatMatrix& total = w.Own(7);
    FloatMatrix& days = w.Own(6);
    FloatMatrix& age = w.Own(5);
    FloatMatrix& snow = w.Own(4);
    FloatMatrix& rain = w.Own(3);
    FloatMatrix& O = w.Own(2);
    FloatMatrix& melt = w.Own(1);
    const landuseinfo* lu = w.landuse.data();
#pragma omp parallel for schedule(runtime)
    for (long i = 1; i <= kRows; ++i) {
        const float* z = w.zone[i];
        const float* T = w.temperature[i];
        const float* P = w.precipitation[i];
        const float* u = w.wind[i];
        const float* luse = w.landusegrid[i];
        const float* elev = w.dem[i];
        float* alb = w.albedo[i];
        float* Sr = S[i];
        float* Lr = L[i];
        for (long j = 1; j <= kCols; ++j) {
            if (z[j] == kNodata) continue;
            const float t = T[j];
            const float p = P[j];
            O[i][j] = 0;
            melt[i][j] = 0;
            const float f = t > T0R + transzone ? 0.0f
                            : t <= T0R - transzone ? 1.0f
                                                   : (T0R + transzone - t) / (2 * transzone);
            Sr[j] += f * p;
            Lr[j] += (1 - f) * p;
            float M = 0;
            if (t > T0) {
                if (Sr[j] > 0) {
                    if (static_cast<double>(p) > 2.4 / s) {
                        const float e = static_cast<float>(6.1078 * std::exp(21.874 * t / (t + 265.5)));
                        M = static_cast<float>(1.2 * t / s) + (C1 + C2 * u[j]) * t / s +
                            static_cast<float>((C1 + C2 * u[j]) * (e - 6.11) / (0.662 * s)) +
                            static_cast<float>(0.0125 * p * t);
                    } else {
                        M = (t - T0) * rmf / s;
                    }
                    M = std::max(M, 0.0f);
                }
            } else {
                const float R = std::fabs(CRFR * rmf * (t - T0) / s);
                if (Lr[j] >= R) {
                    Lr[j] -= R;
                    Sr[j] += R;
                } else {
                    Sr[j] += Lr[j];
                    Lr[j] = 0;
                }
            }
            float m = std::trunc(M);
            if (m > Sr[j]) m = std::trunc(Sr[j]);
            Lr[j] += m;
            Sr[j] -= m;
            const float H = std::trunc(Sr[j] * CWH);
            if (Lr[j] > H) {
                O[i][j] = Lr[j] - H;
                if (m > 0) melt[i][j] = Lr[j] - H;
                Lr[j] = H;
            }
            snow[i][j] = f * p;
            rain[i][j] = (1 - f) * p;
            const float stored = Sr[j] + Lr[j];
            days[i][j] = stored > 5 ? 1 / s : 0.0f;
            if (t <= T0R + transzone && p > 1 && stored > 5)
                age[i][j] = 0;
            else
                age[i][j] += 1 / s;
            if (stored > 5)
                alb[j] = static_cast<float>(ALBmin + (ALBmax - ALBmin) * std::exp(-(t > 0 ? 0.05 : 0.12) * age[i][j]));
            else
                alb[j] = lu[static_cast<int>(luse[j])].AlbedoAtDate(kDay, kMonth, kYear, 1, static_cast<int>(i),
                                                                     static_cast<int>(j), elev[j]);
            total[i][j] = stored;
        }
    }
}

void BM_SnowRowLoop(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.model) {
        state.SkipWithError(("the snow model could not be built: " + w.log.str()).c_str());
        return;
    }
    const int saved = omp_get_max_threads();
    omp_set_num_threads(ThreadsOf(state));
    for (auto _ : state) {
        state.PauseTiming();
        w.Reset();
        state.ResumeTiming();
        w.model->RowLoop();
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = ThreadsOf(state);
    omp_set_num_threads(saved);
}

void BM_PlainSnowLoop(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.model) {
        state.SkipWithError("the snow model could not be built");
        return;
    }
    const int saved = omp_get_max_threads();
    omp_set_num_threads(ThreadsOf(state));
    const float rmf = w.model->SeasonalRadiationMeltFactor(kDay, kMonth);
    for (auto _ : state) {
        state.PauseTiming();
        w.Reset();
        state.ResumeTiming();
        PlainSnowStep(w, rmf);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = ThreadsOf(state);
    omp_set_num_threads(saved);
}

void BM_SnowZoneSums(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.model) {
        state.SkipWithError("the snow model could not be built");
        return;
    }
    for (auto _ : state) {
        w.model->ZoneSums();
        benchmark::DoNotOptimize(w.model->ZoneSum(0, 1));
    }
}

void BM_PlainSnowZoneSums(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.model) {
        state.SkipWithError("the snow model could not be built");
        return;
    }
    const FloatMatrix* grids[] = {&w.Own(2), &w.Own(1), &w.Own(9), &w.Own(6), &w.Own(5), &w.Own(4), &w.Own(3),
                                  &w.albedo};
    const FloatMatrix& liquid = w.Own(8);
    std::vector<double> sums(8 * (kZones + 1));
    for (auto _ : state) {
        for (long i = 1; i <= kRows; ++i) {
            const float* z = w.zone[i];
            const float* wt = w.relcell[i];
            const float* v[8];
            for (int k = 0; k < 8; ++k) v[k] = (*grids[k])[i];
            const float* l = liquid[i];
            for (long j = 1; j <= kCols; ++j) {
                const int zi = w.codemap[static_cast<std::size_t>(z[j])];
                const double weight = wt[j];
                for (int k = 0; k < 8; ++k) {
                    const float value = k == 2 ? v[k][j] + l[j] : v[k][j];
                    sums[static_cast<std::size_t>(k * (kZones + 1) + zi)] += weight * value;
                }
            }
        }
        benchmark::DoNotOptimize(sums.data());
    }
}

}  // namespace

BENCHMARK(BM_SnowRowLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSnowLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnowZoneSums)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSnowZoneSums)->Unit(benchmark::kMillisecond)->UseRealTime();
