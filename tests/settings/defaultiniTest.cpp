// The settings object's start-up steps on small control files and grids in a temporary folder.

#include "settings/defaultini.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MemoryLimit.h"
#include "support/TestModelObject.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// Runs every start-up step of the settings object on the fixture's control file.
struct Settings {
    // Members are destroyed in reverse order: defaults goes before the log and the pool it works
    // on, and the directory goes last, after everything that uses files in it.
    TempDir dir;
    gridpool pool;
    std::ostringstream log;
    int status = -1;
    int error = 0;
    // Held by pointer because the object is created in the constructor body, after the control
    // file and the grids are on disk.
    std::unique_ptr<defaultini> defaults;
    globalsettings s;

    // RunInitStep does one step per call and sets done after the last one. A thrown number ends
    // the loop, is kept in error and skips GetSettings; s then holds no results, so tests look at
    // error first.
    explicit Settings(const ControlFileFixture& fixture) {
        fixture.Write(dir.path());
        defaults = std::make_unique<defaultini>(status, log, "run.cntrl", 2, &pool);
        try {
            bool done = false;
            while (!done) defaults->RunInitStep(done);
            defaults->GetSettings(s);
        } catch (int e) {
            error = e;
        }
    }

    // Entries are counted from 1, which leaves 0 free to mean that no grid has this name.
    int Find(const std::string& name) const {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return k;
        return 0;
    }
    // Rows and columns count from 1, with row 1 at the top. The name must be in the pool: for an
    // unknown one Find gives 0 and entry 0 would be read.
    float At(const std::string& name, long row, long col) const { return (*pool[Find(name)].grid)[row][col]; }
    std::string Log() const { return WithoutBuildStamps(log.str()); }
};

// A grid file is a row of 4-byte floats: 12 header values, then the cells row by row. The header
// holds columns, rows, lower left x and y, cell size, nodata value, and the count, minimum,
// maximum, sum, mean and standard deviation of the valid cells.
struct BinaryGrid {
    std::vector<float> header;
    std::vector<float> values;
};

BinaryGrid ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BinaryGrid g;
    // Integer division drops an incomplete float at the end. A file with fewer than 12 floats
    // leaves header and values empty, which the size checks in the tests then show.
    std::vector<float> all(bytes.size() / 4);
    std::memcpy(all.data(), bytes.data(), all.size() * 4);
    if (all.size() >= 12) {
        g.header.assign(all.begin(), all.begin() + 12);
        g.values.assign(all.begin() + 12, all.end());
    }
    return g;
}

// The sizes of header and values are not compared, so a test can also write a grid that is cut
// short.
void WriteBinary(const std::string& path, const std::vector<float>& header, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size() * 4));
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

// A fixture whose zone grid and elevation model share the given geometry.
ControlFileFixture WithGrids(const Rows& zones, const Rows& dem, double cellsize, double xll = 0, double yll = 0) {
    ControlFileFixture f;
    f.File("zones.asc", ControlFileFixture::AsciiGrid(zones, xll, yll, cellsize));
    f.File("dem.asc", ControlFileFixture::AsciiGrid(dem, xll, yll, cellsize));
    return f;
}

Rows Filled(std::size_t nrows, std::size_t ncols, double value) { return Rows(nrows, std::vector<double>(ncols, value)); }

}  // namespace

