// The soil model's time step in runs of the built program: a small basin of a few zones, ten
// 0.1 m layers, one precipitation station and hourly steps.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "settings/soilinfo.h"
#include "support/OutputFiles.h"
#include "support/SoilRun.h"

namespace {

// std::stod also accepts the text "nan", so a NaN in a statistic would pass through here as a
// number and not as an exception. Tests that want a clear message therefore search the field's
// text for "nan" before they compare values.
double Value(const std::string& field) { return std::stod(field); }

// Rain that varies from step to step, enough for direct flow now and then.
std::vector<std::string> Showers(int steps) {
    std::vector<std::string> rain;
    const char* pattern[] = {"60", "0", "45", "10", "0", "0", "80", "5"};
    // Two rounds of the eight values (200 each, 400 together) and then dry steps. With 24 steps
    // the last eight are dry, with 48 the last 32, so longer runs also show how the soil drains
    // after rain. Runs of 12 steps or fewer have no such dry end.
    for (int k = 0; k < steps; ++k) rain.push_back(k < 16 ? pattern[k % 8] : "0");
    return rain;
}

// The parameter lines of a slowly draining soil, for both zones.
const std::vector<std::string> kSlowSoil = {"0.0005 0.0005", "0.0005 0.0005", "1 1", "50 50", "0.5 0.5", "0.2 0.2"};

// Two soil zones on the 2 x 2 basin, one a row, with the given parameter lines.
void TwoZones(SoilRun& run, const std::vector<std::string>& parameters = kSlowSoil) {
    // Cells 0 and 1 of a grid read back are zone 1, cells 2 and 3 are zone 2. In a row of StatRows
    // the four date fields come first, so zone 1 stands in column 4 and zone 2 in column 5.
    run.basin.zones = run.basin.soilzones = "1 1\n2 2";
    run.basin.soil.codes = "1 2";
    // Each parameter line needs one value per soil code, here two. A test that passes its own
    // lines must keep that width.
    run.basin.soil.parameters = parameters;
}

}  // namespace

TEST(SoilRun, RunoffComponentsAddUpAndDirectFlowIsTheZoneMean) {
    TempDir dir;
    SoilRun run;
    TwoZones(run);
    // The dated grids give the cell values of every step, from which the zone means of the
    // statistic are formed again below.
    run.basin.soil.gridcodes[14] = 2;  // dated "directflow"
    run.rain = Showers(24);
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const auto qd = StatRows(dir.path() / "qd.stat");
    const auto qi = StatRows(dir.path() / "qi.stat");
    const auto qb = StatRows(dir.path() / "qb.stat");
    const auto qg = StatRows(dir.path() / "qg.stat");
    ASSERT_EQ(qd.size(), 24u);
    ASSERT_EQ(qg.size(), 24u);
    double direct = 0;
    for (std::size_t k = 0; k < qg.size(); ++k) {
        SCOPED_TRACE(k);
        // The three parts and their sum are read back as text with six decimals. Each may be off
        // by 0.5e-6 through rounding, four of them by 2e-6, which is the tolerance of the sum.
        for (std::size_t c = 4; c < 6; ++c) {
            for (const auto* rows : {&qd, &qi, &qb, &qg}) EXPECT_EQ((*rows)[k][c].find("nan"), std::string::npos);
            EXPECT_NEAR(Value(qg[k][c]), Value(qd[k][c]) + Value(qi[k][c]) + Value(qb[k][c]), 2e-6);
        }
        // Rows of a statistic count from 0, dated grids from step 1: row k belongs to the grid of
        // step k + 1.
        const auto cells = GridCells(dir.path() / Dated("qd", static_cast<int>(k) + 1));
        ASSERT_EQ(cells.size(), 4u);
        EXPECT_NEAR(Value(qd[k][4]), (cells[0] + cells[1]) / 2, 1e-6);
        EXPECT_NEAR(Value(qd[k][5]), (cells[2] + cells[3]) / 2, 1e-6);
        direct += Value(qd[k][4]);
    }
    // Sums and means of zeros would also agree, so the test asks that zone 1 really had direct
    // flow.
    EXPECT_GT(direct, 1.0);  // the showers make direct flow
}

TEST(SoilRun, FlowTimesDelayTheDirectFlowOfTheFarCell) {
    TempDir dir;
    SoilRun run;
    TwoZones(run);
    run.basin.soil.gridcodes[14] = 2;  // dated "directflow"
    run.basin.soil.gridcodes[15] = 2;  // dated "interflow"
    // With hourly steps, 1800 s lies in the first interval (0 to 3600 s) and 5400 s in the second.
    // Zone 1 thus has half its cells in each, the 0.500 and 0.500 of the log, while zone 2 has all
    // its weight in the first, one interval with 1.000.
    run.basin.extra = {{"flow_times", "1800 5400\n1800 1800"}};
    run.rain = Showers(12);
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(ReadFile(dir.path() / "modell.log")
                  .find("Fliesszeitverteilung:\nTG\t   1\t(  2\tZonen):\t0.500\t0.500\nTG\t   2\t(  1\tZonen):\t1.000\n"),
              std::string::npos)
        << ReadFile(dir.path() / "modell.log");
    const auto qd = StatRows(dir.path() / "qd.stat");
    const auto qi = StatRows(dir.path() / "qi.stat");
    ASSERT_EQ(qd.size(), 12u);
    // Directflow and interflow are delayed by the same flow times but in a queue each, so the
    // first step is checked for both.
    const auto d1 = GridCells(dir.path() / Dated("qd", 1));
    const auto i1 = GridCells(dir.path() / Dated("qi", 1));
    // Both queues start with the zone's whole weight: the far cell's water has not arrived yet.
    EXPECT_NEAR(Value(qd[0][4]), d1[0] / 2, 1e-6);
    EXPECT_NEAR(Value(qi[0][4]), i1[0] / 2, 1e-6);
    double direct = 0;
    for (int t = 2; t <= 12; ++t) {
        SCOPED_TRACE(t);
        const auto now = GridCells(dir.path() / Dated("qd", t));
        const auto before = GridCells(dir.path() / Dated("qd", t - 1));
        // The outflow of step t is the near cell's water of this step and the far cell's of the
        // step before, each with weight 1/2. If cell 0 made 4 mm now and cell 1 made 6 mm an hour
        // ago, the zone shows 5 mm. Row t - 1 holds step t.
        EXPECT_NEAR(Value(qd[static_cast<std::size_t>(t) - 1][4]), (now[0] + before[1]) / 2, 1e-6);
        direct += now[0];
    }
    EXPECT_GT(direct, 1.0);
}

