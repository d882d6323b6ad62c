// The groundwater model through the program: the set-up's reading and its errors with the soil
// model off, whole runs on small basins whose soil-model grids are read as standard grids, and
// runs with the soil model on, with routing for the river exchange.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "support/GroundwaterSection.h"
#include "support/OutputFiles.h"
#include "support/RoutingModelSetUp.h"
#include "support/TestModelObject.h"

namespace {

ChildProcess::Result RunModel(const ControlFileFixture& f, const TempDir& dir, const std::vector<std::string>& env = {}) {
    f.Write(dir.path());
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), env).Finish(60000);
}

const char* const kMissingRecharge =
    "groundwater_recharge not found in memory,\nThese data are needed within groundwater_flow \n";

// The fixture's 2 x 2 basin with the groundwater model on and the soil model off.
ControlFileFixture SetUpOnly(const GroundwaterSection& s, bool ponds = false) {
    ControlFileFixture f;
    f.Set("groundwater_flow", s.Text());
    if (ponds) {
        f.File("pond.asc", ControlFileFixture::AsciiGrid({{0, 0}, {0, 0}}, 0, 0, 1000));
        f.Set("standard_grids", "1\npond.asc ponding_storage 0\n");
    }
    return f;
}

}  // namespace

// The Use-Pond-Flag line: only its first character counts, and a line without a flag is read
// again as the first head-grid name. Every variant reads the layer lines whole and stops at the
// first grid look-up, not with a read error.
TEST(GroundwaterRun, UsePondFlagVariantsReadTheLayerLines) {
    const std::string prefix = "in modul groundwater_flow: ";
    struct Case {
        const char* line;
        bool pondgrid;
        std::string message;
    } cases[] = {
        {"1 use ponds", true,
         "Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model\n"},
        {"1 use ponds", false,
         "Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model\n"},
        {"0 no ponds", false, "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model\n"},
        {"", false, "no POND-Grid will be used because Use-Pond-Flag is not present\n"},
        // Read again as the first head-grid name "1": the word after it is no write code.
        {" 1 blank first", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        GroundwaterSection s;
        s.pondline = c.line;
        const auto r = RunModel(SetUpOnly(s, c.pondgrid), dir);
        const std::string out = WithoutBuildStamps(r.output);
        if (c.message.empty()) {
            EXPECT_EQ(r.exitcode, 17);
            EXPECT_NE(out.find(prefix + "no POND-Grid will be used because Use-Pond-Flag is not present\n"),
                      std::string::npos);
            EXPECT_NE(out.find("error in control file, Writegrid (hydraulic heads) in groundwater_flownot found!\n"),
                      std::string::npos)
                << out;
            continue;
        }
        EXPECT_EQ(r.exitcode, 33);
        EXPECT_NE(out.find("initializing module groundwater_flow\nfile gwflow, compiled at <build>\n" + prefix +
                           c.message),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(kMissingRecharge), std::string::npos) << out;
        EXPECT_EQ(out.find("error in control file"), std::string::npos) << out;
    }
}

TEST(GroundwaterRun, BadSectionValuesStopTheSetUp) {
    struct Case {
        const char* what;
        std::string cell;
        std::string layers;
        int error;
        std::string message;
    } cases[] = {
        {"row beyond the grid", "3 1", "2", 8,
         "in modul groundwater_flow\nrow index (3) for output-cell must be between 1 and 2 \n"},
        {"negative row", "-1 1", "2", 8,
         "in modul groundwater_flow\nrow index (-1) for output-cell must be between 1 and 2 \n"},
        {"column beyond the row", "1 3", "2", 9,
         "in modul groundwater_flow:\ncolumn index (3) for output-cell must be between 1 and 2 \n"
         "all other cells in this row are nodata!\n"},
        {"row 0 with a column", "0 1", "2", 9, "column index (1) for output-cell must be between 1 and 2 \n"},
        {"no layer", "0 0", "0", 17, "error in control file, number of layers in groundwater_flownot found!\n"},
        {"missing value", "0", "2", 17,
         "error in control file, control_row/column for control point fluxes in groundwater_flownot found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        GroundwaterSection s;
        s.controlcell = c.cell;
        s.layers = c.layers;
        const auto r = RunModel(SetUpOnly(s), dir);
        EXPECT_EQ(r.exitcode, c.error);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // The control cell is checked before the pond line is read.
        EXPECT_EQ(r.output.find("Use-Pond-Flag"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Program aborted with exit code " + std::to_string(c.error) + "\n"),
                  std::string::npos);
    }
}

namespace {

// The tab-separated fields of a line.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    std::string v;
    while (std::getline(in, v, '\t')) f.push_back(v);
    return f;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

// Two layers on nrows x ncols cells of 100 m for the given days, the water table 25 m below the
// surface at 150 m; layer 2, of the given storage coefficient, between fixed heads: west(row) in
// the first column, 90 m in the last.
template <class West>
GroundwaterBasin TwoLayersBetweenFixedHeads(int nrows, int ncols, int days, double storage, West west) {
    GroundwaterBasin b;
    b.nrows = nrows;
    b.ncols = ncols;
    b.cellsize = 100;
    b.days = days;
    b.Layers(2);
    b.Grid("groundwater_distance", b.Uniform(-25));
    b.Grid("gw_storage_coeff_2", b.Uniform(storage));
    std::vector<std::vector<double>> fix(static_cast<std::size_t>(nrows),
                                         std::vector<double>(static_cast<std::size_t>(ncols), -9999));
    for (std::size_t r = 0; r < fix.size(); ++r) fix[r].front() = west(r), fix[r].back() = 90;
    b.Grid("gw_boundary_fix_h_2", b.Rows(fix));
    return b;
}

// Runs the basin on 1, 3 and 8 threads; check(dir, output, texts) checks one run and gives the
// texts that must come out the same on every thread count.
template <class Check>
void ExpectTheSameOnEveryThreadCount(const GroundwaterBasin& b, Check check) {
    std::vector<std::string> first;
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const auto r = RunModel(b.Fixture(), dir, {std::string("OMP_NUM_THREADS=") + threads});
        ASSERT_EQ(r.exitcode, 0) << r.output;
        std::vector<std::string> texts;
        check(dir.path(), r.output, texts);
        if (::testing::Test::HasFatalFailure()) return;
        if (first.empty()) {
            first = texts;
            continue;
        }
        for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_TRUE(texts[k] == first[k]) << k;
    }
}

// Two layers of 50 m on 3 x 11 cells of 100 m without leakage, the water table 25 m below the
// surface at 150 m: layer 2 between fixed heads of 100 m (column 1) and 90 m (column 11), layer 1
// with a fixed head of 120 m in the control cell (2, 6).
GroundwaterBasin TwoLayerStrip() {
    GroundwaterBasin b = TwoLayersBetweenFixedHeads(3, 11, 3, 1e-9, [](std::size_t) { return 100.0; });
    std::vector<std::vector<double>> top(3, std::vector<double>(11, -9999));
    top[1][5] = 120;
    b.Grid("gw_boundary_fix_h_1", b.Rows(top));
    b.section.controlcell = "2 6";
    b.section.layerlines[0] = {"head1.grd", "0", "fx1.grd", "0", "fy1.grd", "0"};
    b.section.layerlines[1] = {"head2.grd", "2", "fx2.grd", "2", "fy2.grd", "2"};
    return b;
}

// Layer 2 of the strip after its first step: the linear profile, its fluxes, and the control-point
// file with a row per step, written once at the end. Returns the rows' fields.
std::vector<std::vector<std::string>> CheckStrip(const std::filesystem::path& dir, const std::string& output) {
    const auto heads = GridCells(dir / "head2_0101.024");
    const auto fx = GridCells(dir / "fx2_0101.024");
    const auto fy = GridCells(dir / "fy2_0101.024");
    EXPECT_EQ(heads.size(), 33u);
    EXPECT_EQ(fx.size(), 33u);
    EXPECT_EQ(fy.size(), 33u);
    if (heads.size() != 33u || fx.size() != 33u || fy.size() != 33u) return {};
    for (int row = 0; row < 3; ++row)
        for (int c = 1; c <= 11; ++c) {
            const std::size_t k = static_cast<std::size_t>(row * 11 + c - 1);
            EXPECT_NEAR(heads[k], 101 - c, 1e-4) << row << " " << c;
            EXPECT_NEAR(fx[k], c < 11 ? 1e-6 : 0.0, 1e-10) << row << " " << c;
            EXPECT_EQ(fy[k], 0.0f);
        }

    const auto lines = Lines(ReadFile(dir / "cp.txt"));
    EXPECT_EQ(lines.size(), 4u);
    if (lines.size() != 4u) return {};
    EXPECT_EQ(lines[0],
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][6][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t"
              "[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t");
    std::vector<std::vector<std::string>> rows;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        rows.push_back(Fields(lines[k]));
        EXPECT_EQ(rows.back().size(), 16u) << lines[k];
        if (rows.back().size() != 16u) return {};
    }
    const auto& first = rows[0];
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 4),
              (std::vector<std::string>{"2000", "1", "1", "24"}));
    // Layer 1: the fixed head of the control cell gives no baseflow.
    EXPECT_EQ(first[4], "120");
    EXPECT_EQ(first[9], "0");
    const double layer2[] = {95, 95, 94, 95, 96};
    // Printed with six significant digits.
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(std::stod(first[static_cast<std::size_t>(10 + k)]), layer2[k], 2e-4);
    EXPECT_EQ(first[15], "0");
    EXPECT_EQ(CountOf(output, "write cp.txt(252 of 262143 buffer-bytes)\n"), 1u) << output;
    EXPECT_EQ(CountOf(output, "buffer-bytes"), 1u);
    return rows;
}

}  // namespace

