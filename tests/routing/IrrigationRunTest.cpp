// Irrigation in runs of the built program: a basin of 2 x 2 cells of 1 km2, the soil model and
// the routing model on, daily steps from 1 to 5 January 2000 without rain, one channel with a
// constant inflow of 1 m3/s at the outlet of the only subbasin.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/RoutingFiles.h"
#include "support/RoutingModelSetUp.h"
#include "support/SoilBasin.h"
#include "support/TestModelObject.h"

namespace {

// A test changes the members and then calls Run, which turns them into control file sections and
// input files in the given directory and starts the program there. The defaults describe a run
// that irrigates from the river, so each test states just its difference from them.
struct IrrigationRun {
    SoilBasin basin;
    RoutingSection routing;
    std::string irrigation = "1   flow control parameter for irrigation\n1440   time interval for irrigation\n"
                             "gwirr.stat 2001   groundwater irrigation\nswirr.stat 2001   surface water irrigation\n";
    // One type: surface water, 5 mm per day on 1 and 3 January.
    std::string table = "1\n1 river 1 2 0.5 3.0\n2\n1 1 5\n1 3 5\n";
    // One number per cell of the 2 x 2 grid, naming the type of the irrigation table that waters
    // the cell. A code of 0 or below leaves the cell without irrigation.
    std::string codes = "1 1\n1 1";
    std::vector<std::pair<std::string, std::string>> extra;
    std::vector<std::pair<std::string, std::string>> sections;
    // Gives both the number of precipitation rows and the last day of the simulated period. The
    // month is fixed to January, so values above 31 would produce dates that do not exist.
    int days = 5;

    IrrigationRun() {
        // Run supplies the precipitation from a station file, so the soil basin must not bring its
        // own.
        basin.omit = {"precipitation"};
        basin.soil.timestep = "1440";
        // The area of 4 is that of the 2 x 2 cells of 1 km2. The constant inflow opens the
        // parenthesis itself, which is why the first character of the channel text is dropped
        // before the two are joined.
        routing.descriptions = "TG 1 (area = 4, factor = 1)\nZL 1 (= constant 1.0, " +
                               Channel("1 1 10 50 5 30 20 0.001 1000 4").substr(1) + "\n";
    }
    ChildProcess::Result Run(const TempDir& dir) {
        // The codes and extra grids are appended to a copy, so a second call does not find those
        // of the first one still in the basin.
        SoilBasin b = basin;
        b.extra.emplace_back("irrigation_codes", codes);
        for (const auto& e : extra) b.extra.push_back(e);
        ControlFileFixture f = b.Fixture();
        std::vector<std::string> rows;
        // One row at hour 24 of each day with the value 0. The rows match the steps of the period
        // set below, and no rain adds water to the river.
        for (int d = 1; d <= days; ++d) rows.push_back("2000 1 " + std::to_string(d) + " 24 0");
        MeteoSection p;
        p.stationline = "p.txt";
        p.resultgrid = "p.grd";
        f.File("p.txt", StationFileText({0}, {500}, {500}, rows))
            .Variables({"precipitation"})
            .Set("precipitation", p.Body())
            .Period(24, 1, 1, 2000, 24, days, 1, 2000)
            .Set("irrigation", irrigation)
            .Set("irrigation_table", table)
            .Set("routing_model", routing.Body());
        // Sections of a single test, such as the tracer's, are passed on after the standard ones.
        for (const auto& s : sections) f.Set(s.first, s.second);
        f.Write(dir.path());
        return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    }
};

// The zone column of the daily rows of an irrigation statistic.
std::vector<std::string> ZoneValues(const std::filesystem::path& p) {
    std::vector<std::string> values;
    // The zone value stands at index 4, behind year, month, day and hour. A shorter row gives an
    // empty string, so the comparison fails with a readable difference and nothing is read past
    // the end of the row.
    for (const auto& row : StatRows(p)) values.push_back(row.size() > 4 ? row[4] : "");
    return values;
}

}  // namespace

TEST(IrrigationRun, WithoutRoutingStopsWith60) {
    TempDir dir;
    IrrigationRun run;
    // Flow control 0 switches the routing model off while the irrigation section stays on.
    run.routing.flowcontrol = 0;
    const auto r = run.Run(dir);
    EXPECT_EQ(r.exitcode, 60);
    EXPECT_NE(r.output.find("if irrigation is modelled, also routing has to be modelled!\n"
                            "(Adress of array maxirrig[] is NULL\n"),
              std::string::npos)
        << r.output;
}

