// The soil model's set-up through the program: its zone ranking, statistics headers and start
// lines in "modell.log", and the stop of every bad input with its message and number. Without
// meteorological input the run makes one step.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/ChildProcess.h"
#include "support/EvapotranspirationSection.h"
#include "support/MeteoFiles.h"
#include "support/SoilBasin.h"
#include "support/TestModelObject.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Runs the program as a child process on a control file built from the basin. The extra files have
// to join the fixture before Write puts it all into the directory, which is also the child's
// working directory, so the relative name "run.cntrl" resolves there. The caller owns the
// directory and has to keep it alive until its output files are checked.
ChildProcess::Result RunSoil(const SoilBasin& basin, const TempDir& dir, const Files& files = {}) {
    ControlFileFixture f = basin.Fixture();
    for (const auto& file : files) f.File(file.first, file.second);
    f.Write(dir.path());
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish();
}

// Reads a whole file into a string. If the file cannot be opened, the result is an empty string
// and not an exception, so a missing output file shows up as a failed comparison in the caller.
std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A basin at 0 m, as the water contents below are given for it.
SoilBasin AtSeaLevel() {
    SoilBasin b;
    b.elevation = "0 0\n0 0";
    return b;
}

// Rows of a grid of n x n cells with value(k) for cell k = 0, 1, ...
std::string Square(int n, const std::function<int(int)>& value) {
    // Cells are numbered row by row, so cell k lies in row k / n and column k % n. For n = 2 the
    // text is "v0 v1\nv2 v3\n", with a blank between values only.
    std::ostringstream rows;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) rows << (j == 0 ? "" : " ") << value(i * n + j);
        rows << "\n";
    }
    return rows.str();
}

// A 90 x 90 basin whose soil zones are given.
void Square90(SoilBasin& b, const std::string& soilzones) {
    // 90 x 90 gives 8100 cells, enough for more than 8000 different zones; 89 x 89 would give only
    // 7921. All five grids are replaced together so that they keep the same size, and the four
    // others are uniform, which leaves the soil zones as the only input that varies.
    b.soilzones = soilzones;
    b.zones = b.soiltypes = Square(90, [](int) { return 1; });
    b.elevation = b.slope = Square(90, [](int) { return 0; });
}

// One bad input: change spoils a valid basin or adds files, error is the number the program has to
// report, and message is a piece of text that has to occur somewhere in its output. The label in
// what names the case when a check fails.
struct BadInput {
    const char* what;
    std::function<void(SoilBasin&, Files&)> change;
    int error;
    const char* message;
};

// Every case starts from a fresh directory and a fresh basin, so neither a change nor an output
// file can leak into the next case. Cases that share an error number, such as 10 or 17, are told
// apart only by their message.
void ExpectStops(const std::vector<BadInput>& cases) {
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SoilBasin b = AtSeaLevel();
        Files files;
        c.change(b, files);
        const auto r = RunSoil(b, dir, files);
        // An exit status may keep only its low 8 bits, hence the remainder. The numbers used here
        // are all below 256 and come through unchanged, for example 91 % 256 = 91.
        EXPECT_EQ(r.exitcode, c.error % 256);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // The exit status alone could hide a larger number, so the full one is checked in the text
        // too. The comparison is literal, and the spelling has to stay as the program prints it.
        EXPECT_NE(r.output.find("Execption " + std::to_string(c.error) + " caught at top level!\n"), std::string::npos);
        // The stop has to come before this output file is created.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "hhyd.txt"));
        // For error 3 the log is compared as a whole, so nothing else may have been written to it
        // before the stop. Its text differs from the one on the output: it has the prefix
        // "run.$$$: unsatzon_model: " and ends in two exclamation marks.
        if (c.error == 3) {
            EXPECT_EQ(Contents(dir.path() / "modell.log"),
                      "run.$$$: unsatzon_model: wrong zone index in soilzones.asc!\n Zones have to range from 0 to "
                      "32767!!\n");
        }
    }
}

}  // namespace

