// The irrigation step on hand-made grids: one row of cells, each its own case, with the soil
// model's grids, routing's arrays and the precipitation set by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "routing/irrigationclass.h"
#include "settings/irrigationinfo.h"
#include "support/TestModelObject.h"

namespace {

// Exposes the step's grids and arrays.
class TestIrrigation : public irrigationclass {
public:
    using irrigationclass::irrigationclass;
    using irrigationclass::withdrawals;
};

// A type of the irrigation table; scheduled types get rows of (month, day, amount).
irrigationinfo Type(int method, int origin, const std::vector<std::vector<double>>& rows = {}) {
    irrigationinfo t;
    t.method = method;
    t.origin = origin;
    t.tabcnt = static_cast<int>(rows.size());
    t.month.assign(1, 0);
    t.day.assign(1, 0);
    t.amount.assign(1, 0);
    for (const auto& r : rows) {
        t.month.push_back(static_cast<long>(r[0]));
        t.day.push_back(static_cast<long>(r[1]));
        t.amount.push_back(r[2]);
    }
    return t;
}

const char* const kGrids[] = {"precipitation", "irrigation_codes", "Max_Pumping", "irrigation_amounts",
                              "SB_1_grid",     "SBLOW_grid",       "SBHIGH_grid", "root_depth1"};
enum { kP, kCode, kPump, kI, kS, kLo, kHi, kRoot, kGridCount };

struct Cells {
    TempDir dir;
    memory_handling mem;
    gridpool pool;
    int ncols;
    int nzones;
    FloatMatrix zone;
    std::vector<FloatMatrix> grids;
    std::vector<RowRange> rows;
    std::vector<int> codemap;
    std::vector<zoneinfo> zones;
    std::vector<irrigationinfo> table = std::vector<irrigationinfo>(1);
    ZoneArrays maxirrig, fromreservoirs, abfrel;
    RoutingTarget target;
    std::vector<riverflow_table> riverflow;
    std::vector<tracerinfo> tracers;
    FloatMatrix tracerinput, soilconc, weights;
    std::ostringstream log;
    std::vector<statinfo> reg = std::vector<statinfo>(8);
    std::unique_ptr<TestIrrigation> model;

    // Cells 1..n of subbasin codes (the code map knows 1..nzones), every cell of weight 1.
    explicit Cells(const std::vector<float>& zonecodes, int subbasins = 1)
        : ncols(static_cast<int>(zonecodes.size())), nzones(subbasins), rows(2, RowRange{1, ncols}) {
        rows[0] = RowRange{0, 0};
        zone = mem.matrix(0, 1, 0, ncols);
        for (int j = 1; j <= ncols; ++j) zone[1][j] = zonecodes[static_cast<std::size_t>(j - 1)];
        pool[1].name = "[zone_grid]";
        pool[1].grid = &zone;
        grids.reserve(kGridCount);
        for (int g = 0; g < kGridCount; ++g) {
            grids.push_back(mem.matrix(0, 1, 0, ncols));
            pool[g + 2].name = kGrids[g];
            pool[g + 2].filename = kGrids[g];
            pool[g + 2].grid = &grids.back();
        }
        codemap.assign(static_cast<std::size_t>(nzones) + 1, 0);
        zones.assign(static_cast<std::size_t>(nzones) + 1, zoneinfo{});
        zones[0].rel = ncols;
        for (int z = 1; z <= nzones; ++z) {
            codemap[static_cast<std::size_t>(z)] = z;
            zones[static_cast<std::size_t>(z)].zonenwert = z;
            zones[static_cast<std::size_t>(z)].rel = 1.0 / nzones;
        }
        for (ZoneArrays* a : {&maxirrig, &fromreservoirs})
            a->assign(2, std::vector<float>(static_cast<std::size_t>(nzones) + 1, 0.0f));
        abfrel.assign(2, std::vector<float>(static_cast<std::size_t>(nzones) + 1, 1.0f));
        target.downstream.assign(static_cast<std::size_t>(nzones) + 1, 0);
    }
    float* Row(int g) { return grids[static_cast<std::size_t>(g)][1]; }
    void Set(int g, const std::vector<float>& values) {
        for (int j = 1; j <= ncols; ++j) Row(g)[j] = values[static_cast<std::size_t>(j - 1)];
    }
    std::vector<float> Get(int g) { return std::vector<float>(Row(g) + 1, Row(g) + ncols + 1); }

