// The end state put in place as one unit: the example basin's pass 1 (day 1) leaves its state, a
// pass 2 (hours 1 and 2 of day 2) from it is killed, fails a rename or gets two SIGTERMs at each
// step of putting its end state in place, and a pass 3 (hours 3 and 4) from what is left gives
// the rows and the end state of the run over the 28 hours, or stops with 71 naming the files
// that do not belong.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "framework/ContentMark.h"
#include "support/ExampleBasinPasses.h"
#include "support/TestModelObject.h"

namespace fs = std::filesystem;

namespace {

using namespace example_passes;

const char* const kRecord = "storage.ftz.commit";

bool IsStateFile(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".grd" || ext == ".stk" || ext == ".ftz" || ext == ".sunshine" || ext == ".routing" ||
           ext == ".radiation" || ext == ".state";
}

// The program (or the one with a test hook) in dir, its output into dir/stdout.txt, so that
// several run at once.
ChildProcess Start(const fs::path& dir, const std::vector<std::string>& argv) {
    return ChildProcess::Fork(
        [argv] {
            const int fd = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return 126;
            ::close(fd);
            ::setenv("OMP_NUM_THREADS", "1", 1);
            return ChildProcess::ExecInChild(argv);
        },
        dir);
}

struct Pass {
    ChildProcess::Result result;
    std::string output;
};

// Runs each hooked pass 2 in its own folder with pass 1's state, four at a time.
std::vector<Pass> RunAll(const std::vector<fs::path>& dirs, const std::vector<std::vector<std::string>>& argvs) {
    std::vector<Pass> out(dirs.size());
    for (std::size_t first = 0; first < dirs.size(); first += 4) {
        std::vector<ChildProcess> running;
        const std::size_t last = std::min(dirs.size(), first + 4);
        for (std::size_t k = first; k < last; ++k) running.push_back(Start(dirs[k], argvs[k]));
        for (std::size_t k = first; k < last; ++k) {
            out[k].result = running[k - first].Finish(300000);
            out[k].output = Read(dirs[k] / "stdout.txt");
        }
    }
    return out;
}

class EndStateCommitRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory_symlink(fs::absolute(kExample / "basin"), dir.path() / "basin");
        auto r = RunIn(whole, Control(1, 2, false, false, 1, 1, 4));
        ASSERT_EQ(r.exitcode, 0) << r.output;
        r = RunIn(first, Control(1, 1, false, false, 1));
        ASSERT_EQ(r.exitcode, 0) << r.output;
    }

    // A folder with pass 1's state and pass 2's control file.
    fs::path Case(const std::string& name) const {
        const fs::path c = dir.path() / name;
        fs::create_directory(c);
        for (const auto& e : fs::directory_iterator(first))
            if (IsStateFile(e.path())) fs::copy_file(e.path(), c / e.path().filename());
        std::ofstream(c / "run.cntrl") << Control(2, 2, true, false, 1, 1, 2);
        return c;
    }

    std::vector<Pass> Pass2(const std::vector<fs::path>& dirs, const std::vector<std::string>& hooks) const {
        std::vector<std::vector<std::string>> argvs;
        for (const std::string& h : hooks) argvs.push_back({QK_HOOKED_BINARY, h, "run.cntrl"});
        return RunAll(dirs, argvs);
    }

    std::vector<Pass> Pass3(const std::vector<fs::path>& dirs) const {
        for (const fs::path& c : dirs) std::ofstream(c / "run.cntrl") << Control(2, 2, true, false, 1, 3, 4);
        return RunAll(dirs, std::vector<std::vector<std::string>>(dirs.size(), {ChildProcess::Binary(), "run.cntrl"}));
    }

    // Every statistics row of pass 3 (two hourly ones, no daily one) is the whole run's last, and
    // the end state is the whole run's; the record is empty, no temporary or lock file is left.
    void ExpectTheWholeRunsEnd(const fs::path& c) const {
        int stats = 0;
        for (const auto& e : fs::directory_iterator(c)) {
            const std::string name = e.path().filename().string();
            EXPECT_NE(name[0], '.') << name;
            if (IsStateFile(e.path())) {
                EXPECT_TRUE(Read(e.path()) == Read(whole / name)) << name;
            }
            if (e.path().extension() != ".stat") continue;
            ++stats;
            const auto all = DataRows(whole / name);
            const auto part = DataRows(e.path());
            ASSERT_TRUE((part.size() == 2 && all.size() == 28) || (part.empty() && all.size() == 1)) << name;
            for (std::size_t k = 0; k < part.size(); ++k) EXPECT_EQ(part[k], all[k + 26]) << name << k;
        }
        EXPECT_GE(stats, 30);
        EXPECT_TRUE(fs::exists(c / kRecord));
        EXPECT_EQ(Read(c / kRecord), "");
    }

    TempDir dir;
    const fs::path whole = dir.path() / "whole";
    const fs::path first = dir.path() / "first";
};

