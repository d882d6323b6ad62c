// Elevation regression (methods 2 and 3) from regression files in both forms, blended over
// regression regions, and its combination with inverse distance.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/MeteoTestBasin.h"
#include "support/MeteoVariable.h"
#include "support/TestModelObject.h"
#include "settings/RegressionRegions.h"

namespace {

using RegressionRun = MeteoVariable;

// Checks the elevation regression by writing small regression files, building a variable on them
// and comparing the grid after each step with hand-worked values. The records here are turned into
// text or binary bodies, which the tests put on disk before Build, since Build and Step throw an
// int when a file is bad. RegionGrids ranks region codes and computes transition weights; its
// tests check these alone, and the blending test then hands the same grids and tables to a
// variable. The last tests combine the regression with inverse distance, where either term may be
// missing.
struct RegressionRecord {
    long y, m, d, h;
    std::vector<float> p;  // b1 a1 h1 b2 a2 h2 b3 a3 c0 cx cy
};

// One heading line comes first, so the first record is row 2 in the error messages.
std::string TextRegression(const std::vector<RegressionRecord>& records) {
    std::string t = "jr mo  b1 a1 h1 b2 a2 h2 b3 a3 c0 cx cy\n";
    for (const RegressionRecord& r : records) {
        t += std::to_string(r.y) + " " + std::to_string(r.m) + " " + std::to_string(r.d) + " " + std::to_string(r.h);
        // std::to_string writes six decimals, so a coefficient needs no more than that to reach
        // the text form unchanged; 0.002 becomes 0.002000.
        for (float v : r.p) t.append(" ").append(std::to_string(v));
        // Text after the eleventh value must not disturb the reading of the row.
        t += " trailing words\n";
    }
    return t;
}

// There is no heading, so the first record is row 1 in the error messages. A record takes 4 * 8
// bytes for the date and 11 * 4 for the values, 76 in all, in the byte order of the machine.
std::string BinaryRegression(const std::vector<RegressionRecord>& records) {
    std::string t;
    for (const RegressionRecord& r : records) {
        // long has 4 bytes on some platforms; the copy to 64 bits keeps the record size fixed.
        const std::int64_t head[4] = {r.y, r.m, r.d, r.h};
        t.append(reinterpret_cast<const char*>(head), sizeof head);
        // Reads 11 floats whatever the size of p, so a record with fewer values must not be passed
        // here.
        t.append(reinterpret_cast<const char*>(r.p.data()), 11 * sizeof(float));
    }
    return t;
}

// Marks a missing value in the input files. A missing result in the grids is -10000 instead.
const float kMissing = -99999;

// Layers below 500 and above 1500, a trend plane in x; then the plain layers; then a missing b1.
const std::vector<RegressionRecord> kRecords = {
    {1999, 12, 31, 24, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {2000, 1, 1, 1, {5, 0.01f, 500, 8, 0.002f, 1500, 20, -0.005f, 10, 0.001f, 0}},
    {2000, 1, 1, 2, {5, 0.01f, 500, 8, 0.002f, 1500, 20, -0.005f, kMissing, 0.001f, 0}},
    {2000, 1, 1, 3, {kMissing, 0.01f, 500, 8, 0.002f, 1500, 20, -0.005f, 10, 0.001f, 0}},
};

}  // namespace

// Cell (i, j) has x = (j - 1) * 1000 and the elevations below; both forms give the same grids,
// and a binary record cut short ends the data.
TEST(Regression, ThreeLayersAndTrendPlaneFromTextAndBinaryFiles) {
    for (const bool text : {true, false}) {
        SCOPED_TRACE(text ? "text" : "binary");
        RegressionRun t;
        const float z[3][3] = {{400, 500, 1000}, {1500, 1600, 400}, {400, 400, 400}};
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) t.basin.dem[i][j] = z[i - 1][j - 1];
        // The period starts at the second record, so the one of 31 December has to be passed over.
        // It also runs to 6 h, beyond the last record, so that the data end comes from the file.
        t.basin.Period(1, 1, 1, 2000, 6, 1, 1, 2000);
        t.section.method = 2;
        t.section.regressionfile = "temp.reg";
        std::string body = text ? TextRegression(kRecords) : BinaryRegression(kRecords);
        // 40 bytes are less than the 76 of a record, so this tail must end the data without
        // becoming a fourth record.
        if (!text) body += std::string(40, '\0');
        MeteoTestBasin::Put("temp.reg", body);
        t.Build();
        t.Step();
        // Against the plain layers of the next step the columns gain 5, 6 and 7: the plane rises
        // by cx * 1000 = 1 from one column to the next.
        ExpectGrid(t.Grid(), {14, 15, 17, 16, 18, 16, 14, 15, 16});
        t.Step();
        // The layer borders belong to the middle layer: 500 gives 8 + 0.002 * 500 = 9, where the
        // lower layer would give 10, and 1500 gives 11, where the upper one would give 12.5. Above
        // that, 1600 gives 20 - 0.005 * 1600 = 12.
        ExpectGrid(t.Grid(), {9, 9, 10, 11, 12, 9, 9, 9, 9});
        t.Step();  // b1 missing: the cells keep their values
        ExpectGrid(t.Grid(), {9, 9, 10, 11, 12, 9, 9, 9, 9});
        EXPECT_TRUE(t.v->IsDataEnd());
    }
}

