// Runs side by side and runs that were stopped: a run holds its output files for itself while it
// lives, a control file compiled by two runs at once serves each of them whole, and temporary
// files do not outlive their run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/TestModelObject.h"

namespace {

namespace fs = std::filesystem;

// A run of one variable per name on the station file "stations.txt", each writing its hourly
// statistic "<name>.stat", over the first days of January 2000.
void WriteRun(const fs::path& dir, const std::string& control, const std::vector<std::string>& names, int days) {
    if (!fs::exists(dir / "stations.txt"))
        std::ofstream(dir / "stations.txt") << StationFileText({500}, {500}, {500},
                                                               HourlyRows(Date{1, 1, 1, 2000}, 31 * 24, "5"));
    ControlFileFixture f;
    for (const std::string& name : names) {
        MeteoSection s;
        s.statline = name + ".stat 2001";
        f.Set(name, s.Body());
    }
    f.Variables(names).Period(1, 1, 1, 2000, 24, days, 1, 2000).Write(dir, control);
}

ChildProcess Start(const fs::path& dir, const std::string& control) {
    return ChildProcess::Exec({ChildProcess::Binary(), control}, dir, {"OMP_NUM_THREADS=1"});
}

// A progress line of the meteorological clock.
std::string Step(const std::string& name, const std::string& date) {
    return std::string(20 - name.size(), ' ') + name + " " + date + ". h \n";
}

// The files of dir whose names carry the process number pid as temporary files do.
std::vector<std::string> TemporariesOf(const fs::path& dir, long pid) {
    std::vector<std::string> out;
    const std::string mark = std::string(".").append(std::to_string(pid)).append(".");
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(mark) != std::string::npos) out.push_back(e.path().filename());
    return out;
}

// True once the process has ended and waits to be reaped.
bool Ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && line.compare(paren, 3, ") Z") == 0;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
    std::vector<std::string> out;
    for (const auto& [name, text] : files) out.push_back(name);
    return out;
}

}  // namespace

