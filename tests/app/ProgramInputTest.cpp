// The built program on inputs that must end with a clear message and an error number.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/TestModelObject.h"

namespace fs = std::filesystem;

namespace {

// Runs the program on run.cntrl in dir with standard output on the file descriptor that
// stdoutfor gives; its standard error comes back as the output.
ChildProcess::Result RunWithStdout(const TempDir& dir, const std::function<int()>& stdoutfor) {
    return ChildProcess::Fork(
               [&] {
                   const int target = stdoutfor();
                   ::dup2(STDOUT_FILENO, STDERR_FILENO);
                   ::dup2(target, STDOUT_FILENO);
                   const std::string binary = ChildProcess::Binary();
                   char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("run.cntrl"), nullptr};
                   ::execv(argv[0], argv);
                   return 127;
               },
               dir.path())
        .Finish();
}

}  // namespace

TEST(ProgramInput, AFolderAsAnInputFileIsAnOpenError) {
    struct Case {
        std::string control;  // argument
        std::string folder;   // made a folder in place of this input
        int exitcode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"ctl.d", "ctl.d", 28, "error opening ctl.d\n"},
        {"run.cntrl", "dem.asc", 21, "error opening dem.asc\n"},
        {"run.cntrl", "zones.asc", 21, "error opening zones.asc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TempDir dir;
        ControlFileFixture().Write(dir.path());
        fs::remove(dir.path() / c.folder);
        fs::create_directory(dir.path() / c.folder);
        const auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
        const auto r = ChildProcess::Exec({ChildProcess::Binary(), c.control}, dir.path()).Finish();
        EXPECT_EQ(r.exitcode, c.exitcode);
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
        const auto r = RunWithStdout(dir, [] { return ::open("/dev/full", O_WRONLY); });
        EXPECT_EQ(r.exitcode, 18);
        EXPECT_EQ(r.output, "write error <stdout>\n");
    }
    {
        SCOPED_TRACE("closed pipe");
        TempDir dir;
        ControlFileFixture().Write(dir.path());
        const auto r = RunWithStdout(dir, [] {
            int fds[2];
            if (::pipe(fds) != 0) return -1;
            ::close(fds[0]);
            return fds[1];
        });
        EXPECT_EQ(r.exitcode, 18);
        EXPECT_EQ(r.termsignal, 0);
        EXPECT_EQ(r.output, "write error <stdout>\n");
    }
}
