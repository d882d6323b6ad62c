// The land-use parameter grids of the settings object: the grids of a small basin on the start
// date and after daily updates, compared with values worked out by hand from the tables, the
// dynamic phenology day by day, the sample-day stacks and the failures.

#include "settings/LandUseParameterGrids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "settings/defaultini.h"
#include "support/MeteoFiles.h"
#include "support/TestModelObject.h"

namespace {

using Rows = std::vector<std::vector<double>>;

constexpr float kNodata = -9999.0f;

// A basin of 2 x 3 cells; the last cell of row 2 lies outside. Land use 10 is a meadow whose
// sample days move 25 days later at 1400 m; land use 20 a larch that follows the forcing sum.
const Rows kZones = {{1, 1, 1}, {1, 1, -9999}};
const Rows kElevation = {{400, 1400, 400}, {400, 800, 0}};
const Rows kLandUse = {{10, 10, 20}, {20, 20, 10}};
const Rows kAlbedo = {{0.9, 0.9, 0.9}, {0.9, 0.9, 0.7}};

const std::string kMeadow =
    "10 meadow method VariableDayCount {\n"
    " RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    " JulDays = 100, 200, 300;\n"
    " Albedo = 0.1 0.2 0.3; rsc = 40 60 80; LAI = 1 3 5; Z0 = 0 0 0.2;\n"
    " VCF = 0.8 1.6 1.0; RootDepth = 0 0 0.4; AltDep = 0.025 0.025 0.025;\n"
    " rs_evaporation = 100 200 300;\n"
    "}\n";

const std::string kLarch =
    "20 larch method DynamicPhenology_3 {\n"
    " RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    " JulDays = 1, 120, 200, 366;\n"
    " DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 1; maxStartJDforDP1 = 200;\n"
    " ForcingThreshold = -1 50 80 -1;\n"
    " Albedo = 0.1 0.2 0.3 0.4; rsc = 100 100 100 100; LAI = 1 2 4 1; Z0 = 0.5 0.5 0.5 0.5;\n"
    " VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0.025 0.025 0.025 0;\n"
    "}\n";

// The two-land-use basin, starting on 30 May 2001 (day 150), with the albedo and the land use as
// standard grids and a forcing sum of 50 read as a variable grid.
ControlFileFixture TwoLandUses() {
    ControlFileFixture f;
    f.File("zones.asc", ControlFileFixture::AsciiGrid(kZones, 0, 0, 10))
        .File("dem.asc", ControlFileFixture::AsciiGrid(kElevation, 0, 0, 10))
        .File("lu.asc", ControlFileFixture::AsciiGrid(kLandUse, 0, 0, 10))
        .File("albedo.asc", ControlFileFixture::AsciiGrid(kAlbedo, 0, 0, 10))
        .Set("standard_grids", "2\nlu.asc landuse 0\nalbedo.asc albedo 0\n")
        .Set("variable_grids", "1\nforcing.grd SumOfForcingUnits1 0 50\n0\n0\n")
        .Set("landuse_table", "2\n" + kMeadow + kLarch)
        .Period(1, 30, 5, 2001, 24, 2, 6, 2001);
    return f;
}

// Every start-up step of the settings object on a fixture, in a temporary folder; a grid of
// the test can stand in for an interpolated variable.
struct Basin {
    TempDir dir;
    gridpool pool;
    std::ostringstream log;
    int status = -1;
    int error = 0;
    std::unique_ptr<defaultini> defaults;
    globalsettings s;
    std::vector<std::unique_ptr<FloatMatrix>> extra;
    int firstown = 0;

    explicit Basin(const ControlFileFixture& fixture) {
        fixture.Write(dir.path());
        defaults = std::make_unique<defaultini>(status, log, "run.cntrl", 2, &pool);
        try {
            bool done = false;
            while (!done) defaults->RunInitStep(done);
            defaults->GetSettings(s);
        } catch (int e) {
            error = e;
        }
    }

    int Find(const std::string& name) const {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return k;
        return 0;
    }
    float At(const std::string& name, long row, long col) const { return (*pool[Find(name)].grid)[row][col]; }
    const float* Cell(const std::string& name, long row, long col) const {
        return (*pool[Find(name)].stack)[row][col];
    }

    // A grid of the model geometry registered behind the settings' grids, every cell value.
    FloatMatrix& Provide(const std::string& name, float value) {
        const int k = pool.FirstWithoutFileName();
        extra.push_back(std::make_unique<FloatMatrix>(defaults->matrix(1, s.geometry.nrows, 1, s.geometry.ncols)));
        FloatMatrix& g = *extra.back();
        Fill(g, value);
        pool[k].filename = pool[k].name = name;
        pool[k].grid = &g;
        return g;
    }

