// The periphery of the soil model on 1000 x 1000 cells.
//
// One irrigation step of 100 subbasins, beside a plain loop that reads the zone, code and
// precipitation grids and writes "irrigation_amounts". The irrigation cells, in fields of
// 250 x 250: a quarter each scheduled from groundwater and from surface water (both irrigate on
// the day), soil-moisture controlled from groundwater, and without irrigation. The river left by
// routing covers half of the surface-water demand, so every step also rescales. No
// "RelCellArea": the cells weigh 1.
//
// ComputeMaxPumping of the soil model (ten 0.1 m layers, two soil types, an irrigation table,
// groundwater surfaces in every layer) beside a plain row loop that reads "groundwater_level"
// and "soil_types" and writes one value per cell, the pumpable water looked up by type and layer
// in a table of its own (no zone grid, no checks), each on 1 and on 8 threads. The soil model's
// basin, its grid pool and the model are built once and shared by its cases.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SoilBasin.h"
#include "framework/memory_handling.h"
#include "routing/irrigationclass.h"
#include "settings/irrigationinfo.h"
#include "settings/landuseinfo.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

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
        bench::NumberZones(codemap, zones, kZones);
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
    if (!bench::Built(state, w.model != nullptr, "the irrigation model could not be built")) return;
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

// ---------------------------------------------------------------- pumping capacity

namespace {

constexpr int kLayers = bench::kSoilLayers;

class PeripherySoil : public unsatzonmodellklasse {
public:
    using unsatzonmodellklasse::unsatzonmodellklasse;
    using unsatzonmodellklasse::groundwater_level;
    using unsatzonmodellklasse::Max_Pumping;
};

// The basin: named grids in a pool, the model-wide tables and the soil model on them.
struct PeripheryWorld {
    memory_handling mem;
    GridGeometry g{kCols, kRows, 0, 0, 100, kNodata};
    gridpool pool;
    std::vector<std::unique_ptr<FloatMatrix>> grids;
    std::vector<RowRange> rows = std::vector<RowRange>(kRows + 1);
    std::vector<soilinfo> soil;
    std::vector<landuseinfo> uses;
    std::vector<irrigationinfo> irrigation = std::vector<irrigationinfo>(2);
    std::vector<int> codemap = std::vector<int>(2, 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    std::vector<statinfo> reg = std::vector<statinfo>(100);
    bench::BenchFolder folder{"qk_periphery"};
    const std::filesystem::path dir = folder.path();
    SubmodelSettings settings;
    std::ostringstream log;
    std::unique_ptr<PeripherySoil> model;
    const FloatMatrix* soiltypes = nullptr;
    FloatMatrix plainout = mem.matrix(0, kRows, 0, kCols);
    std::vector<float> plaintable;  // the plain loop's water per soil type and layer
    bool ok = false;

    // A grid of the pool under name, set cell by cell.
    template <class F>
    FloatMatrix& Add(const std::string& name, F value) {
        grids.push_back(std::make_unique<FloatMatrix>(mem.matrix(0, kRows, 0, kCols)));
        FloatMatrix& m = *grids.back();
        for (long i = 1; i <= kRows; ++i)
            for (long j = 1; j <= kCols; ++j) m[i][j] = value(i, j);
        // Entries from 1 on in the order of the calls: the zone grid first, the elevation second.
        bench::RegisterGrids(pool, {{name, &m}}, static_cast<int>(grids.size()));
        return m;
    }

    PeripheryWorld() {
        for (int i = 1; i <= kRows; ++i) rows[static_cast<std::size_t>(i)] = RowRange{1, kCols};
        const auto one = [](long, long) { return 1.0f; };
        Add("[zone_grid]", bench::SoilZoneOf);
        Add("[elevation_model]", bench::SoilElevationOf);
        Add("zonegrid_soilmodel", bench::SoilZoneOf);
        soiltypes = &Add("soil_types", bench::SoilTypeOf);
        for (const char* n : {"slope_angle", "landuse1", "root_depth1", "vegetation_coverage_degree1",
                              "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                              "potential_evaporation", "real_evaporation", "precipitation", "irrigation_codes"})
            Add(n, one);
        bench::FillTwoSoilTypes(soil);
        bench::FillSoilLandUse(uses);
        irrigation[0].code = 1;
        irrigation[1].code = 1;
        irrigation[1].name = "field";
        irrigation[1].method = 3;
        irrigation[1].origin = 1;
        irrigation[1].psi_dry = 0.5;
        irrigation[1].psi_wet = 3.0;

        SoilSection section;
        section.codes = std::to_string(bench::kSoilZones);
        settings = bench::SoilSettings(section, dir, pool, codemap, zones, rows, g);
        settings.soil = soil.data();
        settings.landuse = uses.data();

        int status = 0;
        model = bench::BuildSoilModel<PeripherySoil>(status, log, reg, settings, irrigation.data(), dir);
        ok = status == 0;
        if (!ok) return;
        plaintable.assign(3 * (kLayers + 1), 0.0f);
        for (int t = 1; t <= 2; ++t)
            for (int f = 1; f < kLayers; ++f) {
                double sum = 0;
                for (int l = f; l < kLayers; ++l) sum += 1000 * 0.1 * (0.42 - soil[t].ThetaFromSuction(l, 3.45));
                plaintable[static_cast<std::size_t>(t * (kLayers + 1) + f)] = static_cast<float>(sum);
            }
        // Groundwater surfaces in every layer, the last one included.
        for (long i = 1; i <= kRows; ++i)
            for (long j = 1; j <= kCols; ++j)
                model->groundwater_level[i][j] = static_cast<float>(1 + (i * 7 + j * 3) % kLayers);
    }
    ~PeripheryWorld() {
        if (model) model->ReleaseMemory();
    }

    // One value per cell from the groundwater layer and the soil type, in a parallel row loop.
    void PlainPumpingLoop() {
        const FloatMatrix& level = model->groundwater_level;
        const FloatMatrix& types = *soiltypes;
        const float* table = plaintable.data();
#pragma omp parallel for schedule(runtime)
        for (long i = 1; i <= kRows; ++i) {
            const float* l = level[i];
            const float* t = types[i];
            float* out = plainout[i];
            for (long j = 1; j <= kCols; ++j) out[j] = table[static_cast<int>(t[j]) * (kLayers + 1) + static_cast<int>(l[j])];
        }
    }
};

PeripheryWorld& TheWorld() {
    static PeripheryWorld w;
    return w;
}

// Runs body on the state's thread count (its first argument).
template <class Body>
void Measure(benchmark::State& state, Body body) {
    PeripheryWorld& w = TheWorld();
    if (!bench::Built(state, w.ok, "the soil model could not be built:\n" + w.log.str())) return;
    bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) {
        body(w);
        benchmark::ClobberMemory();
    }
}

void BM_ComputeMaxPumping(benchmark::State& state) {
    Measure(state, [](PeripheryWorld& w) { w.model->ComputeMaxPumping(); });
}

void BM_MaxPumpingPlainLoop(benchmark::State& state) {
    Measure(state, [](PeripheryWorld& w) { w.PlainPumpingLoop(); });
}

}  // namespace

BENCHMARK(BM_ComputeMaxPumping)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaxPumpingPlainLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
