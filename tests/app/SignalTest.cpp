// The signal handlers and the coupling handshake, run in forked children with a real signal
// and an answer on standard input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "app/ModellApplication.h"
#include "app/SignalHandlers.h"
#include "framework/teilmodellklasse.h"
#include "meteo/meteointerpol.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/TestModelObject.h"

namespace {

// Builds the application of the fixture's control file in the working directory.
std::unique_ptr<ModellApplication> MakeApplication(std::ostream& log) {
    // argv takes writable char pointers, which string literals do not give. Static storage keeps
    // the two texts alive after the return, while the pointer array itself ends with this call.
    static char program[] = "quenorkef";
    static char control[] = "run.cntrl";
    char* argv[] = {program, control, nullptr};
    return std::make_unique<ModellApplication>(log, 2, argv, 1);
}

// Compared character by character, both to wait for the prompt and to count it, so a changed
// wording in the application has to be changed here too.
const std::string kPrompt =
    "\n\nCtrl-C pressed while waiting for partner.sem\nCancel the model? \n0 = no (continue)\n2 = cancel now "
    "without saving buffers!\n\nchoose one of the above options: ";

// The child waits for "partner.sem" with the handlers installed, as the time loop does.
int WaitForPartner() {
    auto app = MakeApplication(std::cout);
    // Has to come before the wait: with no current application, SIGINT ends the process instead of
    // asking, as a test below shows.
    SetCurrentApplication(app.get());
    InstallSignalHandlers();
    const int found = app->WaitForFile("partner.sem", 100);
    // The leading newline follows the one that ends "found it! ", which gives the blank line in
    // the text the parent waits for. The flush hands it over at once.
    std::cout << "\nwait returned " << found << "\n" << std::flush;
    return 0;
}

}  // namespace

TEST(CouplingWait, CtrlCPromptContinuesOrCancels) {
    struct Case {
        const char* answer;
        int exitcode;
    };
    // Only the answer 2 cancels, with exit code 98. The unlisted options 1 and 3 count as 0 and
    // let the waiting go on.
    for (const Case c : {Case{"0", 0}, Case{"1", 0}, Case{"3", 0}, Case{"2", 98}}) {
        SCOPED_TRACE(c.answer);
        TempDir dir;
        ControlFileFixture().Write(dir.path());
        auto child = ChildProcess::Fork(WaitForPartner, dir.path());
        // WaitForFile prints this after the handlers are installed, so a signal sent from here on
        // cannot meet the default action, which would end the child without a prompt.
        ASSERT_TRUE(child.ReadUntil("waiting for external synchronisation file partner.sem..."));
        child.Signal(SIGINT);
        ASSERT_TRUE(child.ReadUntil(kPrompt));
        child.Write(std::string(c.answer) + "\n");
        // The file is created only after the answer, so the wait cannot succeed before the prompt.
        // For the answer 2 it never appears, and only the cancelling can end the child.
        if (c.exitcode == 0) {
            // The waiting goes on until the partner's file appears, which stays in place.
            std::ofstream(dir.path() / "partner.sem") << "go";
            ASSERT_TRUE(child.ReadUntil("found it! \n\nwait returned 1\n"));
            EXPECT_TRUE(std::filesystem::exists(dir.path() / "partner.sem"));
        }
        const auto r = child.Finish();
        EXPECT_EQ(r.exitcode, c.exitcode);
        // A count of 1 needs r.output to hold the text that ReadUntil has already consumed. It
        // also shows that one signal gives one message and one prompt.
        EXPECT_EQ(CountOf(r.output, "\nCntr-C pressed! please wait...\n\n"), 1u);
        EXPECT_EQ(CountOf(r.output, kPrompt), 1u);
        if (c.exitcode == 98) {
            EXPECT_EQ(r.output.find("found it!"), std::string::npos);
        }
    }
}

TEST(CouplingWait, FileThatExistsIsFoundAtOnce) {
    TempDir dir;
    ControlFileFixture().Write(dir.path());
    std::ofstream(dir.path() / "partner.sem") << "go";
    std::ostringstream log;
    auto app = MakeApplication(log);
    // Drops what the construction logged, so that the comparison below covers the text of
    // WaitForFile alone.
    log.str("");
    // The relative name meets the file written above only while the temporary folder is the
    // working directory.
    EXPECT_EQ(app->WaitForFile("partner.sem", 100), 1);
    EXPECT_EQ(log.str(), "waiting for external synchronisation file partner.sem...found it! \n");
}

