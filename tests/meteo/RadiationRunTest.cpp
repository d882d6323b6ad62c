// A run of the program with the radiation correction on: slope and aspect from the elevation
// model, the temperature from a station, the factor, shadow and corrected-temperature grids
// written as their write codes ask.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

// The values of a binary grid file, row by row from the top, behind its 12-value header.
std::vector<float> ReadBinaryGrid(const std::filesystem::path& p, int& ncols, int& nrows) {
    std::ifstream in(p, std::ios::binary);
    std::vector<float> header(12);
    in.read(reinterpret_cast<char*>(header.data()), 12 * sizeof(float));
    ncols = static_cast<int>(header[0]);
    nrows = static_cast<int>(header[1]);
    std::vector<float> v(static_cast<std::size_t>(ncols > 0 && nrows > 0 ? ncols * nrows : 0));
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    if (!in) v.clear();
    return v;
}

}  // namespace

TEST(RadiationRun, WritesFactorShadowAndCorrectedTemperature) {
    TempDir dir;
    // Flat ground at 500 m with a wall of 900 m across row 5 of six; the winter sun stands in
    // the south-south-east at about 19 degrees, so the rows north of the wall lie in its shadow.
    const std::vector<double> flat(6, 500);
    const std::vector<double> wall(6, 900);
    const std::vector<std::vector<double>> dem = {flat, flat, flat, flat, wall, flat};
    const std::vector<std::vector<double>> zones(6, std::vector<double>(6, 1));
    std::ofstream(dir.path() / "stations.txt")
        << StationFileText({500}, {300}, {300}, HourlyRows(Date{11, 1, 1, 2000}, 3, "5"));
    MeteoSection temperature;
    ControlFileFixture()
        .File("zones.asc", ControlFileFixture::AsciiGrid(zones, 0, 0, 100))
        .File("dem.asc", ControlFileFixture::AsciiGrid(dem, 0, 0, 100))
        .Variables({"temperature"})
        .Set("temperature", temperature.Body())
        .Period(11, 1, 1, 2000, 13, 1, 1, 2000)
        .Set("radiation_correction",
             "1   flow control parameter for radiation_correction\n"
             "60  time interval for radiation_correction\n"
             "2   method\n"
             "tkorr.grd   corrected temperature\n"
             "1   write code\n"
             "1.0 spread factor\n"
             "exkorr.grd  correction factors\n"
             "2   write code: every step, dated\n"
             "shape.grd   shadows\n"
             "1   write code\n"
             "1   N\n"
             "1   k\n")
        .Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    for (const char* hour : {"11", "12", "13"})
        EXPECT_NE(r.output.find("radiation_correction 1.1.2000 " + std::string(hour) + ". h (time of meteo data)\n"),
                  std::string::npos)
            << r.output;
    for (const char* f : {"exkorr_0101.011", "exkorr_0101.012", "exkorr_0101.013", "shape.grd", "tkorr.grd"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / f)) << f;

    int nc = 0;
    int nr = 0;
    const std::vector<float> shadow = ReadBinaryGrid(dir.path() / "shape.grd", nc, nr);
    const std::vector<float> factor = ReadBinaryGrid(dir.path() / "exkorr_0101.013", nc, nr);
    const std::vector<float> corrected = ReadBinaryGrid(dir.path() / "tkorr.grd", nc, nr);
    ASSERT_EQ(nc, 6);
    ASSERT_EQ(nr, 6);
    ASSERT_EQ(shadow.size(), 36u);
    ASSERT_EQ(factor.size(), 36u);
    ASSERT_EQ(corrected.size(), 36u);
    auto at = [](const std::vector<float>& g, int row, int col) {
        return g[static_cast<std::size_t>((row - 1) * 6 + col - 1)];
    };
    for (int row = 3; row <= 4; ++row)
        for (int col = 1; col <= 3; ++col) {
            EXPECT_EQ(at(shadow, row, col), 1.0f) << row << " " << col;
            EXPECT_EQ(at(factor, row, col), 0.0f) << row << " " << col;
        }
    for (int col = 1; col <= 6; ++col) {
        EXPECT_EQ(at(shadow, 6, col), 0.0f) << col;
        EXPECT_GT(at(factor, 6, col), 0.0f) << col;
    }
    // Without a sunshine duration the corrected temperature is the temperature.
    for (float t : corrected) EXPECT_EQ(t, 5.0f);
}
