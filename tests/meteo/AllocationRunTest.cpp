// Inputs whose counts or extents would size memory far beyond the model: each fails with its own
// error before anything is allocated for it, also with the address space limited to 1 GB.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "support/MemoryLimit.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

// Each case writes a station file and a control file into a fresh folder, runs the program there
// as a child process under the memory limit, and compares its exit code and a piece of its output.
// Three cases must stop with their own error. In the last the stations also lie beyond the grid,
// but near enough to fit, and its success shows that the limit alone does not make a run fail.
TEST(AllocationRun, ScenarioCountAndSplineExtentFailBeforeAllocating) {
    struct Case {
        const char* name;
        int method;
        double far;  // the stations lie at 0 and here in x and y
        std::string scenario;
        int exitcode;
        std::string message;
    };
    const std::string row = "0 0 1 1 1 1 1 1 1 1 1 1 1 1\n";
    // The scenario table announces 2000000000 rows but holds one, so reading stops at row 2.
    // Stations 1e12 m apart on 1000 m cells need about 1e9 cells a side; for 1e30 m the message is
    // matched without the cell counts.
    const Case cases[] = {
        {"scenario count beyond the rows", 1, 2000, "1 SzenUse\n2 SzenMeth\n2000000000 SzenNum\n" + row, 48,
         "\nerror! scenario-data row 2, column 1 in temperature: read error!"},
        {"stations 1e12 m apart", 7, 1e12, "0 SzenUse\n", 1,
         "spline raster of 999999997 x 999999997 cells for temperature is too large: stations lie far outside the "
         "model grid\n"},
        {"stations 1e30 m apart", 7, 1e30, "0 SzenUse\n", 1,
         " cells for temperature is too large: stations lie far outside the model grid\n"},
        {"stations within four times the grid", 7, 5000, "0 SzenUse\n", 0, "reached end of simulation sucessfully\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The unnamed stream closes the file at the end of the statement, so it is complete before
        // the program starts.
        std::ofstream(dir.path() / "stations.txt")
            << StationFileText({500, 500, 500, 500}, {0, 0, c.far, c.far}, {0, c.far, 0, c.far},
                               {"2000 1 1 1 1 2 3 4", "2000 1 1 2 1 2 3 4"});
        MeteoSection s;
        s.method = c.method;
        s.scenario = c.scenario;
        ControlFileFixture()
            .File("zones.asc", ControlFileFixture::AsciiGrid(std::vector<std::vector<double>>(3, {1, 1, 1}), 0, 0, 1000))
            .File("dem.asc", ControlFileFixture::AsciiGrid(std::vector<std::vector<double>>(3, {500, 500, 500}), 0, 0, 1000))
            .Variables({"temperature"})
            .Set("temperature", s.Body())
            .Period(1, 1, 1, 2000, 2, 1, 1, 2000)
            .Write(dir.path());
        const auto r = ExecWithMemoryLimit({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
        EXPECT_EQ(r.exitcode, c.exitcode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}
