// The anisotropy ellipse: rotated stations and cells, its limits, and the station spacing
// in rotated coordinates.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/MeteoVariable.h"

// Ratio 0.5 along the main axis: with slope 0 a station 2000 m east counts as 1000 m away and
// one 2000 m north as 2000 m; with slope 60 degrees the axes turn.
TEST(Anisotropy, DistancesAlongTheMainAxisAreShortened) {
    struct Case {
        const char* slope;
        double cell;  // bottom-left cell at (0, 0); A 2000 m east (10), B 2000 m north (20)
    };
    const double da = 0.5 * 2000 * std::cos(60 * M_PI / 180), ea = 2000 * std::sin(60 * M_PI / 180);
    const double db = 0.5 * 2000 * std::cos(30 * M_PI / 180), eb = 2000 * std::sin(30 * M_PI / 180);
    const double wa = 1 / (da * da + ea * ea), wb = 1 / (db * db + eb * eb);
    const Case cases[] = {
        {"0", (10 / 1e6 + 20 / 4e6) / (1 / 1e6 + 1 / 4e6)},
        {"-60", (10 * wa + 20 * wb) / (wa + wb)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slope);
        Variable t;
        t.section.ratio = "0.5";
        t.section.slope = c.slope;
        t.Build({"2000 1 1 1 10 20"}, {1, 1}, {2000, 0}, {0, 2000});
        t.Step();
        EXPECT_NEAR(t.Grid()[6], c.cell, 1e-3);
        EXPECT_EQ(t.basin.pool[t.v->GetRotatedIndex(0)].name, "CoordXRot_temperature");
        EXPECT_EQ(t.basin.pool[t.v->GetRotatedIndex(1)].name, "CoordYRot_temperature");
    }
}

// The rotated cell coordinates turn about the grid's lower-left corner; the nearest station
// and the scenario table are found by map coordinates.
TEST(Anisotropy, RotatedCellsAndMapCoordinates) {
    Variable t;
    t.section.method = 4;
    t.section.ratio = "0.5";
    t.section.slope = "45";
    t.section.scenario = "1 SzenUse\n1 SzenMeth\n2 SzenNum\n0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                         "2000 0 5 5 5 5 5 5 5 5 5 5 5 5\n";
    t.Build({"2000 1 1 1 10 20"}, {1, 1}, {0, 2000}, {0, 0});
    t.Step();
    ExpectGrid(t.Grid(), {10, 25, 25, 10, 25, 25, 10, 25, 25});
    const FloatMatrix& rx = t.basin.Grid("CoordXRot_temperature");
    const FloatMatrix& ry = t.basin.Grid("CoordYRot_temperature");
    EXPECT_NEAR(rx[1][1], 2000 * std::cos(M_PI / 4), 1e-2);  // (0, 2000) turned by -45 degrees
    EXPECT_NEAR(ry[1][1], 2000 * std::sin(M_PI / 4), 1e-2);
    EXPECT_NEAR(rx[3][3], 2000 * std::cos(M_PI / 4), 1e-2);  // (2000, 0)
    EXPECT_NEAR(ry[3][3], -2000 * std::sin(M_PI / 4), 1e-2);
}

TEST(Anisotropy, ValuesOutOfRangeStopWith54) {
    struct Case {
        const char* slope;
        const char* ratio;
        const char* message;
    };
    const Case cases[] = {
        {"0", "0", "ratio of anisotropy has to range from +1 to >0 liegen\n"},
        {"0", "-0.5", "ratio of anisotropy has to range from +1 to >0 liegen\n"},
        {"0", "1.5", "ratio of anisotropy has to range from +1 to >0 liegen\n"},
        {"91", "1", "anisotropy slope has to range from -90 to +90 degree \n"},
        {"-91", "0.5", "anisotropy slope has to range from -90 to +90 degree \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slope) + " " + c.ratio);
        Variable t;
        t.section.slope = c.slope;
        t.section.ratio = c.ratio;
        MeteoTestBasin::Put("stations.txt", StationFileText(kAlt, kX, kY, {"2000 1 1 1 1 2"}));
        t.basin.WriteControlFile(t.section.Text("temperature"));
        EXPECT_EQ(t.basin.MakeError("temperature"), 54);
        EXPECT_NE(t.basin.log.str().find(c.message), std::string::npos);
    }
}

TEST(Anisotropy, StationSpacingOfAMesh) {
    Variable t;
    std::vector<double> a, x, y;
    std::string row = "2000 1 1 1";
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            a.push_back(1);
            x.push_back(j * 1000.0);
            y.push_back(i * 500.0);
            row += " 1";
        }
    t.Build({row}, a, x, y);
    EXPECT_EQ(t.v->GetHorizontalSpacing(), 1000);
    EXPECT_EQ(t.v->GetVerticalSpacing(), 500);
    EXPECT_NE(t.basin.log.str().find("avg. horizontal distance: 1000 m\navg. vertical   distance: 500 m\n"),
              std::string::npos);
    Variable line;
    line.Build({"2000 1 1 1 1 2"});
    EXPECT_EQ(line.v->GetVerticalSpacing(), -9999);
}

