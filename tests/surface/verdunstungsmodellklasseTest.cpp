// The radiation part of the potential evapotranspiration on a small basin built by hand: the
// corrected global radiation and the sunshine duration used, the clear-sky radiation, night
// steps, the zone sunshine of the daylight period and the day-night amplitude.

#include "surface/verdunstungsmodellklasse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/StorageReader.h"
#include "settings/multilayerinfo.h"
#include "support/EvapotranspirationSection.h"
#include "support/OutputFiles.h"
#include "support/TestModelObject.h"

namespace {

constexpr float kNodata = -9999.0f;

// Opens the step's state to the tests.
class Probe : public verdunstungsmodellklasse {
public:
    using verdunstungsmodellklasse::verdunstungsmodellklasse;
    using verdunstungsmodellklasse::amplitudeofday;
    using verdunstungsmodellklasse::delta;
    using verdunstungsmodellklasse::rgmax;
    using verdunstungsmodellklasse::sunshinethreshold;
    using verdunstungsmodellklasse::zonesunshine;
};

// One zone of 1 x 2 cells, the cell weights 1 and 3, at 47 N on the reference meridian.
struct Basin {
    TempDir dir;
    memory_handling mem;
    gridpool pool;
    std::vector<std::unique_ptr<FloatMatrix>> grids;
    std::vector<RowRange> rows = {RowRange{0, 0}, RowRange{1, 2}};
    std::vector<int> codemap = std::vector<int>(2, 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    SubmodelSettings settings;
    std::ostringstream log;
    int status = -1;
    std::unique_ptr<Probe> model;

    Basin() {
        zones[1].zonenwert = 1;
        Add("[zone_grid]", {1, 1});
        Add("[elevation_model]", {500, 500});
        Add("RelCellArea", {1, 3});
        settings.geometry = GridGeometry{2, 1, 0, 0, 100, kNodata};
        settings.pool = &pool;
        settings.zonecodemap = codemap.data();
        settings.zonetable = zones.data();
        settings.rowrange = rows.data();
        settings.nzones = 1;
        settings.maxzonecode = 1;
        settings.reportinterval = 1;
        settings.latitude = 47;
        settings.longitude = 15;
        settings.meridian = 15;
        settings.end = Date{24, 31, 12, 2001};
    }
    ~Basin() {
        if (model) model->ReleaseMemory();
    }

    FloatMatrix& Add(const std::string& name, const std::vector<float>& values) {
        grids.push_back(std::make_unique<FloatMatrix>(mem.matrix(0, 1, 0, 2)));
        FloatMatrix& g = *grids.back();
        g[1][1] = values[0];
        g[1][2] = values[1];
        const int k = pool.FirstWithoutName();
        pool[k].name = name;
        pool[k].filename = name + ".grd";
        pool[k].grid = &g;
        return g;
    }
    // The grids that Penman-Monteith looks up, beyond the temperature and the radiation.
    void AddPenmanMonteithGrids() {
        for (const char* g : {"air_humidity", "wind_speed", "landuse1", "leaf_area_index1", "root_depth1",
                              "vegetation_coverage_degree1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                              "RoughnessLength1", "SurfaceEvaporationResistance", "albedo", "temperature_night"})
            Add(g, {0.2f, 0.2f});
    }
    FloatMatrix& Grid(const std::string& name) {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return *pool[k].grid;
        throw 33;
    }
    int Build(const EvapotranspirationSection& et, const std::string& dt) {
        const auto path = dir.path() / "run.cntrl";
        std::ofstream(path) << "[evapotranspiration]\n" << et.Body(1, dt) << "[next]\n";
        settings.controlfile = path.string();
        model = std::make_unique<Probe>(status, log, nullptr, 0, "evapotranspiration", settings);
        return status;
    }
};

EvapotranspirationSection Wendling() {
    EvapotranspirationSection et;
    et.method = 3;
    et.etpstat = "etp.sta 0";
    et.eipstat = "eip.sta 0";
    et.evapstat = "evap.sta 0";
    et.rgexstat = "rgex.sta 2001";
    return et;
}

// The WENDLING step of 21 March on a basin with the given grids, with or without a factor grid.
struct WendlingDay {
    Basin b;
    explicit WendlingDay(const std::vector<std::pair<std::string, std::vector<float>>>& inputs,
                         const std::vector<float>& factors = {}, long day = 21, long month = 3) {
        b.Add("temperature", {10, 10});
        b.Add("albedo", {0.2f, 0.2f});
        for (const auto& [name, values] : inputs) b.Add(name, values);
        EXPECT_EQ(b.Build(Wendling(), "1440"), 0) << b.log.str();
        if (!factors.empty()) b.model->SetCorrectionGrid(&b.Add("radiation_correction", factors));
        b.model->ComputePotentialEvapotranspiration(24, day, month, 2001);
    }
    float At(const std::string& name, int col) { return b.Grid(name)[1][col]; }
};

}  // namespace

TEST(EvapotranspirationRadiation, RadiationDataWithSunshineAreCorrectedByTheFactor) {
    {  // no factor grid: the data as they stand, the sunshine duration as given
        WendlingDay d({{"global_radiation", {3000, 3000}}, {"sunshine_duration", {0.5f, 0.25f}}});
        EXPECT_EQ(d.b.model->rgmax, 0.0);
        EXPECT_EQ(d.At("AspectCorrectedGlobalRadiation", 1), 3000.0f);
        EXPECT_EQ(d.At("SSDTemp", 1), 0.5f);
        EXPECT_EQ(d.At("SSDTemp", 2), 0.25f);
    }
    {  // RG' = RG (1 + (1 - a0) s (f - 1)), written back into the radiation grid; a factor of 1 changes nothing
        WendlingDay d({{"global_radiation", {3000, 3000}}, {"sunshine_duration", {0.5f, 0.5f}}}, {2, 1});
        EXPECT_FLOAT_EQ(d.At("AspectCorrectedGlobalRadiation", 1), 3000 * 1.4f);
        EXPECT_FLOAT_EQ(d.At("global_radiation", 1), 3000 * 1.4f);
        EXPECT_EQ(d.At("AspectCorrectedGlobalRadiation", 2), 3000.0f);
        EXPECT_EQ(d.At("global_radiation", 2), 3000.0f);
    }
    {  // limited to 1260 W/m2 over the daylight hours; the overwritten radiation keeps its value
        WendlingDay d({{"net_radiation", {40000, 40000}}, {"global_radiation", {1, 1}}, {"sunshine_duration", {0, 0}}},
                      {1, 1});
        const float day = d.b.model->GetDayFraction();
        EXPECT_GT(day, 0.45f);
        EXPECT_FLOAT_EQ(d.At("AspectCorrectedGlobalRadiation", 1), 1440.0f * 1260 / 60 * day);
        EXPECT_EQ(d.At("net_radiation", 1), 40000.0f);
        EXPECT_EQ(d.At("global_radiation", 1), 1.0f);  // the net radiation replaces it
    }
}

TEST(EvapotranspirationRadiation, SunshineFollowsTheRelativeRadiationAboveTheThreshold) {
    // With full sunshine the relative radiation is a0 + a1 + a2 + a3 = 1: RG' is the clear-sky radiation.
    WendlingDay clear({{"sunshine_duration", {1, 1}}});
    const double rgmax = clear.b.model->rgmax;
    EXPECT_GT(rgmax, 2000.0);
    EXPECT_LT(rgmax, 1367.0 * 12);
    EXPECT_FLOAT_EQ(clear.At("AspectCorrectedGlobalRadiation", 1), static_cast<float>(rgmax));
    {  // with a factor only the direct part r - a0 is corrected
        WendlingDay d({{"sunshine_duration", {0.5f, 0.5f}}}, {2, 0});
        const double direct = 0.5 * (0.3 + 0.5 * (0.3 + 0.2 * 0.5));
        EXPECT_FLOAT_EQ(d.At("AspectCorrectedGlobalRadiation", 1), static_cast<float>(rgmax * (0.2 + 2 * direct)));
        EXPECT_FLOAT_EQ(d.At("AspectCorrectedGlobalRadiation", 2), static_cast<float>(rgmax * 0.2));
    }
    // From radiation alone: s* = 0.243 for the default coefficients; at or below it no sunshine.
    const float r1 = 0.6f;
    const float r2 = 0.2f;
    WendlingDay d({{"global_radiation", {static_cast<float>(r1 * rgmax), static_cast<float>(r2 * rgmax)}}});
    EXPECT_NEAR(d.b.model->sunshinethreshold, 0.2431, 0.0001);
    const double s = 0.072 + r1 * (-0.808 + r1 * (1.749 + r1 * -0.239));
    EXPECT_NEAR(d.At("SSDTemp", 1), s, 0.0001);
    EXPECT_EQ(d.At("SSDTemp", 2), 0.0f);
    EXPECT_FLOAT_EQ(d.At("AspectCorrectedGlobalRadiation", 1), static_cast<float>(r1 * rgmax));
}

TEST(EvapotranspirationRadiation, NightStepsHaveNoRadiationAndNoSunshine) {
    {  // the polar night at 80 N
        Basin b;
        b.settings.latitude = 80;
        b.Add("temperature", {10, 10});
        b.Add("albedo", {0.2f, 0.2f});
        b.Add("global_radiation", {500, 500});
        ASSERT_EQ(b.Build(Wendling(), "1440"), 0) << b.log.str();
        b.model->ComputePotentialEvapotranspiration(24, 5, 1, 2001);
        EXPECT_EQ(b.model->GetNightStep(), 1);
        EXPECT_EQ(b.Grid("AspectCorrectedGlobalRadiation")[1][1], 0.0f);
        EXPECT_EQ(b.Grid("SSDTemp")[1][1], kNodata);
        EXPECT_FLOAT_EQ(b.Grid("pot_transpiration0")[1][1], 93 * 32.0f / (150 * 133));
    }
    for (const int method : {2, 4}) {  // HAMON and HAUDE at midsummer
        SCOPED_TRACE(method);
        Basin b;
        b.Add(method == 2 ? "temperature" : "temperature_14", {10, 10});
        b.Add("air_humidity_14", {0.5f, 0.5f});
        b.Add("global_radiation", {500, 500});
        EvapotranspirationSection et = Wendling();
        et.method = method;
        ASSERT_EQ(b.Build(et, "1440"), 0) << b.log.str();
        b.model->ComputePotentialEvapotranspiration(24, 21, 6, 2001);
        EXPECT_EQ(b.Grid("AspectCorrectedGlobalRadiation")[1][2], 0.0f);
        EXPECT_EQ(b.Grid("SSDTemp")[1][2], kNodata);
        EXPECT_EQ(b.Grid("global_radiation")[1][2], 500.0f);
        EXPECT_GT(b.Grid("pot_transpiration1")[1][2], 0.0f);
        EXPECT_EQ(b.Grid("pot_transpiration1")[1][2], b.Grid("pot_transpiration0")[1][2]);
    }
}

// Penman-Monteith steps follow the zone sunshine and the amplitude of the day.
TEST(EvapotranspirationRadiation, ZoneSunshineAndAmplitudeFollowTheTimeStep) {
    struct Case {
        const char* dt;
        bool sunshine;   // the zone sunshine table follows day and night
        bool amplitude;  // the amplitude of the day is computed
    };
    for (const Case& c : {Case{"60", true, false}, Case{"720", false, false}, Case{"1440", false, true}}) {
        SCOPED_TRACE(c.dt);
        Basin b;
        b.Add("temperature", {10, 10});
        b.Add("sunshine_duration", {0.2f, 0.8f});
        b.AddPenmanMonteithGrids();
        EvapotranspirationSection et = Wendling();
        et.method = 1;
        et.amplitudes = "1 2 3 4 5 6 7 8 9 10 11 12";
        et.shares = "0.6 0.1";
        ASSERT_EQ(b.Build(et, c.dt), 0) << b.log.str();
        const int step = std::stoi(c.dt) / 60;
        for (int hour = step; hour <= 24; hour += step) b.model->ComputePotentialEvapotranspiration(hour, 21, 3, 2001);
        const auto& z = b.model->zonesunshine[1];
        if (c.sunshine) {
            // The daylight period's mean of 0.2 and 0.8 weighted 1 : 3, closed after sunset.
            EXPECT_NEAR(z.mean, (static_cast<double>(0.2f) + 3.0 * static_cast<double>(0.8f)) / 4, 1e-12);
            EXPECT_EQ(z.accumulating, 0.0);
        } else {
            EXPECT_EQ(z.mean, 0.5);
            EXPECT_EQ(z.accumulating, 0.0);
        }
        if (c.amplitude) {
            // 21 March: between (16, A[3]) and (46, A[4]) at 21.
            EXPECT_FLOAT_EQ(b.model->amplitudeofday, 3 + 5.0f / 30);
            EXPECT_FLOAT_EQ(b.model->delta, static_cast<float>(0.1 * std::cos(2 * 3.141592653 * 80 / 365)));
        } else {
            EXPECT_EQ(b.model->amplitudeofday, 0.0f);
        }
    }
}

// The zone sunshine of a run stopped in daylight goes into a file and back, every number exact;
// a missing file leaves the defaults with a notice, one of other zones stops with 71.
TEST(EvapotranspirationRadiation, ZoneSunshineIsCarriedToAContinuedRun) {
    const auto build = [](Basin& b) {
        b.Add("temperature", {10, 10});
        b.Add("sunshine_duration", {0.2f, 0.7f});
        b.AddPenmanMonteithGrids();
        EvapotranspirationSection et = Wendling();
        et.method = 1;
        ASSERT_EQ(b.Build(et, "60"), 0) << b.log.str();
    };
    Basin a;
    build(a);
    for (int hour = 1; hour <= 12; ++hour) a.model->ComputePotentialEvapotranspiration(hour, 21, 3, 2001);
    ASSERT_TRUE(a.model->CarriesSunshine());
    const std::string file = (a.dir.path() / "storage.ftz.sunshine").string();
    std::ofstream(a.dir.path() / "storage.ftz") << "[routing_model]\n";
    a.model->WriteSunshineRecord(file, StorageReader::BesideMark("[routing_model]\n", "21.3.2001 12 h"));
    const auto& stored = a.model->zonesunshine[1];
    ASSERT_EQ(stored.accumulating, 1.0);

    Basin b;
    build(b);
    b.model->ReadSunshineRecord(file);
    const auto& read = b.model->zonesunshine[1];
    for (auto [x, y] : {std::pair{stored.cells, read.cells}, std::pair{stored.weightedsum, read.weightedsum},
                        std::pair{stored.mean, read.mean}, std::pair{stored.accumulating, read.accumulating},
                        std::pair{stored.weights, read.weights}})
        EXPECT_EQ(x, y);

    const std::string text = ReadFile(file);
    const std::string head = "error reading zone sunshine " + file + ": ";
    const std::size_t line2 = text.find('\n') + 1;
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {text.substr(0, line2) + "2" + text.substr(line2 + 1), head + "zone 1 expected, found 2\n"},
        {text.substr(0, line2), head + "1 zones expected, 0 found\n"},
        {text.substr(0, text.rfind('\t')) + "\tnan\n", head + "sunshine of zone 1 unreadable\n"},
        {text + "2\t1 1 1 1 1\n", head + "more zones than 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file, std::ios::binary) << c.text;
        b.log.str("");
        try {
            b.model->ReadSunshineRecord(file);
            ADD_FAILURE() << "no error";
        } catch (int e) {
            EXPECT_EQ(e, 71);
        }
        EXPECT_EQ(b.log.str(), c.message);
    }
    Basin fresh;
    build(fresh);
    fresh.log.str("");
    fresh.model->ReadSunshineRecord(file + ".none");
    EXPECT_EQ(fresh.log.str(), "no zone sunshine " + file + ".none: the night steps start from the default sunshine\n");
    EXPECT_EQ(fresh.model->zonesunshine[1].mean, 0.5);
}

TEST(EvapotranspirationRadiation, AStepWithoutAValidDateIsSkipped) {
    Basin b;
    b.Add("temperature", {10, 10});
    b.Add("albedo", {0.2f, 0.2f});
    b.Add("sunshine_duration", {1, 1});
    ASSERT_EQ(b.Build(Wendling(), "1440"), 0) << b.log.str();
    b.model->ComputePotentialEvapotranspiration(-9999, -9999, -9999, -9999);
    b.model->FlushBuffers();
    EXPECT_NE(b.log.str().find("evapotranspiration skipped: no valid date\n"), std::string::npos);
    EXPECT_EQ(b.Grid("pot_transpiration0")[1][1], 0.0f);
    EXPECT_EQ(b.Grid("SSDTemp")[1][1], kNodata);
    std::ifstream in(b.dir.path() / "rgex.sta");
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 3);  // the header only
}

// The edges of the coefficient checks that still pass, and the sunshine threshold they give.
TEST(EvapotranspirationRadiation, CoefficientsAtTheEdgesAreAccepted) {
    struct Case {
        const char* a;
        const char* cs;
        float threshold;
    };
    const Case cases[] = {
        {"0.05 0.45 0.5 0", "0.072 -0.808 1.749 -0.239", 0.2431f},  // the minimum of the cubic
        {"0.5 0.5 0 0", "-0.1 1 0 0", 0.1f},                         // linear
        {"0.2 0.5 0.309 0", "0 -1 1 0", 1.0f},                       // quadratic, roots 0 and 1: the larger
        {"0.2 0.5 0.291 0", "0.25 -1 1 0", 0.5f},                    // quadratic with a double root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + std::string(" / ") + c.cs);
        Basin b;
        b.Add("temperature", {10, 10});
        b.Add("albedo", {0.2f, 0.2f});
        b.Add("sunshine_duration", {1, 1});  // WENDLING with the sunshine duration only
        EvapotranspirationSection et = Wendling();
        et.acoef = c.a;
        et.cscoef = c.cs;
        ASSERT_EQ(b.Build(et, "1440"), 0) << b.log.str();
        EXPECT_NEAR(b.model->sunshinethreshold, c.threshold, 0.0001);
    }
}

namespace {

// One Penman-Monteith cell pair at 50 N on the reference meridian, elevation 0, T 20, vapour
// pressure 10, wind 2, net radiation 300; layer k's parameters are given per layer (both cells
// alike, cell 2 may differ in its layer codes).
struct PenmanCell {
    float lai = 3, vcf = 1, rsc = 70, rsi = 10, z0 = 0.1f, code = 1;
};
struct PenmanRun {
    Basin b;
    std::vector<multilayerinfo> multilayer;
    PenmanRun(const std::vector<PenmanCell>& layers, const std::string& dt, long hour, long day = 21, long month = 6,
              const std::vector<float>& cell2codes = {}, const std::string& amplitudes = "5 5 5 5 5 5 5 5 5 5 5 5",
              float vapour = 10, float rse = 150, float latitude = 50) {
        b.settings.latitude = latitude;
        b.Grid("[elevation_model]")[1][1] = 0;
        b.Grid("[elevation_model]")[1][2] = 0;
        b.Add("temperature", {20, 20});
        b.Add("vapor_pressure", {vapour, vapour});
        b.Add("wind_speed", {2, 2});
        b.Add("net_radiation", {300, 300});
        b.Add("albedo", {0.2f, 0.2f});
        b.Add("SurfaceEvaporationResistance", {rse, rse});
        if (std::stoi(dt) > 720) b.Add("temperature_night", {20, 20});
        const int n = static_cast<int>(layers.size());
        if (n > 1) {
            multilayer.resize(2);
            multilayer[0].code = 1;
            multilayer[1].layercount = n;
            b.Add("landuse", {1, 1});
            b.settings.multilayer = multilayer.data();
        }
        for (int k = 1; k <= n; ++k) {
            const PenmanCell& c = layers[static_cast<std::size_t>(k - 1)];
            const std::string s = std::to_string(k);
            const float code2 = cell2codes.empty() ? c.code : cell2codes[static_cast<std::size_t>(k - 1)];
            const float absent = code2 > kNodata ? 1.0f : 0.0f;
            b.Add("landuse" + s, {c.code, code2});
            b.Add("leaf_area_index" + s, {c.lai, absent > 0 ? c.lai : kNodata});
            b.Add("root_depth" + s, {1, 1});
            b.Add("vegetation_coverage_degree" + s, {c.vcf, absent > 0 ? c.vcf : kNodata});
            b.Add("SurfaceCanopyResistance" + s, {c.rsc, absent > 0 ? c.rsc : kNodata});
            b.Add("SurfaceIntercepResistance" + s, {c.rsi, absent > 0 ? c.rsi : kNodata});
            b.Add("RoughnessLength" + s, {c.z0, absent > 0 ? c.z0 : kNodata});
        }
        EvapotranspirationSection et = Wendling();
        et.method = 1;
        et.amplitudes = amplitudes;
        EXPECT_EQ(b.Build(et, dt), 0) << b.log.str();
        b.model->ComputePotentialEvapotranspiration(hour, day, month, 2001);
    }
    float At(const std::string& name, int col = 1) { return b.Grid(name)[1][col]; }
};

}  // namespace

TEST(PenmanMonteith, OneLayerAtMiddayGivesTranspirationInterceptionAndSoilEvaporation) {
    struct Case {
        PenmanCell layer;
        float etp, eip, evap, etp0;
    };
    for (const Case& c : {Case{{}, 0.24636f, 0.33859f, 0.17155f, 0.41791f},
                          Case{{3, 0, 70}, 0, 0.16826f, 0.27409f, 0.27409f},
                          Case{{3, 0, 0}, 0, 0.16826f, 0.27409f, 0.27409f}}) {
        SCOPED_TRACE(c.layer.vcf);
        PenmanRun run({c.layer}, "60", 13);
        EXPECT_NEAR(run.At("pot_transpiration1"), c.etp, 5e-6);
        EXPECT_NEAR(run.At("potential_InterceptionEvap1"), c.eip, 5e-6);
        EXPECT_NEAR(run.At("potential_evaporation"), c.evap, 5e-6);
        EXPECT_NEAR(run.At("pot_transpiration0"), c.etp0, 5e-6);
        EXPECT_EQ(run.At("real_transpiration1"), 0.0f);
    }
}

TEST(PenmanMonteith, RoughnessAboveTwoSwitchesTheAerodynamicResistance) {
    // Without cover the interception evaporation is F / (rsi / r_a + D + 1) with F = c / r_a, so
    // 1 / EIP = (rsi + (D + 1) r_a) / c is linear in r_a: three roughness lengths fix the ratio.
    auto inverse = [](float z0) {
        PenmanRun run({{3, 0, 70, 10, z0}}, "60", 13);
        return 1.0 / run.At("potential_InterceptionEvap1");
    };
    const double ra = [](double z0) { return std::log(20 / z0) * std::log(20 / z0) * 4.72 / 2.08; }(2.0);
    const double rb = std::log(20 / 1.0) * std::log(20 / 1.0) * 4.72 / 2.08;
    const double flat = 25 / 2.08;
    const double slope = (inverse(1.0f) - inverse(2.0f)) / (rb - ra);
    EXPECT_NEAR(inverse(2.01f), inverse(2.0f) + slope * (flat - ra), 1e-4 * inverse(2.01f));
}

TEST(PenmanMonteith, LayersSumIntoLayerZeroAndAGapChangesNothing) {
    const PenmanCell top{3, 1, 70, 10, 0.1f, 1};
    const PenmanCell middle{2, 0.5f, 100, 20, 0.1f, 2};
    const PenmanCell bottom{1, 0.8f, 50, 10, 0.1f, 3};
    for (const auto& layers : {std::vector<PenmanCell>{top, bottom}, std::vector<PenmanCell>{top, middle, bottom}}) {
        SCOPED_TRACE(layers.size());
        PenmanRun run(layers, "60", 13);
        float sum = 0;
        for (std::size_t k = 1; k <= layers.size(); ++k) {
            const float v = run.At("pot_transpiration" + std::to_string(k));
            EXPECT_GT(v, 0.0f);
            sum += v;
        }
        EXPECT_FLOAT_EQ(run.At("pot_transpiration0"), sum + run.At("potential_evaporation"));
    }
    // Cell 2 has an empty middle layer: it equals the two-layer entry without the gap.
    PenmanRun gap({top, middle, bottom}, "60", 13, 21, 6, {1, kNodata, 3});
    PenmanRun two({top, bottom}, "60", 13);
    EXPECT_EQ(gap.At("pot_transpiration2", 2), 0.0f);
    EXPECT_EQ(gap.At("pot_transpiration3", 2), two.At("pot_transpiration2"));
    EXPECT_EQ(gap.At("potential_InterceptionEvap3", 2), two.At("potential_InterceptionEvap2"));
    EXPECT_EQ(gap.At("potential_evaporation", 2), two.At("potential_evaporation"));
    EXPECT_EQ(gap.At("pot_transpiration0", 2), two.At("pot_transpiration0"));
    // A layer coded below nodata is empty too.
    PenmanRun below({top, middle, bottom}, "60", 13, 21, 6, {1, -10000, 3});
    EXPECT_EQ(below.At("pot_transpiration0", 2), two.At("pot_transpiration0"));
}

TEST(PenmanMonteith, DailyStepSharesTheNetRadiationAndShiftsTheTemperatures) {
    // Saturated air (no deficit, F = 0) and no cover: the soil receives the radiation energy alone.
    const float es = static_cast<float>(6.1078 * std::exp(17.269 * 20.0 / 257.3));
    const PenmanCell bare{3, 0, 70, 10, 0.1f};
    PenmanRun hourly({bare}, "60", 13, 21, 6, {}, "0 0 0 0 0 0 0 0 0 0 0 0", es);
    PenmanRun daily({bare}, "1440", 24, 21, 6, {}, "0 0 0 0 0 0 0 0 0 0 0 0", es);
    EXPECT_GT(daily.b.model->GetNightFraction(), 0.01f);
    EXPECT_GT(daily.b.model->GetDayFraction(), 0.01f);
    // Both parts together receive the step's RN / L once, as the single part of the hourly step.
    EXPECT_NEAR(daily.At("potential_evaporation"), hourly.At("potential_evaporation"), 1e-5);
    EXPECT_GT(hourly.At("potential_evaporation"), 0.0f);
    // An hourly step after sunset has no day part; with no cover it still evaporates from the soil.
    PenmanRun night({bare}, "60", 23, 21, 6, {}, "0 0 0 0 0 0 0 0 0 0 0 0", es);
    EXPECT_LT(night.b.model->GetDayFraction(), 0.01f);
    EXPECT_NEAR(night.At("potential_evaporation"), hourly.At("potential_evaporation"), 1e-5);
    // A daily step shifts the temperatures by the shares of the amplitude; 720 minutes does not.
    PenmanRun shifted({bare}, "1440", 24);
    EXPECT_GT(shifted.At("temperature"), 20.0f);
    EXPECT_LT(shifted.At("temperature_night"), 20.0f);
    PenmanRun half({bare}, "720", 12);
    EXPECT_EQ(half.At("temperature"), 20.0f);
}

TEST(PenmanMonteith, DailyStepsStayWithinTheEquilibriumEvaporationOfTheNetRadiation) {
    // Saturated air (no deficit), equal day and night temperatures and surface resistances near
    // 0: the radiation term alone, at most D / (D + 1) RN / L over the step, D = delta / gamma.
    const double T = 20;
    const float es = static_cast<float>(6.1078 * std::exp(17.269 * T / (T + 237.3)));
    const double theta = 1 / (T + 237.3);
    const double D = 25029 * std::exp(17.26 * T * theta) * theta * theta / (1.6158 * 1013 / (2500.8 - 2.372 * T));
    const double bound = D / (D + 1) * 300 / (694.67 - 0.6589 * T);
    const std::string flat = "0 0 0 0 0 0 0 0 0 0 0 0";
    const struct {
        const char* name;
        PenmanCell layer;
    } covers[] = {{"bare soil", {3, 0, 0.001f, 0.001f, 0.1f}},
                  {"half cover", {2, 0.5f, 0.001f, 0.001f, 0.1f}},
                  {"full cover", {5, 1, 0.001f, 0.001f, 0.5f}}};
    for (const auto& c : covers)
        for (const auto& [day, month] : {std::pair{1L, 6L}, {21L, 6L}, {15L, 7L}, {20L, 8L}}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(day * 100 + month);
            PenmanRun run({c.layer}, "1440", 24, day, month, {}, flat, es, 0.001f);
            ASSERT_GT(run.b.model->GetNightFraction(), 0.2f);
            ASSERT_GT(run.b.model->GetDayFraction(), 0.5f);
            const double et = run.At("pot_transpiration0");
            EXPECT_LE(et, bound * (1 + 1e-5));
            // The soil under no cover takes all the energy: the step's net radiation once.
            if (c.layer.vcf == 0) {
                EXPECT_GT(et, bound * (1 - 1e-3));
            }
        }

    // A day of a high-latitude summer whose night part is too short to count: the day part
    // alone receives the whole net radiation.
    PenmanRun probe({covers[0].layer}, "1440", 24, 21, 6, {}, flat, es, 0.001f);
    double latitude = 60;
    for (double sunrise = 0, sunset = 0; latitude < 67; latitude += 0.01) {
        probe.b.model->SunriseSunset(21, 6, sunrise, sunset, latitude, 15);
        if (24 - (sunset - sunrise) < 0.12) break;  // about half a percent of the day
    }
    PenmanRun shortnight({covers[0].layer}, "1440", 24, 21, 6, {}, flat, es, 0.001f, static_cast<float>(latitude));
    ASSERT_GT(shortnight.b.model->GetNightFraction(), 0.001f);
    ASSERT_LT(shortnight.b.model->GetNightFraction(), 0.01f);
    EXPECT_NEAR(shortnight.At("pot_transpiration0"), bound, bound * 1e-4);
}

TEST(PenmanMonteith, NegativeDeficitCountsAsZero) {
    const float es = static_cast<float>(6.1078 * std::exp(17.269 * 20.0 / 257.3));
    PenmanRun saturated({{}}, "60", 13, 21, 6, {}, "5 5 5 5 5 5 5 5 5 5 5 5", es);
    PenmanRun supersaturated({{}}, "60", 13, 21, 6, {}, "5 5 5 5 5 5 5 5 5 5 5 5", es + 5);
    EXPECT_EQ(supersaturated.At("pot_transpiration0"), saturated.At("pot_transpiration0"));
    EXPECT_EQ(supersaturated.At("potential_InterceptionEvap1"), saturated.At("potential_InterceptionEvap1"));
}

namespace {

// A HAUDE cell pair with a solid snow storage of S on both cells when snow is given.
struct SnowCell {
    Basin b;
    explicit SnowCell(const float* snow) {
        b.Add("temperature_14", {0, 0});
        b.Add("air_humidity_14", {0.5f, 0.5f});
        FloatMatrix* storage = snow != nullptr ? &b.Add("snowstorage_solid", {*snow, *snow}) : nullptr;
        EXPECT_EQ(b.Build(EvapotranspirationSection{}, "1440"), 0) << b.log.str();
        b.model->SetSolidSnowStorage(storage);
        b.model->ComputePotentialEvapotranspiration(24, 21, 1, 2001);
    }
    float At(const std::string& name) { return b.Grid(name)[1][1]; }
};

}  // namespace

TEST(SnowEvaporation, ThePackMeetsTheLayersFirstThenTheSoil) {
    struct Case {
        const char* name;
        float S, pt, pe;
        float snowevaporation, ptafter, peafter, Safter;
    };
    const Case cases[] = {
        {"no snow", 0, 1, 2, 0, 1, 2, 0},
        {"the pack runs out on the soil's demand", 1.5f, 1, 2, 1.5f, 0, 1.5f, 0},
        {"the pack covers both", 3, 1, 1, 2, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnowCell cell(&c.S);
        const float pt0 = cell.At("pot_transpiration0");
        cell.b.Grid("pot_transpiration1")[1][1] = c.pt;
        cell.b.Grid("potential_evaporation")[1][1] = c.pe;
        cell.b.model->ComputeSnowEvaporation(24, 21, 1, 2001);
        EXPECT_EQ(cell.At("snow_evaporation"), c.snowevaporation);
        EXPECT_EQ(cell.At("pot_transpiration1"), c.ptafter);
        EXPECT_EQ(cell.At("potential_evaporation"), c.peafter);
        EXPECT_EQ(cell.At("snowstorage_solid"), c.Safter);
        EXPECT_EQ(cell.At("pot_transpiration0"), pt0);  // the layer-0 total stays
        EXPECT_NE(cell.b.log.str().find("    snow_evaporation 21.1.2001 24. h (time of meteo data)\n"),
                  std::string::npos);
        // Without the interception model layer 0 grows by the snow evaporation only.
        cell.b.Grid("real_transpiration0")[1][1] = 0.25f;
        cell.b.model->SumRealEvapotranspiration(24, 21, 1, 2001);
        EXPECT_EQ(cell.At("real_transpiration0"), 0.25f + c.snowevaporation);
        EXPECT_NE(cell.b.log.str().find(" real evapotranspir. 21.1.2001 24. h (time of meteo data)\n"),
                  std::string::npos);
    }
    // With the snow model off nothing changes and no line is printed.
    SnowCell off(nullptr);
    const float pt1 = off.At("pot_transpiration1");
    off.b.model->ComputeSnowEvaporation(24, 21, 1, 2001);
    EXPECT_EQ(off.At("snow_evaporation"), 0.0f);
    EXPECT_EQ(off.At("pot_transpiration1"), pt1);
    EXPECT_EQ(off.b.log.str().find("snow_evaporation"), std::string::npos);
}

TEST(SnowEvaporation, AnEmptyLayerOnASnowCellHasNoRealTranspiration) {
    const PenmanCell top{3, 1, 70, 10, 0.1f, 1};
    PenmanRun run({top, top}, "60", 13, 21, 6, {1, kNodata});
    FloatMatrix& snow = run.b.Add("snowstorage_solid", {50, 50});
    run.b.model->SetSolidSnowStorage(&snow);
    run.b.Grid("real_transpiration2")[1][1] = 5;
    run.b.Grid("real_transpiration2")[1][2] = 5;
    run.b.model->ComputeSnowEvaporation(13, 21, 6, 2001);
    EXPECT_EQ(run.At("real_transpiration2", 1), 5.0f);
    EXPECT_EQ(run.At("real_transpiration2", 2), 0.0f);
    EXPECT_EQ(run.At("pot_transpiration2", 1), 0.0f);
    // The pack gave cell 2 the transpiration of its one layer and its soil evaporation.
    EXPECT_FLOAT_EQ(run.At("snow_evaporation", 2), run.At("pot_transpiration0", 2));
}
