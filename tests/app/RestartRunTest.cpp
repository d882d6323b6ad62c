// The example basin (hourly, Penman-Monteith, snow, interception, soil and routing; once also
// with a groundwater layer) run over four days at once and as two passes of two days, the second
// from the end state of the first: every statistics row of the second pass, hourly and daily, is
// the whole run's, character for character, and so is the end state. The same for a daily basin
// of one cell over two months, as December and January.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "support/ExampleBasinPasses.h"
#include "support/TestModelObject.h"

namespace {

using namespace example_passes;
const std::filesystem::path kDaily = std::filesystem::path(QK_TEST_DATA) / "restart-daily";
const std::string kEmpty = "(empty)";

void ExpectPassesContinue(bool groundwater, int recompute, bool method3 = false) {
    TempDir dir;
    if (groundwater) {
        // 50 m of aquifer, 1e-4 m/s, storage 0.1, no fixed boundary, on the example's grid.
        std::istringstream dem(Read(kExample / "basin" / "dem.asc"));
        std::string header, line;
        for (int k = 0; k < 6 && std::getline(dem, line); ++k) header += line + "\n";
        std::filesystem::create_directory(dir.path() / "aquifer");
        const char* const values[] = {"50", "1e-4", "1e-4", "0.1", "-9999", "-9999"};
        for (std::size_t g = 0; g < 6; ++g) {
            std::string row;
            for (int j = 0; j < 60; ++j) row += std::string(j == 0 ? "" : " ") + values[g];
            std::string text = header;
            for (int i = 0; i < 60; ++i) text += row + "\n";
            std::ofstream(dir.path() / "aquifer" / (std::string(kAquiferGrids[g]) + ".asc")) << text;
        }
    }
    std::filesystem::create_directory_symlink(std::filesystem::absolute(kExample / "basin"), dir.path() / "basin");
    const auto whole = dir.path() / "whole";
    const auto first = dir.path() / "first";
    const auto second = dir.path() / "second";
    auto r = RunIn(whole, Control(1, 4, false, groundwater, recompute, 1, 24, method3));
    ASSERT_EQ(r.exitcode, 0) << r.output;
    r = RunIn(first, Control(1, 2, false, groundwater, recompute, 1, 24, method3));
    ASSERT_EQ(r.exitcode, 0) << r.output;
    std::filesystem::create_directory(second);
    for (const auto& e : std::filesystem::directory_iterator(first)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".grd" || ext == ".stk" || ext == ".ftz" || ext == ".sunshine" || ext == ".routing" ||
            ext == ".radiation")
            std::filesystem::copy_file(e.path(), second / e.path().filename());
    }
    r = RunIn(second, Control(3, 4, true, groundwater, recompute, 1, 24, method3));
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(r.output.find("no zone sunshine"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("no delay positions"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("no radiation correction state"), std::string::npos) << r.output;

    int stats = 0;
    for (const auto& e : std::filesystem::directory_iterator(second)) {
        if (e.path().extension() != ".stat") continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        ++stats;
        const auto all = DataRows(whole / name);
        const auto part = DataRows(e.path());
        const bool hourly = all.size() == 96;
        ASSERT_TRUE(hourly || all.size() == 4) << all.size();
        ASSERT_EQ(part.size(), all.size() / 2);
        for (std::size_t k = 0; k < part.size(); ++k) EXPECT_EQ(part[k], all[k + part.size()]) << k;
    }
    EXPECT_GE(stats, 30);
    for (const char* f : {"theta.stk", "hh.stk", "snowsolid.grd", "snowliquid.grd", "si.grd", "albedo.grd",
                          "storage.ftz", "storage.ftz.sunshine", "storage.ftz.routing"})
        EXPECT_TRUE(Read(whole / f) == Read(second / f)) << f;
    if (groundwater) {
        EXPECT_TRUE(Read(whole / "head1.grd") == Read(second / "head1.grd"));
    }
    if (!method3) return;
    // Method 3's sub-steps depend on each cell alone: one thread writes the same files.
    const auto single = dir.path() / "single";
    r = RunIn(single, Control(1, 4, false, groundwater, recompute, 1, 24, method3), "1");
    ASSERT_EQ(r.exitcode, 0) << r.output;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(whole)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".stat" && ext != ".grd" && ext != ".stk" && ext != ".ftz") continue;
        ++files;
        EXPECT_TRUE(Read(e.path()) == Read(single / e.path().filename())) << e.path().filename();
    }
    EXPECT_GE(files, 40);
}