// The files that a record lists, and the number of them.
std::size_t RecordedFiles(const fs::path& record) {
    std::istringstream in(Read(record));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with("put ") || line.starts_with("copy ");
    return n;
}

const std::string kAgain = "the start-up begins again\n";
const std::string kReplaced = " were of the state before and are now replaced by theirs\n";

// The sanitizer build, ten times slower, kills at the first steps, the middle one and the last
// ones: every step is the Release build's.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kEveryStep = false;
#else
constexpr bool kEveryStep = true;
#endif

}  // namespace

// A kill before any step of the commit (the first file, each next one, after the last before the
// record is emptied): the next pass completes the end state of the killed pass before it reads
// any of it; its rows and end state are the whole run's.
TEST_F(EndStateCommitRun, AKillAtAnyStepOfTheCommitIsCompletedByTheNextPass) {
    const fs::path c0 = Case("kill0");
    auto r = Pass2({c0}, {"kill:0"});
    ASSERT_EQ(r[0].result.termsignal, SIGKILL) << r[0].output;
    const std::size_t n = RecordedFiles(c0 / kRecord);
    ASSERT_GE(n, 20u);
    std::vector<std::size_t> steps = {0};
    for (std::size_t k = 1; k <= n; ++k)
        if (kEveryStep || k <= 2 || k == n / 2 || k + 1 >= n) steps.push_back(k);
    std::vector<fs::path> dirs = {c0};
    std::vector<std::string> hooks;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        dirs.push_back(Case("kill" + std::to_string(steps[i])));
        hooks.push_back("kill:" + std::to_string(steps[i]));
    }
    r = Pass2(std::vector<fs::path>(dirs.begin() + 1, dirs.end()), hooks);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        EXPECT_EQ(r[i - 1].result.termsignal, SIGKILL) << steps[i] << r[i - 1].output;
        EXPECT_TRUE(fs::exists(dirs[i] / kRecord)) << steps[i];
    }
    // Half of the files of pass 2 and half of pass 1's: not the state of either.
    std::size_t fromfirst = 0, fromsecond = 0;
    const std::size_t middle = static_cast<std::size_t>(std::find(steps.begin(), steps.end(), n / 2) - steps.begin());
    for (const auto& e : fs::directory_iterator(dirs[middle])) {
        if (!IsStateFile(e.path())) continue;
        ++(Read(e.path()) == Read(first / e.path().filename()) ? fromfirst : fromsecond);
    }
    EXPECT_GT(fromfirst, 0u);
    EXPECT_GT(fromsecond, 0u);

    r = Pass3(dirs);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("kill at step " + std::to_string(steps[i]));
        EXPECT_EQ(r[i].result.exitcode, 0) << r[i].output;
        // After the last file nothing is left to put in place.
        EXPECT_EQ(CountOf(r[i].output, kReplaced), steps[i] < n ? 1u : 0u) << r[i].output;
        EXPECT_EQ(CountOf(r[i].output, kAgain), 0u) << r[i].output;
        ExpectTheWholeRunsEnd(dirs[i]);
    }
}

