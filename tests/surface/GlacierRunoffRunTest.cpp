// The glacier runoff of the snow model as the runoff of its zone in the soil model: runs of the
// built program with the snow, glacier and soil models on.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/OutputFiles.h"
#include "support/SnowSections.h"
#include "support/SoilRun.h"

namespace {

// Zone 1 two ordinary cells, zone 2 a glacier of an ice and a firn cell; twelve hourly steps of
// melt and rain.
SoilRun GlacierBasin() {
    SoilRun run;
    run.basin.zones = run.basin.soilzones = "1 1\n2 2";
    run.basin.soil.codes = "1 2";
    run.basin.soil.parameters = {"1 1", "1 1", "1 1", "50 50", "0.5 0.5", "0.2 0.2"};
    run.basin.extra = {{"ice_firn", "-9999 -9999\n1 2"}, {"landuse", "1 1\n1 1"}, {"albedo", "1 1\n1 1"}};
    run.rain = {"0", "2", "0", "0", "5", "0", "0", "0", "1", "0", "0", "0"};
    run.temperature = {"-3", "2", "7", "9", "4", "8", "11", "6", "3", "7", "10", "5"};
    SnowSection snow;
    IceFirnSection glacier;
    glacier.Statistics(2001);
    glacier.kice = "2";
    run.sections = {{"snow_model", snow.Body()}, {"ice_firn", glacier.Body()}};
    return run;
}

}  // namespace

// The soil model keeps the snow model's glacier runoff as the total runoff of the glacier zone,
// on one thread as on four.
TEST(GlacierRunoffRun, TheGlacierZoneRunsOffItsGlacierRunoff) {
    std::map<std::string, std::string> first;
    for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const auto r = GlacierBasin().Run(dir, {threads});
        ASSERT_EQ(r.exitcode, 0) << r.output;
        const auto glacier = StatRows(dir.path() / "qglac.sta");
        const auto qg = StatRows(dir.path() / "qg.stat");
        ASSERT_EQ(glacier.size(), 12u);
        ASSERT_EQ(qg.size(), 12u);
        double total = 0;
        for (std::size_t k = 0; k < qg.size(); ++k) {
            ASSERT_EQ(qg[k].size(), 7u);
            EXPECT_NEAR(std::stod(qg[k][5]), std::stod(glacier[k][5]), 5.1e-5) << k;
            total += std::stod(glacier[k][5]);
        }
        EXPECT_GT(total, 1.0);
        const auto files = FilesOf(dir.path());
        if (first.empty()) {
            first = files;
            continue;
        }
        ASSERT_EQ(files.size(), first.size());
        for (const auto& [name, text] : first) EXPECT_TRUE(files.at(name) == text) << name;
    }
}

TEST(GlacierRunoffRun, AGlacierZoneOutsideTheSoilZonesStops) {
    TempDir dir;
    SoilRun run = GlacierBasin();
    run.basin.soilzones = "1 1\n3 3";
    run.basin.soil.codes = "1 3";
    const auto r = run.Run(dir);
    EXPECT_EQ(r.exitcode, 59) << r.output;
    EXPECT_NE(r.output.find("glacier zone 2 is not a zone of zonegrid_soilmodel: its glacier runoff cannot enter Qg\n"),
              std::string::npos)
        << r.output;
}
