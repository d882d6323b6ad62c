// Runs of the built program on one daily variable over the 2 x 2 cells of the fixture's basin:
// the maximum distance of inverse distance weighting in every step, also when the stations agree
// and when it is the fallback of the mesh and spline methods, and the counts of the values that
// the limits replaced.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/TestModelObject.h"

namespace {

struct Station {
    double x, y;
    std::vector<std::string> values;  // per day from 1 January 2000
};

ChildProcess::Result RunTemperature(const TempDir& dir, const MeteoSection& section,
                                    const std::vector<Station>& stations) {
    std::vector<double> alt, xs, ys;
    for (const Station& s : stations) {
        alt.push_back(500);
        xs.push_back(s.x);
        ys.push_back(s.y);
    }
    std::vector<std::string> rows;
    const std::size_t days = stations[0].values.size();
    for (std::size_t d = 0; d < days; ++d) {
        std::string row = "2000 1 " + std::to_string(d + 1) + " 24";
        for (const Station& s : stations) row += " " + s.values[d];
        rows.push_back(row);
    }
    MeteoSection t = section;
    t.stationline = "temperature.txt";
    t.stationline2 = "gradient.txt";
    t.statline = "temperature.stat 2001";
    ControlFileFixture f;
    f.Variables({"temperature"})
        .Period(24, 1, 1, 2000, 24, static_cast<long>(days), 1, 2000)
        .Set("temperature", t.Body())
        .File("temperature.txt", StationFileText(alt, xs, ys, rows));
    if (t.method == 6 || t.method == 8) {
        // The elevation term is 0 at every station and day.
        std::vector<std::string> zero;
        for (std::size_t d = 0; d < days; ++d) {
            std::string row = "2000 1 " + std::to_string(d + 1) + " 24";
            for (std::size_t k = 0; k < stations.size(); ++k) row += " 0";
            zero.push_back(row);
        }
        f.File("gradient.txt", StationFileText(alt, xs, ys, zero));
    }
    f.Write(dir.path());
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
}

// The basin's value of each day.
std::vector<std::string> DailyValues(const TempDir& dir) {
    std::vector<std::string> values;
    for (const auto& row : StatRows(dir.path() / "temperature.stat")) values.push_back(row.back());
    return values;
}

}  // namespace

TEST(LimitsAndReachRun, TheMaximumDistanceHoldsInEveryStep) {
    const std::vector<std::string> days = {"5", "8", "0.5", "0", "20", "3"};
    MeteoSection s;
    s.lower = "-100";
    s.lowerrepl = "-99";
    s.maxdistance = "1000";
    {
        // One station far beyond the maximum distance: every cell is missing every day.
        TempDir dir;
        const auto r = RunTemperature(dir, s, {{1e6, 1e6, days}});
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(DailyValues(dir), std::vector<std::string>(6, "-99.000"));
    }
    {
        // Two stations that agree on some days, one of them within reach of every cell.
        std::vector<std::string> far = days;
        far[2] = far[4] = "7";
        MeteoSection wide = s;
        wide.maxdistance = "2000";
        TempDir dir;
        const auto r = RunTemperature(dir, wide, {{1000, 1000, days}, {1e6, 1e6, far}});
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(DailyValues(dir), (std::vector<std::string>{"5.000", "8.000", "0.500", "0.000", "20.000", "3.000"}));
    }
    // A mesh of 2 x 2 stations around the basin whose south-west station never reports: the mesh
    // and spline methods fall back to inverse distance. Of the cells (placed at their lower-left
    // corners) the south-west and the north-east one have no reporting station within reach (-99),
    // the other two have one each.
    const std::vector<std::string> none(days.size(), "-99999");
    const std::vector<Station> mesh = {{0, 0, none}, {2000, 0, days}, {0, 2000, days}, {2000, 2000, days}};
    const std::vector<std::string> twoofour = {"-47.000", "-45.500", "-49.250", "-49.500", "-39.500", "-48.000"};
    for (int method : {1, 5, 6, 7, 8}) {
        SCOPED_TRACE(method);
        MeteoSection m = s;
        m.method = method;
        TempDir dir;
        const auto r = RunTemperature(dir, m, mesh);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(DailyValues(dir), twoofour);
    }
    // All stations report and agree every day, the maximum distance reaches no cell: the mesh
    // keeps every cell, the splines (taken one to two cells east of a cell) only one of them.
    const std::vector<std::string> five(days.size(), "5");
    const std::vector<Station> full = {{0, 0, five}, {2000, 0, five}, {0, 2000, five}, {2000, 2000, five}};
    const std::pair<int, const char*> reached[] = {{5, "5.000"}, {6, "5.000"}, {7, "-73.000"}, {8, "-73.000"}};
    for (const auto& [method, value] : reached) {
        SCOPED_TRACE(method);
        MeteoSection m = s;
        m.method = method;
        m.maxdistance = "100";
        TempDir dir;
        const auto r = RunTemperature(dir, m, full);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(DailyValues(dir), std::vector<std::string>(days.size(), value));
    }
}