// The daily basin's control file over start..end (year, month, day), into out/ and state/ of
// its folder; continued, every read switch of the start state is 1.
std::string DailyControl(const int start[3], const int end[3], bool continued) {
    std::string head;
    const char* const names[] = {"Y", "M", "D"};
    for (int k = 0; k < 3; ++k) head += "$set $S" + std::string(names[k]) + " = " + std::to_string(start[k]) + "\n";
    for (int k = 0; k < 3; ++k) head += "$set $E" + std::string(names[k]) + " = " + std::to_string(end[k]) + "\n";
    for (const char* r : {"RS", "RSN", "RI"}) head += "$set $" + std::string(r) + " = " + (continued ? "1" : "0") + "\n";
    return head + "$set $O = out/\n$set $S = state/\n" + Read(kDaily / "body.cntrl");
}

}  // namespace

TEST(RestartRun, TwoPassesOfTheHourlyExampleBasinAreTheWholeRun) { ExpectPassesContinue(false, 1); }

TEST(RestartRun, TwoPassesWithTheGroundwaterModelAreTheWholeRun) { ExpectPassesContinue(true, 1); }

// Soil method 3, whose hours are kept as one run or taken in shorter sub-steps cell by cell.
TEST(RestartRun, TwoPassesWithSoilMethodThreeAreTheWholeRunOnAnyThreadCount) { ExpectPassesContinue(false, 1, true); }

// 48 steps of the first pass are no multiple of 7: the second pass begins between two
// recomputations of the radiation correction.
TEST(RestartRun, TwoPassesBetweenTwoRecomputationsOfTheRadiationCorrection) { ExpectPassesContinue(false, 7); }