// Each faulty file must stop the run with its error number and a log message naming the file. Text
// rows are counted with the heading and binary records from 1, so the second record is row 3 in
// text but row 2 in binary.
TEST(Regression, FileErrors) {
    struct Case {
        const char* name;
        std::string body;
        int error;
        const char* message;
    };
    const std::string head = "jr mo\n";
    // The eleven values of a valid row with a leading blank, to be put straight after a date; only
    // the date or the layout is then at fault.
    const std::string rest = " 5 0.01 500 8 0.002 1500 20 -0.005 10 0.001 0\n";
    const std::vector<Case> cases = {
        {"start date missing", head + "2000 1 1 2" + rest, 51,
         "\nEOF reached: temp.reg, date 1.1.2000, 1. h not found!\n"},
        {"short row", head + "2000 1 1 1" + rest + "2000 1 1 2 5 0.01\n", 47, "error reading temp.reg in row 3\n"},
        {"blank line mid-file", head + "2000 1 1 1" + rest + "\n2000 1 1 2" + rest, 47,
         "error reading temp.reg in row 3\n"},
        {"month 13", head + "2000 1 1 1" + rest + "2000 13 1 2" + rest, 47, "error reading temp.reg in row 3\n"},
        {"hour 25", head + "2000 1 1 1" + rest + "2000 1 1 25" + rest, 47, "error reading temp.reg in row 3\n"},
        {"year beyond 9999", head + "9223372036854775807 1 1 1" + rest, 47, "error reading temp.reg in row 2\n"},
        {"binary day 32", BinaryRegression({{2000, 1, 1, 1, kRecords[1].p}, {2000, 1, 32, 2, kRecords[1].p}}), 47,
         "error reading temp.reg in row 2\n"},
        {"binary year below 0", BinaryRegression({{-5, 1, 1, 1, kRecords[1].p}}), 47,
         "error reading temp.reg in row 1\n"},
        {"a folder", "", 49, "\nerror opening file temp.reg"},
        {"a skipped row", head + "2000 1 1 1" + rest + "2000 1 1 2" + rest + "2000 1 1 4" + rest, 52,
         "error in date column of temp.reg in row 4: 1.1.2000 4 h follows 1.1.2000 2 h, but the time step is 1 h\n"},
        {"binary repeated record", BinaryRegression({{2000, 1, 1, 1, kRecords[1].p}, {2000, 1, 1, 1, kRecords[1].p}}),
         52, "error in date column of temp.reg in row 2: 1.1.2000 1 h does not come after 1.1.2000 1 h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegressionRun t;
        t.section.method = 2;
        t.section.regressionfile = "temp.reg";
        // An empty body stands for the folder case, so a case that needs a real file must have
        // some content.
        if (c.body.empty())
            std::filesystem::create_directory("temp.reg");
        else
            MeteoTestBasin::Put("temp.reg", c.body);
        int error = 0;
        try {
            t.Build();
            // Some faults show only when a later row is read. Three steps are enough to reach the
            // last row of the longest case, and the loop ends early at the data end.
            for (int k = 0; k < 3 && !t.v->IsDataEnd(); ++k) t.Step();
        } catch (int e) {
            error = e;
        }
        EXPECT_EQ(error, c.error);
        EXPECT_NE(t.basin.log.str().find(c.message), std::string::npos) << t.basin.log.str();
    }
    // Blank lines at the end are no error.
    RegressionRun t;
    t.section.method = 2;
    t.section.regressionfile = "temp.reg";
    // The two-digit year 95 has to match the period in 1995, or the start date would not be found.
    MeteoTestBasin::Put("temp.reg", head + "95 1 1 1" + rest + "95 1 1 2" + rest + "\n\n");
    t.basin.Period(1, 1, 1, 1995, 6, 1, 1, 1995);
    t.Build();
    t.Step();
    t.Step();
    EXPECT_TRUE(t.v->IsDataEnd());
}

// ---------------------------------------------------------------- regions

namespace {

// Holds the grids that the region ranking and the weights work on, indexed from 1 like the model
// grids. Codes are set by the test before Compute; the other grids are filled by it.
struct RegionGrids : memory_handling {
    GridGeometry g;
    FloatMatrix zone, codes, r2, r3, w1, w2, w3;
    std::vector<RowRange> rows;
    RegressionRegions regions;
    std::ostringstream log;

    // The row ranges have one entry more than there are rows, because index 0 is unused. The zone
    // is 1 throughout, so the whole rectangle belongs to the basin.
    RegionGrids(int nrows, int ncols, float cellsize) : rows(static_cast<std::size_t>(nrows) + 1, RowRange{1, ncols}) {
        g = GridGeometry{ncols, nrows, 0, 0, cellsize, -9999.0f};
        for (FloatMatrix* m : {&zone, &codes, &r2, &r3, &w1, &w2, &w3}) *m = matrix(1, nrows, 1, ncols);
        for (int i = 1; i <= nrows; ++i)
            for (int j = 1; j <= ncols; ++j) zone[i][j] = 1;
    }
    // Rank must run first: it truncates the codes in place and fills the table and code map.
    // Invalid codes leave this method as a thrown int, with the text in log.
    void Compute(double distance) {
        regions.Rank(log, codes, "regions.asc", "defaults", zone, g);
        // The arrays are indexed by nearness, from 1. Entry 1 of the regions stays null because
        // the nearest region of a cell is its own, already held in codes.
        FloatMatrix* const r[4] = {nullptr, nullptr, &r2, &r3};
        FloatMatrix* const w[4] = {nullptr, &w1, &w2, &w3};
        regions.ComputeWeights(log, distance, codes, r, w, zone, rows.data(), g);
    }
};

}  // namespace

// Transition distance 1000 m on 100 m cells: W1 = d / 20 + 0.5 within 10 cells of the border.
TEST(RegressionRegions, TwoRegionWeightsCellByCell) {
    RegionGrids t(1, 30, 100);
    for (int j = 1; j <= 30; ++j) t.codes[1][j] = j <= 15 ? 4.7f : 9;  // a fractional code is truncated
    t.Compute(1000);
    ASSERT_EQ(t.regions.Count(), 2);
    EXPECT_EQ(t.regions.CodeMap()[4], 1);
    EXPECT_EQ(t.regions.CodeMap()[9], 2);
    // Columns 1 to 15 have the mean (1 + 15) / 2 = 8, and columns 16 to 30 have 23.
    EXPECT_DOUBLE_EQ(t.regions.Table()[1].col_mean, 8);
    EXPECT_EQ(t.regions.Table()[2].col, 23);
    for (int j = 1; j <= 30; ++j) {
        // Distance in cells to the first cell across the border between columns 15 and 16, so both
        // border cells have 1 and the weights 0.55 and 0.45.
        const int d = j <= 15 ? 16 - j : j - 15;
        // At exactly 10 cells the neighbour is still entered in r2, although its weight is 0.5 -
        // 10 / 20 = 0.
        const bool near = d <= 10;
        SCOPED_TRACE(j);
        EXPECT_FLOAT_EQ(t.codes[1][j], j <= 15 ? 4 : 9);
        EXPECT_NEAR(t.w1[1][j], near ? d / 20.0 + 0.5 : 1, 1e-6);
        EXPECT_NEAR(t.w2[1][j], near ? 0.5 - d / 20.0 : 0, 1e-6);
        EXPECT_FLOAT_EQ(t.r2[1][j], near ? (j <= 15 ? 9 : 4) : 0);
    }
}

// Region 1 in columns 1-2, region 2 above and region 3 below in columns 3-5; 200 m on 100 m cells.
TEST(RegressionRegions, ThreeRegionWeights) {
    RegionGrids t(5, 5, 100);
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 5; ++j) t.codes[i][j] = j <= 2 ? 1.0f : (i <= 2 ? 2.0f : 3.0f);
    t.Compute(200);
    ASSERT_EQ(t.regions.Count(), 3);
    // Cell (3, 3): nearest cells of region 2 at (2, 4) and of region 1 at (4, 2), both sqrt(2) away.
    EXPECT_NEAR(t.w1[3][3], 0.81586, 1e-5);
    // The two neighbours share the rest equally: 0.81586 + 2 * 0.09207 = 1.
    EXPECT_NEAR(t.w2[3][3], 0.09207, 1e-5);
    EXPECT_NEAR(t.w3[3][3], 0.09207, 1e-5);
    EXPECT_FLOAT_EQ(t.r2[3][3], 2);
    EXPECT_FLOAT_EQ(t.r3[3][3], 1);
    // Cell (3, 5): only region 2 within reach, 1 cell up: 1 / 4 + 0.5; cell (4, 5), 2 cells: 1.
    EXPECT_FLOAT_EQ(t.w1[3][5], 0.75f);
    EXPECT_FLOAT_EQ(t.w2[3][5], 0.25f);
    EXPECT_FLOAT_EQ(t.r2[3][5], 2);
    EXPECT_FLOAT_EQ(t.w3[3][5], 0);
    EXPECT_FLOAT_EQ(t.w1[4][5], 1);
    // Both other regions are 3 cells away here, beyond the 2 cells of the transition.
    EXPECT_FLOAT_EQ(t.w1[5][5], 1);
    // The weights have to add up to 1 in each cell, or blending equal regression values would
    // change them.
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 5; ++j) EXPECT_NEAR(t.w1[i][j] + t.w2[i][j] + t.w3[i][j], 1, 1e-6) << i << "," << j;
}