// A run in the time loop holds its statistics files: a second run that would write one of them
// stops at start-up with 19, names the file and the holder, and writes nothing. Runs into other
// files, in the same folder or in another one, go on beside it. The first run's files are those
// of a run alone.
TEST(RunsSideBySide, ASecondRunIntoTheSameFilesStopsOthersGoOn) {
    TempDir alone;
    WriteRun(alone.path(), "run.cntrl", {"temperature", "rain"}, 31);
    ASSERT_EQ(Start(alone.path(), "run.cntrl").Finish().exitcode, 0);
    TempDir other;
    WriteRun(other.path(), "run.cntrl", {"temperature", "rain"}, 31);

    struct Case {
        const char* control;
        std::vector<std::string> names;
        int days;
        bool inother;  // in the other folder
        int exitcode;
        const char* held;  // the output named as held
    };
    const Case cases[] = {
        {"run.cntrl", {"temperature", "rain"}, 31, false, 19, "rain.stat"},  // the same control file
        {"short.cntrl", {"temperature"}, 1, false, 19, "temperature.stat"},  // a short run into one file
        {"wind.cntrl", {"wind"}, 1, false, 0, nullptr},                       // other files, same folder
        {"run.cntrl", {"temperature", "rain"}, 1, true, 0, nullptr},          // the same names elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control + std::string(c.inother ? " elsewhere" : ""));
        TempDir dir;
        WriteRun(dir.path(), "run.cntrl", {"temperature", "rain"}, 31);
        auto first = Start(dir.path(), "run.cntrl");
        // From its first step on the run holds its files; unread, it waits a few steps later.
        ASSERT_TRUE(first.ReadUntil(Step("temperature", "1.1.2000 2")));
        const fs::path where = c.inother ? other.path() : dir.path();
        if (!c.inother) WriteRun(where, c.control, c.names, c.days);
        const auto second = Start(where, c.control).Finish();
        EXPECT_EQ(second.exitcode, c.exitcode) << second.output;
        if (c.held != nullptr) {
            const std::string message = std::string("output file ") + c.held +
                                        " is written by another run at the same time (process " +
                                        std::to_string(first.Pid()) + ", control file " +
                                        (dir.path() / "run.cntrl").string() + ")\n";
            EXPECT_NE(second.output.find(message + "exceptions in ModellApplication::init() caught!\nExecption 19 caught at top level!\n"), std::string::npos)
                << second.output;
        }
        const auto r = first.Finish();
        ASSERT_EQ(r.exitcode, 0) << r.output;
        const auto files = FilesOf(dir.path());
        for (const char* f : {"temperature.stat", "rain.stat"})
            EXPECT_TRUE(files.at(f) == ReadFile(alone.path() / f)) << f;
        std::vector<std::string> expected = Names(FilesOf(alone.path()));
        if (!c.inother && std::string(c.control) != "run.cntrl") {
            // The second run's control file and its compiled copy, and the files it wrote.
            const std::string stem = std::string(c.control).substr(0, std::string(c.control).find('.'));
            expected.push_back(c.control);
            expected.push_back(stem + ".$$$");
            if (c.exitcode == 0) expected.push_back("wind.stat");
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(Names(files), expected);
    }
}

// Two runs of one control file started at once: one gets all its files, the other stops at
// start-up with 19; the files are those of a run alone.
TEST(RunsSideBySide, OfTwoRunsStartedAtOnceOneWritesTheFiles) {
    TempDir alone;
    WriteRun(alone.path(), "run.cntrl", {"temperature", "rain"}, 31);
    ASSERT_EQ(Start(alone.path(), "run.cntrl").Finish().exitcode, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        WriteRun(dir.path(), "run.cntrl", {"temperature", "rain"}, 31);
        std::vector<ChildProcess> runs;
        for (int k = 0; k < 2; ++k) runs.push_back(Start(dir.path(), "run.cntrl"));
        // Unread, the run that holds the files waits a few steps into its time loop; the other
        // one ends meanwhile.
        bool ended = false;
        for (int wait = 0; wait < 12000 && !ended; ++wait) {
            ended = Ended(runs[0].Pid()) || Ended(runs[1].Pid());
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(ended);
        std::vector<int> codes;
        for (auto& run : runs) codes.push_back(run.Finish().exitcode);
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, (std::vector<int>{0, 19}));
        for (const char* f : {"temperature.stat", "rain.stat"})
            EXPECT_TRUE(ReadFile(dir.path() / f) == ReadFile(alone.path() / f)) << f;
        EXPECT_EQ(Names(FilesOf(dir.path())), Names(FilesOf(alone.path())));
    }
}

// Runs of one control file started in pairs, each in its own working folder: each reads the
// compiled control file whole and ends well with its own files.
TEST(RunsSideBySide, OneControlFileCompiledByRunsAtOnce) {
    TempDir dir;
    // Long comment lines make the compiled file much shorter than the control file.
    WriteRun(dir.path(), "run.cntrl", {"temperature"}, 1);
    std::string control = ReadFile(dir.path() / "run.cntrl");
    std::string padded;
    for (std::size_t at = 0, nl; (nl = control.find('\n', at)) != std::string::npos; at = nl + 1)
        padded += control.substr(at, nl - at) + " # " + std::string(2000, 'c') + "\n";
    std::ofstream(dir.path() / "run.cntrl") << padded;
    const std::string stations = (dir.path() / "stations.txt").string();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::vector<fs::path> folders{dir.path() / "a", dir.path() / "b"};
        for (fs::path& f : folders) f += std::to_string(round);
        std::vector<ChildProcess> runs;
        for (const fs::path& f : folders) {
            fs::create_directory(f);
            fs::copy_file(stations, f / "stations.txt");
            for (const char* grid : {"zones.asc", "dem.asc"}) fs::copy_file(dir.path() / grid, f / grid);
        }
        for (const fs::path& f : folders) runs.push_back(Start(f, (dir.path() / "run.cntrl").string()));
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const auto r = runs[k].Finish();
            EXPECT_EQ(r.exitcode, 0) << r.output;
            EXPECT_EQ(StatRows(folders[k] / "temperature.stat").size(), 24u);
        }
    }
}