// A rename that fails names both paths and the reason and ends with 18, the next pass puts the
// file in place; two SIGTERMs during the commit end the run with 98 once it is complete. A file
// whose new content is gone (its temporary file removed) stops the next pass with 71 naming it.
TEST_F(EndStateCommitRun, AFailedRenameASecondSigtermAndALostFile) {
    const std::vector<fs::path> dirs = {Case("fail"), Case("term"), Case("term0"), Case("lost")};
    auto r = Pass2(dirs, {"fail:5", "term:5", "term:0", "kill:5"});
    EXPECT_EQ(r[0].result.exitcode, 18) << r[0].output;
    const std::regex failed(R"(\nerror renaming (\S*\.[^/\s]+\.\d+\.\d+) to (\S+): Input/output error\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r[0].output, m, failed)) << r[0].output;
    // Copied: the match refers into the output, which the next pass replaces.
    const std::string notrenamed = m[1].str();
    const std::string notreplaced = m[2].str();
    EXPECT_TRUE(fs::exists(dirs[0] / notrenamed));
    EXPECT_TRUE(fs::exists(dirs[0] / kRecord));
    for (int k : {1, 2}) {
        EXPECT_EQ(r[k].result.exitcode, 98) << r[k].output;
        EXPECT_NE(r[k].output.find("\nSIGTERM received again! cancel as soon as the end state is in place\n"),
                  std::string::npos)
            << r[k].output;
        EXPECT_EQ(Read(dirs[k] / kRecord), "");
    }
    ASSERT_EQ(r[3].result.termsignal, SIGKILL);
    // The last file of the record is still to be put in place: its new content goes.
    std::istringstream record(Read(dirs[3] / kRecord));
    std::string line, temporary, target;
    while (std::getline(record, line)) {
        if (!line.starts_with("put ")) continue;
        std::getline(record, temporary);
        std::getline(record, target);
    }
    ASSERT_TRUE(fs::remove(dirs[3] / temporary)) << temporary;

    r = Pass3(dirs);
    EXPECT_EQ(r[0].result.exitcode, 0) << r[0].output;
    EXPECT_NE(r[0].output.find("\n  " + notreplaced + "\n"), std::string::npos) << r[0].output;
    EXPECT_EQ(CountOf(r[0].output, kReplaced), 1u) << r[0].output;
    for (int k : {0, 1, 2}) {
        SCOPED_TRACE(dirs[k].filename().string());
        if (k > 0) {
            EXPECT_EQ(CountOf(r[k].output, kReplaced), 0u) << r[k].output;
        }
        ExpectTheWholeRunsEnd(dirs[k]);
    }
    EXPECT_EQ(r[3].result.exitcode, 71) << r[3].output;
    EXPECT_NE(r[3].output.find(" is not whole: these files do not belong to it\n  " + target + "\n"), std::string::npos)
        << r[3].output;
    EXPECT_TRUE(fs::exists(dirs[3] / kRecord));
}

namespace {

// Pass 3's control file beside pass 2's, for a run while pass 2 runs.
void WritePass3(const fs::path& c, const std::string& name) {
    std::ofstream(c / name) << Control(2, 2, true, false, 1, 3, 4);
}

// The names and contents of the files of a folder, but for the control files, the output and the
// lock files (of a killed run, which the next one takes over).
std::map<std::string, std::string> Snapshot(const fs::path& c) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(c)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name != "stdout.txt" && !name.starts_with("run.") && !name.ends_with(".lock"))
            files[name] = Read(e.path());
    }
    return files;
}

}  // namespace

// A sync that fails on the disk: of a temporary, of their folder or of the record's folder after
// its rename, the run ends with 18 naming the file, the state before is whole and no record
// names a file of it, and a pass run again from it continues as ever; of the targets' folder
// after the last rename, the run ends with 18 saying that the state is in place, and the next
// pass completes the record and continues from it.
TEST_F(EndStateCommitRun, AFailingSyncLeavesOneWholeStateForTheNextPass) {
    const std::vector<std::string> hooks = {"nosync:1", "nofoldersync:1", "nofoldersync:2", "nofoldersync:3"};
    std::vector<fs::path> dirs;
    for (const std::string& h : hooks) dirs.push_back(Case(h.substr(0, h.find(':')) + h.back()));
    const auto before = Snapshot(dirs[0]);
    auto r = Pass2(dirs, hooks);
    const std::regex refused(R"(\nthe end state is not put in place, the one before stays whole: write error )"
                             R"((\S+): Input/output error ! \(18\)\n)");
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(hooks[k]);
        EXPECT_EQ(r[k].result.exitcode, 18) << r[k].output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r[k].output, m, refused)) << r[k].output;
        const std::string file = m[1].str();
        if (k == 0) {
            EXPECT_TRUE(std::regex_search(file, std::regex(R"((^|/)\.[^/]+\.\d+\.\d+$)"))) << file;
        }
        if (k == 1) {
            EXPECT_EQ(file, fs::absolute(dirs[k]).lexically_normal().string());
        }
        if (k == 2) {
            EXPECT_EQ(file, kRecord);
        }
        const auto after = Snapshot(dirs[k]);
        for (const auto& [name, content] : after) {
            EXPECT_NE(name[0], '.') << name;
            if (name == kRecord) {
                EXPECT_EQ(content, "");
            } else if (before.count(name) != 0) {
                EXPECT_TRUE(content == before.at(name)) << name;
            }
        }
    }
    EXPECT_EQ(r[3].result.exitcode, 18) << r[3].output;
    EXPECT_NE(r[3].output.find("\nthe end state is put in place, its record stays for the next run: write error " +
                               fs::absolute(dirs[3]).lexically_normal().string() + ": Input/output error ! (18)\n"),
              std::string::npos)
        << r[3].output;
    EXPECT_NE(Read(dirs[3] / kRecord), "");

    r = Pass2(std::vector<fs::path>(dirs.begin(), dirs.begin() + 3), {"none", "none", "none"});
    for (const Pass& p : r) EXPECT_EQ(p.result.exitcode, 0) << p.output;
    r = Pass3(dirs);
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        SCOPED_TRACE(hooks[k]);
        EXPECT_EQ(r[k].result.exitcode, 0) << r[k].output;
        EXPECT_EQ(CountOf(r[k].output, kReplaced), 0u) << r[k].output;
        ExpectTheWholeRunsEnd(dirs[k]);
    }
}

