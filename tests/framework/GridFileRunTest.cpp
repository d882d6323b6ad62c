// Runs of the built program on ASCII grids whose headers give the centre of the lower-left cell
// instead of its corner, and on grids whose body is one token without end.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MemoryLimit.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

// A grid of 2 x 2 cells of 1000 m with the given keywords and values of the lower-left entries.
std::string Grid(const std::string& xkey, const std::string& ykey, const std::string& x, const std::string& y,
                 const std::string& body) {
    return "ncols 2\nnrows 2\n" + xkey + " " + x + "\n" + ykey + " " + y + "\ncellsize 1000\nNODATA_value -9999\n" +
           body;
}

// One day of temperature from one station, written as a grid.
ControlFileFixture Temperature(const std::string& zones, const std::string& dem) {
    ControlFileFixture f;
    MeteoSection t;
    t.stationline = "temperature.txt";
    t.resultgrid = "temperature.grd";
    t.writecode = 1;
    t.statline = "temperature.stat 0";
    f.Variables({"temperature"})
        .Period(24, 1, 1, 2000, 24, 1, 1, 2000)
        .Set("temperature", t.Body())
        .File("temperature.txt", StationFileText({500}, {1000}, {1000}, {"2000 1 1 24 5"}))
        .File("zones.asc", zones)
        .File("dem.asc", dem);
    return f;
}

// Header value k (0-based) of a binary grid.
float HeaderValue(const std::filesystem::path& path, int k) {
    std::ifstream in(path, std::ios::binary);
    char bytes[48] = {};
    in.read(bytes, sizeof bytes);
    float v = 0;
    std::memcpy(&v, bytes + 4 * k, sizeof v);
    return v;
}

}  // namespace

TEST(GridFileRun, CentreKeywordsGiveTheCornerHalfACellOutside) {
    const std::string body = "1 1\n1 1\n";
    const std::string dembody = "500 500\n500 500\n";
    struct Case {
        const char* name;
        std::string zones, dem;
        int exitcode;
        float corner;  // x and y of the written grid
    };
    const Case cases[] = {
        {"corners", Grid("xllcorner", "yllcorner", "0", "0", body), Grid("xllcorner", "yllcorner", "0", "0", dembody),
         0, 0},
        {"centres among corners", Grid("xllcenter", "yllcenter", "500", "500", body),
         Grid("xllcorner", "yllcorner", "0", "0", dembody), 0, 0},
        {"centres only, in capitals", Grid("XLLCENTER", "YLLCENTER", "2500", "3500", body),
         Grid("xllcenter", "yllcenter", "2500", "3500", dembody), 0, 2000},
        {"a centre given as a corner", Grid("xllcorner", "yllcorner", "0", "0", body),
         Grid("xllcenter", "yllcenter", "0", "0", dembody), 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Temperature(c.zones, c.dem).Write(dir.path());
        const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
        ASSERT_EQ(r.exitcode, c.exitcode) << r.output;
        if (c.exitcode != 0) {
            EXPECT_NE(r.output.find("dem.asc has not the specified grid measures"), std::string::npos) << r.output;
            continue;
        }
        EXPECT_EQ(HeaderValue(dir.path() / "temperature.grd", 2), c.corner);
        // The y of "centres only" is 3000 to the corner.
        EXPECT_EQ(HeaderValue(dir.path() / "temperature.grd", 3), c.corner == 0 ? 0.0f : 3000.0f);
    }
}

TEST(GridFileRun, AGridBodyWithoutBlanksStopsAtTheTokenBound) {
    // 1 GB of NUL bytes behind a valid header (a sparse file): read to its end it takes the memory
    // limit and a long time.
    struct Case {
        const char* name;
        const char* grid;  // the file that has the endless token
        const char* message;
    };
    const Case cases[] = {
        {"the zone grid", "zones.asc", "error reading grid zones.asc in ASCII-Format in row 1, col 1\n"},
        {"another grid", "dem.asc", "error reading grid dem.asc in ASCII-Format in row 1, col 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Temperature(Grid("xllcorner", "yllcorner", "0", "0", "1 1\n1 1\n"),
                    Grid("xllcorner", "yllcorner", "0", "0", "500 500\n500 500\n"))
            .Write(dir.path());
        const std::filesystem::path path = dir.path() / c.grid;
        std::ofstream(path, std::ios::trunc) << Grid("xllcorner", "yllcorner", "0", "0", "");
        std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
        auto child = ExecWithMemoryLimit({ChildProcess::Binary(), "run.cntrl"}, dir.path());
        const auto r = child.Finish(60000);
        EXPECT_EQ(r.exitcode, 22) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// A lone "+" is no number in either reader: "+ -9999" and "8.+ 9.5" stop at the "+", and both
// readers name the cell.
TEST(GridFileRun, ALonePlusIsNoNumber) {
    const std::string zones = "1 1\n1 1\n";
    const std::string dem = "500 500\n500 500\n";
    struct Case {
        const char* name;
        std::string zones, dem;
        int exitcode;
        const char* message;
    };
    const Case cases[] = {
        {"signed numbers", zones, "+500 500\n500 +5e2\n", 0, ""},
        {"a plus before a number", zones, "500 + -9999\n500 500\n", 22,
         "error reading grid dem.asc in ASCII-Format in row 1, col 2\n"},
        {"a plus behind a number", zones, "8.+ 9.5\n500 500\n", 22,
         "error reading grid dem.asc in ASCII-Format in row 1, col 2\n"},
        {"the zone grid", "1 + 1\n1 1\n", dem, 22, "error reading grid zones.asc in ASCII-Format in row 1, col 2\n"},
        {"the zone grid's second row", "1 1\n1 +\n", dem, 22,
         "error reading grid zones.asc in ASCII-Format in row 2, col 2\n"},
        {"a zone grid that ends early", "1 1\n1\n", dem, 22,
         "error reading grid zones.asc in ASCII-Format in row 2, col 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Temperature(Grid("xllcorner", "yllcorner", "0", "0", c.zones), Grid("xllcorner", "yllcorner", "0", "0", c.dem))
            .Write(dir.path());
        const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
        EXPECT_EQ(r.exitcode, c.exitcode) << r.output;
        if (c.exitcode != 0) {
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        }
        EXPECT_EQ(std::filesystem::exists(dir.path() / "temperature.grd"), c.exitcode == 0);
    }
}
