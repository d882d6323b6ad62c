// The precipitation correction: station values for wind and for rain or snow, the refit of
// the regression layers, and the notice when no variable is called "precipitation".

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "meteo/precicorrclass.h"
#include "support/MeteoTestBasin.h"
#include "support/TestModelObject.h"

namespace {

// Threshold 0; rain 1.05 + 0.01 per m/s, snow 1.2 + 0.1 per m/s.
const std::string kCorrection =
    "[precipitation_correction]\n1 do_it\n0 threshold\n1.05 rain constant\n0.01 rain slope\n1.2 snow constant\n0.1 "
    "snow slope\n";

const std::vector<double> kAlt{500, 500, 500, 500};
const std::vector<double> kX{0, 2000, 0, 2000};
const std::vector<double> kY{0, 0, 2000, 2000};

struct Correction {
    TempDir dir;
    MeteoTestBasin basin;
    std::string control = kCorrection;
    std::string scaling = "1.0";
    precicorrclass::Variables vars = precicorrclass::Variables(1);
    std::vector<std::string> names = std::vector<std::string>(1);
    std::unique_ptr<precicorrclass> pc;

    // A variable interpolated from the nearest station, with two hourly records.
    void Station(const std::string& name, const std::string& first, const std::string& second) {
        MeteoSection s;
        s.method = 4;
        s.scaling = scaling;
        s.stationline = name + ".txt";
        s.resultgrid = name + ".grd";
        s.statline = name + ".stat 0";
        MeteoTestBasin::Put(name + ".txt", StationFileText(kAlt, kX, kY,
                                                           {"2000 1 1 1 " + first, "2000 1 1 2 " + second}));
        control += s.Text(name);
        names.push_back(name);
    }
    // A variable read from a grid list, one 3 x 3 grid (rows given from the top) per hourly row.
    void GridList(const std::string& name, const std::vector<std::string>& grids) {
        MeteoSection s;
        s.method = 9;
        s.scaling = scaling;
        s.stationline = name + ".lst";
        s.resultgrid = name + ".grd";
        s.statline = name + ".stat 0";
        std::string list = "h\nh\nh\nh\nh\n";
        for (std::size_t k = 0; k < grids.size(); ++k) {
            const std::string file = name + std::to_string(k + 1) + ".asc";
            MeteoTestBasin::Put(file, "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n" +
                                          grids[k]);
            list += "2000 1 1 " + std::to_string(k + 1) + " " + file + "\n";
        }
        MeteoTestBasin::Put(name + ".lst", list);
        control += s.Text(name);
        names.push_back(name);
    }
    void Regression(const std::string& name, const std::string& record) {
        MeteoSection s;
        s.method = 2;
        s.regressionfile = name + ".reg";
        s.resultgrid = name + ".grd";
        s.statline = name + ".stat 0";
        MeteoTestBasin::Put(name + ".reg", "jr mo b1 a1 h1 b2 a2 h2 b3 a3 c0 cx cy\n2000 1 1 1 " + record + "\n");
        control += s.Text(name);
        names.push_back(name);
    }
    void Build() {
        basin.WriteControlFile(control);
        for (std::size_t k = 1; k < names.size(); ++k) vars.push_back(basin.Make(names[k]));
        int status = -1;
        pc = std::make_unique<precicorrclass>(status, basin.log, vars, names, basin.settings.controlfile,
                                              static_cast<int>(names.size()) - 1, 0);
        ASSERT_EQ(status, 0) << basin.log.str();
        pc->SetMaxElevation(3000);
    }
    meteointerpol& Var(int k) { return *vars[static_cast<std::size_t>(k)]; }
};

}  // namespace

