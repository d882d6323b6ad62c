// The start-up check of a run's output files: unit cases of the check, and runs of the built
// program with the soil model on whose outputs cannot be created, are written twice or would
// replace an input.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "settings/OutputPathCheck.h"
#include "support/OutputFiles.h"
#include "support/SoilRun.h"
#include "support/TestModelObject.h"

namespace fs = std::filesystem;

namespace {

// Indices of SoilSection's grids and series.
constexpr std::size_t kSb05 = 0, kSb1 = 1, kTheta = 3, kQdGrid = 14, kQiGrid = 15;
constexpr std::size_t kQdStat = 8, kQiStat = 9;

// Turns the int that Check throws into the out parameter and returns what Check logged, so a case
// can compare both. error is reset first and stays 0 when Check returns normally.
std::string Thrown(const OutputPathCheck& check, int& error) {
    std::ostringstream log;
    error = 0;
    try {
        check.Check(log);
    } catch (int e) {
        error = e;
    }
    return log.str();
}

}  // namespace

TEST(OutputPathCheck, FolderThatCannotTakeTheFile) {
    TempDir dir;
    fs::create_directory("sub");
    std::ofstream("plain") << "x";
    struct Case {
        std::string path;
        std::string reason;  // empty: writable
    };
    // The reasons are the system's usual error texts. The file plain may be replaced, but used as
    // a folder it gives "Not a directory"; an empty path is reported like a missing folder.
    const std::vector<Case> cases = {
        {"out.grd", ""},
        {"sub/out.grd", ""},
        {"plain", ""},
        {(dir.path() / "sub" / "out.grd").string(), ""},
        {"/dev/null", ""},
        {"missing/out.grd", "No such file or directory"},
        {"plain/out.grd", "Not a directory"},
        {"sub", "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OutputPathCheck::WriteProblem(c.path), c.reason);
    }
    // Nothing was created by looking.
    EXPECT_FALSE(fs::exists("missing"));
    EXPECT_FALSE(fs::exists("out.grd"));
    EXPECT_FALSE(fs::exists("sub/out.grd"));
}

// An output is added with its path, the error code for a file that cannot be written, and an owner
// number. Two outputs on one file are an error only when their owners differ, and an input may be
// overwritten only by the owner it was added with. Both kinds of overlap give 17, whatever code
// the output carries: a.grd with 26 and ./a.grd with 15 still end in 17.
TEST(OutputPathCheck, OverlapsBySpellingAndOwner) {
    TempDir dir;
    fs::create_directory("sub");
    std::ofstream("in.asc") << "x";
    // A hard link gives the same file a second name that no tidying of the path can lead back to
    // in.asc, so this case passes only if the files themselves are compared.
    fs::create_hard_link("in.asc", "link.asc");
    struct Case {
        std::string name;
        std::function<void(OutputPathCheck&)> fill;
        int error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"apart", [](OutputPathCheck& c) { c.AddOutput("a.grd", 26, 1); c.AddOutput("sub/a.grd", 26, 2); }, 0, ""},
        {"one owner twice", [](OutputPathCheck& c) { c.AddOutput("a.grd", 26, 1); c.AddOutput("./a.grd", 26, 1); },
         0, ""},
        {"dot spelling",
         [](OutputPathCheck& c) { c.AddOutput("a.grd", 26, 1); c.AddOutput("./a.grd", 15, 2); }, 17,
         "output files a.grd and ./a.grd are the same file\n"},
        {"parent spelling",
         [](OutputPathCheck& c) { c.AddOutput("sub/../a.grd", 26, 1); c.AddOutput(fs::absolute("a.grd"), 26, 2); },
         17, "output files sub/../a.grd and " + fs::absolute("a.grd").string() + " are the same file\n"},
        {"devices are shared",
         [](OutputPathCheck& c) { c.AddOutput("/dev/null", 26, 1); c.AddOutput("/dev/null", 26, 2); }, 0, ""},
        {"input", [](OutputPathCheck& c) { c.AddInput("in.asc"); c.AddOutput("sub/../in.asc", 26, 3); }, 17,
         "output file sub/../in.asc would overwrite the input file in.asc\n"},
        {"input by a hard link", [](OutputPathCheck& c) { c.AddInput("in.asc"); c.AddOutput("link.asc", 26, 3); },
         17, "output file link.asc would overwrite the input file in.asc\n"},
        {"own state written back", [](OutputPathCheck& c) { c.AddInput("in.asc", 3); c.AddOutput("in.asc", 26, 3); },
         0, ""},
        {"another owner's state",
         [](OutputPathCheck& c) { c.AddInput("in.asc", 3); c.AddOutput("./in.asc", 26, 4); }, 17,
         "output file ./in.asc would overwrite the input file in.asc\n"},
        {"missing folder first",
         [](OutputPathCheck& c) {
             // Two faults at once: owners 1 and 2 share a.grd, which alone would give 17, and the
             // file added last lies in a missing folder. The expected 61 shows that writability is
             // tested for the outputs before overlaps are looked for.
             c.AddOutput("a.grd", 26, 1);
             c.AddOutput("a.grd", 26, 2);
             c.AddOutput("no/s.ftz", 61, 3);
         },
         61, "output file no/s.ftz cannot be written: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputPathCheck check;
        c.fill(check);
        int error = 0;
        // Thrown sets error, so it has to run before the code is compared.
        EXPECT_EQ(Thrown(check, error), c.message);
        EXPECT_EQ(error, c.error);
    }
    // Several cases name in.asc as an output; its unchanged content shows that the check does not
    // truncate or write what it looks at.
    EXPECT_EQ(ReadFile("in.asc"), "x");
}

namespace {

// Starts the program on a soil run with three rain values of 1. change is applied after the rain
// is set and before the run is started, so a case can alter any part of the description.
ChildProcess::Result RunSoil(const TempDir& dir, const std::function<void(SoilRun&)>& change) {
    SoilRun run;
    run.rain = std::vector<std::string>(3, "1");
    change(run);
    return run.Run(dir);
}

// The run ended in start-up, before its first step.
void ExpectStoppedAtStartUp(const ChildProcess::Result& r, int error, const std::string& message) {
    // The process ends with the thrown code as its exit code. The message must stand directly
    // before the line of init(), so other text between the two fails the test as well. The last
    // line of a complete run must be absent.
    EXPECT_EQ(r.exitcode, error) << r.output;
    EXPECT_NE(r.output.find(message + "exceptions in ModellApplication::init() caught!\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("reached end of simulation"), std::string::npos);
    EXPECT_NE(r.output.find("Program aborted with exit code " + std::to_string(error) + "\n"), std::string::npos);
}

}  // namespace

TEST(OutputPathCheckRun, OutputInAMissingFolderStopsBeforeTheFirstStep) {
    struct Case {
        std::string name;
        std::function<void(SoilRun&)> change;
        int error;
        std::string message;
    };
    // Makes a change that sets name and write code of grid k together. The inner lambda copies its
    // values because it runs in the loop below, when the temporary strings passed here no longer
    // exist.
    const auto grid = [](std::size_t k, const std::string& file, int code) {
        return [=](SoilRun& r) {
            r.basin.soil.gridfiles[k] = file;
            r.basin.soil.gridcodes[k] = code;
        };
    };
    const std::string missing = ": No such file or directory\n";
    // The name that is checked is the one the write code leads to, not the one in the control
    // file: qd.grd becomes qd_0101.001 under code 2, and qi.grd becomes qi.sum under 10 and qi.max
    // under 200. Grids stop with 26, the storage file with 61.
    const std::vector<Case> cases = {
        {"grid at the end", grid(kSb05, "missing/sb05.grd", 3), 26,
         "output file missing/sb05.grd cannot be written" + missing},
        {"daily grid", grid(kSb1, "missing/sb1.grd", 4), 26, "output file missing/sb1.grd cannot be written" + missing},
        {"dated grid", grid(kQdGrid, "missing/qd.grd", 2), 26,
         "output file missing/qd_0101.001 cannot be written" + missing},
        {"stack", grid(kTheta, "missing/theta.stk", 3), 26,
         "output file missing/theta.stk cannot be written" + missing},
        {"sum over the run", grid(kQiGrid, "missing/qi.grd", 10), 26,
         "output file missing/qi.sum cannot be written" + missing},
        {"maximum", grid(kQiGrid, "missing/qi.grd", 200), 26, "output file missing/qi.max cannot be written" + missing},
        {"storage file", [](SoilRun& r) { r.basin.soil.storagefile = "missing/storage.ftz"; }, 61,
         "output file missing/storage.ftz cannot be written" + missing},
        {"meteorological grid",
         [](SoilRun& r) {
             // Adds a precipitation section with a result grid of its own, which shows that
             // outputs outside the soil model go through the same check.
             MeteoSection ps;
             ps.stationline = "p.txt";
             ps.resultgrid = "missing/p.grd";
             ps.writecode = 3;
             r.sections.emplace_back("precipitation", ps.Body());
         },
         26, "output file missing/p.grd cannot be written" + missing},
        {"folder in place of a grid", grid(kSb05, "sub", 3), 26,
         "output file sub cannot be written: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Needed by the last case, where a folder already has the name of the grid.
        fs::create_directory("sub");
        const auto r = RunSoil(dir, c.change);
        ExpectStoppedAtStartUp(r, c.error, c.message);
        EXPECT_FALSE(fs::exists(dir.path() / "missing"));
        // storage.ftz is the storage file's name unless a case changes it, so its absence shows
        // that a fault in a grid stops the run before the storage is saved.
        EXPECT_FALSE(fs::exists(dir.path() / "storage.ftz"));
    }
}

TEST(OutputPathCheckRun, OutputsOnOneFileOrOnAnInputStopWithBothNames) {
    struct Case {
        std::string name;
        std::function<void(SoilRun&)> change;
        std::string message;
        std::string input;  // an input that stays as it was
    };
    // Sets name and write code of two grids at once, for cases where the clash lies between them
    // or where one of them alone meets another file.
    const auto grids = [](std::size_t a, const std::string& fa, int ca, std::size_t b, const std::string& fb,
                          int cb) {
        return [=](SoilRun& r) {
            r.basin.soil.gridfiles[a] = fa;
            r.basin.soil.gridcodes[a] = ca;
            r.basin.soil.gridfiles[b] = fb;
            r.basin.soil.gridcodes[b] = cb;
        };
    };
    // Clashes are found on the derived names. q.grd under code 10 is written as q.sum and meets a
    // grid that is named so directly; q.grd and q.other under code 2 both lose their extension and
    // become q_0101.001. For qd.stat and storage.ftz one grid is enough, since these are names the
    // run already uses for a statistic and for the storage file.
    const std::vector<Case> cases = {
        {"two statistics",
         [](SoilRun& r) {
             // The two names are spelt alike but belong to different series, so they count as two
             // owners of one file.
             r.basin.soil.statfiles[kQdStat] = "same.stat";
             r.basin.soil.statfiles[kQiStat] = "same.stat";
         },
         "output files same.stat and same.stat are the same file\n", ""},
        {"two grids spelt apart", grids(kSb05, "out.grd", 3, kSb1, "./out.grd", 1),
         "output files out.grd and ./out.grd are the same file\n", ""},
        {"a sum and a grid", grids(kQdGrid, "q.grd", 10, kQiGrid, "sub/../q.sum", 3),
         "output files q.sum and sub/../q.sum are the same file\n", ""},
        {"dated grids of one stem", grids(kQdGrid, "q.grd", 2, kQiGrid, "q.other", 2),
         "output files q_0101.001 and q_0101.001 are the same file\n", ""},
        {"a grid and a statistic", grids(kSb05, "qd.stat", 3, kSb1, "sb1.grd", 0),
         "output files qd.stat and qd.stat are the same file\n", ""},
        {"a grid and the storage file", grids(kSb05, "storage.ftz", 3, kSb1, "sb1.grd", 0),
         "output files storage.ftz and storage.ftz are the same file\n", ""},
        {"a grid on an input grid", grids(kSb05, "sub/../soiltypes.asc", 3, kSb1, "sb1.grd", 0),
         "output file sub/../soiltypes.asc would overwrite the input file soiltypes.asc\n", "soiltypes.asc"},
        {"a grid on the zone grid by its full path",
         [](SoilRun& r) {
             // The full path can only be built once the temporary directory exists, that is when
             // the change is called. The expected message therefore holds <dir>, which the loop
             // replaces with the same current directory.
             r.basin.soil.gridfiles[kSb05] = (fs::current_path() / "zones.asc").string();
             r.basin.soil.gridcodes[kSb05] = 1;
         },
         "output file <dir>/zones.asc would overwrite the input file zones.asc\n", "zones.asc"},
        {"a grid on a station file", grids(kSb05, "p.txt", 4, kSb1, "sb1.grd", 0),
         "output file p.txt would overwrite the input file p.txt\n", "p.txt"},
        {"a grid on the control file", grids(kSb05, "run.cntrl", 3, kSb1, "sb1.grd", 0),
         "output file run.cntrl would overwrite the input file run.cntrl\n", "run.cntrl"},
        // Statistics files get their header while the modules are built, before the check.
        {"a statistic on a station file", [](SoilRun& r) { r.basin.soil.statfiles[kQdStat] = "p.txt"; },
         "output file p.txt would overwrite the input file p.txt\n", "p.txt"},
        {"a statistic on an input grid", [](SoilRun& r) { r.basin.soil.statfiles[kQiStat] = "sub/../soiltypes.asc"; },
         "output file sub/../soiltypes.asc would overwrite the input file soiltypes.asc\n", "soiltypes.asc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory("sub");
        SoilRun run;
        run.rain = std::vector<std::string>(3, "1");
        c.change(run);
        // Writing and starting are separate here, unlike in RunSoil, because the input has to be
        // read in between: after the files are written and before the program can touch them.
        run.Write(dir);
        const std::string before = c.input.empty() ? "" : ReadFile(c.input);
        const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
        std::string message = c.message;
        if (const auto at = message.find("<dir>"); at != std::string::npos)
            message.replace(at, 5, fs::current_path().string());
        ExpectStoppedAtStartUp(r, 17, message);
        if (!c.input.empty()) {
            // Exit code and message alone would not show whether the input survived; a statistics
            // header written into p.txt during start-up would only be seen here.
            EXPECT_EQ(ReadFile(c.input), before);
        }
        // Nothing the stopped start-up began is left behind.
        for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}
