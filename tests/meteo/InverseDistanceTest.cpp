// Inverse distance weighting and the nearest station of a meteorological variable.

#include <gtest/gtest.h>
#include <omp.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "meteo/NearestStations.h"
#include "support/MeteoVariable.h"
#include "support/TestModelObject.h"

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


namespace {

// A 70 x 100 grid of 100 m cells (tiles cut at its edges) with a hole in the model area, and
// 14 stations on, between and beyond the cells; each of the records leaves other stations
// without a value (at least two different ones valid), the last all valid again.
struct StationField : MeteoVariable {
    StationField() : MeteoVariable(70, 100, 100) {
        for (int i = 20; i <= 45; ++i)
            for (int j = 30; j <= 66; ++j) basin.zone[i][j] = -9999;
        basin.SetZones({1});
    }
    void Build(const std::vector<std::string>& values) {
        std::vector<double> alt, x, y;
        for (int k = 0; k < 14; ++k) {
            alt.push_back(500);
            x.push_back(k % 2 == 0 ? 700.0 * k - 1500 : 650.0 * k + 37.5);
            y.push_back(k % 3 == 0 ? 500.0 * k : 6900.0 - 450.0 * k + 12.5);
        }
        std::vector<std::string> rows;
        for (std::size_t r = 0; r < values.size(); ++r)
            rows.push_back("2000 1 1 " + std::to_string(r + 1) + " " + values[r]);
        MeteoTestBasin::Put("stations.txt", StationFileText(alt, x, y, rows));
        MeteoVariable::Build();
    }
    const std::vector<std::string> records = {
        "1 2 3 4 5 6 7 8 9 10 11 12 13 14",
        "1 99999 3 99999 5 6 7 99999 9 10 11 12 13 14",
        "99999 2 99999 4 5 99999 7 8 9 99999 11 12 13 14",
        "99999 99999 99999 99999 5 99999 99999 99999 99999 99999 99999 12 99999 99999",
        "1 2 3 4 5 6 7 8 9 10 11 12 13 14",
    };
};

std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace

// Weighted over the stations within reach of the cell's tile, every cell is the value of all
// stations bit for bit, as stations leave and enter validity, with and without anisotropy.
TEST(Idw, StationsOfTheTileGiveTheValueOfAllStations) {
    struct Case {
        const char* weight;
        const char* ratio;
    };
    const Case cases[] = {{"2.0", "1"}, {"1.0", "1"}, {"1.5", "1"}, {"2.0", "0.6"}, {"1.0", "0.6"}, {"2.5", "0.6"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.weight) + " " + c.ratio);
        StationField t;
        t.section.weight = c.weight;
        t.section.ratio = c.ratio;
        t.section.slope = "30";
        t.section.maxdistance = "2500";  // reaches whole cells at exactly 2500 m
        t.Build(t.records);
        const bool rotated = std::string(c.ratio) != "1";
        const FloatMatrix& gx = rotated ? t.basin.Grid("CoordXRot_temperature") : t.basin.cx;
        const FloatMatrix& gy = rotated ? t.basin.Grid("CoordYRot_temperature") : t.basin.cy;
        std::vector<double> s(15);
        for (std::size_t r = 0; r < t.records.size(); ++r) {
            omp_set_num_threads(r % 2 == 0 ? 3 : 1);
            long h, d, m, y;
            t.v->GetCurrentDate(h, d, m, y);
            t.v->InterpolateTimeStep(h, d, m, y);
            const FloatMatrix& g = t.basin.Grid("temperature");
            int differ = 0, reached = 0, missing = 0;
            for (int i = 1; i <= 70; ++i)
                for (int j = 1; j <= 100; ++j) {
                    if (t.basin.zone[i][j] == -9999) continue;
                    const float all = rotated ? t.v->IdwValueAnisotropic(0, s.data(), gx[i][j], gy[i][j])
                                              : t.v->IdwValue(0, s.data(), gx[i][j], gy[i][j]);
                    differ += Bits(g[i][j]) != Bits(all) ? 1 : 0;
                    (all == t.v->GetMissingValue() ? missing : reached) += 1;
                }
            EXPECT_EQ(differ, 0) << "record " << r;
            // The distance cuts the field: cells with and without a station in reach.
            EXPECT_GT(missing, 0) << "record " << r;
            EXPECT_GT(reached, 0) << "record " << r;
            t.v->AdvanceTimeStep();
        }
        omp_set_num_threads(omp_get_num_procs());
    }
}

