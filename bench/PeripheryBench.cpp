// The periphery of the soil model: one irrigation step on 1000 x 1000 cells of 100 subbasins,
// beside a plain loop that reads the zone, code and precipitation grids and writes
// "irrigation_amounts".
//
// The irrigation cells, in fields of 250 x 250: a quarter each scheduled from groundwater and
// from surface water (both irrigate on the day), soil-moisture controlled from groundwater, and
// without irrigation. The river left by routing covers half of the surface-water demand, so
// every step also rescales. No "RelCellArea": the cells weigh 1.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/memory_handling.h"
#include "routing/irrigationclass.h"
#include "settings/irrigationinfo.h"

namespace {

constexpr int kRows = 1000;
constexpr int kCols = 1000;
constexpr int kZones = 100;
constexpr float kNodata = -9999.0f;

const char* const kIrrigationGrids[] = {"[zone_grid]", "precipitation", "irrigation_codes", "Max_Pumping",
                                        "irrigation_amounts", "SB_1_grid", "SBLOW_grid", "SBHIGH_grid",
                                        "root_depth1"};
enum { kZone, kP, kCode, kPump, kI, kS, kLo, kHi, kRoot, kIrrigationGridCount };

irrigationinfo Scheduled(int origin) {
    irrigationinfo t;
    t.method = 1;
    t.origin = origin;
    t.tabcnt = 3;
    t.month = {0, 5, 6, 6};
    t.day = {0, 20, 1, 10};
    t.amount = {0, 4, 5, 6};
    return t;
}

struct IrrigationWorld {
    bench::BenchFolder folder{"qk_irbench"};
    memory_handling mem;
    gridpool pool;
    std::vector<FloatMatrix> grids;
    FloatMatrix plainI;
    std::vector<RowRange> rows = std::vector<RowRange>(kRows + 1, RowRange{1, kCols});
    std::vector<int> codemap = std::vector<int>(kZones + 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(kZones + 1);
    std::vector<irrigationinfo> table = std::vector<irrigationinfo>(4);
    ZoneArrays maxirrig, fromreservoirs, abfrel;
    RoutingTarget target;
    std::ostringstream log;
    std::unique_ptr<irrigationclass> model;

    float& At(int g, int i, int j) { return grids[static_cast<std::size_t>(g)][i][j]; }

    IrrigationWorld() {
        rows[0] = RowRange{0, 0};
        grids.reserve(kIrrigationGridCount);
        std::vector<std::pair<std::string, FloatMatrix*>> named;
        for (int g = 0; g < kIrrigationGridCount; ++g) {
            grids.push_back(mem.matrix(0, kRows, 0, kCols));
            named.emplace_back(kIrrigationGrids[g], &grids.back());
        }
        plainI = mem.matrix(0, kRows, 0, kCols);
        bench::RegisterGrids(pool, named);
        for (int i = 1; i <= kRows; ++i)
            for (int j = 1; j <= kCols; ++j) {
                const double x = 0.01 * i + 0.013 * j;
                At(kZone, i, j) = static_cast<float>(1 + (i - 1) / 10);  // ten rows per subbasin
                At(kP, i, j) = static_cast<float>(2 + std::sin(x));
                At(kCode, i, j) = static_cast<float>(((i - 1) / 250 + (j - 1) / 250) % 4);  // fields of each type
                At(kPump, i, j) = static_cast<float>(3 + 3 * std::cos(x));
                At(kS, i, j) = static_cast<float>(0.2 + 0.1 * std::sin(2 * x));
                At(kLo, i, j) = 0.22f;
                At(kHi, i, j) = 0.3f;
                At(kRoot, i, j) = 0.5f;
            }
        for (int z = 1; z <= kZones; ++z) {
            codemap[static_cast<std::size_t>(z)] = z;
            zones[static_cast<std::size_t>(z)].zonenwert = z;
            zones[static_cast<std::size_t>(z)].rel = 1.0 / kZones;
        }
        zones[0].rel = 1;
        table[0].code = 3;
        table[1] = Scheduled(1);
        table[2] = Scheduled(2);
        table[3].method = 3;
        table[3].origin = 1;
        for (ZoneArrays* a : {&maxirrig, &fromreservoirs, &abfrel}) a->assign(2, std::vector<float>(kZones + 1, 0.0f));
        target.downstream.assign(kZones + 1, 0);
        for (int z = 1; z < kZones; ++z) target.downstream[static_cast<std::size_t>(z)] = z + 1;

        const auto path = folder.path() / "irrigation.cntrl";
        const std::string d = folder.path().string() + "/";
        std::ofstream(path) << "[irrigation]\n1\n1440\n" << d << "gw.stat 2001\n" << d << "sw.stat 2001\n";
        const SubmodelSettings s =
            bench::BasinSettings(path, pool, codemap, zones, rows, kZones,
                                 GridGeometry{kCols, kRows, 0, 0, 100, kNodata}, Date{24, 31, 12, 2100}, 1000000);
        int status = 0;
        model = std::make_unique<irrigationclass>(status, log, nullptr, 0, "irrigation", s, table.data());
        if (status != 0) {
            model.reset();
            return;
        }
        model->SetMaxIrrigArrays(&maxirrig, &fromreservoirs);
        model->SetRoutingTarget(&target);
        model->SetAbfrel(&abfrel);
    }
    ~IrrigationWorld() {
        if (model) model->ReleaseMemory();
    }
    // What routing leaves: river water for half of the surface-water demand.
    void LeaveRiverWater() {
        for (int z = 1; z <= kZones; ++z) maxirrig[0][static_cast<std::size_t>(z)] = 0.5f;
    }
};

IrrigationWorld& TheIrrigationWorld() {
    static IrrigationWorld w;
    return w;
}

void BM_IrrigationStep(benchmark::State& state) {
    IrrigationWorld& w = TheIrrigationWorld();
    if (!w.model) {
        state.SkipWithError("the irrigation model could not be built");
        return;
    }
    bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) {
        w.LeaveRiverWater();
        w.model->RunTimeStep(24, 1, 6, 2001);
        benchmark::ClobberMemory();
    }
}

// Reads the zone, code and precipitation grids and writes one amount per cell.
void BM_IrrigationPlainLoop(benchmark::State& state) {
    IrrigationWorld& w = TheIrrigationWorld();
    bench::ThreadCount threads(bench::ThreadsOf(state));
    const FloatMatrix& zone = w.grids[kZone];
    const FloatMatrix& code = w.grids[kCode];
    const FloatMatrix& rain = w.grids[kP];
    for (auto _ : state) {
        for (long i = 1; i <= kRows; ++i) {
            const float* z = zone[i];
            const float* c = code[i];
            const float* p = rain[i];
            float* I = w.plainI[i];
            for (long j = 1; j <= kCols; ++j) I[j] = z[j] > kNodata && c[j] >= 1 ? 0.1f * p[j] : 0.0f;
        }
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_IrrigationStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IrrigationPlainLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
