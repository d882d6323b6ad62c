// Station rows whose dates repeat, go back or skip a step stop the run with the file, the row
// and 52, also when every file has them; a station file without line ends is an unreadable row.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MemoryLimit.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

// Hourly rows of one station from 1 January 2000, 1 h, with the given hours in this order.
std::vector<std::string> Rows(const std::vector<long>& hours) {
    std::vector<std::string> rows;
    for (long h : hours) rows.push_back("2000 1 1 " + std::to_string(h) + " " + std::to_string(h));
    return rows;
}

// Temperature and precipitation, each from its own station file, over 1 h to 6 h.
ControlFileFixture TwoVariables() {
    ControlFileFixture f;
    f.Variables({"temperature", "precipitation"}).Period(1, 1, 1, 2000, 6, 1, 1, 2000);
    for (const char* name : {"temperature", "precipitation"}) {
        MeteoSection s;
        s.stationline = std::string(name) + ".txt";
        s.statline = std::string(name) + ".stat 0";
        s.resultgrid = std::string(name) + ".grd";
        f.Set(name, s.Body());
    }
    return f;
}

ChildProcess::Result RunIn(const TempDir& dir) {
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), {"OMP_NUM_THREADS=2"}).Finish(60000);
}

}  // namespace

TEST(StationDatesRun, ARowThatIsNotOneStepAfterTheRowBeforeIsError52WithFileAndRow) {
    const std::vector<long> good = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        std::vector<long> temperature, precipitation;  // hours of the rows
        std::string message;                            // data rows begin in row 6
    };
    const Case cases[] = {
        {"a repeated row in every file", {1, 2, 3, 3, 4, 5, 6}, {1, 2, 3, 3, 4, 5, 6},
         "error in date column of temperature.txt in row 9: 1.1.2000 3 h follows 1.1.2000 3 h, but the time step "
         "is 1 h\n"},
        {"two rows swapped in every file", {1, 2, 4, 3, 5, 6}, {1, 2, 4, 3, 5, 6},
         "error in date column of temperature.txt in row 8: 1.1.2000 4 h follows 1.1.2000 2 h, but the time step "
         "is 1 h\n"},
        {"a row skipped in every file", {1, 2, 4, 5, 6}, {1, 2, 4, 5, 6},
         "error in date column of temperature.txt in row 8: 1.1.2000 4 h follows 1.1.2000 2 h, but the time step "
         "is 1 h\n"},
        {"the start row repeated", {1, 1, 2, 3, 4, 5, 6}, {1, 1, 2, 3, 4, 5, 6},
         "error in date column of temperature.txt in row 7: 1.1.2000 1 h does not come after 1.1.2000 1 h\n"},
        {"a fault in the first variable only", {1, 2, 3, 5, 6}, good,
         "error in date column of temperature.txt in row 9: 1.1.2000 5 h follows 1.1.2000 3 h, but the time step "
         "is 1 h\n"},
        {"a fault in the second variable only", good, {1, 2, 3, 4, 4, 5, 6},
         "error in date column of precipitation.txt in row 10: 1.1.2000 4 h follows 1.1.2000 4 h, but the time "
         "step is 1 h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream(dir.path() / "temperature.txt") << StationFileText({500}, {500}, {500}, Rows(c.temperature));
        std::ofstream(dir.path() / "precipitation.txt") << StationFileText({500}, {500}, {500}, Rows(c.precipitation));
        TwoVariables().Write(dir.path());
        const auto r = RunIn(dir);
        EXPECT_EQ(r.exitcode, 52);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("error in date columns of"), std::string::npos) << r.output;
    }
    // Daily rows at hour 24 across the end of February in a leap year, and hourly rows with the
    // step over midnight, run to their end.
    TempDir dir;
    std::vector<std::string> daily;
    for (const char* d : {"2000 2 27 24", "2000 2 28 24", "2000 2 29 24", "2000 3 1 24", "2000 3 2 24"})
        daily.push_back(std::string(d) + " 1");
    std::ofstream(dir.path() / "temperature.txt") << StationFileText({500}, {500}, {500}, daily);
    std::ofstream(dir.path() / "precipitation.txt") << StationFileText({500}, {500}, {500}, daily);
    TwoVariables().Period(24, 27, 2, 2000, 24, 2, 3, 2000).Write(dir.path());
    const auto r = RunIn(dir);
    EXPECT_EQ(r.exitcode, 0) << r.output;
}

TEST(StationDatesRun, AStationFileWithoutLineEndsStopsAtTheLineBound) {
    TempDir dir;
    std::filesystem::create_symlink("/dev/zero", dir.path() / "temperature.txt");
    std::ofstream(dir.path() / "precipitation.txt") << StationFileText({500}, {500}, {500}, Rows({1, 2, 3, 4, 5, 6}));
    TwoVariables().Write(dir.path());
    auto child = ExecWithMemoryLimit({ChildProcess::Binary(), "run.cntrl"}, dir.path());
    const auto r = child.Finish(60000);
    EXPECT_EQ(r.exitcode, 47);
    EXPECT_NE(r.output.find("error reading temperature.txt in row 1\n"), std::string::npos) << r.output;
}

// A station file on a named pipe would be opened a second time after its description has been
// read: the start-up says at once that it must be a regular file.
TEST(StationDatesRun, AStationFileOnANamedPipeStopsTheStart) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "temperature.txt").c_str(), 0600), 0);
    std::ofstream(dir.path() / "precipitation.txt") << StationFileText({500}, {500}, {500}, Rows({1, 2, 3, 4, 5, 6}));
    TwoVariables().Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(20000);
    EXPECT_EQ(r.exitcode, 49) << r.output;
    EXPECT_NE(r.output.find("reading station description for temperature from temperature.txt ...\nerror opening "
                            "temperature.txt: a named pipe; the file is read more than once and must be a regular "
                            "file\n"),
              std::string::npos)
        << r.output;
}

TEST(StationDatesRun, ARowWithADateThatDoesNotExistIsError47WithFileAndRow) {
    struct Case {
        const char* name;
        const char* date;  // replaces the third of five daily rows from 27 February 2001
        bool start;        // the row falls on the start date instead
    };
    const Case cases[] = {
        {"30 February", "2001 2 30 24", false},
        {"29 February outside a leap year", "2001 2 29 24", false},
        {"day 0", "2001 3 0 24", false},
        {"31 April", "2001 4 31 24", false},
        {"29 February as the start row", "2001 2 29 24", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> daily;
        for (const char* d : {"2001 2 27 24", "2001 2 28 24", "2001 3 1 24", "2001 3 2 24", "2001 3 3 24"})
            daily.push_back(std::string(d) + " 1");
        daily[c.start ? 0 : 2] = std::string(c.date) + " 1";
        std::ofstream(dir.path() / "temperature.txt") << StationFileText({500}, {500}, {500}, daily);
        std::ofstream(dir.path() / "precipitation.txt") << StationFileText({500}, {500}, {500}, daily);
        TwoVariables().Period(24, 27, 2, 2001, 24, 3, 3, 2001).Write(dir.path());
        const auto r = RunIn(dir);
        EXPECT_EQ(r.exitcode, 47) << r.output;
        const std::string row = c.start ? "6" : "8";
        EXPECT_NE(r.output.find("error reading temperature.txt in row " + row + "\n"), std::string::npos) << r.output;
    }
}
