// The snow model on a small basin of its own: the set-up and its failures, the melt, refreezing
// and holding of one cell, snow age and albedo, the seasonal factor, the tracers of the pack.

#include "surface/schneemodellklasse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "framework/StringHelpers.h"
#include "settings/landuseinfo.h"
#include "support/SnowSections.h"
#include "support/TestModelObject.h"

namespace {

constexpr float kNodata = -9999.0f;

// Reads what the tests look at.
class SnowProbe : public schneemodellklasse {
public:
    using schneemodellklasse::schneemodellklasse;
    // The entries are indexed by zone, with index 0 in front of the real zones, so the result for
    // three zones has four entries.
    const std::vector<int>& GlacierZones() const { return glacierzone; }
    // Read after Build, this is the limit the constructor settled on, which differs from the
    // control file's value when T0 lies above it.
    float SnowLimit() const { return T0R; }
    // Count, weighted sum and weights of a zone in tracer 1's statistic.
    zoneinfo TracerZone(int z) const { return tracerstates[1].zones[static_cast<std::size_t>(z)]; }
};

// One row of cells in zone 1 (or the zones given), elevation 500 m, land use 1 with albedo 0.2,
// and the meteorological grids a test asks for; the control file "ctl" in a temporary folder.
struct Basin {
    // Declared first, so it is created before the other members and destroyed after them; the
    // model may still have files in the folder while it is torn down.
    TempDir dir;
    TestModelObject host;
    // The pool is only given raw pointers, so the grids added here have to live as long as the
    // pool entries that point to them. Holding them by unique_ptr keeps those addresses valid when
    // the vector grows.
    std::vector<std::unique_ptr<FloatMatrix>> owned;
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    // Maps a zone code to its index in zones; 0 stands for a code that has no zone.
    std::vector<int> codemap = {0, 1};
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    std::vector<landuseinfo> landuse = std::vector<landuseinfo>(2);
    std::vector<tracerinfo> tracers = std::vector<tracerinfo>(2);
    SubmodelSettings settings;
    std::ostringstream log;
    // Starts at -1 so that a 0 after Build can only have been set by the constructor.
    int status = -1;
    // Declared last and therefore destroyed first, while the pool, the tables and the log stream
    // handed to it still exist.
    std::unique_ptr<SnowProbe> model;

    // omit: a grid of the basin that is left out.
    explicit Basin(int ncols = 1, const std::string& omit = "") : host(1, ncols) {
        zones[0].rel = 1;
        zones[1].zonenwert = 1;
        zones[1].rel = 1;
        for (const char* name : {"[elevation_model]", "albedo", "landuse1", "temperature", "precipitation"})
            if (name != omit) Add(name);
        Set("[elevation_model]", 500);
        // Set throws for a name the pool does not hold, so the value is skipped when the grid was
        // left out. The elevation above has no such check and must not be omitted.
        if (omit != "landuse1") Set("landuse1", 1);
        landuseinfo& lu = landuse[1];
        lu.code = 1;
        lu.method = 2;
        // Samples 1 and 2 cover day 1 to day 366 with the same albedo, so the snow-free value is
        // 0.2 on whatever date a test picks. Entry 0 of the three vectors is filler.
        lu.samplecount = 2;
        lu.JulDays = {0, 1, 366};
        lu.Albedo = {0.2f, 0.2f, 0.2f};
        lu.AltDep = {0, 0, 0};
        landuse[0].code = 1;
        tracers[1].name = "chl";
        tracers[1].statext = "sta";
        tracers[1].gridext = "grd";
        tracers[1].max_conc = 1000;
        settings.controlfile = "ctl";
        settings.reportinterval = 1000;
        settings.pool = &host.Pool();
        // The settings keep bare pointers into codemap and zones. A test that resizes or reassigns
        // these vectors has to set the pointers, nzones and maxzonecode again before Build, or the
        // model reads freed memory.
        settings.zonecodemap = codemap.data();
        settings.zonetable = zones.data();
        settings.rowrange = host.Rows().data();
        settings.nzones = 1;
        settings.maxzonecode = 1;
        settings.geometry = host.GetGeometry();
        // The fields are hour, day, month, year, so this is hour 24 of 31 December 2001.
        settings.end = Date{24, 31, 12, 2001};
        settings.landuse = landuse.data();
    }
    // A Build that failed still leaves a model object, so memory is released after failures too.
    // The null check covers a Basin that never built a model and one whose test already reset it.
    ~Basin() {
        if (model) model->ReleaseMemory();
    }

    // A grid of the basin at the next free pool entry, 0 everywhere.
    FloatMatrix& Add(const std::string& name) {
        const long ncols = host.GetGeometry().ncols;
        // Rows run from 0 to 1 and columns from 0 to ncols, but the tests use row 1 and columns
        // from 1 on, as Set and At do.
        owned.push_back(std::make_unique<FloatMatrix>(host.matrix(0, 1, 0, ncols)));
        host.RegisterGrid(host.Pool().FirstWithoutName(), name, owned.back().get(), nullptr, 1, name, 0);
        return *owned.back();
    }
    // Finds a grid by its pool name, whether the basin or the model registered it. Throwing on an
    // unknown name makes a misspelt or not yet created grid fail at once instead of dereferencing
    // a null pointer.
    FloatMatrix& Grid(const std::string& name) {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (host.Pool()[k].name == name) return *host.Pool()[k].grid;
        throw std::runtime_error("no grid " + name);
    }
    // Columns count from 1, which leaves 0 free to mean the whole row.
    void Set(const std::string& name, float value, long col = 0) {
        FloatMatrix& g = Grid(name);
        for (long j = 1; j <= host.GetGeometry().ncols; ++j)
            if (col == 0 || j == col) g[1][j] = value;
    }
    float At(const std::string& name, long col = 1) { return Grid(name)[1][col]; }

    int Build(const std::string& controlfile) {
        // The temporary stream is closed at the end of this statement, so the control file is
        // completely on disk before the constructor opens it.
        std::ofstream("ctl") << controlfile;
        model = std::make_unique<SnowProbe>(status, log, &reg, kStatinfoCapacity, "snow_model", settings);
        return status;
    }
    int Build(const SnowSection& s) { return Build("[snow_model]\n" + s.Body()); }
    // Gives the whole row the same temperature and precipitation and runs one step. A night
    // temperature is not touched; tests with long steps set it themselves. The default date is
    // hour 1 of 15 January 2001.
    void Step(float t, float p, Date d = Date{1, 15, 1, 2001}) {
        Set("temperature", t);
        Set("precipitation", p);
        model->RunTimeStep(d.hour, d.day, d.month, d.year);
    }
    // Solid and liquid storage of cell 1 before the next step.
    void Pack(float solid, float liquid) {
        Set("snowstorage_solid", solid);
        Set("snowstorage_liquid", liquid);
    }
};

}  // namespace

