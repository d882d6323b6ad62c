// Bilinear interpolation of a meteorological variable on a station mesh, and its fall-back to
// inverse distance where the stations form no mesh.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/MeshVariable.h"


// ---------------------------------------------------------------- bilinear

TEST(BilinearMesh, AxisParallelMeshReproducesALinearField) {
    MeshVariable t(9, 9, 500);  // cells at 0..4000
    const auto st = Lattice(0, 0, 0, 4, 0, 4, 1000, 1000);
    auto f = [](double x, double y) { return 10 + 0.002 * x + 0.003 * y; };
    t.Build(5, st, Field(st, f));
    EXPECT_EQ(t.v->GetSlope(), 0.0f);
    EXPECT_EQ(t.v->GetRatio(), 1.0f);
    EXPECT_EQ(t.v->GetRotatedIndex(0), -1);
    t.Step();
    // Cells inside the mesh; the east and north edges have no mesh cell beyond them.
    for (int i = 2; i <= 9; ++i)
        for (int j = 1; j <= 8; ++j) EXPECT_NEAR(t.At(i, j), f(t.X(j), t.Y(i)), 1e-4) << i << "," << j;
    // A cell at a node takes the node's value; the corners of the cell at (0, 0).
    EXPECT_NEAR(t.At(9, 1), 10.0, 1e-6);
    EXPECT_EQ(t.v->GetCorner(2, 9, 1), 1);  // SW: the station at (0, 0)
    EXPECT_EQ(t.v->GetCorner(1, 9, 1), 7);  // NE: (1000, 1000)
}

TEST(BilinearMesh, TiltedMeshIsRotatedAndReproducesALinearField) {
    MeshVariable t(8, 8, 500);  // cells at 0..3500
    // Closer along the mesh's x axis, so that every nearest neighbour lies at 30 degrees.
    const auto st = Lattice(0, 0, -3, 7, -5, 4, 1000, 1500, 30);
    auto f = [](double x, double y) { return 5 - 0.001 * x + 0.004 * y; };
    t.Build(5, st, Field(st, f));
    EXPECT_NEAR(t.v->GetSlope(), 30 * 0.017453292519944444, 1e-6);
    EXPECT_EQ(t.v->GetRatio(), 0.995f);
    // The rotated grids take the first free entries behind the result grid.
    EXPECT_EQ(t.v->GetRotatedIndex(0), 7);
    EXPECT_EQ(t.v->GetRotatedIndex(1), 8);
    EXPECT_EQ(t.basin.pool[7].name, "CoordXRot_temperature");
    EXPECT_EQ(t.basin.pool[8].name, "CoordYRot_temperature");
    t.Step();
    for (int i = 1; i <= 8; ++i)
        for (int j = 1; j <= 8; ++j) EXPECT_NEAR(t.At(i, j), f(t.X(j), t.Y(i)), 2e-3) << i << "," << j;
}

TEST(BilinearMesh, MeanDirectionOfSixtyDegreesIsASlopeOfMinusThirty) {
    MeshVariable t(4, 4, 500);
    const auto st = Lattice(0, 0, 0, 3, 0, 3, 1000, 1500, 60);
    t.Build(5, st, std::vector<double>(st.size(), 1.0));
    EXPECT_NEAR(t.v->GetSlope(), -30 * 0.017453292519944444, 1e-6);
}

TEST(BilinearMesh, MissingCornerAndElevationTerm) {
    MeshVariable t(9, 9, 500);
    const auto st = Lattice(0, 0, 0, 4, 0, 4, 1000, 1000);
    auto f = [](double x, double y) { return 10 + 0.002 * x + 0.003 * y; };
    std::vector<double> v = Field(st, f);
    v[6] = -99999;  // station 7 at (1000, 1000) reports nothing
    std::vector<double> g(st.size(), -0.005);
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 9; ++j) t.basin.dem[i][j] = 1000;
    t.Build(6, st, v, g);
    t.Step();
    // Away from station 7 the bilinear value plus the elevation term; next to it inverse distance.
    EXPECT_NEAR(t.At(3, 5), f(t.X(5), t.Y(3)) - 5, 1e-4);
    EXPECT_GT(std::fabs(t.At(8, 2) - (f(t.X(2), t.Y(8)) - 5)), 1e-3);
}

TEST(BilinearMesh, AllEqualValuesKeepTheElevationTerm) {
    MeshVariable t(5, 5, 500);
    const auto st = Lattice(0, 0, 0, 2, 0, 2, 1000, 1000);
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 5; ++j) t.basin.dem[i][j] = 1000;
    for (int method : {6, 8}) {
        SCOPED_TRACE(method);
        t.Build(method, st, std::vector<double>(st.size(), 2.0), std::vector<double>(st.size(), -0.005));
        t.v->AdvanceTimeStep();  // a record read by the step sets the all-equal flag
        t.Step();
        for (int i = 1; i <= 5; ++i)
            for (int j = 1; j <= 5; ++j) EXPECT_NEAR(t.At(i, j), -3.0, 1e-4) << i << "," << j;
        t.v.reset();
        for (int k = 6; k < gridpool::kFull; ++k) t.basin.pool[k] = gridinfo{};
    }
}

// Too few stations for a mesh: every cell takes the inverse-distance value.
TEST(StationMesh, OneOrTwoStationsFallBackToInverseDistance) {
    const std::vector<std::vector<Station>> sets = {{{1000, 1000}}, {{0, 0}, {2000, 0}}, {{0, 0}, {0, 2000}}};
    for (int method : {5, 6, 7, 8})
        for (const auto& st : sets) {
            SCOPED_TRACE(std::to_string(method) + " with " + std::to_string(st.size()));
            MeshVariable t(3, 3, 1000);
            std::vector<double> v;
            for (std::size_t k = 0; k < st.size(); ++k) v.push_back(static_cast<double>(k + 1));
            t.Build(method, st, v);
            t.Step();
            for (int i = 1; i <= 3; ++i)
                for (int j = 1; j <= 3; ++j) {
                    const float c = t.At(i, j);
                    EXPECT_GE(c, 1.0f);
                    EXPECT_LE(c, static_cast<float>(st.size()));
                }
            if (st.size() == 1) {
                EXPECT_EQ(t.At(2, 2), 1.0f);
            }
        }
}