TEST(Settings, DerivedFileNamesStayInTheLastPathComponent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zones.asc", "zones.$cx"},        {"zones", "zones.$cx"},           {"../data/zones", "../data/zones.$cx"},
        {"run.v1/zones.asc", "run.v1/zones.$cx"}, {"a\\b.c\\zones", "a\\b.c\\zones.$cx"}, {"z.1.asc", "z.1.$cx"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(defaultini::DerivedFileName(in, ".$cx"), out) << in;
}

TEST(Settings, ZonesAreRankedByCodeWithRowRangesAndAreas) {
    Settings r(WithGrids({{7, 3, -9999}, {12, 3.6, 7.9}}, Filled(2, 3, 100), 100));
    ASSERT_EQ(r.error, 0) << r.log.str();
    // The order of the messages is the order of the steps: symbols, elevation model, zone grid,
    // cell sizes, ice grid.
    EXPECT_NE(r.Log().find("compiling symbols in control file run.cntrl\nreading dem.asc for defaults...\n"
                           "ranking zones from zones.asc for defaults\nChecking cell sizes for variable Cells...\n"
                           "ice-grid not found in memory (at position 8)\n"),
              std::string::npos)
        << r.Log();
    ASSERT_EQ(r.s.nzones, 3);
    EXPECT_EQ(r.s.maxzonecode, 12);
    const double codes[] = {3, 7, 12};
    const double cells[] = {2, 2, 1};
    for (int k = 1; k <= 3; ++k) {
        const zoneinfo& z = r.s.zonetable[k];
        EXPECT_EQ(z.zonenwert, codes[k - 1]);
        // sx counts cells, while n adds up relative cell areas once RelCellArea is given. Here
        // each cell weighs 1, so the two agree.
        EXPECT_EQ(z.sx, cells[k - 1]);
        EXPECT_EQ(z.n, cells[k - 1]);
        EXPECT_EQ(z.RelCellSum, cells[k - 1]);
        EXPECT_DOUBLE_EQ(z.rel, cells[k - 1] / 5);
    }
    EXPECT_DOUBLE_EQ(r.s.zonetable[0].rel, 0.05);
    // The map leads from a zone code to its rank; codes that do not occur in the grid lead to 0,
    // which is no rank.
    for (int code = 0; code <= 12; ++code)
        EXPECT_EQ(r.s.zonecodemap[code], code == 3 ? 1 : code == 7 ? 2 : code == 12 ? 3 : 0) << code;
    EXPECT_EQ(r.s.rowrange[1].first, 1);
    EXPECT_EQ(r.s.rowrange[1].last, 2);
    EXPECT_EQ(r.s.rowrange[2].first, 1);
    EXPECT_EQ(r.s.rowrange[2].last, 3);
    EXPECT_EQ(r.s.geometry.ncols, 3);
    EXPECT_EQ(r.s.geometry.nrows, 2);
    EXPECT_EQ(r.s.geometry.cellsize, 100.0f);
    // Cell sizes, relative area and coordinates: five derived grids beyond entries 1 and 2.
    EXPECT_EQ(r.s.nfilled, 5);
    EXPECT_EQ(r.Find("CellSizeX"), 3);
    EXPECT_EQ(r.Find("CoordY"), 7);
    EXPECT_EQ(r.pool[6].filename, "zones.$cx");
}

// The elevation 50 lies outside the column range 1 to 2 of row 1, and the 99s stand in a row
// without a range, so 40 in row 3 is the largest that counts.
TEST(Settings, RowsWithoutValidCellsAndTheLargestElevationInsideTheRanges) {
    Settings r(WithGrids({{1, 1, -9999}, {-9999, -9999, -9999}, {1, -9999, 1}}, {{5, 6, 50}, {99, 99, 99}, {4, 40, 3}},
                         10));
    ASSERT_EQ(r.error, 0) << r.log.str();
    // 0 and -1 mark a row without valid cells: a loop from first to last then runs zero times.
    EXPECT_EQ(r.s.rowrange[2].first, 0);
    EXPECT_EQ(r.s.rowrange[2].last, -1);
    EXPECT_EQ(r.s.rowrange[3].first, 1);
    EXPECT_EQ(r.s.rowrange[3].last, 3);
    // The nodata cell between two valid ones counts, the cell behind the last one does not.
    EXPECT_EQ(r.defaults->GetMaxElevation(), 40.0f);
}

// The error numbers tell the causes apart: 21 for a file that cannot be opened, 22 for a header or
// cells that cannot be read, 3 for a code out of range and 7 for a grid without a valid cell.
TEST(Settings, ZoneGridFailures) {
    struct Case {
        std::string zones;  // empty: the control file names a missing file
        int error;
        std::string message;
    };
    const std::string head = "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    // Codes 0 and 32767 are the ends of the allowed range, so -1 and 32768 fail. The header with
    // 2000000 times 1000000 cells promises 2 * 10^12 values but two follow: it must end in error
    // 22, not in a failed allocation. Header keywords may also be in capitals.
    const std::vector<Case> cases = {
        {"", 21, "error opening nozones.asc: No such file or directory\n"},
        {"ncols 2\nnrows x\n", 22, "error reading zones.asc\n"},
        {"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 0\nNODATA_value -9999\n1 1\n", 22,
         "error reading zones.asc\n"},
        {"ncols 0\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 1\n", 22,
         "error reading zones.asc\n"},
        {"ncols 2\nnrows 1\nxllcorner nan\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 1\n", 22,
         "error reading zones.asc\n"},
        {"ncols 2000000\nnrows 1000000\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 1\n", 22,
         "error reading grid zones.asc\n"},
        {head + "1 x\n", 22, "error reading grid zones.asc in ASCII-Format in row 1, col 2\n"},
        {head + "1 32768\n", 3, "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!\n"},
        {head + "-1 2\n", 3, "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!\n"},
        {head + "nan 2\n", 0, ""},  // a NaN cell lies outside the model area
        {head + "nan -inf\n", 7, "all cells in the zone grid zones.asc are NODATA!\n"},
        {head + "-9999 -9999\n", 7, "all cells in the zone grid zones.asc are NODATA!\n"},
        {head + "32767 0\n", 0, ""},
        {"NCOLS 2\nNROWS 1\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 10\nNODATA_VALUE -9999\n1 2\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zones);
        ControlFileFixture f = WithGrids({{1, 1}}, {{1, 1}}, 10);
        if (c.zones.empty())
            f.Set("zone_grid", "nozones.asc\n");
        else
            f.File("zones.asc", c.zones);
        Settings r(f);
        EXPECT_EQ(r.error, c.error) << r.log.str();
        if (c.error != 0) {
            // The message has to be the last thing in the log. The size check comes first because
            // the unsigned difference would wrap around for a shorter log and substr would throw.
            const std::string log = r.log.str();
            ASSERT_GE(log.size(), c.message.size()) << log;
            EXPECT_EQ(log.substr(log.size() - c.message.size()), c.message);
        }
    }
}

TEST(Settings, BinaryZoneGridAndTooManyZones) {
    TempDir dir;
    WithGrids({{1, 1}}, {{1, 1}}, 10, 100, 200).Write(dir.path());
    // The name stays zones.asc, so the reader has to tell binary from text by the content. The
    // Settings helper does not fit here, as it runs the steps before the file could be replaced.
    WriteBinary("zones.asc", {2, 1, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 0}, {5, 9});
    gridpool pool;
    std::ostringstream log;
    int status = 0;
    defaultini binary(status, log, "run.cntrl", 2, &pool);
    bool done = false;
    ASSERT_NO_THROW(while (!done) binary.RunInitStep(done)) << log.str();
    globalsettings s;
    binary.GetSettings(s);
    EXPECT_EQ(s.nzones, 2);
    EXPECT_EQ(s.geometry.xll, 100.0f);
    EXPECT_EQ(s.geometry.yll, 200.0f);

    // The header announces 2 times 2 cells, but 3 values follow, which has to end as error 22.
    WriteBinary("zones.asc", {2, 2, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 0}, {5, 9, 1});
    gridpool pool2;
    defaultini truncated(status, log, "run.cntrl", 2, &pool2);
    int error = 0;
    try {
        // done is still true from the first run; without the reset the loop would not make a
        // single step.
        done = false;
        while (!done) truncated.RunInitStep(done);
    } catch (int e) {
        error = e;
    }
    EXPECT_EQ(error, 22);

    // 16001 distinct codes in one row.
    Rows many(1);
    // The codes 0 to 16000 are 16001 zones, one more than allowed, while each code by itself is
    // valid.
    for (int c = 0; c <= 16000; ++c) many[0].push_back(c);
    Settings r(WithGrids(many, Filled(1, many[0].size(), 0), 1));
    EXPECT_EQ(r.error, 4);
    EXPECT_NE(r.log.str().find("too much zones in zones.asc, (max. 16000)!\n"), std::string::npos);
}

// The three quantities are tied by x * y = r * mean cell area, with 10 * 10 = 100 as mean area
// here. Two of them give the third: x = 5 and r = 2 lead to y = 200 / 5 = 40. With r = 4 alone,
// both sizes are the square root of 400, 20. One size alone is not enough and ends in error 64.
TEST(Settings, CellSizesGivenOrDerived) {
    struct Given {
        std::string name;
        double value;
        double at12;  // the value of the cell at row 1, column 2
    };
    struct Case {
        std::vector<Given> given;
        int error;
        std::string message;
        float x = 0, y = 0, r = 0;  // expected at row 1, column 1
    };
    // With all three given, 5 * 8 / 100 = 0.4 is compared with the given area: 0.5 draws a
    // message, yet the run goes on and the given value stays. A zero in a given grid stops the run
    // and is reported with its row and column.
    const std::vector<Case> cases = {
        {{}, 0, "", 10, 10, 1},
        {{{"RelCellArea", 4, 4}}, 0, "", 20, 20, 4},
        {{{"CellSizeX", 5, 5}, {"CellSizeY", 8, 8}}, 0, "", 5, 8, 0.4f},
        {{{"CellSizeX", 5, 5}, {"RelCellArea", 2, 2}}, 0, "", 5, 40, 2},
        {{{"CellSizeY", 8, 8}, {"RelCellArea", 2, 2}}, 0, "", 25, 8, 2},
        {{{"CellSizeX", 5, 5}, {"CellSizeY", 8, 8}, {"RelCellArea", 0.4, 0.4}}, 0, "", 5, 8, 0.4f},
        {{{"CellSizeX", 5, 5}, {"CellSizeY", 8, 8}, {"RelCellArea", 0.5, 0.5}}, 0,
         "Cell size Y (8, from CellSizeY.asc) times\ncell size X (5, from CellSizeX.asc) \ndivided by the mean cell "
         "area is 0.4 and differs from \nthe relative grid cell size 0.5 (from RelCellArea.asc) by more than 0.001%%\n",
         5, 8, 0.5f},
        {{{"CellSizeX", 5, 5}}, 64,
         "only the grid CellSizeX is given and no RelCellArea: the other cell size cannot be derived\n"},
        {{{"CellSizeY", 5, 5}}, 64,
         "only the grid CellSizeY is given and no RelCellArea: the other cell size cannot be derived\n"},
        {{{"CellSizeX", 5, 0}, {"CellSizeY", 8, 8}}, 64,
         "cell size in x direction is zero at row 1, column 2,\nread from file CellSizeX.asc\n"},
        {{{"CellSizeX", 5, 5}, {"CellSizeY", 8, 0}}, 64,
         "cell size in y direction is zero at row 1, column 2,\nread from file CellSizeY.asc\n"},
        {{{"CellSizeY", 8, 0}, {"RelCellArea", 2, 2}}, 64,
         "cell size in y direction is zero at row 1, column 2,\nread from file CellSizeY.asc\n"},
        {{{"RelCellArea", 1, 0}}, 64,
         "relative cell area is not above zero at row 1, column 2,\nread from file RelCellArea.asc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.empty() ? "none" : c.given[0].name + " " + std::to_string(c.given.size()));
        ControlFileFixture f = WithGrids({{1, 1}, {1, -9999}}, Filled(2, 2, 0), 10);
        std::string body = std::to_string(c.given.size()) + "       number of standard grids\n";
        for (const Given& g : c.given) {
            f.File(g.name + ".asc", ControlFileFixture::AsciiGrid({{g.value, g.at12}, {g.value, -9999}}, 0, 0, 10));
            body += g.name + ".asc " + g.name + " 0\n";
        }
        f.Set("standard_grids", body);
        Settings r(f);
        EXPECT_EQ(r.error, c.error) << r.log.str();
        // Checked before the error cases leave the loop, because a message may also come with
        // error 0, as for the area that does not match.
        if (!c.message.empty()) {
            EXPECT_NE(r.log.str().find(c.message), std::string::npos) << r.log.str();
        }
        if (c.error != 0) continue;
        EXPECT_FLOAT_EQ(r.At("CellSizeX", 1, 1), c.x);
        EXPECT_FLOAT_EQ(r.At("CellSizeY", 1, 1), c.y);
        EXPECT_FLOAT_EQ(r.At("RelCellArea", 1, 1), c.r);
        EXPECT_EQ(r.At("CellSizeX", 2, 2), -9999.0f);
        // A given relative area weights the zone table; a derived one does not.
        bool weighted = false;
        for (const Given& g : c.given) weighted = weighted || g.name == "RelCellArea";
        // n sums the relative areas of the three valid cells: 3 * 4 = 12 for a given area of 4,
        // but 3 where 0.4 was derived.
        EXPECT_FLOAT_EQ(static_cast<float>(r.s.zonetable[1].n), weighted ? 3 * c.r : 3.0f);
        EXPECT_EQ(r.s.zonetable[1].sx, 3);
        // Only the derived grids are written.
        for (const char* suffix : {".$csx", ".$csy", ".$rca"}) {
            const std::string name = std::string(suffix) == ".$csx"   ? "CellSizeX"
                                     : std::string(suffix) == ".$csy" ? "CellSizeY"
                                                                      : "RelCellArea";
            bool given = false;
            for (const Given& g : c.given) given = given || g.name == name;
            EXPECT_EQ(std::ifstream(std::string("zones") + suffix).good(), !given) << suffix;
        }
    }
}

// A coordinate is the left or lower edge of a cell, summed up from the sizes of its neighbours,
// starting at 1000 and 2000. In the bottom row, 1010 + 6 = 1016 leads from column 2 to column 3.
// In y direction the size of the cell below is added: 2000 + 8 = 2008 in column 2.
TEST(Settings, CoordinatesFollowVariableCellSizes) {
    ControlFileFixture f = WithGrids({{1, 1, 1}, {-9999, 1, 1}}, Filled(2, 3, 0), 10, 1000, 2000);
    f.File("csx.asc", ControlFileFixture::AsciiGrid({{10, 20, 30}, {5, 6, 7}}, 1000, 2000, 10));
    f.File("csy.asc", ControlFileFixture::AsciiGrid({{10, 10, 10}, {4, 8, 12}}, 1000, 2000, 10));
    f.Set("standard_grids", "2\ncsx.asc CellSizeX 0\ncsy.asc CellSizeY 0\n");
    Settings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    // Bottom row: from its first valid column on; rows above: from the first column.
    EXPECT_EQ(r.At("CoordX", 2, 1), -9999.0f);
    // The cell on the left is outside the zone, so its given size of 5 is not used: the nominal 10
    // is added to 1000.
    EXPECT_EQ(r.At("CoordX", 2, 2), 1010.0f);
    EXPECT_EQ(r.At("CoordX", 2, 3), 1016.0f);
    EXPECT_EQ(r.At("CoordX", 1, 1), 1000.0f);
    EXPECT_EQ(r.At("CoordX", 1, 2), 1010.0f);
    EXPECT_EQ(r.At("CoordX", 1, 3), 1030.0f);
    EXPECT_EQ(r.At("CoordY", 2, 2), 2000.0f);
    EXPECT_EQ(r.At("CoordY", 1, 1), 2000.0f + 10.0f);  // the cell below is outside the zone: nominal size
    EXPECT_EQ(r.At("CoordY", 1, 2), 2008.0f);
    EXPECT_EQ(r.At("CoordY", 1, 3), 2012.0f);
}

// The slope is the arc tangent of the length of the gradient: for 1 and 1 that is atan(sqrt(2)) =
// 54.7356 degrees. The aspect is the downhill direction, clockwise from north: a plane that rises
// to the north faces south, 180, and one that rises to the east faces west, 270. A flat plane gets
// 0 for both.
TEST(Settings, SlopeAndAspectOfTiltedPlanes) {
    struct Case {
        double east, north;  // rise per cell towards the east and the north
        float slope, aspect;
    };
    const std::vector<Case> cases = {
        {1, 1, 54.735611f, 225}, {0, 1, 45, 180}, {1, 0, 45, 270}, {-1, 0, 45, 90}, {0, -1, 45, 0}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.east) + " " + std::to_string(c.north));
        Rows dem = Filled(5, 5, 0);
        // Row 0 is the northern edge, so 4 - i counts the cells from the bottom row northwards.
        for (std::size_t i = 0; i < 5; ++i)
            for (std::size_t j = 0; j < 5; ++j)
                dem[i][j] = 100 + c.east * static_cast<double>(j) + c.north * static_cast<double>(4 - i);
        ControlFileFixture f = WithGrids(Filled(5, 5, 1), dem, 1);
        f.Submodel("radiation_correction", 1);
        Settings r(f);
        ASSERT_EQ(r.error, 0) << r.log.str();
        EXPECT_NE(r.log.str().find("calculating the lokal topography (aspect, slope ...).. \n"), std::string::npos);
        const BinaryGrid slope = ReadBinary("dem.$sl");
        const BinaryGrid aspect = ReadBinary("dem.$ex");
        ASSERT_EQ(slope.values.size(), 25u);
        ASSERT_EQ(aspect.values.size(), 25u);
        // The cells at the edge are compared too: they lack neighbours on one or two sides, yet
        // must carry the values of the plane.
        for (std::size_t k = 0; k < 25; ++k) {
            EXPECT_NEAR(slope.values[k], c.slope, 1e-4) << k;
            EXPECT_NEAR(aspect.values[k], c.aspect, 1e-4) << k;
        }
        EXPECT_EQ(r.Find("slope_angle") + 1, r.Find("slope_aspect"));
    }
}

// Each block has its own scope, so its Settings and temporary directory are gone before the next
// one starts. The plane rises by 1 per cell to the north, which a calculation turns into slope 45
// and aspect 180.
TEST(Settings, SlopeAndAspectGivenSwitchedOffOrNextToMissingElevations) {
    Rows dem = Filled(5, 5, 0);
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 5; ++j) dem[i][j] = static_cast<double>(4 - i);
    {
        ControlFileFixture f = WithGrids(Filled(5, 5, 1), dem, 1);
        // 7 differs from the calculated 45, so it shows that the given grid is the one in the
        // pool. The missing aspect is still calculated and written.
        f.File("given.asc", ControlFileFixture::AsciiGrid(Filled(5, 5, 7), 0, 0, 1));
        f.Set("standard_grids", "1\ngiven.asc slope_angle 0\n").Submodel("radiation_correction", 1);
        Settings r(f);
        ASSERT_EQ(r.error, 0) << r.log.str();
        EXPECT_FALSE(std::ifstream("dem.$sl").good());
        EXPECT_TRUE(std::ifstream("dem.$ex").good());
        EXPECT_EQ(r.At("slope_angle", 3, 3), 7.0f);
        EXPECT_EQ(r.At("slope_aspect", 3, 3), 180.0f);
    }
    {
        ControlFileFixture f = WithGrids(Filled(5, 5, 1), dem, 1);
        f.File("given.asc", ControlFileFixture::AsciiGrid(Filled(5, 5, 7), 0, 0, 1));
        f.Set("standard_grids", "2\ngiven.asc slope_angle 0\ngiven.asc slope_aspect 0\n")
            .Submodel("radiation_correction", 1);
        Settings r(f);
        ASSERT_EQ(r.error, 0) << r.log.str();
        EXPECT_EQ(r.log.str().find("calculating the lokal topography"), std::string::npos);
        EXPECT_FALSE(std::ifstream("dem.$ex").good());
    }
    {
        Settings r(WithGrids(Filled(5, 5, 1), dem, 1));  // topography switch 0
        ASSERT_EQ(r.error, 0) << r.log.str();
        EXPECT_EQ(r.Find("slope_angle"), 0);
        EXPECT_FALSE(std::ifstream("dem.$sl").good());
    }
    {
        // A missing elevation: its neighbours get no gradient and are filled from theirs;
        // the cell itself keeps nodata, a nodata cell with four valid neighbours gets values.
        Rows holes = dem;
        // Index 2, 2 is row 3, column 3 in the checks below, with valid cells on its four sides;
        // index 0, 4 is the corner at row 1, column 5, which has just two direct neighbours and
        // keeps nodata.
        holes[2][2] = -9999;
        holes[0][4] = -9999;
        ControlFileFixture f = WithGrids(Filled(5, 5, 1), holes, 1);
        f.Submodel("radiation_correction", 1);
        Settings r(f);
        ASSERT_EQ(r.error, 0) << r.log.str();
        EXPECT_NEAR(r.At("slope_angle", 3, 3), 45.0f, 1e-4);
        EXPECT_NEAR(r.At("slope_angle", 2, 3), 45.0f, 1e-4);
        EXPECT_NEAR(r.At("slope_angle", 3, 2), 45.0f, 1e-4);
        EXPECT_EQ(r.At("slope_angle", 1, 5), -9999.0f);
        EXPECT_EQ(r.At("slope_aspect", 1, 5), -9999.0f);
    }
}