TEST(SemaphoreFile, AppearsWholeAndFailuresAreReported) {
    TempDir dir;
    ControlFileFixture().Write(dir.path());
    std::ostringstream log;
    auto app = MakeApplication(log);
    log.str("");

    app->write_semaphore_file("inform.sem", "step 17 done");
    std::ifstream in(dir.path() / "inform.sem");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "step 17 done");
    app->write_semaphore_file("inform.sem", "");  // replaced
    // An empty text gives an empty file: neither the 12 bytes of "step 17 done" remain nor is the
    // file missing.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "inform.sem"), 0u);

    // The failure arrives as a thrown int. Starting from 0 makes a call that throws nothing fail
    // the comparison with 61.
    int error = 0;
    try {
        app->write_semaphore_file("nofolder/inform.sem", "x");
    } catch (int e) {
        error = e;
    }
    EXPECT_EQ(error, 61);
    EXPECT_EQ(log.str(), "error writing semaphore file nofolder/inform.sem: No such file or directory\n");

    log.str("");
    std::filesystem::create_directory(dir.path() / "adir");
    // A file cannot be renamed onto a directory, and the entry inside also keeps a plain removal
    // of the directory from clearing the way.
    std::ofstream(dir.path() / "adir" / "keep") << "x";
    error = 0;
    try {
        app->write_semaphore_file("adir", "x");
    } catch (int e) {
        error = e;
    }
    EXPECT_EQ(error, 1002);
    EXPECT_EQ(log.str(), "error renaming semaphore file to adir: Is a directory\n");

    // No temporary file is left behind.
    std::vector<std::string> names;
    // Looks back on all four calls: two that succeeded, one that failed on writing and one that
    // failed on renaming. The name is searched as a substring, so one with something added to it
    // is found too.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    for (const std::string& n : names) EXPECT_EQ(n.find("Quenor_VAK_temporary_semaphore.file"), std::string::npos) << n;
}

TEST(Signals, CtrlCWithoutCurrentApplicationEndsTheProcess) {
    TempDir dir;
    auto child = ChildProcess::Fork(
        [] {
            InstallSignalHandlers();
            // Clears any application that the forked child may have inherited from the parent's
            // memory.
            SetCurrentApplication(nullptr);
            std::raise(SIGINT);
            return 0;
        },
        dir.path());
    const auto r = child.Finish();
    // The process has to die of the signal itself; a handler that merely returned would lead to
    // the return value 0 and no termsignal.
    EXPECT_EQ(r.termsignal, SIGINT);
    EXPECT_EQ(r.output, "");
}

TEST(Signals, FloatingPointErrorFlagsAllSubmodelsOnce) {
    TempDir dir;
    ControlFileFixture().Write(dir.path());
    auto child = ChildProcess::Fork(
        [] {
            std::ostringstream quiet;
            auto app = MakeApplication(quiet);
            SetCurrentApplication(app.get());
            InstallSignalHandlers();
            // A raised SIGFPE has no failing instruction behind it, so the handler can return and
            // the child goes on.
            std::raise(SIGFPE);
            std::raise(SIGFPE);  // the soil model's flag is still set: nothing more
            std::string flags;
            for (teilmodellklasse* m : app->GetSubmodels()) flags += std::to_string(m->GetFloatingPointFlag());
            std::cout << "flags " << flags << "\n" << std::flush;
            teilmodellklasse* soil = app->GetSubmodels()[4];
            // The first report writes its values and clears the flag; the second finds it cleared
            // and writes nothing, so 5 to 8 must not show up in the output.
            soil->ReportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
            soil->ReportFloatingPointError(5, 6, 7, 8, 0, 0, 0, 0, 0);
            std::cout << quiet.str() << "soil flag " << soil->GetFloatingPointFlag() << "\n" << std::flush;
            std::raise(SIGFPE);  // cleared: reported again
            return 0;
        },
        dir.path());
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 0);
    // The stream quiet also holds whatever the construction logged, so the exact comparison starts
    // at the report and runs to the end of the output.
    const std::size_t fpe = r.output.find("fpe in ");
    ASSERT_NE(fpe, std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(fpe),
              "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2.5 a4: 3.5 a5: 4.5 \nsoil flag 0\n"
              "floating point error\n");
    // Position 0 means that the output begins with a single error line for two signals, followed
    // by the flags of eight submodels, all 1.
    EXPECT_EQ(r.output.substr(0, r.output.find("fpe in")).find("floating point error\nflags 11111111\n"), 0u)
        << r.output;
}

#if defined(__x86_64__) || defined(__i386__)
// An integer division in the processor, outside the compiler's view of undefined behaviour.
int Divide(int a, int b) {
    // cltd extends the sign of eax into edx, and idivl leaves the quotient in eax: 7 and 2 give 3.
    // Naming edx as overwritten keeps b out of that register, where cltd would destroy it before
    // the division.
    asm volatile("cltd\n\tidivl %1" : "+a"(a) : "r"(b) : "edx", "cc");
    return a;
}