namespace {

// A record of the last landing as its run would leave it at the same moment: every file named
// by its absolute path, a renamed one by the device and inode of its temporary (of its target
// once renamed), "end" as the last line. That landing wrote no list of the end state: its
// temporary and the list before go.
void AsTheLastLandingWroteIt(const fs::path& c) {
    std::istringstream in(Read(c / kRecord));
    std::string text =
        "end state commit: each file as \"put <device> <inode>\" with its temporary name and target, or \"copy "
        "<size> <mark>\" with its target\n";
    std::string line, temporary, target;
    std::getline(in, line);
    while (std::getline(in, line) && line.starts_with("put ")) {
        std::getline(in, temporary);
        std::getline(in, target);
        if (target == "storage.ftz.state") {
            fs::remove(c / temporary);
            continue;
        }
        struct stat st {};
        if (::stat((c / temporary).c_str(), &st) != 0) ASSERT_EQ(::stat((c / target).c_str(), &st), 0) << target;
        text += "put " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n" +
                fs::absolute(c / temporary).lexically_normal().string() + "\n" +
                fs::absolute(c / target).lexically_normal().string() + "\n";
    }
    ASSERT_TRUE(line.starts_with("end ")) << line;
    fs::remove(c / "storage.ftz.state");
    std::ofstream(c / kRecord, std::ios::binary | std::ios::trunc) << text << "end\n";
}

}  // namespace

// A pass of the last landing killed inside its commit: where every file its record names lies
// beside the record, the next pass of this version completes it and continues from it (with the
// notice of a state without its list); a folder moved since stops with 71, which does not lead to
// reading the files as they are, and nothing is changed.
TEST_F(EndStateCommitRun, ARecordOfTheLastLandingLeftInsideItsCommit) {
    const std::vector<fs::path> killed = {Case("landing"), Case("landingtomove")};
    auto r = Pass2(killed, {"kill:5", "kill:5"});
    for (const Pass& p : r) ASSERT_EQ(p.result.termsignal, SIGKILL) << p.output;
    for (const fs::path& c : killed) AsTheLastLandingWroteIt(c);
    const fs::path moved = dir.path() / "landingmoved";
    fs::rename(killed[1], moved);
    const auto before = Snapshot(moved);

    r = Pass3({killed[0], moved});
    EXPECT_EQ(r[0].result.exitcode, 0) << r[0].output;
    EXPECT_EQ(CountOf(r[0].output, kReplaced), 1u) << r[0].output;
    EXPECT_EQ(CountOf(r[0].output, "\nno end state files storage.ftz.state: "), 1u) << r[0].output;
    ExpectTheWholeRunsEnd(killed[0]);

    EXPECT_EQ(r[1].result.exitcode, 71) << r[1].output;
    EXPECT_NE(r[1].output.find("\nthe end state commit record storage.ftz.commit of an earlier version names a file "
                               "outside its folder: " +
                               fs::absolute(killed[1]).lexically_normal().string() + "/"),
              std::string::npos)
        << r[1].output;
    EXPECT_EQ(CountOf(r[1].output, "remove storage.ftz.commit"), 0u) << r[1].output;
    EXPECT_TRUE(Snapshot(moved) == before);
}

