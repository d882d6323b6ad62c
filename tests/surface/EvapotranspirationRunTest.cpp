// Runs of the program with the evapotranspiration model on: HAUDE, WENDLING and HAMON over
// daily steps of a one-zone basin, their statistics and layer files, and the start-up errors.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/EvapotranspirationSection.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

namespace fs = std::filesystem;

// Daily rows "year month day 24 value" from a day on, within one month.
std::vector<std::string> DailyRows(long year, long month, long day, const std::vector<double>& values) {
    std::vector<std::string> rows;
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::ostringstream s;
        // The day just counts up with k and does not roll into the next month: a start on day 14
        // with four values gives the days 14 to 17.
        s << year << " " << month << " " << day + static_cast<long>(k) << " 24 " << values[k];
        rows.push_back(s.str());
    }
    return rows;
}

// A basin whose variables come from one station each, with daily values.
struct EtRun {
    // Declared first, so the working directory changes before the other members exist and the
    // directory is removed after they are gone. Each EtRun thus starts with no files left by an
    // earlier run.
    TempDir dir;
    ControlFileFixture fixture;
    // Grows with each call of Variable, because the control file needs the full list of variables
    // and not just the newest one.
    std::vector<std::string> names;

    // Start and end are the same hour 24, which makes a run of one daily step. The arguments go
    // hour, day, month, year; tests with more days set the period again.
    EtRun() { fixture.Period(24, 1, 1, 2000, 24, 1, 1, 2000); }

    // The station file is written at once, while the control file sections stay in the fixture
    // until Run. The name serves as section name and file name, so a variable should be added once
    // per run. Month and day must agree with the period of the fixture.
    EtRun& Variable(const std::string& name, const std::vector<double>& values, long month = 1, long day = 1) {
        const std::string file = name + ".txt";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the program can read it.
        std::ofstream(dir.path() / file) << StationFileText({500}, {500}, {500}, DailyRows(2000, month, day, values));
        MeteoSection s;
        s.stationline = file;
        names.push_back(name);
        fixture.Variables(names).Set(name, s.Body());
        return *this;
    }
    // Call this last: it puts the evapotranspiration section into the fixture and writes the
    // control file, so sections set afterwards do not reach the program.
    ChildProcess::Result Run(const EvapotranspirationSection& et, const std::string& timestep = "1440",
                             int flowcontrol = 1, const std::vector<std::string>& env = {}) {
        fixture.Set("evapotranspiration", et.Body(flowcontrol, timestep)).Write(dir.path());
        // The program starts inside the temporary directory, since the control file names its
        // inputs and outputs by relative paths.
        return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), env).Finish(60000);
    }
    std::string Text(const std::string& file) const {
        // Binary mode keeps the bytes as written for the comparison of whole files. A file that is
        // missing reads as an empty string and raises no error, so a test that depends on its
        // existence must check for that.
        std::ifstream in(dir.path() / file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline gives no extra empty line, so the number of lines is the number of rows in
    // the file.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    // Two tabs in a row give an empty field, which keeps the column numbers right.
    for (std::string t; std::getline(in, t, '\t');) f.push_back(t);
    return f;
}

// The zone-1 values of the data rows of a statistics file (the fifth column).
std::vector<double> ZoneValues(const std::string& text) {
    std::vector<double> v;
    const auto lines = Lines(text);
    // The first three lines are headings. Rows with fewer than five fields are passed over, so
    // callers compare the number of values as well as the values.
    for (std::size_t k = 3; k < lines.size(); ++k) {
        const auto f = Fields(lines[k]);
        if (f.size() >= 5) v.push_back(std::stod(f[4]));
    }
    return v;
}

// Reference value worked out apart from the program. For pec 1, a day share of 0.5 and 10 degrees,
// es is about 12.279 and the result about 1.5506 mm.
double Hamon(double pec, double dayshare, double t) {
    // Only the vapour pressure is rounded to single precision; the rest stays in double. The
    // rounding is far below the 0.000005 the test allows.
    const double es = static_cast<float>(6.1078 * std::exp(17.269 * t / (t + 237.3)));
    return 2 * 0.1651 * pec * dayshare * 216.7 * es / (t + 273.3);
}

}  // namespace