// The files beside the storage content file: one that is missing, or carries no mark of its state
// (as a pass of an earlier version writes it), is named and the continued run goes on from the
// defaults; one that belongs to another state (another pass's, beside a storage content file
// restored from a backup), is unreadable or holds a value that no run writes stops the start
// with 71 naming the file (and the storage content file, or the line and the value).
TEST(RestartRun, FilesBesideTheStorageAreReadOnlyWithTheirOwnState) {
    TempDir dir;
    std::filesystem::create_directory_symlink(std::filesystem::absolute(kExample / "basin"), dir.path() / "basin");
    const auto first = dir.path() / "first";
    const auto later = dir.path() / "later";
    auto r = RunIn(first, Control(1, 1, false, false, 7));
    ASSERT_EQ(r.exitcode, 0) << r.output;
    r = RunIn(later, Control(1, 2, false, false, 7));
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const std::string radiation = Read(first / "storage.ftz.radiation");
    const std::string header = radiation.substr(0, radiation.find('\n') + 1);
    const std::string stamp = "; state of 1.3.2001 24 h, storage content file mark ";
    ASSERT_EQ(header.find("radiation correction: steps since the last recomputation, its hour, day, month, year" + stamp),
              0u)
        << header;
    ASSERT_EQ(radiation.substr(header.size()), "3\t22\t1\t3\t2001\n");
    const std::string sunshine = Read(first / "storage.ftz.sunshine");
    const std::string routing = Read(first / "storage.ftz.routing");
    // The sunshine with fields of zone n's line (n + 1) replaced: 1 cells, 2 weighted sum, 3 mean,
    // 4 daylight flag, 5 weights.
    const auto zone = [&](int n, const std::map<int, std::string>& values) {
        std::size_t begin = 0;
        for (int k = 0; k < n; ++k) begin = sunshine.find('\n', begin) + 1;
        std::vector<std::string> fields;
        std::istringstream line(sunshine.substr(begin, sunshine.find('\n', begin) - begin));
        for (std::string f; std::getline(line, f, '\t');) fields.push_back(f);
        for (const auto& [k, value] : values) fields.at(static_cast<std::size_t>(k)) = value;
        std::string text = sunshine.substr(0, begin) + fields[0];
        for (std::size_t f = 1; f < fields.size(); ++f) text += "\t" + fields[f];
        return text + sunshine.substr(sunshine.find('\n', begin));
    };
    const auto zone1 = [&](int k, const std::string& value) { return zone(1, {{k, value}}); };
    // The radiation with its state date in the mark replaced.
    const auto radiationof = [&](const std::string& date) {
        return std::regex_replace(radiation, std::regex("1\\.3\\.2001 24 h"), date);
    };
    const auto unmarked = [](const std::string& text) {
        return text.substr(0, text.find("; state of ")) + text.substr(text.find('\n'));
    };
    const std::string sunerror = "error reading zone sunshine storage.ftz.sunshine: line 2: ";
    const std::string raderror = "error reading radiation correction state storage.ftz.radiation: ";
    const std::string other = " written with another storage content file than storage.ftz\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // beside files by suffix; "" a folder, "-" none, kEmpty empty
        int exitcode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing", {{".radiation", "-"}}, 0,
         "no radiation correction state storage.ftz.radiation: the factors are recomputed at the first step\n"},
        {"folder", {{".radiation", ""}}, 71, raderror + "Is a directory\n"},
        // A pass without a step that recomputed stores no date: the first step recomputes.
        {"never recomputed", {{".radiation", header + "7\t0\t0\t0\t0\n"}}, 0, "reached end of simulation"},
        {"no date", {{".radiation", header + "3\t22\n"}}, 71, raderror + "steps, hour, day, month and year expected\n"},
        {"no calendar date", {{".radiation", header + "3\t22\t30\t2\t2001\n"}}, 71,
         raderror + "line 2: recomputation date 30.2.2001 22 h is none that a run writes\n"},
        {"a year with more behind it", {{".radiation", header + "3\t22\t1\t3\t1.5\n"}}, 71,
         raderror + "line 2: \"1.5\" is none that a run writes\n"},
        {"a year with a number behind it", {{".radiation", header + "3\t22\t1\t3\t2001\t5\n"}}, 71,
         raderror + "line 2: \"5\" behind the year is none that a run writes\n"},
        // The date is checked also where the counter has reached the interval.
        {"hour 25", {{".radiation", header + "7\t25\t1\t3\t2001\n"}}, 71,
         raderror + "line 2: recomputation date 1.3.2001 25 h is none that a run writes\n"},
        {"month 13", {{".radiation", header + "7\t22\t1\t13\t2001\n"}}, 71,
         raderror + "line 2: recomputation date 1.13.2001 22 h is none that a run writes\n"},
        {"year -5", {{".radiation", header + "3\t22\t1\t3\t-5\n"}}, 71,
         raderror + "line 2: recomputation date 1.3.-5 22 h is none that a run writes\n"},
        {"year -9999", {{".radiation", header + "3\t22\t1\t3\t-9999\n"}}, 71,
         raderror + "line 2: recomputation date 1.3.-9999 22 h is none that a run writes\n"},
        {"year 2147483647", {{".radiation", header + "3\t22\t1\t3\t2147483647\n"}}, 71,
         raderror + "line 2: recomputation date 1.3.2147483647 22 h is none that a run writes\n"},
        {"no date below the interval", {{".radiation", header + "3\t0\t0\t0\t0\n"}}, 71,
         raderror + "line 2: recomputation date 0.0.0 0 h is none that a run writes\n"},
        {"a recomputation after the last step", {{".radiation", header + "3\t22\t2\t3\t2001\n"}}, 71,
         raderror + "line 2: recomputation date 2.3.2001 22 h is none that a run writes in a state whose last step "
                    "is 1.3.2001 24 h\n"},
        // Inputs whose hours count 0..23 recompute at hour 0.
        {"hour 0", {{".radiation", header + "3\t0\t1\t3\t2001\n"}}, 0, "reached end of simulation"},
        {"counter 8", {{".radiation", header + "8\t22\t1\t3\t2001\n"}}, 71,
         raderror + "line 2: step count 8 is none that a run writes (1 to 7)\n"},
        {"counter 2147483647", {{".radiation", header + "2147483647\t22\t1\t3\t2001\n"}}, 71,
         raderror + "line 2: step count 2147483647 is none that a run writes (1 to 7)\n"},
        {"counter 0", {{".radiation", header + "0\t22\t1\t3\t2001\n"}}, 71,
         raderror + "line 2: step count 0 is none that a run writes (1 to 7)\n"},
        {"a state date of hour 26", {{".radiation", radiationof("1.3.2001 26 h")}}, 71,
         raderror + "line 1: state date \"1.3.2001 26 h\" is none that a run writes\n"},
        {"a state date before the recomputation", {{".radiation", radiationof("9.9.1999 7 h")}}, 71,
         raderror + "line 2: recomputation date 1.3.2001 22 h is none that a run writes in a state whose last step "
                    "is 9.9.1999 7 h\n"},
        {"an empty sunshine", {{".sunshine", kEmpty}}, 71,
         "error reading zone sunshine storage.ftz.sunshine: the file is empty\n"},
        {"a routing cut inside its first line", {{".routing", routing.substr(0, 30)}}, 71,
         "error reading delay positions storage.ftz.routing: line 1 is cut (it has no line end)\n"},
        {"a routing cut inside its last line", {{".routing", routing.substr(0, routing.size() - 1)}}, 71,
         "error reading delay positions storage.ftz.routing: line 3 is cut (it has no line end)\n"},
        {"written without marks",
         {{".radiation", unmarked(radiation)}, {".sunshine", unmarked(sunshine)}, {".routing", unmarked(routing)}}, 0,
         "no delay positions storage.ftz.routing: the sub-channels start from the warm-up\n"
         "no zone sunshine storage.ftz.sunshine: the night steps start from the default sunshine\n"
         "no radiation correction state storage.ftz.radiation: the factors are recomputed at the first step\n"},
        {"the sunshine of a later pass", {{".sunshine", Read(later / "storage.ftz.sunshine")}}, 71,
         "error reading zone sunshine storage.ftz.sunshine: it belongs to the state of 2.3.2001 24 h" + other},
        {"the radiation of another step", {{".radiation", Read(later / "storage.ftz.radiation")}}, 71,
         raderror + "it belongs to the state of 2.3.2001 24 h" + other},
        {"beside an older storage content file",
         {{".ftz", Read(later / "storage.ftz")}}, 71,
         "error reading delay positions storage.ftz.routing: it belongs to the state of 1.3.2001 24 h" + other},
        {"a mean sunshine of 8", {{".sunshine", zone1(3, "8")}}, 71,
         sunerror + "mean relative sunshine 8 of zone 1 is none that a run writes\n"},
        {"a mean sunshine of 1e20", {{".sunshine", zone1(3, "1e20")}}, 71,
         sunerror + "mean relative sunshine 1e+20 of zone 1 is none that a run writes\n"},
        {"a negative cell count", {{".sunshine", zone1(1, "-3")}}, 71,
         sunerror + "cell count -3 of zone 1 is none that a run writes\n"},
        {"a negative weight", {{".sunshine", zone1(5, "-1.5")}}, 71,
         sunerror + "weight -1.5 of zone 1 is none that a run writes\n"},
        // In daylight each cell adds its weight times its share of sunshine: a sum that would
        // give a night mean of 100, of -5, above its weights.
        {"a daylight sum of 100 times the weights", {{".sunshine", zone(1, {{2, "2011100"}, {4, "1"}})}}, 71,
         sunerror + "weighted sum 2.0111e+06 of zone 1 is none that a run writes in daylight (0 to its weights, 20111)\n"},
        {"a negative daylight sum", {{".sunshine", zone(1, {{2, "-5"}, {4, "1"}})}}, 71,
         sunerror + "weighted sum -5 of zone 1 is none that a run writes in daylight (0 to its weights, 20111)\n"},
        // At night the sums go on with nodata as the share: values that no count reaches.
        {"a night cell count of 1e300", {{".sunshine", zone1(1, "1e300")}}, 71,
         sunerror + "cell count 1e+300 of zone 1 is none that a run writes (above 9007199254740992, where a count by "
                    "ones stops)\n"},
        {"night weights of 1e300", {{".sunshine", zone1(5, "1e300")}}, 71,
         sunerror + "weight 1e+300 of zone 1 is none that a run writes (above twice its cell count times the largest "
                    "cell weight or 1, 40222)\n"},
        {"a night sum of 1e300", {{".sunshine", zone1(2, "1e300")}}, 71,
         sunerror + "weighted sum 1e+300 of zone 1 is none that a run writes at night (-402179778 to 20111)\n"},
        {"a night sum of -1e300", {{".sunshine", zone1(2, "-1e300")}}, 71,
         sunerror + "weighted sum -1e+300 of zone 1 is none that a run writes at night (-402179778 to 20111)\n"},
        {"zones in daylight and at night", {{".sunshine", zone(1, {{2, "0"}, {4, "1"}})}}, 71,
         "error reading zone sunshine storage.ftz.sunshine: line 3: daylight flag 0 of zone 2 is none that a run "
         "writes beside flag 1 of zone 1\n"},
        {"a delay position in the block of another sub-channel",
         {{".routing", routing.substr(0, routing.find("\n3\t1 1 3") + 7) + "1" +
                           routing.substr(routing.find("\n3\t1 1 3") + 8)}},
         71,
         "error reading delay positions storage.ftz.routing: subbasin 3, channel 1: line 2: position 1 outside "
         "sub-channel 2 (3 to 4)\n"},
    };
    // The cases' folders, then their runs four at a time.
    for (const Case& c : cases) {
        const auto second = dir.path() / c.name;
        std::filesystem::create_directory(second);
        for (const auto& e : std::filesystem::directory_iterator(first)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".grd" || ext == ".stk" || ext == ".ftz" || ext == ".sunshine" || ext == ".routing" ||
                ext == ".radiation")
                std::filesystem::copy_file(e.path(), second / e.path().filename());
        }
        for (const auto& [suffix, text] : c.files) {
            const auto f = second / (suffix == ".ftz" ? "storage.ftz" : "storage.ftz" + suffix);
            std::filesystem::remove(f);
            if (text == kEmpty)
                std::ofstream(f, std::ios::binary).flush();
            else if (text.empty())
                std::filesystem::create_directory(f);
            else if (text != "-")
                std::ofstream(f, std::ios::binary) << text;
        }
        std::ofstream(second / "run.cntrl") << Control(2, 2, true, false, 7);
    }
    for (std::size_t begin = 0; begin < cases.size(); begin += 4) {
        std::vector<ChildProcess> running;
        const std::size_t end = std::min(cases.size(), begin + 4);
        for (std::size_t k = begin; k < end; ++k)
            running.push_back(ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path() / cases[k].name,
                                                 {"OMP_NUM_THREADS=1"}));
        for (std::size_t k = begin; k < end; ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE(c.name);
            r = running[k - begin].Finish(600000);
            EXPECT_EQ(r.exitcode, c.exitcode) << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        }
    }
}