    static void Fill(FloatMatrix& g, float value) {
        for (long r = 1; r <= g.nrh(); ++r)
            for (long c = 1; c <= g.nch(); ++c) g[r][c] = value;
    }

    // The end-of-day step of each date in turn, with the day's steps of 1440 minutes.
    void Days(const std::vector<Date>& days) {
        for (const Date& d : days) defaults->UpdateLandUseParameters(24, d.day, d.month, d.year, 1440);
    }
};

// The values of a binary grid or stack file behind its 12-value header.
std::vector<float> ReadValues(const std::filesystem::path& path, std::vector<float>& header) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> all(bytes.size() / 4);
    std::memcpy(all.data(), bytes.data(), all.size() * 4);
    header.assign(all.begin(), all.begin() + std::min<std::size_t>(12, all.size()));
    return std::vector<float>(all.begin() + static_cast<long>(header.size()), all.end());
}

std::vector<float> Layers(const float* q, int n) { return std::vector<float>(q, q + n); }

}  // namespace

// ---------------------------------------------------------------- start-up

TEST(LandUseParameterGrids, StartDateValuesOfTwoLandUses) {
    Basin b(TwoLandUses());
    ASSERT_EQ(b.error, 0) << b.log.str();
    EXPECT_NE(b.log.str().find("\n1\n"), std::string::npos);

    // Meadow at 400 m on day 150: half way from the sample of day 100 to that of day 200; at
    // 1400 m its samples lie on days 125 and 225, a quarter of the way. Root depth and roughness
    // of 0 become 0.01, a cover of 1.2 becomes 1.
    struct Expect {
        const char* grid;
        float low;
        float high;
        float larch;
    };
    const Expect cases[] = {
        {"albedo", 0.15f, 0.125f, 0.2f},
        {"SurfaceCanopyResistance1", 50, 45, 100},
        {"leaf_area_index1", 2, 1.5f, 2},
        {"vegetation_coverage_degree1", 1, 1, 0.6f},
        {"root_depth1", 0.01f, 0.01f, 1},
        {"RoughnessLength1", 0.01f, 0.01f, 0.5f},
        {"SurfaceEvaporationResistance", 150, 125, 200},
        {"SurfaceIntercepResistance1", 20, 20, 20},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.grid);
        EXPECT_FLOAT_EQ(b.At(e.grid, 1, 1), e.low);
        EXPECT_FLOAT_EQ(b.At(e.grid, 1, 2), e.high);
        // The larch's forcing sum of 50 has reached the threshold of sample 2 and no further.
        EXPECT_FLOAT_EQ(b.At(e.grid, 1, 3), e.larch);
        EXPECT_FLOAT_EQ(b.At(e.grid, 2, 2), e.larch);
        if (std::string(e.grid) != "albedo") {
            EXPECT_EQ(b.At(e.grid, 2, 3), kNodata);
        }
    }
    EXPECT_EQ(b.At("albedo", 2, 3), 0.7f);  // outside: the albedo read stays
    // Created state grids start unknown: sums at 0, start day and threshold at -1.
    for (const auto& [g, start] : {std::pair{"Pheno_start1", -1.0f}, std::pair{"SumOfChillingUnits1", 0.0f},
                                   std::pair{"FStar_ForcingThreshold1", -1.0f}}) {
        EXPECT_EQ(b.At(g, 1, 3), start) << g;
        EXPECT_EQ(b.At(g, 2, 3), kNodata) << g;
    }
    EXPECT_EQ(b.At("TemperatureAVG", 1, 1), 0.0f);

    // Sample days per cell: a larch at 400 m keeps its days, at 800 m they move 10 days later
    // except the last; sample 3 is still to be found by forcing; layer 0 carries the threshold
    // of sample 2. A meadow cell holds its shifted days up to its three samples.
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 1, 3), 6), (std::vector<float>{50, 1, 120, -1, 366, 0}));
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 2, 2), 6), (std::vector<float>{50, 11, 130, -1, 366, 0}));
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 1, 2), 6), (std::vector<float>{0, 125, 225, 325, kNodata, 0}));
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 2, 3), 6), (std::vector<float>{0, kNodata, kNodata, kNodata, kNodata, 0}));
}

