#include "framework/EndOfRunFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ChildProcess.h"
#include "support/TestModelObject.h"

namespace {

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t FilesIn(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

// Kept back, the files appear only at Commit, all of them; Discard leaves the old files and no
// temporary file. Without arming or outside a keeping scope they are written at once.
TEST(EndOfRunFiles, FilesAppearTogetherAtCommitOrNotAtAll) {
    TempDir dir;
    std::ofstream("a.txt") << "old a";
    const auto report = [] { throw 26; };
    EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "early", report), AtomicFile::Result::kOk);
    EXPECT_EQ(Content("a.txt"), "early");

    EndOfRunFiles::Arm();
    {
        const EndOfRunFiles::Scope outside(false);
        EXPECT_FALSE(EndOfRunFiles::Keeping());
    }
    {
        const EndOfRunFiles::Scope keep(true);
        EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "new a", report), AtomicFile::Result::kOk);
        EXPECT_EQ(EndOfRunFiles::WriteText("b.txt", "new b", report), AtomicFile::Result::kOk);
    }
    EXPECT_EQ(Content("a.txt"), "early");
    EXPECT_FALSE(std::filesystem::exists("b.txt"));
    {
        std::ostringstream commitlog;
        EndOfRunFiles::Commit(commitlog);
    }
    EXPECT_EQ(Content("a.txt"), "new a");
    EXPECT_EQ(Content("b.txt"), "new b");
    EXPECT_FALSE(EndOfRunFiles::Keeping());

    EndOfRunFiles::Arm();
    {
        const EndOfRunFiles::Scope keep(true);
        EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "lost", report), AtomicFile::Result::kOk);
        // A folder in a target's place fails at once.
        std::filesystem::create_directory("c.txt");
        EXPECT_EQ(EndOfRunFiles::WriteText("c.txt", "c", report), AtomicFile::Result::kRenameFailed);
    }
    EndOfRunFiles::Discard();
    EXPECT_EQ(Content("a.txt"), "new a");
    EXPECT_EQ(FilesIn(dir.path()), 3u);
}

// In a folder that takes no new file the files are written in place, and still only at Commit:
// a text file and a grid keep their old content until then, and after a Discard. As root the
// folder is root's and the files another user's, who does the writing.
TEST(EndOfRunFiles, FilesWrittenInPlaceAreKeptBackToo) {
    TempDir dir;
    std::ofstream("a.txt") << "old a";
    std::ofstream("g.grd") << "old grid";
    const bool asroot = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (asroot) {
        for (const char* f : {"a.txt", "g.grd"}) ASSERT_EQ(::chown(f, kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    }
    auto child = ChildProcess::Fork(
        [asroot] {
            if (asroot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 10;
            const auto report = [] { throw 26; };
            TestModelObject o(2, 2);
            FloatMatrix grid = o.matrix(0, 2, 0, 2);
            for (const bool commit : {false, true}) {
                EndOfRunFiles::Arm();
                {
                    const EndOfRunFiles::Scope keep(true);
                    if (EndOfRunFiles::WriteText("a.txt", "new a", report) != AtomicFile::Result::kOk) return 1;
                    o.WriteFloatGrid("g.grd", grid);
                }
                if (Content("a.txt") != "old a" || Content("g.grd") != "old grid") return 2;
                if (!commit) EndOfRunFiles::Discard();
            }
            std::ostringstream commitlog;
            EndOfRunFiles::Commit(commitlog);
            if (Content("a.txt") != "new a" || Content("g.grd") == "old grid") return 3;
            return 0;
        },
        dir.path());
    const auto r = child.Finish(60000);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(FilesIn(dir.path()), 2u);
}
