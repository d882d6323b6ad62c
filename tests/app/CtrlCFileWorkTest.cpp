// A real Ctrl-C sent to the running program while it reads or writes a file inside the time
// loop: the press reaches the menu at the top of the next step.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "app/ModellApplication.h"
#include "app/SignalHandlers.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

const std::string kMenu = "\n\nCtrl-C: cancel the model? \n";

// Hourly steps of one station from 31 January to 29 February 2000.
// In a forked child: the application of run.cntrl, current and with its signal handlers.
std::unique_ptr<ModellApplication> StartWithHandlers() {
    static char program[] = "quenorkef";
    static char control[] = "run.cntrl";
    char* argv[] = {program, control, nullptr};
    auto app = std::make_unique<ModellApplication>(std::cout, 2, argv, 1);
    SetCurrentApplication(app.get());
    InstallSignalHandlers();
    return app;
}

ControlFileFixture IntoFebruary(const TempDir& dir, const std::string& scenario) {
    std::ofstream(dir.path() / "stations.txt")
        << StationFileText({500}, {500}, {500}, HourlyRows(Date{1, 31, 1, 2000}, 30 * 24, "5"));
    MeteoSection s;
    s.scenario = scenario;
    ControlFileFixture f;
    f.Variables({"temperature"}).Set("temperature", s.Body()).Period(1, 31, 1, 2000, 24, 29, 2, 2000);
    return f;
}

// True once the child's main thread waits in the system call with the given number.
bool WaitsInSyscall(pid_t pid, long number) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
    while (std::chrono::steady_clock::now() < until) {
        long current = -1;
        if (std::ifstream(path) >> current && current == number) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A binary grid of the fixture's 2 x 2 zone grid, every cell holding value.
std::string BinaryGrid(float value) {
    const float data[12 + 4] = {2, 2, 0, 0, 1000, -9999, 0, 0, 0, 0, 0, 0, value, value, value, value};
    return std::string(reinterpret_cast<const char*>(data), sizeof data);
}

// True once the child's main thread has waited in the system call for a tenth of a second
// without a break; meanwhile its output is read.
bool BlocksInSyscall(ChildProcess& child, long number) {
    const pid_t pid = child.Pid();
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int seen = 0;
    while (std::chrono::steady_clock::now() < until) {
        long current = -1;
        seen = (std::ifstream(path) >> current && current == number) ? seen + 1 : 0;
        if (seen >= 20) return true;
        child.ReadUntil("\x01", 5);
    }
    return false;
}

// Lets the writer waiting to open the named pipe in, and reads what it writes until it closes.
void Serve(const std::filesystem::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

}  // namespace

// A grid written into a named pipe waits inside the write until the test reads it; a press sent
// then is kept, and the time loop that follows shows the menu. (The pipe takes no seek, so the
// write itself ends with its write error.)
TEST(CtrlCDuringFileWork, APressWhileAGridIsWrittenBringsUpTheMenu) {
    TempDir dir;
    ControlFileFixture().Write(dir.path());
    ASSERT_EQ(::mkfifo((dir.path() / "out.grd").c_str(), 0600), 0);
    auto child = ChildProcess::Fork(
        [] {
            auto app = StartWithHandlers();
            TestModelObject o(2, 2);
            FloatMatrix grid = o.matrix(0, 2, 0, 2);
            std::cout << "pid " << ::getpid() << "\n" << std::flush;
            try {
                o.WriteFloatGrid("out.grd", grid);
            } catch (int) {
            }
            std::cout << "\ngrid written\n" << std::flush;
            return app->run();
        },
        dir.path());
    ASSERT_TRUE(child.ReadUntil("pid "));
    ASSERT_TRUE(child.ReadUntil("\n"));
    const pid_t pid = static_cast<pid_t>(std::stol(child.Output().substr(child.Output().rfind("pid ") + 4)));
    ASSERT_TRUE(WaitsInSyscall(pid, 257));  // openat of the grid file
    child.Signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fifo = ::open((dir.path() / "out.grd").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    char buffer[4096];
    while (::read(fifo, buffer, sizeof buffer) > 0) {
    }
    ::close(fifo);
    ASSERT_TRUE(child.ReadUntil("\ngrid written\n"));
    EXPECT_TRUE(child.ReadUntil(kMenu, 20000)) << child.Output();
    child.Write("2\n");
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 98);
    EXPECT_EQ(CountOf(r.output, "\nCntr-C pressed! please wait...\n\n"), 1u);
}

// The scaling grid of February is read in the first step of February; a press in a later step
// still brings up the menu instead of ending the process.
TEST(CtrlCDuringFileWork, APressAfterAScalingGridReadBringsUpTheMenu) {
    TempDir dir;
    std::vector<std::string> names;
    for (int m = 1; m <= 12; ++m) names.push_back(StringPrintf("m%d.asc", m));
    std::string scenario = "1 SzenUse\n5 SzenMeth\n";
    for (const std::string& name : names) scenario.append(name).append("\n");
    ControlFileFixture f = IntoFebruary(dir, scenario);
    for (const std::string& name : names) f.File(name, ControlFileFixture::AsciiGrid({{1, 1}, {1, 1}}, 0, 0, 1000));
    f.Write(dir.path());
    auto child = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), {"OMP_NUM_THREADS=2"});
    ASSERT_TRUE(child.ReadUntil("reading m2.asc for temperature...\n"));
    ASSERT_TRUE(child.ReadUntil(" 1.2.2000 3. h using scenarios!\n"));
    // The output pipe holds one page: the program waits for the test in a step of February.
    child.Signal(SIGINT);
    ASSERT_TRUE(child.ReadUntil(kMenu, 20000)) << child.Output();
    child.Write("2\n");
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 98);
    EXPECT_EQ(r.termsignal, 0);
}

