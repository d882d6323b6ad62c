// The scenario table of a variable: its rows and their errors, the changes of the day and
// the row nearest to a cell.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/MeteoVariable.h"

// Feeds scenario lines through the control file section of a variable and checks what becomes of
// them. The first test looks at the stored table and at the error numbers for incomplete scenario
// blocks. The other two step a variable with a single station of value 10, so that a change in the
// grid comes from the scenario alone: first by date, then by the position of the cell.
TEST(MeteoSection, ScenarioTableAndItsErrors) {
    Variable t;
    t.section.scenario = "1 SzenUse\n3 SzenMeth\n1 SzenNum\n0 0 10 20 30 40 50 60 70 80 90 100 110 -50 rest\n";
    t.Build({"2000 1 1 1 1 2"});
    EXPECT_EQ(t.v->GetScenarioCount(), 1);
    // Columns 1 and 2 are the coordinates and 3 to 14 the months. Method 3 stores percentages as
    // factors: 10 becomes 1.1, and -50 in December becomes 0.5.
    EXPECT_FLOAT_EQ(t.v->GetScenarioEntry(1, 3), 1.1f);
    EXPECT_FLOAT_EQ(t.v->GetScenarioEntry(1, 14), 0.5f);

    struct Case {
        const char* name;
        std::string scenario;
        int error;
        const char* message;
    };
    // The short row has five values, so reading fails at column 6. With eleven grids, the next
    // section heading must not be taken as the name of the twelfth.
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
        // The station file is valid, so the error can only come from the scenario lines.
        MeteoTestBasin::Put("stations.txt", StationFileText(kAlt, kX, kY, {"2000 1 1 1 1 2"}));
        e.basin.WriteControlFile(e.section.Text("temperature"));
        EXPECT_EQ(e.basin.MakeError("temperature"), c.error);
        EXPECT_NE(e.basin.log.str().find(c.message), std::string::npos) << e.basin.log.str();
    }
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
    // January has the weight 30 / 31 on both days; the rest goes to December on the 15th and to
    // February on the 16th. For the factors 1, 2 and 3 this gives (30 + 3) / 31 and (30 + 2) / 31,
    // for the percentages (30 * 1.1 + 1.3) / 31.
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

// The rows lie at x 0 with factor 1 and at x 2000 with factor 2. The middle column is 1000 from
// both and takes the second row, hence 20. The months are all equal within a row, so the date has
// no influence.
TEST(Step, ScenarioRowNearestToTheCellAndTiesToTheLaterRow) {
    Variable t;
    t.section.scenario =
        "1 SzenUse\n2 SzenMeth\n2 SzenNum\n0 0 1 1 1 1 1 1 1 1 1 1 1 1\n2000 0 2 2 2 2 2 2 2 2 2 2 2 2\n";
    t.Build({"2000 1 1 1 10", "2000 1 1 2 10"}, {1}, {0}, {0});
    t.Step();
    ExpectGrid(t.Grid(), {10, 20, 20, 10, 20, 20, 10, 20, 20});
}