// A run killed in the middle leaves its lock file and temporary files; the next run into the
// same files takes the lock over, removes the temporaries of its outputs that dead processes
// left, keeps those of live processes and of other files, and leaves no lock file at its end.
TEST(StoppedRuns, TheNextRunRemovesWhatAKilledRunLeft) {
    TempDir alone;
    WriteRun(alone.path(), "run.cntrl", {"temperature"}, 2);
    ASSERT_EQ(Start(alone.path(), "run.cntrl").Finish().exitcode, 0);

    TempDir dir;
    WriteRun(dir.path(), "run.cntrl", {"temperature"}, 31);
    auto killed = Start(dir.path(), "run.cntrl");
    ASSERT_TRUE(killed.ReadUntil(Step("temperature", "1.1.2000 2")));
    const std::string dead = std::to_string(killed.Pid());
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Finish().termsignal, SIGKILL);
    EXPECT_TRUE(fs::exists(dir.path() / ".temperature.stat.lock"));
    const std::string live = std::to_string(::getpid());
    // A derived grid is written alike by runs side by side, and its leftovers go too once they
    // are a day old; a newer one may be a run's on another machine and stays.
    for (const std::string& f : {".temperature.stat." + dead + ".14", ".other.stat." + dead + ".3",
                                 ".temperature.stat." + live + ".2", ".zones.$csx." + dead + ".5",
                                 ".zones.$cx." + dead + ".6"})
        std::ofstream(dir.path() / f) << "rows";
    fs::last_write_time(dir.path() / (".zones.$csx." + dead + ".5"),
                        fs::file_time_type::clock::now() - std::chrono::hours(25));

    WriteRun(dir.path(), "run.cntrl", {"temperature"}, 2);
    const auto r = Start(dir.path(), "run.cntrl").Finish();
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(ReadFile(dir.path() / "temperature.stat"), ReadFile(alone.path() / "temperature.stat"));
    std::vector<std::string> expected = Names(FilesOf(alone.path()));
    expected.push_back(".other.stat." + dead + ".3");
    expected.push_back(".temperature.stat." + live + ".2");
    expected.push_back(".zones.$cx." + dead + ".6");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(FilesOf(dir.path())), expected);
}

// A stop signal during the start-up, before the run exists to end in order, ends the process
// without a file of it left behind: the statistics headers kept back until the start-up has
// passed are removed.
TEST(StoppedRuns, ASigtermInTheStartUpLeavesNoTemporaryFile) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 1; i <= 300; ++i) names.push_back(std::string("v").append(std::to_string(1000 + i)));
    WriteRun(dir.path(), "run.cntrl", names, 1);
    auto child = Start(dir.path(), "run.cntrl");
    const pid_t pid = child.Pid();
    // Unread, the output pipe fills during the start-up of so many variables.
    bool seen = false;
    for (int wait = 0; wait < 6000 && !seen; ++wait) {
        seen = !TemporariesOf(dir.path(), pid).empty();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen);
    child.Signal(SIGTERM);
    const auto r = child.Finish();
    EXPECT_EQ(r.termsignal, SIGTERM) << r.output;
    EXPECT_EQ(TemporariesOf(dir.path(), pid), std::vector<std::string>{});
}

namespace {

// The lock files in dir.
std::vector<std::string> LockFiles(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".lock") out.push_back(e.path().filename());
    return out;
}

}  // namespace

// Where no output can be locked (a file system without locks: every flock and fcntl fails), two
// runs into the same files say so at start-up, naming each output and the reason, and leave no
// lock file that they made.
TEST(RunsSideBySide, WhereNoLockCanBeTakenEachRunSaysSo) {
    TempDir dir;
    WriteRun(dir.path(), "run.cntrl", {"temperature", "rain"}, 31);
    const std::vector<std::string> argv = {QK_HOOKED_BINARY, "nolock", "run.cntrl"};
    auto first = ChildProcess::Exec(argv, dir.path(), {"OMP_NUM_THREADS=1"});
    ASSERT_TRUE(first.ReadUntil(Step("temperature", "1.1.2000 2")));
    EXPECT_TRUE(LockFiles(dir.path()).empty());
    const auto second = ChildProcess::Exec(argv, dir.path(), {"OMP_NUM_THREADS=1"}).Finish();
    const auto r = first.Finish();
    for (const auto* run : {&r, &second}) {
        EXPECT_EQ(run->exitcode, 0) << run->output;
        for (const char* f : {"temperature.stat", "rain.stat"})
            EXPECT_NE(run->output.find(std::string("output file ") + f +
                                       " cannot be locked (its lock file cannot be locked: No locks available"),
                      std::string::npos)
                << run->output;
    }
    // The second found the first's files and could not lock them either.
    EXPECT_NE(second.output.find(", nor the file itself: No locks available): a run into it at the same time is not "
                                 "stopped\n"),
              std::string::npos)
        << second.output;
    EXPECT_TRUE(LockFiles(dir.path()).empty());
}

