// Ready-made grids from a grid list (method 9).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/MeteoVariable.h"

using RegressionRun = MeteoVariable;

namespace {

// One value fills all nine cells, so a single number tells which file a step has read.
std::string AsciiGrid(float value) {
    std::string t = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    for (int i = 0; i < 3; ++i) t += std::to_string(value) + " " + std::to_string(value) + " " + std::to_string(value) + "\n";
    return t;
}

}  // namespace

TEST(GridList, OneGridPerRowUntilTheListEnds) {
    RegressionRun t;
    // The run starts at hour 2 and the list at hour 1, so the row of a.asc is passed over and the
    // first step gives the 2 of b.asc.
    t.basin.Period(2, 1, 1, 2000, 10, 1, 1, 2000);
    t.section.method = 9;
    // The additional column is the x between the date and the file name; the word behind the name
    // in the second row is ignored.
    t.section.stationline = "grids.lst AdditionalColumns=1";
    std::filesystem::create_directory("g");
    MeteoTestBasin::Put("g/a.asc", AsciiGrid(1));
    MeteoTestBasin::Put("g/b.asc", AsciiGrid(2));
    MeteoTestBasin::Put("g/c.asc", AsciiGrid(3));
    MeteoTestBasin::Put("grids.lst", "h1\nh2\nh3\nh4\nh5\n2000 1 1 1 x g/a.asc\n2000 1 1 2 x g/b.asc rest\n"
                                     "2000 1 1 3 x g/c.asc\n");
    t.Build();
    t.Step();
    ExpectGrid(t.Grid(), std::vector<double>(9, 2));
    EXPECT_FALSE(t.v->IsDataEnd());
    t.Step();
    ExpectGrid(t.Grid(), std::vector<double>(9, 3));
    // The last row has been used, so the data end here although the period goes on to hour 10.
    EXPECT_TRUE(t.v->IsDataEnd());
}

// Grid values that are not finite are missing: the limits decide what the cell becomes, and
// neither the grid nor the statistics receive them.
TEST(GridList, ValuesThatAreNotFiniteNeverReachTheResult) {
    RegressionRun t;
    t.section.method = 9;
    t.section.stationline = "grids.lst";
    t.section.statline = "temp.stat 2001";
    // A missing cell counts as below the limit and becomes -40, a finite number, so the loop over
    // the grid can test every cell.
    t.section.lower = "-40";
    t.section.lowerrepl = "-40";
    MeteoTestBasin::Put("a.asc", "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
                                 "1 nan 1\n1 1 inf\n1 -inf 1\n");
    MeteoTestBasin::Put("grids.lst", "h1\nh2\nh3\nh4\nh5\n2000 1 1 1 a.asc\n");
    t.Build();
    t.Step();
    for (float c : t.Grid()) EXPECT_TRUE(std::isfinite(c)) << c;
    // The file is read while the variable is still alive, so rows held in a buffer have to be
    // written out first.
    t.v->FlushBuffers();
    std::ifstream in("temp.stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The row has to be found first: an empty file would also hold no nan and no inf.
    EXPECT_NE(text.find("2000\t 1\t 1\t 1\t"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

TEST(GridList, ErrorsOfTheList) {
    struct Case {
        std::string list;
        int error;
        const char* message;
    };
    // Five header lines put the first date row at row 6 of the file, so row 7 in a message is the
    // second date row.
    const std::string head = "h1\nh2\nh3\nh4\nh5\n";
    // The lists fail, in turn, on a first date after the start, a missing file name, month 0, hour
    // -1, year 10000, a folder in place of the file, and a date that goes back: hours 1 and 3 set
    // a step of 2 h, then hour 2 follows.
    const std::vector<Case> cases = {
        {head + "2000 1 1 2 a.asc\n", 51, "\nfile grids.lst dosnt contain date 1.1.2000, hour 1(feof)!\n"},
        {head + "2000 1 1 1 a.asc\n2000 1 1 2\n2000 1 1 3 a.asc\n", 47, "error reading grids.lst in row 7\n"},
        {head + "2000 1 1 1 a.asc\n2000 0 1 2 a.asc\n", 47, "error reading grids.lst in row 7\n"},
        {head + "2000 1 1 1 a.asc\n2000 1 1 -1 a.asc\n", 47, "error reading grids.lst in row 7\n"},
        {head + "10000 1 1 1 a.asc\n2000 1 1 1 a.asc\n", 47, "error reading grids.lst in row 6\n"},
        {"", 49, "\nerror opening file grids.lst: Is a directory\n"},  // a folder
        {head + "2000 1 1 1 a.asc\n2000 1 1 3 a.asc\n2000 1 1 2 a.asc\n", 52,
         "error in date column of grids.lst in row 8: 1.1.2000 2 h follows 1.1.2000 3 h, but the time step is 2 h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        RegressionRun t;
        t.section.method = 9;
        t.section.stationline = "grids.lst";
        MeteoTestBasin::Put("a.asc", AsciiGrid(1));
        if (c.list.empty())
            std::filesystem::create_directory("grids.lst");
        else
            MeteoTestBasin::Put("grids.lst", c.list);
        int error = 0;
        try {
            t.Build();
            // Some errors show only when a later row is read, so up to three steps follow the
            // set-up.
            for (int k = 0; k < 3 && !t.v->IsDataEnd(); ++k) t.Step();
        } catch (int e) {
            error = e;
        }
        EXPECT_EQ(error, c.error);
        EXPECT_NE(t.basin.log.str().find(c.message), std::string::npos) << t.basin.log.str();
    }
}

// Method 3: (1 - f) r + f i with f = 0.5; a missing term leaves the other alone; the regression
// file ending first ends the data.