// A second run of the same folder started while the first puts its end state in place stops at
// once with 19, before it reads or completes anything; the first ends normally, and the next pass
// continues from its end state.
TEST_F(EndStateCommitRun, ASecondRunDuringTheCommitStopsBeforeItTouchesIt) {
    const fs::path c = Case("second");
    WritePass3(c, "run3.cntrl");
    ChildProcess slow = Start(c, {QK_HOOKED_BINARY, "slow:3", "run.cntrl"});
    bool begun = false;
    for (int k = 0; k < 1200 && !begun; ++k) {
        begun = Read(c / kRecord).find("\nput ") != std::string::npos;
        if (!begun) ::usleep(50000);
    }
    ASSERT_TRUE(begun);
    const auto second = ChildProcess::Exec({ChildProcess::Binary(), "run3.cntrl"}, c, {"OMP_NUM_THREADS=1"}).Finish(60000);
    EXPECT_EQ(second.exitcode, 19) << second.output;
    EXPECT_NE(second.output.find(" is written by another run at the same time (process " + std::to_string(slow.Pid())),
              std::string::npos)
        << second.output;
    EXPECT_EQ(CountOf(second.output, kReplaced), 0u) << second.output;
    const auto first = slow.Finish(300000);
    EXPECT_EQ(first.exitcode, 0) << Read(c / "stdout.txt");
    EXPECT_EQ(CountOf(Read(c / "stdout.txt"), "error renaming"), 0u);

    const auto r = Pass3({c});
    EXPECT_EQ(r[0].result.exitcode, 0) << r[0].output;
    ExpectTheWholeRunsEnd(c);
}

// After a kill inside the commit, a copy of the folder and a moved folder are completed from
// their own files (the record names them from its folder); the folder copied from is left as
// it was.
TEST_F(EndStateCommitRun, ACopiedAndAMovedFolderAreCompletedFromTheirOwnFiles) {
    const std::vector<fs::path> killed = {Case("original"), Case("tomove")};
    auto r = Pass2(killed, {"kill:5", "kill:5"});
    for (const Pass& p : r) ASSERT_EQ(p.result.termsignal, SIGKILL) << p.output;
    const fs::path copy = dir.path() / "copy";
    const fs::path moved = dir.path() / "moved";
    fs::copy(killed[0], copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::rename(killed[1], moved);
    const auto before = Snapshot(killed[0]);

    r = Pass3({copy, moved});
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(r[k].result.exitcode, 0) << r[k].output;
        EXPECT_EQ(CountOf(r[k].output, kReplaced), 1u) << r[k].output;
        ExpectTheWholeRunsEnd(k == 0 ? copy : moved);
    }
    EXPECT_TRUE(Snapshot(killed[0]) == before);
    EXPECT_NE(Read(killed[0] / kRecord), "");
}

// A record that is not whole stops the start with 71 naming it, whatever has been done to it;
// an emptied one reads as no commit, and the files of two states that it leaves stop the start
// with 71 naming one of them. Nothing is changed.
TEST_F(EndStateCommitRun, ARecordThatIsNotWholeStopsTheStart) {
    const std::vector<fs::path> dirs = {Case("emptied"), Case("cut"), Case("noend"), Case("head")};
    auto r = Pass2(dirs, {"kill:5", "kill:5", "kill:5", "kill:5"});
    for (const Pass& p : r) ASSERT_EQ(p.result.termsignal, SIGKILL) << p.output;
    const std::string record = Read(dirs[0] / kRecord);
    std::string head = record;
    head[3] ^= 1;
    const std::string damaged[] = {"", record.substr(0, record.size() / 2),
                                   record.substr(0, record.rfind('\n', record.size() - 2) + 1), head};
    std::vector<std::map<std::string, std::string>> before;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        std::ofstream(dirs[k] / kRecord, std::ios::binary | std::ios::trunc) << damaged[k];
        before.push_back(Snapshot(dirs[k]));
    }

    r = Pass3(dirs);
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        SCOPED_TRACE(dirs[k].filename().string());
        EXPECT_EQ(r[k].result.exitcode, 71) << r[k].output;
        EXPECT_EQ(CountOf(r[k].output, "\nthe end state commit record storage.ftz.commit is not whole: "), k == 0 ? 0u : 1u)
            << r[k].output;
        if (k == 0) {
            const std::regex other(R"(\nerror reading (\S+)( [a-z ]+ \S+)?: (it is not of the end state that storage\.ftz\.state lists|it belongs to the state of))");
            EXPECT_TRUE(std::regex_search(r[k].output, other)) << r[k].output;
        }
        EXPECT_TRUE(Snapshot(dirs[k]) == before[k]);
    }
}