// Ranks follow the ascending codes, not the order in the grid: 5, 3, 32767 get the ranks 2, 1, 3.
// The second part gives codes outside the range and one region too many.
TEST(RegressionRegions, RankingAndCodeErrors) {
    {
        RegionGrids t(1, 3, 100);
        const float codes[3] = {5, 3, 32767};
        for (int j = 1; j <= 3; ++j) t.codes[1][j] = codes[j - 1];
        t.Compute(0);  // distance 0 becomes 0.01: every cell keeps its own region alone
        EXPECT_EQ(t.regions.CodeMap()[3], 1);
        EXPECT_EQ(t.regions.CodeMap()[5], 2);
        EXPECT_EQ(t.regions.CodeMap()[32767], 3);
        EXPECT_EQ(t.regions.MaxCode(), 32767);
        for (int j = 1; j <= 3; ++j) EXPECT_FLOAT_EQ(t.w1[1][j], 1);
    }
    struct Case {
        std::vector<float> codes;
        int error;
        const char* message;
    };
    // 0.5 fails because it is truncated to 0, and the nodata value -9999 fails because the cell
    // lies inside the zone. The empty list is replaced below by the codes 1 to 31, one more than
    // the limit.
    const std::vector<Case> cases = {
        {{1, 0}, 3, "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)!\n"},
        {{1, -9999}, 3, "invalid region code in regions.asc!"},
        {{1, 0.5f}, 3, "invalid region code in regions.asc!"},
        {{1, 32768}, 3, "invalid region code in regions.asc!"},
        {std::vector<float>(), 4, "too much zones in regions.asc, (max. 30)!\n"},
    };
    for (const Case& c : cases) {
        std::vector<float> codes = c.codes;
        if (codes.empty())
            for (int k = 1; k <= 31; ++k) codes.push_back(static_cast<float>(k));
        RegionGrids t(1, static_cast<int>(codes.size()), 100);
        for (std::size_t j = 0; j < codes.size(); ++j) t.codes[1][static_cast<long>(j) + 1] = codes[j];
        int error = 0;
        try {
            t.Compute(100);
        } catch (int e) {
            error = e;
        }
        EXPECT_EQ(error, c.error);
        EXPECT_NE(t.log.str().find(c.message), std::string::npos) << t.log.str();
    }
}

