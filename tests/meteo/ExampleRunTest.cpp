// The example basin of examples/: temperature and precipitation interpolated from station data
// over three days of hourly steps, with statistics and grid output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/ChildProcess.h"
#include "support/TestModelObject.h"

namespace {

// Copies the inputs of the example into a temporary folder, runs the program on them and checks
// the exit code, the log and the results. The statistics must equal the stored files byte for
// byte, while the grids only have to exist.
const std::filesystem::path kExample = std::filesystem::path(QK_TEST_DATA) / ".." / ".." / "examples";
const std::filesystem::path kExpected = std::filesystem::path(QK_TEST_DATA) / "example";

// Binary mode keeps line ends as they are, so the comparison covers them too.
std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Example, RunsThreeDaysAndWritesItsStatisticsAndGrids) {
    TempDir dir;
    for (const char* f : {"example.cntrl", "zones.asc", "dem.asc", "temperature.txt", "precipitation.txt"})
        std::filesystem::copy_file(kExample / f, dir.path() / f);
    std::filesystem::create_directory(dir.path() / "output");
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "example.cntrl"}, dir.path()).Finish(60000);
    // Without a completed run the checks below say nothing, so the test stops here.
    ASSERT_EQ(r.exitcode, 0) << r.output;
    // Three days of hourly steps are 72 hours, and 72 / 6 gives 12 entries.
    EXPECT_EQ(CountOf(r.output, "         temperature "), 12u);  // every 6 hours
    // One string across the lines also proves that nothing comes between the last step and the
    // closing message.
    EXPECT_NE(r.output.find("       precipitation 3.6.2000 24. h \n   actual parameters 3.6.2000 24. h (time of meteo data)\n"
                            "reached end of simulation sucessfully\n"),
              std::string::npos);
    for (const char* f : {"temperature.stat", "precipitation.stat"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(Read(dir.path() / "output" / f), Read(kExpected / f));
    }
    for (const char* f : {"temperature.grd", "temperature.mit", "temperature.min", "temperature.max",
                          "precipitation_0601.024", "precipitation_0602.024", "precipitation_0603.024",
                          "precipitation.sum"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "output" / f)) << f;
}
