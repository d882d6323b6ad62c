// The files that start-up writes (the grids derived from the inputs, the land-use parameter
// grids, the channel tables, the log file and the statistics headers), run on the example basin
// over one day: each goes through the check of the run's files, and a start-up that stops
// leaves every previous file as it was, also in a folder that takes no new file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/ChildProcess.h"
#include "support/TestModelObject.h"

namespace fs = std::filesystem;

namespace {

const fs::path kExample = fs::path(QK_TEST_DATA) / ".." / ".." / "examples";

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Edits = std::vector<std::pair<std::string, std::string>>;

// The example basin in dir (inputs in basin/, the run in output/), its control file run.cntrl
// cut to 1 March 2001 and changed by edits.
void WriteBasin(const fs::path& dir, const Edits& edits) {
    fs::create_directories(dir / "basin");
    fs::create_directories(dir / "output");
    for (const auto& e : fs::directory_iterator(kExample / "basin")) {
        const std::string ext = e.path().extension().string();
        if (ext == ".asc" || ext == ".txt")
            fs::copy_file(e.path(), dir / "basin" / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    std::string control = Read(kExample / "basin.cntrl");
    Edits all = {{"\n11      end day", "\n1       end day"}, {"\n4       end month", "\n3       end month"}};
    all.insert(all.end(), edits.begin(), edits.end());
    for (const auto& [from, to] : all) {
        const std::size_t p = control.find(from);
        ASSERT_NE(p, std::string::npos) << from;
        control.replace(p, from.size(), to);
    }
    std::ofstream(dir / "run.cntrl") << control;
}

ChildProcess::Result RunBasin(const fs::path& dir) {
    return ChildProcess::Exec({ChildProcess::Binary(), "../run.cntrl"}, dir / "output", {"OMP_NUM_THREADS=1"})
        .Finish(120000);
}

// Every file below the folders, by its path from dir.
std::map<std::string, std::string> Files(const fs::path& dir, const std::vector<std::string>& folders) {
    std::map<std::string, std::string> out;
    for (const std::string& f : folders)
        for (const auto& e : fs::recursive_directory_iterator(dir / f))
            if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = Read(e.path());
    return out;
}

// The same files with the same content (named, not shown, where they differ).
void ExpectSameFiles(const std::map<std::string, std::string>& after, const std::map<std::string, std::string>& before) {
    for (const auto& [name, text] : before) EXPECT_TRUE(after.count(name) && after.at(name) == text) << name;
    for (const auto& [name, text] : after) EXPECT_TRUE(before.count(name)) << name << " is new";
}

void ExpectStoppedAtStartUp(const ChildProcess::Result& r, int error, const std::string& message) {
    EXPECT_EQ(r.exitcode, error) << r.output;
    EXPECT_NE(r.output.find(message + "exceptions in ModellApplication::init() caught!\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("reached end of simulation"), std::string::npos);
}

}  // namespace

TEST(StartUpFilesRun, FilesWrittenAtStartUpAreCheckedLikeEveryOutput) {
    struct Case {
        std::string name;
        Edits edits;
        std::string file;     // a file that stays as it was, in output/ unless it names its folder
        std::string content;  // its content; empty: a copy of the land-use grid
        std::string message;
        std::string link = "";  // a link in output/ to the file
    };
    const std::vector<Case> cases = {
        {"a land-use parameter grid on the albedo grid read from it",
         {{"albedo.grd   albedo", "root_depth1   albedo"}, {"0       read switch (0: start", "1       read switch (0: start"}},
         "root_depth1", "", "output file root_depth1 would overwrite the input file root_depth1\n"},
        {"a statistic on the log file", {{"qg.stat 4024", "modell.log 4024"}}, "modell.log", "previous log\n",
         "output files modell.log and modell.log are the same file\n"},
        {"a statistic on a channel table", {{"qg.stat 4024", "wq_table.001 4024"}}, "wq_table.001", "previous\n",
         "output files wq_table.001 and wq_table.001 are the same file\n"},
        {"a grid on a land-use parameter grid", {{"gwstand.grd   grid of the groundwater depth\n0", "RoughnessLength1\n3"}},
         "RoughnessLength1", "previous\n", "output files RoughnessLength1 and RoughnessLength1 are the same file\n"},
        // Through a link, since a "$" in the control file starts a symbol.
        {"a grid on a grid derived from the zone grid",
         {{"gwstand.grd   grid of the groundwater depth\n0", "rca.grd\n3"}}, "../basin/subbasins.$rca", "previous\n",
         "output files ../basin/subbasins.$rca and rca.grd are the same file\n", "rca.grd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteBasin(dir.path(), c.edits);
        const fs::path kept = dir.path() / "output" / c.file;
        const std::string content = c.content.empty() ? Read(dir.path() / "basin" / "landuse.asc") : c.content;
        std::ofstream(kept, std::ios::binary) << content;
        if (!c.link.empty()) fs::create_symlink(kept, dir.path() / "output" / c.link);
        const auto before = Files(dir.path(), {"output", "basin"});

        const auto r = RunBasin(dir.path());
        ExpectStoppedAtStartUp(r, 17, c.message);
        EXPECT_EQ(Read(kept), content);
        // Nothing else was written either.
        ExpectSameFiles(Files(dir.path(), {"output", "basin"}), before);
    }
}

// A disk that fills while the header of qg.stat is written (/dev/full as its file): the run
// stops in start-up and every output of the previous run stays as it was; the log file only
// gains the lines of the stopped start-up.
TEST(StartUpFilesRun, StartUpThatFailsAfterSomeFilesLeavesThePreviousRunsFiles) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    WriteBasin(dir.path(), {});
    const auto first = RunBasin(dir.path());
    ASSERT_EQ(first.exitcode, 0) << first.output;
    const auto before = Files(dir.path(), {"output", "basin"});
    ASSERT_TRUE(before.count("output/qd.stat") && before.count("output/root_depth1") &&
                before.count("output/wq_table.001") && before.count("basin/subbasins.$rca"));

    WriteBasin(dir.path(), {{"qg.stat 4024", "/dev/full 4024"}});
    const auto r = RunBasin(dir.path());
    ExpectStoppedAtStartUp(r, 18, "write error /dev/full: No space left on device ! (18)\n");
    auto after = Files(dir.path(), {"output", "basin"});
    // The log only gains the lines of the stopped start-up.
    EXPECT_EQ(after["output/modell.log"].rfind(before.at("output/modell.log"), 0), 0u);
    after["output/modell.log"] = before.at("output/modell.log");
    ExpectSameFiles(after, before);
}

namespace {

// Makes dir/output/out a folder that takes no new file while its files may be written: for
// another user's folder as root, whose run then goes as that user, else by its mode.
struct FolderOfAnother {
    fs::path dir;
    bool asother = ::geteuid() == 0;
    static constexpr uid_t kNobody = 65534;

    explicit FolderOfAnother(const fs::path& d) : dir(d) {
        const fs::path out = dir / "output" / "out";
        if (asother) {
            // The build folder may be closed to that user (a checkout in /root, say): it runs a copy.
            fs::copy_file(ChildProcess::Binary(), binary());
            for (const auto& e : fs::recursive_directory_iterator(dir)) EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
            EXPECT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
            EXPECT_EQ(::chown(out.c_str(), 0, 0), 0);
            EXPECT_EQ(::chmod(out.c_str(), 0755), 0);
        } else {
            EXPECT_EQ(::chmod(out.c_str(), 0555), 0);
        }
    }
    ~FolderOfAnother() { ::chmod((dir / "output" / "out").c_str(), 0755); }

    fs::path binary() const { return dir / "quenorkef"; }

    ChildProcess::Result Run() const {
        const std::vector<std::string> argv = {asother ? binary().string() : ChildProcess::Binary(), "../run.cntrl"};
        const bool other = asother;
        return ChildProcess::Fork(
                   [argv, other] {
                       if (other && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 125;
                       ::setenv("OMP_NUM_THREADS", "1", 1);
                       return ChildProcess::ExecInChild(argv);
                   },
                   dir / "output")
            .Finish(120000);
    }
};

}  // namespace

// Outputs that exist in a folder that takes no new file (a folder of another user, files of the
// user's own) are written in place: the run goes as before, and a run that stops at start-up
// leaves their previous content whole.
TEST(StartUpFilesRun, OutputsInAFolderThatTakesNoNewFile) {
    const Edits intoout = {{"gwstand.stat 2024", "out/gwstand.stat 2024"},
                           {"qd.stat 2001", "out/qd.stat 2001"},
                           {"gwstand.grd   grid of the groundwater depth\n0", "out/gwstand.grd\n3"}};
    for (const bool stops : {false, true}) {
        SCOPED_TRACE(stops ? "a run that stops at start-up" : "a run that goes on");
        TempDir dir;
        WriteBasin(dir.path(), intoout);
        fs::create_directories(dir.path() / "output" / "out");
        const auto first = RunBasin(dir.path());
        ASSERT_EQ(first.exitcode, 0) << first.output;
        const auto before = Files(dir.path(), {"output/out"});
        ASSERT_EQ(before.size(), 3u);

        Edits second = intoout;
        if (stops) second.emplace_back("gwtheta.grd   grid of the water content in the groundwater layer\n0", "../basin/dem.asc\n3");
        WriteBasin(dir.path(), second);
        const FolderOfAnother folder(dir.path());
        const auto r = folder.Run();
        if (stops)
            ExpectStoppedAtStartUp(r, 17, "output file ../basin/dem.asc would overwrite the input file ../basin/dem.asc\n");
        else
            EXPECT_EQ(r.exitcode, 0) << r.output;
        // The same run writes the same content; the stopped one leaves it.
        ExpectSameFiles(Files(dir.path(), {"output/out"}), before);
    }
}