// ---------------------------------------------------------------- set-up

TEST(SnowSetUp, InputsAndFailures) {
    // Each case alters a default snow section, adds grids and appends sections, then compares the
    // status and a piece of the log. An empty message is found in any log, so the cases with
    // status 0 check the status and the pool entries only.
    struct Case {
        const char* what;
        std::function<void(SnowSection&)> section;
        std::vector<const char*> grids;  // besides the basin's
        std::string extra;               // further sections
        int status;
        std::string message;  // a part of the log
    };
    const IceFirnSection glacier;
    IceFirnSection method3;
    method3.method = "3";
    IceFirnSection negative;
    negative.kfirn = "-1";
    IceFirnSection zero;
    zero.kice = zero.kfirn = zero.ksnow = "0";
    IceFirnSection method2;
    method2.method = "2";
    // The inner lambdas capture by value because they are called in the loop, long after the outer
    // call has returned and its parameter is gone.
    auto method = [](int m) { return [m](SnowSection& s) { s.method = m; }; };
    auto step = [](const char* t) { return [t](SnowSection& s) { s.timestep = t; }; };
    auto none = [](SnowSection&) {};
    // The grid's name is put in front of this text, so a case fails if the log complains about
    // another grid than the one expected.
    const std::string missing = " not found in memory,\nThese data are needed within snow_model";
    // Three kinds of failure are told apart: 33 for an input grid that is absent, 17 for a control
    // file entry that cannot be read or is refused, 70 for a glacier method other than 1 or 2. The
    // night temperature is first required above 720 minutes, so 720 and 721 sit on both sides of
    // that limit.
    const Case cases[] = {
        {"method 1 needs no wind", method(1), {}, "", 0, ""},
        {"method 2 needs wind", method(2), {}, "", 33, "wind_speed" + missing},
        {"method 3 with wind", method(3), {"wind_speed"}, "", 0, ""},
        {"method 4 needs vapour", method(4), {"wind_speed"}, "", 33, "vapor_pressure" + missing},
        {"method 4 needs wind", method(4), {"vapor_pressure"}, "", 33, "wind_speed" + missing},
        {"method 4 with both", method(4), {"wind_speed", "vapor_pressure"}, "", 0, ""},
        {"method 0", method(0), {}, "", 17, "error in control file, Methode fuer snow_modelnot found!\n"},
        {"method -3", method(-3), {}, "", 17, "Methode fuer snow_modelnot found!\n"},
        {"720 minutes", step("720"), {}, "", 0, ""},
        {"721 minutes", step("721"), {}, "", 33, "temperature_night" + missing},
        {"721 minutes with the night", step("721"), {"temperature_night"}, "", 0, ""},
        {"corrected temperature", none, {"corr_temperature"}, "", 0, ""},
        {"a value that is no number", [](SnowSection& s) { s.CWH = "wet"; }, {}, "", 17,
         "error in control file, CWH fuer snow_modelnot found!\n"},
        {"a statistic without its code", [](SnowSection& s) { s.albedostat = "albedo.sta"; }, {}, "", 17,
         "error in control file, Albedo-Statistik fuer snow_modelnot found!\n"},
        {"no ice_firn: [ice_firn] unread", none, {}, "[ice_firn]\nrubbish\n", 0, ""},
        {"ice_firn without [ice_firn]", none, {"ice_firn"}, "", 17,
         "error in control file, [ice_firn](EOF)not found!\n"},
        {"Glacier-Method 3", none, {"ice_firn"}, "[ice_firn]\n" + method3.Body(), 70,
         "error: method for glacier melt must be 1 (t-index)\n or 2 (t-index with correction by radiation)\n"},
        {"negative kfirn_els", none, {"ice_firn"}, "[ice_firn]\n" + negative.Body(), 17,
         "error in control file, kfirn_els snow_modelnot found!\n"},
        {"storage constants of 0", none, {"ice_firn"}, "[ice_firn]\n" + zero.Body(), 0, ""},
        {"glacier part", none, {"ice_firn"}, "[ice_firn]\n" + glacier.Body(), 0, ""},
        {"Glacier-Method 2 needs global radiation", none, {"ice_firn"}, "[ice_firn]\n" + method2.Body(), 33,
         "global_radiation" + missing},
        {"Glacier-Method 2", none, {"ice_firn", "global_radiation"}, "[ice_firn]\n" + method2.Body(), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new basin per case keeps pool entries, control file and log of one case out of the
        // next.
        Basin b;
        // Inputs have to be in the pool before Build, since the constructor looks them up and
        // reports a missing one.
        for (const char* g : c.grids) b.Add(g);
        SnowSection s;
        c.section(s);
        EXPECT_EQ(b.Build("[snow_model]\n" + s.Body() + c.extra), c.status) << b.log.str();
        EXPECT_NE(b.log.str().find(c.message), std::string::npos) << b.log.str();
        if (c.status == 0) {
            // Nine grids, eleven with the glacier part, at consecutive entries behind the basin's.
            const int first = 7 + static_cast<int>(c.grids.size());
            // Only the first grid of a case is examined, so a glacier case must list "ice_firn"
            // first. With that grid alone, first is 8 and the eleven grids take entries 8 to 18; a
            // case without extra grids fills 7 to 15 and leaves 16 and 17 unnamed.
            const bool glacier = !c.grids.empty() && std::string(c.grids[0]) == "ice_firn";
            EXPECT_EQ(b.host.Pool()[first].name, "snowstorage_solid");
            EXPECT_EQ(b.host.Pool()[first + 8].name, "melt_from_snowcover");
            EXPECT_EQ(b.host.Pool()[first + 9].name, glacier ? "melt_from_firn" : "");
            EXPECT_EQ(b.host.Pool()[first + 10].name, glacier ? "melt_from_ice" : "");
        }
    }
}

TEST(SnowSetUp, MissingInputsAre33) {
    // The temperature message names several grids because corr_temperature is accepted in place of
    // temperature; only when neither is there does the set-up fail.
    const std::pair<const char*, const char*> cases[] = {
        {"albedo", "albedo not found in memory,"},
        {"landuse1", "landuse1 not found in memory,"},
        {"temperature", "Wether corr_temperature, temperature or ungueltiger_Name \nwhere found in memory,"},
        {"precipitation", "precipitation not found in memory,"}};
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        Basin b(1, name);
        EXPECT_EQ(b.Build(SnowSection()), 33) << b.log.str();
        EXPECT_NE(b.log.str().find(message), std::string::npos) << b.log.str();
    }
}