// A zone with a cell of ice or firn, codes 1 and 2, has to consist of such cells alone. Each row
// is one zone here: 1 and 2 together pass, 1 beside 0 or 3 fails, and a zone with neither code,
// such as 0 and -1, passes.
TEST(Settings, GlacierZonesMustHoldOnlyIceAndFirn) {
    struct Case {
        Rows ice;
        int error;
    };
    const std::vector<Case> cases = {
        {{{1, 2}, {0, 0}}, 0},
        {{{1, 0}, {0, 0}}, 59},
        {{{1, 3}, {0, 0}}, 59},
        {{{0, 0}, {0, 2}}, 59},
        {{{0, 0}, {-1, 0}}, 0},
    };
    for (const Case& c : cases) {
        ControlFileFixture f = WithGrids({{1, 1}, {2, 2}}, Filled(2, 2, 0), 10);
        f.File("ice.asc", ControlFileFixture::AsciiGrid(c.ice, 0, 0, 10));
        f.Set("standard_grids", "1\nice.asc ice_firn 0\n");
        Settings r(f);
        EXPECT_EQ(r.error, c.error) << r.log.str();
        if (c.error == 59) {
            EXPECT_NE(r.log.str().find("error in subbasin codes with respect to the codes in the ice_firn_grid:\n"),
                      std::string::npos);
        }
        EXPECT_EQ(r.log.str().find("ice-grid not found"), std::string::npos);
    }
}

