// The built program on inputs that must end with a clear message and an error number.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MemoryLimit.h"
#include "support/TestModelObject.h"

namespace fs = std::filesystem;

namespace {

// Runs the program on run.cntrl in dir with standard output on the file descriptor that
// stdoutfor gives; its standard error comes back as the output.
ChildProcess::Result RunWithStdout(const TempDir& dir, const std::function<int()>& stdoutfor) {
    // The lambda runs in the child after the fork, so the descriptors it changes there leave the
    // test process's own output alone.
    return ChildProcess::Fork(
               [&] {
                   // The target is opened first, then standard error takes over the capture pipe
                   // while descriptor 1 still points at it. With the two dup2 calls swapped,
                   // standard error would follow standard output to the target and the result's
                   // output would stay empty.
                   const int target = stdoutfor();
                   ::dup2(STDOUT_FILENO, STDERR_FILENO);
                   ::dup2(target, STDOUT_FILENO);
                   // Held in a named string because argv keeps only a pointer into it, which must
                   // stay valid until execv.
                   const std::string binary = ChildProcess::Binary();
                   char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("run.cntrl"), nullptr};
                   ::execv(argv[0], argv);
                   // Reached only when execv fails, since a successful call does not return; 127
                   // cannot be mistaken for the expected 18.
                   return 127;
               },
               dir.path())
        .Finish();
}

}  // namespace

TEST(ProgramInput, AFolderAsAnInputFileIsAnOpenError) {
    struct Case {
        std::string control;  // argument
        // When it equals control, the control file itself is the folder; otherwise run.cntrl stays
        // readable and the error comes from a grid that it names.
        std::string folder;   // made a folder in place of this input
        int exitcode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"ctl.d", "ctl.d", 28, "error opening ctl.d: Is a directory\n"},
        {"run.cntrl", "dem.asc", 21, "error opening dem.asc: Is a directory\n"},
        {"run.cntrl", "zones.asc", 21, "error opening zones.asc: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TempDir dir;
        ControlFileFixture().Write(dir.path());
        // For ctl.d there is nothing to remove: fs::remove then returns false without throwing, so
        // one sequence serves all cases.
        fs::remove(dir.path() / c.folder);
        fs::create_directory(dir.path() / c.folder);
        // Counted after the folder is made, so a higher count after the run can only come from the
        // program.
        const auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
        const auto r = ChildProcess::Exec({ChildProcess::Binary(), c.control}, dir.path()).Finish();
        EXPECT_EQ(r.exitcode, c.exitcode);
        // Joining both texts into one search also demands that nothing is printed between the
        // reason and the exception line.
        EXPECT_NE(r.output.find(c.message + "exceptions in ModellApplication::init() caught!\n"), std::string::npos)
            << r.output;
        // Nothing is written beside a control file that cannot be read.
        if (c.exitcode == 28) {
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), before);
        }
    }
}

TEST(ProgramInput, StandardOutputThatCannotBeWrittenEndsWith18) {
    {
        SCOPED_TRACE("full device");
        TempDir dir;
        ControlFileFixture().Write(dir.path());
        // On Linux, /dev/full opens normally but fails each write with "no space left", so the
        // error appears only when output is written.
        const auto r = RunWithStdout(dir, [] { return ::open("/dev/full", O_WRONLY); });
        EXPECT_EQ(r.exitcode, 18);
        EXPECT_EQ(r.output, "write error <stdout>\n");
    }
    {
        SCOPED_TRACE("closed pipe");
        TempDir dir;
        ControlFileFixture().Write(dir.path());
        // The pipe is created in the child, so closing fds[0] there leaves no reader anywhere and
        // writing to fds[1] raises SIGPIPE or fails with EPIPE.
        const auto r = RunWithStdout(dir, [] {
            int fds[2];
            if (::pipe(fds) != 0) return -1;
            ::close(fds[0]);
            return fds[1];
        });
        EXPECT_EQ(r.exitcode, 18);
        // Zero shows that the program ended by its own exit and was not killed by SIGPIPE.
        EXPECT_EQ(r.termsignal, 0);
        EXPECT_EQ(r.output, "write error <stdout>\n");
    }
}