// One table of runs: each computes one day's potential evapotranspiration of the single zone.
TEST(EvapotranspirationRun, HaudeWendlingAndHamonGiveTheirDailyValues) {
    struct Case {
        const char* name;
        int method;
        // A map hands the variables over in name order, so air_humidity_14 enters the control file
        // before temperature_14.
        std::map<std::string, double> variables;
        std::string fh;
        double expected;
    };
    const std::string fh03 = "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3";
    // HAUDE is the factor times the saturation deficit. At 0 degrees the saturation pressure is
    // 6.11, half of it is missing at humidity 0.5, and 0.3 * 3.055 = 0.9165. A vapour pressure of
    // 3.055 leaves the same deficit and so the same result. In the limited case dry air at 20
    // degrees with factor 10 would give far more than 7.
    const Case cases[] = {
        {"HAUDE at 0 degrees: the water formula", 4, {{"temperature_14", 0}, {"air_humidity_14", 0.5}}, fh03, 0.91650},
        // The ice formula; the water formula would give 0.43041.
        {"HAUDE below 0", 4, {{"temperature_14", -10}, {"air_humidity_14", 0.5}}, fh03, 0.38948},
        {"HAUDE limited to 7", 4, {{"temperature_14", 20}, {"air_humidity_14", 0}},
         "10 10 10 10 10 10 10 10 10 10 10 10", 7.0},
        {"HAUDE from the vapour pressure", 4, {{"temperature_14", 0}, {"vapor_pressure_14", 3.055}}, fh03, 0.91650},
        {"WENDLING", 3, {{"temperature", 10}, {"global_radiation", 1000}}, fh03, 0.66887},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EtRun run;
        for (const auto& [name, value] : c.variables) run.Variable(name, {value});
        // Every case gets the same albedo grid and coordinates, though HAUDE starts without an
        // albedo. WENDLING does not: the start-up test below expects it to stop when the albedo is
        // absent.
        run.fixture.File("albedo.asc", ControlFileFixture::AsciiGrid({{0.2, 0.2}, {0.2, 0.2}}, 0, 0, 1000))
            .Set("standard_grids", "1\nalbedo.asc albedo 0\n")
            .Set("coordinates", "50.0 latitude\n8.0 longitude\n15.0 meridian\n0.0 time shift\n");
        EvapotranspirationSection et;
        et.method = c.method;
        et.fh = c.fh;
        const auto r = run.Run(et);
        // Stops the case here with the program's output, as the checks of the files would say
        // little after a failed run.
        ASSERT_EQ(r.exitcode, 0) << r.output;
        EXPECT_NE(r.output.find("  pot. evaptranspir. 1.1.2000 24. h (time of meteo data)\n"), std::string::npos)
            << r.output;
        // The basin has one layer, so the file of layer 0 and that of layer 1 must agree. The
        // potential interception evaporation equals the potential transpiration for these methods.
        for (const char* file : {"etp.sta", "etp_Layer_1.sta", "eip.sta", "eip_Layer_1.sta"}) {
            const auto v = ZoneValues(run.Text(file));
            ASSERT_EQ(v.size(), 1u) << file;
            // The tolerance is half a unit of the fifth decimal, the precision of the expected
            // values.
            EXPECT_NEAR(v[0], c.expected, 0.000005) << file;
        }
        EXPECT_EQ(ZoneValues(run.Text("evap.sta")), std::vector<double>{0.0});
        const auto lines = Lines(run.Text("etp.sta"));
        ASSERT_GE(lines.size(), 2u);
        // The second heading line carries the method in the name of the transpiration column, so
        // the tag must follow the case.
        const std::string tag = c.method == 4 ? "(HAUDE)_" : "(WENDLING)_";
        EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), "pot_transpiration0" + tag + "_submodel:evapotranspiration");
        // The compared text is 31 characters long and has no method tag, unlike the transpiration
        // heading.
        EXPECT_EQ(Lines(run.Text("evap.sta"))[1].substr(0, 31), "potential_evaporation_submodel:");
        // Files whose statcode is 1000 or less are not written.
        for (const char* file : {"etr.sta", "evar.sta", "snow.sta", "etr_Layer_1.sta"})
            EXPECT_FALSE(fs::exists(run.dir.path() / file)) << file;
        // The corrected radiation: the data, and none without radiation.
        EXPECT_EQ(ZoneValues(run.Text("rgex.sta")), std::vector<double>{c.method == 3 ? 1000.0 : 0.0});
    }
}