// Two regions on a 1 x 6 basin of 100 m cells, 200 m transition: columns 3 and 4 blend 0.75 and
// 0.25. The first set gives 10, the second 20; then the second set's record is missing.
TEST(Regression, RegionsBlendAndANeighboursMissingRecordIsMissing) {
    RegressionRun t(1, 6, 100);
    RegionGrids regions(1, 6, 100);
    for (int j = 1; j <= 6; ++j) regions.codes[1][j] = j <= 3 ? 1.0f : 2.0f;
    regions.Compute(200);
    gridpool& pool = t.basin.pool;
    // The variable gets these grids through the pool by name. The pool holds pointers to them, so
    // the changes made to regions further down take effect without another Build.
    const std::pair<const char*, FloatMatrix*> grids[] = {{"regression_regions", &regions.codes},
                                                          {"regression_weights1", &regions.w1},
                                                          {"regression_regions2", &regions.r2},
                                                          {"regression_weights2", &regions.w2}};
    int k = 6;
    for (const auto& [name, grid] : grids) {
        pool[k].filename = std::string(name) + ".asc";
        pool[k].name = name;
        pool[k].grid = grid;
        ++k;
    }
    // These are filled by Rank, so they can only be copied after Compute.
    t.basin.settings.regiontable = regions.regions.Table();
    t.basin.settings.nregions = regions.regions.Count();
    t.basin.settings.maxregioncode = regions.regions.MaxCode();
    t.basin.settings.regioncodemap = regions.regions.CodeMap();
    t.basin.Period(1, 1, 1, 2000, 2, 1, 1, 2000);
    t.section.method = 2;
    // One file for each region, in the order of their ranks.
    t.section.regressionfile = "one.reg\ntwo.reg";
    const float m = kMissing;
    // With zero slopes and borders at 0 and 10000, an elevation between them gives b2 alone, so
    // the set is a constant 10.
    MeteoTestBasin::Put("one.reg", TextRegression({{2000, 1, 1, 1, {10, 0, 0, 10, 0, 10000, 0, 0, m, 0, 0}},
                                                   {2000, 1, 1, 2, {10, 0, 0, 10, 0, 10000, 0, 0, m, 0, 0}}}));
    // Only b1 is missing in the second record; that makes the whole set missing, even for
    // elevations in the middle layer.
    MeteoTestBasin::Put("two.reg", TextRegression({{2000, 1, 1, 1, {20, 0, 0, 20, 0, 10000, 0, 0, m, 0, 0}},
                                                   {2000, 1, 1, 2, {m, 0, 0, 20, 0, 10000, 0, 0, m, 0, 0}}}));
    t.Build();
    t.Step();
    // Column 3 is 0.75 * 10 + 0.25 * 20 = 12.5, and column 4 is 0.75 * 20 + 0.25 * 10 = 17.5.
    ExpectGrid(t.Grid(), {10, 10, 12.5, 17.5, 20, 20});
    t.Step();
    // Columns 4 to 6 lie in the region whose own set is missing and keep their values. Column 3
    // has its own set but lacks the neighbour's, and becomes missing instead of falling back to
    // 10.
    ExpectGrid(t.Grid(), {10, 10, -10000, 17.5, 20, 20});

    // A point outside the grid takes the regions at the nearest centroid cell (1, 2); with no
    // weight above 0 there, the nearest region's own set alone.
    EXPECT_FLOAT_EQ(t.v->RegressionValueAt(0, 0, 0, 0, 500), 10);
    // The neighbour's weight is already 0 in column 2, which is 2 cells from region 2: 0.5 - 2 / 4
    // = 0.
    regions.w1[1][2] = 0;
    EXPECT_FLOAT_EQ(t.v->RegressionValueAt(0, 0, 0, 0, 500), 10);
    // A code the map does not know is a missing set.
    regions.codes[1][6] = 7;
    EXPECT_FLOAT_EQ(t.v->RegressionValueAt(1, 6, 0, 0, 500), -10000);
}

