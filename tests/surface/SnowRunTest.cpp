// The snow model in runs of the built program: a pack that builds, melts and goes in three hourly
// steps with its statistics, a daily run, a field of varying cells with a glacier on 1 and 4
// threads, and the melt and runoff of a glacier cell.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/SoilRun.h"
#include "support/SnowSections.h"
#include "support/TestModelObject.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// The column of the zone at the given place (1: the first zone, the fifth column) of every data
// row of a statistics file.
std::vector<std::string> ZoneColumn(const std::filesystem::path& p, int zone = 1) {
    std::vector<std::string> values;
    const std::size_t at = static_cast<std::size_t>(3 + zone);
    // A row too short for the wanted zone yields its last cell and an empty row an empty string,
    // so no row is read beyond its end.
    for (const auto& row : StatRows(p)) values.push_back(row.size() > at ? row[at] : row.empty() ? "" : row.back());
    return values;
}

// A basin of the fixture's zone grid with land use 1 (albedo 0.2), temperature and
// precipitation from one station each, as hourly rows from 1 January 2000, 1 h.
ControlFileFixture SnowRun(const SnowSection& snow, const std::vector<std::string>& t,
                           const std::vector<std::string>& p, const TempDir& dir) {
    // Row k joins the date of hour k + 1 with values[k]. The temporary stream closes at the end of
    // its statement, so the file is complete before the model starts.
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
    // The station files are already on disk, while the fixture's own files appear only with Write,
    // so a caller can still override sections and grids on the returned fixture.
    ControlFileFixture f;
    f.Variables({"temperature", "precipitation"})
        .Set("temperature", ts.Body())
        .Set("precipitation", ps.Body())
        .File("lu.asc", ControlFileFixture::AsciiGrid(ones, 0, 0, 1000))
        .File("albedo.asc", ControlFileFixture::AsciiGrid(ones, 0, 0, 1000))
        .Set("standard_grids", "2\nlu.asc landuse 0\nalbedo.asc albedo 0\n")
        .Set("landuse_table", "1\n" + kMeadowLandUse)
        .Set("snow_model", snow.Body());
    return f;
}

