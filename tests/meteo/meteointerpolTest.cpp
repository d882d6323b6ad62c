// The interpolation section and the interpolation step of a meteorological variable with
// scaling, limits and monthly scaling grids.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "support/MeteoTestBasin.h"
#include "support/MeteoVariable.h"
#include "support/TestModelObject.h"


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
        {2, "stations.txt", 49, "\nerror opening file none.reg: No such file or directory\n"},
        {3, "stations.txt", 49, " (2) Stationen \nlooking for starting date 1.1.2000 for temperature in stations.txt\n"},
        {9, "missing.lst", 49, "\nerror opening file missing.lst: No such file or directory\n"},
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

// The look ahead for the data's end refills the read-ahead buffer before the step; a row that
// cannot be read is still reported by the step that needs it, after every row before it.
TEST(Step, ARowThatCannotBeReadStopsTheStepThatNeedsItThoughTheDataAreLookedAhead) {
    // Good rows up to around the end of the first read-ahead buffer (5957 records of two
    // stations), then one that cannot be read.
    for (const int good : {5956, 5957, 5958, 5959, 6000}) {
        SCOPED_TRACE(good);
        std::vector<std::string> rows = HourlyRows(Date{1, 1, 1, 2000}, good, "5 6");
        rows.emplace_back("2000 13 40 1 5 6");
        long steps[2] = {0, 0};
        for (const bool lookahead : {false, true}) {
            Variable t;
            t.basin.settings.end = Date{24, 31, 12, 2000};
            t.Build(rows);
            try {
                for (;;) {
                    if (lookahead) {
                        ASSERT_FALSE(t.v->DataEndAfterStep());
                    }
                    long h, d, m, y;
                    t.v->GetCurrentDate(h, d, m, y);
                    t.v->InterpolateTimeStep(h, d, m, y);
                    ++steps[lookahead ? 1 : 0];  // the steps that are interpolated
                    t.v->AdvanceTimeStep();
                }
            } catch (int e) {
                EXPECT_EQ(e, 47);
            }
            EXPECT_EQ(CountOf(t.basin.log.str(), "error reading stations.txt in row "), 1u) << t.basin.log.str();
        }
        EXPECT_EQ(steps[1], steps[0]);
    }
}

// A start row without any value has no earlier grid to keep: its cells get the method's missing
// value, which the lower limit replaces; later rows without a value keep the grid.
TEST(Step, AStartRowWithoutAValueGivesTheLimitsTheMissingValue) {
    Variable t;
    t.section.lower = "-40";
    t.section.lowerrepl = "-40";
    t.Build({"2000 1 1 1 99999 -99999", "2000 1 1 2 99999 -99999", "2000 1 1 3 5 6"});
    t.Step();
    ExpectGrid(t.Grid(), std::vector<double>(9, -40));
    t.Step();
    ExpectGrid(t.Grid(), std::vector<double>(9, -40));
}

// The start row is read and judged as every later row: the same values give the same grid in
// the first step as in the second, to the last bit (all equal ones too).
TEST(Step, TheStartRowIsARecordLikeTheOthers) {
    for (const char* values : {"0.1 0.7", "1.3 1.3", "-2.7 8.1"}) {
        SCOPED_TRACE(values);
        Variable t;
        t.Build({std::string("2000 1 1 1 ") + values, std::string("2000 1 1 2 ") + values});
        t.Step();
        const std::vector<float> first = t.Grid();
        t.Step();
        EXPECT_EQ(t.Grid(), first);
    }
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
