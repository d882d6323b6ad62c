// The storage content file through the program: a basin of one zone of 10 km2 with the
// evapotranspiration, soil and routing models on (daily steps), whose state is written at the
// end of a run and read back at the start of a later one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/ChildProcess.h"
#include "framework/StorageNumber.h"
#include "support/EvapotranspirationSection.h"
#include "support/FileSizeLimit.h"
#include "support/GroundwaterSection.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/RoutingModelSetUp.h"
#include "support/SnowSections.h"
#include "support/SoilBasin.h"
#include "support/TestModelObject.h"

namespace {

const std::string kChannel = Channel("1 1 10 50 5 30 20 0.001 1000 10");

struct StorageRun {
    SoilBasin basin;
    RoutingSection routing;
    EvapotranspirationSection et;
    std::vector<std::string> rain;
    std::vector<std::string> temperatures;  // per day; none: 10 degrees
    int firstday = 1;
    int days = 2;
    int perioddays = 0;  // days of the model period; 0: those of the data
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> sections;

    StorageRun() {
        basin.zones = basin.soilzones = basin.soiltypes = "1 1 1 1 1\n1 1 1 1 1";
        basin.elevation = basin.slope = "0 0 0 0 0\n0 0 0 0 0";
        basin.omit = {"pot_transpiration0",    "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                      "potential_evaporation", "real_evaporation",   "precipitation"};
        basin.soil.timestep = "1440";
        basin.soil.parameters = {"2", "10", "1", "50", "0", "0.2"};
        routing.line3 = "1 1000 10 1";
        routing.observed = "none.txt";
        routing.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= constant 0.5, " + kChannel.substr(1) + "\n";
        et.method = 2;
    }
    void Write(const TempDir& dir) const {
        ControlFileFixture f = basin.Fixture();
        std::vector<std::string> temperature, precipitation;
        for (int d = firstday; d < firstday + days; ++d) {
            const std::string date = "2000 1 " + std::to_string(d) + " 24 ";
            const std::size_t k = static_cast<std::size_t>(d - 1);
            temperature.push_back(date + (k < temperatures.size() ? temperatures[k] : "10"));
            precipitation.push_back(date + (k < rain.size() ? rain[k] : "0"));
        }
        MeteoSection t, p;
        t.stationline = "temperature.txt";
        p.stationline = "precipitation.txt";
        f.Period(24, firstday, 1, 2000, 24, firstday + (perioddays > 0 ? perioddays : days) - 1, 1, 2000)
            .File("temperature.txt", StationFileText({0}, {500}, {500}, temperature))
            .File("precipitation.txt", StationFileText({0}, {500}, {500}, precipitation))
            .Variables({"temperature", "precipitation"})
            .Set("temperature", t.Body())
            .Set("precipitation", p.Body())
            .Set("evapotranspiration", et.Body(1, "1440"))
            .Set("routing_model", routing.Body());
        for (const auto& file : files) f.File(file.first, file.second);
        for (const auto& section : sections) f.Set(section.first, section.second);
        f.Write(dir.path());
    }
    ChildProcess::Result Run(const TempDir& dir) const {
        Write(dir);
        return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    }
};

// The grids that a run writes at its end (write code 3) and a restart reads as its start state.
const std::vector<int> kStartGrids = {3, 4, 5, 7, 8, 10, 16};
const std::vector<std::string> kStartFiles = {"theta.stk",   "hh.stk",      "hgeo.stk",   "gwstand.grd",
                                              "gwtheta.grd", "gwlevel.grd", "deltagw.grd"};

// A run whose end state a later run can start from.
StorageRun Restartable() {
    StorageRun run;
    for (int g : kStartGrids) run.basin.soil.gridcodes[static_cast<std::size_t>(g)] = 3;
    return run;
}

// The start state of an earlier run in dir, its storage file edited (none: no storage file), for
// a run in another folder.
void StartFrom(StorageRun& run, const TempDir& dir, const std::function<void(std::string&)>& edit = nullptr) {
    for (const std::string& f : kStartFiles) run.files.emplace_back(f, ReadFile(dir.path() / f));
    if (!edit) return;
    std::string storage = ReadFile(dir.path() / "storage.ftz");
    edit(storage);
    run.files.emplace_back("storage.ftz", storage);
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

struct ReadCase {
    const char* name;
    std::function<void(StorageRun&)> change;
    std::function<void(std::string&)> edit;  // of the stored file; none writes no file
    int exitcode;
    std::string message;
};

// Each case starts from the end state of one run of the default set-up.
void ExpectReads(const std::vector<ReadCase>& cases) {
    TempDir base;
    const auto r = Restartable().Run(base);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StorageRun run = Restartable();
        run.basin.soil.readgrid.assign(1, '1');  // GCC 12 warns falsely on "= \"1\"" here
        StartFrom(run, base, c.edit);
        c.change(run);
        const auto result = run.Run(dir);
        EXPECT_EQ(result.exitcode, c.exitcode % 256) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

std::string Mismatch(const std::string& label, const std::string& current, const std::string& stored) {
    return "error in storage file content reading " + label + ":\nvalue in actual control is:   " + current +
           "\nbut value in storage file is: " + stored + "\nQuenor throws...\n";
}

const auto kSame = [](StorageRun&) {};
const auto kAsStored = [](std::string&) {};

}  // namespace

// A dry run (no rain, no base flow, flat) keeps its flows at 0; the constant inflow of 0.5 m3/s
// on 10 km2 is 4.32 mm per day.
TEST(StorageFileRun, TheBytesOfASmallFile) {
    TempDir dir;
    StorageRun run;
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    std::string soil = "[unsatzon_model]\n1 (number of subasins)\n1\t(code)\n";
    // The parameters as the set-up keeps them: the storage constants in minutes, the inverse
    // of the recession constant.
    const float parameters[] = {2 * 60.0f, 10 * 60.0f, 1.0f, 1 / 50.0f, 0.0f, 0.2f};
    const char* labels[] = {"(kelsqd in min)\n",
                            "(kelsqi in min)\n",
                            "(drainage density)\n",
                            "(inverse recession constant for baseflow [needed when using no groundwater model])\n",
                            "(max. baseflow [needed when using no groundwater model])\n",
                            "(surface runoff fraction of snowmelt)\n"};
    for (int k = 0; k < 6; ++k) {
        AppendStorageNumber(soil, parameters[k]);
        soil += std::string(" ") + labels[k];
    }
    // One flow-time interval holding the ten cells of weight 1, nothing flowing.
    soil += "0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 1 (zone 1 and maxzeit)\n"
            "10 0 0 1 10 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
            "10 0 0 1 10 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
            "0 (QDd[0][1])\n0 (QIi[0][1])\n\n";
    EXPECT_EQ(ReadFile(dir.path() / "storage.ftz"),
              "[routing_model]\n1 (routing subbasin with tributaries\n0 2 (tracer/flow index and external inflow)\n"
              "4.32 4.32 \n4.32  (wqtab[local tributary 1].Qaus[subchannel 1][1..1])\n"
              "0 (wqtab[local tributary 1].qvzuq[subchannel 1])\n0 (number of reservoirs)\n\n\n\n" +
                  soil);
}

TEST(StorageFileRun, RoutingPartReads) {
    const auto mode = [](const char* readgrid) { return [=](StorageRun& run) { run.basin.soil.readgrid = readgrid; }; };
    ExpectReads({
        {"readgrid 0 replaces a file it does not read", mode("0"), [](std::string& s) { s = "garbage\n"; }, 0, ""},
        {"readgrid 5 reads the routing part only", mode("5"), kAsStored, 0, ""},
        {"an edited outlet code", mode("5"),
         [](std::string& s) { Replace(s, "1 (routing subbasin", "2 (routing subbasin"); }, 71,
         "error reading subbasin code in file storage.ftz (position 1)\n"},
        {"no routing part", mode("5"), [](std::string& s) { Replace(s, "[routing_model]", "[routing]"); }, 71,
         "error locking for the section routing_model in storage.ftz\n"},
        {"no routing part, routing off",
         [](StorageRun& run) {
             run.basin.soil.readgrid.assign(1, '5');  // a literal here draws a false GCC 12 warning
             run.routing.flowcontrol = 0;
         },
         [](std::string& s) { Replace(s, "[routing_model]", "[routing]"); }, 71,
         "error locking for the section routing_model in storage.ftz\n"},
        {"a missing file", mode("5"), nullptr, 61, "error opening storage content file storage.ftz: No such file or directory\n"},
    });
}

TEST(StorageFileRun, SoilPartReads) {
    ExpectReads({
        {"the stored state", kSame, kAsStored, 0, ""},
        {"a missing file", kSame, nullptr, 61, "error opening storage content file storage.ftz: No such file or directory\n"},
        {"a changed kelsqd", [](StorageRun& run) { run.basin.soil.parameters[0].assign(1, '3'); }, kAsStored, 71,
         Mismatch("m", "180", "120")},
        {"a changed snowmelt fraction", [](StorageRun& run) { run.basin.soil.parameters[5] = "0.3"; }, kAsStored, 71,
         Mismatch("SR_Anteil", "0.3", "0.2")},
        {"a changed tracer count", kSame,
         [](std::string& s) { Replace(s, "0 (number of tracers)", "1 (number of tracers)"); }, 71,
         Mismatch("number of tracers", "0", "1")},
        {"no soil part", kSame, [](std::string& s) { Replace(s, "[unsatzon_model]", "[soil]"); }, 71,
         "error locking for the section [unsatzon_model] in storage.ftz\n"},
    });
}

// Stored values that are not finite, or beyond float range where a float holds them, never
// pass and never reach the routed discharge; the report shows them as stored.
TEST(StorageFileRun, StoredValuesThatAreNotFiniteStopTheStart) {
    auto stored = [](const std::string& from, const std::string& to) {
        return [=](std::string& s) { Replace(s, from, to); };
    };
    ExpectReads({
        {"a parameter nan", kSame, stored("120 (kelsqd", "nan (kelsqd"), 71, Mismatch("m", "120", "nan")},
        {"a parameter inf", kSame, stored("120 (kelsqd", "inf (kelsqd"), 71, Mismatch("m", "120", "inf")},
        {"a parameter beyond float range", kSame, stored("120 (kelsqd", "1e39 (kelsqd"), 71,
         Mismatch("m", "120", "1e39")},
        {"a parameter 1e30", kSame, stored("120 (kelsqd", "1e30 (kelsqd"), 71, Mismatch("m", "120", "1e+30")},
        {"an outflow nan", kSame, stored("0 (QDd[0][1])", "nan (QDd[0][1])"), 71, Mismatch("QDd[0][1]", "0", "nan")},
        {"an outflow beyond float range", kSame, stored("0 (QIi[0][1])", "1e39 (QIi[0][1])"), 71,
         Mismatch("QIi[0][1]", "0", "1e39")},
        {"a queue field inf", kSame,
         stored("10 0 0 1 10 (zoneFZT_QD", "10 -inf 0 1 10 (zoneFZT_QD"), 71,
         Mismatch("zoneFZT_QD[0][1][1] field 2", "0", "-inf")},
    });
}

TEST(StorageFileRun, StoredParametersAgreeWithinTheirTolerance) {
    ExpectReads({
        {"2.5 stored, 2.500001 now", [](StorageRun& run) { run.basin.soil.parameters[2] = "2.500001"; },
         [](std::string& s) { Replace(s, "1 (drainage density)", "2.5 (drainage density)"); }, 0, ""},
        {"0 stored, 0.0001 now", [](StorageRun& run) { run.basin.soil.parameters[4] = "0.0001"; }, kAsStored, 71,
         Mismatch("Q0", "0.0001", "0")},
        {"a changed flow-time grid",
         [](StorageRun& run) {
             run.basin.extra = {{"flow_times", "86400 172800 86400 86400 86400\n86400 86400 86400 86400 86400"}};
         },
         kAsStored, 71, Mismatch("maxzeit of actual subbasin", "2", "1")},
        // The last soil part counts: every run without routing appends one more.
        {"two soil parts, the second one current", kSame,
         [](std::string& s) {
             const std::string soil = s.substr(s.find("[unsatzon_model]"));
             std::string old = soil;
             Replace(old, "120 (kelsqd", "60 (kelsqd");
             s = s.substr(0, s.find("[unsatzon_model]")) + old + soil;
         },
         0, ""},
        {"two soil parts, the second one old", kSame,
         [](std::string& s) {
             std::string old = s.substr(s.find("[unsatzon_model]"));
             Replace(old, "120 (kelsqd", "60 (kelsqd");
             s += old;
         },
         71, Mismatch("m", "120", "60")},
    });
}


namespace {

// The data rows of a statistics file (below its three header lines, above a criteria table).
std::vector<std::string> DataRows(const std::filesystem::path& p) {
    std::istringstream in(ReadFile(p));
    std::vector<std::string> rows;
    std::string line;
    for (int k = 0; std::getline(in, line); ++k) {
        if (line.rfind("----", 0) == 0) break;
        if (k >= 3) rows.push_back(line);
    }
    return rows;
}

// Each statistic of the run continued from a stored state holds, row for row, the last n of
// the 2n rows of the run that went on.
void ExpectRowsContinue(const std::filesystem::path& whole, const std::filesystem::path& second,
                        std::initializer_list<const char*> stats, std::size_t n) {
    for (const char* stat : stats) {
        SCOPED_TRACE(stat);
        const auto all = DataRows(whole / stat);
        const auto part = DataRows(second / stat);
        ASSERT_EQ(all.size(), 2 * n);
        ASSERT_EQ(part.size(), n);
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(part[k], all[k + n]) << k;
    }
}

}  // namespace

// Run A over ten days equals run B1 over the first five and B2, started from B1's end state,
// over the next five: the end state and every row.
TEST(StorageFileRun, ARestartContinuesTheStoredRun) {
    const auto configure = [](StorageRun& run) {
        run.basin.zones = run.basin.soilzones = "1 1 1 1 1\n2 2 2 2 2";
        run.basin.soil.codes = "1 2";
        run.basin.soil.parameters = {"48 30", "96 120", "1 1", "50 50", "0 0", "0.2 0.2"};
        for (int s : {8, 9, 10, 11}) run.basin.soil.statcodes[static_cast<std::size_t>(s)] = 2001;
        run.basin.extra = {{"flow_times", "86400 172800 259200 86400 172800\n259200 86400 172800 259200 86400"}};
        run.routing.descriptions = "TG 2 (area = 10, factor = 1)\nOL 1 " + Channel("1 1 10 50 5 30 20 0.001 1000 5") + "\n";
        run.rain = {"60", "0", "45", "10", "0", "0", "80", "5", "20", "0"};
    };
    TempDir whole, first, second;
    StorageRun a = Restartable();
    configure(a);
    a.days = 10;
    auto r = a.Run(whole);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    StorageRun b1 = Restartable();
    configure(b1);
    b1.days = 5;
    r = b1.Run(first);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    StorageRun b2 = Restartable();
    configure(b2);
    b2.firstday = 6;
    b2.days = 5;
    b2.basin.soil.readgrid = "1";
    StartFrom(b2, first, kAsStored);
    r = b2.Run(second);
    ASSERT_EQ(r.exitcode, 0) << r.output;

    for (const std::string& f : kStartFiles) EXPECT_TRUE(ReadFile(whole.path() / f) == ReadFile(second.path() / f)) << f;
    EXPECT_EQ(ReadFile(whole.path() / "storage.ftz"), ReadFile(second.path() / "storage.ftz"));
    ExpectRowsContinue(whole.path(), second.path(),
                       {"qd.stat", "qi.stat", "qb.stat", "qg.stat", "etp.sta", "evap.sta", "qstat.txt"}, 5);
}

// The same with the snow, interception and groundwater models on: their state grids, read as
// the start state, continue the stored run exactly, the snow pack as the snow evaporation of the
// last step left it and the exchange with the groundwater as its last step left it.
TEST(StorageFileRun, ARestartWithSnowInterceptionAndGroundwaterContinuesTheStoredRun) {
    const std::vector<std::string> snowfiles = {"solid.asc", "liquid.asc", "total.asc", "days.asc",
                                                "age.asc",   "snow.asc",   "rain.asc"};
    const auto configure = [](StorageRun& run, bool restart) {
        run.basin.zones = run.basin.soilzones = "1 1 1 1 1\n2 2 2 2 2";
        run.basin.elevation = "4 3 2 1 0\n5 4 3 2 1";
        run.basin.soil.codes = "1 2";
        run.basin.soil.parameters = {"48 30", "96 120", "1 1", "50 50", "0 0", "0.2 0.2"};
        for (int s : {8, 9, 10, 11, 13}) run.basin.soil.statcodes[static_cast<std::size_t>(s)] = 2001;
        run.routing.descriptions = "TG 2 (area = 10, factor = 1)\nOL 1 " + Channel("1 1 10 50 5 30 20 0.001 1000 5") + "\n";
        run.rain = {"30", "20", "45", "10", "0", "0", "80", "5", "20", "0"};
        run.temperatures = {"-5", "-3", "2", "-4", "6", "8", "3", "-1", "5", "9"};
        const auto grid = [](const std::string& v) {
            return SoilBasin::Grid(v + " " + v + " " + v + " " + v + " " + v + "\n" + v + " " + v + " " + v + " " + v +
                                       " " + v,
                                   1000);
        };
        run.basin.gridfiles = {{"aquifer_thickness_1", grid("50")},   {"gw_k_x_1", grid("1e-4")},
                               {"gw_k_y_1", grid("1e-4")},            {"gw_storage_coeff_1", grid("0.1")},
                               {"gw_boundary_fix_h_1", grid("-9999")}, {"gw_boundary_fix_q_1", grid("-9999")}};
        run.basin.extra = {{"albedo", "0.2 0.2 0.2 0.2 0.2\n0.2 0.2 0.2 0.2 0.2"},
                           {"temperature_night", "-1 -1 -1 -1 -1\n-1 -1 -1 -1 -1"},
                           {"landuse", "1 1 1 1 1\n1 1 1 1 1"}};
        SnowSection snow;
        snow.timestep = "1440";
        snow.raincode = snow.snowcode = snow.dayscode = snow.agecode = snow.solidcode = snow.liquidcode =
            snow.totalcode = 3;
        snow.readgrid = restart ? 1 : 0;
        GroundwaterSection gw;
        gw.layers = "1";
        gw.readgrid = restart ? "1" : "0";
        gw.layerlines = {{"head1.grd", "3", "fx1.grd", "0", "fy1.grd", "0"}};
        run.sections = {{"landuse_table",
                         "1\n1 grass method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
                         " JulDays = 100, 200, 300;\n Albedo = 0.2 0.2 0.2; rsc = 40 60 80; LAI = 2 2 2;\n"
                         " Z0 = 0.1 0.1 0.1; VCF = 0.8 0.8 0.8; RootDepth = 0.4 0.4 0.4; AltDep = 0 0 0;\n"
                         " rs_interception = 10 10 10; rs_evaporation = 100 100 100; IntercepCap = 0.4;\n}\n"},
                        {"snow_model", snow.Body()},
                        {"interception_model",
                         std::string("1   flow control\n1440   time step\n1   method\nthrough.grd\n0\nthrough.sta 0\n"
                                     "ei.grd\n0\nei.sta 0\nsi.grd\n3\nsi.sta 2001\n0.25   SIdicke\n") +
                             (restart ? "1" : "0") + "   read switch\n"},
                        {"groundwater_flow", gw.Text()}};
    };
    TempDir whole, first, second;
    StorageRun a = Restartable();
    configure(a, false);
    a.days = 10;
    auto r = a.Run(whole);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    StorageRun b1 = Restartable();
    configure(b1, false);
    b1.days = 5;
    r = b1.Run(first);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    StorageRun b2 = Restartable();
    configure(b2, true);
    b2.firstday = 6;
    b2.days = 5;
    b2.basin.soil.readgrid = "1";
    StartFrom(b2, first, kAsStored);
    std::vector<std::string> state = snowfiles;
    state.push_back("si.grd");
    state.push_back("si_Layer_1.grd");
    state.push_back("head1.grd");
    for (const std::string& f : state) b2.files.emplace_back(f, ReadFile(first.path() / f));
    r = b2.Run(second);
    ASSERT_EQ(r.exitcode, 0) << r.output;

    state.insert(state.end(), kStartFiles.begin(), kStartFiles.end());
    state.push_back("storage.ftz");
    for (const std::string& f : state) EXPECT_TRUE(ReadFile(whole.path() / f) == ReadFile(second.path() / f)) << f;
    ExpectRowsContinue(whole.path(), second.path(),
                       {"qd.stat", "qi.stat", "qb.stat", "qg.stat", "gwex.stat", "etp.sta", "evap.sta", "si.sta",
                        "qstat.txt"},
                       5);
}

// A storage file in a missing folder stops the run at start-up with 61, before its first step;
// one that cannot be written ends the run with 18, after the rest of the release.
TEST(StorageFileRun, AFileThatCannotBeCreatedStopsTheRun) {
    TempDir dir;
    StorageRun run;
    run.basin.soil.storagefile = "nofolder/storage.ftz";
    run.routing.observed = "observed.txt";
    run.routing.pairs = "1       column descriptors\n1 1\n";
    run.files = {{"observed.txt", "observed\nmm per day\n-\nYY MM DD HH obs\n2000 1 1 0 9\n2000 1 1 24 2\n"
                                  "2000 1 2 24 3\n"}};
    const std::string stop = "output file nofolder/storage.ftz cannot be written: No such file or directory\n"
                             "exceptions in ModellApplication::init() caught!\n";
    auto r = run.Run(dir);
    EXPECT_EQ(r.exitcode, 61);
    EXPECT_NE(r.output.find(stop), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Program aborted with exit code 61\n"), std::string::npos);
    EXPECT_EQ(DataRows(dir.path() / "qstat.txt").size(), 0u);

    // With routing off the soil model's part alone is checked.
    TempDir off;
    run.routing.flowcontrol = 0;
    r = run.Run(off);
    EXPECT_EQ(r.exitcode, 61);
    EXPECT_NE(r.output.find(stop), std::string::npos) << r.output;

    // A file that opens but cannot take the text (a link to /dev/full, so that the files beside
    // it stay in the test's folder): the end state is not put in place and leaves no record, so
    // the next run ends the same way.
    TempDir full;
    std::filesystem::create_symlink("/dev/full", full.path() / "storage.ftz");
    run.routing.flowcontrol = 1;
    run.basin.soil.storagefile = "storage.ftz";
    for (int pass = 0; pass < 2; ++pass) {
        r = run.Run(full);
        EXPECT_EQ(r.exitcode, 18) << r.output;
        EXPECT_NE(r.output.find("the end state is not put in place, the one before stays whole: write error "
                                "storage.ftz: No space left on device ! (18)\n"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(std::filesystem::exists(full.path() / "storage.ftz.routing"));
        EXPECT_FALSE(std::filesystem::exists(full.path() / "storage.ftz.state"));
    }
}

namespace {

// Three subbasins of two cells of 2 km: 1 and 2 drain into 3 through their channels. The
// groundwater model under the soil model; a fixed head in zone 3 holds the groundwater 40 m
// below the soil profile, so the exchange that the soil is asked for is far above what it
// drains. Daily steps with 24 routing sub-intervals.
StorageRun DrainedBasin(int firstday, int days, const std::string& soilread, const std::string& gwread) {
    StorageRun run = Restartable();
    run.firstday = firstday;
    run.days = days;
    run.basin.cellsize = 2000;
    run.basin.zones = run.basin.soilzones = "1 2\n1 2\n3 3";
    run.basin.soiltypes = "1 1\n1 1\n1 1";
    run.basin.elevation = run.basin.slope = "100 100\n100 100\n100 100";
    run.basin.soil.codes = "1 2 3";
    run.basin.soil.parameters = {"48 30 24", "96 120 72", "1 1 1", "50 50 50", "0 0 0", "0.2 0.2 0.2"};
    for (int s : {8, 9, 10, 11, 13}) run.basin.soil.statcodes[static_cast<std::size_t>(s)] = 2001;
    run.basin.soil.readgrid = soilread;
    const auto grid = [](const std::string& v) {
        return SoilBasin::Grid(v + " " + v + "\n" + v + " " + v + "\n" + v + " " + v, 2000);
    };
    run.basin.gridfiles = {{"aquifer_thickness_1", grid("50")},
                           {"gw_k_x_1", grid("1e-3")},
                           {"gw_k_y_1", grid("1e-3")},
                           {"gw_storage_coeff_1", grid("0.1")},
                           {"gw_boundary_fix_h_1", SoilBasin::Grid("-9999 -9999\n-9999 -9999\n-9999 59", 2000)},
                           {"gw_boundary_fix_q_1", grid("-9999")}};
    const std::string ch = Channel("1 1 10 50 5 30 20 0.001 2000 8");
    run.routing.line3 = "1 1000 10 24";
    run.routing.descriptions = "TG 3 (area = 24, factor = 1)\nOL 1 " + ch + "\nOL 2 " + ch + "\n";
    run.rain = {"30", "0", "12", "40", "0", "0", "5", "25", "0", "10", "0", "0", "35", "3", "0", "0"};
    GroundwaterSection gw;
    gw.layers = "1";
    gw.readgrid = gwread;
    gw.layerlines = {{"head1.grd", "3", "fx1.grd", "0", "fy1.grd", "0"}};
    run.sections = {{"groundwater_flow", gw.Text()}};
    return run;
}

// The routed discharge of subbasin column c (1-based after the date) of every row.
std::vector<double> Routed(const std::filesystem::path& qstat, std::size_t c) {
    std::vector<double> out;
    for (const std::string& row : DataRows(qstat)) {
        std::istringstream in(row);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        out.push_back(v.size() > 3 + c ? v[3 + c] : -1);
    }
    return out;
}

}  // namespace

// A over 16 days against B2 over the last 8 from B1's state (groundwater read switch 1). With
// the whole soil state read (readgrid 1) B2 continues A exactly. With only the groundwater
// distance read (readgrid 2) the channels start empty: the exchange that the first step asks
// of the soil never reaches them, and the first routed values stay within B1's last ones and
// the first step's own runoff.
TEST(StorageFileRun, AGroundwaterRestartContinuesTheRoutedDischarge) {
    const int n = 8;
    TempDir whole, first;
    auto r = DrainedBasin(1, 2 * n, "0", "0").Run(whole);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    r = DrainedBasin(1, n, "0", "0").Run(first);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    for (const char* soilread : {"1", "2"}) {
        SCOPED_TRACE(soilread);
        TempDir second;
        StorageRun b2 = DrainedBasin(n + 1, n, soilread, "1");
        StartFrom(b2, first, kAsStored);
        b2.files.emplace_back("head1.grd", ReadFile(first.path() / "head1.grd"));
        r = b2.Run(second);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        if (soilread[0] == '1') {
            for (const char* f : {"head1.grd", "storage.ftz", "gwstand.grd", "theta.stk"})
                EXPECT_TRUE(ReadFile(whole.path() / f) == ReadFile(second.path() / f)) << f;
            ExpectRowsContinue(whole.path(), second.path(), {"qstat.txt", "qg.stat", "qb.stat", "gwex.stat"},
                               static_cast<std::size_t>(n));
            continue;
        }
        double runoff = 0;  // the largest runoff of a subbasin in B2's first step
        for (std::size_t c = 1; c <= 3; ++c) runoff = std::max(runoff, Routed(second.path() / "qg.stat", c)[0]);
        for (std::size_t c = 1; c <= 3; ++c) {
            const double end = Routed(first.path() / "qstat.txt", c).back();
            EXPECT_LE(Routed(second.path() / "qstat.txt", c)[0], end + runoff) << c;
        }
    }
}

namespace {

const std::vector<std::string> kSnowState = {"solid.asc", "liquid.asc", "total.asc", "days.asc",
                                             "age.asc",   "snow.asc",   "rain.asc"};

// Zone 2 a glacier of ice and firn cells under the snow model, with storage constants of the
// ice, firn and snow runoff of 10, 20 and 5 steps; days of frost, snow and melt.
StorageRun GlacierRun(int firstday, int days, bool restart) {
    StorageRun run = Restartable();
    run.firstday = firstday;
    run.days = days;
    run.basin.zones = run.basin.soilzones = "1 1 1 1 1\n2 2 2 2 2";
    run.basin.soil.codes = "1 2";
    run.basin.soil.parameters = {"48 30", "96 120", "1 1", "50 50", "0 0", "0.2 0.2"};
    for (int s : {8, 9, 10, 11}) run.basin.soil.statcodes[static_cast<std::size_t>(s)] = 2001;
    if (restart) run.basin.soil.readgrid = "1";
    run.basin.extra = {{"ice_firn", "-9999 -9999 -9999 -9999 -9999\n1 1 2 2 1"},
                       {"albedo", "0.2 0.2 0.2 0.2 0.2\n0.2 0.2 0.2 0.2 0.2"},
                       {"temperature_night", "-1 -1 -1 -1 -1\n-1 -1 -1 -1 -1"},
                       {"landuse", "1 1 1 1 1\n1 1 1 1 1"}};
    run.routing.descriptions = "TG 2 (area = 10, factor = 1)\nOL 1 " + Channel("1 1 10 50 5 30 20 0.001 1000 5") + "\n";
    run.rain = {"0", "0", "25", "0", "10", "0", "0", "40", "0", "0"};
    run.temperatures = {"-4", "6", "-2", "9", "12", "3", "8", "-1", "10", "7"};
    SnowSection snow;
    snow.timestep = "1440";
    snow.raincode = snow.snowcode = snow.dayscode = snow.agecode = 3;
    snow.solidcode = snow.liquidcode = snow.totalcode = 3;
    snow.readgrid = restart ? 1 : 0;
    IceFirnSection glacier;
    glacier.Statistics(2001);
    glacier.kice = "10";
    glacier.kfirn = "20";
    glacier.ksnow = "5";
    run.sections = {
        {"landuse_table", "1\n" + kMeadowLandUse}, {"snow_model", snow.Body()}, {"ice_firn", glacier.Body()}};
    return run;
}

}  // namespace

// The glacier runoff storages travel with the snow state: A over ten days equals B1 over five
// and B2 over five from B1's end state.
TEST(StorageFileRun, AGlacierRestartContinuesTheGlacierRunoff) {
    TempDir whole, first, second;
    auto r = GlacierRun(1, 10, false).Run(whole);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    r = GlacierRun(1, 5, false).Run(first);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    StorageRun b2 = GlacierRun(6, 5, true);
    StartFrom(b2, first, kAsStored);
    std::vector<std::string> state = kSnowState;
    state.push_back("solid.asc.glacier");
    for (const std::string& f : state) b2.files.emplace_back(f, ReadFile(first.path() / f));
    r = b2.Run(second);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(r.output.find("no glacier storages"), std::string::npos) << r.output;

    // Zone 2's code and its three storages, all filled.
    const std::string stored = ReadFile(whole.path() / "solid.asc.glacier");
    std::istringstream line(stored.substr(stored.find('\n') + 1));
    double code = 0, ice = 0, firn = 0, snow = 0;
    line >> code >> ice >> firn >> snow;
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(ice > 0 && firn > 0 && snow > 0) << stored;
    EXPECT_EQ(stored, ReadFile(second.path() / "solid.asc.glacier"));
    ExpectRowsContinue(whole.path(), second.path(), {"qglac.sta", "qice.sta", "qfirn.sta", "qg.stat", "qstat.txt"},
                       5);
}

// A snow state written without the glacier storages (by an earlier version) still starts: the
// storages then start from [ice_firn] with a notice. A file that does not fit the glacier zones
// stops the start.
TEST(StorageFileRun, GlacierStoragesRead) {
    TempDir first;
    auto r = GlacierRun(1, 5, false).Run(first);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const std::string stored = ReadFile(first.path() / "solid.asc.glacier");
    const std::string head = stored.substr(0, stored.find('\n') + 1);
    struct Case {
        const char* name;
        const char* file;  // none: no file
        int exitcode;
        std::string message;
    };
    const std::string error = "error reading glacier storages solid.asc.glacier: ";
    for (const Case& c : std::vector<Case>{
             {"an old state", nullptr, 0, "no glacier storages solid.asc.glacier: they start from [ice_firn]\n"},
             {"a zone that is no glacier zone", "1\t1\t2\t3\n", 71, error + "zone 1 is no glacier zone\n"},
             {"a value that is not finite", "2\t1\tnan\t3\n", 71, error + "storage of zone 2 unreadable\n"},
             {"a zone missing", "", 71, error + "1 glacier zones expected, 0 found\n"},
             {"a line of text", "zone 2\n", 71, error + "zone code expected, found \"zone\"\n"},
             {"a zone twice", "2\t1\t2\t3\n2\t1\t2\t3\n", 71, error + "more zones than the glacier zones (1)\n"},
         }) {
        SCOPED_TRACE(c.name);
        TempDir second;
        StorageRun b2 = GlacierRun(6, 5, true);
        StartFrom(b2, first, kAsStored);
        for (const std::string& f : kSnowState) b2.files.emplace_back(f, ReadFile(first.path() / f));
        if (c.file != nullptr) b2.files.emplace_back("solid.asc.glacier", head + c.file);
        r = b2.Run(second);
        EXPECT_EQ(r.exitcode, c.exitcode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        if (c.exitcode != 0) continue;
        // Empty storages: the glacier zone's first step runs off less than B1's last one.
        const auto part = DataRows(second.path() / "qglac.sta");
        const auto all = DataRows(first.path() / "qglac.sta");
        ASSERT_FALSE(part.empty());
        EXPECT_LT(std::stod(part[0].substr(part[0].rfind('\t') + 1)),
                  std::stod(all.back().substr(all.back().rfind('\t') + 1)));
    }
}

// ---------------------------------------------------------------- runs that end badly

namespace {

// A run with every kind of buffered output: soil and routed-discharge statistics, the
// evapotranspiration statistics, the single-point files of cell 1 1 and a reservoir file; its end
// state is written as a restart reads it.
StorageRun Buffered(int days) {
    StorageRun run = Restartable();
    run.days = days;
    run.basin.soil.statcodes[8] = run.basin.soil.statcodes[11] = 2001;  // qd.stat, qg.stat
    run.basin.soil.controlcell = "1 1";
    run.routing.descriptions += "SP 1 (file = r.txt V0 = 0 C0 = 0)\n";
    run.sections.emplace_back("abstraction_rule_reservoir_1", "1   point\n1e15 5\n");
    for (int d = 0; d < days; ++d) run.rain.push_back(std::to_string(d % 3 * 7));
    return run;
}

const std::vector<std::string> kBufferedFiles = {"qd.stat",   "qg.stat",   "qstat.txt", "etp.sta",
                                                 "evap.sta",  "r.txt",     "qbottom.txt", "theta.txt",
                                                 "hhyd.txt",  "other.txt", "etr.txt",   "interflow.txt"};

// The length of text up to the end of its last row dated day d of January 2000, hour 24.
std::size_t ThroughDay(const std::string& text, int d) {
    std::size_t end = 0;
    std::istringstream in(text);
    std::string line;
    for (std::size_t at = 0; std::getline(in, line); at += line.size() + 1) {
        std::istringstream fields(line);
        long y = 0, m = 0, day = 0, h = 0;
        if (fields >> y >> m >> day >> h && y == 2000 && m == 1 && day == d && h == 24) end = at + line.size() + 1;
    }
    return end;
}

// The last day of the rows of a statistics file.
int LastDay(const std::filesystem::path& p) {
    int last = 0;
    for (int d = 1; d <= 31; ++d)
        if (ThroughDay(ReadFile(p), d) > 0) last = d;
    return last;
}

}  // namespace

// A run that fails in its fourth step (its dated grid cannot be written) has every row of the
// steps before in each file, byte for byte as a run without the fault writes them, and no
// storage file.
TEST(LateFailureRun, EveryRowBeforeTheFailureIsInItsFile) {
    StorageRun run = Buffered(6);
    run.basin.soil.gridcodes[14] = 2;  // qd.grd every step under a dated name
    TempDir whole;
    auto r = run.Run(whole);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    TempDir failed;
    run.Write(failed);
    std::filesystem::create_directory(failed.path() / "qd_0104.024");
    r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, failed.path()).Finish(60000);
    EXPECT_EQ(r.exitcode, 26);
    EXPECT_NE(r.output.find("error opening qd_0104.024: Is a directory\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Program aborted with exit code 26\n"), std::string::npos);
    for (const std::string& f : kBufferedFiles) {
        SCOPED_TRACE(f);
        const std::string all = ReadFile(whole.path() / f);
        const std::string part = ReadFile(failed.path() / f);
        EXPECT_EQ(all.compare(0, part.size(), part), 0) << part;
        EXPECT_GE(part.size(), ThroughDay(all, 3)) << part;
        EXPECT_GT(ThroughDay(all, 3), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(failed.path() / "storage.ftz"));
}

namespace {

// The state of the named signal in the pending set of a process ("ShdPnd" in its status).
bool SignalPending(pid_t pid, int signum) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signum - 1)) & 1;
    return false;
}

// True once the child's main thread has waited in write(2) for a tenth of a second without a
// break: its output pipe is full.
bool BlocksWriting(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int seen = 0; std::chrono::steady_clock::now() < until;) {
        long current = -1;
        seen = (std::ifstream(path) >> current && current == 1) ? seen + 1 : 0;
        if (seen >= 20) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

const std::string kSigterm = "\nSIGTERM received! cancel with next interval (writing all grids and buffers)\n\n";
const std::string kSigtermAgain = "\nSIGTERM received again! cancel now without saving buffers!\n";
const std::string kSighup = "\nSIGHUP received! cancel with next interval (writing all grids and buffers)\n\n";

// The line of a run that was stopped after the step of day d of January 2000.
std::string StoppedAfterDay(int d) {
    return "run stopped after the step of " + std::to_string(d) + ".1.2000 24 h; continue with " +
           std::to_string(d + 1) + ".1.2000 24 h\n";
}

}  // namespace

// A stop signal in the middle of a run on four threads ends it as "cancel with next interval":
// exit 99 with every row, end grid and storage file as a run that ends on that date writes them,
// and a line that names the last step and the start of a continuing run. A second SIGTERM ends
// it at once with 98, without the storage file, and so does a SIGTERM after a hangup or a hangup
// after a SIGTERM; a second hangup changes nothing. A hangup that was ignored at the start
// (nohup) stays ignored. A later control file is not run.
TEST(StopSignalRun, StopSignalsEndTheRunAfterTheNextStep) {
    struct Case {
        std::vector<int> signals;
        bool ignored;  // the first signal is ignored when the program starts
        int exitcode;
        std::string again;  // the line of the second stop signal
    };
    const Case cases[] = {
        {{SIGTERM}, false, 99, ""},
        {{SIGTERM, SIGTERM}, false, 98, kSigtermAgain},
        {{SIGHUP}, false, 99, ""},
        {{SIGHUP, SIGHUP}, false, 99, ""},
        {{SIGHUP}, true, 0, ""},
        {{SIGTERM, SIGHUP}, false, 98, "\nSIGHUP received after SIGTERM! cancel now without saving buffers!\n"},
        {{SIGHUP, SIGTERM}, false, 98, "\nSIGTERM received after SIGHUP! cancel now without saving buffers!\n"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (int signum : c.signals) name += std::string(strsignal(signum)) + " ";
        SCOPED_TRACE(name + (c.ignored ? "ignored" : ""));
        const int signum = c.signals[0];
        TempDir dir;
        const StorageRun run = Buffered(31);
        run.Write(dir);
        auto child = ChildProcess::Fork(
            [&c, signum] {
                std::signal(signum, c.ignored ? SIG_IGN : SIG_DFL);
                ::setenv("OMP_NUM_THREADS", "4", 1);
                return ChildProcess::ExecInChild({ChildProcess::Binary(), "run.cntrl", "run.cntrl"});
            },
            dir.path());
        // Unread, the output pipe of one page fills a few steps into the run (the start-up
        // writes less): the run waits there.
        ASSERT_TRUE(BlocksWriting(child.Pid()));
        for (int s : c.signals) {
            child.Signal(s);
            for (int wait = 0; wait < 2000 && SignalPending(child.Pid(), s); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto r = child.Finish();
        EXPECT_EQ(r.exitcode, c.exitcode) << r.output;
        const std::string& said = signum == SIGTERM ? kSigterm : kSighup;
        EXPECT_EQ(CountOf(r.output, said), c.ignored ? 0u : 1u) << r.output;
        if (c.exitcode == 98) {
            EXPECT_LT(r.output.find("1.1.2000 24. h"), r.output.find(said));
            EXPECT_EQ(CountOf(r.output, c.again), 1u) << r.output;
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "storage.ftz"));
            continue;
        }
        EXPECT_EQ(CountOf(r.output, kSigtermAgain), 0u);
        EXPECT_EQ(CountOf(r.output, "reached end of simulation sucessfully\n"), c.ignored ? 2u : 1u);
        EXPECT_NE(r.output.find("exitcode " + std::to_string(c.exitcode) + "\n"), std::string::npos);
        const int last = LastDay(dir.path() / "qd.stat");
        if (c.ignored) {
            EXPECT_EQ(last, 31);
            EXPECT_EQ(r.output.find("run stopped after"), std::string::npos);
            continue;
        }
        EXPECT_LT(r.output.find("1.1.2000 24. h"), r.output.find(said));
        ASSERT_GT(last, 2);
        ASSERT_LT(last, 31);
        EXPECT_LT(r.output.find(said), r.output.find(StoppedAfterDay(last))) << r.output;
        EXPECT_LT(r.output.find(StoppedAfterDay(last)), r.output.find("reached end of simulation sucessfully\n"));
        TempDir cut;
        const auto whole = Buffered(last).Run(cut);
        ASSERT_EQ(whole.exitcode, 0) << whole.output;
        std::vector<std::string> files = kBufferedFiles;
        files.insert(files.end(), kStartFiles.begin(), kStartFiles.end());
        files.push_back("storage.ftz");
        for (const std::string& f : files)
            EXPECT_TRUE(ReadFile(dir.path() / f) == ReadFile(cut.path() / f)) << f << " (run cut at day " << last << ")";
    }
}

// Two stop signals while the end state is put in place, a SIGTERM and a SIGHUP in either order as
// two SIGTERMs: the run ends with 98 once the state is in place, and that state is the whole
// run's.
TEST(StopSignalRun, ASigtermAndAHangupInTheCommitAreTwoStopSignals) {
    const StorageRun run = Buffered(3);
    TempDir alone;
    const auto whole = run.Run(alone);
    ASSERT_EQ(whole.exitcode, 0) << whole.output;
    const std::pair<const char*, const char*> cases[] = {
        {"term:0", "SIGTERM received again!"},
        {"termhup:0", "SIGHUP received after SIGTERM!"},
        {"hupterm:0", "SIGTERM received after SIGHUP!"},
        {"termhup:1", "SIGHUP received after SIGTERM!"},
    };
    for (const auto& [hook, again] : cases) {
        SCOPED_TRACE(hook);
        TempDir dir;
        run.Write(dir);
        const auto r = ChildProcess::Exec({QK_HOOKED_BINARY, hook, "run.cntrl"}, dir.path()).Finish(60000);
        EXPECT_EQ(r.exitcode, 98) << r.output;
        EXPECT_NE(r.output.find(std::string("\n") + again + " cancel as soon as the end state is in place\n"),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(ReadFile(dir.path() / "storage.ftz") == ReadFile(alone.path() / "storage.ftz"));
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

// A run whose end fails part-way through the storage file (its files may not grow beyond 16 KB,
// the soil part of its long flow-time queues needs more) leaves the previous file whole.
TEST(StorageFileRun, AnEndThatFailsLeavesThePreviousFileWhole) {
    TempDir dir;
    StorageRun run = Restartable();
    // 8 x 25 cells whose flow times run from 1 to 200 days: the soil part holds 200 records per queue.
    std::ostringstream ones, zeros, flowtimes;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 25; ++j) {
            const char* gap = j == 0 ? "" : " ";
            ones << gap << 1;
            zeros << gap << 0;
            flowtimes << gap << (i * 25 + j + 1) * 86400;
        }
        for (std::ostringstream* row : {&ones, &zeros, &flowtimes}) *row << "\n";
    }
    run.basin.zones = run.basin.soilzones = run.basin.soiltypes = ones.str();
    run.basin.elevation = run.basin.slope = zeros.str();
    run.basin.extra.emplace_back("flow_times", flowtimes.str());
    auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const std::string before = ReadFile(dir.path() / "storage.ftz");
    const std::string positions = ReadFile(dir.path() / "storage.ftz.routing");
    ASSERT_GT(before.size(), 16384u);
    ASSERT_FALSE(positions.empty());
    run.rain = {"10", "10"};
    run.Write(dir);
    r = ExecWithFileSizeLimit({ChildProcess::Binary(), "run.cntrl"}, dir.path(), 16384).Finish(60000);
    EXPECT_EQ(r.exitcode, 18) << r.output;
    EXPECT_NE(r.output.find("write error storage.ftz: File too large ! (18)\n"), std::string::npos) << r.output;
    EXPECT_TRUE(ReadFile(dir.path() / "storage.ftz") == before);
    EXPECT_TRUE(ReadFile(dir.path() / "storage.ftz.routing") == positions);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name == "storage.ftz.routing" || name == "storage.ftz.commit" || name == "storage.ftz.state") continue;
        EXPECT_EQ(name.find("storage.ftz."), std::string::npos) << e.path();
    }
}

namespace {

// Every file of the glacier run's end state: its grids and stacks of write code 3, the glacier
// storages and the storage file.
std::vector<std::string> GlacierEndState() {
    std::vector<std::string> files = kStartFiles;
    files.insert(files.end(), kSnowState.begin(), kSnowState.end());
    files.push_back("solid.asc.glacier");
    files.push_back("storage.ftz");
    return files;
}

// The program run in dir with the creation of target's files beside it made to fail: each name
// that the process could give them is taken already.
ChildProcess ExecWithCreationFailing(const std::filesystem::path& dir, const std::string& target) {
    return ChildProcess::Fork(
        [target] {
            const std::string stem = "." + target + "." + std::to_string(::getpid()) + ".";
            for (int n = 0; n < 1000; ++n) std::ofstream(stem + std::to_string(n)).put('x');
            return ChildProcess::ExecInChild({ChildProcess::Binary(), "run.cntrl"});
        },
        dir);
}

}  // namespace

// A failure while any file of the end state is written leaves every file of the previous end
// state as it was, byte for byte; the failure keeps its message and number.
TEST(StorageFileRun, AnEndStateThatFailsLeavesEveryPreviousStateFileWhole) {
    TempDir base;
    auto r = GlacierRun(1, 2, false).Run(base);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const std::vector<std::string> state = GlacierEndState();
    struct Case {
        std::string file;
        int exitcode;
        std::string message;
    };
    std::vector<Case> cases;
    for (const std::string& f : state) cases.push_back({f, 26, "error opening " + f + ": File exists\n"});
    for (Case& c : cases) {
        if (c.file == "solid.asc.glacier") c = {c.file, 18, "write error solid.asc.glacier: File exists ! (18)\n"};
        if (c.file == "storage.ftz") c = {c.file, 61, "couldn\264t open file \"storage.ftz\": File exists \n"};
    }
    StorageRun later = GlacierRun(1, 3, false);
    later.rain = {"20", "5", "30"};
    TempDir whole;
    r = later.Run(whole);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // The later run changes most state files.
    std::size_t changed = 0;
    for (const std::string& f : state) changed += ReadFile(whole.path() / f) == ReadFile(base.path() / f) ? 0 : 1;
    ASSERT_GE(changed * 2, state.size());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        for (const std::string& f : state) std::filesystem::copy_file(base.path() / f, dir.path() / f);
        later.Write(dir);
        r = ExecWithCreationFailing(dir.path(), c.file).Finish(60000);
        EXPECT_EQ(r.exitcode, c.exitcode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        for (const std::string& f : state) EXPECT_TRUE(ReadFile(dir.path() / f) == ReadFile(base.path() / f)) << f;
    }
}

// A run whose stations end before its end date (the files end, or an end marker stops them)
// ends as a run whose end date is the data's end: exit 0 with every file of its end state and
// the sums, means and extremes of the run, and a line that names the last step.
TEST(StorageFileRun, DataThatEndBeforeTheEndDateEndTheRunAsItsEndDate) {
    StorageRun cut = GlacierRun(1, 3, false);
    cut.rain = {"20", "5", "30"};
    cut.basin.soil.gridcodes[14] = 353;  // qd.grd: its mean, minimum and maximum over the run
    TempDir atend;
    auto r = cut.Run(atend);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(r.output.find("the data end before the end date"), std::string::npos) << r.output;
    std::vector<std::string> files = GlacierEndState();
    for (const char* f : {"qd.grd", "qd.mit", "qd.min", "qd.max", "qd.stat", "qg.stat", "qstat.txt"})
        files.emplace_back(f);

    for (const bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "end marker" : "end of the files");
        StorageRun longer = cut;
        longer.perioddays = 6;
        TempDir early;
        longer.Write(early);
        if (marker)
            for (const char* f : {"temperature.txt", "precipitation.txt"})
                std::ofstream(early.path() / f, std::ios::app) << "0 0 0 0 0\n2000 1 4 24 10\n";
        r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, early.path()).Finish(60000);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(CountOf(r.output, "the data end before the end date: the run ends with its last step, 3.1.2000 "
                                    "24. h\n"),
                  1u)
            << r.output;
        for (const std::string& f : files) {
            ASSERT_TRUE(std::filesystem::exists(atend.path() / f)) << f;
            EXPECT_TRUE(ReadFile(early.path() / f) == ReadFile(atend.path() / f)) << f;
        }
    }
}
