// A run of the program with one variable for each of the interpolation methods 1 to 8 on a
// 3 x 3 station mesh, and the precipitation correction on.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/TestModelObject.h"

namespace {

// Reads the 12 floats of the header, takes the first two as the grid's dimensions and then reads
// that many cells in file order. A file that can't be opened or ends too early gives an empty
// vector, never a partly filled one, so callers notice it by the size or by comparing the content.
std::vector<float> ReadBinaryGrid(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<float> header(12);
    in.read(reinterpret_cast<char*>(header.data()), 12 * sizeof(float));
    // The header starts out as zeros, so a missing file gives n = 0 here and no cells are
    // allocated.
    const int n = static_cast<int>(header[0]) * static_cast<int>(header[1]);
    std::vector<float> v(static_cast<std::size_t>(n > 0 ? n : 0));
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    if (!in) v.clear();
    return v;
}

}  // namespace

// All eight variables go through one run, each with its own method, grid and statistics file. The
// outputs are then checked per variable: first the method's head line, then the range of the 36
// cells.
TEST(MeshRun, EveryStationMethodRunsAndPrecipitationIsCorrected) {
    TempDir dir;
    const std::vector<std::vector<double>> zones(6, std::vector<double>(6, 1));
    // The elevation is 500 m everywhere, so terms that depend on elevation are the same in every
    // cell and the bounds below can be worked out by hand.
    const std::vector<std::vector<double>> dem(6, std::vector<double>(6, 500));
    std::vector<double> alt, x, y;
    std::string values;
    // Coordinates and values are appended in the same pass because a station is identified only by
    // its position in the lists. The values form a plane, from 1 at (0, 0) to 1 + 5 + 10 = 16 at
    // (500, 500).
    for (double sx : {0.0, 250.0, 500.0})
        for (double sy : {0.0, 250.0, 500.0}) {
            alt.push_back(500);
            x.push_back(sx);
            y.push_back(sy);
            values += std::to_string(1 + 0.01 * sx + 0.02 * sy) + " ";
        }
    std::ofstream(dir.path() / "stations.txt") << StationFileText(alt, x, y, HourlyRows(Date{11, 1, 1, 2000}, 3, values));
    // A gradient of 0.001 at 500 m adds 0.5 to the values of methods 6 and 8.
    std::ofstream(dir.path() / "gradients.txt")
        << StationFileText(alt, x, y, HourlyRows(Date{11, 1, 1, 2000}, 3, "0.001 0.001 0.001 0.001 0.001 0.001 0.001 0.001 0.001"));
    // After the four date fields come three layers of constant, slope and upper bound. The cells
    // at 500 m fall in the second layer: 1 + 0.01 * 500 = 6.
    std::ofstream(dir.path() / "layers.reg") << "jr mo b1 a1 h1 b2 a2 h2 b3 a3 c0 cx cy\n"
                                                "2000 1 1 11 1 0 0 1 0.01 1000 11 0 -99999 0 0\n"
                                                "2000 1 1 12 1 0 0 1 0.01 1000 11 0 -99999 0 0\n"
                                                "2000 1 1 13 1 0 0 1 0.01 1000 11 0 -99999 0 0\n";
    const std::vector<std::pair<std::string, int>> vars = {{"precipitation", 5}, {"temperature", 7}, {"wind_speed", 8},
                                                           {"v1", 1}, {"v2", 2}, {"v3", 3}, {"v4", 4}, {"v6", 6}};
    ControlFileFixture fixture;
    std::vector<std::string> names;
    for (const auto& [name, method] : vars) names.push_back(name);
    fixture.File("zones.asc", ControlFileFixture::AsciiGrid(zones, 0, 0, 100))
        .File("dem.asc", ControlFileFixture::AsciiGrid(dem, 0, 0, 100))
        .Variables(names)
        .Period(11, 1, 1, 2000, 13, 1, 1, 2000)
        // Rain, calm: every precipitation value doubled.
        .Set("precipitation_correction", "1 do_it\n0.0 threshold\n2.0 rain constant\n0 rain slope\n1.0 snow\n0 snow\n");
    // Every variable gets the same full set of inputs, whether or not its method uses them; only
    // the method and the output names differ, which keeps the results apart.
    for (const auto& [name, method] : vars) {
        MeteoSection s;
        s.method = method;
        s.stationline2 = "gradients.txt";
        s.regressionfile = "layers.reg";
        s.resultgrid = name + ".grd";
        s.writecode = 1;
        s.statline = name + ".stat 2001";
        fixture.Set(name, s.Body());
    }
    fixture.Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // Each method words the second head line of its statistics file.
    const std::string tail = ", zones from zones.asc, control file run.$$$";
    // The texts are compared exactly, so uneven spacing, such as the two blanks before layers.reg,
    // belongs to the expectation.
    const std::map<int, std::string> heads = {
        {1, " interpolated with idw from stations.txt, zones from zones.asc, weighting =  2.0,  maxentf =   100000, "
            "control file run.$$$, additional columns: 0"},
        {2, " interpolated with regression from  layers.reg, zones from zones.asc, control file: run.$$$"},
        {3, " interpolated with idh+regression from stations.txt, zones from zones.asc,weighting =  2.0, fraction "
            "distance: =  0.5 max distance =   100000, control file run.$$$, additional columns: 0"},
        {4, " interpolated with Thiessen from stations.txt" + tail + ", additional columns: 0"},
        {5, " interpolated with bilinear interpolation from stations.txt" + tail + ", additional columns: 0"},
        {6, " interpolated with bilinear interpolation of residuals (stations.txt, add. col.: 0) and gradients "
            "(gradients.txt, add. col.: 0), linearly combined" + tail},
        {7, " interpolated with bicubic spline interpolation (stations.txt, add. col.: 0)" + tail},
        {8, " interpolated with bicubic spline interpolation of residuals (stations.txt, add. col.: 0) and gradients "
            "(gradients.txt, add. col.: 0), linearly combined" + tail},
    };
    for (const auto& [name, method] : vars) {
        SCOPED_TRACE(name);
        std::istringstream stat(ReadFile(dir.path() / (name + ".stat")));
        std::string line;
        std::getline(stat, line);
        // The second read overwrites the first head line, which isn't checked.
        std::getline(stat, line);
        EXPECT_EQ(line, name + heads.at(method) + "_submodel:");
        const std::vector<float> g = ReadBinaryGrid(dir.path() / (name + ".grd"));
        // Without this stop an empty grid would pass the cell loop unchecked.
        ASSERT_EQ(g.size(), 36u);
        // The station values lie in 1..16; with the elevation term of methods 6 and 8 in 1.5..16.5,
        // the regression gives 6.
        const float hi = name == "precipitation" ? 32.0f : 16.5f;
        // The range alone would also accept uncorrected precipitation of 1 to 16. Only a maximum
        // above 16 shows that the doubling took place.
        float top = 0;
        for (float c : g) {
            EXPECT_TRUE(std::isfinite(c));
            EXPECT_GE(c, 1.0f);
            EXPECT_LE(c, hi);
            top = std::max(top, c);
        }
        if (name == "precipitation") {
            EXPECT_GT(top, 16.0f);
        }
    }
}