// Small years count from 1900: 99 becomes 1999 and 104 becomes 2004, but 1000 stays. Months are
// brought into 1 to 12 and days into the length of their month, so day 31 of April becomes 30 and
// day 0 becomes 1; hour 30 is left as it is.
TEST(Settings, ModelTimeCorrections) {
    struct Case {
        long in[8];
        long start[4];  // hour, day, month, year
        long end[4];
        int february;
    };
    // The length of February goes with the end year: 29 for 1999 to 2000, 28 for 1996 to 1999,
    // where a start on 29 February becomes the 28th. The century rule holds as well: 1000 and 1900
    // have 28 days, 2000 has 29.
    const std::vector<Case> cases = {
        {{1, 1, 1, 99, 24, 1, 1, 100}, {1, 1, 1, 1999}, {24, 1, 1, 2000}, 29},
        {{1, 1, 1, 1000, 24, 1, 1, 1000}, {1, 1, 1, 1000}, {24, 1, 1, 1000}, 28},
        {{1, 1, 1, 2000, 24, 29, 2, 2000}, {1, 1, 1, 2000}, {24, 29, 2, 2000}, 29},
        {{1, 1, 1, 1900, 24, 29, 2, 1900}, {1, 1, 1, 1900}, {24, 28, 2, 1900}, 28},
        {{1, 29, 2, 1996, 24, 1, 1, 1999}, {1, 28, 2, 1996}, {24, 1, 1, 1999}, 28},
        {{30, 31, 4, 2004, 24, 0, 13, 2004}, {30, 30, 4, 2004}, {24, 1, 12, 2004}, 29},
        {{1, 40, 0, 84, 24, 1, 1, 104}, {1, 31, 1, 1984}, {24, 1, 1, 2004}, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in[3]) + "/" + std::to_string(c.in[7]));
        ControlFileFixture f;
        f.Period(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5], c.in[6], c.in[7]);
        Settings r(f);
        ASSERT_EQ(r.error, 0) << r.log.str();
        EXPECT_EQ(r.s.start.hour, c.start[0]);
        EXPECT_EQ(r.s.start.day, c.start[1]);
        EXPECT_EQ(r.s.start.month, c.start[2]);
        EXPECT_EQ(r.s.start.year, c.start[3]);
        EXPECT_EQ(r.s.end.hour, c.end[0]);
        EXPECT_EQ(r.s.end.day, c.end[1]);
        EXPECT_EQ(r.s.end.month, c.end[2]);
        EXPECT_EQ(r.s.end.year, c.end[3]);
        EXPECT_EQ(r.defaults->GetDaysPerMonth()[2], c.february);
    }
}