// Daily steps, soil method 3 with flow times, snow and interception: a January continued from
// the end state of December gives the rows and the end state of the run over both months.
TEST(RestartRun, TwoPassesOfADailyBasinWithFlowTimesAreTheWholeRun) {
    TempDir dir;
    const auto whole = dir.path() / "whole";
    const auto first = dir.path() / "first";
    const auto second = dir.path() / "second";
    const int december[3] = {1991, 12, 1};
    const int endofdecember[3] = {1991, 12, 31};
    const int january[3] = {1992, 1, 1};
    const int endofjanuary[3] = {1992, 1, 31};
    for (const auto& d : {whole, first, second}) {
        std::filesystem::create_directories(d / "out");
        std::filesystem::create_directories(d / "state");
        // A copy: start-up writes its derived grids beside the zone grid.
        std::filesystem::copy(kDaily / "input", d / "input");
    }
    auto r = RunIn(whole, DailyControl(december, endofjanuary, false));
    ASSERT_EQ(r.exitcode, 0) << r.output;
    r = RunIn(first, DailyControl(december, endofdecember, false));
    ASSERT_EQ(r.exitcode, 0) << r.output;
    for (const auto& e : std::filesystem::directory_iterator(first / "state"))
        std::filesystem::copy_file(e.path(), second / "state" / e.path().filename());
    r = RunIn(second, DailyControl(january, endofjanuary, true));
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(r.output.find("no delay positions"), std::string::npos) << r.output;

    int stats = 0;
    for (const auto& e : std::filesystem::directory_iterator(second / "out")) {
        if (e.path().extension() != ".stat") continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        ++stats;
        const auto all = DataRows(whole / "out" / name);
        const auto part = DataRows(e.path());
        ASSERT_EQ(all.size(), 62u);
        ASSERT_EQ(part.size(), 31u);
        for (std::size_t k = 0; k < part.size(); ++k) EXPECT_EQ(part[k], all[k + 31]) << k;
    }
    EXPECT_GE(stats, 20);
    int states = 0;
    for (const auto& e : std::filesystem::directory_iterator(whole / "state")) {
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        ++states;
        EXPECT_TRUE(Read(e.path()) == Read(second / "state" / name));
    }
    EXPECT_GE(states, 8);
}