// Where the record cannot be written (a disk with room for the state but not for it) the commit
// does not begin: the run ends with 18 naming the record and the reason, the end state before is
// whole, and a pass run again from it continues as ever (and removes a temporary of the record
// that a killed run left).
TEST_F(EndStateCommitRun, ARecordThatCannotBeWrittenLeavesTheStateBefore) {
    const fs::path c = Case("norecord");
    const auto before = Snapshot(c);
    auto r = Pass2({c}, {"norecord"});
    EXPECT_EQ(r[0].result.exitcode, 18) << r[0].output;
    EXPECT_NE(r[0].output.find("\nthe end state is not put in place, the one before stays whole: write error "
                               "storage.ftz.commit: No space left on device ! (18)\n"),
              std::string::npos)
        << r[0].output;
    for (const auto& [name, content] : Snapshot(c)) {
        EXPECT_NE(name[0], '.') << name;
        if (before.count(name) != 0) {
            EXPECT_TRUE(content == before.at(name)) << name;
        }
    }
    // A temporary of the record that a killed run left goes with the next run.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::ofstream(c / (".storage.ftz.commit." + std::to_string(gone) + ".7")) << "end state commit record 2";
    r = Pass2({c}, {"none"});
    ASSERT_EQ(r[0].result.exitcode, 0) << r[0].output;
    r = Pass3({c});
    EXPECT_EQ(r[0].result.exitcode, 0) << r[0].output;
    ExpectTheWholeRunsEnd(c);
}

// The storage content file and the files beside it restored from pass 1 next to pass 2's grids
// stop the start with 71 naming a grid and the list of the end state; the storage content file
// alone restored stops it at the list; a state without the list (of the last landing) is read
// with a notice.
TEST_F(EndStateCommitRun, EveryFileOfTheEndStateBelongsToOneState) {
    const std::vector<fs::path> dirs = {Case("restored"), Case("storageonly"), Case("landing")};
    auto r = Pass2(dirs, {"none", "none", "none"});
    for (const Pass& p : r) ASSERT_EQ(p.result.exitcode, 0) << p.output;
    for (const char* f : {"storage.ftz", "storage.ftz.routing", "storage.ftz.sunshine"}) {
        fs::copy_file(first / f, dirs[0] / f, fs::copy_options::overwrite_existing);
        fs::copy_file(first / f, dirs[1] / f, fs::copy_options::overwrite_existing);
    }
    fs::copy_file(first / "storage.ftz.state", dirs[0] / "storage.ftz.state", fs::copy_options::overwrite_existing);
    fs::remove(dirs[2] / "storage.ftz.state");

    r = Pass3(dirs);
    EXPECT_EQ(r[0].result.exitcode, 71) << r[0].output;
    EXPECT_TRUE(std::regex_search(r[0].output,
                                  std::regex(R"(\nerror reading \S+\.(grd|stk): it is not of the end state that )"
                                             R"(storage\.ftz\.state lists \(a file of another state, or changed since\)\n)")))
        << r[0].output;
    EXPECT_EQ(r[1].result.exitcode, 71) << r[1].output;
    EXPECT_NE(r[1].output.find("\nerror reading end state files storage.ftz.state: it belongs to the state of 2.3.2001 2 h "
                               "written with another storage content file than storage.ftz\n"),
              std::string::npos)
        << r[1].output;
    EXPECT_EQ(r[2].result.exitcode, 0) << r[2].output;
    EXPECT_NE(r[2].output.find("\nno end state files storage.ftz.state: the state grids are read without the check that "
                               "they belong to its state\n"),
              std::string::npos)
        << r[2].output;
    ExpectTheWholeRunsEnd(dirs[2]);
}

