// End-to-end runs of the built program on small control files in a temporary folder.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

const std::string kBanner =
    std::string("\n") + std::string(76, '-') +
    "\nQuenor-VAK \n"
    "Version: 7.9.11, last change: Date: 13.12.07 22:00 , Revision: 51 , compiled at Dec 13 2007, 22:56:51\n"
    "Quenor-VAK: distributed water balance and runoff model for river basins\n"
    "Best wishes for your application!\n\n" +
    std::string(75, '-') + "\n";

const std::string kMenu =
    "\n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one of the above "
    "options: ";

const std::string kCtrlC = "\nCntr-C pressed! please wait...\n\n";

std::string Initializing() {
    std::string s;
    for (const std::string& m : ControlFileFixture::SubmodelSections()) s += "initializing module " + m + "\n";
    return s;
}

// What the settings object prints while it reads the fixture's control file and grids.
std::string SettingsSteps() {
    return "compiling symbols in control file run.cntrl\n"
           "reading dem.asc for defaults...\n"
           "ranking zones from zones.asc for defaults\n"
           "Checking cell sizes for variable Cells...\n"
           "ice-grid not found in memory (at position 8)\n";
}

const std::string kEnd =
    "reached end of simulation sucessfully\nif () free memory ...o.k.\n\ndeleting modules...";

ChildProcess::Result RunProgram(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> argv{ChildProcess::Binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::Exec(argv, dir.path()).Finish();
}

// A progress line of the meteorological clock.
std::string Step(const std::string& name, const std::string& date) {
    return std::string(20 - name.size(), ' ') + name + " " + date + ". h \n";
}

// Writes one station's data file of hourly rows from start on into dir.
void WriteStations(const TempDir& dir, Date start, int count, const std::string& file = "stations.txt") {
    std::ofstream(dir.path() / file) << StationFileText({500}, {500}, {500}, HourlyRows(start, count, "5"));
}

// The interpolation section of a variable on that file, without statistics or grid output.
std::string Section(const std::string& file = "stations.txt") {
    MeteoSection s;
    s.stationline = file;
    return s.Body();
}

// Hourly temperature of one station over January 2000 and a run over the month.
void WriteJanuaryRun(const TempDir& dir) {
    WriteStations(dir, Date{1, 1, 1, 2000}, 31 * 24);
    ControlFileFixture()
        .Variables({"temperature"})
        .Set("temperature", Section())
        .Period(1, 1, 1, 2000, 24, 31, 1, 2000)
        .Write(dir.path());
}

}  // namespace

TEST(Program, WithoutArgumentPrintsTheUsageAndEndsWith2) {
    TempDir dir;
    const auto r = RunProgram({}, dir);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_EQ(WithoutBuildStamps(r.output),
              kBanner +
                  "file modapqel, compiled at <build>\n"
                  "\nusage: quenorkef <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n"
                  "exceptions in ModellApplication::init() caught!\n"
                  "Execption 2 caught at top level!\n"
                  "Program aborted with exit code 2\n");
}

TEST(Program, RunWithEverySubmodelOffBuildsInOrderAndEndsWith0) {
    TempDir dir;
    ControlFileFixture().Write(dir.path());
    const auto r = RunProgram({"run.cntrl"}, dir);
    EXPECT_EQ(r.exitcode, 0);
    EXPECT_EQ(WithoutBuildStamps(r.output), kBanner +
                                                "file modapqel, compiled at <build>\n"
                                                "file defltqel, compiled at <build>\n" +
                                                SettingsSteps() + Initializing() + kEnd +
                                                "exitcode 0\no.k.\n\nthe end.\n");
}

TEST(Program, SecondControlFileMissingEndsWith28AfterTheFirstRun) {
    TempDir dir;
    ControlFileFixture().Write(dir.path());
    const auto r = RunProgram({"run.cntrl", "missing.cntrl"}, dir);
    EXPECT_EQ(r.exitcode, 28);
    const std::string out = WithoutBuildStamps(r.output);
    const std::string first = std::string("file defltqel, compiled at <build>\n") + SettingsSteps() + Initializing() + kEnd;
    const std::string second =
        "file modapqel, compiled at <build>\n"
        "file defltqel, compiled at <build>\n"
        "compiling symbols in control file missing.cntrl\n"
        "error opening missing.cntrl: No such file or directory\n"
        "exceptions in ModellApplication::init() caught!\n"
        "Execption 28 caught at top level!\n"
        "Program aborted with exit code 28\n";
    EXPECT_NE(out.find(first + second), std::string::npos) << out;
    EXPECT_EQ(out.find("exitcode"), std::string::npos);
}