TEST(LandUseParameterGrids, PoolEntriesFilesAndRecordLinks) {
    Basin b(TwoLandUses());
    ASSERT_EQ(b.error, 0) << b.log.str();
    // After the derived start-up grids, in this order; the forcing sum read as a variable grid
    // is used as it is.
    const int p = b.Find("SurfaceEvaporationResistance");
    ASSERT_GT(p, 0);
    const char* order[] = {"SurfaceEvaporationResistance", "TemperatureAVG", "root_depth1",
                           "vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
                           "SurfaceIntercepResistance1", "RoughnessLength1", "Pheno_start1", "SumOfChillingUnits1",
                           "FStar_ForcingThreshold1", "MultipleStartTimes1"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(b.pool[p + i].name, order[i]);
        EXPECT_EQ(b.pool[p + i].filename, order[i]);
    }
    EXPECT_EQ(b.Find("SumOfForcingUnits1"), 5);
    EXPECT_EQ(b.s.nfilled, p + 11 - 2);
    const gridinfo& stack = b.pool[p + 11];
    EXPECT_EQ(stack.layers, 5);
    EXPECT_EQ(stack.writemode, 3);
    EXPECT_NE(stack.grid, nullptr);

    const landuseinfo& larch = b.s.landuse[2];
    ASSERT_NE(larch.starttimes, nullptr);
    EXPECT_EQ((*larch.starttimes)[1], stack.stack);
    EXPECT_EQ((*larch.forcingsum)[1], b.pool[5].grid);
    EXPECT_EQ(larch.maxn, 4);
    EXPECT_EQ(b.s.landuse[1].starttimes, nullptr);  // not a dynamic land use

    // Written once at start-up: the parameter grids and the sample-day stack.
    std::vector<float> header;
    const std::vector<float> lai = ReadValues(b.dir.path() / "leaf_area_index1", header);
    EXPECT_EQ(lai, (std::vector<float>{2, 1.5f, 2, 2, 2, kNodata}));
    const std::vector<float> start = ReadValues(b.dir.path() / "MultipleStartTimes1_Start", header);
    ASSERT_EQ(header.size(), 12u);
    EXPECT_EQ(header[11], 5.0f);
    ASSERT_EQ(start.size(), 36u);
    EXPECT_EQ(std::vector<float>(start.begin() + 12, start.begin() + 18), (std::vector<float>{50, 1, 120, -1, 366, 0}));
    for (const char* f : {"root_depth1", "vegetation_coverage_degree1", "SurfaceCanopyResistance1",
                          "SurfaceIntercepResistance1", "RoughnessLength1", "SurfaceEvaporationResistance"})
        EXPECT_TRUE(std::filesystem::exists(b.dir.path() / f)) << f;
    for (const char* f : {"TemperatureAVG", "Pheno_start1", "albedo", "MultipleStartTimes1_End"})
        EXPECT_FALSE(std::filesystem::exists(b.dir.path() / f)) << f;

    // The end of the run writes layer 1's stack once more.
    b.defaults->ReleaseMemory();
    const std::vector<float> end = ReadValues(b.dir.path() / "MultipleStartTimes1_End", header);
    EXPECT_EQ(end, start);
    EXPECT_TRUE(b.pool[p + 11].name.empty());
}

TEST(LandUseParameterGrids, WithoutDynamicPhenologyNoStateGrids) {
    ControlFileFixture f = TwoLandUses();
    f.Set("landuse_table", "1\n" + kMeadow).File("lu.asc", ControlFileFixture::AsciiGrid(Rows(2, {10, 10, 10}), 0, 0, 10));
    Basin b(f);
    ASSERT_EQ(b.error, 0) << b.log.str();
    const int p = b.Find("SurfaceEvaporationResistance");
    EXPECT_EQ(b.Find("root_depth1"), p + 1);
    EXPECT_EQ(b.Find("RoughnessLength1"), p + 6);
    for (const char* g : {"TemperatureAVG", "Pheno_start1", "SumOfChillingUnits1", "MultipleStartTimes1"})
        EXPECT_EQ(b.Find(g), 0) << g;
    EXPECT_FALSE(std::filesystem::exists(b.dir.path() / "MultipleStartTimes1_Start"));
    // Without dynamic phenology no temperature is needed.
    b.Days({{24, 30, 5, 2001}});
    EXPECT_FLOAT_EQ(b.At("leaf_area_index1", 1, 1), 2.0f);  // day 150 again
}