TEST(SoilSetUpRun, RanksItsZonesWritesTheHeadersAndTheStartLine) {
    TempDir dir;
    SoilBasin b = AtSeaLevel();
    // Zone 3 comes first in the grid, yet the header has to list 1, 2, 3. Zone 1 covers two of the
    // four cells and zones 2 and 3 one each, which gives the shares 0.5, 0.25 and 0.25 in the
    // third header line.
    b.soilzones = b.zones = "3 1\n2 1";
    b.soil.codes = "3";
    b.soil.statcodes[8] = 2001;  // QD
    const auto r = RunSoil(b, dir);
    EXPECT_EQ(r.exitcode, 0) << r.output;
    const std::string out = WithoutBuildStamps(r.output);
    EXPECT_NE(out.find("initializing module unsatzon_model\nfile unsatzon, compiled at <build>\n"
                       "ranking zones from soilzones.asc for unsatzon_model\n"),
              std::string::npos)
        << out;
    // rfind with position 0 can match only at the very start, so a result of 0 means that the file
    // begins with this text. Data rows may follow the header.
    EXPECT_EQ(Contents(dir.path() / "qd.stat").rfind("YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average\n"
                                                    "direct discharge [mm per Zone] (QD)_submodel:unsatzon_model\n"
                                                    "--\t--\t--\t--\t0.5000000\t0.2500000\t0.2500000\t1.0000\n",
                                                    0),
              0u);
    // Series with code 0 write nothing.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "qi.stat"));
    // Here the line may stand anywhere in the log; MeanWaterContentAtTheStart is stricter and
    // wants it at the beginning.
    EXPECT_NE(Contents(dir.path() / "modell.log")
                  .find("mean soil water content for all cells at model-start: 0.374028 m^3/m^2\n"),
              std::string::npos);
}

// With the evapotranspiration model on (HAMON from a temperature station) and precipitation
// from a station, the soil model finds its partner grids in the pool and passes its set-up.
TEST(SoilSetUpRun, FindsTheGridsOfTheEvapotranspirationModel) {
    TempDir dir;
    SoilBasin b = AtSeaLevel();
    // With these grids left out of the basin, the run can pass only if the other models supply
    // them.
    b.omit = {"pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
              "potential_evaporation", "real_evaporation", "precipitation"};
    b.soil.statcodes[8] = 2001;  // QD
    b.soil.timestep = "1440";
    ControlFileFixture f = b.Fixture();
    // The period runs from hour 24 of 1 January to hour 24 of 2 January 2000, and both station
    // files have one row for each of these times. The step of 1440 is given to the soil and the
    // evapotranspiration sections alike.
    f.Period(24, 1, 1, 2000, 24, 2, 1, 2000);
    const std::vector<std::string> temperature = {"2000 1 1 24 10", "2000 1 2 24 10"};
    const std::vector<std::string> precipitation = {"2000 1 1 24 5", "2000 1 2 24 5"};
    MeteoSection t, p;
    t.stationline = "temperature.txt";
    p.stationline = "precipitation.txt";
    EvapotranspirationSection et;
    et.method = 2;
    f.File("temperature.txt", StationFileText({0}, {500}, {500}, temperature))
        .File("precipitation.txt", StationFileText({0}, {500}, {500}, precipitation))
        .Variables({"temperature", "precipitation"})
        .Set("temperature", t.Body())
        .Set("precipitation", p.Body())
        .Set("evapotranspiration", et.Body(1, "1440"))
        .Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish();
    EXPECT_EQ(r.exitcode, 0) << r.output;
    const std::string out = WithoutBuildStamps(r.output);
    EXPECT_NE(out.find("initializing module unsatzon_model\nfile unsatzon, compiled at <build>\n"), std::string::npos)
        << out;
    // This is the text the program prints when a grid is not in memory, as the case "no slope"
    // below shows, so its absence means that no partner grid was missed.
    EXPECT_EQ(out.find("These data are needed within unsatzon_model"), std::string::npos) << out;
    EXPECT_EQ(Contents(dir.path() / "qd.stat")
                  .rfind("YY\tMM\tDD\tHH\t\"1\"\ttot_average\n"
                         "direct discharge [mm per Zone] (QD)_submodel:unsatzon_model\n"
                         "--\t--\t--\t--\t1.0000000\t1.0000\n",
                         0),
              0u);
    EXPECT_NE(Contents(dir.path() / "modell.log").find("mean soil water content for all cells at model-start: "),
              std::string::npos);
}