// The lines after "0 off" would be errors if they were read, so status 0 proves that reading stops
// at the switch. The same first free pool entry before and after shows that no grid was
// registered.
TEST(SnowSetUp, OffReadsAndRegistersNothing) {
    Basin b;
    const int free = b.host.Pool().FirstWithoutName();
    EXPECT_EQ(b.Build("[snow_model]\n0 off\n60\nnot a method\n"), 0);
    EXPECT_EQ(b.log.str(), "initializing module snow_model\n");
    EXPECT_EQ(b.model->GetSolidSnowStorage(), nullptr);
    EXPECT_EQ(b.host.Pool().FirstWithoutName(), free);
    int status = -1;
    // The tracer's input grid is absent here, which gives 33 for a model that is switched on; a
    // model that is off returns 0 without looking for it.
    b.model->InitTracers(status, 1, b.tracers.data(), &b.reg, kStatinfoCapacity);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(b.host.Pool().FirstWithoutName(), free);
    // These calls have no expectation of their own: with no grids allocated, they must return
    // without touching any.
    b.model->RunTimeStep(1, 15, 1, 2001);
    b.model->FlushBuffers();
    b.model->ReleaseTracers();
}

TEST(SnowSetUp, BannerStatisticsAndRelease) {
    Basin b;
    SnowSection s;
    s.Statistics(2001);
    ASSERT_EQ(b.Build(s), 0) << b.log.str();
    EXPECT_NE(b.log.str().find("initializing module snow_model\nfile snowmod, compiled at "), std::string::npos);
    EXPECT_EQ(b.model->GetSolidSnowStorage(), &b.Grid("snowstorage_solid"));
    // The file is read before any step or flush, so its header must already have been written
    // during the set-up.
    std::ifstream in("outflow.sta");
    std::string line1, line2;
    std::getline(in, line1);
    std::getline(in, line2);
    EXPECT_EQ(line2, "snow_melt_(effective_outflow_from_snow_cover)____submodel:snow_model");
    // An ASSERT, because the lines below dereference the name and a null pointer would crash the
    // test program instead of failing this test.
    ASSERT_NE(b.reg[7].name, nullptr);
    EXPECT_EQ(*b.reg[0].name, "snow_melt_(effective_outflow_from_snow_cover)____submodel:snow_model");
    EXPECT_EQ(*b.reg[7].name, "albedo_____submodel:snow_model");

    b.model->ReleaseMemory();
    // The nine grids held entries 7 to 15; the loop runs on to 19 to show that nothing is left
    // behind them either.
    for (int k = 7; k < 20; ++k) EXPECT_FALSE(b.host.Pool()[k].HasName()) << k;
    // Drops the model now so that ~Basin does not call ReleaseMemory a second time.
    b.model.reset();
}

TEST(SnowSetUp, T0AboveT0RIsCorrectedWithABox) {
    const std::string dashes(71, '-');
    const std::string blanks(71, ' ');
    const std::string box = dashes + "\n" + blanks + "\n" +
                            "   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n"
                            "   das kann nicht sein, es wurde T0R = T0 gesetzt !                    \n" +
                            blanks + "\n" + dashes + "\n";
    // T0R is 0 here. With T0 = 0.5 it is raised to 0.5 and the box appears in the log; with T0 = 0
    // the two are equal, which is allowed, so neither happens.
    for (const char* t0 : {"0.5", "0"}) {
        SCOPED_TRACE(t0);
        Basin b;
        SnowSection s;
        s.T0 = t0;
        ASSERT_EQ(b.Build(s), 0) << b.log.str();
        const bool above = std::string(t0) == "0.5";
        EXPECT_EQ(b.log.str().find(box) != std::string::npos, above) << b.log.str();
        EXPECT_EQ(b.model->SnowLimit(), above ? 0.5f : 0.0f);
    }
}

TEST(SnowSetUp, ReadSwitchReadsSevenStartGrids) {
    Basin b(2);
    SnowSection s;
    s.readgrid = 1;
    // The order matters: files[k] is the start grid of names[k] below. File k holds 1 + k and 2 +
    // k, from 1 and 2 for the rain rate to 7 and 8 for the total, so swapped files or columns show
    // up.
    const char* files[] = {"rain.asc", "snow.asc", "days.asc", "age.asc", "solid.asc", "liquid.asc", "total.asc"};
    for (int k = 0; k < 7; ++k)
        std::ofstream(files[k]) << ControlFileFixture::AsciiGrid({{1.0 + k, 2.0 + k}}, 0, 0, 1);
    ASSERT_EQ(b.Build(s), 0) << b.log.str();
    const char* names[] = {"rain_rate", "snow_rate", "days_snow", "snow_age", "snowstorage_solid",
                           "snowstorage_liquid", "snow_storage_total"};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(b.At(names[k], 1), 1.0f + k) << names[k];
        EXPECT_EQ(b.At(names[k], 2), 2.0f + k) << names[k];
        EXPECT_NE(b.log.str().find(std::string("reading ") + files[k] + " for snow_model...\n"), std::string::npos);
    }
    // These two of the nine grids have no start file and begin at 0 even when the others are read.
    EXPECT_EQ(b.At("snowcover_outflow"), 0.0f);
    EXPECT_EQ(b.At("melt_from_snowcover"), 0.0f);

    // This basin has a temporary folder of its own, in which none of the seven files was written.
    Basin missing;
    EXPECT_EQ(missing.Build(s), 21);  // a start grid that cannot be opened
}

TEST(SnowSetUp, StartStateHasNodataOutsideTheZones) {
    Basin b(3);
    // Has to precede Build, because the constructor decides from the zone grid which cells start
    // at 0 and which get nodata.
    b.host.Zone()[1][2] = kNodata;
    ASSERT_EQ(b.Build(SnowSection()), 0);
    EXPECT_EQ(b.At("snowstorage_solid", 1), 0.0f);
    EXPECT_EQ(b.At("snowstorage_solid", 2), kNodata);
    EXPECT_EQ(b.At("snow_age", 2), kNodata);
}