// Two vegetation layers: a forest of larch over meadow, and a meadow alone whose second layer is
// empty.
TEST(LandUseParameterGrids, VegetationLayersAndEmptyLayers) {
    ControlFileFixture f = TwoLandUses();
    f.File("lu.asc", ControlFileFixture::AsciiGrid({{1, 3, 1}, {3, 3, 1}}, 0, 0, 10))
        .Set("multilayer_landuse",
             "2\n1 mixed { Landuse_Layers = 20, 10; }\n3 open { Landuse_Layers = 10, -9999; }\n");
    Basin b(f);
    ASSERT_EQ(b.error, 0) << b.log.str();
    EXPECT_EQ(b.defaults->GetLayerCount(), 2);
    EXPECT_EQ(b.At("landuse1", 1, 1), 2.0f);  // larch
    EXPECT_EQ(b.At("landuse2", 1, 1), 1.0f);  // meadow
    EXPECT_EQ(b.At("landuse1", 1, 2), 1.0f);
    EXPECT_EQ(b.At("landuse2", 1, 2), kNodata);
    EXPECT_EQ(b.At("landuse1", 2, 3), kNodata);  // outside
    const std::vector<FloatMatrix*>& layers = b.defaults->GetLandUseLayers();
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0], b.pool[b.Find("landuse")].grid);
    EXPECT_EQ(layers[2], b.pool[b.Find("landuse2")].grid);
    EXPECT_EQ(b.Find("landuse2"), b.Find("landuse1") + 1);

    // The meadow under the larch at 400 m and the empty second layer.
    EXPECT_FLOAT_EQ(b.At("leaf_area_index2", 1, 1), 2.0f);
    EXPECT_FLOAT_EQ(b.At("leaf_area_index1", 1, 1), 2.0f);
    EXPECT_FLOAT_EQ(b.At("leaf_area_index1", 1, 2), 1.5f);
    for (const char* g : {"leaf_area_index2", "root_depth2", "RoughnessLength2", "SumOfForcingUnits2"})
        EXPECT_EQ(b.At(g, 1, 2), kNodata) << g;
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes2", 1, 2), 6),
              (std::vector<float>{0, kNodata, kNodata, kNodata, kNodata, 0}));
    EXPECT_FLOAT_EQ(b.At("albedo", 2, 2), 0.14f);  // meadow at 800 m: samples on days 110 and 210

    // The daily update keeps the empty layers at nodata; a position outside the land-use table
    // counts as an empty layer.
    (*b.pool[b.Find("landuse1")].grid)[2][2] = 3;
    (*b.pool[b.Find("landuse2")].grid)[2][2] = 0.5f;
    b.Provide("temperature", 15);
    b.Days({{24, 30, 5, 2001}, {24, 31, 5, 2001}});
    EXPECT_EQ(b.At("leaf_area_index2", 1, 2), kNodata);
    for (const char* g : {"leaf_area_index1", "albedo", "SurfaceEvaporationResistance", "leaf_area_index2"})
        EXPECT_EQ(b.At(g, 2, 2), kNodata) << g;
    EXPECT_FLOAT_EQ(b.At("leaf_area_index2", 1, 1), 2.02f);  // day 151
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 1), 70.0f);
}

// ---------------------------------------------------------------- daily update