// Checks the mean for a start level taken from the control file and for one read from a grid. The
// last two cases share the same ini_gw_level and differ only in the grid value, so their different
// means show that the grid is used.
TEST(SoilSetUpRun, MeanWaterContentAtTheStart) {
    struct Case {
        const char* ini_gw_level;
        const char* readgrid;
        const char* distance;
        const char* mean;
    };
    const Case cases[] = {
        {"2", "0", "", "0.374028"},
        {"20", "0", "", "0.399320"},
        {"2", "2", "-0.35", "0.391829"},
        {"2", "2", "0", "0.400000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ini_gw_level) + " " + c.readgrid + " " + c.distance);
        TempDir dir;
        SoilBasin b = AtSeaLevel();
        b.soil.ini_gw_level = c.ini_gw_level;
        b.soil.readgrid = c.readgrid;
        Files files;
        const std::string d = c.distance;
        // An empty distance means that no grid file is written, as in the cases with readgrid 0.
        // Otherwise all four cells get the same value, for example "-0.35 -0.35" in both rows.
        if (!d.empty()) files.emplace_back("gwstand.grd", SoilBasin::Grid(d + " " + d + "\n" + d + " " + d));
        const auto r = RunSoil(b, dir, files);
        EXPECT_EQ(r.exitcode, 0) << r.output;
        EXPECT_EQ(Contents(dir.path() / "modell.log")
                      .rfind(std::string("mean soil water content for all cells at model-start: ") + c.mean +
                                 " m^3/m^2\n",
                             0),
                  0u);
    }
}

TEST(SoilSetUpRun, BadZoneGridStops) {
    // 32768 is one above the highest allowed code. In the last case k % 8001 + 1 gives the codes 1
    // to 8001 for cells 0 to 8000 and starts again at 1 for the 99 cells left, so there is exactly
    // one zone more than the limit of 8000.
    ExpectStops({
        {"zone code 32768", [](SoilBasin& b, Files&) { b.soilzones = "32768 1\n1 1"; }, 3,
         "wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!\n"},
        {"no valid soil zone", [](SoilBasin& b, Files&) { b.soilzones = "-9999 -9999\n-9999 -9999"; }, 7,
         "all cells in soilzones.asc are NODATA!\n"},
        {"8001 zones", [](SoilBasin& b, Files&) { Square90(b, Square(90, [](int k) { return k % 8001 + 1; })); }, 4,
         "too much subbasins (8001) in unsatzon_model (max. 8000). Ende!\n"},
    });
}

TEST(SoilSetUpRun, BadSectionValueStops) {
    // The grid has two rows and two columns, so row 3 is just outside. Row 0 gets past the row
    // check that ends with error 8 and stops at the column check with error 9.
    ExpectStops({
        {"control row below the grid", [](SoilBasin& b, Files&) { b.soil.controlcell = "3 1"; }, 8,
         "in modul unsatzon_model:\nrow index (3) for output-cell must be between 1 and 2 \n"},
        {"negative control row", [](SoilBasin& b, Files&) { b.soil.controlcell = "-1 1"; }, 8,
         "in modul unsatzon_model:\nrow index (-1) for output-cell must be between 1 and 2 \n"},
        {"row 0 with a column", [](SoilBasin& b, Files&) { b.soil.controlcell = "0 1"; }, 9,
         "in modul unsatzon_model:\ncolumn index (1) for output-cell must be between 1 and 2 \n"
         "all other cells in this row are nodata!\n"},
        {"a code without zone",
         [](SoilBasin& b, Files&) {
             // The zones are 1, 2 and 3. Code 1 exists, so only code 9 can cause the stop.
             b.soilzones = b.zones = "1 2\n3 3";
             b.soil.codes = "1 9";
         },
         10,
         "\n-----------------error------------\nerror! there is no code 9 (from run.$$$) for a subbasin in "
         "unsatzon_model\npossible error by using the same parameters\nfor groups of subbasins:\n"},
        {"unreadable kelsqi", [](SoilBasin& b, Files&) { b.soil.parameters[1] = "x"; }, 10,
         "\n-----------------error------------\nerror reading kelsqi[1] for unsatzon_model\npossible error"},
        {"method 1", [](SoilBasin& b, Files&) { b.soil.method = "1"; }, 91,
         "in modul unsatzon_model:\ninvalid method (1)\npossible values are:\n 2 for Finite Differences with fixed "
         "timestep\n 3 for Finite Differences with dynamically calculated timestep\n\n"},
        {"a value that cannot be read", [](SoilBasin& b, Files&) { b.soil.ini_gw_level = "x"; }, 17,
         "  Next line in Quenor control file: x\n\n\nerror in control file,  ini_gw_level  unsatzon_modelnot "
         "found!\n"},
    });
}

TEST(SoilSetUpRun, BadColumnInputStops) {
    ExpectStops({
        {"no slope", [](SoilBasin& b, Files&) { b.omit = {"slope_angle"}; }, 33,
         "slope_angle not found in memory,\nThese data are needed within unsatzon_model \n"},
        {"a theta stack of 9 layers",
         [](SoilBasin& b, Files& f) {
             // The stack fits the 2 x 2 grid and is wrong only in its 9 levels, one fewer than the
             // 10 required.
             b.soil.readgrid = "3";
             f = {{"theta.stk", StackFile(2, 2, 9, 0.3f)}};
         },
         13, "wrong number of levels in stack theta.stk (there are 9 level, it must be 10\n"},
        {"a soil-only cell without soil type",
         [](SoilBasin& b, Files&) {
             // The second cell loses its zone and its soil type but keeps its soil zone, so the
             // soil model still works on it and looks up -9999 as a soil type.
             b.zones = "1 -9999\n1 1";
             b.soiltypes = "1 -9999\n1 1";
         },
         32, "soil type -9999 in grid soiltypes.asc (soil_types)\nis not present in the control file \n"},
        {"a layer of thickness 0", [](SoilBasin& b, Files&) { b.soiltable = "1\n" + SoilBlockEntry(1, 10, "0"); }, 30,
         "soil type 1: the thickness of layer 1 must be above 0\n"},
        {"ini_gw_level 0", [](SoilBasin& b, Files&) { b.soil.ini_gw_level = "0"; }, 17,
         "error in control file,  ini_gw_level  unsatzon_modelnot found!\n"},
        {"method 3 with a minimum sub-step of 0",
         [](SoilBasin& b, Files&) {
             b.soil.method = "3";
             // Zero is the boundary case: the sub-step has to be strictly above 0.
             b.soil.minstep = "0";
         },
         17,
         "error in control file, minimum dynamic time step in secounds unsatzon_model: 0 is out of range, it must be "
         "above 0!\n"},
        {"method 3 with a negative minimum sub-step",
         [](SoilBasin& b, Files&) {
             b.soil.method = "3";
             b.soil.minstep = "-60";
         },
         17,
         "error in control file, minimum dynamic time step in secounds unsatzon_model: -60 is out of range, it must "
         "be above 0!\n"},
        {"method 3 with a minimum sub-step that is not a number",
         [](SoilBasin& b, Files&) {
             b.soil.method = "3";
             // Unlike 0 and -60, which are read and then refused as out of range, "nan" is
             // reported as a value that was not found. The error number is 17 in all three cases.
             b.soil.minstep = "nan";
         },
         17, "error in control file, minimum dynamic time step in secounds unsatzon_modelnot found!\n"},
    });
}
