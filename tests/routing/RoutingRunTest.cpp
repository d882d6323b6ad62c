// Runs of the built program with the evapotranspiration, soil and routing models on, in daily
// steps from 1 January. The basin is one subbasin of 10 km2 whose soil gives no runoff (no rain,
// flat, no base flow), so the routing inputs alone drive the routed discharge: an inflow of
// 1 m3/s is 8.64 mm per day at the outlet.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/ChildProcess.h"
#include "support/EvapotranspirationSection.h"
#include "support/MeteoFiles.h"
#include "support/RoutingFiles.h"
#include "support/RoutingModelSetUp.h"
#include "support/SoilBasin.h"
#include "support/TestModelObject.h"

namespace {

// The first two numbers are the storage constants of the mean channel and the flood plain in
// hours. With 1 h, a daily step leaves exp(-24), about 4e-11, of the distance to a constant
// inflow, which vanishes in the five decimals of the output.
const std::string kChannel = Channel("1 1 10 50 5 30 20 0.001 1000 10");
// Without storage: the outflow of a step is its inflow.
const std::string kQuick = Channel("0.01 0.01 10 50 5 30 20 0.001 1000 10");

bool EndsWith(const std::string& text, const std::string& end) {
    // The length is compared first because the subtraction is unsigned and would wrap round for a
    // text shorter than the end. Callers put a tab in front of the number, so that "\t8.64000"
    // does not match a row ending in 18.64000.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search goes on one character behind the last hit, so overlapping occurrences count too.
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// Holds the settings of one run; Start turns them into the control file and the inputs and
// executes the program. Tests change the members beforehand, mostly the routing descriptions, and
// read the results from the directory they passed in.
struct RoutingRun {
    int days = 5;
    int hours = 0;  // above 0: that many hourly steps from 1 January 1 h instead of the days
    long year = 2000;
    // The unit of the routed discharge: 0 gives mm per subbasin, 1 gives m3/s, and another number
    // is labelled as an unknown measure but calculated as mm.
    int unit = 0;
    SoilBasin basin;
    RoutingSection routing;
    // Additional input files as name and text, such as observed discharge or an external inflow.
    // Start adds them after its own temperature and precipitation files.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> sections;

    RoutingRun() {
        // Two rows of five cells, ten cells in one zone, which agrees with the area of 10 in the
        // routing description. A test that splits the zones must also change the soil codes and
        // the area shares it expects.
        basin.zones = basin.soilzones = basin.soiltypes = "1 1 1 1 1\n1 1 1 1 1";
        basin.elevation = "500 500 500 500 500\n500 500 500 500 500";
        basin.slope = "0 0 0 0 0\n0 0 0 0 0";
        basin.soil.timestep = "1440";
        basin.soil.parameters[4] = "0";  // no base flow
        // These grids come from the evapotranspiration section and the precipitation station in a
        // daily run. Start replaces this list for hourly runs, where the evapotranspiration grids
        // are read.
        basin.omit = {"pot_transpiration0", "pot_transpiration1",    "real_transpiration0", "real_transpiration1",
                      "potential_evaporation", "real_evaporation", "precipitation"};
        // The outlet subbasin with one inflow channel. The first character of the channel text is
        // cut off because the parenthesis is already opened in front of the inflow.
        routing.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= constant 1.0, " + kChannel.substr(1) + "\n";
    }

    // Rows "year 1 day 24 value" for the days of the run.
    std::vector<std::string> Daily(const std::string& value) const {
        std::vector<std::string> rows;
        // The month is fixed to January, so days may be at most 31.
        for (int d = 1; d <= days; ++d) rows.push_back(StringPrintf("%ld 1 %d 24 %s", year, d, value.c_str()));
        return rows;
    }

    // The rows of the run's steps with the value.
    std::vector<std::string> Steps(const std::string& value) const {
        // Input files built from these rows have exactly one row per step, whichever step length
        // is chosen. Tests use it for inflow files as well, so their dates agree with the period
        // set in Start.
        return hours > 0 ? HourlyRows(Date{1, 1, 1, year}, hours, value) : Daily(value);
    }

    // Changes are made to copies of the basin and the routing section, so the same settings can be
    // started again in another directory.
    ChildProcess::Result Start(const TempDir& dir) const {
        // The step in minutes goes to the soil, evapotranspiration and routing sections alike, so
        // all three models work on the same step.
        const std::string step = hours > 0 ? "60" : "1440";
        SoilBasin b = basin;
        b.soil.timestep = step;
        // HAMON needs daily steps: hourly runs read the evapotranspiration grids as standard grids.
        if (hours > 0) b.omit = {"precipitation"};
        ControlFileFixture f = b.Fixture();
        MeteoSection t, p;
        t.stationline = "temperature.txt";
        p.stationline = "precipitation.txt";
        EvapotranspirationSection et;
        et.method = 2;  // HAMON from the temperature
        RoutingSection r = routing;
        r.dt = step;
        if (hours > 0) {
            Date end;
            // The last row generated also gives the end of the period. An empty value leaves just
            // the date in the row, which is read back here, so the day changes are worked out in
            // HourlyRows and nowhere else.
            std::istringstream(Steps("").back()) >> end.year >> end.month >> end.day >> end.hour;
            f.Period(1, 1, 1, year, end.hour, end.day, end.month, end.year);
        } else {
            f.Period(24, 1, 1, year, 24, days, 1, year);
        }
        f.OutputInterval(1, 0, unit, "0")
            .File("temperature.txt", StationFileText({500}, {500}, {500}, Steps("10")))
            .File("precipitation.txt", StationFileText({500}, {500}, {500}, Steps("0")))
            .Variables({"temperature", "precipitation"})
            .Set("temperature", t.Body())
            .Set("precipitation", p.Body())
            .Set("evapotranspiration", et.Body(hours > 0 ? 0 : 1, step))
            .Set("routing_model", r.Body());
        // The files and sections of a single test come last, after the standard set has been put
        // together.
        for (const auto& file : files) f.File(file.first, file.second);
        for (const auto& s : sections) f.Set(s.first, s.second);
        f.Write(dir.path());
        return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    }
};

}  // namespace

TEST(RoutingProgramRun, RoutedDischargeOfAConstantInflowByUnit) {
    struct Case {
        const char* name;
        std::string inflow;
        int unit;
        const char* outlet;
        const char* caption;  // the header's second line
    };
    // In mm the figure is the volume of a day over the area: 2 m3/s * 86400 s / 10,000,000 m2 =
    // 0.01728 m, or 17.28 mm. In m3/s the inflow appears unchanged.
    const Case cases[] = {
        {"1 m3/s in mm", "1.0", 0, "\t8.64000", "routed discharge [mm per subbasin] "},
        {"2 m3/s in mm", "2.0", 0, "\t17.28000", "routed discharge [mm per subbasin] "},
        {"1 m3/s in m3/s", "1.0", 1, "\t1.00000", "routed discharge [ m3 per sec ] "},
        {"an unknown unit counts as mm", "1.0", 2, "\t8.64000", "routed discharge (unknown measure)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RoutingRun run;
        run.unit = c.unit;
        run.routing.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= constant " + c.inflow + ", " +
                                   kChannel.substr(1) + "\n";
        const auto r = run.Start(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        // The channel's travel time is short, so a single warm-up pass is made, and it is marked
        // by a single dot.
        EXPECT_NE(r.output.find("routing the initialization discharges (1 times)\n.\n"), std::string::npos);
        const std::string text = Slurp(dir.path() / "qstat.txt");
        // Searching backwards from position 0 can succeed at the very start only, so this tests
        // that the file begins with the three header lines.
        EXPECT_EQ(text.rfind("YY\tMM\tDD\tHH\t\"1\"\n" + std::string(c.caption) +
                                 "_submodel:routing_model\n--\t--\t--\t--\t1.0000000\n",
                             0),
                  0u)
            << text;
        const std::vector<std::string> rows = DataRows(text);
        ASSERT_EQ(rows.size(), 5u);
        for (std::size_t d = 0; d < rows.size(); ++d) {
            // The first 13 characters are the date with month and day padded to two places:
            // "2000", tab, " 1", tab, " 1", tab, "24".
            EXPECT_EQ(rows[d].substr(0, 13), StringPrintf("2000\t 1\t%2d\t24", static_cast<int>(d + 1)));
            EXPECT_TRUE(EndsWith(rows[d], c.outlet)) << rows[d];
        }
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "wq_tabZL.002"));
    }
}

TEST(RoutingProgramRun, AbstractionsAtTheOutlet) {
    struct Case {
        const char* name;
        std::string abstractions;
        const char* outlet;
        // The length of the list also decides how many abstraction files are checked. The values
        // are converted from mm per day by area / 86.4: down to the threshold, 8.64 - 1.5 = 7.14
        // mm give 7.14 * 10 / 86.4 = 0.826 m3/s.
        std::vector<double> abstracted;  // m3/s in every row of abst.txt, then of abst2.txt
    };
    // In the third case the first abstraction leaves 4.32 mm. The second takes 2.32 mm, down to
    // its threshold of 2, which is more than half of the 4.32 mm left. Its fraction is therefore
    // taken from the full 8.64 mm, while its threshold is tested against what the first one left.
    const Case cases[] = {
        {"down to the threshold", "AL 1 (= extern abst.txt 1.5 1.0 100000 mm)\n", "\t1.50000", {7.14 * 10 / 86.4}},
        {"half of the flow", "AL 1 (= extern abst.txt 0 0.5 100000 mm)\n", "\t4.32000", {0.5}},
        // The second sees the flow less the first one's in its threshold test: 8.64 - 4.32 - 2.
        {"a second one", "AL 1 (= extern abst.txt 0 0.5 100000 mm)\nAL 2 (= extern abst2.txt 2 0.5 100000 mm)\n",
         "\t2.00000", {0.5, 2.32 * 10 / 86.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RoutingRun run;
        run.routing.descriptions += c.abstractions;
        const auto r = run.Start(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        for (const std::string& row : DataRows(Slurp(dir.path() / "qstat.txt"))) EXPECT_TRUE(EndsWith(row, c.outlet)) << row;
        for (std::size_t a = 0; a < c.abstracted.size(); ++a) {
            const std::string file = a == 0 ? "abst.txt" : "abst2.txt";
            SCOPED_TRACE(file);
            const std::vector<std::string> lines = Lines(Slurp(dir.path() / file));
            // The header and one row per step; the warm-up writes none.
            ASSERT_EQ(lines.size(), 3u + 5u);
            EXPECT_EQ(lines[0], "abstraction_" + std::to_string(a + 1));
            EXPECT_EQ(lines[1], "YY\tMM\tDD\tHH\tm^3/s");
            EXPECT_EQ(lines[2], "YY\tMM\tDD\tHH\t----------");
            for (int day = 1; day <= 5; ++day) {
                // Three header lines have the indices 0 to 2, so the row of day 1 is at index 3.
                const std::string& row = lines[static_cast<std::size_t>(2 + day)];
                EXPECT_EQ(row.substr(0, 14), StringPrintf("2000\t 1\t%2d\t24\t", day));
                const std::vector<double> v = Numbers(row);
                ASSERT_EQ(v.size(), 5u);
                EXPECT_NEAR(v[4], c.abstracted[a], 1e-5);
            }
            // The abstraction rows are collected and written to the file in one go, so the notice
            // appears a single time for each file.
            EXPECT_EQ(Count(r.output, "updating " + file + " (262143d buffersize)\n"), 1u);
        }
    }
}

TEST(RoutingProgramRun, ReservoirThatReleasesNothingIsWrittenOnceAtTheEnd) {
    TempDir dir;
    RoutingRun run;
    run.routing.descriptions += "SP 1 (file = r.txt V0 = 0 C0 = 0)\n";
    // The one point of the rule lies at 1e15, far above the roughly 518400 m3 that six passes of
    // 86400 m3 can bring in, so the reservoir keeps all its water.
    run.sections.emplace_back("abstraction_rule_reservoir_1", "1   point\n1e15 5\n");
    const auto r = run.Start(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const std::string update = "updating r.txt (262143 buffersize)\n";
    // Exactly one notice is required before its position is used. Were it missing, find would
    // return the largest possible position and the comparison below could pass by accident.
    ASSERT_EQ(Count(r.output, update), 1u) << r.output;
    // After the last step.
    EXPECT_GT(r.output.find(update), r.output.rfind("5.1.2000 24. h"));
    for (const std::string& row : DataRows(Slurp(dir.path() / "qstat.txt"))) EXPECT_TRUE(EndsWith(row, "\t0.00000")) << row;
    const std::vector<std::string> lines = Lines(Slurp(dir.path() / "r.txt"));
    ASSERT_EQ(lines.size(), 3u + 5u);
    EXPECT_EQ(lines[0], "reservoir_1");
    EXPECT_EQ(lines[1], "YY\tMM\tDD\tHH\tm^3");
    EXPECT_EQ(lines[2], "YY\tMM\tDD\tHH\t----------");
    // A day of 1 m3/s stays in it: the warm-up pass and every step add 86400 m3.
    double last = 86400;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 14), StringPrintf("2000\t 1\t%2d\t24\t", static_cast<int>(i - 2)));
        const double content = Numbers(lines[i])[4];
        EXPECT_NEAR(content - last, 86400, 0.1) << lines[i];
        last = content;
    }
}

// A channel table's temporary that a killed start-up left goes with the next run once its process
// is gone, however new it is; a live process's stays, as does one of a table this run does not write.
TEST(RoutingProgramRun, AChannelTableLeftoverOfADeadProcessGoes) {
    TempDir dir;
    auto gone = ChildProcess::Exec({"/bin/true"}, dir.path());
    const std::string dead = std::to_string(gone.Pid());
    // The process has ended and has been waited for, so its number now belongs to no running
    // process.
    ASSERT_EQ(gone.Finish().exitcode, 0);
    // The test itself is the live process: it waits for the program, so it is running during the
    // whole start-up that looks at the leftovers.
    const std::string live = std::to_string(::getpid());
    // The three names differ in one respect each: the first must go, the second has a living
    // owner, and the third belongs to a table that this run does not write.
    const std::vector<std::string> leftovers = {".wq_tabZL.002." + dead + ".7", ".wq_tabZL.002." + live + ".8",
                                                ".wq_table.009." + dead + ".1"};
    for (const std::string& f : leftovers) std::ofstream(dir.path() / f) << "waterlevel-discharge-table";
    const auto r = RoutingRun().Start(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "wq_tabZL.002"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / leftovers[0]));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / leftovers[1]));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / leftovers[2]));
}