// The program runs inside dir, where the relative file names of run.cntrl find their grids and
// station files. Entries of env have the form NAME=value.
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
    // Period takes hour, day, month and year of the start and of the end: hours 1 to 3 here, one
    // for each value of the two series.
    SnowRun(Hourly(), {"-5", "7", "7"}, {"10", "0", "4"}, dir).Period(1, 1, 1, 2000, 3, 1, 1, 2000).Write(dir.path());
    const auto r = RunModel(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(WithoutBuildStamps(r.output).find("initializing module snow_model\nfile snowmod, compiled at <build>\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("          snow_model 1.1.2000 3. h (time of meteo data)\n"), std::string::npos);

    using V = std::vector<std::string>;
    // The water balance closes: 10 + 4 = 14 mm arrive, 0 + 3 + 7 = 10 mm flow out and 4 mm are
    // left in storage.
    EXPECT_EQ(ZoneColumn(dir.path() / "storage.sta"), (V{"10.000", "7.000", "4.000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "outflow.sta"), (V{"0.0000", "3.0000", "7.0000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "melt.sta"), (V{"0.0000", "3.0000", "7.0000"}));
    // An hour with snow counts 1/24 = 0.042 day. Hour 3 counts none and its albedo is back at the
    // 0.2 of the land use, although 4 mm are still in storage.
    EXPECT_EQ(ZoneColumn(dir.path() / "days.sta"), (V{"0.042", "0.042", "0.000"}));
    // The age is 0 in the hour of the snowfall and grows by 1/24 day per hour: 0.042, then 2/24 =
    // 0.083.
    EXPECT_EQ(ZoneColumn(dir.path() / "age.sta"), (V{"0.000", "0.042", "0.083"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "albedo.sta"), (V{"0.900", "0.899", "0.200"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "snow.sta"), (V{"10.000", "0.000", "0.000"}));
    EXPECT_EQ(ZoneColumn(dir.path() / "rain.sta"), (V{"0.000", "0.000", "4.000"}));
}

TEST(SnowRun, DailyStepsRunWithTheNightTemperature) {
    TempDir dir;
    SnowSection s = Hourly();
    s.timestep = "1440";
    // Code 3 gives the single total.asc read below; the thread test uses code 2 and reads files
    // with the time in their names.
    s.totalcode = 3;
    ControlFileFixture f = SnowRun(s, {"-5", "-5"}, {"10", "0"}, dir);
    // The night temperature exists when the radiation correction's own step is above 720 minutes.
    f.Submodel("radiation_correction", 0, "1440").Period(24, 1, 1, 2000, 24, 2, 1, 2000);
    // These rows replace the hourly ones that SnowRun has just written, so they must come after
    // its call. Hour 24 of both days matches the two daily steps of the period.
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

// Cells of different temperature and precipitation over 12 hours, zone 3 a glacier of ice, firn
// and a cell of 1.5: the files do not depend on the number of threads, and every cell keeps its
// balance.
TEST(SnowRun, FilesAreTheSameOnOneAndFourThreads) {
    // The checks below number the cells row by row from 0: the -9999 cell is 1 x 4 + 1 = 5, the
    // glacier cells are 8 to 10, and cell 11 is an ordinary cell of zone 2.
    const Rows zones = {{1, 1, 2, 2}, {1, -9999, 2, 2}, {3, 3, 3, 2}};
    const Rows elevation = {{500, 700, 900, 1100}, {600, 800, 1000, 1200}, {400, 450, 500, 550}};
    const Rows ones = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    const Rows ice = {{-9999, -9999, -9999, -9999}, {-9999, -9999, -9999, -9999}, {1, 2, 1.5, -9999}};
    std::vector<std::string> t, p;
    // The stations differ in their course through frost and thaw: the first climbs from -6 to 5,
    // the second falls from 4 to -4 and starts again at 4 in hour 10, the third climbs from -1.5
    // to 1.25. Precipitation repeats after 5, 3 and 7 hours, so dry and wet hours meet in changing
    // combinations.
    for (int k = 0; k < 12; ++k) {
        std::ostringstream tv, pv;
        tv << -6 + k % 13 << " " << 4 - k % 9 << " " << -1.5 + 0.25 * (k % 17);
        pv << (k % 5) * 1.7 << " " << (k % 3) * 3.1 << " " << (k % 7 == 0 ? 12.3 : 0.4 * (k % 4));
        t.push_back(tv.str());
        p.push_back(pv.str());
    }
    // The files of the single-thread run, the reference for the second pass; an empty map marks
    // the first pass.
    std::map<std::string, std::string> first;
    for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        SnowSection s;
        s.Statistics(2001);
        s.method = 3;
        // This capacity returns as 0.3f in the bound on the liquid storage below; both must change
        // together.
        s.CWH = "0.3";
        s.C1 = "0.5";
        s.C2 = "0.2";
        s.RMFMIN = "0.5";
        s.RMFMAX = "3";
        s.raincode = s.snowcode = s.solidcode = s.liquidcode = s.totalcode = 2;
        IceFirnSection glacier;
        glacier.Statistics(2001);
        glacier.kice = "2.5";
        glacier.icecode = glacier.firncode = 2;
        // SnowRun writes the rows of three numbers under a header for one station and sets 2 x 2
        // grids. Both are replaced before the run: the station files get headers for three
        // stations, the grids 3 x 4 cells.
        ControlFileFixture f = SnowRun(s, t, p, dir);
        MeteoSection ps;
        ps.stationline = "p.txt";
        ps.resultgrid = "p.grd";
        // The balance check reads the precipitation grids, so they must be written by the hour
        // too; this is why the section is set a second time.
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
            .File("icefirn.asc", ControlFileFixture::AsciiGrid(ice, 0, 0, 1000))
            .Set("standard_grids", "3\nlu.asc landuse 0\nalbedo.asc albedo 0\nicefirn.asc ice_firn 0\n")
            .Set("ice_firn", glacier.Body())
            .Variables({"temperature", "precipitation", "wind_speed"})
            .Set("precipitation", ps.Body())
            .Set("wind_speed", ws.Body())
            .Period(1, 1, 1, 2000, 12, 1, 1, 2000)
            .Write(dir.path());
        const auto r = RunModel(dir, {threads});
        ASSERT_EQ(r.exitcode, 0) << r.output;

        // Mapping each name to the whole content takes the order of the directory listing out of
        // the comparison. A file present in only one of the runs also makes the maps unequal.
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() != ".cntrl" && e.path().extension() != ".$$$")
                files[e.path().filename().string()] = ReadFile(e.path());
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
                // The tolerance grows with the amount, from 1e-5 in a dry cell to about 1.3e-4 at
                // 12.3 mm. The sum of solid and liquid storage below has to match exactly.
                EXPECT_NEAR(snow[k] + rain[k], P[k], 1e-5f * (1 + P[k]));
                EXPECT_EQ(total[k], S[k] + L[k]);
                EXPECT_GE(L[k], 0.0f);
                // Rain collects on glacier cells (cells 8 to 10) beyond the holding capacity.
                if (k < 8 || k > 10) {
                    // The capacity is cut to whole millimetres: 17.3 mm of solid storage hold at
                    // most trunc(5.19) = 5 mm, and less than about 3.3 mm hold nothing.
                    EXPECT_LE(L[k], std::trunc(S[k] * 0.3f));
                }
            }
        }
    }
}

// Zone 1 is one glacier cell of the given "ice_firn" value, zone 2 three ordinary cells; with a
// radiation value every step has that global radiation.
ControlFileFixture GlacierRun(const SnowSection& snow, const IceFirnSection& glacier, double icevalue,
                              const std::vector<std::string>& t, const std::vector<std::string>& p,
                              const std::string& radiation, const TempDir& dir) {
    // t and p must have the same length, at most 24, because the period runs from hour 1 to hour
    // t.size() of one day. The caller still has to call Write.
    ControlFileFixture f = SnowRun(snow, t, p, dir);
    const long steps = static_cast<long>(t.size());
    f.File("zones.asc", ControlFileFixture::AsciiGrid({{1, 2}, {2, 2}}, 0, 0, 1000))
        .File("icefirn.asc", ControlFileFixture::AsciiGrid({{icevalue, -9999}, {-9999, -9999}}, 0, 0, 1000))
        .Set("standard_grids", "3\nlu.asc landuse 0\nalbedo.asc albedo 0\nicefirn.asc ice_firn 0\n")
        .Set("ice_firn", glacier.Body())
        .Period(1, 1, 1, 2000, steps, 1, 1, 2000);
    // An empty text leaves the run without a radiation variable. Otherwise the list of variables
    // is given anew, with the two of SnowRun in it.
    if (!radiation.empty()) {
        MeteoSection rs;
        rs.stationline = "r.txt";
        rs.resultgrid = "r.grd";
        const auto rows = HourlyRows(Date{1, 1, 1, 2000}, static_cast<int>(steps), radiation);
        std::ofstream(dir.path() / "r.txt") << StationFileText({500}, {500}, {500}, rows);
        f.Variables({"temperature", "precipitation", "global_radiation"}).Set("global_radiation", rs.Body());
    }
    return f;
}

TEST(SnowRun, GlacierCellMeltAndRunoff) {
    using V = std::vector<std::string>;
    using Settings = std::function<void(SnowSection&, IceFirnSection&)>;
    struct Case {
        const char* what;
        double icevalue;
        Settings settings;
        V t, p;
        std::string radiation;
        std::vector<std::pair<const char*, V>> zone1;  // statistics file and its zone-1 column
    };
    const Settings none = [](SnowSection&, IceFirnSection&) {};
    // The bare-ice runoff is a linear reservoir fed with 3 mm an hour: q = q_before x exp(-1/k) +
    // 3 x (1 - exp(-1/k)). With k = 2, hour 1 gives 3 x 0.3935 = 1.1804 and hour 2 gives 1.1804 x
    // 0.6065 + 1.1804 = 1.8964. With k = 1, hour 1 already gives 3 x 0.6321 = 1.8964.
    const Settings kice2 = [](SnowSection&, IceFirnSection& g) { g.kice = "2"; };
    // The runoff column expected here equals the one with the statistic on: the reservoir may not
    // depend on whether the ice melt is reported.
    const Settings iceoff = [](SnowSection&, IceFirnSection& g) { g.icestat = "qice.sta 0"; };
    auto melt20 = [](const char* outflowstat) {
        // The pointer is captured by value because the parameter is gone once melt20 returns; the
        // string literals it points to live as long as the program.
        return [outflowstat](SnowSection& s, IceFirnSection& g) {
            // At 10 degrees this gives 48 x 10 / 24 = 20 mm in an hour.
            g.DDFsnow = "48";
            s.outflowstat = outflowstat;
        };
    };
    // This gives 24 x 7 / 24 = 7 mm. The factor 12 set in the loop gives 5 mm at 10 degrees and
    // 3.5 mm at 7 degrees, expected as 3: melt is cut to whole millimetres.
    const Settings firn24 = [](SnowSection&, IceFirnSection& g) { g.DDFfirn = "24"; };
    // Equal minimum and maximum leave one radiation coefficient. At 7 degrees and radiation 100
    // the melt is (2.4 / 24 + 0.002 x 100) x 7 = 2.1, expected as 2.
    const Settings radiationmelt = [](SnowSection&, IceFirnSection& g) {
        g.method = "2";
        g.MF = "2.4";
        for (std::string* a : {&g.Aice_min, &g.Aice_max, &g.Asnow_min, &g.Asnow_max}) *a = "0.002";
    };
    const V snowthenmelt = {"-5", "10", "10"};
    const V snowfirst = {"12", "0", "0"};
    // The reservoir with k = 1, fed by pack outflow and ice melt: 12 x 0.6321 = 7.5854, then
    // 7.5854 x 0.3679 + 5 x 0.6321 = 5.9511. The three snow-on-ice cases share it, whatever their
    // outflow statistic is.
    const V runoff = {"0.0000", "7.5854", "5.9511"};
    // With ice_firn 1.5 neither ice nor firn melts; the 4 mm of snow leave as 3 and 1 mm and run
    // through the reservoir. On firn the 3 mm of the warm hour count as firn melt, while outflow
    // and snow melt stay 0.
    const Case cases[] = {
        {"bare ice, kice_els 2", 1, kice2, {"7", "7", "7", "7"}, {"0", "0", "0", "0"}, "",
         {{"qice.sta", {"3.0000", "3.0000", "3.0000", "3.0000"}},
          {"qglac.sta", {"1.1804", "1.8964", "2.3306", "2.5940"}}}},
        {"bare ice, kice_els 1", 1, none, {"7", "7", "7"}, {"0", "0", "0"}, "",
         {{"qglac.sta", {"1.8964", "2.5940", "2.8506"}}}},
        {"bare ice, ice-melt statistic off", 1, iceoff, {"7", "7", "7"}, {"0", "0", "0"}, "",
         {{"qglac.sta", {"1.8964", "2.5940", "2.8506"}}}},
        // 20 mm of melt take the 12 mm of snow; the ice melts only in the next warm step.
        {"snow on ice", 1, melt20("outflow.sta 2001"), snowthenmelt, snowfirst, "",
         {{"outflow.sta", {"0.0000", "12.0000", "0.0000"}},
          {"qice.sta", {"0.0000", "0.0000", "5.0000"}},
          {"qglac.sta", runoff}}},
        {"snow on ice, outflow statistic of a day", 1, melt20("outflow.sta 2024"), snowthenmelt, snowfirst, "",
         {{"qglac.sta", runoff}}},
        {"snow on ice, outflow statistic off", 1, melt20("outflow.sta 0"), snowthenmelt, snowfirst, "",
         {{"qglac.sta", runoff}}},
        {"snow on firn", 2, none, {"-5", "7"}, {"10", "0"}, "",
         {{"outflow.sta", {"0.0000", "0.0000"}},
          {"melt.sta", {"0.0000", "0.0000"}},
          {"qfirn.sta", {"0.0000", "3.0000"}},
          {"qice.sta", {"0.0000", "0.0000"}}}},
        {"bare firn", 2, firn24, {"7"}, {"0"}, "", {{"qfirn.sta", {"7.0000"}}}},
        // The rain stays in the liquid storage of the glacier cell.
        {"rain on bare ice", 1, none, {"7", "7"}, {"4", "0"}, "",
         {{"storage.sta", {"4.000", "4.000"}},
          {"outflow.sta", {"0.0000", "0.0000"}},
          {"qice.sta", {"3.0000", "3.0000"}}}},
        {"ice_firn 1.5", 1.5, none, {"-5", "7", "7", "7"}, {"4", "0", "0", "0"}, "",
         {{"outflow.sta", {"0.0000", "3.0000", "1.0000", "0.0000"}},
          {"storage.sta", {"4.000", "1.000", "0.000", "0.000"}},
          {"qice.sta", {"0.0000", "0.0000", "0.0000", "0.0000"}},
          {"qfirn.sta", {"0.0000", "0.0000", "0.0000", "0.0000"}},
          {"qglac.sta", {"0.0000", "1.8964", "1.3298", "0.4892"}}}},
        {"Glacier-Method 2 on ice", 1, radiationmelt, {"7"}, {"0"}, "100", {{"qice.sta", {"2.0000"}}}},
        {"Glacier-Method 2 on firn", 2, radiationmelt, {"7"}, {"0"}, "100", {{"qfirn.sta", {"2.0000"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SnowSection s = Hourly();
        IceFirnSection g;
        g.DDFice = g.DDFfirn = g.DDFsnow = "12";
        g.Statistics(2001);
        // The settings come after the defaults and both Statistics calls, so that a case can
        // change them; in the other order Statistics could switch the ice-melt statistic back on.
        c.settings(s, g);
        GlacierRun(s, g, c.icevalue, c.t, c.p, c.radiation, dir).Write(dir.path());
        const auto r = RunModel(dir);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        for (const auto& [file, column] : c.zone1) EXPECT_EQ(ZoneColumn(dir.path() / file), column) << file;
        // The ordinary zone has no glacier runoff.
        EXPECT_EQ(ZoneColumn(dir.path() / "qglac.sta", 2), V(c.t.size(), "0.0000"));
    }
}

TEST(SnowRun, GlacierStatisticsAndGrids) {
    TempDir dir;
    IceFirnSection g;
    g.Statistics(2001);
    // 12 x 7 / 24 = 3.5 is cut to the 3 mm expected in the ice grid.
    g.DDFice = "12";
    g.icecode = g.firncode = 3;
    GlacierRun(Hourly(), g, 1, {"7", "7"}, {"0", "0"}, "", dir).Write(dir.path());
    const auto r = RunModel(dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const char* titles[][2] = {{"qfirn.sta", "glacier_melt_from_firn_areas___submodel:snow_model"},
                               {"qice.sta", "glacier_melt_from_ice_areas___submodel:snow_model"},
                               {"qglac.sta", "glacier_melt_total(firn+ice)___submodel:snow_model"}};
    for (const auto& [file, title] : titles) {
        std::istringstream in(ReadFile(dir.path() / file));
        std::string line;
        // The title is the second line of the file, so the first line read is overwritten.
        std::getline(in, line);
        std::getline(in, line);
        EXPECT_EQ(line, title) << file;
    }
    // The grids of the last step: 3 mm of ice melt on the ice cell, 0 on the ordinary cells.
    EXPECT_EQ(GridCells(dir.path() / "ice.asc"), (std::vector<float>{3, 0, 0, 0}));
    EXPECT_EQ(GridCells(dir.path() / "firn.asc"), (std::vector<float>{0, 0, 0, 0}));
}