// The confined first step solves the linear profile of layer 2.
TEST(GroundwaterRun, ConfinedLayerBetweenFixedHeadsSolvesTheLinearProfile) {
    TempDir dir;
    const auto r = RunModel(TwoLayerStrip().Fixture(), dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const auto rows = CheckStrip(dir.path(), r.output);
    ASSERT_EQ(rows.size(), 3u);
    // The fixed head draws its layer-1 neighbours below the imposed table.
    for (int k = 5; k <= 8; ++k) {
        EXPECT_LT(std::stod(rows[0][static_cast<std::size_t>(k)]), 125) << k;
        EXPECT_GT(std::stod(rows[0][static_cast<std::size_t>(k)]), 120) << k;
    }
}

// With the soil model on, layer 1 takes the soil model's water table (within its metre of soil
// below the surface at 150 m); layer 2 is solved as before, and the files do not depend on the
// thread count.
TEST(GroundwaterRun, WithTheSoilModelOnTheStripGivesTheSameProfileOnAnyThreadCount) {
    GroundwaterBasin b = TwoLayerStrip();
    b.WithSoilModel();
    b.section.layerlines[0] = {"head1.grd", "2", "fx1.grd", "2", "fy1.grd", "2"};
    b.soil.soil.gridcodes[7] = 2;  // dated "groundwater_distance"
    ExpectTheSameOnEveryThreadCount(b, [](const std::filesystem::path& dir, const std::string& output,
                                          std::vector<std::string>& files) {
        const auto rows = CheckStrip(dir, output);
        ASSERT_EQ(rows.size(), 3u);
        for (const auto& row : rows)
            for (int k = 5; k <= 8; ++k) {
                EXPECT_LT(std::stod(row[static_cast<std::size_t>(k)]), 150) << k;
                EXPECT_GT(std::stod(row[static_cast<std::size_t>(k)]), 120) << k;
            }
        // Layer 1 starts each step at the soil model's water table of that step.
        const auto distance = GridCells(dir / "gwstand_0101.024");
        const auto heads = GridCells(dir / "head1_0101.024");
        ASSERT_EQ(distance.size(), 33u);
        EXPECT_LE(distance[0], 0.0f);
        EXPECT_GE(distance[0], -1.0f);
        for (const char* day : {"0101", "0102", "0103"})
            for (const char* f : {"head1", "head2", "fx1", "fx2", "fy1", "fy2"})
                files.push_back(ReadFile(dir / (std::string(f) + "_" + day + ".024")));
        files.push_back(ReadFile(dir / "cp.txt"));
    });
}

// Zone grids that disagree: cell (1, 6) lies outside "zonegrid_soilmodel", so the soil model has no
// water table there, and cell (3, 6) is a soil cell outside the groundwater model's cells. The first
// starts at the surface and is solved with its neighbours; the second exchanges nothing.
TEST(GroundwaterRun, CellsOutsideTheOtherZoneGridKeepSoundHeadsAndNoExchange) {
    GroundwaterBasin b = TwoLayerStrip();
    b.WithSoilModel();
    b.section.layerlines[0] = {"head1.grd", "2", "fx1.grd", "0", "fy1.grd", "0"};
    const std::string row = "1 1 1 1 1 1 1 1 1 1 1\n";
    const std::string gap = "1 1 1 1 1 -9999 1 1 1 1 1\n";
    b.soil.soilzones = gap + row + row;
    b.soil.zones = row + row + gap;
    b.soil.soil.gridcodes[16] = 2;  // dated "baseflow"
    TempDir dir;
    const auto r = RunModel(b.Fixture(), dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    for (const char* day : {"0101", "0102", "0103"}) {
        SCOPED_TRACE(day);
        const auto heads = GridCells(dir.path() / ("head1_" + std::string(day) + ".024"));
        const auto base = GridCells(dir.path() / ("deltagw_" + std::string(day) + ".024"));
        ASSERT_EQ(heads.size(), 33u);
        ASSERT_EQ(base.size(), 33u);
        for (std::size_t k = 0; k < 33; ++k) {
            if (k == 27) continue;  // (3, 6): not a cell of the groundwater model
            EXPECT_GE(heads[k], 120.0f) << k;  // (2, 6) has a fixed head of 120 m
            EXPECT_LT(heads[k], 150.001f) << k;
        }
        EXPECT_EQ(base[27], 0.0f);
    }
}

// A tracer of the soil and groundwater models: the deeper layer, closed to the one above, starts at
// the groundwater's start concentration (not at a mass of thickness * storage * 1000 times it); the
// mixing raises it by a tenth in the first step, as the layer's saturated thickness falls from 50 m
// to the solved heads' 45 m on average.
TEST(GroundwaterRun, EveryLayerOfATracerStartsAtTheGroundwaterConcentration) {
    GroundwaterBasin b = TwoLayerStrip();
    b.WithSoilModel();
    b.soil.extra = {{"concflux_tracer_1_input", b.RowsText(0)}};
    TempDir dir;
    ControlFileFixture f = b.Fixture();
    f.Set("substance_transport",
          "1 number of tracers\n"
          "Chloride non_radioactive half_time = 3 d non_evaporating min_conc = 0 max_conc = 100 g/l soilini = 1 "
          "gwini = 2 statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = grd\n");
    const auto r = RunModel(f, dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "chlgrou1.sta"));
    const auto rows = StatRows(dir.path() / "chlgrou2.sta");
    ASSERT_EQ(rows.size(), 3u) << ReadFile(dir.path() / "chlgrou2.sta");
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 5u);
        EXPECT_GT(std::stod(row[4]), 2.0) << row[4];
        EXPECT_LT(std::stod(row[4]), 2.3) << row[4];
    }
}