// A year of 10000 or -1 and hours near the limits of long are refused, not corrected like a day
// 40. The log then reads as for a missing value, with the key saying which one it was.
TEST(Settings, ModelTimeOutOfRangeIsAReadErrorUnderItsKey) {
    constexpr long kMax = std::numeric_limits<long>::max();
    struct Case {
        long in[8];
        const char* key;
    };
    const std::vector<Case> cases = {
        {{1, 1, 1, 10000, 24, 1, 1, 2000}, "starting year in "},
        {{1, 1, 1, 2000, 24, 1, 1, -1}, "end year in "},
        {{1, 1, 1, 2000, 24, 1, 1, kMax}, "end year in "},
        {{kMax, 1, 1, 2000, 24, 1, 1, 2000}, "starting hour in "},
        {{1, 1, 1, 2000, -kMax, 1, 1, 2000}, "end hour in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ControlFileFixture f;
        f.Period(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5], c.in[6], c.in[7]);
        Settings r(f);
        EXPECT_EQ(r.error, 17);
        EXPECT_NE(r.log.str().find(std::string("error in control file, ") + c.key + "defaultsnot found!\n"),
                  std::string::npos)
            << r.log.str();
    }
}

// A count larger than the output list fails at the first missing code, without memory for the count.
TEST(Settings, OutputListCountBeyondItsCodesUnderAMemoryLimit) {
    TempDir dir;
    const auto r = UnderMemoryLimit([] {
        ControlFileFixture f;
        // As int values, 500000000 codes would take 2 GB at once, while just two codes follow.
        f.Set("output_list", "500000000\n3\n5\n");
        Settings s(f);
        const bool said = s.log.str().find("error in control file, codes in output-listdefaultsnot found!\n") !=
                          std::string::npos;
        // 1 marks a wrong message, so exit code 17 proves both the error number and the text.
        return said ? s.error : 1;
    });
    EXPECT_EQ(r.exitcode, 17);
}