TEST(LandUseParameterGrids, DailyUpdatesFollowTheDateAndTheForcing) {
    Basin b(TwoLandUses());
    ASSERT_EQ(b.error, 0) << b.log.str();
    FloatMatrix& T = b.Provide("temperature", 15);

    // Inside a day nothing changes but the temperature sum.
    b.defaults->UpdateLandUseParameters(12, 30, 5, 2001, 60);
    EXPECT_FLOAT_EQ(b.At("TemperatureAVG", 1, 3), 0.625f);
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 3), 50.0f);
    b.defaults->UpdateLandUseParameters(24, 30, 5, 2001, 1380);
    EXPECT_EQ(b.At("TemperatureAVG", 1, 3), 0.0f);  // cleared after the day

    // A day of 15 degrees adds 10 degree days above 5; the larch reaches the threshold 80 of
    // sample 3 on 1 June (day 152), which becomes the day of that sample.
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 3), 60.0f);
    EXPECT_FLOAT_EQ(b.At("leaf_area_index1", 1, 3), 2.0f + 2.0f / 3.0f);
    b.Days({{24, 31, 5, 2001}});
    EXPECT_FLOAT_EQ(b.At("leaf_area_index1", 1, 3), 2.0f + 4.0f / 3.0f);
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 1, 3), 6), (std::vector<float>{50, 1, 120, -1, 366, 0}));
    b.Days({{24, 1, 6, 2001}});
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 1, 3), 6), (std::vector<float>{80, 1, 120, 152, 366, 0}));
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 2, 2), 6), (std::vector<float>{80, 11, 130, 152, 366, 0}));

    // Day 152: the meadow at 400 m lies 52 % of the way from day 100 to day 200, at 1400 m 27 %
    // from day 125 to day 225; the larch holds its sample 3 values.
    struct Expect {
        const char* grid;
        float low;
        float high;
        float larch;
    };
    const Expect day152[] = {
        {"albedo", 0.152f, 0.127f, 0.3f},
        {"SurfaceCanopyResistance1", 50.4f, 45.4f, 100},
        {"leaf_area_index1", 2.04f, 1.54f, 4},
        {"vegetation_coverage_degree1", 1, 1, 0.7f},
        {"root_depth1", 0.01f, 0.01f, 1},
        {"RoughnessLength1", 0.01f, 0.01f, 0.5f},  // a roughness of 0 stays above 0
        {"SurfaceEvaporationResistance", 152, 127, 200},
    };
    for (const Expect& e : day152) {
        SCOPED_TRACE(e.grid);
        EXPECT_FLOAT_EQ(b.At(e.grid, 1, 1), e.low);
        EXPECT_FLOAT_EQ(b.At(e.grid, 1, 2), e.high);
        EXPECT_FLOAT_EQ(b.At(e.grid, 1, 3), e.larch);
        EXPECT_FLOAT_EQ(b.At(e.grid, 2, 1), e.larch);
        EXPECT_EQ(b.At(e.grid, 2, 3), e.grid == std::string("albedo") ? 0.7f : kNodata);
    }

    // Day 153: towards the last sample by days; a cold day adds nothing.
    T[1][3] = 5;
    b.Days({{24, 2, 6, 2001}});
    EXPECT_FLOAT_EQ(b.At("leaf_area_index1", 1, 3), 853.0f / 214.0f);
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 3), 80.0f);
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 2, 1), 90.0f);
}

TEST(LandUseParameterGrids, SampleDaysOnTheirDeadlineAndAtTheNewYear) {
    ControlFileFixture f = TwoLandUses();
    f.Set("variable_grids", "0\n").Period(1, 17, 7, 2001, 24, 31, 12, 2001);  // day 198
    Basin b(f);
    ASSERT_EQ(b.error, 0) << b.log.str();
    FloatMatrix& T = b.Provide("temperature", 5);  // no forcing
    b.Days({{24, 17, 7, 2001}, {24, 18, 7, 2001}});
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 1, 3), 6), (std::vector<float>{50, 1, 120, -1, 366, 0}));
    b.Days({{24, 19, 7, 2001}});  // day 200: sample 3 starts on its own day
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 1, 3), 6), (std::vector<float>{80, 1, 120, 200, 366, 0}));

    // On 1 January the forcing sum is dropped and the samples to be forced are open again,
    // also at 800 m; layer 0 keeps its value.
    Basin::Fill(T, 25);
    b.Days({{24, 31, 12, 2001}});
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 3), 20.0f);
    b.Days({{24, 1, 1, 2002}});
    EXPECT_EQ(b.At("SumOfForcingUnits1", 1, 3), 0.0f);
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 1, 3), 6), (std::vector<float>{80, 1, -1, -1, 366, 0}));
    EXPECT_EQ(Layers(b.Cell("MultipleStartTimes1", 2, 2), 6), (std::vector<float>{80, 1, -1, -1, 366, 0}));
}

// Forcing sums of the start-day methods on a row of three cells, one land use each.
// Variable grids: the albedo, a start day of -1 (none found yet) and the given further ones.
ControlFileFixture Phenology(const std::string& entries, int count, long day, long month,
                             const std::vector<std::string>& more = {}, bool givenstart = true) {
    ControlFileFixture f;
    const Rows one = {{1, 1, 1}};
    std::vector<double> codes;
    for (int i = 1; i <= 3; ++i) codes.push_back(i <= count ? i : count);
    std::string variables = std::to_string((givenstart ? 2 : 1) + more.size()) + "\nalbedo.grd albedo 0 0.2\n0\n0\n" +
                            (givenstart ? "start.grd Pheno_start1 0 -1\n0\n0\n" : "");
    for (const std::string& m : more) variables += m + "\n0\n0\n";
    f.File("zones.asc", ControlFileFixture::AsciiGrid(one, 0, 0, 10))
        .File("dem.asc", ControlFileFixture::AsciiGrid({{400, 400, 400}}, 0, 0, 10))
        .File("lu.asc", ControlFileFixture::AsciiGrid({codes}, 0, 0, 10))
        .Set("standard_grids", "1\nlu.asc landuse 0\n")
        .Set("variable_grids", variables)
        .Set("landuse_table", std::to_string(count) + "\n" + entries)
        .Period(1, day, month, 2001, 24, 31, 12, 2001);
    return f;
}