// The kept nearest station of every cell follows the valid stations, limits and all.
TEST(Thiessen, KeptStationsFollowTheValidSet) {
    for (const char* upper : {"10000", "8"}) {
        SCOPED_TRACE(upper);
        StationField t;
        t.section.method = 4;
        t.section.upper = upper;
        t.section.upperrepl = "-1";
        t.Build(t.records);
        std::vector<double> s(15);
        for (std::size_t r = 0; r < t.records.size(); ++r) {
            long h, d, m, y;
            t.v->GetCurrentDate(h, d, m, y);
            t.v->InterpolateTimeStep(h, d, m, y);
            const FloatMatrix& g = t.basin.Grid("temperature");
            int differ = 0;
            for (int i = 1; i <= 70; ++i)
                for (int j = 1; j <= 100; ++j) {
                    float want = t.basin.zone[i][j] == -9999
                                     ? -9999.0f
                                     : t.v->NearestStationValue(0, s.data(), t.basin.cx[i][j], t.basin.cy[i][j]);
                    if (want > std::stof(upper)) want = -1;
                    differ += Bits(g[i][j]) != Bits(want) ? 1 : 0;
                }
            EXPECT_EQ(differ, 0) << "record " << r;
            t.v->AdvanceTimeStep();
        }
    }
}

// Codes beyond 16 bits: with more stations than fit, every kept code is the station's own.
TEST(Thiessen, KeptCodesOfManyStations) {
    for (int n : {100, 70000}) {
        SCOPED_TRACE(n);
        StationDataFile f;
        f.n = n;
        f.x.assign(static_cast<std::size_t>(n) + 1, 0.0);
        f.y.assign(static_cast<std::size_t>(n) + 1, 0.0);
        f.values.assign(static_cast<std::size_t>(n) + 1, 1.0);
        for (int i = 1; i <= n; ++i) {
            f.x[static_cast<std::size_t>(i)] = 1e6 + i;  // far away, all but the last three
            f.y[static_cast<std::size_t>(i)] = 1e6;
        }
        for (int k = 0; k < 3; ++k) {
            f.x[static_cast<std::size_t>(n - k)] = 10.0 * k + 5;
            f.y[static_cast<std::size_t>(n - k)] = 5;
        }
        const GridGeometry g{3, 1, 0, 0, 10, -9999};
        TestModelObject grids(1, 3);
        FloatMatrix mx = grids.matrix(0, 1, 0, 3), my = grids.matrix(0, 1, 0, 3);
        for (int j = 1; j <= 3; ++j) {
            mx[1][j] = 10.0f * j - 5;
            my[1][j] = 5;
        }
        NearestStations kept;
        kept.SetUp(mx, my, grids.Zone(), grids.Rows().data(), g);
        EXPECT_TRUE(kept.Update(f, 9999));
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(kept.Code(1, j), 1 + n - (j - 1)) << j;
        int gathered = 0;
        kept.WithRow(1, [&](const auto* codes) { gathered = static_cast<int>(codes[3]); });
        EXPECT_EQ(gathered, n - 1);
        EXPECT_FALSE(kept.Update(f, 9999));
    }
}

// Weights whose powers leave single precision over the distances of the grid and its stations
// (1 m to the 4243 m diagonal here) stop the set-up; the others give finite values.
TEST(Idw, WeightsBeyondSinglePrecisionStopTheSetUpWith17) {
    struct Case {
        const char* weight;
        int status;
    };
    const Case cases[] = {{"-100", 17}, {"-11", 17}, {"11", 17}, {"-10", 0}, {"10", 0}, {"0", 0}, {"2.0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        Variable t;
        t.section.weight = c.weight;
        MeteoTestBasin::Put("stations.txt", StationFileText(kAlt, kX, kY, {"2000 1 1 1 10 20"}));
        t.basin.WriteControlFile(t.section.Text("temperature"));
        EXPECT_EQ(t.basin.MakeError("temperature"), c.status);
        if (c.status != 0) {
            EXPECT_NE(t.basin.log.str().find(std::string("idw-weight in temperature: ") + c.weight +
                                             " gives weights beyond single precision over the distances of 1 m to "
                                             "4242.64 m of the grid and its stations; accepted here: -10.5388 to "
                                             "10.4558\n"),
                      std::string::npos)
                << t.basin.log.str();
            continue;
        }
        t.v = t.basin.Make("temperature");
        t.Step();
        for (float x : t.Grid()) EXPECT_TRUE(std::isfinite(x) && x >= 10 && x <= 20) << x;
    }
}
