// The regression regions of the settings object: step 20 on a small control file.

#include "settings/RegressionRegions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "ControlFileFixture.h"
#include "settings/defaultini.h"
#include "support/TestModelObject.h"

namespace {

// Holds what one start-up of the settings object needs and leaves behind. dir, pool and log are
// declared before defaults, which is given the log and the pool's address; members are destroyed
// in reverse order, so both outlive it.
struct RegionSettings {
    TempDir dir;
    gridpool pool;
    std::ostringstream log;
    int status = -1;
    int error = 0;
    std::unique_ptr<defaultini> defaults;
    globalsettings s;

    explicit RegionSettings(const ControlFileFixture& fixture) {
        // The folder must exist before the fixture writes data.d/regions into it.
        std::filesystem::create_directory(dir.path() / "data.d");
        fixture.Write(dir.path());
        defaults = std::make_unique<defaultini>(status, log, "run.cntrl", 2, &pool);
        // The steps run until one reports the end, and only then are the settings fetched. A
        // thrown code ends this early and leaves s as it was, so tests look at error first.
        try {
            bool done = false;
            while (!done) defaults->RunInitStep(done);
            defaults->GetSettings(s);
        } catch (int e) {
            error = e;
        }
    }
    // Searches the pool by name from slot 1 and gives nullptr when no slot matches. Tests
    // dereference the result only for grids they expect to exist.
    const FloatMatrix* Grid(const std::string& name) const {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return pool[k].grid;
        return nullptr;
    }
};

// Two rows of four cells of 100 m. The last cell of row 2 lies outside the zone grid, which also
// removes it from the regions.
ControlFileFixture Basin() {
    ControlFileFixture f;
    f.File("zones.asc", ControlFileFixture::AsciiGrid({{1, 1, 1, 1}, {1, 1, 1, -9999}}, 0, 0, 100));
    f.File("dem.asc", ControlFileFixture::AsciiGrid({{500, 500, 500, 500}, {500, 500, 500, 500}}, 0, 0, 100));
    return f;
}

}  // namespace

// Codes 2.6 and 7 in a file without extension inside a directory with a dot; 200 m on 100 m cells.
TEST(RegressionRegionsStep, RegionAndWeightGridsAreDerivedAndWritten) {
    ControlFileFixture f = Basin();
    // The code 2.6 is used as the whole number 2, as the code map and the region grid show.
    f.File("data.d/regions", ControlFileFixture::AsciiGrid({{2.6, 2.6, 7, 7}, {2.6, 2.6, 7, 7}}, 0, 0, 100));
    f.Set("standard_grids", "1       number of standard grids\ndata.d/regions regression_regions 0\n");
    f.Set("region_transition_distance", "200   transition distance (if using a region grid)\n");
    RegionSettings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    ASSERT_EQ(r.s.nregions, 2);
    EXPECT_EQ(r.s.maxregioncode, 7);
    EXPECT_EQ(r.s.regioncodemap[2], 1);
    EXPECT_EQ(r.s.regioncodemap[7], 2);
    // Region 7 covers columns 3 and 4 in row 1 but only column 3 in row 2, so the mean is (3 + 4 +
    // 3) / 3. With the masked cell it would be 3.5.
    EXPECT_DOUBLE_EQ(r.s.regiontable[2].col_mean, 3 + 1.0 / 3);
    EXPECT_EQ(r.s.regiontable[2].row, 1);
    EXPECT_NE(r.log.str().find("ranking regions from data.d/regions for defaults\ngenerating region weight grids\n..\n"),
              std::string::npos)
        << r.log.str();
    for (const char* suffix : {".$w1", ".$r2", ".$w2"})
        EXPECT_TRUE(std::filesystem::exists(std::string("data.d/regions") + suffix)) << suffix;
    // Two regions leave each cell only one other region, so there is no third region or weight
    // grid.
    EXPECT_FALSE(std::filesystem::exists("data.d/regions.$r3"));
    EXPECT_EQ(r.Grid("regression_weights3"), nullptr);
    const FloatMatrix& w1 = *r.Grid("regression_weights1");
    const FloatMatrix& r2 = *r.Grid("regression_regions2");
    const FloatMatrix& r1 = *r.Grid("regression_regions");
    // Columns 2 and 3 lie 100 m from the other region, half the transition distance, and get 0.75.
    // Columns 1 and 4 lie the full 200 m away and get 1.
    const float want[4] = {1, 0.75f, 0.75f, 1};
    for (int j = 1; j <= 4; ++j) {
        EXPECT_FLOAT_EQ(w1[1][j], want[j - 1]) << j;
        EXPECT_FLOAT_EQ(r2[1][j], j <= 2 ? 7 : 2) << j;  // within reach, even at weight 0
        EXPECT_FLOAT_EQ(r1[1][j], j <= 2 ? 2 : 7) << j;
    }
    EXPECT_FLOAT_EQ(r1[2][4], -9999);
}

TEST(RegressionRegionsStep, WithoutARegionGridTheSectionIsNotRead) {
    ControlFileFixture f = Basin();
    f.Remove("region_transition_distance");
    RegionSettings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    EXPECT_EQ(r.s.nregions, 0);
    EXPECT_EQ(r.s.regioncodemap, nullptr);
    EXPECT_EQ(r.Grid("regression_weights1"), nullptr);
}

TEST(RegressionRegionsStep, AWeightGridSuppliedUnderItsNameIsUsedAsSupplied) {
    ControlFileFixture f = Basin();
    f.File("data.d/regions", ControlFileFixture::AsciiGrid({{2, 2, 7, 7}, {2, 2, 7, 7}}, 0, 0, 100));
    f.File("w1.asc", ControlFileFixture::AsciiGrid({{0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, -9999}}, 0, 0, 100));
    f.Set("standard_grids",
          "2       number of standard grids\ndata.d/regions regression_regions 0\nw1.asc regression_weights1 0\n");
    f.Set("region_transition_distance", "200   transition distance (if using a region grid)\n");
    RegionSettings r(f);
    ASSERT_EQ(r.error, 0) << r.log.str();
    EXPECT_FALSE(std::filesystem::exists("data.d/regions.$w1"));
    EXPECT_TRUE(std::filesystem::exists("data.d/regions.$w2"));
    EXPECT_FLOAT_EQ((*r.Grid("regression_weights1"))[1][1], 0.5f);
    // This weight still follows from the distance, as 1 - 0.75. It is not the supplied 0.5
    // subtracted from 1.
    EXPECT_FLOAT_EQ((*r.Grid("regression_weights2"))[1][2], 0.25f);
}