std::string StartDayEntry(int code, const std::string& method, const std::string& extra) {
    return std::to_string(code) + " x" + std::to_string(code) + " method " + method +
           " {\n RootDist = 1; TReduWet = 0.95; JulDays = 1, 150, -1, 30, 366;\n"
           " Albedo = 1 2 3 4 5; rsc = 1 2 3 4 5; LAI = 1 2 3 4 5; Z0 = 1 2 3 4 5; VCF = 1 1 1 1 1;\n"
           " RootDepth = 1 2 3 4 5; AltDep = 0 0 0 0 0;\n"
           " F* = 20; DP1_t1_dorm = 100; DP1_T_Bf = 5; JDReset_TStart = 103; maxStartJDforDP1 = 200;\n" +
           extra + "}\n";
}

// Without supplied state grids a start-day cell takes its record's start rule and F*; it is not
// in leaf from the first day on.
TEST(LandUseParameterGrids, CreatedStartDayAndThresholdFollowTheRecord) {
    const std::string entries = StartDayEntry(1, "DynamicPhenology_1", "HReduDry = 10;\n");
    Basin b(Phenology(entries, 1, 1, 3, {}, false));
    ASSERT_EQ(b.error, 0) << b.log.str();
    EXPECT_EQ(b.At("FStar_ForcingThreshold1", 1, 1), 20.0f);
    EXPECT_EQ(b.At("Pheno_start1", 1, 1), static_cast<float>(b.s.landuse[1].startdayoffset));
    EXPECT_NE(b.At("Pheno_start1", 1, 1), 0.0f);
    EXPECT_EQ(b.At("SumOfForcingUnits1", 1, 1), 0.0f);
}

// A day at 23.4 degrees, 18.4 above the base, adds 14.2 forcing units. Dry soil slows the
// forcing of the first land use to half; a suction limit of 150 leaves the factor at 1; without
// a positive stress factor the suction plays no part.
TEST(LandUseParameterGrids, StartDayMethodForcingWithSoilStress) {
    const std::string entries = StartDayEntry(1, "DynamicPhenology_1", "HReduDry = 10; StressFactorDynPhen = 1;\n") +
                                StartDayEntry(2, "DynamicPhenology_1", "HReduDry = 150; StressFactorDynPhen = 1;\n") +
                                StartDayEntry(3, "DynamicPhenology_1", "HReduDry = 10;\n");
    Basin b(Phenology(entries, 3, 9, 4));  // day 99
    ASSERT_EQ(b.error, 0) << b.log.str();
    b.Provide("temperature", 23.4f);
    FloatMatrix& psi = b.Provide("MeanThetaInRootZone", 80);
    psi[1][2] = 150;
    const float x = 23.4f - 5.0f;
    const float u = static_cast<float>(28.4 / (1.0 + std::exp(-0.185 * (static_cast<double>(x) - 18.4))));
    EXPECT_NEAR(u, 14.2f, 1e-5);

    b.Days({{24, 9, 4, 2001}});  // before DP1_t1_dorm
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(b.At("SumOfForcingUnits1", 1, c), 0.0f) << c;
    b.Days({{24, 10, 4, 2001}, {24, 11, 4, 2001}});  // days 100 and 101
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 1), u * 0.5f + u * 0.5f);
    EXPECT_EQ(b.At("Pheno_start1", 1, 1), -1.0f);  // 14.2 is below F* = 20
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 2), u + u);
    EXPECT_EQ(b.At("Pheno_start1", 1, 2), 101.0f);
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 3), u + u);
    EXPECT_EQ(b.At("Pheno_start1", 1, 3), 101.0f);
    b.Days({{24, 12, 4, 2001}});  // a start found ends the forcing
    EXPECT_FLOAT_EQ(b.At("SumOfForcingUnits1", 1, 3), u + u);
    EXPECT_EQ(b.At("Pheno_start1", 1, 1), 102.0f);
    b.Days({{24, 13, 4, 2001}});  // day 103: the reset
    EXPECT_EQ(b.At("SumOfForcingUnits1", 1, 1), 0.0f);
    EXPECT_EQ(b.At("Pheno_start1", 1, 1), -1.0f);
}