TEST(RoutingProgramRun, WarmUpOfALongChannelFollowsItsTravelTime) {
    TempDir dir;
    RoutingRun run;
    run.days = 2;
    // Compared with kChannel the channel is 400 times as long and its slope a tenth, so water
    // needs more than one daily step to pass through and the warm-up needs several passes.
    run.routing.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= constant 1.0, " +
                               Channel("1 1 10 50 5 30 20 0.0001 400000 10").substr(1) + "\n";
    const auto r = run.Start(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // The travel time at the first table row, in whole hours, in daily steps.
    const std::vector<std::string> table = Lines(Slurp(dir.path() / "wq_tabZL.002"));
    // The table begins with a text block of its own. The first row of figures is recognised by its
    // number 1 set between blanks; if there is none, the check below stops the test before the row
    // is used.
    std::size_t row = 0;
    while (row < table.size() && table[row].rfind("  1  ", 0) != 0) ++row;
    ASSERT_LT(row, table.size());
    const std::vector<double> values = Numbers(table[row]);
    ASSERT_EQ(values.size(), 12u);
    // Dividing whole hours by 1440 and multiplying by 60 gives steps of a day, rounded up. A
    // travel time of 30.7 h, for example, counts as 30 h, which is 1.25 steps and so 2 passes.
    const int passes = static_cast<int>(std::ceil(std::trunc(values[9]) / 1440 * 60));
    // With one pass the channel would not differ from the short one in the other tests, and the
    // dependence on the travel time would stay untested.
    ASSERT_GT(passes, 1);
    EXPECT_NE(r.output.find("routing the initialization discharges (" + std::to_string(passes) + " times)\n" +
                            std::string(static_cast<std::size_t>(passes), '.') + "\n"),
              std::string::npos)
        << r.output;
    // The warmed-up channel delivers its inflow from the first step on.
    for (const std::string& row2 : DataRows(Slurp(dir.path() / "qstat.txt"))) EXPECT_TRUE(EndsWith(row2, "\t8.64000")) << row2;
}

TEST(RoutingProgramRun, EfficiencyCriteriaAgainstTheObservedFile) {
    // There are more rows than the 8 days because the program reads about ten steps ahead; with
    // too few rows it would report the end of the file. A zero and a negative value are among
    // them, so the reference has to deal with days that have no usable observation.
    const std::vector<float> obs = {2,   1.5f, 0,    1,    3,    -1,   2.5f, 1.2f, 0.8f, 1.7f, 2.2f,
                                    1.1f, 0.9f, 1.4f, 2,    1.6f, 1.3f, 0.7f, 1.9f, 2.4f, 1,    1.8f};
    TempDir dir;
    RoutingRun run;
    run.days = 8;
    run.routing.pairs = "1       column descriptors\n1 1\n";
    // The same offset of 2 is passed to EfficiencyReference below; the two must be changed
    // together.
    run.routing.rsq = "2       offset of the efficiency sums\n";
    // The abstraction holds the outlet at 1.5 mm.
    run.routing.descriptions += "AL 1 (= extern abst.txt 1.5 1.0 100000 mm)\n";
    run.files.emplace_back("observed.txt", ObservedFile(obs, 24));
    const auto r = run.Start(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(r.output.find("end of discharge file reached"), std::string::npos) << r.output;
    const std::string text = Slurp(dir.path() / "qstat.txt");
    const std::size_t at = text.find("----------------------\n");
    ASSERT_NE(at, std::string::npos) << text;
    // Everything from the dashed line to the end of the file is compared, so the text, order and
    // number format of the criteria are checked along with their values.
    EXPECT_EQ(text.substr(at), EfficiencyReference(obs, 1.5f, run.days, 2));
    // The block of criteria behind the rows must not be taken for data, and each of the 8 days
    // still has its row.
    EXPECT_EQ(DataRows(Slurp(dir.path() / "qstat.txt")).size(), 8u);
}

TEST(RoutingProgramRun, EndOfTheObservedFile) {
    TempDir dir;
    RoutingRun run;
    run.days = 13;
    run.routing.pairs = "1       column descriptors\n1 1\n";
    // Twelve rows for 13 steps: the file ends while the model is still running.
    run.files.emplace_back("observed.txt", ObservedFile(std::vector<float>(12, 1.5f), 24));
    const auto r = run.Start(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // The date of the twelfth row is the last one read; ten failed reads end the comparison.
    EXPECT_EQ(Count(r.output, "end of discharge file reached!\n"), 10u) << r.output;
    EXPECT_EQ(Count(r.output, "end of discharge file reached since 12.1.2000, 24. h...\n"), 2u) << r.output;
    // The criteria of the steps compared are still written.
    EXPECT_NE(Slurp(dir.path() / "qstat.txt").find("LIN. R-SQUARE\t0\t"), std::string::npos);
    // The end of the observations ends the comparison but not the model run, so all 13 days are
    // routed and written.
    EXPECT_EQ(DataRows(Slurp(dir.path() / "qstat.txt")).size(), 13u);
}

TEST(RoutingProgramRun, FlowControl2RoutesTheObservedColumnOfATributary) {
    // Subbasin 1 flows to the outlet 2 through a channel without storage; it has some base flow.
    auto start = [](const TempDir& dir, int flowcontrol, bool observed) {
        RoutingRun run;
        run.days = 4;
        // The upper five cells drain as subbasin 1 and the lower five as the outlet 2. Each is
        // half of the outlet's total area of 10, which is where the factor 1/2 in the checks below
        // comes from.
        run.basin.zones = run.basin.soilzones = "1 1 1 1 1\n2 2 2 2 2";
        run.basin.soil.codes = "1 2";
        // Each entry has one value per soil code. The fifth, "0.01 0", gives base flow to subbasin
        // 1 and none to the outlet, so all water at the outlet has come through the channel.
        run.basin.soil.parameters = {"2 2", "10 10", "1 1", "50 50", "0.01 0", "0.2 0.2"};
        run.basin.soil.statcodes[11] = 2001;  // Qg
        run.routing.flowcontrol = flowcontrol;
        run.routing.pairs = "1       column descriptors\n1 1\n";
        run.routing.descriptions =
            "TG 2 (area = 10, factor = 1)\nOL 1 " + kQuick + "\n";
        // The rows go well beyond the four days of the run because they are read ahead. The first
        // four differ among themselves, so a shift by a day would show.
        if (observed) run.files.emplace_back("observed.txt", ObservedFile({5, 5, 7, 9, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 24));
        return run.Start(dir);
    };
    auto outlet = [](const std::string& row) { return Numbers(row).back(); };

    TempDir fromobserved;
    // First the run with flow control 2 and observations: the observed column replaces the
    // modelled runoff of subbasin 1 as input to the channel.
    auto r = start(fromobserved, 2, true);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const std::vector<std::string> rows = DataRows(Slurp(fromobserved.path() / "qstat.txt"));
    ASSERT_EQ(rows.size(), 4u);
    // Each day's observation over half the outlet's area.
    const double series[] = {5, 5, 7, 9};
    for (std::size_t n = 0; n < 4; ++n) EXPECT_NEAR(outlet(rows[n]), series[n] / 2, 1e-4) << rows[n];

    // Without the observed file the channel routes the tributary's runoff as with flow control 1.
    TempDir without, one;
    r = start(without, 2, false);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(r.output.find("Routing will be done without comparison to observed discharge data!\n"),
              std::string::npos);
    r = start(one, 1, false);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // Flow control 2 without its file has to fall back to exactly what flow control 1 does, so the
    // whole files are compared and not just the outlet's values.
    EXPECT_EQ(Slurp(without.path() / "qstat.txt"), Slurp(one.path() / "qstat.txt"));
    const std::vector<std::string> routed = DataRows(Slurp(without.path() / "qstat.txt"));
    std::vector<std::string> runoff = Lines(Slurp(without.path() / "qg.stat"));
    // Removes the three header lines, so that row n of the runoff and row n of the routed
    // discharge belong to the same day.
    runoff.erase(runoff.begin(), runoff.begin() + 3);
    ASSERT_EQ(routed.size(), 4u);
    ASSERT_EQ(runoff.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n) {
        const double qg = Numbers(runoff[n])[4];
        // A runoff of zero would satisfy the next check without any routing, so it has to be
        // positive.
        EXPECT_GT(qg, 0);
        // The runoff is in mm over subbasin 1, and the same volume spread over twice the area is
        // half as many mm. The channel has no storage, so no delay needs to be allowed for.
        EXPECT_NEAR(outlet(routed[n]), qg / 2, 1e-4) << routed[n] << " / " << runoff[n];
    }
}

TEST(RoutingProgramRun, ExternInflowFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        long year;
        // The expected exit code, where 0 stands for a complete run. Code 36 is for dates that do
        // not fit the steps, 35 for values that cannot be read or used.
        int error;
        std::string message;
    };
    // The common part of the message; the cases add how many numbers were read. A row that has
    // just its date gives 4, the end of the file gives 0, and the expected count would be 5.
    const std::string few = "error reading from in.txt for inflow 1\nthere should be 1 data colums in this file (1 "
                            "discharge, 0 tracers)\nread: ";
    // The two large numbers fail at different places. 1e39 is beyond the float maximum of about
    // 3.4e38 and is not accepted as a fifth number. 3e38 is accepted, but times 8.64 for the
    // conversion to mm it passes that maximum.
    const Case cases[] = {
        {"one row a day", {"2000 1 1 24 1", "2000 1 2 24 2", "2000 1 3 24 1"}, 2000, 0, ""},
        {"a two-digit year", {"99 1 1 24 1", "99 1 2 24 2", "99 1 3 24 1"}, 1999, 0, ""},
        {"a gap", {"2000 1 1 24 1", "2000 1 2 24 2", "2000 1 4 24 1"}, 2000, 36,
         "error comparing dates in in.txt:\n     read: 2000.1.4, 24. h,\nshould be: 2000.1.3, 24. h.\n"},
        {"too few values", {"2000 1 1 24 1", "2000 1 2 24 2", "2000 1 3 24"}, 2000, 35,
         few + "4 (if 0, EOF is reached)\n"},
        {"an early end", {"2000 1 1 24 1", "2000 1 2 24 2"}, 2000, 35, few + "0 (if 0, EOF is reached)\n"},
        // Numbers a float cannot hold, as read or in mm per step, never reach the routed discharge.
        {"a discharge beyond float range", {"2000 1 1 24 1", "2000 1 2 24 1e39", "2000 1 3 24 1"}, 2000, 35,
         few + "4 (if 0, EOF is reached)\n"},
        {"a discharge too large in mm", {"2000 1 1 24 1", "2000 1 2 24 3e38", "2000 1 3 24 1"}, 2000, 35,
         "error reading from in.txt for inflow 1\nthe discharge 3e+38 m^3/s gives no finite value in mm per time "
         "step\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RoutingRun run;
        run.days = 3;
        run.year = c.year;
        // The channel without storage passes each day's inflow on in the same step, so the 2 m3/s
        // of the second row must appear as 17.28 mm on the second day.
        run.routing.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= extern in.txt 1 5, " + kQuick.substr(1) + "\n";
        std::string text;
        for (const std::string& row : c.rows) text += row + "\n";
        run.files.emplace_back("in.txt", text);
        const auto r = run.Start(dir);
        EXPECT_EQ(r.exitcode, c.error) << r.output;
        if (c.error != 0) {
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("Execption " + std::to_string(c.error) + " caught at top level!\n"),
                      std::string::npos);
            // After an error there is no full set of routed rows to check.
            continue;
        }
        const std::vector<std::string> rows = DataRows(Slurp(dir.path() / "qstat.txt"));
        ASSERT_EQ(rows.size(), 3u);
        const char* const outlet[] = {"\t8.64000", "\t17.28000", "\t8.64000"};
        for (std::size_t d = 0; d < 3; ++d) {
            // A two-digit year in the input is matched to the model's full year: rows of 99 belong
            // to steps of 1999, and the output shows four digits.
            EXPECT_EQ(rows[d].substr(0, 13), StringPrintf("%ld\t 1\t%2d\t24", c.year, static_cast<int>(d + 1)));
            EXPECT_TRUE(EndsWith(rows[d], outlet[d])) << rows[d];
        }
    }
}

TEST(RoutingProgramRun, ChannelStorageConstantsAreHoursOnDailyAndHourlySteps) {
    // From the second step on 1 m3/s flows into a short channel without flood plains whose
    // storage constants are k hours: the outflow approaches 1 m3/s as a linear storage does,
    // its distance from 1 shrinking by exp(-dt / k) in every step of dt hours.
    const double k = 24;
    struct Case {
        const char* name;
        int days, hours;
        double stephours;
    };
    // Six days and 48 hours. The step length is given in hours, the unit of the storage constants.
    for (const Case& c : {Case{"daily", 6, 0, 24}, Case{"hourly", 0, 48, 1}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RoutingRun run;
        run.days = c.days;
        run.hours = c.hours;
        // Output in m3/s lets the outflow be compared directly with the formula, whose final value
        // is 1.
        run.unit = 1;
        run.routing.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= extern in.txt 1 5, " +
                                   Channel("24 24 10 50 5 30 20 0.001 10 10").substr(1) + "\n";
        std::string text;
        const std::vector<std::string> rows = run.Steps("1");
        // The first row carries 0, so the warm-up and the first step leave the storage empty and
        // the response begins at a known state. The other rows carry 1, with the dates of the
        // steps unchanged.
        for (std::size_t n = 0; n < rows.size(); ++n) text += n == 0 ? run.Steps("0")[0] + "\n" : rows[n] + "\n";
        run.files.emplace_back("in.txt", text);
        const auto r = run.Start(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_NE(Slurp(dir.path() / "wq_tabZL.002").find("storage constant mean channel [h] :   24.00\n"
                                                          "storage constant flood plain [h]  :   24.00\n"),
                  std::string::npos);
        const std::vector<std::string> routed = DataRows(Slurp(dir.path() / "qstat.txt"));
        ASSERT_EQ(routed.size(), rows.size());
        std::vector<double> q;
        for (const std::string& row : routed) q.push_back(Numbers(row).back());
        EXPECT_EQ(q[0], 0.0);
        // The storage's outflow after the n-th step with inflow is 1 - exp(-n dt / k).
        const double c0 = std::exp(-c.stephours / k);
        for (std::size_t n = 1; n < q.size(); ++n)
            EXPECT_NEAR(q[n], 1 - std::pow(c0, static_cast<double>(n)), 2e-5) << n;
    }
}

TEST(RoutingProgramRun, AnObservedFileThatStartsAfterTheModelStartIsComparedFromItsFirstRow) {
    const std::vector<float> obs = {2,    1.5f, 0.5f, 1, 3,    2.5f, 1.2f, 0.8f, 1.7f, 2.2f, 1.1f,
                                    0.9f, 1.4f, 2,    1.6f, 1.3f, 0.7f, 1.9f, 2.4f, 1, 1.8f, 1.2f};
    // The same rows, once from 4 January on and once padded with zeros from the start.
    std::string late = "observed\nmm per day\n-\nYY MM DD HH obs\n2000 1 3 24 9\n";
    for (std::size_t t = 0; t < obs.size(); ++t)
        late += StringPrintf("2000 1 %d 24 %g\n", static_cast<int>(t + 4), static_cast<double>(obs[t]));
    // Zeros for 1 to 3 January. A zero counts as no observation, so these days add nothing to the
    // criteria, just as if they had no rows.
    std::vector<float> padded(3, 0.0f);
    padded.insert(padded.end(), obs.begin(), obs.end());
    std::string qstat[2];
    for (int k = 0; k < 2; ++k) {
        TempDir dir;
        RoutingRun run;
        run.days = 12;
        run.routing.pairs = "1       column descriptors\n1 1\n";
        run.routing.descriptions += "AL 1 (= extern abst.txt 1.5 1.0 100000 mm)\n";
        run.files.emplace_back("observed.txt", k == 0 ? late : ObservedFile(padded, 24));
        const auto r = run.Start(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(r.output.find("end of discharge file reached"), std::string::npos) << r.output;
        // The late file overlaps the run from its fourth step on, so the notice for files that
        // match no step must not appear.
        EXPECT_EQ(r.output.find("meet no step"), std::string::npos) << r.output;
        qstat[k] = Slurp(dir.path() / "qstat.txt");
    }
    EXPECT_EQ(qstat[0], qstat[1]);
    // The equality above could also hold if both runs were wrong in the same way, so the criteria
    // are checked against values calculated independently too. No offset is set in this run, hence
    // the 0.
    EXPECT_EQ(qstat[0].substr(qstat[0].find("----------------------\n")), EfficiencyReference(padded, 1.5f, 12, 0));
}

TEST(RoutingProgramRun, AnObservedFileWhoseRowsMeetNoStepSaysSoAtStartUp) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;  // behind the row that is read over
        std::string range;              // of the message
    };
    const Case cases[] = {
        {"rows before the run", {"1999 12 1 24 1", "1999 12 2 24 1", "1999 12 3 24 1"},
         "the rows of observed.txt from 1.12.1999, 24. h to 3.12.1999, 24. h"},
        {"rows after the run", {"2000 2 1 24 1", "2000 2 2 24 1"},
         "the rows of observed.txt from 1.2.2000, 24. h to 2.2.2000, 24. h"},
        {"rows between the steps", {"2000 1 2 12 1", "2000 1 3 12 1"},
         "the rows of observed.txt from 2.1.2000, 12. h to 3.1.2000, 12. h"},
        {"no rows", {}, "no rows in observed.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row of 30 November is read over, and the ranges expected in the messages accordingly
        // begin with the first row of the case, not with this one.
        std::string text = "observed\nmm per day\n-\nYY MM DD HH obs\n1999 11 30 24 9\n";
        for (const std::string& row : c.rows) text += row + "\n";
        TempDir dir;
        RoutingRun run;
        run.days = 5;
        run.routing.pairs = "1       column descriptors\n1 1\n";
        run.files.emplace_back("observed.txt", text);
        const auto r = run.Start(dir);
        // A file that does not match is no error: the model runs to the end without a comparison.
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_NE(r.output.find(c.range +
                                " meet no step of the run from 1.1.2000, 24. h to 5.1.2000, 24. h\nRouting will be "
                                "done without comparison to observed discharge data!\n"),
                  std::string::npos)
            << r.output;
        // The rows are judged once at start-up, and the notice is not repeated in the steps.
        EXPECT_EQ(Count(r.output, "meet no step"), 1u);
    }
}

namespace {

// An observed file of daily rows "2000 1 day 24 value" behind the line that is read over; the
// line of day d is line 5 + d.
std::string DailyObserved(const std::vector<std::string>& rows) {
    std::string text = "observed\nmm per day\n-\nYY MM DD HH obs\n2000 1 1 0 9\n";
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

std::string Day(int day, float value) {
    // The shortest form of the number is enough here: 1.5 is written as 1.5 and 0 as 0, and the
    // values used in these tests have few digits.
    return StringPrintf("2000 1 %d 24 %g", day, static_cast<double>(value));
}

}  // namespace

// A step without its row counts as without observation, and a row between the steps is no
// step's: both files compare as the file with 0 for the missing day.
TEST(RoutingProgramRun, ObservedRowsAreMatchedToTheStepsByTheirDate) {
    const std::vector<float> obs = {2,    1.5f, 0.5f, 1, 3,    2.5f, 1.2f, 0.8f, 1.7f, 2.2f, 1.1f,
                                    0.9f, 1.4f, 2,    1.6f, 1.3f, 0.7f, 1.9f, 2.4f, 1,    1.8f, 1.2f, 2};
    std::vector<float> padded = obs;
    // Index 4 is 5 January, whose value 3 becomes 0, the mark for a day without observation. The
    // reference below is calculated from this series.
    padded[4] = 0;
    std::vector<std::string> missing, between;
    for (std::size_t t = 0; t < obs.size(); ++t) {
        const int day = static_cast<int>(t) + 1;
        // This file has no row at all for 5 January. If rows were taken in sequence and not by
        // date, each later value would move one day forward.
        if (day != 5) missing.push_back(Day(day, obs[t]));
        // The third file keeps the 0 for 5 January, so it differs from the first one just by the
        // additional row below.
        between.push_back(Day(day, padded[t]));
        // Noon of 8 January lies between the steps of 7 and 8 January, so the dates still ascend
        // and the row is valid. Its 50 is far from the other values and would visibly change the
        // criteria if it were used.
        if (day == 7) between.push_back("2000 1 8 12 50");
    }
    const std::string files[] = {ObservedFile(padded, 24), DailyObserved(missing), DailyObserved(between)};
    std::string qstat[3];
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        TempDir dir;
        RoutingRun run;
        run.days = 12;
        run.routing.pairs = "1       column descriptors\n1 1\n";
        run.routing.descriptions += "AL 1 (= extern abst.txt 1.5 1.0 100000 mm)\n";
        run.files.emplace_back("observed.txt", files[k]);
        const auto r = run.Start(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(r.output.find("end of discharge file reached"), std::string::npos) << r.output;
        qstat[k] = Slurp(dir.path() / "qstat.txt");
    }
    EXPECT_EQ(qstat[1], qstat[0]);
    EXPECT_EQ(qstat[2], qstat[0]);
    // Both other files equal the first, so checking the first against the reference covers all
    // three.
    EXPECT_EQ(qstat[0].substr(qstat[0].find("----------------------\n")), EfficiencyReference(padded, 1.5f, 12, 0));
}

// Rows are read ahead of the step (before the start, at start-up and during the run alike).
TEST(RoutingProgramRun, AnObservedRowWhoseDateDoesNotExistRepeatsOrGoesBackIs36) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        const char* message;
    };
    const Case cases[] = {
        {"no such day", {Day(1, 1), Day(2, 1), Day(3, 1), "2000 2 30 24 1", Day(5, 1)},
         "error in date column of observed.txt in row 9: 2000 2 30 24 is no date\n"},
        {"no such hour", {Day(1, 1), "2000 1 2 25 1"}, "error in date column of observed.txt in row 7: 2000 1 2 25 is no date\n"},
        {"before the start", {"1999 12 32 24 1", Day(1, 1)},
         "error in date column of observed.txt in row 6: 1999 12 32 24 is no date\n"},
        {"a repeated row", {Day(1, 1), Day(2, 1), Day(3, 1), Day(4, 1), Day(4, 1), Day(5, 1)},
         "error in date column of observed.txt in row 10: 4.1.2000 24 h does not come after 4.1.2000 24 h\n"},
        {"hour 0 of the next day", {Day(1, 1), Day(2, 1), "2000 1 3 0 1"},
         "error in date column of observed.txt in row 8: 3.1.2000 0 h does not come after 2.1.2000 24 h\n"},
        {"a row that goes back", {Day(1, 1), Day(2, 1), Day(3, 1), Day(4, 1), Day(2, 1), Day(5, 1)},
         "error in date column of observed.txt in row 10: 2.1.2000 24 h does not come after 4.1.2000 24 h\n"},
        {"a row far behind the start", std::vector<std::string>{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rows = c.rows;
        std::string message = c.message;
        if (rows.empty()) {
            // The twelfth step's row is read during the second step.
            for (int day = 1; day <= 11; ++day) rows.push_back(Day(day, 1));
            rows.push_back(Day(11, 1));
            message = "error in date column of observed.txt in row 17: 11.1.2000 24 h does not come after 11.1.2000 24 h\n";
        }
        TempDir dir;
        RoutingRun run;
        run.days = 5;
        run.routing.pairs = "1       column descriptors\n1 1\n";
        run.files.emplace_back("observed.txt", DailyObserved(rows));
        const auto r = run.Start(dir);
        // The last case fails although its faulty row lies after the five days of the run, since
        // rows are checked when they are read and not when their step is reached.
        EXPECT_EQ(r.exitcode, 36) << r.output;
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    }
}
