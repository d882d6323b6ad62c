// The end of the data of a variable with several input files (two station files, or station and
// regression files): the first file that ends ends the run as a single file does, with exit 0,
// a statistics row for every step and the outputs of the end of the run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

// The data rows of a statistics file (behind its three header lines), date fields only.
std::vector<std::string> StatisticsDates(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> dates;
    std::string line;
    for (int k = 0; k < 3 && std::getline(in, line); ++k) {
    }
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string y, m, d, h;
        s >> y >> m >> d >> h;
        dates.push_back(y + " " + m + " " + d + " " + h);
    }
    return dates;
}

// A 6 x 6 grid of 100 m cells holding v.
std::string Grid(double v) {
    return ControlFileFixture::AsciiGrid(std::vector<std::vector<double>>(6, std::vector<double>(6, v)), 0, 0, 100);
}

// Runs the variable of s from 11 h to 14 h on 1 January 2000, whose data end with the step of
// 12 h: that step ends the run as its end date would, with a statistics row for every step and
// the grid, mean, minimum and maximum of the end of the run.
void ExpectTheRunEndsWithTheStepOf12(const std::filesystem::path& dir, MeteoSection s) {
    s.statline = "temperature.stat 2001";
    s.writecode = 353;  // the grid, its mean, minimum and maximum at the end of the run
    ControlFileFixture()
        .File("zones.asc", Grid(1))
        .File("dem.asc", Grid(500))
        .Variables({"temperature"})
        .Set("temperature", s.Body())
        .Period(11, 1, 1, 2000, 14, 1, 1, 2000)
        .Write(dir);
    // Two threads: the runs are short, and idle teams would cost more than they share.
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir, {"OMP_NUM_THREADS=2"}).Finish(60000);
    EXPECT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(StatisticsDates(dir / "temperature.stat"), (std::vector<std::string>{"2000 1 1 11", "2000 1 1 12"}));
    EXPECT_NE(r.output.find("the data end before the end date: the run ends with its last step, 1.1.2000 12. h\n"),
              std::string::npos)
        << r.output;
    for (const char* f : {"result.grd", "result.mit", "result.min", "result.max"})
        EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
}

}  // namespace

TEST(DataEndRun, FirstFileToEndEndsTheRunWithEveryStatisticsRow) {
    // A 3 x 3 station mesh on a 6 x 6 grid of 100 m cells; four hourly steps from 11 h.
    std::vector<double> alt, x, y;
    for (double sx : {0.0, 250.0, 500.0})
        for (double sy : {0.0, 250.0, 500.0}) {
            alt.push_back(500);
            x.push_back(sx);
            y.push_back(sy);
        }
    const std::string values = "1 2 3 4 5 6 7 8 9";
    const std::string gradients = "0.001 0.001 0.001 0.001 0.001 0.001 0.001 0.001 0.001";
    const std::vector<std::string> four = HourlyRows(Date{11, 1, 1, 2000}, 4, values);
    std::vector<std::string> marked = HourlyRows(Date{11, 1, 1, 2000}, 2, values);
    marked.push_back("0 0 0 0");
    marked.push_back("2000 1 1 13 " + values);
    std::vector<std::string> markedgradients = HourlyRows(Date{11, 1, 1, 2000}, 2, gradients);
    markedgradients.push_back("0 0 0 0");
    markedgradients.push_back("2000 1 1 13 " + gradients);
    const std::string reg = " 1 0 0 1 0.01 1000 11 0 -99999 0 0\n";
    struct Case {
        const char* name;
        int method;
        std::vector<std::string> first, second;
        std::string regression;
    };
    const Case cases[] = {
        {"method 3, end marker in the regression file", 3, four, {},
         "jr mo\n2000 1 1 11" + reg + "2000 1 1 12" + reg + "0 0 0 0" + reg + "2000 1 1 13" + reg},
        {"method 3, end marker in the station file", 3, marked, {},
         "jr mo\n2000 1 1 11" + reg + "2000 1 1 12" + reg + "2000 1 1 13" + reg + "2000 1 1 14" + reg},
        {"method 6, end marker in the second file", 6, four, markedgradients, ""},
        {"method 6, end marker in the first file", 6, marked, HourlyRows(Date{11, 1, 1, 2000}, 4, gradients), ""},
        {"method 6, second file ends first", 6, four, HourlyRows(Date{11, 1, 1, 2000}, 2, gradients), ""},
        {"method 8, end marker in the second file", 8, four, markedgradients, ""},
        {"method 8, end marker in the first file", 8, marked, HourlyRows(Date{11, 1, 1, 2000}, 4, gradients), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream(dir.path() / "stations.txt") << StationFileText(alt, x, y, c.first);
        if (!c.second.empty()) std::ofstream(dir.path() / "gradients.txt") << StationFileText(alt, x, y, c.second);
        if (!c.regression.empty()) std::ofstream(dir.path() / "layers.reg") << c.regression;
        MeteoSection s;
        s.method = c.method;
        s.stationline2 = "gradients.txt";
        s.regressionfile = "layers.reg";
        ExpectTheRunEndsWithTheStepOf12(dir.path(), s);
    }
}

// A grid list that ends before the end date ends the run as its end date would: the last grid's
// step writes the end-of-run outputs.
TEST(DataEndRun, AGridListThatEndsEarlyEndsTheRunAsItsEndDate) {
    for (const char* tail : {"", "0 0 0 0 a.asc\n2000 1 1 13 b.asc\n", "\n\n"}) {
        SCOPED_TRACE(tail);
        TempDir dir;
        std::ofstream(dir.path() / "a.asc") << Grid(1);
        std::ofstream(dir.path() / "b.asc") << Grid(2);
        std::ofstream(dir.path() / "grids.lst") << "h1\nh2\nh3\nh4\nh5\n2000 1 1 11 a.asc\n2000 1 1 12 b.asc\n" << tail;
        MeteoSection s;
        s.method = 9;
        s.stationline = "grids.lst";
        ExpectTheRunEndsWithTheStepOf12(dir.path(), s);
    }
}