// On the 15th and the 16th of April HAMON takes April's factor; before and after it moves
// towards the neighbouring months. On the equator every day has 12 hours of daylight.
TEST(EvapotranspirationRun, HamonFollowsTheMonthlyFactorAroundTheMiddleOfTheMonth) {
    EtRun run;
    // Four values from 14 April, matching the period set next: one day on either side of the two
    // middle days.
    run.Variable("temperature", {10, 10, 10, 10}, 4, 14);
    run.fixture.Period(24, 14, 4, 2000, 24, 17, 4, 2000)
        .Set("coordinates", "0.0 latitude\n15.0 longitude\n15.0 meridian\n0.0 time shift\n");
    EvapotranspirationSection et;
    et.method = 2;
    // Only April has a factor. The neighbouring months add nothing, so each day's result shows
    // April's weight directly.
    et.pec = "0 0 0 1 0 0 0 0 0 0 0 0";
    const auto r = run.Run(et);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const double e = Hamon(1, 0.5, 10);
    // One day away from the middle, April still weighs 28/29: about 1.5506 falls to 1.4972 on the
    // 14th and on the 17th.
    const std::vector<double> expected = {e * 28 / 29, e, e, e * 28 / 29};
    const auto v = ZoneValues(run.Text("etp.sta"));
    // The sizes must agree before the loop uses one index for both vectors.
    ASSERT_EQ(v.size(), expected.size());
    for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], expected[k], 0.000005) << k;
}

// The grids and statistics do not depend on the number of threads.
TEST(EvapotranspirationRun, OneAndFourThreadsWriteTheSameFiles) {
    // Holds the files of the run on one thread, by name, as the reference for the run on four.
    std::map<std::string, std::string> first;
    for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"}) {
        SCOPED_TRACE(threads);
        EtRun run;
        // The gaps lie at the end of a row, at its start and in its middle, so that rows differ in
        // their first and last valid cell and one has a hole between them.
        const std::vector<std::vector<double>> zones = {{1, 1, 1, 1, 1}, {1, 1, 1, 1, -9999}, {-9999, 1, 1, 1, 1},
                                                        {1, 1, 1, 1, 1}, {1, 1, -9999, 1, 1}};
        // Elevation and albedo change from column to column, so a value taken from a wrong cell
        // can show in the grids. The period of three days matches the three values per variable
        // below.
        run.fixture.File("zones.asc", ControlFileFixture::AsciiGrid(zones, 0, 0, 1000))
            .File("dem.asc", ControlFileFixture::AsciiGrid(std::vector<std::vector<double>>(5, {400, 500, 600, 700, 800}),
                                                           0, 0, 1000))
            .File("albedo.asc", ControlFileFixture::AsciiGrid(std::vector<std::vector<double>>(5, {0.1, 0.2, 0.3, 0.4, 0.5}),
                                                              0, 0, 1000))
            .Set("standard_grids", "1\nalbedo.asc albedo 0\n")
            .Period(24, 1, 1, 2000, 24, 3, 1, 2000);
        run.Variable("temperature", {2, 4, 6}).Variable("global_radiation", {500, 900, 1300});
        run.fixture.Submodel("radiation_correction", 0, "1440");
        EvapotranspirationSection et;
        et.method = 3;
        // The codes for the etp and eip grids are set because this test compares the grid files
        // too, not just the statistics.
        et.etpcode = "1";
        et.eipcode = "1";
        // The thread count goes into the environment of the started program and leaves that of the
        // test process alone.
        const auto r = run.Run(et, "1440", 1, {threads});
        ASSERT_EQ(r.exitcode, 0) << r.output;
        for (const char* file : {"etp.grd", "etp_Layer_1.grd", "eip.grd", "etp.sta", "rgex.sta"}) {
            const std::string text = run.Text(file);
            // A missing file reads as empty text, and two missing files would compare equal
            // without this check.
            EXPECT_FALSE(text.empty()) << file;
            if (first.count(file) == 0)
                first[file] = text;
            else
                EXPECT_EQ(text, first[file]) << file;
        }
    }
}

// Layer files are named inside the last path component; an inactive model writes nothing.
TEST(EvapotranspirationRun, LayerFilesLieBesideTheirLayerZeroFile) {
    EvapotranspirationSection et;
    // The directory name has a dot as well. The layer suffix belongs before the dot of the last
    // component, which gives res.1/etp_Layer_1.sta.
    et.etpstat = "res.1/etp.sta 2001";
    // Without a dot in the last component the suffix goes in front of the name, hence
    // res.1/_Layer_1eip.
    et.eipstat = "res.1/eip 2001";
    for (const int flowcontrol : {1, 0}) {
        SCOPED_TRACE(flowcontrol);
        EtRun run;
        // The test creates the output directory itself, before the program starts.
        fs::create_directories(run.dir.path() / "res.1");
        run.Variable("temperature_14", {0}).Variable("air_humidity_14", {0.5});
        const auto r = run.Run(et, "1440", flowcontrol);
        ASSERT_EQ(r.exitcode, 0) << r.output;
        // The line with the compile stamp appears only for an active model. An inactive one still
        // ends with exit status 0.
        EXPECT_EQ(r.output.find("file etpetr, compiled at ") != std::string::npos, flowcontrol == 1);
        for (const char* file : {"res.1/etp.sta", "res.1/etp_Layer_1.sta", "res.1/eip", "res.1/_Layer_1eip",
                                 "evap.sta", "rgex.sta"})
            EXPECT_EQ(fs::exists(run.dir.path() / file), flowcontrol == 1) << file;
    }
}

