// The interpolation section, the interpolation step with scaling, limits and scenario changes,
// inverse distance weighting, nearest station and anisotropy of a meteorological variable.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/MeteoTestBasin.h"
#include "app/ChildProcess.h"
#include "support/TestModelObject.h"

namespace {

// Two stations on the bottom row of a 3 x 3 grid of 1000 m cells (lower-left corners
// 0..2000): A at (0, 0) and B at (2000, 0).
const std::vector<double> kAlt{500, 600};
const std::vector<double> kX{0, 2000};
const std::vector<double> kY{0, 0};

struct Variable {
    TempDir dir;
    MeteoTestBasin basin;
    MeteoSection section;
    std::unique_ptr<meteointerpol> v;

    void Build(const std::vector<std::string>& rows, const std::vector<double>& alt = kAlt,
               const std::vector<double>& x = kX, const std::vector<double>& y = kY) {
        MeteoTestBasin::Put("stations.txt", StationFileText(alt, x, y, rows));
        basin.WriteControlFile(section.Text("temperature"));
        v = basin.Make("temperature");
    }
    // Interpolates the current record and moves on.
    void Step() {
        long h, d, m, y;
        v->GetCurrentDate(h, d, m, y);
        v->InterpolateTimeStep(h, d, m, y);
        v->AdvanceTimeStep();
    }
    // The result grid, row by row from the top.
    std::vector<float> Grid() const {
        const FloatMatrix& g = basin.Grid("temperature");
        std::vector<float> out;
        for (int i = 1; i <= basin.settings.geometry.nrows; ++i)
            for (int j = 1; j <= basin.settings.geometry.ncols; ++j) out.push_back(g[i][j]);
        return out;
    }
};

void ExpectGrid(const std::vector<float>& got, const std::vector<double>& want, double tolerance = 1e-4) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tolerance) << "cell " << k;
}

}  // namespace

// ---------------------------------------------------------------- the section