// A cell at its outlet (0 s), below it or without a flow time reaches the outlet in the current
// step, like a cell of the first interval: none of its runoff is left behind.
TEST(SoilRun, CellsWithoutTravelTimeReachTheOutletInTheCurrentStep) {
    // Runs the same basin with only the first cell's flow time changed and returns three
    // statistics as whole texts. The neighbour keeps its 5400 s, so a second interval exists in
    // each run. The exit code is checked with EXPECT because gtest's ASSERT macros return without
    // a value and cannot stand in a function that returns one.
    const auto runoff = [](const char* first) {
        TempDir dir;
        SoilRun run;
        TwoZones(run);
        run.basin.extra = {{"flow_times", std::string(first) + " 5400\n1800 1800"}};
        run.rain = Showers(12);
        const auto r = run.Run(dir);
        EXPECT_EQ(r.exitcode, 0) << r.output;
        std::map<std::string, std::string> files;
        for (const char* name : {"qd.stat", "qi.stat", "qg.stat"}) files[name] = ReadFile(dir.path() / name);
        return files;
    };
    // 1800 s is an ordinary time within the first hour. The special values must give the very same
    // files, character by character, so no tolerance is needed.
    const auto reference = runoff("1800");
    // Empty texts would equal each other in every comparison below, so the reference has to hold
    // something first.
    ASSERT_FALSE(reference.at("qg.stat").empty());
    for (const char* first : {"0", "-5", "-9999"}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(runoff(first), reference);
    }
}

TEST(SoilRun, ConstantBaseflowAndTheMethodTagsOfTheProgressLine) {
    TempDir dir;
    SoilRun run;
    // The fourth line is -1 where other tests have a positive number, and the expected baseflow of
    // every step is then the fifth line's 0.1, whatever the state of the soil.
    run.basin.soil.parameters = {"2", "10", "1", "-1", "0.1", "0.2"};
    run.basin.soil.pond = 1;
    run.basin.soil.gridcodes[16] = 2;  // dated "baseflow"
    // Both grids are here for the progress line: flow times give the tag "ft", ponding the tag
    // "po". Their values play no part in the checks.
    run.basin.extra = {{"flow_times", "1800 1800\n1800 1800"}, {"max_ponding_storage", "0.01 0.01\n0.01 0.01"}};
    run.rain = std::vector<std::string>(6, "0");
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(r.output.find("      unsatzon_model 1.1.2000 1. h (time of meteo data)+ft,+po,\n"), std::string::npos)
        << r.output;
    // The statistic is compared as text with its six decimals, the grid as the float nearest to
    // 0.1. Rain is 0 throughout, so the constant cannot come from water that has just fallen.
    for (const auto& row : StatRows(dir.path() / "qb.stat")) EXPECT_EQ(row[4], "0.100000");
    for (int t = 1; t <= 6; ++t)
        for (float v : GridCells(dir.path() / Dated("deltagw", t))) EXPECT_FLOAT_EQ(v, 0.1f);
}

TEST(SoilRun, SubStepsFollowTheConductivityAndTheMinimumStep) {
    struct Case {
        const char* minstep;
        const char* substeps;
    };
    // Four sub-steps of an hour are 900 s each, three are 1200 s. With a minimum of 10 s the
    // conductivity of 1e-4 alone sets the number, and with 1500 s the minimum takes one sub-step
    // away. A change in either rule shows up in one of the two cases.
    for (const Case& c : {Case{"10", "4.000000"}, Case{"1500", "3.000000"}}) {
        SCOPED_TRACE(c.minstep);
        TempDir dir;
        SoilRun run;
        run.basin.soiltable = "1\n" + SoilBlockEntry(1, 10, "0.1", "0.4", "0.05", "2", "2", "1e-4");
        run.basin.soil.method = "3";
        run.basin.soil.minstep = c.minstep;
        // The number of sub-steps is written twice, as a zone statistic and as a dated grid. All
        // cells have the same soil, so the zone mean is the whole number of each cell and can be
        // compared exactly.
        run.basin.soil.substepsstat = 2001;
        run.basin.soil.substepsgrid = 2;
        run.rain = {"1", "1", "1"};
        const auto r = run.Run(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        const auto rows = StatRows(dir.path() / "substeps.stat");
        ASSERT_EQ(rows.size(), 3u);
        for (const auto& row : rows) EXPECT_EQ(row[4], c.substeps);
        for (float v : GridCells(dir.path() / Dated("substeps", 1))) EXPECT_EQ(v, std::stof(c.substeps));
    }
}

namespace {

// Rows of an 8 x 8 grid with value(i, j) for row i and column j (from 0).
std::string Grid8(const std::function<std::string(int, int)>& value) {
    // Values are joined by single blanks with none before the first, and each row, the last one
    // too, ends with a newline.
    std::ostringstream rows;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) rows << (j == 0 ? "" : " ") << value(i, j);
        rows << "\n";
    }
    return rows.str();
}

// The first line is the number of tracers and has to match the entries after it. Name, "path" and
// "gridext" lead to the stack ./chlunsat.grd that the start from stored grids looks for in
// BadInputStops.
const char* const kTracer =
    "1 number of tracers\n"
    "Chloride non_radioactive half_time = 3 d non_evaporating min_conc = 0 max_conc = 100 g/l soilini = 1 "
    "gwini = 2 statcode = 2001 gridcode = 2 path = ./ statext = sta gridext = grd\n";

