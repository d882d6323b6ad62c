// The radiation correction: its section and grids, the factors of slopes at 47 N, terrain
// shadows, the corrected temperature, the periodic recomputation, polar day and night, and
// the release.

#include "meteo/expokorrklasse.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/StorageReader.h"
#include "support/TestModelObject.h"

namespace {

constexpr float kNodata = -9999.0f;

// A small basin set up by hand: zone grid, elevation model, slope and aspect grids, optional
// temperature and sunshine duration, and the control file holding [radiation_correction].
struct Basin {
    TempDir dir;
    memory_handling mem;
    gridpool pool;
    int nrows;
    int ncols;
    float cellsize;
    FloatMatrix zone;
    FloatMatrix dem;
    FloatMatrix slope;
    FloatMatrix aspect;
    FloatMatrix temperature;
    FloatMatrix sunshine;
    std::vector<RowRange> rows;
    std::vector<int> codemap = std::vector<int>(2, 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    SubmodelSettings settings;
    std::ostringstream log;
    int status = -1;
    std::unique_ptr<expokorrklasse> model;

    Basin(int nr, int nc, float cs = 10) : nrows(nr), ncols(nc), cellsize(cs), rows(static_cast<std::size_t>(nr) + 1) {
        zone = Grid(1);
        dem = Grid(0);
        slope = Grid(0);
        aspect = Grid(0);
        for (int i = 1; i <= nrows; ++i) rows[static_cast<std::size_t>(i)] = RowRange{1, ncols};
        Add("[zone_grid]", zone);
        Add("[elevation_model]", dem);
        Add("slope_angle", slope);
        Add("slope_aspect", aspect);
        settings.geometry = GridGeometry{ncols, nrows, 0, 0, cs, kNodata};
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

    FloatMatrix Grid(float value) {
        FloatMatrix g = mem.matrix(0, nrows, 0, ncols);
        for (int i = 1; i <= nrows; ++i)
            for (int j = 1; j <= ncols; ++j) g[i][j] = value;
        return g;
    }
    void Add(const std::string& name, FloatMatrix& grid) {
        const int k = pool.FirstWithoutName();
        pool[k].name = name;
        pool[k].filename = name + ".grd";
        pool[k].grid = &grid;
    }
    void WithTemperature(float t, float ssd = -1) {
        temperature = Grid(t);
        Add("temperature", temperature);
        if (ssd >= 0) {
            sunshine = Grid(ssd);
            Add("sunshine_duration", sunshine);
        }
    }
    FloatMatrix* Find(const std::string& name) {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return pool[k].grid;
        return nullptr;
    }
    int IndexOf(const std::string& name) {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return k;
        return 0;
    }

    // Writes the section and builds the module; values are the lines after the section head.
    void Build(int flow, const std::string& dt, const std::string& values) {
        const std::string text = "[radiation_correction]\n" + std::to_string(flow) + "   flow control\n" + dt +
                                 "   time step\n" + values + "[next]\n";
        const auto path = dir.path() / "run.cntrl";
        std::ofstream(path) << text;
        settings.controlfile = path.string();
        model = std::make_unique<expokorrklasse>(status, log, nullptr, 0, "radiation_correction", settings);
    }
    ~Basin() {
        if (model) model->ReleaseMemory();
    }
};

// The ten values: method, TKORR name and code, spread, EXKORR name and code, SHAPE name and
// code, N, k.
std::string Values(int method, int n = 1, int k = 1, float spread = 1, int exkorrcode = 0, int shapecode = 0,
                   int tkorrcode = 0) {
    std::ostringstream s;
    s << method << "  methode\n"
      << "tkorr.grd  TKORR\n"
      << tkorrcode << "  write TKORR\n"
      << spread << "  spread\n"
      << "exkorr.grd  EXKORR\n"
      << exkorrcode << "  write EXKORR\n"
      << "shape.grd  SHAPE\n"
      << shapecode << "  write SHAPE\n"
      << n << "  N\n"
      << k << "  k\n";
    return s.str();
}

// 21 March at 47 N, 15 E on the reference meridian: solar noon falls at 12.11968 h of the clock,
// with the sun due south at 42.4965 degrees (zenith angle 47.5035 degrees). An hourly step
// stamped 12 with one sub-step centred there, through the data time shift.
constexpr float kNoonShift = 0.6196774f;  // 12 - 0.5 + shift = 12.1196774

}  // namespace

TEST(RadiationCorrection, SwitchedOffRegistersOnlyTheNightTemperature) {
    struct Case {
        const char* dt;
        bool withtemperature;
        bool night;
    };
    const Case cases[] = {{"1440", true, true}, {"720", true, false}, {"1440", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        Basin b(3, 3);
        if (c.withtemperature) b.WithTemperature(5);
        b.Build(0, c.dt, "");
        ASSERT_EQ(b.status, 0) << b.log.str();
        EXPECT_EQ(b.log.str(), "initializing module radiation_correction\n");
        EXPECT_EQ(b.model->GetCorrectionGrid(), nullptr);
        EXPECT_EQ(b.Find("radiation_correction"), nullptr);
        EXPECT_EQ(b.Find("Shadow"), nullptr);
        EXPECT_EQ(b.Find("corr_temperature"), nullptr);
        FloatMatrix* night = b.Find("temperature_night");
        ASSERT_EQ(night != nullptr, c.night);
        if (!c.night) continue;
        EXPECT_EQ(b.pool[b.IndexOf("temperature_night")].filename, "$$temperature_night$$");
        for (float t : {5.0f, -3.5f}) {
            b.temperature[2][2] = t;
            b.model->RunTimeStep(24, 1, 1, 2001);
            EXPECT_EQ((*night)[2][2], t);
        }
        EXPECT_EQ(b.log.str(), "initializing module radiation_correction\n");
    }
}

TEST(RadiationCorrection, SectionValuesAndTheirErrors) {
    struct Case {
        const char* what;
        std::string values;
        int status;
        const char* message;
        int method;
    };
    const Case cases[] = {
        {"method 7 becomes 2", Values(7), 0, "", 2},
        {"method 0 becomes 2", Values(0), 0, "", 2},
        {"method 3", Values(3), 0, "", 3},
        {"no sub-steps", Values(1, 1, 0), 17,
         "error in control file, number of splittings for radiation_correctionnot found!\n", 0},
        {"negative sub-steps", Values(1, 1, -2), 17, "number of splittings for radiation_correctionnot found!\n", 0},
        {"a missing value", "1\ntkorr.grd\n0\n1.0\nexkorr.grd\n0\nshape.grd\n", 17,
         "error in control file, Writegrid SHAPE for radiation_correctionnot found!\n", 0},
        {"spread not a number", "1\ntkorr.grd\n0\nx\n", 17,
         "  Next line in Quenor control file: x\n\n\nerror in control file, spreizfaktor for Tkorr for "
         "radiation_correctionnot found!\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(3, 3);
        b.Build(1, "60", c.values);
        EXPECT_EQ(b.status, c.status) << b.log.str();
        const std::string log = b.log.str();
        EXPECT_EQ(log.find("initializing module radiation_correction\nfile expokorr, compiled at "), 0u) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        if (c.status == 0) {
            EXPECT_EQ(b.model->GetMethod(), c.method);
            EXPECT_NE(b.model->GetCorrectionGrid(), nullptr);
            EXPECT_EQ(b.pool[b.IndexOf("radiation_correction")].filename, "exkorr.grd");
            EXPECT_EQ(b.pool[b.IndexOf("Shadow")].filename, "shape.grd");
            EXPECT_EQ(b.IndexOf("Shadow"), b.IndexOf("radiation_correction") + 1);
        }
    }

    // A time step of 0 with the module on.
    Basin zero(3, 3);
    zero.Build(1, "0", Values(1));
    EXPECT_EQ(zero.status, 17);

    // Flow control 2 computes the grids but hands out none.
    Basin two(3, 3);
    two.Build(2, "60", Values(3));
    ASSERT_EQ(two.status, 0);
    EXPECT_EQ(two.model->GetCorrectionGrid(), nullptr);
    EXPECT_NE(two.Find("radiation_correction"), nullptr);
}

TEST(RadiationCorrection, MissingGridsAndFullPool) {
    for (const char* name : {"[elevation_model]", "slope_angle", "slope_aspect"}) {
        SCOPED_TRACE(name);
        Basin b(3, 3);
        b.pool[b.IndexOf(name)].name = "renamed";
        b.Build(1, "60", Values(1));
        EXPECT_EQ(b.status, 33);
        EXPECT_NE(b.log.str().find(std::string(name) + " not found in memory,\nThese data are needed within "
                                                       "radiation_correction \n"),
                  std::string::npos)
            << b.log.str();
    }

    struct Case {
        int free;  // free entries left
        int status;
        const char* message;
    };
    const Case cases[] = {
        {0, 12, "kein freies Grid mehr, gridmaxanzahl hoeher als 500 setzen!\n"},
        {1, 12, "no free grid in memory,(max. 500)!\n"},
        {2, 12, "kein freies Grid mehr fuer Tkorr, gridmaxanzahl hoeher als 500 setzen!\n"},
        {3, 12, "kein freies Grid mehr fuer Tnacht, gridmaxanzahl hoeher als 500 setzen!\n"},
        {4, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        Basin b(3, 3);
        b.WithTemperature(5);
        FloatMatrix filler = b.Grid(0);
        while (b.pool.FirstWithoutName() < gridpool::kFull - c.free) b.Add("filler", filler);
        b.Build(1, "1440", Values(2));
        EXPECT_EQ(b.status, c.status);
        EXPECT_NE(b.log.str().find(c.message), std::string::npos) << b.log.str();
    }
}

TEST(RadiationCorrection, FactorsOfSlopesAt47North) {
    // One sub-step with the sun due south at noon: the factor of a slope is the cosine of the
    // angle between the sun and the slope normal over the cosine of the zenith angle.
    struct Cell {
        float slope;
        float aspect;
        double factor;
    };
    const Cell cells[] = {
        {0, 0, 1.0},                    // flat
        {30, 180, 1.411746},            // facing the sun: cos(17.5035) / cos(47.5035)
        {30, 0, 0.320305},              // facing away: cos(77.5035) / cos(47.5035)
        {30, 90, 0.866025},             // facing east: cos(30)
        {30, 270, 0.866025},            // facing west
        {60, 180, 1.445216},            // steeper than the sun: cos(-12.4965) / cos(47.5035)
        {60, 0, 0.0},                   // turned away from the sun: no direct radiation
    };
    Basin b(1, 7);
    for (int j = 1; j <= 7; ++j) {
        b.slope[1][j] = cells[j - 1].slope;
        b.aspect[1][j] = cells[j - 1].aspect;
    }
    b.settings.timeshift = kNoonShift;
    b.Build(1, "60", Values(3));
    ASSERT_EQ(b.status, 0) << b.log.str();
    b.model->RunTimeStep(12, 21, 3, 2001);
    const FloatMatrix& f = *b.model->GetCorrectionGrid();
    EXPECT_EQ(f[1][1], 1.0f);  // exactly: the same sums
    for (int j = 2; j <= 7; ++j) EXPECT_NEAR(f[1][j], cells[j - 1].factor, 2e-5) << j;
    EXPECT_EQ(b.log.str().substr(b.log.str().rfind('\n', b.log.str().size() - 2) + 1),
              "radiation_correction 21.3.2001 12. h (time of meteo data)\n");
}

TEST(RadiationCorrection, LowSunLimitAndOvercastCells) {
    // 21 December, one sub-step centred at 8.5 h: the sun stands low in the south-east.
    Basin b(1, 4);
    const float slopes[] = {0, 85, 85, 85};
    const float aspects[] = {0, 135, 135, 315};
    for (int j = 1; j <= 4; ++j) {
        b.slope[1][j] = slopes[j - 1];
        b.aspect[1][j] = aspects[j - 1];
    }
    b.WithTemperature(0, 0.5f);
    b.sunshine[1][3] = 0.05f;  // overcast
    b.sunshine[1][4] = 0.05f;
    b.Build(1, "60", Values(3));
    ASSERT_EQ(b.status, 0);
    b.model->RunTimeStep(9, 21, 12, 2001);
    const FloatMatrix& f = *b.model->GetCorrectionGrid();
    EXPECT_EQ(f[1][1], 1.0f);
    EXPECT_FLOAT_EQ(f[1][2], 5.0f);  // a steep slope facing a low sun is limited to 5
    EXPECT_EQ(f[1][3], 1.0f);  // overcast, facing the sun: counts as horizontal
    EXPECT_EQ(f[1][4], 0.0f);  // overcast, facing away: nothing
}

TEST(RadiationCorrection, ShadowOfAWall) {
    // A wall of 100 m across row 15; flat ground at 0 north and south of it. With the sun due
    // south at 42.4965 degrees the ray rises 10 x tan(42.4965) = 9.157 m per row, so rows 5 to
    // 14 lie in the wall's shadow and rows 1 to 4 and 16 to 20 are lit.
    for (int method : {1, 2, 3, 4}) {
        SCOPED_TRACE(method);
        Basin b(20, 8);
        for (int j = 1; j <= 8; ++j) b.dem[15][j] = 100;
        b.settings.timeshift = kNoonShift;
        b.Build(1, "60", Values(method));
        ASSERT_EQ(b.status, 0);
        b.model->RunTimeStep(12, 21, 3, 2001);
        const FloatMatrix& shadow = *b.Find("Shadow");
        const FloatMatrix& f = *b.Find("radiation_correction");
        const bool shades = method <= 2;
        for (int i = 1; i <= 20; ++i) {
            // The last column in the sun's direction ends every ray at once.
            for (int j = 2; j <= 7; ++j) {
                const bool shaded = shades && i >= 5 && i <= 14;
                EXPECT_EQ(shadow[i][j], shaded ? 1.0f : 0.0f) << i << " " << j;
                EXPECT_EQ(f[i][j], shaded ? 0.0f : 1.0f) << i << " " << j;
            }
        }
    }
}

TEST(RadiationCorrection, NightStepAndCorrectedTemperature) {
    // An hourly step at 2 h: every sub-step is night, every factor 0, and the corrected
    // temperature is T + s x ln(0.2) x SSD.
    Basin b(2, 2);
    b.WithTemperature(10, 0.5f);
    b.zone[2][2] = kNodata;
    b.Build(1, "60", Values(2, 1, 4, 2.0f));
    ASSERT_EQ(b.status, 0);
    b.model->RunTimeStep(2, 21, 3, 2001);
    const FloatMatrix& f = *b.Find("radiation_correction");
    const FloatMatrix& t = *b.Find("corr_temperature");
    EXPECT_EQ(f[1][1], 0.0f);
    EXPECT_EQ(t[1][1], static_cast<float>(10 + 2.0f * -1.6094 * 0.5f));
    EXPECT_EQ(t[2][2], kNodata);
    EXPECT_EQ(f[2][2], kNodata);
    EXPECT_EQ(b.model->GetNightFraction(), 1.0f);

    // At noon a flat cell has the factor 1 and keeps its temperature.
    b.model->RunTimeStep(12, 21, 3, 2001);
    EXPECT_EQ(f[1][1], 1.0f);
    EXPECT_EQ(t[1][1], 10.0f);

    // Without a sunshine duration the corrected temperature is the temperature.
    Basin plain(2, 2);
    plain.WithTemperature(7);
    plain.Build(1, "60", Values(4));
    ASSERT_EQ(plain.status, 0);
    plain.model->RunTimeStep(2, 21, 3, 2001);
    EXPECT_EQ((*plain.Find("corr_temperature"))[1][1], 7.0f);
    // Methods 1 and 3 correct no temperature.
    for (int method : {1, 3}) {
        Basin none(2, 2);
        none.WithTemperature(7, 0.5f);
        none.Build(1, "60", Values(method));
        ASSERT_EQ(none.status, 0);
        EXPECT_EQ(none.Find("corr_temperature"), nullptr);
    }
}

TEST(RadiationCorrection, RecomputesEveryNthStepAndFollowsTheTemperatureEveryStep) {
    Basin b(2, 2);
    b.WithTemperature(10, 0.5f);
    b.Build(1, "60", Values(2, 3, 1, 1.0f));
    ASSERT_EQ(b.status, 0);
    const FloatMatrix& f = *b.Find("radiation_correction");
    const FloatMatrix& t = *b.Find("corr_temperature");
    const std::size_t head = b.log.str().size();
    // Steps 1, 4 and 7 recompute: 2 h (night, factor 0), 5 h (night), 8 h (day, factor 1).
    const long hours[] = {2, 3, 4, 5, 6, 7, 8, 9};
    float temperature = 10;
    for (long h : hours) {
        b.temperature[1][1] = temperature;
        b.model->RunTimeStep(h, 21, 3, 2001);
        const bool day = h >= 8;
        EXPECT_EQ(f[1][1], day ? 1.0f : 0.0f) << h;
        // The temperature of this step with the factor of the last recomputation.
        const float expected = day ? temperature : static_cast<float>(temperature + 1.0f * -1.6094 * 0.5f);
        EXPECT_EQ(t[1][1], expected) << h;
        temperature += 1;
    }
    std::string lines;
    for (long h : {2L, 5L, 8L})
        lines += "radiation_correction 21.3.2001 " + std::to_string(h) + ". h (time of meteo data)\n";
    EXPECT_EQ(b.log.str().substr(head), lines);

    // N of 0 or 1 recomputes every step.
    for (int n : {0, 1}) {
        Basin every(2, 2);
        every.Build(1, "60", Values(3, n));
        ASSERT_EQ(every.status, 0);
        const std::size_t start = every.log.str().size();
        every.model->RunTimeStep(2, 21, 3, 2001);
        every.model->RunTimeStep(12, 21, 3, 2001);
        EXPECT_EQ((*every.Find("radiation_correction"))[1][1], 1.0f);
        EXPECT_EQ(every.log.str().substr(start), "radiation_correction 21.3.2001 2. h (time of meteo data)\n"
                                                 "radiation_correction 21.3.2001 12. h (time of meteo data)\n");
    }
}

TEST(RadiationCorrection, StepWithoutAValidDateIsSkipped) {
    Basin b(2, 2);
    b.WithTemperature(10, 0.5f);
    b.Build(1, "60", Values(2));
    ASSERT_EQ(b.status, 0);
    b.model->RunTimeStep(12, 21, 3, 2001);
    const FloatMatrix& f = *b.Find("radiation_correction");
    const FloatMatrix& t = *b.Find("corr_temperature");
    ASSERT_EQ(f[1][1], 1.0f);
    b.temperature[1][1] = 20;
    const struct {
        long hour, day, month, year;
    } dates[] = {{-9999, -9999, -9999, -9999}, {12, 30, 2, 2001}, {12, 29, 2, 2001}, {12, 0, 3, 2001}, {12, 1, 13, 2001}};
    for (const auto& d : dates) {
        const std::size_t start = b.log.str().size();
        b.model->RunTimeStep(d.hour, d.day, d.month, d.year);
        EXPECT_EQ(b.log.str().substr(start), "radiation correction skipped: no valid date\n");
        EXPECT_EQ(f[1][1], 1.0f);
        EXPECT_EQ(t[1][1], 10.0f);
    }
    // 29 February of a leap year is a date.
    b.model->RunTimeStep(12, 29, 2, 2004);
    EXPECT_EQ(t[1][1], 20.0f);
}

TEST(RadiationCorrection, DailyStepWithOneSubStep) {
    // dt 1440, k 1, the step of hour 24 on the equator with sunrise 6 and sunset 18: one
    // sub-step centred at 12 h, 24 h long, half of it night, the sun taken at 12 h.
    Basin b(1, 2);
    b.settings.latitude = 0;
    b.settings.meridian = 0;
    // The longitude that cancels the equation of time of 10 April (-0.035 h).
    b.settings.longitude = static_cast<float>(-15 * (21.0 / 30 * -4.2 / 60 + 9.0 / 30 * 2.8 / 60));
    b.slope[1][2] = 20;
    b.aspect[1][2] = 180;
    b.Build(1, "1440", Values(3));
    ASSERT_EQ(b.status, 0);
    b.model->RunTimeStep(24, 10, 4, 2001);
    EXPECT_NEAR(b.model->GetDayFraction(), 0.5f, 1e-5);
    EXPECT_NEAR(b.model->GetNightBeforeSunrise(), 6, 1e-4);
    EXPECT_NEAR(b.model->GetNightAfterSunset(), 6, 1e-4);
    const FloatMatrix& f = *b.model->GetCorrectionGrid();
    EXPECT_EQ(f[1][1], 1.0f);
    // On 10 April the noon sun stands 7.4223 degrees north of the zenith: a south slope of 20
    // degrees gets cos(27.4223) / cos(7.4223).
    EXPECT_NEAR(f[1][2], 0.895137, 2e-5);
}

TEST(RadiationCorrection, ExactlyKSubStepsWithTheirShadowOutputs) {
    // Sixty one-minute sub-steps of an hourly step: each writes its shadow grid under an hour
    // number of its own (10 x hour + i), and the step writes it once more under its hour.
    Basin b(2, 2);
    b.Build(1, "60", Values(1, 1, 60, 1, 0, 2));
    ASSERT_EQ(b.status, 0);
    b.model->RunTimeStep(12, 21, 3, 2001);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(b.dir.path()))
        if (e.path().filename().string().rfind("shape_0321.", 0) == 0) ++files;
    EXPECT_EQ(files, 61);
    EXPECT_TRUE(std::filesystem::exists(b.dir.path() / "shape_0321.120"));
    EXPECT_TRUE(std::filesystem::exists(b.dir.path() / "shape_0321.179"));
    EXPECT_FALSE(std::filesystem::exists(b.dir.path() / "shape_0321.180"));
    EXPECT_TRUE(std::filesystem::exists(b.dir.path() / "shape_0321.012"));
}

TEST(RadiationCorrection, PolarDayAndNightAt70North) {
    struct Case {
        long hour;
        long day;
        long month;
        float night;
        float factor;  // of a flat cell
    };
    // Midsummer midnight: the sun stays 3.4 degrees above the horizon; midwinter noon: no sun.
    const Case cases[] = {{24, 21, 6, 0, 1}, {12, 21, 6, 0, 1}, {12, 21, 12, 1, 0}, {24, 21, 12, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour);
        SCOPED_TRACE(c.month);
        Basin b(1, 1);
        b.settings.latitude = 70;
        b.Build(1, "60", Values(3, 1, 2));
        ASSERT_EQ(b.status, 0);
        b.model->RunTimeStep(c.hour, c.day, c.month, 2001);
        EXPECT_EQ(b.model->GetNightFraction(), c.night);
        EXPECT_EQ((*b.model->GetCorrectionGrid())[1][1], c.factor);
    }
}

TEST(RadiationCorrection, ReleaseFreesTheEntries) {
    Basin b(2, 2);
    b.WithTemperature(3, 0.5f);
    b.Build(1, "1440", Values(2));
    ASSERT_EQ(b.status, 0);
    for (const char* name : {"radiation_correction", "Shadow", "corr_temperature", "temperature_night"})
        EXPECT_NE(b.IndexOf(name), 0) << name;
    b.model->ReleaseMemory();
    for (const char* name : {"radiation_correction", "Shadow", "corr_temperature", "temperature_night"})
        EXPECT_EQ(b.IndexOf(name), 0) << name;
    EXPECT_EQ(b.pool.FirstWithoutName(), 7);
    b.model.reset();
}

// Sub-steps are aggregated at the date and hour of their step; the sub-step number only names
// the dated files (10 x hour + sub-step). Five sub-steps of the step of hour 2 end no day (and
// not the run that ends at 24 h); the step of hour 24 does.
TEST(RadiationCorrection, SubStepsFollowTheCalendarOfTheirStep) {
    struct Case {
        int shapecode;
        const char* file;
    };
    const Case cases[] = {
        {4, "shape.grd"}, {5, "shape_0321.024"}, {5, "shape_0321.240"}, {40, "shape_0103.21s"}, {3, "shape.grd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SCOPED_TRACE(c.shapecode);
        Basin b(2, 2);
        b.settings.end = Date{24, 21, 3, 2001};
        b.Build(1, "60", Values(1, 1, 5, 1, 0, c.shapecode));
        ASSERT_EQ(b.status, 0);
        b.model->RunTimeStep(2, 21, 3, 2001);
        EXPECT_FALSE(std::filesystem::exists(b.dir.path() / c.file));
        b.model->RunTimeStep(24, 21, 3, 2001);
        EXPECT_TRUE(std::filesystem::exists(b.dir.path() / c.file));
    }
}

// A daily sum of the shadows closes with the step that ends the day and holds every sub-step of
// the day: under the wall of ShadowOfAWall, two shaded sub-steps and the noon step's own call.
TEST(RadiationCorrection, DailyShadowSumHoldsEverySubStepOfTheDay) {
    Basin b(20, 8);
    for (int j = 1; j <= 8; ++j) b.dem[15][j] = 100;
    b.settings.timeshift = kNoonShift;
    b.Build(1, "60", Values(1, 1, 2, 1, 0, 40));
    ASSERT_EQ(b.status, 0);
    b.model->RunTimeStep(12, 21, 3, 2001);
    b.model->RunTimeStep(24, 21, 3, 2001);
    std::ifstream in(b.dir.path() / "shape_0103.21s", std::ios::binary);
    std::vector<float> g(12 + 20 * 8);
    in.read(reinterpret_cast<char*>(g.data()), static_cast<std::streamsize>(g.size() * sizeof(float)));
    ASSERT_TRUE(in);
    EXPECT_EQ(g[12 + 9 * 8 + 3], 3.0f);   // row 10: shaded
    EXPECT_EQ(g[12 + 17 * 8 + 3], 0.0f);  // row 18: south of the wall
}

// Cells whose slope or aspect is nodata (grids of one row, holes of the elevation model) are not
// corrected: factor 1 by day and by night.
TEST(RadiationCorrection, CellsWithoutSlopeOrAspectKeepFactorOne) {
    for (const long hour : {12L, 24L}) {
        SCOPED_TRACE(hour);
        Basin b(1, 4);
        b.slope[1][2] = kNodata;
        b.aspect[1][3] = kNodata;
        b.slope[1][4] = std::nanf("");
        b.settings.timeshift = kNoonShift;
        b.Build(1, "60", Values(3));
        ASSERT_EQ(b.status, 0);
        b.model->RunTimeStep(hour, 21, 3, 2001);
        const FloatMatrix& f = *b.model->GetCorrectionGrid();
        EXPECT_EQ(f[1][1], hour == 12 ? 1.0f : 0.0f);
        for (int j = 2; j <= 4; ++j) EXPECT_EQ(f[1][j], 1.0f) << j;
    }
}

// The factors, shadows and corrected temperature of hilly terrain under a low sun are the same
// bit for bit on 1 and on 3 threads.
TEST(RadiationCorrection, SameGridsForAnyThreadCount) {
    auto run = [](int threads) {
        Basin b(70, 64, 25);  // enough cells for the grid passes to take threads
        for (int i = 1; i <= b.nrows; ++i)
            for (int j = 1; j <= b.ncols; ++j) {
                b.dem[i][j] = static_cast<float>(800 + 150 * std::sin(0.21 * j) * std::cos(0.17 * i) + 3 * i);
                b.slope[i][j] = static_cast<float>(5 + 30 * std::fabs(std::sin(0.3 * i + 0.1 * j)));
                b.aspect[i][j] = static_cast<float>(std::fmod(37.0 * i + 11.0 * j, 360.0));
            }
        b.zone[7][9] = kNodata;
        b.aspect[12][4] = kNodata;  // no slope: factor 1
        b.WithTemperature(-3.5f, 0.6f);
        for (int i = 1; i <= b.nrows; ++i)
            for (int j = 1; j <= b.ncols; ++j) b.sunshine[i][j] = static_cast<float>((i * 7 + j * 3) % 10) / 10;
        b.Build(1, "60", Values(2, 1, 4, 1.5f));
        omp_set_num_threads(threads);
        std::vector<float> out;
        for (long hour : {9, 10, 15}) {
            b.model->RunTimeStep(hour, 21, 12, 2001);
            for (const char* name : {"radiation_correction", "Shadow", "corr_temperature"}) {
                const FloatMatrix& g = *b.Find(name);
                for (int i = 1; i <= b.nrows; ++i) out.insert(out.end(), g[i] + 1, g[i] + 1 + b.ncols);
            }
        }
        omp_set_num_threads(omp_get_num_procs());
        return out;
    };
    const std::vector<float> one = run(1);
    const std::vector<float> three = run(3);
    ASSERT_EQ(one.size(), three.size());
    EXPECT_EQ(std::memcmp(one.data(), three.data(), one.size() * sizeof(float)), 0);
    EXPECT_GT(std::count(one.begin(), one.end(), 1.0f), 0);  // shaded cells among them
}

// With the sunshine duration, a continued run's factors are those of the stored run's last
// recomputation, though its sunshine grid is still empty before the first step; without the
// factors the file does not fit.
TEST(RadiationCorrection, AContinuedRunTakesTheFactorsOfTheSunshineOfItsLastRecomputation) {
    const auto slopes = [](Basin& b) {
        const float slope[] = {0, 30, 30, 60};
        const float aspect[] = {0, 180, 90, 180};
        for (int j = 1; j <= 4; ++j) {
            b.slope[1][j] = b.slope[2][j] = slope[j - 1];
            b.aspect[1][j] = b.aspect[2][j] = aspect[j - 1];
        }
    };
    Basin stored(2, 4);
    slopes(stored);
    stored.WithTemperature(5, 0.8f);
    stored.sunshine[1][2] = stored.sunshine[2][4] = 0.05f;  // overcast
    stored.Build(1, "60", Values(3, 3));
    ASSERT_EQ(stored.status, 0) << stored.log.str();
    stored.model->RunTimeStep(11, 21, 3, 2001);
    stored.model->RunTimeStep(12, 21, 3, 2001);
    const std::string file = (stored.dir.path() / "storage.ftz.radiation").string();
    std::ofstream(stored.dir.path() / "storage.ftz") << "[routing_model]\n";
    stored.model->WriteRecomputation(file, StorageReader::BesideMark("[routing_model]\n", "21.3.2001 12 h"));

    Basin continued(2, 4);
    slopes(continued);
    continued.WithTemperature(5, 0);
    continued.Build(1, "60", Values(3, 3));
    ASSERT_EQ(continued.status, 0) << continued.log.str();
    continued.model->ReadRecomputation(file);
    const FloatMatrix& want = *stored.model->GetCorrectionGrid();
    const FloatMatrix& got = *continued.model->GetCorrectionGrid();
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(got[i][j], want[i][j]) << i << " " << j;
    EXPECT_NE(want[1][3], want[1][2]);  // the overcast cell differs from its clear neighbour

    std::string text;
    {
        std::ifstream in(file);
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    std::ofstream(file) << text.substr(0, text.rfind(' ')) << "\n";
    Basin cut(2, 4);
    slopes(cut);
    cut.WithTemperature(5, 0);
    cut.Build(1, "60", Values(3, 3));
    ASSERT_EQ(cut.status, 0);
    try {
        cut.model->ReadRecomputation(file);
        ADD_FAILURE() << "read";
    } catch (int e) {
        EXPECT_EQ(e, 71);
    }
    EXPECT_NE(cut.log.str().find(": steps, hour, day, month and year expected, then the factor of every cell with a "
                                 "zone\n"),
              std::string::npos)
        << cut.log.str();
    // A factor that no run writes, in the last line (a sub-step gives a cell at most 5 times the
    // radiation of a horizontal one), and a last line cut before its end.
    const std::string line = std::to_string(std::count(text.begin(), text.end(), '\n'));
    const std::string head = "error reading radiation correction state " + file + ": line " + line + ": ";
    const std::string last = text.substr(0, text.rfind(' ') + 1);
    const std::pair<std::string, std::string> cases[] = {
        {last + "nan\n", "factor nan is none that a run writes (0 to 5)"},
        {last + "inf\n", "factor inf is none that a run writes (0 to 5)"},
        {last + "-5\n", "factor -5 is none that a run writes (0 to 5)"},
        {last + "5.001\n", "factor 5.001 is none that a run writes (0 to 5)"},
        {last + "11.9998\n", "factor 11.9998 is none that a run writes (0 to 5)"},
        {text.substr(0, text.size() - 1), "line " + line + " is cut (it has no line end)"}};
    for (const auto& [content, message] : cases) {
        SCOPED_TRACE(content);
        std::ofstream(file) << content;
        cut.log.str("");
        try {
            cut.model->ReadRecomputation(file);
            ADD_FAILURE() << "read";
        } catch (int e) {
            EXPECT_EQ(e, 71);
        }
        const std::string expected = message.starts_with("line ") ? "error reading radiation correction state " + file +
                                                                          ": " + message + "\n"
                                                                    : head + message + "\n";
        EXPECT_EQ(cut.log.str(), expected);
    }
    // A factor of 5 is one.
    std::ofstream(file) << last << "5\n";
    EXPECT_NO_THROW(cut.model->ReadRecomputation(file)) << cut.log.str();
}