TEST(SnowSetUp, FullPoolIs12) {
    // With the glacier part the model needs eleven entries. With 490 named it runs out after nine,
    // with 499 named it finds no room for the first; the two situations log different messages but
    // share status 12.
    for (int named : {490, 499}) {
        SCOPED_TRACE(named);
        Basin b;
        b.Add("ice_firn");
        FloatMatrix& g = b.Grid("ice_firn");
        // The filler entries all point to the same grid, so filling the pool costs no memory; only
        // their names have to differ.
        for (int k = b.host.Pool().FirstWithoutName(); k <= named; ++k)
            b.host.RegisterGrid(k, "f", &g, nullptr, 1, StringPrintf("x%d", k), 0);
        // The [ice_firn] section is needed for the case of 490: without the glacier part the model
        // takes nine grids, which would just fit.
        EXPECT_EQ(b.Build("[snow_model]\n" + SnowSection().Body() + "[ice_firn]\n" + IceFirnSection().Body()), 12);
        if (named == 490) {
            // Entries 491 to 499 take nine grids, the tenth would need entry 500.
            EXPECT_NE(b.log.str().find("no free grid in memory,(max. 500)!\n"), std::string::npos) << b.log.str();
            EXPECT_EQ(b.host.Pool()[499].name, "melt_from_snowcover");
        } else {
            EXPECT_NE(b.log.str().find("kein freies Grid mehr, gridmaxanzahl hoeher als 500 setzen!\n"),
                      std::string::npos);
        }
    }
}

TEST(SnowSetUp, AZoneWhoseIceFirnCellsHold0IsNoGlacierZone) {
    // Zone 1: an ice cell and a cell of 0; zone 2: 0 and nodata; zone 3: firn.
    Basin b(5);
    b.zones.resize(4);
    for (int z = 1; z <= 3; ++z) b.zones[z].zonenwert = z;
    b.codemap = {0, 1, 2, 3};
    // The resize and the assignment above may have moved the vectors' storage, so the settings are
    // pointed at them again.
    b.settings.zonecodemap = b.codemap.data();
    b.settings.zonetable = b.zones.data();
    b.settings.nzones = 3;
    b.settings.maxzonecode = 3;
    const float zone[] = {1, 1, 2, 2, 3};
    const float ice[] = {1, 0, 0, kNodata, 2};
    FloatMatrix& g = b.Add("ice_firn");
    // The arrays count from 0 and the grid columns from 1, hence j - 1.
    for (int j = 1; j <= 5; ++j) {
        b.host.Zone()[1][j] = zone[j - 1];
        g[1][j] = ice[j - 1];
    }
    EXPECT_EQ(b.Build("[snow_model]\n" + SnowSection().Body() + "[ice_firn]\n" + IceFirnSection().Body()), 0);
    // Zone 1 counts because a single ice cell is enough, zone 3 because firn (2) counts like ice
    // (1). Zone 2 has the grid's values 0 and nodata only and stays 0, as does the unused index 0.
    EXPECT_EQ(b.model->GlacierZones(), (std::vector<int>{0, 1, 0, 1}));
}

TEST(SnowSetUp, TracerInputGrids) {
    {
        Basin b;
        ASSERT_EQ(b.Build(SnowSection()), 0);
        int status = -1;
        b.model->InitTracers(status, 1, b.tracers.data(), &b.reg, kStatinfoCapacity);
        EXPECT_EQ(status, 33);
        EXPECT_NE(b.log.str().find("concflux_tracer_1_irrigation, concflux_tracer_1_input or ungueltiger_Name"),
                  std::string::npos)
            << b.log.str();
    }
    // Either of the two grids is enough as the tracer's input.
    for (const char* input : {"concflux_tracer_1_input", "concflux_tracer_1_irrigation"}) {
        Basin b;
        b.Add(input);
        ASSERT_EQ(b.Build(SnowSection()), 0);
        int status = -1;
        b.model->InitTracers(status, 1, b.tracers.data(), &b.reg, kStatinfoCapacity);
        EXPECT_EQ(status, 0) << input;
        b.model->ReleaseTracers();
    }
}

// ---------------------------------------------------------------- one cell in a step

TEST(SnowStep, SnowFraction) {
    // Between T0R - transzone and T0R + transzone the snow share falls linearly from 1 to 0. With
    // T0R = 0, a width of 1 and t = -0.5 it is (1 + 0.5) / 2 = 0.75, so 7.5 of 10 mm. A width of 0
    // gives a sharp limit at which 0 itself still counts as snow.
    struct Case {
        const char* transzone;
        float t;
        float snow;  // of 10 mm
    };
    const Case cases[] = {{"1", 1, 0}, {"1", 0.999f, 10 * (1 - 0.999f) / 2}, {"1", 0, 5}, {"1", -0.5f, 7.5f},
                          {"1", -1, 10},  {"0", 0, 10},  {"0", 0.01f, 0},  {"2", 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transzone) + " at " + std::to_string(c.t));
        Basin b;
        SnowSection s;
        s.transzone = c.transzone;
        // A T0 this low also stays below T0R, so the set-up does not shift the snow limit the
        // cases rely on.
        s.T0 = "-50";  // melts every snow, the fraction stays
        ASSERT_EQ(b.Build(s), 0);
        b.Step(c.t, 10);
        EXPECT_NEAR(b.At("snow_rate"), c.snow, 1e-5f);
        EXPECT_NEAR(b.At("rain_rate"), 10 - c.snow, 1e-5f);
    }
}