// An 8 x 8 basin of four zones, two soil types, varying flow times, ponding, one tracer and a
// glacier zone (zone 4, the lower right quarter).
SoilRun Field() {
    // Neighbouring cells differ in soil type, height and flow time, and the zones are quarters of
    // the grid. Work shared out among threads therefore mixes unlike cells, and a result that hung
    // on their order would be likely to show.
    SoilRun run;
    SoilBasin& b = run.basin;
    // The lower half adds 2 and the right half adds 1: cell (5, 2) is in zone 3, cell (5, 6) in
    // zone 4.
    b.zones = b.soilzones = Grid8([](int i, int j) { return std::to_string(1 + (i >= 4 ? 2 : 0) + (j >= 4 ? 1 : 0)); });
    b.elevation = Grid8([](int i, int j) { return std::to_string(100 + 3 * i + j); });
    // The slope stays within 0 to 29. Row 0 and column 0 are flat, and so is cell (5, 6), as 30 %
    // 30 is 0.
    b.slope = Grid8([](int i, int j) { return std::to_string((i * j) % 30); });
    b.soiltypes = Grid8([](int i, int j) { return std::to_string(1 + (i + j) % 2); });
    b.soiltable = "2\n" + SoilBlockEntry(1, 10) + SoilBlockEntry(2, 10, "0.1", "0.45", "0.08", "1", "1.6", "3e-6");
    // The codes run from 1 to 4, so each parameter line below has four values.
    b.soil.codes = "1 4";
    b.soil.parameters = {"1 1 1 1", "3 3 3 3", "1 1 1 1", "20 20 20 20", "0.3 0.3 0.3 0.3", "0.2 0.2 0.2 0.2"};
    b.soil.pond = 1;
    // All statistics are switched on first and the drainage one is taken out after that; the other
    // way round the loop would switch it on again.
    for (int& c : b.soil.statcodes) c = 2001;
    b.soil.statcodes[0] = 0;  // no drainage
    b.soil.gridcodes[3] = 3;  // theta at the end
    b.soil.gridcodes[14] = 3;
    // Flow times run from 300 s to 300 + 600 * 6 = 3900 s. Only the last cell of each quarter,
    // with i % 4 and j % 4 both 3, exceeds 3600 s, so every zone has 15 cells in the first hourly
    // interval and one in the second. Both ice_firn values occur in zone 4, and the tracer input
    // grows with the row.
    b.extra = {{"flow_times", Grid8([](int i, int j) { return std::to_string(300 + 600 * (i % 4 + j % 4)); })},
               {"max_ponding_storage", Grid8([](int, int) { return "0.005"; })},
               {"ice_firn", Grid8([](int i, int j) { return i >= 4 && j >= 4 ? ((i + j) % 2 == 0 ? "1" : "2") : "-9999"; })},
               {"concflux_tracer_1_input", Grid8([](int i, int) { return std::to_string(i); })}};
    run.sections = {{"substance_transport", kTracer}};
    run.rain = Showers(24);
    return run;
}

}  // namespace

TEST(SoilRun, OutputDoesNotDependOnThreadsOrSchedule) {
    // One thread is the reference. Three threads with fixed shares and eight that fetch one piece
    // of work at a time give very different orders of execution.
    const std::vector<std::vector<std::string>> settings = {
        {"OMP_NUM_THREADS=1"}, {"OMP_NUM_THREADS=3", "OMP_SCHEDULE=static"}, {"OMP_NUM_THREADS=8", "OMP_SCHEDULE=dynamic,1"}};
    std::vector<std::map<std::string, std::string>> outputs;
    for (const auto& env : settings) {
        TempDir dir;
        // Field() is built anew and run in a directory of its own each time, so no run can find
        // files of the one before.
        const auto r = Field().Run(dir, env);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        outputs.push_back(FilesOf(dir.path()));
    }
    // The comparison covers whatever files FilesOf returns. These two checks make sure that the
    // log and the tracer statistic are among them; the latter is accepted with or without "./" in
    // front of its name.
    ASSERT_GT(outputs[0].count("modell.log"), 0u);
    ASSERT_GT(outputs[0].count("./chlunsat.sta") + outputs[0].count("chlunsat.sta"), 0u);
    for (std::size_t k = 1; k < outputs.size(); ++k) {
        ASSERT_EQ(outputs[k].size(), outputs[0].size());
        // The texts are compared inside EXPECT_TRUE so that a failure prints the file's name and
        // not two whole files. The index operator gives an empty text for a name that this run
        // lacks, which differs from a reference with content.
        for (const auto& f : outputs[0]) EXPECT_TRUE(outputs[k][f.first] == f.second) << f.first << " with " << k;
    }
}