// Each run locks its outputs with flock and with fcntl: where one kind fails for one of two runs
// into the same files (its flock, or its fcntl, with ENOLCK), the other run's lock of the kind it
// has is seen all the same. Whichever of the two starts first, the second stops with 19 naming
// the first, and the first's files are those of a run alone.
TEST(RunsSideBySide, ARunWithOnlyOneKindOfLockMeetsARunWithBoth) {
    TempDir alone;
    WriteRun(alone.path(), "run.cntrl", {"temperature", "rain"}, 31);
    ASSERT_EQ(Start(alone.path(), "run.cntrl").Finish().exitcode, 0);
    const std::pair<const char*, const char*> pairs[] = {
        {"none", "noflock"}, {"noflock", "none"}, {"none", "nofcntl"}, {"nofcntl", "none"}};
    for (const auto& [hook1, hook2] : pairs) {
        SCOPED_TRACE(std::string(hook1) + " then " + hook2);
        TempDir dir;
        WriteRun(dir.path(), "run.cntrl", {"temperature", "rain"}, 31);
        const auto start = [&](const char* hook) {
            return ChildProcess::Exec({QK_HOOKED_BINARY, hook, "run.cntrl"}, dir.path(), {"OMP_NUM_THREADS=1"});
        };
        auto first = start(hook1);
        ASSERT_TRUE(first.ReadUntil(Step("temperature", "1.1.2000 2")));
        const auto second = start(hook2).Finish();
        EXPECT_EQ(second.exitcode, 19) << second.output;
        EXPECT_TRUE(std::regex_search(second.output,
                                      std::regex("\noutput file \\S+\\.stat is written by another run at the same "
                                                 "time \\(process " +
                                                 std::to_string(first.Pid()) + ", control file ")))
            << second.output;
        const auto r = first.Finish();
        EXPECT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(r.output.find("cannot be locked"), std::string::npos) << r.output;
        const auto files = FilesOf(dir.path());
        for (const char* f : {"temperature.stat", "rain.stat"})
            EXPECT_TRUE(files.at(f) == ReadFile(alone.path() / f)) << f;
        EXPECT_TRUE(LockFiles(dir.path()).empty());
    }
}

// In a folder that takes no new file (another user's, whose files are the user's own and written
// in place) the outputs themselves are locked: a second run into the same files stops at
// start-up with 19. As root the folder is root's and the runs go as another user.
TEST(RunsSideBySide, InAFolderThatTakesNoNewFileTheOutputsThemselvesAreLocked) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    WriteRun(out, "run.cntrl", {"temperature", "rain"}, 31);
    ASSERT_EQ(Start(out, "run.cntrl").Finish().exitcode, 0);
    const auto before = FilesOf(out);
    const bool asother = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    const fs::path binary = dir.path() / "quenorkef";
    fs::copy_file(ChildProcess::Binary(), binary);
    if (asother) {
        for (const auto& e : fs::directory_iterator(out)) ASSERT_EQ(::chown(e.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(out.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(out.c_str(), 0555), 0);
    }
    const auto start = [&] {
        const std::vector<std::string> argv = {binary.string(), "run.cntrl"};
        return ChildProcess::Fork(
            [argv, asother] {
                if (asother && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 125;
                ::setenv("OMP_NUM_THREADS", "1", 1);
                return ChildProcess::ExecInChild(argv);
            },
            out);
    };
    auto first = start();
    ASSERT_TRUE(first.ReadUntil(Step("temperature", "1.1.2000 2"))) << first.Output();
    const auto second = start().Finish();
    const auto r = first.Finish();
    ::chmod(out.c_str(), 0755);
    EXPECT_EQ(second.exitcode, 19) << second.output;
    EXPECT_TRUE(std::regex_search(second.output, std::regex("\noutput file \\S+\\.stat is written by another run at the "
                                                            "same time \\(a lock on the file itself\\)\n")))
        << second.output;
    EXPECT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(r.output.find("cannot be locked"), std::string::npos) << r.output;
    // The first run's files are those of the run alone.
    const auto after = FilesOf(out);
    for (const char* f : {"temperature.stat", "rain.stat"}) EXPECT_TRUE(after.at(f) == before.at(f)) << f;
    EXPECT_TRUE(LockFiles(out).empty());
}