// Start-up errors: the message and the exit status.
TEST(EvapotranspirationRun, BadSectionsStopTheStartUp) {
    const std::string head = "---------------------- error in evapotranspiration model ------------------- \n";
    const std::string hamon = head + "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n";
    const std::string noroot = "Die Koeffizienten zur SSD-Modellierung sind unsinnig!\nEs wurde keine Nullstelle";
    // Starts with its section name so that the constant reads like a control file; the name is cut
    // off again before the section is set. Two codes in Landuse_Layers make the "number of layers:
    // 2" of the message.
    const std::string twolayers = "[multilayer_landuse]\n1\n21 forest { Landuse_Layers = 3, 4; }\n";
    // One grid file serves under several names in place of station data. Every entry must end with
    // a newline, because the entries are counted by their newlines.
    const std::string grids = "t.asc temperature 0\nt.asc temperature_14 0\n";
    // Holds all that Penman-Monteith asks for before the night temperature, so its absence is the
    // error that gets reported.
    std::string penman = "t.asc temperature 0\nt.asc air_humidity 0\nt.asc sunshine_duration 0\nt.asc wind_speed 0\n"
                         "t.asc SurfaceEvaporationResistance 0\nt.asc albedo 0\n";
    // The landuse parameters are stored per layer, so the layer number 1 is appended to each name,
    // as in landuse1.
    for (const char* g : {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
                          "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
        penman += std::string("t.asc ") + g + "1 0\n";
    using Change = std::function<void(EvapotranspirationSection&)>;
    // Each case starts from the default section, which uses method 4, and changes only what it is
    // about.
    const Change none = [](EvapotranspirationSection&) {};
    const Change penmanmonteith = [](EvapotranspirationSection& e) { e.method = 1; };
    struct Case {
        const char* name;
        Change change;
        std::string timestep;
        std::string extra;  // further sections
        std::string standardgrids;
        int exitcode;
        std::string message;
    };
    // Each bad value stands alone where it can: a0 of 0.04 or 0.51 comes with coefficients that
    // still add up to 1. The first case is also hourly, which shows that the layers are checked
    // before the time step. For the sunshine coefficients, 0.5 + x = 0 gives x = -0.5, and 2 + 3x
    // + x^2 = 0 gives -1 and -2, all outside 0 to 1.
    const Case cases[] = {
        {"two layers, checked first", none, "60", twolayers, grids, 44,
         hamon + "for unlayered Vegetation. Actual parameters: method: 4, number of layers: 2\n\n---"},
        {"hourly steps", none, "60", "", grids, 44,
         hamon + "for daily time steps or larger. The actual time step is less than 1440 min.\n"
                 "actual parameters: method: 4, timestep: 60 minutes\n\n---"},
        {"a label behind the PEC values", [](auto& e) { e.pec += " PEC"; }, "1440", "", grids, 45,
         head + "there have to be 12 (monthly) values for the fh-parameter for \nHAUDE-evaporation in the control "
                "file.\n\n---"},
        {"PEC not a number", [](auto& e) { e.pec = "x"; }, "1440", "", grids, 45,
         "values for the PEC-parameter for \nHAMON-evaporation in the control file.\n"},
        {"one share", [](auto& e) { e.shares = "0.5"; }, "1440", "", grids, 10,
         "Fehler beim Lesen der Aufteilungsrate der Temperaturamplitude auf Tag/Nacht  \n"
         "bzw. des die Jahresschwankung dieses Parameters angebenden deltawertes dtj\n"},
        {"day share above 1", [](auto& e) { e.shares = "1.2 0.1"; }, "1440", "", grids, 10,
         "muss so erfolgen, dass der Anteil fuer den Tag zwischen 0...1 liegt. \ngelesen: Amplitude_Anteil_Tag: 1.2\n"},
        {"a0 0.04", [](auto& e) { e.acoef = "0.04 0.5 0.46 0"; }, "1440", "", grids, 10,
         "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit 0.04 zu klein (0.05 ... 0.5)\n"},
        {"a0 0.51", [](auto& e) { e.acoef = "0.51 0.49 0 0"; }, "1440", "", grids, 10,
         "mit 0.51 zu gross (0.05 ... 0.5)\n"},
        {"sum 1.011", [](auto& e) { e.acoef = "0.2 0.5 0.311 0"; }, "1440", "", grids, 10,
         "muessen in ihrer Summe 1 ergeben\n derzeitige Summe: 0.2 + 0.5 + 0.311 + 0 = 1.011\n"},
        {"sum 0.989", [](auto& e) { e.acoef = "0.2 0.5 0.289 0"; }, "1440", "", grids, 10,
         " = 0.989\n"},
        {"linear threshold -0.5", [](auto& e) { e.cscoef = "0.5 1 0 0"; }, "1440", "", grids, 10,
         noroot + " zwischen 0 und 1 gefunden!\nCS[0]=0.5, CS[1]=1, CS[2]=0, CS[3]=0\n"},
        {"quadratic without a root in 0..1", [](auto& e) { e.cscoef = "2 3 1 0"; }, "1440", "", grids, 10,
         noroot},
        {"no linear term", [](auto& e) { e.cscoef = "0.5 0 0 0"; }, "1440", "", grids, 10,
         "Es muss mindestens eine lineare Beziehung hergestellt werden\nzwischen der relativen Strahlung und der "
         "Sonnenscheindauer\nCS[0]=0.5, CS[1]=0, CS[2]=0, CS[3]=0\n\n"},
        {"no humidity for HAUDE", none, "1440", "", grids, 46,
         "Fehler!\nDie Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
         "Dampfdruck (e, in mbar) bzw. relative Luftfeuchtigkeit (RLF, in 1/1).\n---"},
        {"no radiation for WENDLING", [](auto& e) { e.method = 3; }, "1440", "", grids, 46,
         "Fehler!\nDie Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
         "Sonnenscheindauer (SSD, in 1/1)  bzw.  Globalstrahlung  (RG, in Wh/m^2).\n"
         "oder Nettostrahlung (RN, auch in Wh/m^2) (entweder RG oder RN!)\n---"},
        {"method 5", [](auto& e) { e.method = 5; }, "1440", "", grids, 46, "(entweder RG oder RN!)\n"},
        {"no temperature for HAUDE", none, "1440", "", "t.asc air_humidity_14 0\n", 33,
         "temperature_14 not found in memory"},
        {"no albedo for WENDLING", [](auto& e) { e.method = 3; }, "1440", "", grids + "t.asc sunshine_duration 0\n",
         33, "albedo not found in memory"},
        {"Penman-Monteith at 1440 minutes needs the night temperature", penmanmonteith, "1440", "", penman, 33,
         "temperature_night not found in memory"},
        {"a statistics line without its code", [](auto& e) { e.etpstat = "etp.sta"; }, "1440", "", grids, 17,
         "error in control file, Name of ETP-stat.file for evapotranspirationnot found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EtRun run;
        // The standard_grids section begins with the number of its entries, taken here from the
        // newlines: 2 for the plain list.
        const long count = std::count(c.standardgrids.begin(), c.standardgrids.end(), '\n');
        run.fixture.File("t.asc", ControlFileFixture::AsciiGrid({{5, 5}, {5, 5}}, 0, 0, 1000))
            .Set("standard_grids", std::to_string(count) + "\n" + c.standardgrids);
        // Drops the line with the section name, since Set gets the name separately and the body
        // must begin with the entry count.
        if (!c.extra.empty()) run.fixture.Set("multilayer_landuse", c.extra.substr(c.extra.find('\n') + 1));
        EvapotranspirationSection et;
        c.change(et);
        const auto r = run.Run(et, c.timestep);
        // A process hands back only the low eight bits of its exit code, hence the remainder. The
        // full code is checked in the text further down.
        EXPECT_EQ(r.exitcode, c.exitcode % 256) << r.output;
        // Compile stamps differ from build to build, so they are neutralised before the search for
        // a message of several lines.
        EXPECT_NE(WithoutBuildStamps(r.output).find(c.message), std::string::npos) << r.output;
        // The text is matched as the program prints it, including its spelling of the first word.
        EXPECT_NE(r.output.find("Execption " + std::to_string(c.exitcode) + " caught at top level!\n"),
                  std::string::npos);
    }
}