// Heads, fluxes, the control-point file and the printed lines do not depend on the thread count:
// a basin of several sweep tiles with coupled layers and adaptive relaxation.
TEST(GroundwaterRun, ResultsDoNotDependOnTheThreadCount) {
    GroundwaterBasin b =
        TwoLayersBetweenFixedHeads(90, 140, 2, 1e-4, [](std::size_t r) { return 110 + static_cast<double>(r % 9); });
    b.Grid("gw_kolmation_1", b.Uniform(1e-8));
    b.section.sor = "0";
    b.section.maxiter = "60";
    b.section.controlcell = "45 70";
    b.section.layerlines[0] = {"head1.grd", "1", "fx1.grd", "1", "fy1.grd", "1"};
    b.section.layerlines[1] = {"head2.grd", "1", "fx2.grd", "1", "fy2.grd", "1"};
    ExpectTheSameOnEveryThreadCount(b, [](const std::filesystem::path& dir, const std::string& output,
                                          std::vector<std::string>& files) {
        EXPECT_EQ(CountOf(output, "GWlevel 2, Steps "), 2u) << output;
        files = {output};
        for (const char* f : {"head1.grd", "head2.grd", "fx1.grd", "fx2.grd", "fy1.grd", "fy2.grd", "cp.txt"})
            files.push_back(ReadFile(dir / f));
    });
}