TEST(IrrigationRun, ScheduledSurfaceWaterFollowsTheRiverOfThePreviousStep) {
    TempDir dir;
    IrrigationRun run;
    const auto r = run.Run(dir);
    // The run must succeed before its files are looked at; otherwise the checks below would report
    // missing output and not the cause.
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(WithoutBuildStamps(r.output).find("initializing module irrigation\nfile irrigate, compiled at <build>\n"),
              std::string::npos)
        << r.output;
    const std::vector<std::string> sw = Lines(ReadFile(dir.path() / "swirr.stat"));
    ASSERT_GE(sw.size(), 2u);
    EXPECT_EQ(sw[1], "irrigation water amount from  surface water [mm]_submodel:irrigation");
    EXPECT_EQ(Lines(ReadFile(dir.path() / "gwirr.stat"))[1],
              "irrigation water amount from groundwater [mm]_submodel:irrigation");
    // In the first step routing has left no water; on 3 January the river of 2 January suffices.
    EXPECT_EQ(ZoneValues(dir.path() / "swirr.stat"),
              (std::vector<std::string>{"0.000000", "0.000000", "5.000000", "0.000000", "0.000000"}));
    // The table's single type draws on surface water, so the groundwater statistic has its five
    // rows but no amount in them.
    EXPECT_EQ(ZoneValues(dir.path() / "gwirr.stat"), std::vector<std::string>(5, "0.000000"));
}

TEST(IrrigationRun, TheSurfaceWaterStatisticDoesNotChangeTheWithdrawals) {
    std::vector<std::string> routed;
    // Code 0 comes first and serves as the reference: the routed discharge of the other two runs
    // must equal it character for character.
    for (const char* code : {"0", "2001", "2002"}) {
        SCOPED_TRACE(code);
        TempDir dir;
        IrrigationRun run;
        run.irrigation = "1\n1440\ngwirr.stat 0\nswirr.stat " + std::string(code) + "\n";
        const auto r = run.Run(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        routed.push_back(ReadFile(dir.path() / "qstat.txt"));
        // Three header lines and five days. Without this check, three empty files would also count
        // as equal.
        ASSERT_EQ(Lines(routed.back()).size(), 3u + 5u);
    }
    EXPECT_EQ(routed[1], routed[0]);
    EXPECT_EQ(routed[2], routed[0]);
}

TEST(IrrigationRun, NoTypeOrMethod0IrrigatesNothing) {
    struct Case {
        const char* what;
        std::string table;
        std::string codes;
    };
    // The first case takes the irrigation away in the table, the second in the grid. The second
    // keeps the full schedule of 5 mm on two days, so its zeros come from the codes alone.
    const Case cases[] = {
        {"method 0", "1\n1 none 0 2 0.5 3.0\n", "1 1\n1 1"},
        {"code 0 and below", "1\n1 river 1 2 0.5 3.0\n2\n1 1 5\n1 3 5\n", "0 -1\n0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        IrrigationRun run;
        run.table = c.table;
        run.codes = c.codes;
        const auto r = run.Run(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(ZoneValues(dir.path() / "swirr.stat"), std::vector<std::string>(5, "0.000000"));
        EXPECT_EQ(ZoneValues(dir.path() / "gwirr.stat"), std::vector<std::string>(5, "0.000000"));
    }
}

TEST(IrrigationRun, GroundwaterAndSurfaceWaterWithATracer) {
    TempDir dir;
    IrrigationRun run;
    // The upper row from groundwater, the lower from the river, both 5 mm on 1 and 3 January.
    run.table = "2\n1 well 1 1 0.5 3.0\n2\n1 1 5\n1 3 5\n2 river 1 2 0.5 3.0\n2\n1 1 5\n1 3 5\n";
    // Two cells for each type. An amount of 5 mm on two of four cells is 5 * 2 / 4 = 2.5 mm in the
    // zone's mean, the figure used in the checks below.
    run.codes = "1 1\n2 2";
    run.extra = {{"concflux_tracer_1_input", "1 1\n1 1"}};
    run.sections = {{"substance_transport",
                     "1 number of tracers\n"
                     "Chloride non_radioactive half_time = 3 d non_evaporating min_conc = 0 max_conc = 100 g/l "
                     "soilini = 1 gwini = 2 statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = grd\n"}};
    const auto r = run.Run(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // Half of the cells get river water on 3 January; groundwater irrigation is capped by the
    // pumping capacity of the soil columns.
    const std::vector<std::string> sw = ZoneValues(dir.path() / "swirr.stat");
    ASSERT_EQ(sw.size(), 5u);
    EXPECT_EQ(sw[2], "2.500000");
    // Index 2 is 3 January. On 1 January (index 0) the schedule also asks for 5 mm, but routing
    // has not yet left any water to take.
    for (std::size_t d : {0u, 1u, 3u, 4u}) EXPECT_EQ(sw[d], "0.000000") << d;
    const std::vector<std::string> gw = ZoneValues(dir.path() / "gwirr.stat");
    ASSERT_EQ(gw.size(), 5u);
    for (const std::string& v : gw) {
        EXPECT_GE(std::stod(v), 0.0);
        EXPECT_LE(std::stod(v), 2.5);
    }
    // With a tracer on, its irrigation statistic is written as well, with one row per day like the
    // water amounts.
    EXPECT_EQ(StatRows(dir.path() / "chlirrig.sta").size(), 5u);
}