// Precipitation from a grid list with the precipitation correction on: the correction finds no
// stations, which must not make the grids' cells keep their values unscaled.
TEST(MeshRun, GridListPrecipitationWithTheCorrectionOnIsScaledAndLimited) {
    TempDir dir;
    const std::vector<std::vector<double>> cells(3, std::vector<double>(3, 1));
    std::ofstream(dir.path() / "a.asc") << "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                           "NODATA_value -9999\n1 2 3\n4 5 6\n7 8 9\n";
    // Five head lines precede the first record, which assigns a.asc to the single hour of the
    // period.
    std::ofstream(dir.path() / "grids.lst") << "h1\nh2\nh3\nh4\nh5\n2000 1 1 11 a.asc\n";
    ControlFileFixture fixture;
    fixture.File("zones.asc", ControlFileFixture::AsciiGrid(cells, 0, 0, 100))
        .File("dem.asc", ControlFileFixture::AsciiGrid(cells, 0, 0, 100))
        .Variables({"precipitation"})
        .Period(11, 1, 1, 2000, 11, 1, 1, 2000)
        .Set("precipitation_correction", "1 do_it\n0.0 threshold\n2.0 rain constant\n0 rain slope\n1.0 snow\n0 snow\n");
    MeteoSection s;
    s.method = 9;
    s.stationline = "grids.lst";
    s.resultgrid = "precipitation.grd";
    s.writecode = 1;
    // The scaling of 2.0 must act exactly once: 9 becomes 18, whereas a further doubling by the
    // correction's rain constant would give 36.
    s.scaling = "2.0";
    // All cells are positive, so the lower limit of 0 leaves them as they are.
    s.lower = s.lowerrepl = "0";
    fixture.Set("precipitation", s.Body());
    fixture.Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // Exact comparison works because these small whole numbers have exact float values; an
    // unreadable grid comes back empty and fails too.
    EXPECT_EQ(ReadBinaryGrid(dir.path() / "precipitation.grd"),
              (std::vector<float>{2, 4, 6, 8, 10, 12, 14, 16, 18}));
}