// A list of the end state with a line removed, a name changed, a line added or its end line
// removed, each beside a grid of the other pass, and one made whole without a line of the state,
// stop the start with 71 naming the list and its line, or the grid; so do a file beside the
// storage content file that the list names and that is gone, or whose mark is gone or misspelt.
TEST_F(EndStateCommitRun, AListOfTheEndStateThatIsNotWholeStopsTheStart) {
    const fs::path second = Case("second");
    auto r = Pass2({second}, {"none"});
    ASSERT_EQ(r[0].result.exitcode, 0) << r[0].output;
    const std::string list = Read(second / "storage.ftz.state");
    const std::size_t theta = list.find(" theta.stk\n");
    const std::size_t begin = list.rfind('\n', theta) + 1;
    const std::size_t end = list.find('\n', theta) + 1;
    const std::size_t last = list.rfind('\n', list.size() - 2) + 1;
    ASSERT_NE(theta, std::string::npos) << list;
    ASSERT_TRUE(list.substr(last).starts_with("end ")) << list;
    const std::string lines = std::to_string(std::count(list.begin(), list.end(), '\n'));
    const std::string cut = list.substr(0, begin) + list.substr(end);
    const std::string whole = cut.substr(0, cut.rfind('\n', cut.size() - 2) + 1);
    const std::string sunshine = Read(second / "storage.ftz.sunshine");
    const std::string sunhead = sunshine.substr(0, sunshine.find('\n'));
    const std::string head = "\nerror reading end state files storage.ftz.state: line ";
    const std::string notwhole = ": the end line does not fit the lines before: the list is cut short or changed\n";
    const struct {
        const char* name;
        std::string list;
        bool othertheta;  // pass 1's theta.stk in place of pass 2's
        std::string sunshine;  // "-": removed
        std::string message;
    } cases[] = {
        {"lineremoved", cut, true, sunshine, head + std::to_string(std::stoi(lines) - 1) + notwhole},
        {"namechanged", list.substr(0, theta) + " theta.stj" + list.substr(theta + 10), true, sunshine,
         head + lines + notwhole},
        {"lineadded", list.substr(0, last) + list.substr(begin, end - begin - 5) + ".stl\n" + list.substr(last), true,
         sunshine, head + std::to_string(std::stoi(lines) + 1) + notwhole},
        {"endremoved", list.substr(0, last), true, sunshine,
         head + lines + ": the end line (\"end <number of files> <mark>\") is missing: the list is cut short\n"},
        {"remarked", whole + "end " + std::to_string(std::stoi(lines) - 3) + " " + ContentMark(whole) + "\n", true,
         sunshine,
         "\nerror reading theta.stk: it is no file of the end state that storage.ftz.state lists (the run before did "
         "not write it at its end, or its line is gone)\n"},
        {"sunshinegone", list, false, "-",
         "\nerror reading storage.ftz.sunshine: it is missing, though the end state that storage.ftz.state lists has "
         "it\n"},
        {"sunshineunmarked", list, false,
         sunhead.substr(0, sunhead.find("; state of")) + sunshine.substr(sunhead.size()),
         "\nerror reading storage.ftz.sunshine: it is not of the end state that storage.ftz.state lists (a file of "
         "another state, or changed since)\n"},
        {"sunshinemisspelt", list, false,
         sunhead.substr(0, sunhead.find("; state of")) + "; stat of" +
             sunshine.substr(sunhead.find("; state of") + 10),
         "\nerror reading storage.ftz.sunshine: it is not of the end state that storage.ftz.state lists (a file of "
         "another state, or changed since)\n"},
    };
    std::vector<fs::path> dirs;
    for (const auto& c : cases) {
        const fs::path d = dir.path() / c.name;
        fs::copy(second, d);
        std::ofstream(d / "storage.ftz.state", std::ios::binary) << c.list;
        if (c.othertheta) fs::copy_file(first / "theta.stk", d / "theta.stk", fs::copy_options::overwrite_existing);
        if (c.sunshine == "-")
            fs::remove(d / "storage.ftz.sunshine");
        else
            std::ofstream(d / "storage.ftz.sunshine", std::ios::binary) << c.sunshine;
        dirs.push_back(d);
    }
    r = Pass3(dirs);
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(r[k].result.exitcode, 71) << r[k].output;
        EXPECT_NE(r[k].output.find(cases[k].message), std::string::npos) << r[k].output;
        EXPECT_EQ(r[k].output.find("no end state files"), std::string::npos) << r[k].output;
    }
}

// A first pass killed inside its commit, before any file of it is in place and half-way: the
// continued pass completes its end state before any module reads one, and the run goes on as
// the whole one.
TEST_F(EndStateCommitRun, AFirstPassKilledInItsCommitIsCompletedByTheContinuedPass) {
    const std::vector<fs::path> dirs = {dir.path() / "spinup0", dir.path() / "spinup9"};
    for (const fs::path& c : dirs) {
        fs::create_directory(c);
        std::ofstream(c / "run.cntrl") << Control(1, 1, false, false, 1);
    }
    auto r = Pass2(dirs, {"kill:0", "kill:9"});
    for (const Pass& p : r) ASSERT_EQ(p.result.termsignal, SIGKILL) << p.output;
    for (const fs::path& c : dirs) std::ofstream(c / "run.cntrl") << Control(2, 2, true, false, 1, 1, 2);
    r = RunAll(dirs, std::vector<std::vector<std::string>>(dirs.size(), {ChildProcess::Binary(), "run.cntrl"}));
    for (const Pass& p : r) {
        EXPECT_EQ(p.result.exitcode, 0) << p.output;
        EXPECT_EQ(CountOf(p.output, kReplaced), 1u) << p.output;
    }
    r = Pass3(dirs);
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        EXPECT_EQ(r[k].result.exitcode, 0) << r[k].output;
        ExpectTheWholeRunsEnd(dirs[k]);
    }
}