// Every submodel that this version cannot compute stops the start-up when switched on.
TEST(Program, SwitchingASubmodelOnStopsTheStartUpWith900) {
    // Modules that this version computes, one per line.
    const std::set<std::string> built = {
        "radiation_correction",
        "unsatzon_model",
        "routing_model",
        "snow_model",
        "evapotranspiration",
        "groundwater_flow",
        "interception_model",
        "irrigation",
    };
    const auto& sections = ControlFileFixture::SubmodelSections();
    for (std::size_t k = 0; k < sections.size(); ++k) {
        if (built.count(sections[k]) != 0) continue;
        SCOPED_TRACE(sections[k]);
        TempDir dir;
        ControlFileFixture().Submodel(sections[k], 1).Write(dir.path());
        const auto r = RunProgram({"run.cntrl"}, dir);
        EXPECT_EQ(r.exitcode, 900 % 256);
        std::string built;
        for (std::size_t j = 0; j <= k; ++j) built += "initializing module " + sections[j] + "\n";
        EXPECT_NE(WithoutBuildStamps(r.output)
                      .find(built + "module " + sections[k] +
                            " is not available in this version\n"
                            "exceptions in ModellApplication::init() caught!\n"
                            "Execption 900 caught at top level!\n"
                            "Program aborted with exit code 900\n"),
                  std::string::npos)
            << r.output;
    }
}

TEST(Program, MeteorologicalClockRunsTheModelPeriod) {
    TempDir dir;
    WriteStations(dir, Date{20, 31, 12, 1999}, 10);
    ControlFileFixture()
        .Variables({"temperature", "precipitation"})
        .Set("temperature", Section())
        .Set("precipitation", Section())
        .Period(23, 31, 12, 1999, 2, 1, 1, 2000)
        .Write(dir.path());
    const auto r = RunProgram({"run.cntrl"}, dir);
    EXPECT_EQ(r.exitcode, 0);
    std::string steps;
    for (const char* date : {"31.12.1999 23", "31.12.1999 24", "1.1.2000 1", "1.1.2000 2"}) {
        steps += Step("temperature", date) + Step("precipitation", date);
        // the land-use parameters are updated at the end of every day
        if (std::string(date) == "31.12.1999 24") steps += "   actual parameters 31.12.1999 24. h\n";
    }
    EXPECT_NE(r.output.find(Initializing() + steps + kEnd), std::string::npos) << r.output;
}

// The Ctrl-C menu in the time loop: the program is stopped in a step (its output pipe is full)
// when the signal arrives, and the answer waits on standard input.
struct MenuCase {
    const char* answer;
    int exitcode;
    bool endsearly;  // the run ends after the step that follows the menu
    bool cleared;    // the end of run with flushing and releasing happens
};

