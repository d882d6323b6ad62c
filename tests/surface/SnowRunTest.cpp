// The snow model in runs of the built program: a pack that builds, melts and goes in three hourly
// steps with its statistics, a daily run, a field of varying cells on 1 and 4 threads, and a
// run with a glacier grid.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/SnowSections.h"
#include "support/TestModelObject.h"

namespace {

using Rows = std::vector<std::vector<double>>;

const std::string kMeadow =
    "1 meadow method VariableDayCount {\n"
    " RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    " JulDays = 100, 200, 300;\n"
    " Albedo = 0.2 0.2 0.2; rsc = 40 60 80; LAI = 1 3 5; Z0 = 0 0 0.2;\n"
    " VCF = 0.8 1.6 1.0; RootDepth = 0 0 0.4; AltDep = 0 0 0;\n"
    " rs_evaporation = 100 200 300;\n"
    "}\n";

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The zone-1 column (the fifth) of every data row of a statistics file.
std::vector<std::string> ZoneColumn(const std::filesystem::path& p) {
    std::istringstream in(Read(p));
    std::string line;
    std::vector<std::string> values;
    for (int k = 0; std::getline(in, line); ++k) {
        if (k < 3) continue;
        std::istringstream fields(line);
        std::string v;
        for (int c = 0; c < 5 && std::getline(fields, v, '\t'); ++c) {
        }
        values.push_back(v);
    }
    return values;
}

// The cells of a binary grid file (twelve header floats, then the rows).
std::vector<float> GridCells(const std::filesystem::path& p) {
    const std::string bytes = Read(p);
    std::vector<float> cells;
    for (std::size_t k = 48; k + 4 <= bytes.size(); k += 4) {
        float v = 0;
        std::memcpy(&v, bytes.data() + k, 4);
        cells.push_back(v);
    }
    return cells;
}

// A basin of the fixture's zone grid with land use 1 (albedo 0.2), temperature and
// precipitation from one station each, as hourly rows from 1 January 2000, 1 h.
ControlFileFixture SnowRun(const SnowSection& snow, const std::vector<std::string>& t,
                           const std::vector<std::string>& p, const TempDir& dir) {
    auto write = [&](const char* file, const std::vector<std::string>& values) {
        std::vector<std::string> rows;
        const auto dates = HourlyRows(Date{1, 1, 1, 2000}, static_cast<int>(values.size()), "");
        for (std::size_t k = 0; k < values.size(); ++k) rows.push_back(dates[k] + values[k]);
        std::ofstream(dir.path() / file) << StationFileText({500}, {500}, {500}, rows);
    };
    write("t.txt", t);
    write("p.txt", p);
    MeteoSection ts;
    ts.stationline = "t.txt";
    ts.resultgrid = "t.grd";
    MeteoSection ps;
    ps.stationline = "p.txt";
    ps.resultgrid = "p.grd";
    const Rows ones = {{1, 1}, {1, 1}};
    ControlFileFixture f;
    f.Variables({"temperature", "precipitation"})
        .Set("temperature", ts.Body())
        .Set("precipitation", ps.Body())
        .File("lu.asc", ControlFileFixture::AsciiGrid(ones, 0, 0, 1000))
        .File("albedo.asc", ControlFileFixture::AsciiGrid(ones, 0, 0, 1000))
        .Set("standard_grids", "2\nlu.asc landuse 0\nalbedo.asc albedo 0\n")
        .Set("landuse_table", "1\n" + kMeadow)
        .Set("snow_model", snow.Body());
    return f;
}

ChildProcess::Result RunModel(const TempDir& dir, const std::vector<std::string>& env = {}) {
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), env).Finish(60000);
}

SnowSection Hourly() {
    SnowSection s;
    s.Statistics(2001);
    return s;
}

}  // namespace