// Walks through the three outcomes of method 3: both terms present, only inverse distance, only
// regression.
TEST(Regression, Method3CombinesRegressionAndInverseDistance) {
    RegressionRun t;
    t.basin.Period(1, 1, 1, 2000, 10, 1, 1, 2000);
    t.section.method = 3;
    t.section.regressionfile = "temp.reg";
    MeteoTestBasin::Put("stations.txt", StationFileText({500, 500}, {0, 2000}, {0, 0},
                                                        {"2000 1 1 1 10 10", "2000 1 1 2 10 20",
                                                         "2000 1 1 3 -99999 -99999", "2000 1 1 4 10 10"}));
    // Below 1000 the regression is a constant 4, so the share of each term can be read from the
    // result.
    const std::vector<float> p = {4, 0, 1000, 0, 0, 2000, 0, 0, kMissing, 0, 0};
    std::vector<float> missing = p;
    missing[0] = kMissing;
    MeteoTestBasin::Put("temp.reg",
                        TextRegression({{2000, 1, 1, 1, p}, {2000, 1, 1, 2, missing}, {2000, 1, 1, 3, p}}));
    t.Build();
    t.Step();
    // Both stations have 10, so inverse distance gives 10 everywhere, and equal shares give (4 +
    // 10) / 2 = 7.
    ExpectGrid(t.Grid(), std::vector<double>(9, 7));
    t.Step();
    // The regression is missing, leaving the stations with 10 and 20. Only the middle column,
    // indices 1, 4 and 7, is equally far from both and has the plain mean 15.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.Grid()[static_cast<std::size_t>(i * 3 + 1)], 15, 1e-4) << i;
    t.Step();
    // Both stations are missing, so the regression stands alone.
    ExpectGrid(t.Grid(), std::vector<double>(9, 4));
    // The station file still has a row for 4 h; the end of the regression file is enough to end
    // the data.
    EXPECT_TRUE(t.v->IsDataEnd());
}

// Method 3 never blends the missing value.
TEST(Combination, RegressionAndIdwTerms) {
    float r = 0;
    // The factor 0.25 belongs to the second term: 0.75 * 10 + 0.25 * 20 = 12.5.
    EXPECT_TRUE(meteointerpol::CombineRegressionAndIdw(10, 20, 0.25f, 9999, r));
    EXPECT_FLOAT_EQ(r, 12.5f);
    EXPECT_TRUE(meteointerpol::CombineRegressionAndIdw(10, -10000, 0.25f, 9999, r));
    // The remaining term counts in full; it is not scaled to 0.75 * 10.
    EXPECT_EQ(r, 10);
    EXPECT_TRUE(meteointerpol::CombineRegressionAndIdw(-10000, 20, 0.25f, 9999, r));
    EXPECT_EQ(r, 20);
    // With both terms missing only the return value tells the caller, so it has to be checked
    // before r is used.
    EXPECT_FALSE(meteointerpol::CombineRegressionAndIdw(-10000, -10000, 0.25f, 9999, r));
}