TEST(PrecipitationCorrection, StationFactorsForRainAndSnowWithWind) {
    struct Case {
        const char* name;
        bool temperature, wind;
        const char* temps;
        std::vector<double> want;
    };
    const double m = -10000;  // the missing value of nodata 9999
    const Case cases[] = {
        {"rain above 0, snow at and below", true, true, "3 -2 0 3", {11, 17, 17, m}},
        {"missing temperatures count as rain", true, true, "-99999 -99999 -99999 -99999", {11, 11, 11, m}},
        {"no wind: the constants", true, false, "3 -2 0 3", {10.5, 12, 12, m}},
        {"no temperature: rain", false, true, "", {11, 11, 11, m}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Correction t;
        t.Station("precipitation", "10 10 10 -99999", "10 10 10 10");
        if (c.temperature) t.Station("temperature", c.temps, c.temps);
        if (c.wind) t.Station("wind_speed", "5 5 5 5", "5 5 5 5");
        t.Build();
        t.pc->CorrectPrecipitation();
        const std::vector<double>& v = t.Var(1).GetStationValues(0);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(v[k + 1], c.want[k], 1e-9) << k;
    }
}

// All values equal before the correction, different after it: the grid shows the corrected ones.
TEST(PrecipitationCorrection, AllEqualValuesThatTheCorrectionMakesDifferentAreInterpolated) {
    Correction t;
    t.Station("precipitation", "1 1 1 1", "10 10 10 10");
    t.Station("temperature", "3 -2 3 3", "3 -2 3 3");
    t.Station("wind_speed", "5 5 5 5", "5 5 5 5");
    t.Build();
    for (int k = 1; k <= 3; ++k) t.Var(k).AdvanceTimeStep();
    t.pc->CorrectPrecipitation();
    t.Var(1).InterpolateTimeStep(2, 1, 1, 2000);
    const FloatMatrix& g = t.basin.Grid("precipitation");
    EXPECT_FLOAT_EQ(g[3][1], 11.0f);  // nearest to the station at (0, 0)
    EXPECT_FLOAT_EQ(g[3][3], 17.0f);  // nearest to the station at (2000, 0)
}

// Without temperature and wind every sample is multiplied by 1.05, so each refitted layer is
// 1.05 times the old one; the layers are then joined.
TEST(PrecipitationCorrection, RegressionLayersAreRefittedAndJoined) {
    struct Case {
        const char* name;
        const char* record;  // b1 a1 h1 b2 a2 h2 b3 a3 c0 cx cy
        std::vector<std::pair<float, double>> want;  // elevation, value after the correction
    };
    const Case cases[] = {
        // Layers 2 and 3; h2 moves to where they meet: (1.05 - 2.1) / (0.000525 - 0.00105) = 2000.
        {"h1 = 0", "0 0 0 1 0.001 1000 2 0.0005 -99999 0 0", {{500, 1.575}, {1500, 2.625}, {2500, 3.4125}}},
        // Layer 2 becomes the line from layer 1 at 500 (1.05) to layer 3 at 1500 (4.725).
        {"h1 > 0", "0 0.002 500 9 9 1500 3 0.001 -99999 0 0", {{250, 0.525}, {1000, 2.8875}, {2000, 5.25}}},
        // h2 = h1: no joining line; layer 2 keeps its parameters.
        {"h1 = h2", "0 0.002 500 9 0.5 500 3 0.001 -99999 0 0", {{250, 0.525}, {500, 259}, {2000, 5.25}}},
        // A missing b1 leaves the set alone.
        {"b1 missing", "-99999 0.002 500 9 0.5 1500 3 0.001 -99999 0 0", {{1000, -10000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Correction t;
        t.Regression("precipitation", c.record);
        t.Build();
        t.pc->CorrectPrecipitation();
        std::vector<double> s(4, 0.0);
        for (const auto& [z, want] : c.want)
            EXPECT_NEAR(t.Var(1).ValueAtPoint(s.data(), 1000, 1000, z), want, 1e-4) << z;
    }
}

TEST(PrecipitationCorrection, NoPrecipitationVariableLeavesANoticeAndCorrectsNothing) {
    Correction t;
    t.Station("Precipitation", "10 10 10 10", "10 10 10 10");
    t.Station("temperature", "3 3 3 3", "3 3 3 3");
    t.Build();
    EXPECT_EQ(t.pc->IsOn(), 0);
    t.pc->CorrectPrecipitation();
    EXPECT_EQ(t.Var(1).GetStationValues(0)[1], 10.0);
    std::ifstream in("modell.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Es erfolgt keine Niederschlagskorrektur, da [Niederschlag] in run.cntrl nicht gefunden wurde!\n\n");
}

// A point outside the grid takes the nearest edge cell; a missing value is not scaled.
TEST(PrecipitationCorrection, ValueAtPointOutsideTheGridAndMissingValues) {
    Correction t;
    t.scaling = "2.0";
    t.Station("temperature", "1 2 3 -99999", "1 2 3 4");
    t.Build();
    std::vector<double> s(5, 0.0);
    EXPECT_FLOAT_EQ(t.Var(1).ValueAtPoint(s.data(), -5000, -5000, 0), 2.0f);
    // No station is near enough to a point this far away; the cell is still clamped to the grid.
    EXPECT_FLOAT_EQ(t.Var(1).ValueAtPoint(s.data(), 1e30f, -1e30f, 0), -10000.0f);
}

// A temperature read from grids: each station takes the cell of the current grid that holds it.
TEST(PrecipitationCorrection, TemperatureFromAGridListAtTheStations) {
    Correction t;
    t.GridList("temperature", {"5 5 5\n5 5 5\n-5 5 5\n", "5 5 5\n5 5 5\n5 5 5\n"});
    t.Station("precipitation", "10 10 10 10", "10 10 10 10");
    t.Build();
    t.pc->CorrectPrecipitation();
    const std::vector<double> want = {-10000, 12, 10.5, 10.5, 10.5};  // the first station in snow
    const std::vector<double>& got = t.Var(2).GetStationValues(0);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 1; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << k;
}

// The grid of the current row at the point's cell (clamped to the grid), scaled; once the step
// is interpolated, the cell's finished value; after the step, the next row's grid.
TEST(PrecipitationCorrection, ValueAtPointOfAGridList) {
    Correction t;
    t.scaling = "2.0";
    t.GridList("temperature", {"1 2 3\n4 5 6\n7 8 9\n", "10 20 30\n40 50 60\n70 80 90\n"});
    t.Build();
    std::vector<double> s(5, 0.0);
    meteointerpol& v = t.Var(1);
    EXPECT_FLOAT_EQ(v.ValueAtPoint(s.data(), 2500, 2500, 0), 6.0f);
    EXPECT_FLOAT_EQ(v.ValueAtPoint(s.data(), -5000, 99999, 0), 2.0f);
    long h, d, m, y;
    v.GetCurrentDate(h, d, m, y);
    v.InterpolateTimeStep(h, d, m, y);
    EXPECT_FLOAT_EQ(t.basin.Grid("temperature")[1][3], 6.0f);
    EXPECT_FLOAT_EQ(v.ValueAtPoint(s.data(), 2500, 2500, 0), 6.0f);
    v.AdvanceTimeStep();
    EXPECT_FLOAT_EQ(v.ValueAtPoint(s.data(), 2500, 2500, 0), 60.0f);
    v.GetCurrentDate(h, d, m, y);
    v.InterpolateTimeStep(h, d, m, y);
    EXPECT_FLOAT_EQ(t.basin.Grid("temperature")[3][1], 140.0f);
}