TEST(SoilRun, BadInputStops) {
    struct Case {
        const char* what;
        std::function<void(SoilRun&)> change;
        int error;
        const char* message;
    };
    // Each case breaks one thing in a run that is otherwise valid. Negative flow times stop the
    // run only when a subbasin has nothing else; a single one is accepted, as
    // CellsWithoutTravelTimeReachTheOutletInTheCurrentStep shows. With 7200 s everywhere no cell
    // lies in the first hour. 1e16 s would need a queue of about 2.8e12 hourly intervals, more
    // than can be allocated.
    const Case cases[] = {
        {"flow times all nodata", [](SoilRun& r) { r.basin.extra = {{"flow_times", "-9999 -9999\n-9999 -9999"}}; }, 6,
         "all cells in extra0.asc, subbasin 1 are NODATA!\n"},
        {"flow times all below 0 (an undeclared nodata value)",
         [](SoilRun& r) { r.basin.extra = {{"flow_times", "-1 -1\n-1 -0.5"}}; }, 6,
         "all cells in extra0.asc, subbasin 1 are NODATA!\n"},
        {"flow times all 7200 s", [](SoilRun& r) { r.basin.extra = {{"flow_times", "7200 7200\n7200 7200"}}; }, 61,
         "Error in flow-travel-time grid: the first time zone of subbasin 1 has no cells!\n"},
        {"a flow time too large to queue", [](SoilRun& r) { r.basin.extra = {{"flow_times", "1e16 1800\n1800 1800"}}; },
         1, "Speicherbelegungsfehler in unsatzon_model (1)\n"},
        {"a tracer without input grid", [](SoilRun& r) { r.sections = {{"substance_transport", kTracer}}; }, 33,
         "Wether concflux_tracer_1_interception_model, concflux_tracer_1_snow_model, concflux_tracer_1_irrigation or "
         "concflux_tracer_1_input \nwhere found in memory,\nOne of these data sets has to be present within "
         "unsatzon_model \n"},
        {"a tracer stack of 9 layers",
         [](SoilRun& r) {
             r.sections = {{"substance_transport", kTracer}};
             r.basin.extra = {{"concflux_tracer_1_input", "1 1\n1 1"}};
             // The start state now comes from files. All the others fit the 2 x 2 basin and its
             // ten layers, so the run gets as far as the tracer stack, the only one with nine.
             r.basin.soil.readgrid = "1";
             r.basin.soil.gridcodes[16] = 0;
             r.files = {{"theta.stk", StackFile(2, 2, 10, 0.3f)},
                        {"hh.stk", StackFile(2, 2, 10, -1.0f)},
                        {"hgeo.stk", StackFile(2, 2, 10, 0.0f)},
                        {"gwstand.grd", SoilBasin::Grid("-0.5 -0.5\n-0.5 -0.5")},
                        {"gwlevel.grd", SoilBasin::Grid("5 5\n5 5")},
                        {"gwtheta.grd", SoilBasin::Grid("0.3 0.3\n0.3 0.3")},
                        {"deltagw.grd", SoilBasin::Grid("0 0\n0 0")},
                        {"./chlunsat.grd", StackFile(2, 2, 9, 1.0f)}};
         },
         13, "wrong number of levels in stack ./chlunsat.grd (there are 9 levels, it must be 10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SoilRun run;
        run.rain = {"1", "1"};
        // The change comes after the defaults, so a case may replace any setting of the run, the
        // rain included.
        c.change(run);
        const auto r = run.Run(dir);
        EXPECT_EQ(r.exitcode, c.error) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

namespace {

// Water of every cell of a stack file of NL = 10 layers of 0.1 m, in mm.
std::vector<double> CellWater(const std::filesystem::path& p) {
    const std::vector<float> v = GridCells(p);
    std::vector<double> water;
    // A stack holds 11 values per cell, one after the other: entry 0, which is no layer and is
    // left out of the sum, and layers 1 to 10. The condition on c + 11 keeps the loop inside the
    // data if the file is shorter than expected.
    for (std::size_t c = 0; c + 11 <= v.size(); c += 11) {
        double w = 0;
        // A water content times 0.1 m times 1000 mm/m is a factor of 100: ten layers at 0.3 hold
        // 300 mm.
        for (int l = 1; l <= 10; ++l) w += v[c + static_cast<std::size_t>(l)] * 100.0;
        water.push_back(w);
    }
    return water;
}

}  // namespace

TEST(SoilRun, GlacierCellsStayAndTheOtherCellsCloseTheirBalance) {
    TempDir dir;
    SoilRun run;
    TwoZones(run, {"1 1", "1 1", "1 1", "50 50", "0.5 0.5", "0.2 0.2"});
    // Without evapotranspiration: the real transpiration grid is a standard grid, not written.
    run.basin.omit = {"precipitation", "pot_transpiration0", "pot_transpiration1", "potential_evaporation"};
    // Zero grids take the place of the omitted evaporation demands, so that rain, direct flow,
    // interflow and baseflow are the only terms of the balance. The glacier covers cells 2 and 3,
    // which are the whole of zone 2.
    run.basin.extra = {{"ice_firn", "-9999 -9999\n1 2"},
                       {"pot_transpiration0", "0 0\n0 0"},
                       {"pot_transpiration1", "0 0\n0 0"},
                       {"potential_evaporation", "0 0\n0 0"}};
    for (int g : {3, 14, 15, 16}) run.basin.soil.gridcodes[static_cast<std::size_t>(g)] = 2;  // theta, QD, QI, QB
    run.rain = Showers(10);
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const auto d = dir.path();
    const auto stack1 = GridCells(d / "thet0101.001");
    // 44 values are four cells of 11. The lambda runs only if the check fails and then lists the
    // directory, which shows under what name the stack was written, if at all.
    ASSERT_EQ(stack1.size(), 44u) << [&] {
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(d)) names += e.path().filename().string() + " ";
        return names;
    }();
    for (int t = 1; t <= 10; ++t) {
        SCOPED_TRACE(t);
        const auto qd = GridCells(d / Dated("qd", t));
        const auto qi = GridCells(d / Dated("qi", t));
        const auto qb = GridCells(d / Dated("deltagw", t));
        // The stack's name is the dated name without its fifth character, as in thet0101.001
        // above.
        const auto stack = GridCells(d / Dated("thet", t).replace(4, 1, ""));
        ASSERT_EQ(stack.size(), 44u);
        ASSERT_EQ(qd.size() + qi.size() + qb.size(), 12u);
        for (std::size_t c = 2; c < 4; ++c) {
            // None of the three flows may leave a glacier cell, and its stack must keep the exact
            // floats of the first step: the comparison has no tolerance because nothing should be
            // computed there.
            EXPECT_EQ(qd[c] + qi[c] + qb[c], 0.0f);
            for (std::size_t l = 0; l < 11; ++l) EXPECT_EQ(stack[c * 11 + l], stack1[c * 11 + l]);
        }
        // A balance needs the stack at the end of the step before, and none is written ahead of
        // the first step.
        if (t == 1) continue;
        const auto now = CellWater(d / Dated("thet", t).replace(4, 1, ""));
        const auto before = CellWater(d / Dated("thet", t - 1).replace(4, 1, ""));
        // Rain counts from 0 and steps from 1, so step t has the rain at t - 1.
        const double rain = std::stod(run.rain[static_cast<std::size_t>(t) - 1]);
        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_NEAR(now[c] - before[c], rain - qd[c] - qi[c] - qb[c], 2e-3) << c;
    }
}

// Tile drains and a clay layer under a pond, with dynamic sub-steps: the drains run and every cell
// closes its balance with the pond.
TEST(SoilRun, DrainsAndAClayLayerUnderAPondCloseTheBalance) {
    TempDir dir;
    SoilRun run;
    SoilSection& s = run.basin.soil;
    s.method = "3";
    s.drainage = 1;
    s.clay = 1;
    s.pond = 1;
    s.ini_gw_level = "1.5";
    s.statcodes[0] = 2001;                                                         // QDRAIN
    for (int g : {3, 11, 14, 15, 16, 19}) s.gridcodes[static_cast<std::size_t>(g)] = 2;  // theta, drains, QD, QI, QB, pond
    run.basin.omit = {"precipitation", "pot_transpiration0", "pot_transpiration1", "potential_evaporation"};
    // Evaporation is zero again so that it needs no term in the balance. In a column of 0.1 m
    // layers the drains at 0.55 lie in the sixth layer and the clay at 0.75 in the eighth, so the
    // water held up by the clay can reach the drains above it.
    run.basin.extra = {{"pot_transpiration0", "0 0\n0 0"},
                       {"pot_transpiration1", "0 0\n0 0"},
                       {"potential_evaporation", "0 0\n0 0"},
                       {"drainage_depth", "0.55 0.55\n0.55 0.55"},
                       {"drainage_distance", "20 20\n20 20"},
                       {"clay_depth", "0.75 0.75\n0.75 0.75"},
                       {"max_ponding_storage", "0.005 0.005\n0.005 0.005"}};
    run.rain = Showers(16);
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // The tags appear in a fixed order: drainage, clay, ponding. There is no "ft" because this
    // basin has no flow times.
    EXPECT_NE(r.output.find("(time of meteo data)+dr,+cl,+po,\n"), std::string::npos) << r.output;
    const auto d = dir.path();
    const auto rows = StatRows(d / "qdrain.stat");
    ASSERT_EQ(rows.size(), 16u);
    double drained = 0;
    for (int t = 1; t <= 16; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(rows[static_cast<std::size_t>(t) - 1][4].find("nan"), std::string::npos);
        const auto drains = GridCells(d / Dated("qdrain", t));
        ASSERT_EQ(drains.size(), 4u);
        // Adds up all four cells over all 16 steps, the first included, which the balance below
        // has to skip.
        for (float v : drains) drained += v;
        if (t == 1) continue;
        const auto qi = GridCells(d / Dated("qi", t));
        const auto qd = GridCells(d / Dated("qd", t));
        const auto qb = GridCells(d / Dated("deltagw", t));
        const auto pond = GridCells(d / Dated("pond", t));
        const auto pondbefore = GridCells(d / Dated("pond", t - 1));
        const auto now = CellWater(d / Dated("thet", t).replace(4, 1, ""));
        const auto before = CellWater(d / Dated("thet", t - 1).replace(4, 1, ""));
        const double rain = std::stod(run.rain[static_cast<std::size_t>(t) - 1]);
        // Water in the pond counts as stored, so its change stands beside that of the soil. The
        // drained water has no term of its own: the balance closes with three flows, so it is
        // already contained in them. Subtracting it as well would count it twice.
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(now[c] - before[c] + pond[c] - pondbefore[c], rain - qd[c] - qi[c] - qb[c], 2e-3) << c;
    }
    // The balance would also close with idle drains; this is the proof that they ran.
    EXPECT_GT(drained, 1.0);
}

TEST(SoilRun, TwoRunsFromTheEndStateEqualOneLongRun) {
    const auto configure = [](SoilRun& run) {
        TwoZones(run);
        // Code 3 writes a grid at the end of the run. These seven entries belong to the seven
        // state files that the second run reads.
        for (int g : {3, 4, 5, 7, 8, 10, 16}) run.basin.soil.gridcodes[static_cast<std::size_t>(g)] = 3;
        run.rain = Showers(48);
    };
    TempDir whole, first, second;
    SoilRun a;
    configure(a);
    ASSERT_EQ(a.Run(whole).exitcode, 0);
    SoilRun b;
    configure(b);
    // The length of the rain sets the length of the run: 24 steps end with the first day. The 16
    // showery steps lie in this part, so the state handed over is that of a soil still draining.
    b.rain.resize(24);
    ASSERT_EQ(b.Run(first).exitcode, 0);
    SoilRun c;
    configure(c);
    // Hour 1 of 2 January is step 25. The rain keeps all its 48 values, so the continued run sees
    // the same input as the long one and has 24 steps left.
    c.from = Date{1, 2, 1, 2000};
    c.basin.soil.readgrid = "3";
    // The files are passed on byte for byte. A value printed and read again could lose digits, and
    // the exact comparisons below would fail.
    for (const char* f : {"theta.stk", "hh.stk", "hgeo.stk", "gwstand.grd", "gwtheta.grd", "gwlevel.grd", "deltagw.grd"})
        c.files.emplace_back(f, ReadFile(first.path() / f));
    c.files.emplace_back("storage.ftz", "[routing_model]\n");  // routing looks for its part even when off
    const auto r = c.Run(second);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // Compared inside EXPECT_TRUE, as a failure would otherwise print two binary files.
    EXPECT_TRUE(ReadFile(whole.path() / "theta.stk") == ReadFile(second.path() / "theta.stk"));
    for (const char* stat : {"qd.stat", "qi.stat", "qb.stat", "qg.stat"}) {
        SCOPED_TRACE(stat);
        const auto all = StatRows(whole.path() / stat);
        const auto part = StatRows(second.path() / stat);
        ASSERT_EQ(all.size(), 48u);
        ASSERT_EQ(part.size(), 24u);
        // Row k of the second run is row k + 24 of the long one, equal in every field as text, the
        // date fields included.
        for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(part[k], all[k + 24]) << k;
    }
}

// ---------------------------------------------------------------- single-point files

namespace {

// A 2 x 3 basin of four 0.1 m layers with the control cell (2, 3) and no statistics.
SoilRun PointRun(int steps) {
    SoilRun run;
    SoilBasin& b = run.basin;
    b.zones = b.soilzones = b.soiltypes = "1 1 1\n1 1 1";
    b.elevation = "0 0 0\n0 0 0";
    b.slope = "45 45 45\n45 45 45";
    b.soiltable = "1\n" + SoilBlockEntry(1, 4);
    // Row 2 and column 3, counted from 1, are the last of the six cells, index 5 in a grid read
    // back.
    b.soil.controlcell = "2 3";
    // All 16 statistics are off, so the point files are the output that these tests look at.
    b.soil.statcodes.assign(16, 0);
    run.rain = std::vector<std::string>(static_cast<std::size_t>(steps), "1");
    return run;
}

// Every line of a point file, its header lines included, split at its tabs.
std::vector<std::vector<std::string>> Table(const std::filesystem::path& p) { return StatRows(p, 0); }

std::string G(float v) {
    char text[32];
    // Six significant digits without trailing zeros, the form of the values in the point files:
    // 0.3f gives "0.3" and nodata "-9999".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

const char* const kPointNames[] = {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"};

}  // namespace

TEST(SoilPointFiles, SixFilesWithTheirHeadersRowsAndWritesAtTheEnd) {
    TempDir dir;
    SoilRun run = PointRun(3);
    run.basin.soil.gridcodes[3] = 2;   // dated theta
    run.basin.soil.gridcodes[14] = 2;  // dated directflow
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const auto d = dir.path();
    const std::string date = "YY\tMM\tDD\tHH\t";
    const std::string layers = "[1]\t[2]\t[3]\t[4]\t\n";
    const std::pair<const char*, std::string> headers[] = {
        {"qbottom.txt", date + "q_bottom[2][3]" + layers},
        {"theta.txt", date + "theta[2][3]" + layers},
        {"hhyd.txt", date + "hhyd[2][3]" + layers},
        {"other.txt", date + "otherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
                             "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\n"},
        {"etr.txt", date + "etr[2][3](etr[0] is evaporation from first layer)[0]\t" + layers},
        {"interflow.txt", date + "interflow_per_layer[2][3]" + layers},
    };
    // Values per row after the four date fields. The file etr.txt has five for four layers because
    // its column [0] comes before them, and other.txt has the 16 named in its header.
    const std::size_t values[] = {4, 4, 4, 16, 5, 4};
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(headers[k].first);
        const std::string text = ReadFile(d / headers[k].first);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), headers[k].second);
        const auto rows = Table(d / headers[k].first);
        // One header and three steps; the header is row 0, so row t is step t.
        ASSERT_EQ(rows.size(), 4u);
        for (std::size_t t = 1; t <= 3; ++t) {
            ASSERT_EQ(rows[t].size(), 4 + values[k]) << t;
            EXPECT_EQ(std::vector<std::string>(rows[t].begin(), rows[t].begin() + 4),
                      (std::vector<std::string>{"2000", "1", "1", std::to_string(t)}));
        }
    }
    // The control cell's values of the step: theta of its stack, its direct flow; the grids not
    // in use (river exchange, drainage, pond) as nodata.
    const auto theta = Table(d / "theta.txt");
    const auto other = Table(d / "other.txt");
    for (int t = 1; t <= 3; ++t) {
        SCOPED_TRACE(t);
        const auto stack = GridCells(d / Dated("thet", t).replace(4, 1, ""));
        ASSERT_EQ(stack.size(), 30u);
        // Each of the six cells has five values in the stack, 30 in all, and cell 5 starts at 25.
        // Layer l is therefore stack[25 + l], and in the point file it follows the four date
        // fields at column 3 + l.
        for (std::size_t l = 1; l <= 4; ++l) EXPECT_EQ(theta[static_cast<std::size_t>(t)][3 + l], G(stack[25 + l]));
        EXPECT_EQ(other[static_cast<std::size_t>(t)][4], G(GridCells(d / Dated("qd", t))[5]));
        // The numbers count the names of the header from 1: 5 and 6 are GWIN and GWEX, 11 is
        // QDRAIN, 12 is ACT_POND. Number 4, QINF, is in use and must hold a value.
        for (std::size_t v : {5, 6, 11, 12}) EXPECT_EQ(other[static_cast<std::size_t>(t)][3 + v], "-9999") << v;
        EXPECT_NE(other[static_cast<std::size_t>(t)][3 + 4], "-9999");
    }
    std::string writes;
    // The six buffers are written in the order of kPointNames. The message counts 48 bytes a row
    // for each file, whatever its number of values: 3 * 48 = 144.
    for (const char* f : kPointNames) writes += std::string("write ") + f + "\n(144 of 262143 buffer-bytes)\n";
    EXPECT_NE(r.output.find(writes), std::string::npos) << r.output;
    EXPECT_EQ(CountOf(r.output, "write "), 6u);
}

TEST(SoilPointFiles, FullBuffersAreWrittenInTheStepThatFillsThem) {
    // 5041 rows of 52 bytes fill a buffer of four layers; otherdata holds 2621 rows.
    TempDir dir;
    SoilRun run = PointRun(5041);
    // A single cell keeps the run of 5041 steps short. The control cell has to move to "1 1",
    // since (2, 3) does not exist in this basin.
    run.basin.zones = run.basin.soilzones = run.basin.soiltypes = "1";
    run.basin.elevation = "0";
    run.basin.slope = "45";
    run.basin.soil.controlcell = "1 1";
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // Otherdata during the run, the five others in the last step, the rest of otherdata at the end.
    std::vector<std::string> expected = {"write other.txt\n(125808 of 262143 buffer-bytes)\n"};
    for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "etr.txt", "interflow.txt"})
        expected.push_back(std::string("write ") + f + "\n(241968 of 262143 buffer-bytes)\n");
    expected.push_back("write other.txt\n(116160 of 262143 buffer-bytes)\n");
    std::vector<std::string> writes;
    for (std::size_t k = r.output.find("write "); k != std::string::npos; k = r.output.find("write ", k + 1)) {
        // A message has two lines, the file's name and the bytes. The inner search finds the end
        // of the first, the outer one the end of the second, so the piece cut out contains both
        // newlines.
        const std::size_t end = r.output.find('\n', r.output.find('\n', k) + 1);
        writes.push_back(r.output.substr(k, end + 1 - k));
    }
    EXPECT_EQ(writes, expected);
    // True if the first occurrence of the text lies between the two markers in the output. This
    // ties a write to the step whose progress line comes before it.
    const auto within = [&](const std::string& text, const char* after, const char* before) {
        const std::size_t k = r.output.find(text);
        return r.output.find(after) < k && k < r.output.find(before);
    };
    // Step 2621 is 109 days and 5 hours after the start, 19 April at 5 h. Step 5041 is 210 days
    // and 1 hour, 29 July at 1 h, which is the last step, so the end message is the marker after
    // it.
    EXPECT_TRUE(within(expected[0], "unsatzon_model 19.4.2000 5. h", "unsatzon_model 19.4.2000 6. h"));  // step 2621
    EXPECT_TRUE(within(expected[1], "unsatzon_model 29.7.2000 1. h", "reached end of simulation"));    // step 5041
    for (const char* f : kPointNames) EXPECT_EQ(Table(dir.path() / f).size(), 5042u) << f;
}

