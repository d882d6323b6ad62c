// Cubic-spline interpolation of a meteorological variable on a station mesh.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MeshVariable.h"

TEST(SplineMesh, MeshColumnsFromWestToEastAndStationsFromNorthToSouth) {
    MeshVariable t(4, 4, 500);
    const auto st = Lattice(0, 0, 0, 4, 0, 3, 1000, 1000);  // 5 columns of 4 stations, south first
    t.Build(7, st, std::vector<double>(st.size(), 1.0));
    ASSERT_EQ(t.v->GetMeshRows(), 4);
    ASSERT_EQ(t.v->GetMeshColumns(), 5);
    for (int j = 1; j <= 5; ++j)
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(t.v->GetMeshStation(i, j), (j - 1) * 4 + (4 - i) + 1);
}

TEST(SplineMesh, ColumnsOfDifferentLengthAreError70) {
    MeshVariable t(4, 4, 500);
    std::vector<Station> st = {{0, 0}, {0, 1000}, {0, 2000}, {1000, 0}, {1000, 1000}, {1000, 2000}, {1000, 3000}};
    try {
        t.Build(7, st, std::vector<double>(st.size(), 1.0));
        FAIL() << "no error";
    } catch (int e) {
        EXPECT_EQ(e, 70);
    }
    EXPECT_NE(t.basin.log.str().find("Error converting the station coordinates into a grid:\nThe actual version"),
              std::string::npos);
}

// Column values 0, 1, 0, 1 from south to north give the natural spline's second derivatives
// 0, -4, 4, 0 (per node spacing squared): 0.75, 0.5 and 0.25 midway. Along the rows the values
// grow linearly, and each cell takes the row spline two working cells east of it.
TEST(SplineMesh, ColumnAndRowSplinesMatchHandWorkedValues) {
    MeshVariable t(7, 6, 500);  // cells at x 0..2500, y 0..3000
    const auto st = Lattice(0, 0, 0, 5, 0, 3, 1000, 1000);
    auto g = [](double y) {
        const int r = static_cast<int>(std::lround(y / 1000));
        return r % 2 == 0 ? 0.0 : 1.0;
    };
    t.Build(7, st, Field(st, [&](double x, double y) { return 0.001 * x + g(y); }));
    t.Step();
    const double column[8] = {0, 0 /* top: no spline */, 0.25, 0, 0.5, 1, 0.75, 0};
    for (int i = 2; i <= 7; ++i)
        for (int j = 1; j <= 6; ++j)
            EXPECT_NEAR(t.At(i, j), 0.001 * (t.X(j) + 1000) + column[i], 1e-4) << i << "," << j;
}

TEST(SplineMesh, MissingNodeAndSecondFileFallBackToInverseDistance) {
    MeshVariable t(7, 6, 500);
    const auto st = Lattice(0, 0, 0, 5, 0, 3, 1000, 1000);
    std::vector<double> v(st.size(), 4.0), g(st.size(), 0.001);
    v[0] = 0;  // one differing value, so that the mesh is interpolated
    g[13] = -99999;  // the second file misses the node (3000, 1000)
    t.Build(8, st, v, g);
    t.Step();
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 6; ++j) {
            const float c = t.At(i, j);
            EXPECT_TRUE(std::isfinite(c));
            EXPECT_GT(c, -1.0f) << i << "," << j;
            EXPECT_LT(c, 5.5f) << i << "," << j;
        }
}

// A step at which every station of the first file is missing leaves every cell as it was, as
// with the other station methods.
TEST(SplineMesh, AllStationsMissingKeepTheCellsOfThePreviousStep) {
    for (int method : {7, 8}) {
        SCOPED_TRACE(method);
        MeshVariable t(4, 4, 500);
        const auto st = Lattice(0, 0, 0, 4, 0, 3, 1000, 1000);
        t.Build(method, st, Field(st, [](double x, double y) { return 1 + 0.001 * x + 0.002 * y; }),
                std::vector<double>(st.size(), 0.001), std::vector<double>(st.size(), -99999));
        t.Step();
        std::vector<float> first;
        for (int i = 1; i <= 4; ++i)
            for (int j = 1; j <= 4; ++j) first.push_back(t.At(i, j));
        EXPECT_GT(first[0], 1.0f);
        t.v->AdvanceTimeStep();
        t.Step();
        for (int i = 1; i <= 4; ++i)
            for (int j = 1; j <= 4; ++j) EXPECT_EQ(t.At(i, j), first[static_cast<std::size_t>((i - 1) * 4 + j - 1)]) << i << "," << j;
    }
}