TEST(SnowRun, PackBuildsMeltsAndGoesInThreeHourlySteps) {
    TempDir dir;
    SnowRun(Hourly(), {"-5", "7", "7"}, {"10", "0", "4"}, dir).Period(1, 1, 1, 2000, 3, 1, 1, 2000).Write(dir.path());
    const auto r = RunModel(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(WithoutBuildStamps(r.output).find("initializing module snow_model\nfile snowmod, compiled at <build>\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("          snow_model 1.1.2000 3. h (time of meteo data)\n"), std::string::npos);

    using V = std::vector<std::string>;
    EXPECT_EQ(ZoneColumn(dir.path() / "storage.sta"), (V{"10.000", "7.000", "4.000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "outflow.sta"), (V{"0.0000", "3.0000", "7.0000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "melt.sta"), (V{"0.0000", "3.0000", "7.0000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "days.sta"), (V{"0.042", "0.042", "0.000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "age.sta"), (V{"0.000", "0.042", "0.083"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "albedo.sta"), (V{"0.900", "0.899", "0.200"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "snow.sta"), (V{"10.000", "0.000", "0.000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "rain.sta"), (V{"0.000", "0.000", "4.000"}));
}

TEST(SnowRun, DailyStepsRunWithTheNightTemperature) {
    TempDir dir;
    SnowSection s = Hourly();
    s.timestep = "1440";
    s.totalcode = 3;
    ControlFileFixture f = SnowRun(s, {"-5", "-5"}, {"10", "0"}, dir);
    // The night temperature exists when the radiation correction's own step is above 720 minutes.
    f.Submodel("radiation_correction", 0, "1440").Period(24, 1, 1, 2000, 24, 2, 1, 2000);
    const std::vector<std::string> rows = {"2000 1 1 24 -5", "2000 1 2 24 -5"};
    std::ofstream(dir.path() / "t.txt") << StationFileText({500}, {500}, {500}, rows);
    std::ofstream(dir.path() / "p.txt") << StationFileText({500}, {500}, {500}, {"2000 1 1 24 10", "2000 1 2 24 0"});
    f.Write(dir.path());
    const auto r = RunModel(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    using V = std::vector<std::string>;
    EXPECT_EQ(ZoneColumn(dir.path() / "storage.sta"), (V{"10.000", "10.000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "days.sta"), (V{"1.000", "1.000"}));
    EXPECT_EQ(GridCells(dir.path() / "total.asc"), (std::vector<float>{10, 10, 10, 10}));
}

// Cells of different temperature and precipitation over 12 hours: the files do not depend on
// the number of threads, and every cell keeps its balance.
TEST(SnowRun, FilesAreTheSameOnOneAndFourThreads) {
    const Rows zones = {{1, 1, 2, 2}, {1, -9999, 2, 2}, {3, 3, 3, 2}};
    const Rows elevation = {{500, 700, 900, 1100}, {600, 800, 1000, 1200}, {400, 450, 500, 550}};
    const Rows ones = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    std::vector<std::string> t, p;
    for (int k = 0; k < 12; ++k) {
        std::ostringstream tv, pv;
        tv << -6 + k % 13 << " " << 4 - k % 9 << " " << -1.5 + 0.25 * (k % 17);
        pv << (k % 5) * 1.7 << " " << (k % 3) * 3.1 << " " << (k % 7 == 0 ? 12.3 : 0.4 * (k % 4));
        t.push_back(tv.str());
        p.push_back(pv.str());
    }
    std::map<std::string, std::string> first;
    for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        SnowSection s;
        s.Statistics(2001);
        s.method = 3;
        s.CWH = "0.3";
        s.C1 = "0.5";
        s.C2 = "0.2";
        s.RMFMIN = "0.5";
        s.RMFMAX = "3";
        s.raincode = s.snowcode = s.solidcode = s.liquidcode = s.totalcode = 2;
        ControlFileFixture f = SnowRun(s, t, p, dir);
        MeteoSection ps;
        ps.stationline = "p.txt";
        ps.resultgrid = "p.grd";
        ps.writecode = 2;
        MeteoSection ws;
        ws.stationline = "w.txt";
        ws.resultgrid = "w.grd";
        std::vector<std::string> rows;
        const auto dates = HourlyRows(Date{1, 1, 1, 2000}, 12, "");
        for (std::size_t k = 0; k < dates.size(); ++k) rows.push_back(dates[k] + t[k]);
        std::ofstream(dir.path() / "t.txt") << StationFileText({500, 800, 1200}, {0, 3000, 1500}, {0, 0, 2500}, rows);
        rows.clear();
        for (std::size_t k = 0; k < dates.size(); ++k) rows.push_back(dates[k] + p[k]);
        std::ofstream(dir.path() / "p.txt") << StationFileText({500, 800, 1200}, {0, 3000, 1500}, {0, 0, 2500}, rows);
        std::ofstream(dir.path() / "w.txt") << StationFileText({500}, {500}, {500}, HourlyRows(Date{1, 1, 1, 2000}, 12, "2.5"));
        f.File("zones.asc", ControlFileFixture::AsciiGrid(zones, 0, 0, 1000))
            .File("dem.asc", ControlFileFixture::AsciiGrid(elevation, 0, 0, 1000))
            .File("lu.asc", ControlFileFixture::AsciiGrid(ones, 0, 0, 1000))
            .File("albedo.asc", ControlFileFixture::AsciiGrid(ones, 0, 0, 1000))
            .Variables({"temperature", "precipitation", "wind_speed"})
            .Set("precipitation", ps.Body())
            .Set("wind_speed", ws.Body())
            .Period(1, 1, 1, 2000, 12, 1, 1, 2000)
            .Write(dir.path());
        const auto r = RunModel(dir, {threads});
        ASSERT_EQ(r.exitcode, 0) << r.output;

        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() != ".cntrl" && e.path().extension() != ".$$$")
                files[e.path().filename().string()] = Read(e.path());
        if (first.empty())
            first = files;
        else
            EXPECT_TRUE(files == first);

        for (const char* when : {"0101.001", "0101.006", "0101.012"}) {
            const std::string stamp = std::string("_") + when;
            const auto P = GridCells(dir.path() / ("p" + stamp));
            const auto snow = GridCells(dir.path() / ("snow" + stamp));
            const auto rain = GridCells(dir.path() / ("rain" + stamp));
            const auto S = GridCells(dir.path() / ("solid" + stamp));
            const auto L = GridCells(dir.path() / ("liquid" + stamp));
            const auto total = GridCells(dir.path() / ("total" + stamp));
            ASSERT_EQ(P.size(), 12u);
            for (std::size_t k = 0; k < P.size(); ++k) {
                if (k == 5) continue;  // outside the zones
                SCOPED_TRACE(stamp + " cell " + std::to_string(k));
                EXPECT_NEAR(snow[k] + rain[k], P[k], 1e-5f * (1 + P[k]));
                EXPECT_EQ(total[k], S[k] + L[k]);
                EXPECT_GE(L[k], 0.0f);
                EXPECT_LE(L[k], std::trunc(S[k] * 0.3f));
            }
        }
    }
}

TEST(SnowRun, GlacierGridStopsTheStartUpWith900) {
    TempDir dir;
    ControlFileFixture f = SnowRun(Hourly(), {"1"}, {"1"}, dir);
    f.File("ice.asc", ControlFileFixture::AsciiGrid({{1, 2}, {2, 1}}, 0, 0, 1000))
        .Set("standard_grids", "3\nlu.asc landuse 0\nalbedo.asc albedo 0\nice.asc ice_firn 0\n")
        .Set("ice_firn", IceFirnSection().Body())
        .Period(1, 1, 1, 2000, 1, 1, 1, 2000)
        .Write(dir.path());
    const auto r = RunModel(dir);
    EXPECT_EQ(r.exitcode, 900 % 256);
    EXPECT_NE(r.output.find("glacier melt is not available in this version\n"
                            "exceptions in ModellApplication::init() caught!\n"
                            "Execption 900 caught at top level!\n"),
              std::string::npos)
        << r.output;
}