// In a folder that takes no new file the record is written in place (it is kept there, empty,
// from the pass before) and the files are copied onto their targets; a kill before the first
// copy leaves the state before, which the next pass reads; a kill among the copies leaves files
// whose new content is gone, and the next pass stops with 71 naming them. As root the folder is
// root's and the files another user's, who runs the passes.
TEST_F(EndStateCommitRun, AKillInAFolderThatTakesNoNewFileStopsTheNextPass) {
    // A basin of its own, whose derived grids the other user may write.
    const fs::path ro = dir.path() / "ro";
    fs::create_directory(ro);
    CopyExampleInputs(ro / "basin");
    const fs::path c = ro / "readonly";
    fs::create_directory(c);
    for (const auto& e : fs::directory_iterator(first))
        if (IsStateFile(e.path())) fs::copy_file(e.path(), c / e.path().filename());
    std::ofstream(c / "run.cntrl") << Control(2, 2, true, false, 1, 1, 2);
    const auto pass2 = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, c, {"OMP_NUM_THREADS=1"}).Finish(300000);
    ASSERT_EQ(pass2.exitcode, 0) << pass2.output;
    for (const auto& e : fs::directory_iterator(first))
        if (IsStateFile(e.path())) {
            fs::copy_file(e.path(), c / e.path().filename(), fs::copy_options::overwrite_existing);
        }
    ASSERT_EQ(Read(c / kRecord), "");
    const bool asroot = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (asroot) {
        // The other user must reach the programs (a build inside a folder of mode 0700 is not).
        const int reach = ChildProcess::Fork(
                              [] {
                                  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 10;
                                  return ::access(QK_HOOKED_BINARY, X_OK) == 0 &&
                                                 ::access(ChildProcess::Binary().c_str(), X_OK) == 0
                                             ? 0
                                             : 1;
                              },
                              dir.path())
                              .Finish(60000)
                              .exitcode;
        if (reach != 0) GTEST_SKIP() << "the programs cannot be run by another user from where they are built";
        for (const auto& e : fs::recursive_directory_iterator(ro))
            ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(c.c_str(), 0, 0), 0);
        for (const fs::path& d : {dir.path(), ro, c}) ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(c.c_str(), 0555), 0);
    }
    const auto run = [&](const std::vector<std::string>& argv) {
        return ChildProcess::Fork(
                   [asroot, argv] {
                       if (asroot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 10;
                       ::setenv("OMP_NUM_THREADS", "1", 1);
                       return ChildProcess::ExecInChild(argv);
                   },
                   c)
            .Finish(300000);
    };
    // Killed before the first copy: the state before is whole, and the next pass runs from it.
    const auto unbegun = run({QK_HOOKED_BINARY, "kill:0", "run.cntrl"});
    EXPECT_EQ(unbegun.termsignal, SIGKILL) << unbegun.output;
    EXPECT_NE(Read(c / kRecord), "");
    const auto killed = run({QK_HOOKED_BINARY, "kill:3", "run.cntrl"});
    EXPECT_EQ(killed.termsignal, SIGKILL) << killed.output;
    EXPECT_NE(killed.output.find("\nthe end state of the commit record storage.ftz.commit was not put in place (a run "
                                 "ended before it copied the first of its files): the end state before is whole and "
                                 "read\n"),
              std::string::npos)
        << killed.output;
    const std::string record = Read(c / kRecord);
    EXPECT_EQ(RecordedFiles(c / kRecord), CountOf(record, "\ncopy "));
    std::ofstream(c / "run.cntrl") << Control(2, 2, true, false, 1, 3, 4);
    const auto next = run({ChildProcess::Binary(), "run.cntrl"});
    ::chmod(c.c_str(), 0755);
    EXPECT_EQ(next.exitcode, 71) << next.output;
    EXPECT_NE(next.output.find("\nthe end state of the commit record storage.ftz.commit is not whole: these files do "
                               "not belong to it\n"),
              std::string::npos)
        << next.output;
    EXPECT_EQ(Read(c / kRecord), record);
}