TEST(SoilPointFiles, NoControlCellNoFileAndAFileThatCannotBeCreated) {
    {
        TempDir dir;
        SoilRun run = PointRun(1);
        run.basin.soil.controlcell = "0 0";
        const auto r = run.Run(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        for (const char* f : kPointNames) EXPECT_FALSE(std::filesystem::exists(dir.path() / f)) << f;
    }
    TempDir dir;
    // A directory that already has the name of an output file makes opening it for writing fail,
    // whatever the rights of the user who runs the test.
    std::filesystem::create_directory(dir.path() / "other.txt");
    const auto r = PointRun(1).Run(dir);
    EXPECT_EQ(r.exitcode, 61);
    EXPECT_NE(r.output.find("output file other.txt cannot be written: Is a directory\n"), std::string::npos) << r.output;
    // The start-up check stops the run: none of the point files it began is left.
    for (const char* f : {"hhyd.txt", "theta.txt"}) EXPECT_FALSE(std::filesystem::exists(dir.path() / f)) << f;
}

TEST(SoilPointFiles, AGlacierControlCellHasNoColumnValues) {
    TempDir dir;
    SoilRun run = PointRun(2);
    // The control cell alone forms zone 2, which is also the only glacier cell. The other five
    // keep an ordinary soil zone.
    run.basin.zones = run.basin.soilzones = "1 1 1\n1 1 2";
    run.basin.soil.codes = "1 2";
    run.basin.soil.parameters = {"2 2", "10 10", "1 1", "50 50", "0.5 0.5", "0.2 0.2"};
    run.basin.extra = {{"ice_firn", "-9999 -9999 -9999\n-9999 -9999 1"}};
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    for (const char* f : {"etr.txt", "interflow.txt"}) {
        const auto rows = Table(dir.path() / f);
        ASSERT_EQ(rows.size(), 3u) << f;
        // Row 2 is the second step. Its date fields are filled as usual, so the check for nodata
        // starts at column 4.
        for (std::size_t k = 4; k < rows[2].size(); ++k) EXPECT_EQ(rows[2][k], "-9999") << f << k;
    }
    const auto other = Table(dir.path() / "other.txt");
    ASSERT_EQ(other.size(), 3u);
    EXPECT_EQ(other[2][4], "0");  // no direct flow
    EXPECT_EQ(other[2][3 + 4], "-9999");
}

// ---------------------------------------------------------------- external groundwater table

namespace {

// A stack of every cell of a 2 x 2 grid with layers 0..10 as value(l).
std::string LayerStack(const std::function<float(int)>& value) {
    // Twelve floats of header, which begins with the 2 x 2 size and ends with the 10 layers, and
    // then the cells one after the other with their layers 0 to 10 side by side. This is the order
    // in which the tests index a stack, c * 11 + l.
    std::vector<float> data = {2, 2, 0, 0, 1000, -9999, 0, 0, 0, 0, 0, 10};
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l <= 10; ++l) data.push_back(value(l));
    // The length is given because the bytes contain zeros, at which a string built from the
    // pointer alone would end.
    return std::string(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(float));
}

// One coupled step whose partner (the test) has written its table and the semaphore before the
// start; "Balance" and "Max_Pumping" go back as write grids.
SoilRun CoupledSoilRun(const std::string& table, const std::string& writegrids) {
    SoilRun run;
    // The last cell lies outside the basin; the grids written back must show nodata there.
    run.basin.zones = run.basin.soilzones = "1 1\n1 -9999";
    run.basin.soil.readgrid = "3";
    run.rain = {"0"};
    // The start state has its table at -0.55, inside the sixth layer (-0.5 to -0.6). Layers 6 to
    // 10 are saturated at 0.4 and those above hold 0.3. The file wait.sem is there from the start,
    // so the run does not have to wait for a partner.
    run.files = {{"theta.stk", LayerStack([](int l) { return l >= 6 ? 0.4f : 0.3f; })},
                 {"hh.stk", LayerStack([](int) { return -1.0f; })},
                 {"hgeo.stk", LayerStack([](int l) { return static_cast<float>(-0.1 * l); })},
                 {"gwstand.grd", SoilBasin::Grid("-0.55 -0.55\n-0.55 -0.55")},
                 {"gwlevel.grd", SoilBasin::Grid("6 6\n6 6")},
                 {"gwtheta.grd", SoilBasin::Grid("0.3 0.3\n0.3 0.3")},
                 {"deltagw.grd", SoilBasin::Grid("0 0\n0 0")},
                 {"storage.ftz", "[routing_model]\n"},
                 {"gw.asc", SoilBasin::Grid(table)},
                 {"wait.sem", "go"}};
    // Each list of grids starts with its count, so the text in writegrids has to begin with its
    // own, as in "1\nbalance.grd Balance now\n".
    run.sections = {{"ExternalCoupling", "1   coupling on\nwait.sem   wait semaphore\n250   wait interval\nI   letter\n"
                                         "60   external time step\n1\ngw.asc GWTableExtern 0 1\n" +
                                             writegrids + "0\ninform.sem   inform semaphore\ndone   content\n"}};
    return run;
}

}  // namespace

