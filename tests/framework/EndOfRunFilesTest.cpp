#include "framework/EndOfRunFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "app/ChildProcess.h"
#include "framework/ContentMark.h"
#include "framework/StringHelpers.h"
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

constexpr uid_t kNobody = 65534;

// Makes the folder take no new file for the writer: as root the folder stays root's and the
// given files become another user's, who does the writing (see BecomeWriter); else the folder
// is made read-only. True when run as root.
bool TakeNoNewFile(const std::filesystem::path& dir, std::initializer_list<const char*> files) {
    const bool asroot = ::geteuid() == 0;
    if (asroot) {
        for (const char* f : files)
            if (::chown(f, kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << f;
        if (::chmod(dir.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << dir;
    } else if (::chmod(dir.c_str(), 0555) != 0) {
        ADD_FAILURE() << "chmod " << dir;
    }
    return asroot;
}

// In the child: as root, becomes the user that owns the files.
bool BecomeWriter(bool asroot) { return !asroot || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0); }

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
    const bool asroot = TakeNoNewFile(dir.path(), {"a.txt", "g.grd"});
    auto child = ChildProcess::Fork(
        [asroot] {
            if (!BecomeWriter(asroot)) return 10;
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

// In a folder that takes no new file the record is written in place where it is there already,
// and emptied after the commit; where it is not, the commit does not begin (18) and every old
// file stays. As root the folder is root's and the files another user's, who does the writing.
TEST(EndOfRunFiles, ARecordInAFolderThatTakesNoNewFile) {
    TempDir dir;
    std::ofstream("a.txt") << "old a";
    std::ofstream("r.commit") << "";
    const bool asroot = TakeNoNewFile(dir.path(), {"a.txt", "r.commit"});
    auto child = ChildProcess::Fork(
        [asroot] {
            if (!BecomeWriter(asroot)) return 10;
            const auto report = [] { throw 26; };
            for (const char* record : {"r.commit", "none.commit"}) {
                EndOfRunFiles::Arm(record);
                {
                    const EndOfRunFiles::Scope keep(true);
                    if (EndOfRunFiles::WriteText("a.txt", std::string("new a by ") + record, report) !=
                        AtomicFile::Result::kOk)
                        return 1;
                }
                std::ostringstream commitlog;
                int error = 0;
                try {
                    EndOfRunFiles::Commit(commitlog);
                } catch (int e) {
                    error = e;
                }
                if (record[0] == 'r' && (error != 0 || Content("a.txt") != "new a by r.commit" ||
                                         Content("r.commit") != ""))
                    return 2;
                if (record[0] == 'n' &&
                    (error != 18 || Content("a.txt") != "new a by r.commit" ||
                     commitlog.str().find("write error none.commit: Permission denied ! (18)\n") == std::string::npos))
                    return 3;
            }
            return 0;
        },
        dir.path());
    const auto r = child.Finish(60000);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(FilesIn(dir.path()), 2u);
}

// A record left by a commit whose renames failed is completed from its folder; one that names a
// file by an absolute path, or whose lines do not fit its end line, stops with 71 and changes
// nothing.
TEST(EndOfRunFiles, TheRecordNamesItsFilesFromItsFolder) {
    TempDir dir;
    std::filesystem::create_directory("out");
    std::ofstream("out/a.txt") << "old a";
    const auto report = [] { throw 26; };
    EndOfRunFiles::SetTestHook([](std::size_t step, const std::string& target) {
        return step == EndOfRunFiles::kRecordStep || target.empty() ? 0 : EIO;
    });
    EndOfRunFiles::Arm("out/s.commit");
    {
        const EndOfRunFiles::Scope keep(true);
        ASSERT_EQ(EndOfRunFiles::WriteText("out/a.txt", "new a", report), AtomicFile::Result::kOk);
    }
    std::ostringstream commitlog;
    EXPECT_THROW(EndOfRunFiles::Commit(commitlog), int);
    EndOfRunFiles::SetTestHook(nullptr);
    const std::string record = Content("out/s.commit");
    ASSERT_NE(record.find("\na.txt\n"), std::string::npos) << record;

    // Moved: completed where it lies now.
    std::filesystem::rename("out", "moved");
    std::ostringstream log;
    EXPECT_EQ(EndOfRunFiles::Complete("moved/s.commit", log), EndOfRunFiles::Completion::kPutInPlace) << log.str();
    EXPECT_EQ(Content("moved/a.txt"), "new a");
    EXPECT_EQ(Content("moved/s.commit"), "");
    EXPECT_EQ(EndOfRunFiles::Complete("moved/s.commit", log), EndOfRunFiles::Completion::kNone);

    // An absolute name, with an end line that fits it; a line changed behind the end line's back.
    const std::string head = record.substr(0, record.find("\nput "));
    const std::string absolute = head + "\ncopy 5 " + ContentMark("new a") + "\n" +
                                 AbsolutePath("moved/a.txt") + "\n";
    std::string changed = record;
    changed[changed.find("\na.txt\n") + 1] = 'b';
    const std::string cases[] = {absolute + "end 1 " + ContentMark(absolute) + "\n", changed};
    const char* const messages[] = {" names a file outside its folder: /", " is not whole: it is cut short or changed"};
    for (int k = 0; k < 2; ++k) {
        std::ofstream("moved/s.commit", std::ios::binary | std::ios::trunc) << cases[k];
        std::ostringstream refused;
        int error = 0;
        try {
            EndOfRunFiles::Complete("moved/s.commit", refused);
        } catch (int e) {
            error = e;
        }
        EXPECT_EQ(error, 71) << k;
        EXPECT_NE(refused.str().find(std::string("the end state commit record moved/s.commit") + messages[k]),
                  std::string::npos)
            << refused.str();
        EXPECT_EQ(Content("moved/s.commit"), cases[k]);
    }
}
