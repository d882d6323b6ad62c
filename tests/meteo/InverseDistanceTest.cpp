// Inverse distance weighting and the nearest station of a meteorological variable.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/MeteoVariable.h"

TEST(Idw, TwoStationsWithWeightsOneOneAndAHalfAndTwo) {
    struct Case {
        const char* weight;
        std::vector<double> cells;
    };
    const Case cases[] = {
        {"1.0", {14.14214, 15, 15.85786, 13.09017, 15, 16.90983, 10.005, 15, 19.995}},
        {"1.5", {13.72885, 15, 16.27115, 12.30218, 15, 17.69782, 10.00011, 15, 19.99989}},
        {"2.0", {13.33333, 15, 16.66667, 11.66667, 15, 18.33333, 10.0000025, 15, 19.9999975}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        Variable t;
        t.section.weight = c.weight;
        t.Build({"2000 1 1 1 10 20"});
        t.Step();
        ExpectGrid(t.Grid(), c.cells);
    }
}

// Within the maximum distance (inclusive) only; cells without a station get the missing value,
// which the lower limit replaces, and with the warning flag one line each, in row order.
TEST(Idw, SearchRadiusExcludesCells) {
    Variable t;
    t.section.maxdistance = "1000";
    t.section.lower = "-40";
    t.section.lowerrepl = "-40";
    t.Build({"2000 1 1 1 10 20"});
    t.v->SetWarningFlag(1);
    omp_set_num_threads(3);
    t.Step();
    omp_set_num_threads(omp_get_num_procs());
    ExpectGrid(t.Grid(), {-40, -40, -40, 10, -40, 20, 10, 15, 20});
    const std::string warn = " no station within the specified search radius!\n";
    EXPECT_NE(t.basin.log.str().find("bei x=0, y=2000" + warn + "bei x=1000, y=2000" + warn + "bei x=2000, y=2000" +
                                     warn + "bei x=1000, y=1000" + warn),
              std::string::npos)
        << t.basin.log.str();
}

TEST(Idw, StationOnThePointCountsAtDistanceOne) {
    Variable t;
    t.Build({"2000 1 1 1 10 20"}, {1, 1}, {0, 0}, {0, 0.5});
    std::vector<double> s(3);
    // Weights 1 / 1 and 1 / 0.25.
    EXPECT_FLOAT_EQ(t.v->IdwValue(0, s.data(), 0, 0), static_cast<float>((10 + 20 * 4.0) / 5));
}

TEST(Thiessen, NearestValidStationAndTiesToTheLaterStation) {
    Variable t;
    t.section.method = 4;
    t.Build({"2000 1 1 1 10 20 30", "2000 1 1 2 10 99999 30", "2000 1 1 3 10 20 30"}, {1, 1, 1}, {0, 2000, 1e9},
            {0, 0, 0});
    t.Step();
    ExpectGrid(t.Grid(), {10, 20, 20, 10, 20, 20, 10, 20, 20});
    t.Step();  // B missing: A everywhere
    ExpectGrid(t.Grid(), {10, 10, 10, 10, 10, 10, 10, 10, 10});
    std::vector<double> s(4);
    EXPECT_EQ(t.v->NearestStationValue(0, s.data(), 2e9, 0), 30.0f);  // no maximum distance
}