TEST(ProgramInput, FileErrorsSayTheSystemsReason) {
    struct Case {
        const char* name;
        std::string control;  // argument
        int exitcode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a control file in a missing folder", "nofolder/run.cntrl", 28,
         "error opening nofolder/run.cntrl: No such file or directory\n"},
        {"a control file without line ends", "zero.cntrl", 28,
         "error opening zero.cntrl: line 1 is longer than 1048576 characters\n"},
        {"a statistics file in a missing folder", "stat.cntrl", 15,
         "error opening nofolder/t.stat: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream(dir.path() / "t.txt") << "title\nx x x x 500\nx x x x 500\nx x x x 500\nYY MM DD HH\n"
                                               "2000 1 1 1 1\n2000 1 1 2 1\n";
        // All three cases get the same folder; only the argument selects which file is read. This
        // one has data for both hours of its period, leaving the statistics path as the obstacle.
        ControlFileFixture()
            .Variables({"temperature"})
            .Set("temperature",
                 "1 method\nt.txt\nnone.reg\nt.grd\n0\n1.0\nnofolder/t.stat 2001\n9999\n2\n0.5\n100000\n0\n1\n"
                 "-10000\n-10000\n10000\n10000\n0 SzenUse\n")
            .Period(1, 1, 1, 2000, 2, 1, 1, 2000)
            .Write(dir.path(), "stat.cntrl");
        fs::create_symlink("/dev/zero", dir.path() / "zero.cntrl");
        // A device as control file stops at the line bound, within bounded memory.
        auto child = ExecWithMemoryLimit({ChildProcess::Binary(), c.control}, dir.path());
        const auto r = child.Finish(60000);
        EXPECT_EQ(r.exitcode, c.exitcode);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

TEST(ProgramInput, AByteOrderMarkAtTheHeadOfTheControlFileIsSkipped) {
    TempDir dir;
    std::ofstream(dir.path() / "t.txt") << "title\nx x x x 500\nx x x x 500\nx x x x 500\nYY MM DD HH\n"
                                           "2000 1 1 1 1\n2000 1 1 2 2\n";
    // Kept as a variable because the second run writes the same text again through f.Text().
    ControlFileFixture f;
    f.Variables({"temperature"})
        .Set("temperature",
             "1 method\nt.txt\nnone.reg\nt.grd\n0\n1.0\nt.stat 2001\n9999\n2\n0.5\n100000\n0\n1\n"
             "-10000\n-10000\n10000\n10000\n0 SzenUse\n")
        .Period(1, 1, 1, 2000, 2, 1, 1, 2000);
    f.Write(dir.path());
    std::string stats[2];
    for (int k = 0; k < 2; ++k) {
        // The second time with the mark in front of the section that stands at the head.
        if (k == 1) std::ofstream(dir.path() / "run.cntrl", std::ios::binary) << "\xEF\xBB\xBF" << f.Text();
        const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        std::ifstream in(dir.path() / "t.stat", std::ios::binary);
        stats[k].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Without this, a second run that wrote no statistics would be compared with the first
        // run's leftover file and pass.
        fs::remove(dir.path() / "t.stat");
    }
    // A missing file also reads as an empty string, and two empty strings would be equal.
    EXPECT_FALSE(stats[0].empty());
    EXPECT_EQ(stats[1], stats[0]);
    // Read after the loop, thus after the run with the mark: a mark carried over would give 0xEF
    // as first byte, and a missing file gives end-of-file, neither of which equals '['.
    std::ifstream compiled(dir.path() / "run.$$$", std::ios::binary);
    EXPECT_EQ(compiled.get(), '[');
}
