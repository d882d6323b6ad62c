// One forest cell over a year of daily steps (tests/data/soil-cycle) whose column iteration
// cycles between two states on dry days: the steps are repeated in shorter pieces until they
// converge, and the year's interflow and recharge stay close to those of sub-steps of 60 s.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/ChildProcess.h"
#include "support/OutputFiles.h"
#include "support/TestModelObject.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCycle = fs::path(QK_TEST_DATA) / "soil-cycle";

// The sum of a zone statistic's first zone over the rows of 1989.
double YearSum(const fs::path& file) {
    double sum = 0;
    for (const auto& row : StatRows(file))
        if (row.size() > 4 && row[0] == "1989") sum += std::stod(row[4]);
    return sum;
}

}  // namespace

TEST(SoilCycleRun, CyclingStepsConvergeInShorterPiecesAndKeepTheYearsFluxes) {
    TempDir dir;
    fs::copy(kCycle, dir.path(), fs::copy_options::recursive);
    fs::create_directory(dir.path() / "out_single");
    fs::create_directory(dir.path() / "state_single");
    // A year of daily method-3 steps: about a minute in the sanitizer build.
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "single.cntrl"}, dir.path()).Finish(280000);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(CountOf(ReadFile(dir.path() / "modell.log"), "ziter="), 0u);
    // The same run with sub-steps of at most 60 s: 861.954 mm of interflow, 150.204 mm of
    // recharge (a step that ends on the 100th iterate gives 923.4 and 117.6).
    const double interflow = YearSum(dir.path() / "out_single" / "qi.stat");
    const double recharge = YearSum(dir.path() / "out_single" / "gwn.stat");
    EXPECT_NEAR(interflow, 861.954, 0.02 * 861.954);
    EXPECT_NEAR(recharge, 150.204, 0.02 * 150.204);
}