    void AddWeights(const std::vector<float>& values) {
        weights = mem.matrix(0, 1, 0, ncols);
        for (int j = 1; j <= ncols; ++j) weights[1][j] = values[static_cast<std::size_t>(j - 1)];
        const int k = pool.FirstWithoutName();
        pool[k].name = "RelCellArea";
        pool[k].grid = &weights;
    }

    // One tracer whose input water carries 4 and whose soil water carries 8.
    void AddTracer() {
        tracers.resize(2);
        tracers[1].name = "chl";
        tracers[1].path = (dir.path() / "").string();
        tracers[1].statext = "sta";
        tracers[1].gridext = "grd";
        tracerinput = mem.matrix(0, 1, 0, ncols);
        soilconc = mem.matrix(0, 1, 0, ncols);
        for (int j = 1; j <= ncols; ++j) {
            tracerinput[1][j] = 4;
            soilconc[1][j] = 8;
        }
        const int k = pool.FirstWithoutName();
        pool[k].name = "concflux_tracer_1_input";
        pool[k].grid = &tracerinput;
        pool[k + 1].name = "concstor_tracer_1_unsatzon_model";
        pool[k + 1].grid = &soilconc;
    }

    // Builds the model with the driver's links and returns its status.
    int Build(const std::string& dt, const std::string& swcode = "2001", const std::string& gwcode = "2001") {
        table[0].code = static_cast<int>(table.size()) - 1;
        const auto path = dir.path() / "run.cntrl";
        std::ofstream(path) << "[irrigation]\n1\n"
                            << dt << "\n"
                            << (dir.path() / "gw.stat").string() << " " << gwcode << "\n"
                            << (dir.path() / "sw.stat").string() << " " << swcode << "\n";
        SubmodelSettings s;
        s.controlfile = path.string();
        s.reportinterval = 1000000;
        s.pool = &pool;
        s.zonecodemap = codemap.data();
        s.zonetable = zones.data();
        s.rowrange = rows.data();
        s.nzones = nzones;
        s.maxzonecode = nzones;
        s.geometry = GridGeometry{ncols, 1, 0, 0, 1000, -9999.0f};
        s.end = Date{24, 31, 12, 2100};
        int status = 0;
        model = std::make_unique<TestIrrigation>(status, log, &reg, static_cast<int>(reg.size()), "irrigation", s,
                                                 table.data());
        if (status != 0) return status;
        const int ntr = static_cast<int>(tracers.size()) - 1;
        if (ntr > 0) {
            model->InitTracers(status, ntr, tracers.data(), &reg, static_cast<int>(reg.size()));
            if (status != 0) return status;
        }
        model->SetRiverflowTable(riverflow.empty() ? nullptr : riverflow.data());
        model->LookUpTracerStorageGrids();
        model->SetMaxIrrigArrays(&maxirrig, &fromreservoirs);
        model->SetRoutingTarget(&target);
        model->SetAbfrel(&abfrel);
        return 0;
    }
    ~Cells() {
        if (!model) return;
        model->ReleaseTracers();
        model->ReleaseMemory();
    }
    FloatMatrix& Pool(const std::string& name) {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return *pool[k].grid;
        throw 33;
    }
};

void ExpectCells(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(got[j], want[j], 1e-4) << "cell " << j + 1;
}

}  // namespace