// A control-point file that cannot be created stops the set-up with 61.
TEST(GroundwaterRun, ControlPointFileThatCannotBeCreatedIs61) {
    TempDir dir;
    GroundwaterBasin b;
    b.Layers(1);
    b.section.layers = "1";
    b.section.layerlines.resize(1);
    b.section.controlcell = "1 1";
    b.section.controlfile = "missing/cp.txt";
    const auto r = RunModel(b.Fixture(), dir);
    EXPECT_EQ(r.exitcode, 61);
    EXPECT_NE(r.output.find("error opening file for gw-fluxes (single point): No such file or directory \n-> check disk space or user rights\n"
                            "exceptions in ModellApplication::init() caught!\n"),
              std::string::npos)
        << r.output;
}

// With ponds on, the ponded water (mm) raises the imposed layer-1 head; with the flag 0 it does not.
TEST(GroundwaterRun, PondedWaterRaisesTheImposedHead) {
    struct Case {
        const char* flag;
        float head;
    } cases[] = {{"1 use ponds", 100.5f}, {"0 no ponds", 100.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        TempDir dir;
        GroundwaterBasin b;
        b.Layers(1);
        b.Grid("ponding_storage", b.Uniform(500));
        b.section.layers = "1";
        b.section.layerlines = {{"head1.grd", "1", "fx1.grd", "0", "fy1.grd", "0"}};
        b.section.pondline = c.flag;
        const auto r = RunModel(b.Fixture(), dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        for (float h : GridCells(dir.path() / "head1.grd")) EXPECT_FLOAT_EQ(h, c.head);
    }
}


namespace {

// A reach of river cells (the first row, zone 2) through a basin of 3 x 4 cells of 100 m with one
// aquifer layer of little conductivity, the soil model and routing on: rain on the second row
// (zone 2) feeds the reach, the river cells stay dry with their water table 1 m below the surface.
GroundwaterBasin RiverBasin(int srf, const std::string& link = "2") {
    GroundwaterBasin b;
    b.nrows = 3;
    b.ncols = 4;
    b.cellsize = 100;
    b.days = 4;
    b.Layers(1);
    b.Grid("gw_k_x_1", b.Uniform(1e-7)).Grid("gw_k_y_1", b.Uniform(1e-7));
    b.section.layers = "1";
    b.section.layerlines = {{"head1.grd", "0", "fx1.grd", "0", "fy1.grd", "0"}};
    b.WithSoilModel();
    b.soil.zones = b.soil.soilzones = "2 2 2 2\n2 2 2 2\n1 1 1 1";
    SoilSection& s = b.soil.soil;
    s.srf = srf;
    s.codes = "1 2";
    s.parameters = {"2 2", "10 10", "1 1", "50 50", "0.5 0.5", "0.2 0.2"};
    s.ini_gw_level = "10";
    for (int k : {1, 11, 12, 13}) s.statcodes[static_cast<std::size_t>(k)] = 2001;
    s.gridfiles[17] = "gwin.grd";
    s.gridcodes[17] = 2;  // dated river infiltration
    b.soil.soiltable = "1\n" + SoilBlockEntry(1, 10, "0.1", "0.4", "0.05", "2", "2", "1e-7");
    const std::string none = "\n-9999 -9999 -9999 -9999\n-9999 -9999 -9999 -9999";
    b.soil.omit = {"precipitation"};
    b.soil.extra = {{"river_depth", "0.05 0.05 0.05 0.05" + none},
                    {"river_width", "5 5 5 5" + none},
                    {"river_links", link + " " + link + " " + link + " " + link + none},
                    {"kolmation", "0.01 0.01 0.01 0.01" + none},
                    {"precipitation", "0 0 0 0\n50 50 50 50\n0 0 0 0"}};
    return b;
}

ControlFileFixture WithRouting(ControlFileFixture f) {
    RoutingSection s;
    s.descriptions = "TG 1 (area = 0.12, factor = 1)\nOL 2 " + Channel("1 1 10 50 5 30 20 0.001 1000 0.001") + "\n";
    return f.Set("routing_model", s.Body());
}

}  // namespace

// A losing reach: with srf 1 the river gives no water to the column; with srf 2 the river cells
// take what the reach carries, at most its discharge of the step before (flowm3s: zone 2's runoff
// on the channel's 0.001 km2, 1/80 of the zone's area), also when the soil's day runs in several
// sub-steps: the reach's record holds the step's mean rate, which routing takes off.
TEST(GroundwaterRun, ALosingReachInfiltratesOnlyWithSrf2AndAtMostItsDischarge) {
    struct Case {
        int srf;
        bool substeps;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{2, true}}) {
        const int srf = c.srf;
        SCOPED_TRACE(srf);
        SCOPED_TRACE(c.substeps);
        TempDir dir;
        GroundwaterBasin b = RiverBasin(srf);
        if (c.substeps) {
            b.soil.soil.method = "3";
            b.soil.soil.substepsstat = 2001;
            b.soil.soiltable = "1\n" + SoilBlockEntry(1, 10, "0.1", "0.4", "0.05", "2", "2", "1e-5");
        }
        const auto r = RunModel(WithRouting(b.Fixture()), dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        const auto in = StatRows(dir.path() / "gwin.stat");
        const auto ex = StatRows(dir.path() / "gwex.stat");
        const auto qg = StatRows(dir.path() / "qg.stat");
        ASSERT_EQ(in.size(), 4u);
        ASSERT_EQ(qg.size(), 4u);
        // The reach carries nothing before routing's first step.
        EXPECT_EQ(in[0][5], "0.000000");
        for (std::size_t t = 1; t < in.size(); ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(in[t][4], "0.000000");
            const double reach = std::stod(qg[t - 1][5]) / 80;
            if (c.substeps) {
                // The wetter soil takes nearly all, never more (not one sub-step's share).
                EXPECT_LE(std::stod(in[t][5]), reach + 2e-6);
                EXPECT_GT(std::stod(in[t][5]), 0.95 * reach);
            } else {
                EXPECT_EQ(ex[t][5], "0.000000");
                EXPECT_NEAR(std::stod(in[t][5]), srf == 1 ? 0.0 : reach, 2e-6);
            }
            const auto cells = GridCells(dir.path() / ("gwin_010" + std::to_string(t + 1) + ".024"));
            ASSERT_EQ(cells.size(), 12u);
            // Only the river cells take water; the zone's statistic is their sum over its 8 cells.
            double sum = 0;
            for (std::size_t c = 0; c < 12; ++c) {
                if (c >= 4) {
                    EXPECT_EQ(cells[c], 0.0f) << c;
                }
                EXPECT_GE(cells[c], 0.0f) << c;
                sum += cells[c];
            }
            EXPECT_NEAR(sum / 8, std::stod(in[t][5]), 2e-6);
        }
        if (c.substeps) {
            for (const auto& row : StatRows(dir.path() / "substeps.stat")) {
                EXPECT_GT(std::stod(row[5]), 1.0);
            }
        }
    }
}

TEST(GroundwaterRun, AnInvalidRiverLinkStopsTheStartUpWith199) {
    TempDir dir;
    const auto r = RunModel(WithRouting(RiverBasin(2, "7").Fixture()), dir);
    EXPECT_EQ(r.exitcode, 199) << r.output;
    EXPECT_NE(r.output.find("There is a river link \"7\" from the river link grid\nwhich is not valid for the current "
                            "routing structure -> there is no routing \ndescription for a river with code 7\n"
                            "Please check your River link grid if there are cells defined as routing link 7 and "
                            "replace those values by nodata (-9999).\n"),
              std::string::npos)
        << r.output;
}

// One sweep per layer and step with relaxation 1.3: the layer lines are printed only when the
// step runs outside a parallel region; with routing on beside it, only on one thread.
TEST(GroundwaterRun, LayerLinesAppearOnOneThreadOnly) {
    GroundwaterBasin b = RiverBasin(1);
    b.section.maxiter = "1";
    b.section.sor = "1.3";
    for (const auto& [threads, lines] : {std::pair{"1", 4u}, std::pair{"3", 0u}}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const auto r = RunModel(WithRouting(b.Fixture()), dir, {std::string("OMP_NUM_THREADS=") + threads});
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(CountOf(r.output, "GWlevel 1, Steps 1 err "), lines) << r.output;
        EXPECT_EQ(CountOf(r.output, ", SOR 1.3, osc. at "), lines);
    }
}

// Adaptive relaxation on a layer of fixed heads only: no cell is relaxed, and the line shows a
// factor of 0 and no oscillation.
TEST(GroundwaterRun, LayerLineWithoutRelaxedCells) {
    TempDir dir;
    GroundwaterBasin b;
    b.Layers(1);
    b.Grid("gw_boundary_fix_h_1", b.Uniform(100));
    b.section.layers = "1";
    b.section.layerlines = {{"head1.grd", "0", "fx1.grd", "0", "fy1.grd", "0"}};
    b.section.sor = "0";
    const auto r = RunModel(b.Fixture(), dir, {"OMP_NUM_THREADS=1"});
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(r.output.find("GWlevel 1, Steps 1 err 0, SOR 0, osc. at 0 points (av: 0, max 0)\n"), std::string::npos)
        << r.output;
}