TEST(MeteoSection, MaximumDistanceIsSquaredWhereverTheWeightSelectsTheSquaredDistance) {
    struct Case {
        const char* weight;
        float stored;
        int mode;
        const char* shown;  // the description line's maximum distance
    };
    const Case cases[] = {
        {"2.0", 10000, 2000, "maxentf =      100"},
        {"2.0005", 10000, 2000, "maxentf =      100"},
        {"2.001", 10000, 2000, "maxentf =      100"},  // 2.001 read as a float lies below 2.001
        {"2.002", 100, 2002, "maxentf =      100"},
        {"1.0", 100, 1000, "maxentf =      100"},
        {"1.5", 100, 1500, "maxentf =      100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        Variable t;
        t.section.weight = c.weight;
        t.section.maxdistance = "100";
        t.Build({"2000 1 1 1 1 2"});
        EXPECT_EQ(t.v->GetMaxDistance(), c.stored);
        EXPECT_EQ(t.v->GetIdwModeValue(), c.mode);
        EXPECT_NE(t.v->GetDescription().find(c.shown), std::string::npos) << t.v->GetDescription();
    }
}

TEST(MeteoSection, DescriptionLineIsTheStatisticsName) {
    Variable t;
    t.section.statline = "temp.stat 2001";
    t.section.stationline = "stations.txt AdditionalColumns=0";
    t.Build({"2000 1 1 1 1 2"});
    const std::string line =
        "temperature interpolated with idw from stations.txt, zones from zones.asc, weighting =  2.0,  maxentf = "
        "  100000, control file run.cntrl, additional columns: 0";
    EXPECT_EQ(t.v->GetDescription(), line);
    std::ifstream in("temp.stat");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(second, line + "_submodel:");
    EXPECT_EQ(*t.basin.registry[0].name, line + "_submodel:");
    // The result grid holds nodata until the first step.
    for (float c : t.Grid()) EXPECT_EQ(c, -9999.0f);
}

TEST(MeteoSection, ScenarioTableAndItsErrors) {
    Variable t;
    t.section.scenario = "1 SzenUse\n3 SzenMeth\n1 SzenNum\n0 0 10 20 30 40 50 60 70 80 90 100 110 -50 rest\n";
    t.Build({"2000 1 1 1 1 2"});
    EXPECT_EQ(t.v->GetScenarioCount(), 1);
    EXPECT_FLOAT_EQ(t.v->GetScenarioEntry(1, 3), 1.1f);
    EXPECT_FLOAT_EQ(t.v->GetScenarioEntry(1, 14), 0.5f);

    struct Case {
        const char* name;
        std::string scenario;
        int error;
        const char* message;
    };
    const Case cases[] = {
        {"SzenNum below 0", "1 SzenUse\n2 SzenMeth\n-1 SzenNum\n", 17, "error in control file, SzenNum in temperaturenot found!\n"},
        {"short table row", "1 SzenUse\n2 SzenMeth\n1 SzenNum\n0 0 1 1 1\n", 48,
         "\nerror! scenario-data row 1, column 6 in temperature: read error!"},
        {"missing month grid", "1 SzenUse\n5 SzenMeth\nm1.asc\nm2.asc\n", 17,
         "error in the control file: scenariogrid for month 3 in temperature not found!\n"},
        {"eleven month grids before the next section",
         "1 SzenUse\n6 SzenMeth\nm1\nm2\nm3\nm4\nm5\nm6\nm7\nm8\nm9\nm10\nm11\n[next_section]\n1 value\n", 17,
         "error in the control file: scenariogrid for month 12 in temperature not found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variable e;
        e.section.scenario = c.scenario;
        MeteoTestBasin::Put("stations.txt", StationFileText(kAlt, kX, kY, {"2000 1 1 1 1 2"}));
        e.basin.WriteControlFile(e.section.Text("temperature"));
        EXPECT_EQ(e.basin.MakeError("temperature"), c.error);
        EXPECT_NE(e.basin.log.str().find(c.message), std::string::npos) << e.basin.log.str();
    }
}

TEST(MeteoSection, MethodsAndStationLines) {
    struct Case {
        int method;
        std::string stationline;
        int error;
        std::string message;
    };
    const Case cases[] = {
        {0, "stations.txt", 53, "error! interpolation method has to range from 1..9 (here: 0)\n"},
        {10, "stations.txt", 53, "error! interpolation method has to range from 1..9 (here: 10)\n"},
        {1, "   ", 49, "error reading station data file name nr. 0 for interpolation of temperature\n"},
        {1, "stations.txt AdditionalColumns=-1", 17, "AdditionalColumns= in temperaturenot found!"},
        // The regression file is opened once the section and the station files are read.
        {2, "stations.txt", 49, "\nerror opening file none.reg\n"},
        {3, "stations.txt", 49, " (2) Stationen \nlooking for starting date 1.1.2000 for temperature in stations.txt\n"},
        {9, "missing.lst", 49, "\nerror opening file missing.lst\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Variable t;
        t.section.method = c.method;
        t.section.stationline = c.stationline;
        MeteoTestBasin::Put("stations.txt", StationFileText(kAlt, kX, kY, {"2000 1 1 1 1 2"}));
        t.basin.WriteControlFile(t.section.Text("temperature"));
        EXPECT_EQ(t.basin.MakeError("temperature"), c.error);
        EXPECT_NE(t.basin.log.str().find(c.message), std::string::npos) << t.basin.log.str();
        // Nothing stays registered in the pool.
        EXPECT_EQ(t.basin.pool.FirstWithoutName(), 6);
    }
}

// The two station files of methods 6 and 8 must list the same stations.
TEST(MeteoSection, SecondStationFileMustMatchTheFirst) {
    Variable t;
    t.section.method = 6;
    std::vector<double> a12(12, 1.0), x12(12, 0.0), a13(13, 1.0), x13(13, 0.0);
    std::string row12 = "2000 1 1 1", row13 = row12;
    for (int i = 0; i < 12; ++i) row12 += " 1";
    for (int i = 0; i < 13; ++i) row13 += " 1";
    MeteoTestBasin::Put("stations.txt", StationFileText(a12, x12, x12, {row12}));
    MeteoTestBasin::Put("stations2.txt", StationFileText(a13, x13, x13, {row13}));
    t.basin.WriteControlFile(t.section.Text("temperature"));
    EXPECT_EQ(t.basin.MakeError("temperature"), 73);
    EXPECT_NE(t.basin.log.str().find("meteorological station files stations2.txt \nand stations.txt contain a "
                                     "different number of stations \n(13 and 12, resp.)\n"),
              std::string::npos)
        << t.basin.log.str();
}

// ---------------------------------------------------------------- inverse distance and nearest station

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

// ---------------------------------------------------------------- the step

// All equal values skip the interpolation; all missing values keep the cells as they are.
TEST(Step, AllEqualAndAllMissingRecords) {
    Variable t;
    t.section.scaling = "2";
    t.section.upper = "35";
    t.section.upperrepl = "35";
    t.Build({"2000 1 1 1 10 20", "2000 1 1 2 5 5", "2000 1 1 3 99999 -99999", "2000 1 1 4 -99999 7"});
    t.Step();
    ExpectGrid(t.Grid(), {26.66667, 30, 33.33333, 23.33333, 30, 35, 20, 30, 35});
    t.Step();
    ExpectGrid(t.Grid(), std::vector<double>(9, 10));
    t.Step();
    ExpectGrid(t.Grid(), std::vector<double>(9, 10));
    t.Step();  // one valid value: all equal
    ExpectGrid(t.Grid(), std::vector<double>(9, 14));
}

TEST(Step, ProgressLineAndDateCheck) {
    Variable t;
    t.basin.settings.reportinterval = 2;
    t.section.scenario = "1 SzenUse\n2 SzenMeth\n0 SzenNum\n";
    t.Build({"2000 1 1 1 10 20", "2000 1 1 2 10 20", "2000 1 1 3 10 20"});
    t.Step();
    t.Step();
    EXPECT_EQ(t.basin.log.str().find("temperature 1.1.2000 1. h"), std::string::npos);
    EXPECT_NE(t.basin.log.str().find("         temperature 1.1.2000 2. h using scenarios!\n"), std::string::npos);
    ExpectGrid(t.Grid(), std::vector<double>(9, 0));  // SzenNum 0 multiplies by 0
    try {
        t.v->InterpolateTimeStep(4, 1, 1, 2000);
        FAIL();
    } catch (int e) {
        EXPECT_EQ(e, 52);
    }
    const std::string dashes(77, '-');
    EXPECT_NE(t.basin.log.str().find(dashes +
                                     "\nerror in date columns of temperature\n\nfirst Meteo data set (this is the set "
                                     "from which data is get:\n1.1.2000 4. h\n\nbut in temperature:\n1.1.2000 3. "
                                     "h\n\n" +
                                     dashes + "\n"),
              std::string::npos)
        << t.basin.log.str();
}

// Changes between mid-month values, on 15 and 16 January, by table row nearest to the cell.
TEST(Step, ScenarioChangesAtMidMonth) {
    struct Case {
        int meth;
        const char* jan;
        const char* feb;
        const char* dec;
        double day15;
        double day16;
    };
    const Case cases[] = {
        {2, "1", "2", "3", 10 * 33.0 / 31, 10 * 32.0 / 31},       // multiplies
        {1, "1", "2", "3", 10 + 33.0 / 31, 10 + 32.0 / 31},       // adds
        {3, "10", "20", "30", 10 * 34.3 / 31, 10 * 34.2 / 31},    // percentages
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meth);
        Variable t;
        t.basin.Period(24, 15, 1, 2000, 24, 16, 1, 2000);
        std::string months = std::string(c.jan) + " " + c.feb;
        for (int m = 3; m <= 11; ++m) months += std::string(" ") + c.jan;
        months += std::string(" ") + c.dec;
        t.section.scenario = "1 SzenUse\n" + std::to_string(c.meth) + " SzenMeth\n1 SzenNum\n0 0 " + months + "\n";
        t.Build({"2000 1 15 24 10", "2000 1 16 24 10"}, {1}, {0}, {0});
        t.Step();
        ExpectGrid(t.Grid(), std::vector<double>(9, c.day15));
        t.Step();
        ExpectGrid(t.Grid(), std::vector<double>(9, c.day16));
    }
}

TEST(Step, ScenarioRowNearestToTheCellAndTiesToTheLaterRow) {
    Variable t;
    t.section.scenario =
        "1 SzenUse\n2 SzenMeth\n2 SzenNum\n0 0 1 1 1 1 1 1 1 1 1 1 1 1\n2000 0 2 2 2 2 2 2 2 2 2 2 2 2\n";
    t.Build({"2000 1 1 1 10", "2000 1 1 2 10"}, {1}, {0}, {0});
    t.Step();
    ExpectGrid(t.Grid(), {10, 20, 20, 10, 20, 20, 10, 20, 20});
}

// Steps 2 to 5 read records that belong to the same dates in every variable.
TEST(Step, AVariableWithAGapStopsWith52) {
    Variable t;
    t.Build({"2000 1 1 1 10 20", "2000 1 1 2 10 20", "2000 1 1 3 10 20"});
    MeteoTestBasin::Put("gap.txt", StationFileText(kAlt, kX, kY, {"2000 1 1 1 1 2", "2000 1 1 3 1 2"}));
    MeteoSection second;
    second.stationline = "gap.txt";
    second.resultgrid = "second.grd";
    t.basin.WriteControlFile(t.section.Text("temperature") + second.Text("wind_speed"));
    auto w = t.basin.Make("wind_speed");
    t.Step();
    w->InterpolateTimeStep(1, 1, 1, 2000);
    w->AdvanceTimeStep();
    long h, d, m, y;
    t.v->GetCurrentDate(h, d, m, y);
    EXPECT_EQ(h, 2);
    try {
        w->InterpolateTimeStep(h, d, m, y);
        FAIL();
    } catch (int e) {
        EXPECT_EQ(e, 52);
    }
}

// The cell loop gives the same cells and the same warning lines for any thread count and schedule.
TEST(Step, SameResultsForAnyThreadCount) {
    auto run = [](int threads, omp_sched_t schedule, std::string& warnings) {
        TempDir dir;
        MeteoTestBasin basin(40, 50, 100);
        MeteoSection section;
        section.maxdistance = "700";
        section.weight = "1.7";
        std::vector<double> a, x, y;
        std::string row = "2000 1 1 1";
        for (int k = 0; k < 30; ++k) {
            a.push_back(100 + k);
            x.push_back(std::fmod(k * 733.0, 5000));
            y.push_back(std::fmod(k * 517.0, 4000));
            row.append(" ").append(std::to_string(k % 7 * 1.25));
        }
        MeteoTestBasin::Put("stations.txt", StationFileText(a, x, y, {row}));
        basin.WriteControlFile(section.Text("temperature"));
        auto v = basin.Make("temperature");
        v->SetWarningFlag(1);
        omp_set_num_threads(threads);
        omp_set_schedule(schedule, 1);
        v->InterpolateTimeStep(1, 1, 1, 2000);
        omp_set_num_threads(omp_get_num_procs());
        const std::string out = basin.log.str();
        warnings = out.substr(out.find(" 1.1.2000 1. h \n"));
        const FloatMatrix& g = basin.Grid("temperature");
        std::vector<float> cells;
        for (int i = 1; i <= 40; ++i)
            for (int j = 1; j <= 50; ++j) cells.push_back(g[i][j]);
        return cells;
    };
    std::string w1, w4, w8;
    const auto one = run(1, omp_sched_static, w1);
    const auto four = run(4, omp_sched_dynamic, w4);
    const auto eight = run(8, omp_sched_guided, w8);
    EXPECT_EQ(one, four);
    EXPECT_EQ(one, eight);
    EXPECT_GT(CountOf(w1, "no station within"), 10u);
    EXPECT_EQ(w1, w4);
    EXPECT_EQ(w1, w8);
}

// ---------------------------------------------------------------- anisotropy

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

// Method 3 never blends the missing value.
TEST(Combination, RegressionAndIdwTerms) {
    float r = 0;
    EXPECT_TRUE(meteointerpol::CombineRegressionAndIdw(10, 20, 0.25f, 9999, r));
    EXPECT_FLOAT_EQ(r, 12.5f);
    EXPECT_TRUE(meteointerpol::CombineRegressionAndIdw(10, -10000, 0.25f, 9999, r));
    EXPECT_EQ(r, 10);
    EXPECT_TRUE(meteointerpol::CombineRegressionAndIdw(-10000, 20, 0.25f, 9999, r));
    EXPECT_EQ(r, 20);
    EXPECT_FALSE(meteointerpol::CombineRegressionAndIdw(-10000, -10000, 0.25f, 9999, r));
}

// Scenario methods 5 and 6 take the change from the scaling grid of the month, read anew when
// the month changes; the release frees the result and scaling grids' pool entries.
TEST(Step, MonthlyScalingGrids) {
    for (int meth : {5, 6}) {
        SCOPED_TRACE(meth);
        Variable t;
        t.basin.Period(24, 31, 1, 2000, 24, 1, 2, 2000);
        std::string names;
        for (int m = 1; m <= 12; ++m) {
            const std::string name = std::string("m").append(std::to_string(m)).append(".asc");
            std::string text = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
            for (int i = 1; i <= 3; ++i)
                text += (i == 1 ? std::to_string(m + 6) : std::to_string(m)) + " " + std::to_string(m) + " " +
                        std::to_string(m) + "\n";
            MeteoTestBasin::Put(name, text);
            names += name + "\n";
        }
        t.section.scenario = "1 SzenUse\n" + std::to_string(meth) + " SzenMeth\n" + names;
        t.Build({"2000 1 31 24 10", "2000 2 1 24 10"}, {1}, {0}, {0});
        EXPECT_EQ(t.basin.pool[7].name, "scalinggrid_temperature");
        EXPECT_EQ(t.basin.pool[7].filename, "m1.asc");
        t.Step();
        const double a = meth == 5 ? 70 : 17, b = meth == 5 ? 10 : 11;
        ExpectGrid(t.Grid(), {a, b, b, b, b, b, b, b, b});
        t.Step();
        EXPECT_EQ(t.basin.pool[7].filename, "m2.asc");
        const double c = meth == 5 ? 80 : 18, d = meth == 5 ? 20 : 12;
        ExpectGrid(t.Grid(), {c, d, d, d, d, d, d, d, d});
        t.v->ReleaseMemory();
        EXPECT_EQ(t.basin.pool.FirstWithoutName(), 6);
        EXPECT_FALSE(t.basin.pool[7].HasName());
    }
}