TEST(Irrigation, SoilMoistureControlledInSubDailyAndDailySteps) {
    // Moisture of the root zone per step, below SBLOW 0.2 at first, then between the thresholds,
    // then at SBHIGH 0.3; root depth 0.5 m and ample pumping capacity.
    const std::vector<float> moisture = {0.1f, 0.15f, 0.25f, 0.3f, 0.1f};
    struct Case {
        const char* dt;
        std::vector<float> amounts;  // per step
    };
    const float start = 0.2f * 0.5f * 1000;
    const Case cases[] = {
        // Sub-daily: started below SBLOW it goes on with the same amount until SBHIGH.
        {"60", {start * 60 / 1440, start * 60 / 1440, start * 60 / 1440, 0, start * 60 / 1440}},
        // Daily: it stops in the first step not below SBLOW.
        {"1440", {start, start, 0, 0, start}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        Cells w({1});
        w.table.push_back(Type(3, 1));
        ASSERT_EQ(w.Build(c.dt), 0) << w.log.str();
        w.Set(kCode, {1});
        w.Set(kPump, {1e6f});
        w.Set(kLo, {0.2f});
        w.Set(kHi, {0.3f});
        w.Set(kRoot, {0.5f});
        for (std::size_t k = 0; k < moisture.size(); ++k) {
            w.Set(kS, {moisture[k]});
            w.Set(kP, {1});
            w.model->RunTimeStep(static_cast<long>(k) + 1, 1, 6, 2000);
            ExpectCells(w.Get(kI), {c.amounts[k]});
            ExpectCells(w.Get(kP), {1 + c.amounts[k]});
        }
    }
}

TEST(Irrigation, ScheduledGroundwaterIsCappedByThePumpingCapacityAndRaisesPrecipitation) {
    Cells w({1, 1, 1, 1});
    w.table.push_back(Type(1, 1, {{6, 2, 5}, {6, 3, 7}}));
    ASSERT_EQ(w.Build("720"), 0) << w.log.str();
    w.Set(kCode, {1, 1, 1, 1});
    w.Set(kPump, {0, 1.5f, 2.5f, 10});
    w.Set(kP, {0, 1, 2, 3});
    w.model->RunTimeStep(12, 2, 6, 2000);
    ExpectCells(w.Get(kI), {0, 1.5f, 2.5f, 2.5f});
    ExpectCells(w.Get(kP), {0, 2.5f, 4.5f, 5.5f});
    w.model->RunTimeStep(24, 4, 6, 2000);  // no row for the day
    ExpectCells(w.Get(kI), {0, 0, 0, 0});
    ExpectCells(w.Get(kP), {0, 2.5f, 4.5f, 5.5f});
    w.model->FlushBuffers();
    std::ifstream in(w.dir.path() / "gw.stat");
    std::string line;
    for (int k = 0; k < 4; ++k) std::getline(in, line);
    EXPECT_EQ(line, "2000\t 6\t 2\t12\t1.625000\t1.625000") << line;
}

TEST(Irrigation, CellsWithoutATypeGetNothingAndCellsOutsideTheZonesNodata) {
    // Codes: none, above the type count, a type of method 0, nodata; then a cell outside the zones.
    Cells w({1, 1, 1, 1, -9999});
    w.table.push_back(Type(1, 2, {{6, 1, 5}}));
    w.table.push_back(Type(0, 1));
    ASSERT_EQ(w.Build("1440"), 0) << w.log.str();
    w.Set(kCode, {0.5f, 3, 2, -9999, 1});
    w.Set(kI, {7, 7, 7, 7, 7});
    w.Set(kP, {1, 1, 1, 1, 1});
    w.model->RunTimeStep(24, 1, 6, 2000);
    ExpectCells(w.Get(kI), {0, 0, 0, 0, -9999});
    ExpectCells(w.Get(kP), {1, 1, 1, 1, 1});
    // Every valid cell counts 0 in both sums.
    EXPECT_EQ(w.model->withdrawals[1].n, 4);
    EXPECT_EQ(w.model->withdrawals[1].sx, 0);
}

TEST(Irrigation, SurfaceWaterSupply) {
    // Two subbasins, the first draining into the second; subbasin 1 asks for 5 mm, subbasin 2
    // for nothing; a cell of code 9 lies outside the code map and belongs to no subbasin.
    struct Case {
        const char* what;
        float river1, river2;  // what routing left in maxirrig
        float reservoir1;      // and in maxirrigFromReservoirs
        float amount1;         // the irrigation of subbasin 1
        float ratio1;
        float reservoirshare1;
        float outside;  // the cell of no subbasin: none of the water rescaled to subbasin 0
    };
    const Case cases[] = {
        {"short river", 3, 10, 0, 3, 0.6f, 0, 0},
        {"enough river", 8, 10, 0, 5, 1, 0, 0},
        {"no water yet", 0, 0, 0, 0, 0, 0, 0},
        // The reservoir covers all: no river water, no rescaling.
        {"reservoir", 3, 10, 10, 5, 1, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cells w({1, 2, 9}, 2);
        w.table.push_back(Type(1, 2, {{6, 1, 5}}));
        w.target.downstream = {0, 2, 0};
        w.riverflow.resize(3);
        for (int z : {1, 2}) {
            w.riverflow[static_cast<std::size_t>(z)].routing_index = 1;
            w.riverflow[static_cast<std::size_t>(z)].area = 2;
            w.riverflow[static_cast<std::size_t>(z)].flowm3s = 1;
            w.riverflow[static_cast<std::size_t>(z)].flow_mm[0] = 1.0 / 2 * 1440 * 0.06;
        }
        ASSERT_EQ(w.Build("1440"), 0) << w.log.str();
        w.Set(kCode, {1, 0, 1});
        w.maxirrig[0] = {0, c.river1, c.river2};
        w.fromreservoirs[0] = {0, c.reservoir1, 0};
        w.model->RunTimeStep(24, 1, 6, 2000);
        ExpectCells(w.Get(kI), {c.amount1, 0, c.outside});
        EXPECT_NEAR(w.maxirrig[0][1], c.ratio1, 1e-6);
        EXPECT_EQ(w.maxirrig[0][2], 1.0f);  // no demand: ratio 1
        EXPECT_NEAR(w.fromreservoirs[0][1], c.reservoirshare1, 1e-6);
        // The withdrawal table holds the step's (rescaled) demand per subbasin.
        EXPECT_NEAR(w.model->withdrawals[1].sx, c.amount1, 1e-5);
        EXPECT_EQ(w.model->withdrawals[2].sx, 0);
        // Both channel entries lose the river water served to subbasin 1 (over 1.5 km2).
        const double served = std::min(5.0f - c.reservoirshare1, c.river1);
        const double m3s = std::max(0.0, 1 - served * 3 * 0.5 / (0.06 * 1440));
        for (int z : {1, 2}) {
            EXPECT_NEAR(w.riverflow[static_cast<std::size_t>(z)].flowm3s, m3s, 1e-9) << z;
            EXPECT_NEAR(w.riverflow[static_cast<std::size_t>(z)].flow_mm[0], m3s / 2 * 1440 * 0.06, 1e-9) << z;
        }
    }
}

TEST(Irrigation, ConcentrationOfTheWaterArrivingAtTheSurface) {
    // Groundwater into rain, river water on a dry cell, rain alone, and neither rain nor irrigation.
    Cells w({1, 1, 1, 1});
    w.AddTracer();
    w.table.push_back(Type(1, 1, {{6, 1, 5}}));
    w.table.push_back(Type(1, 2, {{6, 1, 5}}));
    w.table.push_back(Type(1, 2, {{7, 1, 5}}));
    ASSERT_EQ(w.Build("1440"), 0) << w.log.str();
    w.Set(kCode, {1, 2, 3, 3});
    w.Set(kPump, {10, 10, 10, 10});
    w.Set(kP, {5, 0, 2, 0});
    w.maxirrig[0][1] = 100;
    w.maxirrig[1][1] = 2;  // the river's concentration
    w.model->RunTimeStep(24, 1, 6, 2000);
    ExpectCells(w.Get(kI), {5, 5, 0, 0});
    ExpectCells(w.Get(kP), {10, 5, 2, 0});
    const std::vector<float> want = {(5 * 4 + 5 * 8) / 10.0f, 2, 4, 0};
    for (const char* grid : {"concflux_tracer_1_irrigation", "concstor_tracer_1_irrigation"}) {
        SCOPED_TRACE(grid);
        const FloatMatrix& c = w.Pool(grid);
        ExpectCells(std::vector<float>(c[1] + 1, c[1] + 5), want);
    }
}

TEST(Irrigation, ShortRiverWaterLeavesGroundwaterIrrigationAlone) {
    Cells w({1, 1});
    w.table.push_back(Type(1, 1, {{6, 1, 5}}));
    w.table.push_back(Type(1, 2, {{6, 1, 5}}));
    ASSERT_EQ(w.Build("1440"), 0) << w.log.str();
    w.Set(kCode, {1, 2});
    w.Set(kPump, {10, 10});
    w.maxirrig[0][1] = 1;  // 40 % of the mean surface-water demand of 2.5 mm
    w.model->RunTimeStep(24, 1, 6, 2000);
    ExpectCells(w.Get(kI), {5, 2});
    // Routing is asked for the river water only: its mean over both cells.
    EXPECT_NEAR(w.model->withdrawals[1].sx / w.model->withdrawals[1].RelCellSum, 1, 1e-6);
}

TEST(Irrigation, BadSetUpStops) {
    struct Case {
        const char* what;
        const char* missing;  // a grid left out of the pool
        const char* gwcode;
        int error;
        const char* message;
    };
    const Case cases[] = {
        {"no pumping capacity", "Max_Pumping", "2001", 33,
         "Max_Pumping not found in memory,\nThese data are needed within irrigation"},
        {"no root depth", "root_depth1", "2001", 33, "root_depth1 not found in memory"},
        {"no code of the groundwater statistic", "", "x", 17,
         "error in control file, name of the groundwater irrigation statfile in irrigationnot found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cells w({1});
        w.table.push_back(Type(3, 1));
        for (int k = 1; k < gridpool::kFull; ++k)
            if (w.pool[k].name == c.missing) w.pool[k].name = "left out";
        EXPECT_EQ(w.Build("1440", "2001", c.gwcode), c.error);
        EXPECT_NE(w.log.str().find(c.message), std::string::npos) << w.log.str();
        w.model.reset();
    }
}

TEST(Irrigation, RescaledSumsWithCellWeightsLeaveOutZoneValuesOf0) {
    // Zone value 0 belongs to subbasin 1 too, but only cells above 0 are rescaled and reach the
    // surface.
    Cells w({1, 1, 0});
    w.codemap[0] = 1;
    w.AddWeights({1, 3, 2});
    w.table.push_back(Type(1, 2, {{6, 1, 5}}));
    ASSERT_EQ(w.Build("1440"), 0) << w.log.str();
    w.Set(kCode, {1, 1, 1});
    w.maxirrig[0][1] = 2.5f;  // half of the weighted mean demand of 5 mm
    w.model->RunTimeStep(24, 1, 6, 2000);
    ExpectCells(w.Get(kI), {2.5f, 2.5f, 5});
    ExpectCells(w.Get(kP), {2.5f, 2.5f, 0});
    const zoneinfo& t = w.model->withdrawals[1];
    EXPECT_EQ(t.n, 2);
    EXPECT_EQ(t.RelCellSum, 4);
    EXPECT_EQ(t.sx, 10);
}