// The chilling method: dormant while a chilling sum read below 0 keeps the flag (forcing as the
// first method from DP1_t1_dorm), else forced only from DP2_t1_dorm.
TEST(LandUseParameterGrids, ChillingMethodStartsDormantOnlyWithAStoredNegativeSum) {
    const std::string chilling =
        "HReduDry = 10; DP2_t0_dorm = 305; DP2_t1_dorm = 200; DP2_T_Bf = 5; DP2_T_Bc = 3.5; DP2_Par_a = 100;"
        " DP2_Par_b = -0.01;\n";
    struct Case {
        const char* variable;
        float forced;
    };
    const Case cases[] = {{"", 0.0f}, {"chill.grd SumOfChillingUnits1 0 -1", 14.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        std::vector<std::string> more;
        if (*c.variable != 0) more.push_back(c.variable);
        Basin b(Phenology(StartDayEntry(1, "DynamicPhenology_2", chilling), 1, 9, 4, more));
        ASSERT_EQ(b.error, 0) << b.log.str();
        EXPECT_EQ(b.At("SumOfChillingUnits1", 1, 1), 0.0f);
        b.Provide("temperature", 23.4f);
        b.Days({{24, 10, 4, 2001}});
        EXPECT_NEAR(b.At("SumOfForcingUnits1", 1, 1), c.forced, 1e-5);
    }
}

// Chilling at 0 degrees adds 3.4 / 6.9 a day from 1 November (day 305) over the new year; the
// sums are cleared the day before, and on the day before DP2_t1_dorm the threshold follows.
TEST(LandUseParameterGrids, ChillingSeasonSetsTheForcingThreshold) {
    const std::string chilling =
        "HReduDry = 10; DP2_t0_dorm = 305; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 3.5; DP2_Par_a = 100;"
        " DP2_Par_b = -0.01;\n";
    Basin b(Phenology(StartDayEntry(1, "DynamicPhenology_2", chilling), 1, 30, 10));  // day 303
    ASSERT_EQ(b.error, 0) << b.log.str();
    FloatMatrix& T = b.Provide("temperature", 0);
    const float unit = 3.4f / (3.5f + 3.4f);
    b.Days({{24, 30, 10, 2001}, {24, 31, 10, 2001}});  // day 304 clears
    EXPECT_EQ(b.At("SumOfChillingUnits1", 1, 1), 0.0f);
    b.Days({{24, 1, 11, 2001}});
    EXPECT_FLOAT_EQ(b.At("SumOfChillingUnits1", 1, 1), unit);
    T[1][1] = 3.5f;  // the full unit
    b.Days({{24, 2, 11, 2001}});
    EXPECT_FLOAT_EQ(b.At("SumOfChillingUnits1", 1, 1), unit + 1.0f);
    T[1][1] = 10.4f;  // the upper limit adds nothing
    b.Days({{24, 3, 11, 2001}});
    EXPECT_FLOAT_EQ(b.At("SumOfChillingUnits1", 1, 1), unit + 1.0f);
    T[1][1] = 0;
    float sum = unit + 1.0f;
    std::vector<Date> days;
    for (long d = 4; d <= 30; ++d) days.push_back({24, d, 11, 2001});
    for (long d = 1; d <= 31; ++d) days.push_back({24, d, 12, 2001});
    for (long d = 1; d <= 29; ++d) days.push_back({24, d, 1, 2002});
    b.Days(days);
    for (std::size_t i = 0; i < days.size(); ++i) sum += unit;
    EXPECT_FLOAT_EQ(b.At("SumOfChillingUnits1", 1, 1), sum);
    EXPECT_FLOAT_EQ(b.At("FStar_ForcingThreshold1", 1, 1), 100.0f * std::exp(-0.01f * sum));
}

// ---------------------------------------------------------------- progress lines and failures

TEST(LandUseParameterGrids, ProgressLineAtTheEndOfADay) {
    struct Case {
        int report;
        const char* shift;
        long hour;
        const char* line;
    };
    const Case cases[] = {
        {1, "0", 24, "   actual parameters 3.6.2001 24. h\n"},
        {0, "0", 24, "   actual parameters 3.6.2001 24. h\n"},
        {24, "0", 24, "   actual parameters 3.6.2001 24. h (time of meteo data)\n"},
        {12, "0", 24, "   actual parameters 3.6.2001 24. h (time of meteo data)\n"},
        {5, "0", 24, ""},
        {1, "0", 23, ""},
        {1, "60", 23, "   actual parameters 3.6.2001 23. h\n"},
        {1, "30", 24, "   actual parameters 3.6.2001 24. h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.report) + " " + c.shift + " " + std::to_string(c.hour));
        ControlFileFixture f;
        f.OutputInterval(c.report, 0, 0, c.shift);
        Basin b(f);
        ASSERT_EQ(b.error, 0) << b.log.str();
        const std::size_t before = b.log.str().size();
        b.defaults->UpdateLandUseParameters(c.hour, 3, 6, 2001, 60);
        EXPECT_EQ(b.log.str().substr(before), c.line);
    }
}

TEST(LandUseParameterGrids, Failures) {
    {  // no albedo grid: nothing registered
        ControlFileFixture f = TwoLandUses();
        f.Set("standard_grids", "1\nlu.asc landuse 0\n");
        Basin b(f);
        EXPECT_EQ(b.error, 12);
        EXPECT_NE(b.log.str().find("1\nAlbedo Grid not found for use within Landuse-Table.\n This grid must be read "
                                   "in as standard or variable grid (there, it can be created automatically)"),
                  std::string::npos)
            << b.log.str();
        EXPECT_EQ(b.Find("SurfaceEvaporationResistance"), 0);
    }
    {  // dynamic phenology without a temperature
        Basin b(TwoLandUses());
        ASSERT_EQ(b.error, 0);
        int error = 0;
        try {
            b.defaults->UpdateLandUseParameters(1, 30, 5, 2001, 60);
        } catch (int e) {
            error = e;
        }
        EXPECT_EQ(error, 33);
        EXPECT_NE(b.log.str().find("could not find grid with label \"temperature\". \nThis grid must be present "
                                   "(either by interpolating or by reading or as standard grid) for using dynamic "
                                   "phenology\n"),
                  std::string::npos);
    }
    {  // a sample-day grid read as a plain grid has no stack for the layers
        ControlFileFixture f = TwoLandUses();
        f.Set("variable_grids", "1\nstarts.grd MultipleStartTimes1 0 0\n0\n0\n");
        Basin b(f);
        EXPECT_EQ(b.error, 33);
        EXPECT_NE(b.log.str().find("the grid MultipleStartTimes1 in memory is not a stack of the layers 0 to 5 of the "
                                   "sample days for the dynamic phenology\n"),
                  std::string::npos)
            << b.log.str();
    }
}

// ---------------------------------------------------------------- through the program

// A run of three days with every submodel off and an hourly temperature of 15 degrees from one
// station: the driver passes steps of 1440 minutes, so a day sums 24 x 15 = 360 and the larch
// forces past its threshold on the first day.
TEST(LandUseParameterGrids, RunWritesTheGridsAndUpdatesThemDaily) {
    TempDir dir;
    ControlFileFixture f = TwoLandUses();
    std::ofstream(dir.path() / "stations.txt")
        << StationFileText({500}, {10}, {10}, HourlyRows(Date{1, 30, 5, 2001}, 72, "15"));
    MeteoSection temperature;
    f.Variables({"temperature"}).Set("temperature", temperature.Body()).Period(1, 30, 5, 2001, 24, 1, 6, 2001);
    f.Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    EXPECT_NE(r.output.find("\n   actual parameters 30.5.2001 24. h\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n   actual parameters 1.6.2001 24. h\nreached end of simulation sucessfully\n"),
              std::string::npos)
        << r.output;

    std::vector<float> header;
    EXPECT_EQ(ReadValues(dir.path() / "leaf_area_index1", header), (std::vector<float>{2, 1.5f, 2, 2, 2, kNodata}));
    const std::vector<float> start = ReadValues(dir.path() / "MultipleStartTimes1_Start", header);
    const std::vector<float> end = ReadValues(dir.path() / "MultipleStartTimes1_End", header);
    ASSERT_EQ(start.size(), 36u);
    ASSERT_EQ(end.size(), 36u);
    EXPECT_EQ(std::vector<float>(start.begin() + 12, start.begin() + 18), (std::vector<float>{50, 1, 120, -1, 366, 0}));
    EXPECT_EQ(std::vector<float>(end.begin() + 12, end.begin() + 18), (std::vector<float>{80, 1, 120, 150, 366, 0}));
    EXPECT_EQ(std::vector<float>(end.begin() + 24, end.begin() + 30), (std::vector<float>{80, 11, 130, 150, 366, 0}));
}
