/*
 * Checks how a thread count for OpenMP is chosen from the cores that other processes leave free.
 * The static functions are fed literal numbers and text, so their results don't depend on the
 * machine. The last test builds a real object, whose count does depend on load and environment,
 * and so it checks bounds rather than exact values.
 */
#include "framework/TeamSize.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <utility>

// The free cores are rounded to the nearest whole number, so 7.6 gives 8 and 7.4 gives 7, then
// held between 1 and the limit. NaN also gives 1.
TEST(TeamSize, TeamForFreeCores) {
    struct Case {
        double free;
        int limit;
        int team;
    } cases[] = {
        {8.0, 8, 8},   {7.6, 8, 8}, {7.4, 8, 7}, {4.0, 8, 4}, {12.0, 8, 8}, {1.4, 8, 1},
        {0.3, 8, 1},   {-3.0, 8, 1}, {6.0, 1, 1}, {std::nan(""), 8, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(TeamSize::ForFreeCores(c.free, c.limit), c.team) << c.free << " " << c.limit;
}

TEST(TeamSize, CoresOfOthersLeaveOutTheProcessItself) {
    TeamSize::MachineTimes a, b;
    a.busy = 1000, a.total = 8000;
    // Over 800 ticks of 8 processors, 500 busy: 5 cores, of which this process used 1.5.
    b.busy = 1500, b.total = 8800;
    EXPECT_DOUBLE_EQ(TeamSize::CoresOfOthers(a, b, 8, 1.5), 3.5);
    EXPECT_DOUBLE_EQ(TeamSize::CoresOfOthers(a, b, 8, 6.0), 0.0);  // never below 0
    EXPECT_DOUBLE_EQ(TeamSize::CoresOfOthers(a, a, 8, 0.0), 0.0);  // no ticks in between
}

TEST(TeamSize, ReadsTheMachineLines) {
    const auto m = TeamSize::ParseMachineTimes("cpu  100 20 30 800 50 1 2 3 7 0", "4.10 3.00 2.50 6/812 4321");
    ASSERT_TRUE(m.valid);
    // The first eight numbers sum to 1006, without the trailing 7 and 0; busy also leaves out 800
    // and 50, so 1006 - 850 = 156.
    EXPECT_DOUBLE_EQ(m.total, 1006);
    EXPECT_DOUBLE_EQ(m.busy, 156);
    EXPECT_EQ(m.running, 6);
    for (const auto& [stat, load] : {std::pair<const char*, const char*>{"cpu0 1 2 3 4", "1 1 1 2/3 4"},
                                     {"cpu  1 2", "1 1 1 2/3 4"},
                                     {"cpu  1 2 3 4", "1 1 1 /3 4"},
                                     {"cpu  1 2 3 4", ""}})
        EXPECT_FALSE(TeamSize::ParseMachineTimes(stat, load).valid) << stat << " | " << load;
}

// The team stays within the count at the start and that count comes back at the end.
TEST(TeamSize, KeepsWithinTheStartCountAndPutsItBack) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4);
    {
        TeamSize team;
        EXPECT_GE(team.Team(), 1);
        EXPECT_LE(team.Team(), 4);
        EXPECT_EQ(omp_get_max_threads(), team.Team());
        team.Update();
        EXPECT_LE(omp_get_max_threads(), 4);
        EXPECT_EQ(team.Adapts(), std::getenv("OMP_NUM_THREADS") == nullptr && std::getenv("OMP_DYNAMIC") == nullptr);
    }
    EXPECT_EQ(omp_get_max_threads(), 4);
    omp_set_num_threads(saved);
}
