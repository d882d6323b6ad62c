// Runs of the program with interception and snow evaporation over daily HAUDE steps of a
// one-zone basin: the interception statistics and their layer files, the snow evaporation with
// the real evapotranspiration totals, on 1 and 4 threads, and a Penman-Monteith run with layers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/EvapotranspirationSection.h"
#include "support/MeteoFiles.h"
#include "support/SnowSections.h"
#include "support/TestModelObject.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<double>>;

// A land-use entry with constant leaf area 2 and cover 0.8, with the given block rows.
std::string Grass(int code, const std::string& extra) {
    // All three days of the table have equal values, so the date of a run does not change the
    // vegetation. The extra rows go in just before the closing brace and must be complete, with
    // semicolon and newline. With no IntercepCap among them, the SIdicke of the interception
    // section applies.
    return std::to_string(code) +
           " grass method VariableDayCount {\n"
           " RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
           " JulDays = 100, 200, 300;\n"
           " Albedo = 0.2 0.2 0.2; rsc = 70 70 70; LAI = 2 2 2; Z0 = 0.1 0.1 0.1;\n"
           " VCF = 0.8 0.8 0.8; RootDepth = 1 1 1; AltDep = 0 0 0;\n"
           " rs_interception = 10 10 10; rs_evaporation = 150 150 150;\n" +
           extra + "}\n";
}

// The section is read by position: three switches, then a grid, its code and a statistics file for
// throughfall, evaporation and storage, then SIdicke and the read switch. Code 0 goes with the
// grids, 2001 with the statistics the tests read.
std::string InterceptionBody(int method = 1, const std::string& sidicke = "0.25") {
    return "1   flow control\n1440   time step\n" + std::to_string(method) +
           "   method\nthrough.grd\n0\nthrough.sta 2001\nei.grd\n0\nei.sta 2001\nsi.grd\n0\nsi.sta 2001\n" + sidicke +
           "   SIdicke\n0   read switch\n";
}

// A basin of the fixture's zone grid, land use 1, with daily station values from 1 January 2000.
struct DailyRun {
    // Declared first, so that the directory outlives the other members and every run has its own.
    TempDir dir;
    ControlFileFixture fixture;
    std::vector<std::string> names;

    // The period begins and ends within January, so days may be at most 31. Each variable needs
    // one value per day.
    explicit DailyRun(int days) {
        fixture.Period(24, 1, 1, 2000, 24, days, 1, 2000);
        const Rows ones = {{1, 1}, {1, 1}};
        // The leading 2 is the number of grids listed and must change along with the list.
        fixture.File("lu.asc", ControlFileFixture::AsciiGrid(ones, 0, 0, 1000))
            .File("albedo.asc", ControlFileFixture::AsciiGrid(ones, 0, 0, 1000))
            .Set("standard_grids", "2\nlu.asc landuse 0\nalbedo.asc albedo 0\n");
    }
    DailyRun& Variable(const std::string& name, const std::vector<double>& values) {
        std::vector<std::string> rows;
        for (std::size_t k = 0; k < values.size(); ++k) {
            std::ostringstream s;
            // The rows begin on 1 January, as the period does: value k belongs to day k + 1.
            s << "2000 1 " << k + 1 << " 24 " << values[k];
            rows.push_back(s.str());
        }
        const std::string file = name + ".txt";
        std::ofstream(dir.path() / file) << StationFileText({500}, {500}, {500}, rows);
        MeteoSection s;
        s.stationline = file;
        names.push_back(name);
        // The whole list is passed again each time, because the variables section must name all of
        // them.
        fixture.Variables(names).Set(name, s.Body());
        return *this;
    }
    // Writes the control file with everything set so far, so all sections must be in place before
    // the call.
    ChildProcess::Result Run(const std::vector<std::string>& env = {}) {
        fixture.Write(dir.path());
        return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), env).Finish(60000);
    }
    std::string Text(const std::string& file) const {
        // A file that does not exist gives an empty text, which Zone turns into an empty list.
        std::ifstream in(dir.path() / file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The zone-1 column (the fifth) of the data rows of a statistics file, as written.
    std::vector<std::string> Zone(const std::string& file) const {
        std::istringstream in(Text(file));
        std::vector<std::string> values;
        std::string line;
        for (int k = 0; std::getline(in, line); ++k) {
            // The first three lines are headings.
            if (k < 3) continue;
            std::istringstream fields(line);
            std::string v;
            // The loop needs no body: each pass overwrites v, and after five passes it holds the
            // fifth column. Keeping it as text lets the tests check the number of decimals too.
            for (int c = 0; c < 5 && std::getline(fields, v, '\t'); ++c) {
            }
            values.push_back(v);
        }
        return values;
    }
};

// HAUDE at 0 degrees and half saturation: fh 0.3 gives 0.9165 mm a day, fh 0.2 0.611.
EvapotranspirationSection Haude(const std::string& fh, const std::string& etrstat = "etr.sta 0") {
    EvapotranspirationSection et;
    et.method = 4;
    // The method wants one factor per month; twelve equal ones make the result independent of the
    // date.
    et.fh = fh + " " + fh + " " + fh + " " + fh + " " + fh + " " + fh + " " + fh + " " + fh + " " + fh + " " + fh +
            " " + fh + " " + fh;
    // With code 0 the file of the real evapotranspiration is not written; tests that read it pass
    // 2001.
    et.etrstat = etrstat;
    et.snowstat = "snow.sta 2001";
    return et;
}

}  // namespace

