// The example basin of examples/ with every submodel but groundwater and irrigation on, run by
// its own script over the first five days (a snowfall on the 4th and 5th): the run ends well,
// the script prints the outlet's daily discharge, and the basin's water balance closes.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "app/ChildProcess.h"
#include "support/TestModelObject.h"

namespace {

const std::filesystem::path kExample = std::filesystem::path(QK_TEST_DATA) / ".." / ".." / "examples";

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number behind the label on the line that starts with it (after blanks), NaN when absent.
double Figure(const std::string& output, const std::string& label) {
    const std::size_t p = output.find("  " + label);
    if (p == std::string::npos) return std::nan("");
    return std::stod(output.substr(p + 2 + label.size()));
}

}  // namespace

TEST(ExampleBasin, FiveDaysRunAndCloseTheWaterBalance) {
    TempDir dir;
    for (const char* f : {"basin.cntrl", "run.sh", "hydrograph.gp"}) std::filesystem::copy_file(kExample / f, dir.path() / f);
    std::filesystem::create_directory(dir.path() / "basin");
    for (const auto& e : std::filesystem::directory_iterator(kExample / "basin")) {
        const std::string ext = e.path().extension().string();
        if (ext == ".asc" || ext == ".txt") std::filesystem::copy_file(e.path(), dir.path() / "basin" / e.path().filename());
    }
    std::string control = Read(kExample / "basin.cntrl");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\n11      end day", "\n5       end day"},
                                   {"\n4       end month", "\n3       end month"}}) {
        const std::size_t p = control.find(from);
        ASSERT_NE(p, std::string::npos) << from;
        control.replace(p, from.size(), to);
    }
    std::ofstream(dir.path() / "short.cntrl") << control;

    const auto r = ChildProcess::Exec({"/bin/sh", "run.sh", ChildProcess::Binary(), "short.cntrl"}, dir.path(),
                                      {"OMP_NUM_THREADS=2"})
                       .Finish(600000);
    const std::string log = Read(dir.path() / "output" / "run.log");
    ASSERT_EQ(r.exitcode, 0) << r.output << log;
    EXPECT_NE(log.find("reached end of simulation sucessfully\n"), std::string::npos) << log;
    for (int day = 1; day <= 5; ++day)
        EXPECT_NE(r.output.find("\n2001-03-0" + std::to_string(day) + " "), std::string::npos) << day << r.output;

    const double p = Figure(r.output, "precipitation  ");
    const double et = Figure(r.output, "real evapotranspiration");
    const double q = Figure(r.output, "runoff into the channels (Qg)");
    const double ds = Figure(r.output, "storage change");
    const double snow = Figure(r.output, "  snow pack");
    const double residual = Figure(r.output, "residual");
    EXPECT_GT(p, 20.0) << r.output;
    EXPECT_GT(et, 0.0);
    EXPECT_GT(q, 0.0);
    EXPECT_GT(snow, 15.0);  // the snowfall lies on the ground
    EXPECT_NEAR(residual, p - et - q - ds, 2e-3);
    EXPECT_LT(std::abs(residual), 1e-4 * p) << r.output;
    EXPECT_NE(r.output.find("the water balance closes"), std::string::npos) << r.output;
}