// Values outside their range are replaced, not refused: the warning flags -1 and 7 both become 1,
// unit 2 becomes 0 and -60 minutes become 0. A line that starts with a word instead of a number
// counts as 0.
TEST(Settings, OutputIntervalCoordinatesAndVariableNames) {
    struct Case {
        std::string body;
        int warnings, unit;
        float minutes;
    };
    const std::vector<Case> cases = {
        {"6\n-1\n2\n-60\n", 1, 0, 0},
        {"6\n7\n1\n30\n", 1, 1, 30},
        {"6\n0\n0\n0\n", 0, 0, 0},
        {"6\nx warnings\ny unit\nz minutes\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ControlFileFixture f;
        f.Set("output_interval", c.body).Variables({"temperature", "precipitation"});
        f.Set("coordinates", "47.5\n8.25\n15\n-1.5\n");
        Settings r(f);
        ASSERT_EQ(r.error, 0) << r.log.str();
        // The interval of 6 is kept in the settings, while the getter gives 1 right after
        // start-up, so the two are not interchangeable.
        EXPECT_EQ(r.s.reportinterval, 6);
        EXPECT_EQ(r.defaults->GetReportInterval(), 1);
        EXPECT_EQ(r.s.warnings, c.warnings);
        EXPECT_EQ(r.s.dischargeunit, c.unit);
        EXPECT_EQ(r.s.min_to_int_end, c.minutes);
        EXPECT_EQ(r.defaults->GetTimeShiftHours(), c.minutes / 60.0f);
        EXPECT_EQ(r.s.latitude, 47.5f);
        EXPECT_EQ(r.s.longitude, 8.25f);
        EXPECT_EQ(r.s.meridian, 15.0f);
        EXPECT_EQ(r.s.timeshift, -1.5f);
        EXPECT_EQ(r.s.nmeteo, 2);
        EXPECT_EQ(r.s.meteonames, (std::vector<std::string>{"", "temperature", "precipitation"}));
    }
    ControlFileFixture f;
    // A negative count is taken as 0; no name is then needed, so the empty section is accepted.
    f.Set("meteo_data_count", "-3\n").Set("meteo_names", "");
    Settings none(f);
    EXPECT_EQ(none.error, 0) << none.log.str();
    EXPECT_EQ(none.s.nmeteo, 0);
    EXPECT_EQ(none.s.meteonames.size(), 1u);
}

// The codes have to rise strictly: 5 twice and 9 before 5 both stop with 97. With a count of 0 or
// less no code is read. Behind a larger count a word is taken for the first code, so "2 codes"
// fails with 17, whereas a label behind the 0 passes.
TEST(Settings, OutputList) {
    struct Case {
        std::string body;
        int error;
        std::vector<int> codes;  // element 0 holds the count
    };
    const std::vector<Case> cases = {
        {"0       number of subbasins in output list\n", 0, {0}},
        {"-2\n", 0, {0}},
        {"1\n9\n", 0, {1, 9}},
        {"3\n1\n5\n9\n", 0, {3, 1, 5, 9}},
        {"2 4\n7\n", 0, {2, 4, 7}},  // a first code may stand behind the count
        {"2 codes\n4\n7\n", 17, {}},
        {"3\n5\n5\n9\n", 97, {}},
        {"2\n9\n5\n", 97, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ControlFileFixture f;
        f.Set("output_list", c.body);
        Settings r(f);
        EXPECT_EQ(r.error, c.error) << r.log.str();
        if (c.error == 97) {
            EXPECT_NE(r.log.str().find("order of subbasin codes in output_list!\n"), std::string::npos);
        }
        if (c.error == 17) {
            EXPECT_NE(r.log.str().find("error in control file, codes in output-listdefaultsnot found!\n"),
                      std::string::npos)
                << r.log.str();
        }
        if (c.error != 0) continue;
        EXPECT_EQ(r.s.noutput, c.codes[0]);
        EXPECT_EQ(r.s.outputcodes, c.codes);
    }
}

// Each round takes one section out of a control file that is complete otherwise, so the error can
// be put down to that section.
TEST(Settings, MissingRequiredSectionsStopWith17) {
    for (const char* section :
         {"output_interval", "output_list", "coordinates", "meteo_data_count", "meteo_names", "model_time", "zone_grid",
          "elevation_model", "standard_grids", "variable_grids", "landuse_table", "soil_table", "irrigation",
          "radiation_correction"}) {
        SCOPED_TRACE(section);
        ControlFileFixture f;
        f.Remove(section);
        Settings r(f);
        EXPECT_EQ(r.error, 17);
        EXPECT_NE(r.log.str().find(std::string("error in control file, [") + section + "](EOF)not found!\n"),
                  std::string::npos)
            << r.log.str();
    }
}

TEST(Settings, StandardAndVariableGridSections) {
    ControlFileFixture f = WithGrids({{1, 1}, {1, -9999}}, Filled(2, 2, 0), 10);
    f.File("read.asc", ControlFileFixture::AsciiGrid({{3, 4}, {5, -9999}}, 0, 0, 10));
    // An entry has three lines: file, name, fill code and default value; the write code; the read
    // flag. With read flag 1 the grid comes from read.asc, with 0 its valid cells are filled with
    // the default 5.5.
    f.Set("variable_grids",
          "2       number of variable grids\n"
          "read.asc readgrid 0 0\n0 write code\n1 read flag\n"
          "storage.grd soil_storage 0 5.5\n1 write code\n0 read flag\n");
    Settings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    EXPECT_EQ(r.Find("readgrid"), 3);
    EXPECT_EQ(r.Find("soil_storage"), 4);
    EXPECT_EQ(r.s.nfilled, 7);
    EXPECT_EQ(r.At("readgrid", 2, 1), 5.0f);
    EXPECT_EQ(r.At("soil_storage", 1, 2), 5.5f);
    EXPECT_EQ(r.At("soil_storage", 2, 2), -9999.0f);
    // Write code 1 puts storage.grd on disk. Its header sums up the three valid cells: 3 * 5.5 =
    // 16.5.
    r.defaults->WriteVariableGrids(1, 1, 1, 2000);
    const BinaryGrid written = ReadBinary("storage.grd");
    ASSERT_EQ(written.values.size(), 4u);
    EXPECT_EQ(written.header[6], 3.0f);      // count
    EXPECT_EQ(written.header[9], 16.5f);     // sum
    EXPECT_EQ(written.values[0], 5.5f);
    EXPECT_EQ(written.values[3], -9999.0f);

    struct Case {
        std::string standard, variable;
        int error;
        std::string message;
    };
    // Entries 1 and 2 of the pool are already in use, so 498 more would need position 500, where
    // no place is left. That error comes from the count alone, as no entries follow it in the
    // section.
    const std::vector<Case> cases = {
        {"498\n", "0\n", 12, "no free grid found in memory (at position 500)\n"},
        {"0\n", "498\n", 12, "no free grid found in memory (an Position 500)\n"},
        {"-1\n", "0\n", 17, "error in control file, Anzahl der Grids fuer defaultsnot found!\n"},
        {"1\nonly.asc name x\n", "0\n", 17,
         "error in control file, \nFehler beim Lesen des Standard-Gridnamens oder des Groessenbezeichners 1 "
         "in\ndefaultsnot found!\n"},
        {"0\n", "1\nv.asc name 0 x\n0\n0\n", 17,
         "error in control file, \nfile for vargrid 1 or the identifier or the fillcode or the defaultvalue (which is "
         "new in version 7.7) in defaultsnot found!\n"},
        {"1\nmissing.asc name 0\n", "0\n", 21, "error opening missing.asc: No such file or directory\n"},
        // An entry never takes tokens from the line behind it.
        {"1\nreg.asc\n", "0\n", 17, "Groessenbezeichners 1 in\ndefaultsnot found!\n"},
        {"2\na.asc a 0\nb.asc b\n", "0\n", 17, "Groessenbezeichners 2 in\ndefaultsnot found!\n"},
        {"0\n", "1\nv.asc name 0\n0\n0\n", 17, "vargrid 1 or the identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard + c.variable);
        ControlFileFixture g;
        g.Set("standard_grids", c.standard).Set("variable_grids", c.variable);
        Settings e(g);
        EXPECT_EQ(e.error, c.error);
        EXPECT_NE(e.log.str().find(c.message), std::string::npos) << e.log.str();
    }
}

// A sample day that the elevation shifts beyond the year says which one, at start-up and in the
// daily update (an entry from the table only shifts with the elevation of the cell).
TEST(Settings, SampleDayShiftedOutOfTheYearSaysWhichOne) {
    // The four sample days of this entry are 110, 150, 250 and 350. An elevation of 1500 m moves
    // the last by 27 days to 377, past the upper limit of 366; at 400 m it stays inside.
    const std::string entry =
        "4 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 150 250 350 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 "
        "0.8 0.3 0.4 0.5 0.6 0.7 90 label\n";
    // 1500 m fails at start-up already. 400 m gets through it, so that the daily update can raise
    // the error later on.
    for (const double elevation : {1500.0, 400.0}) {
        SCOPED_TRACE(elevation);
        ControlFileFixture f = WithGrids({{1, 1}}, {{elevation, 400}}, 10);
        f.File("lu.asc", ControlFileFixture::AsciiGrid({{4, 4}}, 0, 0, 10));
        f.Set("standard_grids", "1\nlu.asc landuse 0\n").Set("landuse_table", "1 entry\n" + entry);
        f.Set("variable_grids", "1\nalbedo.grd albedo 0 0.2\n0\n0\n");
        Settings r(f);
        if (elevation == 1500.0) {
            EXPECT_EQ(r.error, 152);
            EXPECT_NE(r.log.str().find("land use 4: sample day 4 shifted by elevation 1500 m to day 377, outside "
                                       "-1..366\n"),
                      std::string::npos)
                << r.log.str();
            continue;
        }
        ASSERT_EQ(r.error, 0) << r.log.str();
        // The daily update: the cell's elevation raised after start-up.
        (*r.pool[2].grid)[1][1] = 1500;
        // Emptied so that the message found below comes from the update and not from start-up.
        r.log.str("");
        try {
            r.defaults->UpdateLandUseParameters(24, 2, 1, 2000, 1440);
            FAIL() << "no error";
        } catch (int e) {
            EXPECT_EQ(e, 152);
        }
        EXPECT_NE(r.log.str().find("land use 4: sample day 4 shifted by elevation 1500 m to day 377"),
                  std::string::npos)
            << r.log.str();
    }
}

// The grid is renamed from landuse to landuse1 and its codes are replaced by table positions: code
// 4 becomes 1, as its entry is the first in the table. A search for the old name finds nothing.
TEST(Settings, LandUseGridBecomesTheFirstVegetationLayer) {
    const std::string entry =
        "4 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 150 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 "
        "0.8 0.3 0.4 0.5 0.6 0.7 90 label\n";
    ControlFileFixture f = WithGrids({{1, 1}}, {{0, 0}}, 10);
    f.File("lu.asc", ControlFileFixture::AsciiGrid({{4, 4}}, 0, 0, 10));
    f.Set("standard_grids", "1\nlu.asc landuse 0\n").Set("landuse_table", "1 entry\n" + entry);
    f.Set("variable_grids", "1\nalbedo.grd albedo 0 0.2\n0\n0\n");  // the land-use grids need it
    Settings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    EXPECT_EQ(r.Find("landuse"), 0);
    const int k = r.Find("landuse1");
    ASSERT_EQ(k, 3);
    EXPECT_EQ(r.At("landuse1", 1, 2), 1.0f);  // the code became its table position
    EXPECT_EQ(r.defaults->GetLayerCount(), 1);
    // Layers count from 1; element 0 repeats the first layer. Without a land-use grid element 0 is
    // still there, hence the size 1 further down.
    EXPECT_EQ(r.defaults->GetLandUseLayers(), (std::vector<FloatMatrix*>{r.pool[k].grid, r.pool[k].grid}));
    ASSERT_NE(r.s.landuse, nullptr);
    EXPECT_EQ(r.s.landuse[0].code, 1);
    EXPECT_EQ(r.s.multilayer, nullptr);
    EXPECT_EQ(r.s.irrigation, nullptr);

    // Braces are needed: with round brackets this line would declare a function instead of an
    // object.
    Settings none{ControlFileFixture()};
    ASSERT_EQ(none.error, 0);
    EXPECT_EQ(none.Find("landuse1"), 0);
    EXPECT_EQ(none.defaults->GetLandUseLayers().size(), 1u);
}

TEST(Settings, ReleaseFreesEveryEntryOfTheSettings) {
    Settings r{ControlFileFixture()};
    ASSERT_EQ(r.error, 0);
    // nfilled leaves out entries 1 and 2, so they are added to reach the last filled entry.
    const int filled = r.s.nfilled + 2;
    r.defaults->ReleaseMemory();
    for (int k = 1; k <= filled; ++k) {
        EXPECT_TRUE(r.pool[k].name.empty()) << k;
        EXPECT_EQ(r.pool[k].grid, nullptr) << k;
    }
    bool done = false;
    r.defaults->RunInitStep(done);  // once done, further steps do nothing
    EXPECT_TRUE(done);
}

// ---------------------------------------------------------------- through the program

namespace {

// Runs the built program as a separate process inside dir; the control file must have been written
// there as run.cntrl first.
ChildProcess::Result RunProgram(const TempDir& dir) {
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish();
}

}  // namespace

TEST(SettingsProgram, ZoneGridRunWritesTheDerivedGrids) {
    TempDir dir;
    ControlFileFixture f = WithGrids({{7, 3, -9999}, {12, 3, 7}}, Filled(2, 3, 500), 100, 1000, 2000);
    // The zone grid's name comes from a symbol: every reader uses the compiled control file.
    f.Set("zone_grid", "$zones//.asc   zone grid\n").Set("symbols", "$set $zones = zones\n");
    f.Write(dir.path());
    const auto r = RunProgram(dir);
    EXPECT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(r.output.find("compiling symbols in control file run.cntrl\n"), std::string::npos);
    EXPECT_NE(r.output.find("ranking zones from zones.asc for defaults\n"), std::string::npos) << r.output;
    EXPECT_TRUE(std::ifstream("run.$$$").good());

    // The statistics leave out nodata cells. For zones.$cx the five values add up to 5400, mean
    // 1080; the squared deviations 6400, 400, 6400, 400 and 14400 sum to 28000, and divided by 5 -
    // 1 = 4 that gives 7000, whose root is 83.666. The standard deviation is thus the one of a
    // sample.
    struct Expected {
        const char* file;
        std::vector<float> values;  // rows from the top
        float count, minimum, maximum, sum, mean, stddev;
    };
    const float n = -9999;
    const std::vector<Expected> expected = {
        {"zones.$rca", {1, 1, n, 1, 1, 1}, 5, 1, 1, 5, 1, 0},
        {"zones.$csx", {100, 100, n, 100, 100, 100}, 5, 100, 100, 500, 100, 0},
        {"zones.$csy", {100, 100, n, 100, 100, 100}, 5, 100, 100, 500, 100, 0},
        {"zones.$cx", {1000, 1100, n, 1000, 1100, 1200}, 5, 1000, 1200, 5400, 1080, 83.666f},
        {"zones.$cy", {2100, 2100, n, 2000, 2000, 2000}, 5, 2000, 2100, 10200, 2040, 54.772f},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.file);
        const BinaryGrid g = ReadBinary(e.file);
        ASSERT_EQ(g.header.size(), 12u);
        EXPECT_EQ(g.header[0], 3);
        EXPECT_EQ(g.header[1], 2);
        EXPECT_EQ(g.header[2], 1000);
        EXPECT_EQ(g.header[3], 2000);
        EXPECT_EQ(g.header[4], 100);
        EXPECT_EQ(g.header[5], -9999);
        EXPECT_EQ(g.header[6], e.count);
        EXPECT_EQ(g.header[7], e.minimum);
        EXPECT_EQ(g.header[8], e.maximum);
        EXPECT_EQ(g.header[9], e.sum);
        EXPECT_EQ(g.header[10], e.mean);
        // The expected deviations are rounded to three decimals, so they are compared with a
        // tolerance.
        EXPECT_NEAR(g.header[11], e.stddev, 1e-3);
        EXPECT_EQ(g.values, e.values);
    }
}

// The number thrown inside becomes the exit code of the program, and the output gains lines on the
// way up: from the reader, from init() and from the top level. A shift of 120 minutes is refused
// with 63 because the time step is shorter.
TEST(SettingsProgram, MissingSectionAndTimeStepShorterThanTheShift) {
    {
        TempDir dir;
        ControlFileFixture().Remove("coordinates").Write(dir.path());
        const auto r = RunProgram(dir);
        EXPECT_EQ(r.exitcode, 17);
        EXPECT_NE(r.output.find("error in control file, [coordinates](EOF)not found!\n"
                                "exceptions in ModellApplication::init() caught!\n"
                                "Execption 17 caught at top level!\n"
                                "Program aborted with exit code 17\n"),
                  std::string::npos)
            << r.output;
    }
    {
        TempDir dir;
        ControlFileFixture().OutputInterval(1, 0, 0, "120").Write(dir.path());
        const auto r = RunProgram(dir);
        EXPECT_EQ(r.exitcode, 63);
        EXPECT_NE(r.output.find("is shorter than the parameter min_to_int_end with 120 minutes\n"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("Program aborted with exit code 63\n"), std::string::npos);
    }
}