TEST(LimitsAndReachRun, ReplacedValuesAreCountedPerLimit) {
    struct Case {
        const char* name;
        std::string lower, lowerrepl, upper, upperrepl;
        std::vector<Station> stations;
        std::vector<std::string> lines;  // in this order, each once
        int method = 1;
    };
    const Case cases[] = {
        {"none replaced", "-100", "-99", "60", "15", {{1000, 1000, {"5", "6", "7"}}}, {}},
        {"Pa instead of hPa", "-100", "-99", "60", "15", {{1000, 1000, {"1000", "1010", "990"}}},
         {"temperature: all 4 values of 1.1.2000, 24. h were beyond the limits of results and replaced\n",
          "temperature: upper limit 60 replaced 12 values in 3 steps by 15\n"}},
        {"both limits on some days", "0", "0", "60", "15", {{1000, 1000, {"5", "-3", "70"}}},
         {"temperature: all 4 values of 2.1.2000, 24. h were beyond the limits of results and replaced\n",
          "temperature: lower limit 0 replaced 4 values in 1 steps by 0\n",
          "temperature: upper limit 60 replaced 4 values in 1 steps by 15\n"}},
        {"some cells of every step", "-100", "-99", "60", "15",
         {{0, 0, {"10", "10", "10"}}, {1000, 1000, {"70", "70", "70"}}},
         {"temperature: upper limit 60 replaced 3 values in 3 steps by 15\n"}},
        {"nearest station, on some days", "0", "0", "60", "15", {{0, 0, {"5", "-3", "70"}}, {1e6, 1e6, {"1", "1", "1"}}},
         {"temperature: all 4 values of 2.1.2000, 24. h were beyond the limits of results and replaced\n",
          "temperature: lower limit 0 replaced 4 values in 1 steps by 0\n",
          "temperature: upper limit 60 replaced 4 values in 1 steps by 15\n"},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeteoSection s;
        s.method = c.method;
        s.lower = c.lower;
        s.lowerrepl = c.lowerrepl;
        s.upper = c.upper;
        s.upperrepl = c.upperrepl;
        TempDir dir;
        const auto r = RunTemperature(dir, s, c.stations);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::size_t p = r.output.find(line);
            ASSERT_NE(p, std::string::npos) << line << r.output;
            EXPECT_GE(p, at) << line << r.output;
            EXPECT_EQ(r.output.find(line, p + 1), std::string::npos) << line << r.output;
            at = p;
        }
        if (c.lines.empty()) {
            EXPECT_EQ(r.output.find(" limit "), std::string::npos) << r.output;
        } else {
            // The end-of-run lines come before the end of the run is reported.
            EXPECT_LT(at, r.output.find("reached end of simulation")) << r.output;
        }
    }
}
