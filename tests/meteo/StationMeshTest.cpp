// Bilinear and cubic-spline interpolation of a meteorological variable on a station mesh.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/MeteoTestBasin.h"
#include "support/TestModelObject.h"

namespace {

struct Station {
    double x, y;
};

// A variable on a basin of nrows x ncols cells of the given size with lower-left corner (0, 0).
struct MeshVariable {
    TempDir dir;
    MeteoTestBasin basin;
    MeteoSection section;
    std::unique_ptr<meteointerpol> v;

    MeshVariable(int nrows, int ncols, float cellsize) : basin(nrows, ncols, cellsize) {}

    static std::string Values(const std::vector<double>& values) {
        std::ostringstream s;
        s.precision(10);
        for (double d : values) s << d << " ";
        return s.str();
    }
    // next: the first file's values of the second step (the first step's when empty).
    void Build(int method, const std::vector<Station>& st, const std::vector<double>& values,
               const std::vector<double>& values2 = {}, const std::vector<double>& next = {}) {
        std::vector<double> alt, x, y;
        for (const Station& s : st) {
            alt.push_back(500);
            x.push_back(s.x);
            y.push_back(s.y);
        }
        std::vector<std::string> rows = HourlyRows(Date{1, 1, 1, 2000}, 2, Values(values));
        if (!next.empty()) rows[1] = "2000 1 1 2 " + Values(next);
        MeteoTestBasin::Put("stations.txt", StationFileText(alt, x, y, rows));
        std::vector<double> second = values2.empty() ? std::vector<double>(st.size(), 0.0) : values2;
        MeteoTestBasin::Put("stations2.txt",
                            StationFileText(alt, x, y, HourlyRows(Date{1, 1, 1, 2000}, 2, Values(second))));
        section.method = method;
        basin.WriteControlFile(section.Text("temperature"));
        v = basin.Make("temperature");
    }
    void Step() {
        long h, d, m, y;
        v->GetCurrentDate(h, d, m, y);
        v->InterpolateTimeStep(h, d, m, y);
    }
    float At(int i, int j) const { return basin.Grid("temperature")[i][j]; }
    double X(int j) const { return basin.cx[1][j]; }
    double Y(int i) const { return basin.cy[i][1]; }
};

// Stations on a regular mesh: columns x0 + i * H along the mesh's x axis, rows y0 + j * V along
// its y axis, the axes turned by deg degrees.
std::vector<Station> Lattice(double x0, double y0, int ilo, int ihi, int jlo, int jhi, double H, double V,
                             double deg = 0) {
    const double a = deg * 3.14159265358979 / 180;
    std::vector<Station> st;
    for (int i = ilo; i <= ihi; ++i)
        for (int j = jlo; j <= jhi; ++j)
            st.push_back({x0 + i * H * std::cos(a) - j * V * std::sin(a), y0 + i * H * std::sin(a) + j * V * std::cos(a)});
    return st;
}

std::vector<double> Field(const std::vector<Station>& st, const std::function<double(double, double)>& f) {
    std::vector<double> v;
    for (const Station& s : st) v.push_back(f(s.x, s.y));
    return v;
}

}  // namespace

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

// ---------------------------------------------------------------- splines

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