// An integer division by zero: the processor's fault is reported and ends the process by SIGFPE.
TEST(Signals, ProcessorFaultEndsTheProcessBySigfpe) {
    TempDir dir;
    ControlFileFixture().Write(dir.path());
    for (bool withapplication : {false, true}) {
        SCOPED_TRACE(withapplication);
        auto child = ChildProcess::Fork(
            [withapplication] {
                std::ostringstream quiet;
                std::unique_ptr<ModellApplication> app;
                if (withapplication) app = MakeApplication(quiet);
                // Without an application this passes null, so the fault is tried both with and
                // without one to flag.
                SetCurrentApplication(app.get());
                InstallSignalHandlers();
                volatile int zero = 0;
                // Returning from the handler would run the same division again and fault again, so
                // the handler has to end the process. The line "went on" must not appear.
                const int x = Divide(7, zero);
                std::cout << "went on " << x << "\n" << std::flush;
                return 0;
            },
            dir.path());
        const auto r = child.Finish();
        EXPECT_EQ(r.termsignal, SIGFPE);
        EXPECT_EQ(r.output, "floating point error\n");
    }
}
#endif

// A run on a terminal that closes: the hangup ends the run as a stop signal does, and the
// output that no terminal takes any more does not end it with a write error.
TEST(Signals, ATerminalThatClosesEndsTheRunWithEveryRow) {
    TempDir dir;
    // 31 * 24 = 744 hourly rows cover the whole period set below, which leaves the run many steps
    // to go when the terminal closes.
    std::ofstream(dir.path() / "stations.txt")
        << StationFileText({500}, {500}, {500}, HourlyRows(Date{1, 1, 1, 2000}, 31 * 24, "5"));
    MeteoSection section;
    section.statline = "temperature.stat 2001";
    ControlFileFixture()
        .Variables({"temperature"})
        .Set("temperature", section.Body())
        .Period(1, 1, 1, 2000, 24, 31, 1, 2000)
        .Write(dir.path());
    // O_NOCTTY keeps the test from taking the terminal as its own. O_CLOEXEC drops the child's
    // inherited copy of the master at exec; with that copy open, the parent's close would not be
    // the last and no hangup would come.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal on this system";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    auto child = ChildProcess::Fork(
        [&terminal] {
            // A session of its own whose controlling terminal is the new one, as a login has.
            ::setsid();
            // On Linux a session leader without a terminal gets the first one it opens as its
            // controlling terminal, so setsid has to come first and O_NOCTTY must be absent here.
            const int t = ::open(terminal.c_str(), O_RDWR);
            if (t < 0) return 125;
            ::dup2(t, STDIN_FILENO);
            ::dup2(t, STDOUT_FILENO);
            // An ignored signal stays ignored across exec, so a test started with SIGHUP ignored
            // would otherwise pass that on to the run.
            std::signal(SIGHUP, SIG_DFL);
            return ChildProcess::ExecInChild({ChildProcess::Binary(), "run.cntrl"});
        },
        dir.path());
    // Reads the terminal until the run is in its steps, then closes it.
    std::string seen;
    // Searches all text read so far, since one read may end in the middle of the hour's line. A
    // minute without output, or a child that ends early, leaves the loop, and the assertion after
    // it then shows what was seen.
    while (seen.find("1.1.2000 3. h") == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(seen.find("1.1.2000 3. h"), std::string::npos) << seen;
    ::close(master);
    const auto r = child.Finish();
    // An exit code of its own shows that the run ended itself; an unhandled SIGHUP would have
    // killed it by signal.
    EXPECT_EQ(r.exitcode, 99);
    // The rows up to the stop are in the statistics file, the last hours of the period not.
    const std::string rows = ReadFile(dir.path() / "temperature.stat");
    EXPECT_NE(rows.find("\n2000\t 1\t 1\t 3\t"), std::string::npos) << rows.substr(0, 400);
    // The missing row for hour 24 of 31 January proves that the run stopped early and did not
    // simply finish the period.
    EXPECT_EQ(rows.find("\n2000\t 1\t31\t24\t"), std::string::npos);
}

TEST(StartUp, IrrigationAmountsVariablesGetNoInterpolationWarnings) {
    TempDir dir;
    std::ofstream(dir.path() / "stations.txt") << StationFileText({500}, {500}, {500}, {"2000 1 1 1 5"});
    // All three variables share one section text, so only the name can make their warning flags
    // differ.
    const std::string section = MeteoSection().Body();
    ControlFileFixture()
        .OutputInterval(1, 1, 0, "0")
        .Variables({"temperature", "irrigation_amounts_field", "precipitation"})
        .Set("temperature", section)
        .Set("irrigation_amounts_field", section)
        .Set("precipitation", section)
        .Write(dir.path());
    std::ostringstream log;
    auto app = MakeApplication(log);
    ASSERT_NE(app->GetMeteoVariable(3), nullptr);
    EXPECT_EQ(app->GetMeteoVariable(1)->GetWarningFlag(), 1);
    EXPECT_EQ(app->GetMeteoVariable(2)->GetWarningFlag(), 0);
    EXPECT_EQ(app->GetMeteoVariable(3)->GetWarningFlag(), 1);
    // Variables are numbered from 1, so 4 lies just past the third one and gives null.
    EXPECT_EQ(app->GetMeteoVariable(4), nullptr);
}