TEST(SoilExternalTableRun, AFallingTableDrainsTheGroundwaterLayer) {
    TempDir dir;
    const auto r = CoupledSoilRun("-0.58 -0.6\n-9999 -0.6", "1\nbalance.grd Balance now\n").Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // The soil of the basin's table, for its field capacity.
    soilinfo s;
    // Eleven entries, as layers count from 1 to 10 and index 0 stays unused here. The values are
    // those of the basin's soil, with m = 1 - 1 / n = 0.5 for n = 2.
    s.theta_sat.assign(11, 0.4);
    s.theta_res.assign(11, 0.05);
    s.alpha.assign(11, 2);
    s.Par_n.assign(11, 2);
    s.m.assign(11, 0.5);
    s.Par_tau.assign(11, 0.5);
    s.BuildVanGenuchtenTables(6);
    // Saturation less the content at a suction of 3.45, about 0.4 - 0.1 = 0.3: the share of a
    // layer's volume that drains when the table falls through it.
    const double drainable = 0.4 - s.ThetaFromSuction(6, 3.45f);
    const auto balance = GridCells(dir.path() / "balance.grd");
    ASSERT_EQ(balance.size(), 4u);
    // The table falls from -0.55 to -0.58 in the first cell and to -0.6 in the second, both still
    // within layer 6. That makes about 1000 * 0.03 * 0.3 = 9 mm and 15 mm, negative because the
    // soil loses the water.
    EXPECT_NEAR(balance[0], -1000 * 0.03 * drainable, 1e-3);
    EXPECT_NEAR(balance[1], -1000 * 0.05 * drainable, 1e-3);
    EXPECT_EQ(balance[2], 0.0f);  // no table of the partner
    EXPECT_EQ(balance[3], -9999.0f);
    EXPECT_EQ(ReadFile(dir.path() / "inform.sem"), "done");
}

