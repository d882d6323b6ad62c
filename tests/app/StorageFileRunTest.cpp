// The storage content file through the program: a basin of one zone of 10 km2 with the
// evapotranspiration, soil and routing models on (daily steps), whose state is written at the
// end of a run and read back at the start of a later one.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "framework/StorageNumber.h"
#include "support/EvapotranspirationSection.h"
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
        f.Period(24, firstday, 1, 2000, 24, firstday + days - 1, 1, 2000)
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
        {"a missing file", mode("5"), nullptr, 61, "error opening storage content file storage.ftz\n"},
    });
}

TEST(StorageFileRun, SoilPartReads) {
    ExpectReads({
        {"the stored state", kSame, kAsStored, 0, ""},
        {"a missing file", kSame, nullptr, 61, "error opening storage content file storage.ftz\n"},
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
    for (const char* stat : {"qd.stat", "qi.stat", "qb.stat", "qg.stat", "etp.sta", "evap.sta", "qstat.txt"}) {
        SCOPED_TRACE(stat);
        const auto all = DataRows(whole.path() / stat);
        const auto part = DataRows(second.path() / stat);
        ASSERT_EQ(all.size(), 10u);
        ASSERT_EQ(part.size(), 5u);
        for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(part[k], all[k + 5]) << k;
    }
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
    for (const char* stat : {"qd.stat", "qi.stat", "qb.stat", "qg.stat", "gwex.stat", "etp.sta", "evap.sta",
                             "si.sta", "qstat.txt"}) {
        SCOPED_TRACE(stat);
        const auto all = DataRows(whole.path() / stat);
        const auto part = DataRows(second.path() / stat);
        ASSERT_EQ(all.size(), 10u);
        ASSERT_EQ(part.size(), 5u);
        for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(part[k], all[k + 5]) << k;
    }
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

    // A file that opens but cannot take the text.
    TempDir full;
    run.routing.flowcontrol = 1;
    run.basin.soil.storagefile = "/dev/full";
    r = run.Run(full);
    EXPECT_EQ(r.exitcode, 18);
    EXPECT_NE(r.output.find("write error /dev/full ! (18)\n"), std::string::npos) << r.output;
}
