#include "framework/EndOfRunFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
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
    EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "early"), AtomicFile::Result::kOk);
    EXPECT_EQ(Content("a.txt"), "early");

    EndOfRunFiles::Arm();
    {
        const EndOfRunFiles::Scope outside(false);
        EXPECT_FALSE(EndOfRunFiles::Keeping());
    }
    {
        const EndOfRunFiles::Scope keep(true);
        EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "new a"), AtomicFile::Result::kOk);
        EXPECT_EQ(EndOfRunFiles::WriteText("b.txt", "new b"), AtomicFile::Result::kOk);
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
        EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "lost"), AtomicFile::Result::kOk);
        // A folder in a target's place fails at once.
        std::filesystem::create_directory("c.txt");
        EXPECT_EQ(EndOfRunFiles::WriteText("c.txt", "c"), AtomicFile::Result::kRenameFailed);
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
            TestModelObject o(2, 2);
            FloatMatrix grid = o.matrix(0, 2, 0, 2);
            for (const bool commit : {false, true}) {
                EndOfRunFiles::Arm();
                {
                    const EndOfRunFiles::Scope keep(true);
                    if (EndOfRunFiles::WriteText("a.txt", "new a") != AtomicFile::Result::kOk) return 1;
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
            for (const char* record : {"r.commit", "none.commit"}) {
                EndOfRunFiles::Arm(record);
                {
                    const EndOfRunFiles::Scope keep(true);
                    if (EndOfRunFiles::WriteText("a.txt", std::string("new a by ") + record) !=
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
    EndOfRunFiles::SetTestHook([](std::size_t step, const std::string& target) {
        const bool rename = step < EndOfRunFiles::kFolderSyncStep && !target.empty();
        return rename ? EIO : 0;
    });
    EndOfRunFiles::Arm("out/s.commit");
    {
        const EndOfRunFiles::Scope keep(true);
        ASSERT_EQ(EndOfRunFiles::WriteText("out/a.txt", "new a"), AtomicFile::Result::kOk);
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

namespace {

// Fails the n-th sync of the given kind (EndOfRunFiles::kSyncStep or kFolderSyncStep) with EIO;
// counts every sync of the kind.
struct FailingSync {
    std::size_t kind;
    int nth;
    std::shared_ptr<int> seen = std::make_shared<int>(0);
    void Arm() const {
        EndOfRunFiles::SetTestHook([kind = kind, nth = nth, seen = seen](std::size_t step, const std::string&) {
            return step == kind && ++*seen == nth ? EIO : 0;
        });
    }
};

// A commit of a.txt and b.txt under the record r.commit, its log and error.
int CommitTwo(const std::string& a, const std::string& b, std::string& log) {
    EndOfRunFiles::Arm("r.commit");
    {
        const EndOfRunFiles::Scope keep(true);
        if (EndOfRunFiles::WriteText("a.txt", a) != AtomicFile::Result::kOk ||
            EndOfRunFiles::WriteText("b.txt", b) != AtomicFile::Result::kOk)
            return -1;
    }
    std::ostringstream out;
    int error = 0;
    try {
        EndOfRunFiles::Commit(out);
    } catch (int e) {
        error = e;
    }
    log = out.str();
    return error;
}

}  // namespace

// A sync that fails before the record is in place on the disk (a temporary, their folder, the
// record, the record's folder after its rename) ends with 18 naming the file: the state before is
// whole, no record names its files, and the next commit puts its files in place. One that fails
// after the last rename (the targets' folder) ends with 18 saying the state is in place: the
// record stays, and the next start finds every file in place and syncs their folder before it
// empties the record.
TEST(EndOfRunFiles, AFailingSyncNamesItsFileAndLeavesOneWholeState) {
    struct Case {
        FailingSync sync;
        const char* named;  // the file the message names (a prefix of it)
    };
    const Case cases[] = {{{EndOfRunFiles::kSyncStep, 2}, ".b.txt."},
                          {{EndOfRunFiles::kFolderSyncStep, 1}, "/"},
                          {{EndOfRunFiles::kSyncStep, 3}, "r.commit"},
                          {{EndOfRunFiles::kFolderSyncStep, 2}, "r.commit"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        TempDir dir;
        std::ofstream("a.txt") << "old a";
        c.sync.Arm();
        std::string log;
        EXPECT_EQ(CommitTwo("new a", "new b", log), 18);
        EndOfRunFiles::SetTestHook(nullptr);
        const std::string head = "the end state is not put in place, the one before stays whole: write error ";
        EXPECT_TRUE(log.starts_with(head + c.named) && log.ends_with(": Input/output error ! (18)\n")) << log;
        EXPECT_EQ(Content("a.txt"), "old a");
        EXPECT_FALSE(std::filesystem::exists("b.txt"));
        EXPECT_EQ(Content("r.commit"), "");
        std::ostringstream started;
        EXPECT_EQ(EndOfRunFiles::Complete("r.commit", started), EndOfRunFiles::Completion::kNone) << started.str();
        EXPECT_EQ(CommitTwo("again a", "again b", log), 0) << log;
        EXPECT_EQ(Content("a.txt") + Content("b.txt"), "again aagain b");
        EXPECT_EQ(FilesIn(dir.path()), 3u);
    }

    TempDir dir;
    FailingSync{EndOfRunFiles::kFolderSyncStep, 3}.Arm();
    std::string log;
    EXPECT_EQ(CommitTwo("new a", "new b", log), 18);
    EXPECT_EQ(log, "the end state is put in place, its record stays for the next run: write error " +
                       std::filesystem::current_path().string() + ": Input/output error ! (18)\n");
    EXPECT_EQ(Content("a.txt") + Content("b.txt"), "new anew b");
    EXPECT_NE(Content("r.commit"), "");
    const FailingSync counted{EndOfRunFiles::kFolderSyncStep, 0};
    counted.Arm();
    std::ostringstream started;
    EXPECT_EQ(EndOfRunFiles::Complete("r.commit", started), EndOfRunFiles::Completion::kWhole) << started.str();
    EndOfRunFiles::SetTestHook(nullptr);
    EXPECT_EQ(*counted.seen, 1);
    EXPECT_EQ(Content("r.commit"), "");
}

// A first copy in place that fails and leaves its target as it was (a disk that is full) ends
// the commit before it began: no file is put in place, the record is emptied and no temporary
// stays. A device that cannot be synced (/dev/null) takes its copy.
TEST(EndOfRunFiles, AFirstCopyInPlaceThatFailsLeavesTheStateBefore) {
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/full", "a.txt"), 0);
    std::ofstream("b.txt") << "old b";
    std::string log;
    EXPECT_EQ(CommitTwo("new a", "new b", log), 18);
    EXPECT_EQ(log, "the end state is not put in place, the one before stays whole: write error a.txt: No space "
                   "left on device ! (18)\n");
    EXPECT_EQ(Content("b.txt"), "old b");
    EXPECT_EQ(Content("r.commit"), "");
    EXPECT_EQ(FilesIn(dir.path()), 3u);
    std::ostringstream started;
    EXPECT_EQ(EndOfRunFiles::Complete("r.commit", started), EndOfRunFiles::Completion::kNone) << started.str();

    ASSERT_EQ(::unlink("a.txt"), 0);
    ASSERT_EQ(::symlink("/dev/null", "a.txt"), 0);
    EXPECT_EQ(CommitTwo("new a", "new b", log), 0) << log;
    EXPECT_EQ(Content("b.txt"), "new b");
    EXPECT_EQ(Content("r.commit"), "");
}

// A target that is no regular file (a symbolic link) is written in place, and only at Commit; a
// copy in place whose sync fails is reported with its reason and ends with 18.
TEST(EndOfRunFiles, ACopyInPlaceThatCannotBeSyncedIsAWriteError) {
    TempDir dir;
    std::ofstream("real.txt") << "old";
    ASSERT_EQ(::symlink("real.txt", "a.txt"), 0);
    std::string log;
    FailingSync{EndOfRunFiles::kSyncStep, 3}.Arm();
    EXPECT_EQ(CommitTwo("new a", "new b", log), 18);
    EndOfRunFiles::SetTestHook(nullptr);
    EXPECT_EQ(log, "write error a.txt: Input/output error ! (18)\n");
    EXPECT_TRUE(std::filesystem::is_symlink("a.txt"));
    EXPECT_EQ(Content("real.txt") + Content("b.txt"), "new anew b");

    EndOfRunFiles::Arm();
    {
        const EndOfRunFiles::Scope keep(true);
        ASSERT_EQ(EndOfRunFiles::WriteText("a.txt", "kept"), AtomicFile::Result::kOk);
        EXPECT_EQ(Content("real.txt"), "new a");
    }
    std::ostringstream out;
    EndOfRunFiles::Commit(out);
    EXPECT_EQ(Content("real.txt"), "kept");
}