TEST(InterceptionRun, DailyStorageOverflowsAndEvaporates) {
    struct Case {
        const char* name;
        std::string extra;
        std::vector<std::string> throughfall, evaporation, storage;
    };
    // The capacity follows from the value times the leaf area of 2. With 0.5 it is 1 mm: of 10 mm,
    // 9 fall through, 0.9165 evaporates and 0.0835 stays, so on the second day 9.0835 fall
    // through. The SIdicke of 0.25 gives 0.5 mm, less than the demand, and the store runs empty.
    // An IntercepCap of 0 counts as given and does not fall back to SIdicke.
    const Case cases[] = {
        {"IntercepCap 0.5", " IntercepCap = 0.5;\n", {"9.00000", "9.08350"}, {"0.91650", "0.91650"},
         {"0.08350", "0.08350"}},
        {"SIdicke", "", {"9.50000", "9.50000"}, {"0.50000", "0.50000"}, {"0.00000", "0.00000"}},
        {"IntercepCap 0", " IntercepCap = 0;\n", {"10.00000", "10.00000"}, {"0.00000", "0.00000"},
         {"0.00000", "0.00000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DailyRun run(2);
        // Two equal days, since only the second one starts with water left in the store.
        run.Variable("temperature_14", {0, 0}).Variable("air_humidity_14", {0.5, 0.5}).Variable("precipitation",
                                                                                               {10, 10});
        run.fixture.Set("landuse_table", "1\n" + Grass(1, c.extra))
            .Set("evapotranspiration", Haude("0.3").Body(1, "1440"))
            .Set("interception_model", InterceptionBody());
        const auto r = run.Run();
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_NE(WithoutBuildStamps(r.output).find("initializing module interception_model\n"
                                                    "file interzep, compiled at <build>\n"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("  interception_model 2.1.2000 24. h (time of meteo data)\n"), std::string::npos);
        EXPECT_EQ(run.Zone("through.sta"), c.throughfall);
        // With a single layer its file must repeat the values of layer 0.
        EXPECT_EQ(run.Zone("through_Layer_1.sta"), c.throughfall);
        EXPECT_EQ(run.Zone("ei.sta"), c.evaporation);
        EXPECT_EQ(run.Zone("si_Layer_1.sta"), c.storage);
        const std::string header = run.Text("ei.sta");
        EXPECT_NE(header.find("interception_evaporation_in_mm_layer_0__submodel:interception_model"),
                  std::string::npos)
            << header;
    }
}

TEST(InterceptionRun, SnowEvaporationEmptiesThePackAndEndsInTheTotal) {
    // Keeps the files of the run on one thread for comparison with the run on four.
    std::map<std::string, std::string> files;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        DailyRun run(3);
        // At -20 degrees the 3 mm fall as snow and nothing melts, so evaporation alone reduces the
        // pack. HAUDE uses the separate temperature of 14 h, which stays at 0 and gives 0.611 mm a
        // day.
        run.Variable("temperature_14", {0, 0, 0})
            .Variable("air_humidity_14", {0.5, 0.5, 0.5})
            .Variable("temperature", {-20, -20, -20})
            .Variable("temperature_night", {-20, -20, -20})
            .Variable("precipitation", {3, 0, 0});
        SnowSection snow;
        snow.timestep = "1440";
        snow.storagestat = "storage.sta 2001";
        run.fixture.Set("landuse_table", "1\n" + Grass(1, ""))
            .Set("evapotranspiration", Haude("0.2", "etr.sta 2001").Body(1, "1440"))
            .Set("snow_model", snow.Body());
        const auto r = run.Run({std::string("OMP_NUM_THREADS=") + threads});
        ASSERT_EQ(r.exitcode, 0) << r.output;
        using V = std::vector<std::string>;
        EXPECT_EQ(run.Zone("snow.sta"), (V{"0.61100", "0.61100", "0.61100"}));
        // The storage of a day does not yet include that day's snow evaporation: it shows 3.000 on
        // the first day, then 3 - 0.611 = 2.389 and 2.389 - 0.611 = 1.778.
        EXPECT_EQ(run.Zone("storage.sta"), (V{"3.000", "2.389", "1.778"}));
        // Interception is not set up in this run, so the total consists of the snow evaporation
        // alone.
        EXPECT_EQ(run.Zone("etr.sta"), (V{"0.61100", "0.61100", "0.61100"}));
        EXPECT_NE(r.output.find("    snow_evaporation 3.1.2000 24. h (time of meteo data)\n"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(" real evapotranspir. 3.1.2000 24. h (time of meteo data)\n"), std::string::npos)
            << r.output;
        for (const char* f : {"snow.sta", "storage.sta", "etr.sta", "etr_Layer_1.sta"}) {
            const std::string text = run.Text(f);
            // Nothing is stored on the first pass, so the comparison takes place on the second
            // one.
            if (files.count(f) != 0) {
                EXPECT_EQ(text, files[f]) << f;
            }
            files[f] = text;
        }
    }
    // With the snow model off the total holds no snow evaporation, and no line is printed for it.
    DailyRun run(1);
    run.Variable("temperature_14", {0}).Variable("air_humidity_14", {0.5});
    // The total is switched on as before, but there is no snow_model section.
    run.fixture.Set("landuse_table", "1\n" + Grass(1, ""))
        .Set("evapotranspiration", Haude("0.2", "etr.sta 2001").Body(1, "1440"));
    const auto r = run.Run();
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_EQ(run.Zone("etr.sta"), std::vector<std::string>{"0.00000"});
    EXPECT_EQ(r.output.find("snow_evaporation 1.1.2000"), std::string::npos);
}

// Penman-Monteith with two layers (grass over grass with a gap on one cell of the entry's
// second layer) writes the per-layer grids and statistics; interception takes from each layer.
TEST(InterceptionRun, PenmanMonteithWithLayersFeedsTheInterception) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        DailyRun run(2);
        // Penman-Monteith needs the night temperature as well when it runs in daily steps.
        run.Variable("temperature", {15, 15})
            .Variable("temperature_night", {10, 10})
            .Variable("vapor_pressure", {8, 8})
            .Variable("wind_speed", {2, 2})
            .Variable("global_radiation", {5000, 5000})
            .Variable("precipitation", {10, 10});
        // One of the four cells has land use 2, whose second layer is the gap -9999. Layer 2
        // therefore covers only the other three cells.
        const Rows grid = {{1, 2}, {1, 1}};
        run.fixture.File("lu.asc", ControlFileFixture::AsciiGrid(grid, 0, 0, 1000))
            .Set("landuse_table", "2\n" + Grass(1, " IntercepCap = 0.5;\n") + Grass(2, " IntercepCap = 0.2;\n"))
            .Set("multilayer_landuse", "2\n1 two { Landuse_Layers = 1, 2; }\n2 one { Landuse_Layers = 1, -9999; }\n");
        EvapotranspirationSection et;
        et.method = 1;
        et.etpstat = "etp.sta 2001";
        run.fixture.Set("evapotranspiration", et.Body(1, "1440")).Set("interception_model", InterceptionBody(method));
        const auto r = run.Run();
        ASSERT_EQ(r.exitcode, 0) << r.output;
        for (const char* f : {"etp.sta", "etp_Layer_1.sta", "etp_Layer_2.sta", "eip_Layer_2.sta", "through.sta",
                              "through_Layer_2.sta", "ei_Layer_1.sta", "ei_Layer_2.sta"}) {
            const auto v = run.Zone(f);
            ASSERT_EQ(v.size(), 2u) << f;
            // Only the second day is checked for a value above zero, in the layer 0 files as well
            // as those of single layers.
            EXPECT_GT(std::stod(v[1]), 0.0) << f;
        }
        // Everything that is not intercepted reaches the ground: 20 mm less the stored and
        // evaporated water.
        const double through = std::stod(run.Zone("through.sta")[0]) + std::stod(run.Zone("through.sta")[1]);
        const double ei = std::stod(run.Zone("ei.sta")[0]) + std::stod(run.Zone("ei.sta")[1]);
        // Storage is a state and not a daily amount, so only its value at the end enters the
        // balance, while throughfall and evaporation are summed over both days.
        const double si = std::stod(run.Zone("si.sta")[1]);
        // Five values rounded to five decimals can be off by 0.000025 together, well within the
        // tolerance.
        EXPECT_NEAR(through + ei + si, 20.0, 0.0001);
    }
}