TEST(SoilExternalTableRun, MaxPumpingWithoutIrrigationTableIsNoGrid) {
    TempDir dir;
    const auto r = CoupledSoilRun("-0.58 -0.6\n-0.6 -0.6", "1\npump.grd Max_Pumping now\n").Run(dir);
    // A process hands back only the low eight bits of its exit status, so error 1004 arrives as
    // 236.
    EXPECT_EQ(r.exitcode, 1004 % 256);
    EXPECT_NE(r.output.find("error looking for internal grid to write to pump.grd with internal name \"Max_Pumping\""),
              std::string::npos)
        << r.output;
}

// A soil-zone value that ranks with a code the table lacks counts for record 0: such a cell
// adds to no queue and no zone sum, and the run goes on, also with flow times.
TEST(SoilRun, ACellOfNoZoneAddsToNothing) {
    for (bool flowtimes : {false, true}) {
        SCOPED_TRACE(flowtimes);
        TempDir dir;
        SoilRun run;
        // Only the value 3 has a code in the table; the grid also holds 1 twice and 2.6.
        run.basin.soilzones = "1 2.6\n3 1";
        run.basin.soil.codes = "3";
        run.basin.soil.gridcodes[14] = 2;  // dated "directflow"
        if (flowtimes) run.basin.extra = {{"flow_times", "1800 1800\n1800 1800"}};
        run.rain = {"60"};
        const auto r = run.Run(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        const auto qd = StatRows(dir.path() / "qd.stat");
        ASSERT_EQ(qd.size(), 1u);
        // A mean over no cells, 0 / 0, would be printed as nan.
        EXPECT_EQ(qd[0][4].find("nan"), std::string::npos) << qd[0][4];
    }
}

// A column of one layer without a saturated layer: the groundwater lies at its bottom, and the
// water content above it is the layer's own, so the first step's table stays there.
TEST(SoilRun, AOneLayerColumnStartsWithItsTableAtTheBottom) {
    TempDir dir;
    SoilRun run;
    // One layer of 1.0 m puts the bottom of the column at -1.0, the distance expected below.
    run.basin.soiltable = "1\n" + SoilBlockEntry(1, 1, "1.0");
    run.basin.soil.gridcodes[7] = 2;  // dated "groundwater_distance"
    run.rain = {"0"};
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    for (float d : GridCells(dir.path() / Dated("gwstand", 1))) EXPECT_NEAR(d, -1.0f, 1e-6);
}

// A saturated column with its water table at the surface, one sub-step a step, no rain and no
// evapotranspiration: only the exchange leaves it. Every step's change of the column's water
// equals the booked outflow up to the float rounding of the layers that changed; saturated
// layers stored at the float of their saturation used to pass on water above saturation and
// round back to the same float, a gain of about 2e-6 mm a step.
TEST(SoilRun, ASaturatedColumnDrainedByTheExchangeOnlyKeepsItsWater) {
    TempDir dir;
    SoilRun run;
    SoilSection& s = run.basin.soil;
    s.method = "3";
    // The minimum sub-step is as long as the hourly step, which leaves one sub-step.
    s.minstep = "3600";
    s.readgrid = "3";
    s.parameters = {"2", "10", "1", "50", "0.05", "0.2"};
    run.basin.omit = {"precipitation", "pot_transpiration0", "pot_transpiration1", "potential_evaporation"};
    run.basin.extra = {{"pot_transpiration0", "0 0\n0 0"},
                       {"pot_transpiration1", "0 0\n0 0"},
                       {"potential_evaporation", "0 0\n0 0"}};
    // All parts of the start state agree on a full column: contents at the saturation of 0.4,
    // suction 0 and the table at the surface.
    run.files = {{"theta.stk", LayerStack([](int) { return 0.4f; })},
                 {"hh.stk", LayerStack([](int) { return 0.0f; })},
                 {"hgeo.stk", LayerStack([](int l) { return static_cast<float>(-0.1 * l); })},
                 {"gwstand.grd", SoilBasin::Grid("0 0\n0 0")},
                 {"gwlevel.grd", SoilBasin::Grid("1 1\n1 1")},
                 {"gwtheta.grd", SoilBasin::Grid("0.4 0.4\n0.4 0.4")},
                 {"deltagw.grd", SoilBasin::Grid("0 0\n0 0")},
                 {"storage.ftz", "[routing_model]\n"}};
    for (int g : {3, 14, 15, 16}) s.gridcodes[static_cast<std::size_t>(g)] = 2;  // theta, QD, QI, QB
    run.rain = std::vector<std::string>(24, "0");
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const auto d = dir.path();
    // Half the distance to the next larger float, the most that rounding to float can move a
    // value. Near 0.4 this is about 1.5e-8, or 1.5e-6 mm for a layer of 100 mm.
    const auto half = [](float v) {
        return (std::nextafter(std::fabs(v), std::numeric_limits<float>::infinity()) - std::fabs(v)) / 2.0;
    };
    double drained = 0;
    for (int t = 2; t <= 24; ++t) {
        SCOPED_TRACE(t);
        const auto qd = GridCells(d / Dated("qd", t));
        const auto qi = GridCells(d / Dated("qi", t));
        const auto qb = GridCells(d / Dated("deltagw", t));
        const auto now = GridCells(d / Dated("thet", t).replace(4, 1, ""));
        const auto before = GridCells(d / Dated("thet", t - 1).replace(4, 1, ""));
        ASSERT_EQ(now.size(), 44u);
        ASSERT_EQ(before.size(), 44u);
        for (std::size_t c = 0; c < 4; ++c) {
            double change = 0, rounding = half(qd[c]) + half(qi[c]) + half(qb[c]);
            for (std::size_t l = 1; l <= 10; ++l) {
                const float a = before[c * 11 + l], b = now[c * 11 + l];
                change += (static_cast<double>(b) - a) * 100;
                // Only layers whose float changed add to the allowance. A layer that passes on
                // water but is stored as the same float gets none, so the water it gains that way
                // shows up as an error.
                if (a != b) rounding += half(b) * 100;
            }
            EXPECT_NEAR(change, -(static_cast<double>(qd[c]) + qi[c] + qb[c]), rounding) << "cell " << c;
            drained += qb[c];
        }
    }
    // Four cells over the 23 steps from 2 to 24, at just under the 0.05 of the fifth parameter
    // line: a column that lost nothing would keep its balance too, but not reach these 4.5 mm.
    EXPECT_GT(drained, 4 * 23 * 0.049);
}