TEST(SnowStep, MeltHoldingAndOutflow) {
    struct Case {
        const char* what;
        int method;
        // The four inputs are the storages before the step, then temperature and precipitation.
        float solid, liquid, t, p;
        // The expected melt is the part of the outflow that comes from melting, not what melted: 2
        // mm melting into a pack that can hold it give 0. Water is held in whole millimetres: 2 by
        // 22.5 mm of snow, 3 by 38 mm, none by 0.7 mm.
        float S, L, outflow, melt;
    };
    const Case cases[] = {
        // At T0 neither melt nor refreezing with method 1: rain up to the holding capacity stays.
        {"method 1 at T0", 1, 20, 0, 0, 5, 22.5f, 2, 0.5f, 0},
        {"method 2 below T0", 2, 20, 1, -3, 0, 20, 1, 0, 0},
        {"rain on a snow-free cell", 1, 0, 0, 5, 3, 0, 0, 3, 0},
        // M = 9.2 melts 3 of 3.7 mm; the holding capacity of 0.7 mm is 0.
        {"S 3.7 and M 9.2", 1, 3.7f, 0, 9.2f, 0, 3.7f - 3, 0, 3, 3},
        {"melt into a holding pack", 1, 40, 1, 2, 0, 38, 3, 0, 0},
        {"melt beyond the holding capacity", 1, 40, 3, 2, 0, 38, 3, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        SnowSection s;
        s.method = c.method;
        // The factor applies per day, so 24 makes 1 mm per degree in an hourly step, and the melt
        // in mm equals the temperature in the table.
        s.C0 = "24";
        // Set-up would end with 33 without this grid for method 2; it stays at 0, so wind adds
        // nothing.
        if (c.method > 1) b.Add("wind_speed");
        ASSERT_EQ(b.Build(s), 0);
        b.Pack(c.solid, c.liquid);
        b.Step(c.t, c.p);
        EXPECT_FLOAT_EQ(b.At("snowstorage_solid"), c.S);
        EXPECT_FLOAT_EQ(b.At("snowstorage_liquid"), c.L);
        EXPECT_FLOAT_EQ(b.At("snowcover_outflow"), c.outflow);
        EXPECT_FLOAT_EQ(b.At("melt_from_snowcover"), c.melt);
        EXPECT_FLOAT_EQ(b.At("snow_storage_total"), c.S + c.L);
    }
}

TEST(SnowStep, RefreezingOfMethods3And4) {
    // R = |CRFR RMF (t - T0) / s| = 2 * 2 * 3 / 24 = 0.5 mm per hour.
    struct Case {
        // Methods 3 and 4 move 0.5 mm from liquid to solid. With only 0.25 mm there, the
        // refreezing stops at 0.25 and the liquid storage ends at 0 rather than below. Method 2
        // does not refreeze.
        int method;
        float liquid;
        float S, L;
    };
    const Case cases[] = {{3, 1.5f, 20.5f, 1}, {4, 1.5f, 20.5f, 1}, {3, 0.25f, 20.25f, 0}, {2, 1.5f, 20, 1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Basin b;
        b.Add("wind_speed");
        b.Add("vapor_pressure");
        SnowSection s;
        s.method = c.method;
        // Equal minimum and maximum take the season out of the factor, so the expected 0.5 mm does
        // not depend on the date of the step.
        s.CRFR = s.RMFMIN = s.RMFMAX = std::string("2");
        ASSERT_EQ(b.Build(s), 0);
        b.Pack(20, c.liquid);
        b.Step(-3, 0);
        EXPECT_FLOAT_EQ(b.At("snowstorage_solid"), c.S);
        EXPECT_FLOAT_EQ(b.At("snowstorage_liquid"), c.L);
    }
}

TEST(SnowStep, RainOnSnowThresholdInDoublePrecision) {
    // Daily steps: 2.4 mm stored as a float lies above 2.4 and counts as rain on snow, whose melt
    // at 2 C is 1.2 * 2 + 0.0125 * P * 2 with C1 = C2 = 0; 2.3 mm gives radiation melt 2 * RMF.
    struct Case {
        float p;
        float melt;
    };
    // The leading 2.4f is the temperature term 1.2 * 2, which only happens to equal the
    // precipitation; the rain term adds 0.06 mm for a melt of 2.46. Below the threshold it is 2
    // degrees times a factor of 3, so 6.
    const Case cases[] = {{2.4f, 2.4f + static_cast<float>(0.0125 * 2.4f * 2)}, {2.3f, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        Basin b;
        b.Add("wind_speed");
        // A step of 1440 minutes is longer than 720, so the set-up insists on the night
        // temperature.
        b.Add("temperature_night");
        SnowSection s;
        s.method = 3;
        s.timestep = "1440";
        s.RMFMIN = s.RMFMAX = "3";
        ASSERT_EQ(b.Build(s), 0);
        b.Step(-10, 0, Date{24, 15, 1, 2001});  // sets the step's RMF
        // The pack is filled after the preparing step, so the call below starts from exactly 50 mm
        // solid and 0 liquid.
        b.Pack(50, 0);
        b.Set("precipitation", c.p);
        float f = -1;
        // Calling the function directly returns the melt before it is truncated or moved between
        // the storages. The liquid storage afterwards holds just the rain, and f, started at -1,
        // must have been set to 0 because at 2 C no snow falls.
        EXPECT_FLOAT_EQ(b.model->SplitPrecipitationAndMelt(1, 1, f, 2, 1), c.melt);
        EXPECT_EQ(f, 0.0f);
        EXPECT_FLOAT_EQ(b.At("snowstorage_liquid"), c.p);
    }
}

TEST(SnowStep, DryAirOrColdMeltIsNoNegativeMelt) {
    struct Case {
        const char* what;
        int method;
        const char* T0;
        float t;
    };
    // Method 4 at 0.5 C in air of 2 hPa: the condensation term outweighs the others.
    const Case cases[] = {{"dry air", 4, "0", 0.5f}, {"T0 below 0", 3, "-2", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        b.Add("wind_speed");
        b.Add("vapor_pressure");
        b.Set("vapor_pressure", 2);
        SnowSection s;
        s.method = c.method;
        s.T0 = c.T0;
        s.C1 = "50";
        // The wind grid is 0 in both cases, while the air's 2 hPa lies well below the saturation
        // pressure of about 6.1 hPa at 0 C.
        ASSERT_EQ(b.Build(s), 0);
        b.Pack(20, 0);
        b.Step(c.t, 0.2f);
        EXPECT_GE(b.At("snowstorage_liquid"), 0.0f);
        // A negative melt would take water from the liquid storage and add it to the solid one.
        // Besides that sign, the balance is checked: 20 mm of pack plus 0.2 mm of precipitation,
        // however it splits into snow and rain.
        EXPECT_NEAR(b.At("snowstorage_solid") + b.At("snowstorage_liquid"), 20.2f, 1e-5f);
        EXPECT_EQ(b.At("snowcover_outflow"), 0.0f);
    }
}

TEST(SnowStep, NightThenDayWithTheNightMeltTruncatedFirst) {
    Basin b;
    b.Add("temperature_night");
    SnowSection s;
    s.timestep = "1440";
    s.C0 = "1";
    // With no holding capacity the melt leaves in the same step, so the truncated amount can be
    // read from the outflow.
    s.CWH = "0";
    ASSERT_EQ(b.Build(s), 0);
    const Date d{24, 15, 6, 2001};
    // A cold, dry step on the same date comes first because it sets the night and day fractions;
    // the temperatures below are derived from them.
    b.Step(-10, 0, d);
    const float wn = b.model->GetNightFraction();
    const float wd = b.model->GetDayFraction();
    // Stops the test before a division by a fraction near 0 would produce meaningless
    // temperatures.
    ASSERT_GT(wn, 0.1f);
    ASSERT_GT(wd, 0.1f);
    // 1.6 mm by night and 1.6 mm by day: 1 + 1.6 truncates to 2, not 3.
    b.Pack(50, 0);
    // Melt of a half is its temperature times its fraction with C0 = 1, so dividing by the
    // fraction gives 1.6 mm at any length of night.
    b.Set("temperature_night", 1.6f / wn);
    b.Step(1.6f / wd, 0, d);
    EXPECT_EQ(b.At("snowcover_outflow"), 2.0f);
    EXPECT_EQ(b.At("snowstorage_solid"), 48.0f);

    // Snow by night, rain by day: the rates are the day's.
    b.Set("temperature_night", -5);
    b.Step(5, 10, d);
    EXPECT_EQ(b.At("snow_rate"), 0.0f);
    EXPECT_EQ(b.At("rain_rate"), 10.0f);
}

TEST(SnowStep, SnowDaysAgeAndAlbedo) {
    struct Case {
        const char* what;
        float solid, t, p;
        float days, age, albedo;
    };
    // One hourly step in days, which is what a step adds to the snow days and to the age.
    const float h = 1.0f / 24;
    const float older = 1 + h;
    // Both limits are exclusive: 1 mm of new snow and a pack of 5 mm lie on them and do not count.
    // The age of the 5 mm pack still grows, but its albedo is the land use's 0.2. Fresh snow
    // starts at 0.4 + 0.5 = 0.9 and darkens with its age, at rate 0.12 in the cold cases and 0.05
    // at 2 C.
    const Case cases[] = {
        {"1 mm of fresh snow does not reset", 20, -5, 1, h, older,
         static_cast<float>(0.4f + 0.5f * std::exp(-0.12 * older))},
        {"more than 1 mm resets", 20, -5, 1.5f, h, 0, 0.9f},
        {"a pack of exactly 5 mm is no snow", 5, -5, 0, 0, older, 0.2f},
        {"rain does not reset", 20, 2, 1.5f, h, older, static_cast<float>(0.4f + 0.5f * std::exp(-0.05 * older))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        SnowSection s;
        // Without melt the pack keeps its size at 2 C, so the rain case differs from the others by
        // precipitation type and temperature alone.
        s.C0 = std::string("0");
        ASSERT_EQ(b.Build(s), 0);
        b.Pack(c.solid, 0);
        b.Set("snow_age", 1);
        b.Step(c.t, c.p);
        EXPECT_FLOAT_EQ(b.At("days_snow"), c.days);
        EXPECT_FLOAT_EQ(b.At("snow_age"), c.age);
        EXPECT_FLOAT_EQ(b.At("albedo"), c.albedo);
    }
}

TEST(SnowStep, DayOfTheSeason) {
    Basin b;
    SnowSection s;
    s.RMFMIN = "1";
    s.RMFMAX = "3";
    ASSERT_EQ(b.Build(s), 0);
    struct Case {
        long day, month;
        int dayofyear;
    };
    // The year is counted as 365 days, so 1 March is day 60, and 29 February falls on that same
    // day.
    const Case cases[] = {{31, 1, 31}, {1, 2, 32}, {1, 3, 60}, {29, 2, 60}, {31, 12, 365}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dayofyear);
        // The mean of 1 and 3 is 2 and half their difference is 1; the sine has a period of 365
        // days and passes 0 at day 80. Day 31 gives about 1.25. The comparison is exact, so the
        // expression has to stay in float.
        const float expected = 2 + 1 * std::sin((static_cast<float>(c.dayofyear) - 80) * 0.017214205f);
        EXPECT_EQ(b.model->SeasonalRadiationMeltFactor(c.day, c.month), expected);
    }
    EXPECT_EQ(b.model->SeasonalSnowRadiationFactor(1, 6), 0.0f);  // no glacier part
    EXPECT_FLOAT_EQ(b.model->SaturationVapourPressureIce(0), 6.1078f);
}

TEST(SnowStep, NoValidDateSkipsTheStep) {
    Basin b;
    SnowSection s;
    s.storagestat = "storage.sta 2001";
    ASSERT_EQ(b.Build(s), 0);
    b.Pack(10, 0);
    b.Step(-5, 3, Date{-9999, -9999, -9999, -9999});
    EXPECT_NE(b.log.str().find("snow model skipped: no valid date\n"), std::string::npos);
    EXPECT_EQ(b.At("snowstorage_solid"), 10.0f);
    // Flushing before the file is read makes sure that a line wrongly buffered for the skipped
    // step would show up in it.
    b.model->FlushBuffers();
    std::ifstream in("storage.sta");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(CountOf(text, "\n"), 3u);  // the header only
}

TEST(SnowStep, ZoneMeansWeighCellsByTheirRelativeArea) {
    // Zone 1: 10 mm at weight 0.5 and 20 mm at weight 2; zone 2: 7 mm at a weight of nodata,
    // which counts 1.
    Basin b(3);
    b.zones.resize(3);
    // Each zone counts half in the total, whatever the weights of its cells.
    b.zones[1].rel = b.zones[2].rel = 0.5;
    b.zones[2].zonenwert = 2;
    b.codemap = {0, 1, 2};
    b.settings.zonecodemap = b.codemap.data();
    b.settings.zonetable = b.zones.data();
    b.settings.nzones = 2;
    b.settings.maxzonecode = 2;
    b.host.Zone()[1][3] = 2;
    FloatMatrix& weights = b.Add("RelCellArea");
    weights[1][1] = 0.5f;
    weights[1][2] = 2;
    weights[1][3] = kNodata;
    SnowSection s;
    s.storagestat = "storage.sta 2001";
    ASSERT_EQ(b.Build(s), 0) << b.log.str();
    // Set after Build, which starts the storages at 0. The step is cold and dry, so these values
    // reach the statistic unchanged.
    b.Set("snowstorage_solid", 10, 1);
    b.Set("snowstorage_solid", 20, 2);
    b.Set("snowstorage_solid", 7, 3);
    b.Step(-5, 0);
    b.model->FlushBuffers();
    std::ifstream in("storage.sta");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Zone 1 is (10 * 0.5 + 20 * 2) / 2.5 = 18, zone 2 is 7, and the total (18 + 7) / 2 = 12.5. An
    // unweighted mean would give 15 for zone 1.
    EXPECT_NE(text.find("\n2001\t 1\t15\t 1\t18.000\t7.000\t12.500\n"), std::string::npos) << text;
}

// ---------------------------------------------------------------- tracers

TEST(SnowTracers, DecayInputAndOutflow) {
    struct Case {
        const char* what;
        bool evaporating;
        double maxconc;
        // What is stored depends on the tracer: an amount normally, a concentration for an
        // evaporating one.
        float solid, liquid, t, p, input, stored;
        float G, F;
    };
    // In the first case 100 * 2 / 13 = 15.4 would leave, but 2 mm at a concentration of at most 2
    // carry 4, so 96 remain. In the last, 10 mm at 2 and 10 mm at 4 mix to (20 + 40) / 20 = 3.
    const Case cases[] = {
        // Outflow 2 of a pack of 13 mm holding 100: its share is 15.4, max_conc allows 4.
        {"max_conc below the pack's concentration", false, 2, 10, 3, -5, 0, 0, 100, 96, 2},
        // 1.7 mm of rain leave a snow-free cell with all of their amount.
        {"O 1.7 with L = S = 0", false, 1000, 0, 0, 5, 1.7f, 3, 0, 0, 3},
        {"evaporating: concentrations mix", true, 1000, 10, 0, -5, 10, 4, 2, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        b.Add("concflux_tracer_1_input");
        b.Set("concflux_tracer_1_input", c.input);
        b.tracers[1].evaporating = c.evaporating ? 1 : 0;
        b.tracers[1].max_conc = c.maxconc;
        ASSERT_EQ(b.Build(SnowSection()), 0);
        int status = -1;
        b.model->InitTracers(status, 1, b.tracers.data(), &b.reg, kStatinfoCapacity);
        ASSERT_EQ(status, 0) << b.log.str();
        b.Pack(c.solid, c.liquid);
        // Possible only after InitTracers has succeeded, when the tracer's storage grid is in the
        // pool.
        b.Set("concstor_tracer_1_snow_model", c.stored);
        b.Step(c.t, c.p);
        EXPECT_NEAR(b.At("concstor_tracer_1_snow_model"), c.G, 1e-5f);
        EXPECT_NEAR(b.At("concflux_tracer_1_snow_model"), c.F, 1e-5f);
        EXPECT_GE(b.At("concstor_tracer_1_snow_model"), 0.0f);
        b.model->ReleaseTracers();
    }
}

TEST(SnowTracers, DecayWithTheModulesOwnFactor) {
    Basin b;
    b.Add("concflux_tracer_1_input");
    b.tracers[1].radioactive = 1;
    b.tracers[1].half_time = 1;
    b.tracers[1].statcode = 2001;
    ASSERT_EQ(b.Build(SnowSection()), 0);
    int status = -1;
    b.model->InitTracers(status, 1, b.tracers.data(), &b.reg, kStatinfoCapacity);
    ASSERT_EQ(status, 0);
    // The tracer table is shared between modules. The model must go on using the factor it worked
    // out in InitTracers for its own step; taking this 0.5 would leave 5 instead of about 9.7.
    b.tracers[1].decayfactor = 0.5;  // a module set up later with another step
    b.Pack(10, 0);
    b.Set("concstor_tracer_1_snow_model", 10);
    b.Step(-5, 0);
    // The divisor is 1 / ln 2, so a half-life of 1 day leaves 2^(-1/24), about 0.9715, after one
    // hour.
    const double factor = std::exp(-(1.0 / 24) / 1.442695041111);
    EXPECT_EQ(b.At("concstor_tracer_1_snow_model"), static_cast<float>(10.0f * factor));
    // Releasing the tracers comes before reading, so that the step's line is in the statistic
    // file.
    b.model->ReleaseTracers();
    std::ifstream in("chlsnow_.sta");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("2001\t 1\t15\t 1\t"), std::string::npos) << text;
}

// ---------------------------------------------------------------- glaciers

namespace {

// Zones of the given codes (ascending) over the basin's cells, and an "ice_firn" grid.
void GlacierBasin(Basin& b, const std::vector<int>& codes, const std::vector<float>& cellzones,
                  const std::vector<float>& icefirn) {
    // Call this before Build. The codes must not be empty, and cellzones and icefirn need the same
    // length, at most the basin's column count.
    const std::size_t n = codes.size();
    b.zones.assign(n + 1, zoneinfo{});
    b.zones[0].rel = 1;
    // Sized by the last code, which is the highest only if the codes ascend. Codes 1, 5 and 7 give
    // eight entries with 1, 2 and 3 at those places and 0 elsewhere.
    b.codemap.assign(static_cast<std::size_t>(codes.back()) + 1, 0);
    for (std::size_t z = 1; z <= n; ++z) {
        b.zones[z].zonenwert = codes[z - 1];
        b.zones[z].rel = 1.0 / static_cast<double>(n);
        b.codemap[static_cast<std::size_t>(codes[z - 1])] = static_cast<int>(z);
    }
    // The assigns above can move the vectors, so the pointers are renewed after them.
    b.settings.zonecodemap = b.codemap.data();
    b.settings.zonetable = b.zones.data();
    b.settings.nzones = static_cast<int>(n);
    b.settings.maxzonecode = codes.back();
    FloatMatrix& ice = b.Add("ice_firn");
    for (std::size_t j = 1; j <= cellzones.size(); ++j) {
        b.host.Zone()[1][static_cast<long>(j)] = cellzones[j - 1];
        ice[1][static_cast<long>(j)] = icefirn[j - 1];
    }
}

std::string GlacierSections(const IceFirnSection& g = IceFirnSection()) {
    return "[snow_model]\n" + SnowSection().Body() + "[ice_firn]\n" + g.Body();
}

// A file that cannot be opened gives an empty string, which then fails the caller's search for a
// line.
std::string FileText(const char* name) {
    std::ifstream in(name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SnowGlacier, RunoffGoesToTheSoilZoneOfTheSameCode) {
    // Zones 1, 5 and 7, zone 5 an ice cell; the soil model has the zones 5 and 7 only.
    Basin b(3);
    GlacierBasin(b, {1, 5, 7}, {1, 5, 7}, {kNodata, 1, kNodata});
    IceFirnSection g;
    g.DDFice = "12";
    g.Statistics(2001);
    ASSERT_EQ(b.Build(GlacierSections(g)), 0) << b.log.str();
    // Indexed by zone code: the soil model has code 5 as its zone 1, while the snow model has it
    // as zone 2. Copying by index instead of by code would put the runoff in the wrong record.
    // Code 1 is absent, which is allowed because that zone has no glacier.
    const std::vector<int> soilcodes = {0, 0, 0, 0, 0, 1, 0, 2};
    // Row 0 is the water, row 1 a tracer; -1 marks the records the snow model must leave alone.
    Qg qg(2, std::vector<float>(3, -1.0f));
    b.model->SetTotalRunoffArrays(&qg, soilcodes.data(), 7);
    b.Step(7, 0);
    // Ice melt is 12 * 7 / 24 = 3.5, taken as 3 whole millimetres; the share 1 - 1/e of it runs
    // off in this step, which is 1.896 mm.
    const float q = static_cast<float>((1 - std::exp(-1.0)) * 3.0f);
    EXPECT_EQ(qg[0][1], q);
    // The soil zone without glacier and the tracer rows keep what the soil model wrote.
    EXPECT_EQ(qg[0][0], -1.0f);
    EXPECT_EQ(qg[0][2], -1.0f);
    EXPECT_EQ(qg[1], std::vector<float>(3, -1.0f));
    b.model->FlushBuffers();
    EXPECT_NE(FileText("qglac.sta").find("\n2001\t 1\t15\t 1\t0.0000\t1.8964\t0.0000\t"), std::string::npos)
        << FileText("qglac.sta");
}

TEST(SnowGlacier, AGlacierZoneOutsideTheSoilZonesIs59) {
    struct Case {
        const char* what;
        std::vector<int> soilcodes;
        int soilmaxcode;
        std::size_t qgzones;  // Qg records 0..n
    };
    // Three ways to have no target for zone 5: its code maps to 0, the map ends before it, or it
    // maps to zone 3 while Qg has records 0 to 2 only. The last two would otherwise read or write
    // past the end of an array.
    const Case cases[] = {
        {"code 5 absent", {0, 1, 0, 0, 0, 0, 0, 2}, 7, 3},
        {"highest soil code below 5", {0, 1, 0, 0, 2}, 4, 3},
        {"index beyond Qg", {0, 0, 0, 0, 0, 3}, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(3);
        GlacierBasin(b, {1, 5, 7}, {1, 5, 7}, {kNodata, 2, kNodata});
        ASSERT_EQ(b.Build(GlacierSections()), 0) << b.log.str();
        Qg qg(1, std::vector<float>(c.qgzones, 0.0f));
        try {
            b.model->SetTotalRunoffArrays(&qg, c.soilcodes.data(), c.soilmaxcode);
            // Reached only if no exception came; without it a missing check would go unnoticed,
            // since the catch block would simply not run.
            ADD_FAILURE() << "no error";
        } catch (int e) {
            EXPECT_EQ(e, 59);
        }
        EXPECT_NE(b.log.str().find("glacier zone 5 is not a zone of zonegrid_soilmodel: its glacier runoff "
                                   "cannot enter Qg\n"),
                  std::string::npos)
            << b.log.str();
    }
    // Without the soil model there is no Qg and nothing to check; the step runs.
    Basin b(3);
    GlacierBasin(b, {1, 5, 7}, {1, 5, 7}, {kNodata, 1, kNodata});
    IceFirnSection g;
    g.DDFice = "12";
    ASSERT_EQ(b.Build(GlacierSections(g)), 0);
    b.model->SetTotalRunoffArrays(nullptr, b.codemap.data(), 7);
    b.Step(7, 0);
    EXPECT_EQ(b.At("melt_from_ice", 2), 3.0f);
}

TEST(SnowGlacier, MeltIsNeverNegative) {
    // Glacier-Method 2 under a radiation of -1000: snow, ice and firn keep what they have.
    struct Case {
        float icefirn, solid;
        float S, firn, ice;
    };
    // The cases are snow on ice, bare ice and bare firn. Each is warm enough to melt at 7 C, so
    // only a lower bound of 0 on the radiation-corrected melt keeps the storages and the melt
    // grids as they are.
    const Case cases[] = {{1, 10, 10, 0, 0}, {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.icefirn) + " with " + std::to_string(c.solid));
        Basin b;
        GlacierBasin(b, {1}, {1}, {c.icefirn});
        b.Add("global_radiation");
        b.Set("global_radiation", -1000);
        IceFirnSection g;
        g.method = "2";
        ASSERT_EQ(b.Build(GlacierSections(g)), 0) << b.log.str();
        b.Pack(c.solid, 0);
        b.Step(7, 0);
        EXPECT_EQ(b.At("snowstorage_solid"), c.S);
        EXPECT_EQ(b.At("snowstorage_liquid"), 0.0f);
        EXPECT_EQ(b.At("melt_from_firn"), c.firn);
        EXPECT_EQ(b.At("melt_from_ice"), c.ice);
    }
}

TEST(SnowGlacier, GlacierCellsTakeNoPartInTheTracers) {
    // Cell 1 is ice, cell 2 ordinary; both get 2 mm of snow with a concentration of 3.
    Basin b(2);
    GlacierBasin(b, {1}, {1, 1}, {1, kNodata});
    b.Add("concflux_tracer_1_input");
    b.Set("concflux_tracer_1_input", 3);
    b.tracers[1].radioactive = 1;
    b.tracers[1].half_time = 1;
    b.tracers[1].statcode = 2001;
    // The input grid and the tracer's properties are set before this, the start values of the
    // tracer grids after InitTracers.
    ASSERT_EQ(b.Build(GlacierSections()), 0) << b.log.str();
    int status = -1;
    b.model->InitTracers(status, 1, b.tracers.data(), &b.reg, kStatinfoCapacity);
    ASSERT_EQ(status, 0) << b.log.str();
    b.Set("concstor_tracer_1_snow_model", 5);
    b.Set("concflux_tracer_1_snow_model", 7);
    b.Step(-5, 2);
    // The ice cell keeps its 5 and 7 exactly: neither the decay nor the 2 mm of snow with
    // concentration 3 is applied to it.
    EXPECT_EQ(b.At("concstor_tracer_1_snow_model", 1), 5.0f);
    EXPECT_EQ(b.At("concflux_tracer_1_snow_model", 1), 7.0f);
    const float ordinary = b.At("concstor_tracer_1_snow_model", 2);
    // The decay leaves about 4.86 of 5, and 2 mm at 3 add 6, which makes about 10.86.
    EXPECT_GT(ordinary, 10.0f);  // decayed, then 6 added
    const zoneinfo z = b.model->TracerZone(1);
    // One cell counted, with the ordinary cell's value as the sum: the ice cell's 5 must not enter
    // the zone's mean either.
    EXPECT_EQ(z.n, 1);
    EXPECT_EQ(z.sx, ordinary);
    b.model->ReleaseTracers();
}