TEST(Program, CtrlCMenuAnswers) {
    const MenuCase cases[] = {
        {"1", 99, true, true},    // cancel with next interval
        {"2", 98, true, false},   // cancel now
        {"3", 0, false, true},    // flush buffers and go on
        {"0", 0, false, true},    // continue
        {"9", 0, false, true},    // above 3 counts as 0
        {"x", 0, false, true},    // not a digit counts as 0
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.answer);
        TempDir dir;
        WriteJanuaryRun(dir);
        auto child = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), {"OMP_NUM_THREADS=2"});
        ASSERT_TRUE(child.ReadUntil(Step("temperature", "1.1.2000 1")));
        child.Signal(SIGINT);
        child.Signal(SIGINT);  // a second press before the menu is lost
        child.Write(std::string(c.answer) + "\n");
        const auto r = child.Finish();
        EXPECT_EQ(r.exitcode, c.exitcode);
        EXPECT_EQ(CountOf(r.output, kCtrlC), 1u);
        const std::size_t menu = r.output.find(kMenu);
        ASSERT_NE(menu, std::string::npos);
        EXPECT_EQ(r.output.find(kMenu, menu + 1), std::string::npos);
        const std::string after = r.output.substr(menu + kMenu.size());
        const bool lastday = r.output.find(Step("temperature", "31.1.2000 24")) != std::string::npos;
        EXPECT_EQ(lastday, !c.endsearly);
        EXPECT_EQ(after.find(kEnd) != std::string::npos, c.cleared);
        if (c.exitcode == 99) {
            // Exactly the step after the menu is computed, then the run ends normally.
            EXPECT_EQ(CountOf(after, " h \n"), 1u) << after;
            EXPECT_NE(after.find(kEnd + "exitcode 99\no.k.\n\nthe end.\n"), std::string::npos);
        }
        if (c.exitcode == 98) {
            EXPECT_EQ(CountOf(after, " h \n"), 0u) << after;
        }
    }
}

// A stop signal while the menu waits for its answer ends the run as answer 1 does, and the run
// says where it stopped and where a continuing run starts.
TEST(Program, StopSignalInTheMenuCancelsWithTheNextInterval) {
    for (const int signum : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signum);
        TempDir dir;
        WriteJanuaryRun(dir);
        auto child = ChildProcess::Fork(
            [signum] {
                std::signal(signum, SIG_DFL);
                return ChildProcess::ExecInChild({ChildProcess::Binary(), "run.cntrl"});
            },
            dir.path());
        ASSERT_TRUE(child.ReadUntil(Step("temperature", "1.1.2000 1")));
        child.Signal(SIGINT);
        ASSERT_TRUE(child.ReadUntil(kMenu));
        child.Signal(signum);
        const auto r = child.Finish();
        EXPECT_EQ(r.exitcode, 99) << r.output;
        const std::string after = r.output.substr(r.output.find(kMenu) + kMenu.size());
        const std::string said = signum == SIGTERM ? "\nSIGTERM received! cancel" : "\nSIGHUP received! cancel";
        EXPECT_EQ(after.find(said), 0u) << after;
        // Exactly one step follows the menu: its date is the last one.
        ASSERT_EQ(CountOf(after, " h \n"), 1u) << after;
        const std::size_t date = after.find("temperature ") + 12;
        const std::string last = after.substr(date, after.find(". h \n") - date);
        int day = 0, hour = 0;
        ASSERT_EQ(std::sscanf(last.c_str(), "%d.1.2000 %d", &day, &hour), 2) << last;
        const std::string next = hour == 24 ? std::to_string(day + 1) + ".1.2000 1 h"
                                            : std::to_string(day) + ".1.2000 " + std::to_string(hour + 1) + " h";
        EXPECT_NE(after.find("run stopped after the step of " + last + " h; continue with " + next + "\n" + kEnd +
                             "exitcode 99\no.k.\n\nthe end.\n"),
                  std::string::npos)
            << after;
    }
}

// A Ctrl-C in the last step ends the run without the menu, and the run's result is 1.
TEST(Program, CtrlCInTheLastStepEndsWith1) {
    TempDir dir;
    WriteStations(dir, Date{1, 1, 1, 2000}, 1);
    std::vector<std::string> names;
    ControlFileFixture fixture;
    for (int i = 1; i <= 400; ++i) {
        names.push_back(std::string("v").append(std::to_string(1000 + i)));
        fixture.Set(names.back(), Section());
    }
    fixture.Variables(names).Period(1, 1, 1, 2000, 1, 1, 1, 2000).Write(dir.path());
    auto child = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path());
    ASSERT_TRUE(child.ReadUntil(Step("v1001", "1.1.2000 1")));
    child.Signal(SIGINT);
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_EQ(CountOf(r.output, kCtrlC), 1u);
    EXPECT_EQ(r.output.find("Ctrl-C: cancel the model?"), std::string::npos);
    EXPECT_NE(r.output.find(Step("v1400", "1.1.2000 1")), std::string::npos);
    EXPECT_NE(r.output.find(kEnd + "exitcode 1\no.k.\n\nthe end.\n"), std::string::npos);
}
