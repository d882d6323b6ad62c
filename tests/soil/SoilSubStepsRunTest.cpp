// The cell of tests/data/soil-cycle with other soils and land uses of its basin (daily steps of
// 1989, method 3) against the same year in short sub-steps (tests/data/soil-substeps: per case
// the program's totals, then those of sub-steps held to 30, 60 and 600 s).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/ChildProcess.h"
#include "app/ModellApplication.h"
#include "soil/unsatzonmodellklasse.h"
#include "support/OutputFiles.h"
#include "support/TestModelObject.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCell = fs::path(QK_TEST_DATA) / "soil-cycle";
const fs::path kTable = fs::path(QK_TEST_DATA) / "soil-substeps" / "reference.tsv";

struct Reference {
    std::vector<double> interflow;  // method 3, 30 s, 60 s, 600 s
    std::vector<double> recharge;
};

Reference Find(int soil, int landuse) {
    std::istringstream in(ReadFile(kTable));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> p;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, '\t');) p.push_back(f);
        if (p.size() != 5 || std::stoi(p[0]) != soil || std::stoi(p[1]) != landuse) continue;
        const auto numbers = [](const std::string& s) {
            std::vector<double> v;
            std::istringstream n(s);
            for (std::string x; std::getline(n, x, '/');) v.push_back(std::stod(x));
            return v;
        };
        return {numbers(p[3]), numbers(p[4])};
    }
    ADD_FAILURE() << "no case " << soil << "/" << landuse;
    return {std::vector<double>(4, 0), std::vector<double>(4, 0)};
}

// Sets the centre value of an ASCII grid of the cell.
void SetCentre(const fs::path& grid, int value) {
    std::istringstream in(ReadFile(grid));
    std::ostringstream out;
    std::string line;
    for (int row = 0; std::getline(in, line); ++row) {
        if (row == 7) {
            std::istringstream cells(line);
            std::vector<std::string> v;
            for (std::string c; cells >> c;) v.push_back(c);
            v[1] = std::to_string(value);
            line.clear();
            for (std::size_t k = 0; k < v.size(); ++k) {
                if (k > 0) line += ' ';
                line += v[k];
            }
        }
        out << line << "\n";
    }
    std::ofstream(grid) << out.str();
}

void Prepare(const TempDir& dir, int soil, int landuse) {
    fs::copy(kCell, dir.path(), fs::copy_options::recursive);
    SetCentre(dir.path() / "input" / "soils.asc", soil);
    SetCentre(dir.path() / "input" / "landuse.asc", landuse);
    fs::create_directory(dir.path() / "out_single");
    fs::create_directory(dir.path() / "state_single");
}

double YearSum(const fs::path& file) {
    double sum = 0;
    for (const auto& row : StatRows(file))
        if (row.size() > 4 && row[0] == "1989") sum += std::stod(row[4]);
    return sum;
}

struct Case {
    int soil;
    int landuse;
};

}  // namespace

// The clay (van Genuchten n 1.09, whose daily step fell to a third of its interflow) and a loam
// over clay on grass whose short runs jump between 600 and 60 s; one case a test, so that each
// stays well inside the time limit of the sanitizer build.
class SoilSubStepsCase : public ::testing::TestWithParam<Case> {};

TEST_P(SoilSubStepsCase, DailyMethodThreeLandsOnTheShortStepYear) {
    const Case c = GetParam();
    TempDir dir;
    Prepare(dir, c.soil, c.landuse);
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "single.cntrl"}, dir.path()).Finish(280000);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(CountOf(ReadFile(dir.path() / "modell.log"), "ziter="), 0u);
    const Reference ref = Find(c.soil, c.landuse);
    const auto within = [](double value, const std::vector<double>& v) {
        // The spread of the 30 s and 60 s runs, widened by 3 % of the 60 s one (at least 2 mm).
        const double tolerance = std::max(0.03 * v[2], 2.0);
        return value >= std::min(v[1], v[2]) - tolerance && value <= std::max(v[1], v[2]) + tolerance;
    };
    const double interflow = YearSum(dir.path() / "out_single" / "qi.stat");
    const double recharge = YearSum(dir.path() / "out_single" / "gwn.stat");
    EXPECT_TRUE(within(interflow, ref.interflow)) << interflow;
    EXPECT_TRUE(within(recharge, ref.recharge)) << recharge;
}

INSTANTIATE_TEST_SUITE_P(Soils, SoilSubStepsCase, ::testing::Values(Case{440, 1}, Case{542, 3}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = "soil";
                             name += std::to_string(info.param.soil);
                             name += "_landuse";
                             name += std::to_string(info.param.landuse);
                             return name;
                         });

namespace {

// The cell's run with every sub-step held to at most the given length.
ChildProcess::Result RunHeld(const TempDir& dir, double seconds) {
    auto child = ChildProcess::Fork(
        [seconds] {
            static char program[] = "quenorkef";
            static char control[] = "single.cntrl";
            char* argv[] = {program, control, nullptr};
            std::ostringstream quiet;
            auto app = std::make_unique<ModellApplication>(quiet, 2, argv, 1);
            auto* soil = dynamic_cast<unsatzonmodellklasse*>(app->GetSubmodels()[4]);
            if (soil == nullptr) return 3;
            soil->SetLongestSubStep(seconds);
            const int state = app->run();
            app->ClearMemory();
            return state;
        },
        dir.path());
    return child.Finish(280000);
}

}  // namespace

// The longest sub-step that only tests set: the clay held to 600 s is the table's 600 s year,
// far from the short-step one.
TEST(SoilSubStepsRun, ALongestSubStepGivesTheReferenceOfThatLength) {
    TempDir dir;
    Prepare(dir, 440, 1);
    const auto r = RunHeld(dir, 600);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const Reference ref = Find(440, 1);
    EXPECT_NEAR(YearSum(dir.path() / "out_single" / "qi.stat"), ref.interflow[3], 0.05);
    EXPECT_NEAR(YearSum(dir.path() / "out_single" / "gwn.stat"), ref.recharge[3], 0.05);
}

// Short sub-steps keep their changes: the clay on grass from 1 January to 20 March, whose layers
// sit at their drainage floors and whose groundwater surface stands at layer boundaries, in
// sub-steps of 10 s lands on its run in sub-steps of 30 s (150.8 mm of interflow, 17.25 mm of
// recharge). A layer stored a float rounding above its floor gave water it did not hold in
// every sub-step: 155.7 mm at 10 s.
TEST(SoilSubStepsRun, TheClayInSubStepsOfTenSecondsLandsOnItsThirtySecondRun) {
    TempDir dir;
    Prepare(dir, 440, 3);
    const fs::path control = dir.path() / "single.cntrl";
    std::string text = ReadFile(control);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"$set $EM = 12", "$set $EM = 3"},
                                   {"$set $ED = 31", "$set $ED = 20"}}) {
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), to);
    }
    std::ofstream(control) << text;
    const auto r = RunHeld(dir, 10);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NEAR(YearSum(dir.path() / "out_single" / "qi.stat"), 150.8, 0.02 * 150.8);
    EXPECT_NEAR(YearSum(dir.path() / "out_single" / "gwn.stat"), 17.25, 0.02 * 17.25);
}