// The February scaling grid is read while the press arrives, with four threads to take it (the
// second variable's end-of-data check forms the team): the read goes on to its end (the hole
// filling waits on "modell.log", a named pipe), the press is taken only afterwards and brings up
// the menu.
TEST(CtrlCDuringFileWork, APressDuringAScalingGridReadIsTakenAfterItAndBringsUpTheMenu) {
    TempDir dir;
    std::string scenario = "1 SzenUse\n5 SzenMeth\n";
    for (int m = 1; m <= 12; ++m) scenario.append(StringPrintf("m%d.grd\n", m));
    ControlFileFixture f = IntoFebruary(dir, scenario);
    MeteoSection second;
    second.resultgrid = "second.grd";
    second.statline = "second.stat 0";
    f.Variables({"temperature", "precipitation"}).Set("precipitation", second.Body());
    for (int m = 1; m <= 12; ++m) f.File(StringPrintf("m%d.grd", m), BinaryGrid(1));
    f.Write(dir.path());
    const std::filesystem::path log = dir.path() / "modell.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    auto child = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), {"OMP_NUM_THREADS=4"});
    const std::string february = " 1.2.2000 1. h using scenarios!\n";
    // Every read before February's is let through. The waiting opening has its pipe already: a
    // fresh one takes the name first, so that the next opening waits too, however soon it comes.
    const std::filesystem::path served = dir.path() / "served.fifo";
    for (;;) {
        ASSERT_TRUE(BlocksInSyscall(child, 257)) << child.Output();  // openat of the log
        if (child.Output().find(february) != std::string::npos) break;
        ASSERT_EQ(::rename(log.c_str(), served.c_str()), 0);
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        Serve(served);
        std::filesystem::remove(served);
    }
    child.Signal(SIGINT);
    EXPECT_FALSE(child.ReadUntil("Cntr-C pressed!", 300)) << "taken during the read";
    Serve(log);
    ASSERT_TRUE(child.ReadUntil(kMenu, 20000)) << child.Output();
    child.Write("2\n");
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 98);
    EXPECT_EQ(r.termsignal, 0);
    EXPECT_EQ(CountOf(r.output, "\nCntr-C pressed! please wait...\n\n"), 1u);
}

// The meteorological variables read a grid inside the time loop within a scope of their own; a
// press that arrives between the read's end and the scope's end, with four threads to take it,
// never meets the default action: it is taken when the scope ends and brings up the menu.
TEST(CtrlCDuringFileWork, APressRightAfterAReadInsideAScopeBringsUpTheMenu) {
    TempDir dir;
    ControlFileFixture().Write(dir.path());
    auto child = ChildProcess::Fork(
        [] {
            auto app = StartWithHandlers();
            TestModelObject o(2, 2);
            FloatMatrix grid = o.matrix(0, 2, 0, 2);
            o.WriteFloatGrid("g.grd", grid);
            // The workers exist and do not block SIGINT.
            int team = 0;
#pragma omp parallel num_threads(4)
#pragma omp single
            team = omp_get_num_threads();
            std::cout << "team " << team << "\n";
            {
                SigintScope guard(sigint_arm);
                FloatMatrix back;
                o.ReadGrid("g.grd", back, 0, true, false);
                ::kill(::getpid(), SIGINT);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::cout << "\nread done\n" << std::flush;
            }
            return app->run();
        },
        dir.path());
    ASSERT_TRUE(child.ReadUntil(kMenu, 20000)) << child.Output();
    child.Write("2\n");
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 98);
    EXPECT_EQ(r.termsignal, 0);
    EXPECT_NE(r.output.find("team 4\n"), std::string::npos);
    const std::size_t done = r.output.find("\nread done\n");
    const std::size_t pressed = r.output.find("\nCntr-C pressed! please wait...\n\n");
    ASSERT_NE(pressed, std::string::npos);
    EXPECT_LT(done, pressed);
}
