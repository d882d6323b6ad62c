// A run of the program with an elevation-regression temperature over two regression regions.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

// Two regression regions on a grid of 2 x 4 cells of 100 m: region 1 in columns 1-2, region 2 in
// columns 3-4, with a 200 m transition; one regression file per region.
void WriteTwoRegionRun(const std::filesystem::path& dir, const std::string& one, const std::string& two) {
    std::ofstream(dir / "one.reg") << one;
    std::ofstream(dir / "two.reg") << two;
    MeteoSection temperature;
    temperature.method = 2;
    temperature.regressionfile = "one.reg\ntwo.reg";
    temperature.resultgrid = "temp.grd";
    temperature.writecode = 1;
    const std::vector<std::vector<double>> codes(2, std::vector<double>{1, 1, 2, 2});
    ControlFileFixture()
        .File("zones.asc", ControlFileFixture::AsciiGrid(std::vector<std::vector<double>>(2, {1, 1, 1, 1}), 0, 0, 100))
        .File("dem.asc", ControlFileFixture::AsciiGrid({{500, 500, 500, 500}, {0, 0, 0, 0}}, 0, 0, 100))
        .File("regions.asc", ControlFileFixture::AsciiGrid(codes, 0, 0, 100))
        .Set("standard_grids", "1       number of standard grids\nregions.asc regression_regions 0\n")
        .Set("region_transition_distance", "200   transition distance (if using a region grid)\n")
        .Variables({"temperature"})
        .Set("temperature", temperature.Body())
        .Period(1, 1, 1, 2000, 2, 1, 1, 2000)
        .Write(dir);
}

const std::string kMiss = "-99999";
// Region 1's regression gives 10 + 0.01 z below 1000 m, region 2's a constant 20 in its middle layer.
const std::string kOne = "2000 1 1 %d 10 0.01 1000 0 0 2000 0 0 " + kMiss + " 0 0\n";
const std::string kTwo = "2000 1 1 %d 1 0 0 20 0 2000 0 0 " + kMiss + " 0 0\n";

std::string Records(const std::string& pattern, std::vector<int> hours) {
    std::string t = "jr mo\n";
    for (int h : hours) {
        std::string r = pattern;
        r.replace(r.find("%d"), 2, std::to_string(h));
        t += r;
    }
    return t;
}

// Binary records: four 64-bit date fields and eleven float32 values (here a constant 10).
std::string BinaryRecords(const std::vector<std::vector<std::int64_t>>& dates) {
    const float p[11] = {10, 0, 1000, 10, 0, 2000, 10, 0, -99999, 0, 0};
    std::string t;
    for (const std::vector<std::int64_t>& d : dates) {
        t.append(reinterpret_cast<const char*>(d.data()), 4 * sizeof(std::int64_t));
        t.append(reinterpret_cast<const char*>(p), sizeof p);
    }
    return t;
}

}  // namespace

// The columns next to the region border blend 0.75 and 0.25.
TEST(RegressionRun, TwoRegionTemperatureGrid) {
    TempDir dir;
    WriteTwoRegionRun(dir.path(), Records(kOne, {1, 2}), Records(kTwo, {1, 2}));
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    ASSERT_EQ(r.exitcode, 0) << r.output;

    std::ifstream in(dir.path() / "temp.grd", std::ios::binary);
    std::vector<float> g(12 + 8);
    in.read(reinterpret_cast<char*>(g.data()), static_cast<std::streamsize>(g.size() * sizeof(float)));
    ASSERT_TRUE(in) << r.output;
    const std::vector<float> want = {15, 16.25f, 18.75f, 20, 10, 12.5f, 17.5f, 20};
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(g[12 + k], want[k], 1e-4) << k;
    for (const char* f : {"regions.$w1", "regions.$r2", "regions.$w2"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / f)) << f;
}

// A set whose date differs from the first set's: both phrases of the message name that set.
TEST(RegressionRun, SecondSetWithAnotherDateIs52) {
    TempDir dir;
    WriteTwoRegionRun(dir.path(), Records(kOne, {1, 2}), Records(kTwo, {1, 3}));
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    EXPECT_EQ(r.exitcode, 52) << r.output;
    EXPECT_NE(r.output.find("error in date column of temperature for IDW*Regress \n\nDate from station/regress file "
                            "two.reg:\n1.1.2000 2 h\n\nbut date from regres file two.reg:\n1.1.2000 3 h\n\n"),
              std::string::npos)
        << r.output;
}

// A binary record that cannot be read is named by its own number, also when the look ahead for
// the data's end has read it before the step that needs it.
TEST(RegressionRun, BadBinaryRecordNamesItsOwnRow) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::int64_t>> dates;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"second record hour 25", {{2000, 1, 1, 1}, {2000, 1, 1, 25}}, "error reading r.reg in row 2\n"},
        {"third record day 32", {{2000, 1, 1, 1}, {2000, 1, 1, 2}, {2000, 1, 32, 3}}, "error reading r.reg in row 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream(dir.path() / "r.reg", std::ios::binary) << BinaryRecords(c.dates);
        MeteoSection temperature;
        temperature.method = 2;
        temperature.regressionfile = "r.reg";
        ControlFileFixture()
            .Variables({"temperature"})
            .Set("temperature", temperature.Body())
            .Period(1, 1, 1, 2000, 4, 1, 1, 2000)
            .Write(dir.path());
        const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
        EXPECT_EQ(r.exitcode, 47) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("in row " + std::to_string(c.dates.size() + 1)), std::string::npos) << r.output;
    }
}
