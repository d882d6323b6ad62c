// The soil model's set-up in the process: its zone set and weights, the subbasin parameters,
// the start state of the soil columns, the registered grids and their release.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "settings/defaultini.h"
#include "soil/unsatzonmodellklasse.h"
#include "support/SoilBasin.h"
#include "support/TestModelObject.h"

namespace {

// Using declarations lift base members into public access, so a test can both read the model's
// inner state and overwrite it before a call. The constructors are inherited as well, which lets
// SoilSetUp build the probe with the arguments of the model itself. No behaviour is overridden;
// SetDate is the one addition.
class SoilProbe : public unsatzonmodellklasse {
public:
    using unsatzonmodellklasse::baseflow;
    using unsatzonmodellklasse::drainage_level;
    using unsatzonmodellklasse::geodetic_heads;
    using unsatzonmodellklasse::glacier_zone;
    using unsatzonmodellklasse::groundwater_distance;
    using unsatzonmodellklasse::groundwater_level;
    using unsatzonmodellklasse::kelsqd;
    using unsatzonmodellklasse::kelsqi;
    using unsatzonmodellklasse::kelsqlat;
    using unsatzonmodellklasse::maxzeit;
    using unsatzonmodellklasse::method_tags;
    using unsatzonmodellklasse::oldDELTAGW;
    using unsatzonmodellklasse::river_infiltration;
    using unsatzonmodellklasse::zoneFZT_QD;
    using unsatzonmodellklasse::zoneFZT_QI;
    using unsatzonmodellklasse::NL;
    using unsatzonmodellklasse::Q0;
    using unsatzonmodellklasse::theta;
    using unsatzonmodellklasse::Theta_in_GWLEVEL;
    using unsatzonmodellklasse::unsatzonmodellklasse;
    using unsatzonmodellklasse::AddStepPointRows;
    using unsatzonmodellklasse::Balance;
    using unsatzonmodellklasse::GWTableExtern;
    // The date of a step, for the rows of a step without its computation.
    void SetDate(long hour, long day, long month, long year) { current = Date{hour, day, month, year}; }
};

// Builds the settings of a basin and the soil model on them, in a temporary folder.
struct SoilSetUp {
    // Members are destroyed in reverse order of declaration, so the folder, the pool, the log and
    // the statistics registry outlive the settings reader and the model, which were given
    // references or pointers to them. Keep this order when adding members.
    TempDir dir;
    gridpool pool;
    std::ostringstream log;
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    std::unique_ptr<defaultini> defaults;
    globalsettings settings;
    // Pool index at which the model's own grids begin: whatever lies below it was registered by
    // the settings, before the model was built.
    int firstfree = 0;
    // Starts at -1 so that the 0 asserted in the tests can only have been written by the model's
    // constructor.
    int status = -1;
    std::unique_ptr<SoilProbe> model;

    // Extra files and replaced control file sections go into the fixture before Write, because the
    // settings and the model read from what is on disk. A section given here is set after the
    // basin's fixture has been made from its fields.
    explicit SoilSetUp(const SoilBasin& basin, const std::vector<std::pair<std::string, std::string>>& files = {},
                       const std::vector<std::pair<std::string, std::string>>& sections = {}) {
        ControlFileFixture f = basin.Fixture();
        for (const auto& file : files) f.File(file.first, file.second);
        for (const auto& section : sections) f.Set(section.first, section.second);
        const auto path = f.Write(dir.path());
        int st = 0;
        defaults = std::make_unique<defaultini>(st, log, path.string(), 2, &pool);
        // The settings are initialised in steps, and each call reports through done whether it was
        // the last. GetSettings comes after the loop, so that the model receives the finished
        // settings.
        bool done = false;
        while (!done) defaults->RunInitStep(done);
        defaults->GetSettings(settings);
        // Has to be taken between the settings and the model: later, the model's grids would
        // already occupy these entries.
        firstfree = pool.FirstWithoutName();
        model = std::make_unique<SoilProbe>(status, log, &reg, kStatinfoCapacity, "unsatzon_model", settings,
                                            settings.irrigation);
    }
    // The model goes first because it can hand out the zone table and code map of the settings as
    // its own. The release test calls ReleaseMemory itself before this destructor runs, so a
    // second call on the same model must do no harm.
    ~SoilSetUp() {
        model->ReleaseMemory();
        defaults->ReleaseMemory();
    }
    // Searches by name from entry 1 and returns the first match as a reference into the pool, not
    // a copy, so later model calls show through it. A missing name throws, which fails the test
    // with the name instead of dereferencing a null pointer.
    const FloatMatrix& Grid(const std::string& name) const {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return *pool[k].grid;
        throw std::runtime_error("no grid " + name);
    }
    // Reads modell.log afresh on each call, so it shows what has reached the disk by then. This is
    // a different output from the stream log, which collects the messages in memory. A missing
    // file yields an empty text.
    std::string LogFile() const {
        std::ifstream in(dir.path() / "modell.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Without a second argument the application zones repeat the soil zones. A different second grid
// produces cells that belong to only one of the two, as the ponding and pumping tests need.
SoilBasin Basin(const std::string& soilzones, const std::string& zones = "") {
    SoilBasin b;
    b.soilzones = soilzones;
    b.zones = zones.empty() ? soilzones : zones;
    return b;
}

}  // namespace

// Each case checks three views of the same ranking: the records in the table, their shares of the
// area, and the map from a rounded code back to its record. Record 0 is no zone; it collects cells
// that count for no ranked zone, and its rel field holds an area instead of a share.
TEST(SoilSetUp, RanksTheSoilZonesAndWeighsTheirCells) {
    struct Case {
        const char* soilzones;
        const char* zones;  // application zone grid
        // One code is enough for several zones, since parameter columns copy down to zones without
        // a code of their own, as the next test shows.
        const char* codesline;
        // Fractional codes are written as float literals: the double made from -0.4f equals the
        // float read from the grid exactly, while plain -0.4 would fail the EXPECT_EQ below.
        std::vector<double> codes;
        std::vector<double> cells;  // records 0..Z
        std::vector<double> weights;
    };
    const Case cases[] = {
        // Zones in ascending code order, whatever the order of appearance.
        {"3 1\n2 1", "", "3", {1, 1, 2, 3}, {0, 2, 1, 1}, {0, 2, 1, 1}},
        // -0.4 rounds to code 0; 2.6 ranks code 3 but weighs for code 2.
        {"-0.4 2.6\n2 1", "", "3", {1, -0.4f, 1, 2, 2.6f}, {0, 1, 1, 2, 0}, {0, 1, 1, 2, 0}},
        // Without code 2 the cell of 2.6 weighs for record 0.
        {"2.6 1\n1 1", "", "3", {1, 1, 2.6f}, {1, 3, 0}, {1, 3, 0}},
        // A cell outside the row ranges is not ranked; as a soil-only cell it weighs 1.
        {"1 5\n1 1", "1 -9999\n1 1", "1", {1, 1}, {1, 3}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soilzones);
        SoilBasin b = Basin(c.soilzones, c.zones);
        b.soil.codes = c.codesline;
        SoilSetUp s(b);
        ASSERT_EQ(s.status, 0) << s.log.str();
        const int Z = s.model->GetZoneCount();
        ASSERT_EQ(Z + 1, static_cast<int>(c.codes.size()));
        const zoneinfo* t = s.model->GetZoneTable();
        double total = 0;
        // Record 0 is compared too but stays out of the total. In the third case it carries weight
        // 1 and zone 1 weight 3, so the total is 3 and zone 1 has the share 3/3 = 1.
        for (int z = 0; z <= Z; ++z) {
            EXPECT_EQ(t[z].zonenwert, c.codes[z]) << z;
            EXPECT_EQ(t[z].sx, c.cells[z]) << z;
            EXPECT_EQ(t[z].n, c.weights[z]) << z;
            if (z >= 1) total += c.weights[z];
        }
        // In the second case the weights 1, 1, 2 and 0 add up to 4, which gives the shares 0.25,
        // 0.25, 0.5 and 0. A zone may therefore exist with a share of 0.
        for (int z = 1; z <= Z; ++z) EXPECT_FLOAT_EQ(t[z].rel, c.weights[z] / total);
        EXPECT_FLOAT_EQ(t[0].rel, total);  // km2 of 1000 m cells
        for (int z = 1; z <= Z; ++z) {
            // The map is indexed by the code rounded half up: -0.4 gives floor(0.1) = 0 and 2.6
            // gives floor(3.1) = 3. Code 2.6 is thus found at index 3 although its cell weighs for
            // code 2.
            const float v = static_cast<float>(t[z].zonenwert);
            EXPECT_EQ(s.model->GetZoneCodeMap()[static_cast<int>(std::floor(v + 0.5))], z);
        }
    }
}

// Parameters come as one row per quantity and one column per listed code. A zone without a listed
// code takes the values of the zone before it, so with codes 1 and 8 the zones 2 to 7 repeat zone
// 1. The first row becomes kelsqd, the fourth kelsqlat and the fifth Q0.
TEST(SoilSetUp, SubbasinParametersCopyDownAndConvert) {
    struct Case {
        const char* codes;
        std::vector<std::string> parameters;
        std::vector<float> kelsqd;  // zones 1..8
        std::vector<float> kelsqlat;
    };
    // kelsqlat is the reciprocal of the fourth row: 50 gives 0.02 and 4 gives 0.25. A value of 0
    // is expected to end as infinity, while -1 ends as 0 and not as -1.
    const float inf = INFINITY;
    // kelsqd is 60 times the first row, so 2 gives 120. For 0.0005 the product would be 0.03, but
    // 0.06 is expected: the result has a lower bound.
    const Case cases[] = {
        {"1\t8",
         {"0.0005 2", "1 1", "1 1", "50 -1", "0.1 0.2", "0 0"},
         {0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 120},
         {0.02f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f, 0}},
        // The smallest zone takes the first column when the first code is not its code.
        {"3 8",
         {"1 2", "1 1", "1 1", "0 4", "0.1 0.2", "0 0"},
         {60, 60, 60, 60, 60, 60, 60, 120},
         {inf, inf, inf, inf, inf, inf, inf, 0.25f}},
        // The codes run on across the line end.
        {"1 4\n8",
         {"1 2 3", "1 1 1", "1 1 1", "1 1 1", "0.1 0.2 0.3", "0 0 0"},
         {60, 60, 60, 120, 120, 120, 120, 180},
         {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        SoilBasin b = Basin("1 2 3 4\n5 6 7 8");
        // Eight zones need a basin of 2 by 4 cells, so the other grids are replaced by uniform
        // ones of the same shape.
        b.elevation = b.soiltypes = b.slope = "1 1 1 1\n1 1 1 1";
        b.soil.codes = c.codes;
        b.soil.parameters = c.parameters;
        SoilSetUp s(b);
        ASSERT_EQ(s.status, 0) << s.log.str();
        // Records are counted from 1 like the zones, so eight zones need nine entries, and entry 0
        // stays at 0.
        ASSERT_EQ(s.model->kelsqd.size(), 9u);
        EXPECT_EQ(s.model->kelsqd[0], 0.0f);
        for (int z = 1; z <= 8; ++z) {
            EXPECT_FLOAT_EQ(s.model->kelsqd[z], c.kelsqd[z - 1]) << z;
            EXPECT_EQ(s.model->kelsqi[z], 60.0f) << z;
            EXPECT_FLOAT_EQ(s.model->kelsqlat[z], c.kelsqlat[z - 1]) << z;
        }
        // Q0 is taken over without conversion: zone 8 has the last column of the fifth row, which
        // is 0.2 with two codes and 0.3 with three.
        EXPECT_FLOAT_EQ(s.model->Q0[8], 0.2f + (c.parameters[4] == "0.1 0.2 0.3" ? 0.1f : 0.0f));
    }
}

// The profile has 10 layers of 0.1 m below a surface at 500 m. The cases start either from an
// equilibrium state or from a water table read from a file, and check that moisture, table layer
// and distance fit together. Distances are negative below the surface.
TEST(SoilSetUp, StartStates) {
    struct Case {
        const char* what;
        const char* ini_gw_level;
        const char* readgrid;
        const char* distance;  // groundwater distance file value, readgrid 2
        // The table lies in the layer after the last unsaturated one, so level is this number plus
        // 1. At -0.35 m layers 1 to 3 are unsaturated and the table stands in layer 4, which spans
        // 0.3 to 0.4 m.
        int unsaturated;       // layers below the saturated value
        float level;
        // The distance is not limited to the profile as the level is: a table at -5 m keeps its -5
        // although its level stops at layer 10.
        float gwdistance;
    };
    const Case cases[] = {
        {"equilibrium with the centre of layer 6", "2", "0", "", 5, 6, -0.5f},
        {"only layer 1 unsaturated", "20", "0", "", 1, 2, -0.1f},
        // Nine unsaturated layers leave no saturated one to find: the profile's bottom.
        {"no saturated layer in the scan", "1", "0", "", 9, 10, -1.0f},
        {"a water table read at -0.35 m", "2", "2", "-0.35", 3, 4, -0.35f},
        {"a water table at the surface", "2", "2", "0", 0, 1, 0},
        {"a water table below the profile", "2", "2", "-5", 9, 10, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoilBasin b;
        b.soil.ini_gw_level = c.ini_gw_level;
        b.soil.readgrid = c.readgrid;
        std::vector<std::pair<std::string, std::string>> files;
        // The distance grid exists only in read mode 2; all four cells get the same value, so that
        // looking at a single cell is enough.
        if (std::string(c.readgrid) == "2")
            files.emplace_back("gwstand.grd", SoilBasin::Grid(std::string(c.distance) + " " + c.distance + "\n" +
                                                              c.distance + " " + c.distance));
        SoilSetUp s(b, files);
        ASSERT_EQ(s.status, 0) << s.log.str();
        const SoilProbe& m = *s.model;
        ASSERT_EQ(m.NL, 10);
        // Entry 0 is the surface and entry l the lower edge of layer l, so h[1] is 499.9 and h[10]
        // is 499.0.
        const float* h = m.geodetic_heads[2][1];
        const float* th = m.theta[2][1];
        EXPECT_EQ(h[0], 500.0f);
        // Floats near 500 are about 3e-5 apart, so 499.9 cannot be met exactly and a tolerance of
        // 1e-4 is needed.
        for (int l = 1; l <= 10; ++l) EXPECT_NEAR(h[l], 500 - 0.1 * l, 1e-4) << l;
        // Saturation here is exactly 0.4. Unsaturated layers must lie below 0.9995 of it, about
        // 0.3998, so that a layer a rounding error under saturation does not pass for an
        // unsaturated one.
        for (int l = 1; l <= 10; ++l) {
            if (l <= c.unsaturated)
                EXPECT_LT(th[l], 0.4f * 0.9995f) << l;
            else
                EXPECT_EQ(th[l], 0.4f) << l;
        }
        // Hydrostatic equilibrium: wetter towards the groundwater surface.
        for (int l = 2; l <= c.unsaturated; ++l) EXPECT_GT(th[l], th[l - 1]) << l;
        EXPECT_EQ(m.groundwater_level[2][1], c.level);
        EXPECT_NEAR(m.groundwater_distance[2][1], c.gwdistance, 1e-4);
        // The stored value is the moisture of the layer above the table layer: for level 6 that is
        // layer 5. With level 1 there is no such layer and the value is 0.
        EXPECT_EQ(m.Theta_in_GWLEVEL[2][1], c.level == 1 ? 0.0f : th[static_cast<int>(c.level) - 1]);
    }
}

// A start from saved grids, where the file values are not all taken as they stand: the base flow
// is rescaled and a table layer outside the profile is corrected.
TEST(SoilSetUp, ReadStateConvertsBaseflowAndKeepsTheLevelInTheProfile) {
    SoilBasin b;
    b.soil.readgrid = "1";
    // One uniform stack of 2 by 2 cells and 10 layers serves for moisture and both heads, since
    // the test looks only at the moisture.
    const std::string stack = StackFile(2, 2, 10, 0.3f);
    SoilSetUp s(b, {{"theta.stk", stack},
                    {"hgeo.stk", stack},
                    {"hh.stk", stack},
                    {"gwstand.grd", SoilBasin::Grid("-0.5 -0.5\n-0.5 -0.5")},
                    {"gwlevel.grd", SoilBasin::Grid("0 3\n11 2")},
                    {"gwtheta.grd", SoilBasin::Grid("0.3 0.3\n0.3 0.3")},
                    {"deltagw.grd", SoilBasin::Grid("6 6\n6 6")}});
    ASSERT_EQ(s.status, 0) << s.log.str();
    // The file holds mm per hourly step and the model m/s: 6 / (1000 * 3600) is about 1.67e-6.
    EXPECT_EQ(s.model->baseflow[1][1], static_cast<float>(6 / 3600000.0));
    // A level of 0 becomes the bottom layer 10, not the nearest layer 1, just as 11 does below.
    // Levels from 1 to 10 stay as read.
    EXPECT_EQ(s.model->groundwater_level[1][1], 10.0f);
    EXPECT_EQ(s.model->groundwater_level[1][2], 3.0f);
    EXPECT_EQ(s.model->groundwater_level[2][1], 10.0f);
    EXPECT_EQ(s.model->theta[1][1][5], 0.3f);
    // Registered in the order of the read state.
    EXPECT_EQ(s.pool[s.firstfree].name, "theta");
    // The order depends on the kind of start. Without a read state groundwater_distance comes
    // first and theta third, as the release test lists, so a grid must not be looked up by a fixed
    // offset.
    EXPECT_EQ(s.pool[s.firstfree + 1].name, "geodetic_heads");
    EXPECT_EQ(s.pool[s.firstfree + 3].name, "groundwater_distance");
}

// A drain depth is turned into the number of the layer that contains it. Depths of 0.01 m and less
// give 0, which is not a layer number.
TEST(SoilSetUp, DrainLayers) {
    SoilBasin b;
    b.soil.drainage = 1;
    b.extra = {{"drainage_depth", "0.005 2\n0.25 0.01"}, {"drainage_distance", "10 10\n10 10"}};
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    EXPECT_EQ(s.model->drainage_level[1][1], 0.0f);
    // A drain at 2 m lies under the 1 m profile and is held at the last layer.
    EXPECT_EQ(s.model->drainage_level[1][2], 10.0f);  // below the profile
    // 0.25 m falls between 0.2 and 0.3 m, which is layer 3.
    EXPECT_EQ(s.model->drainage_level[2][1], 3.0f);
    EXPECT_EQ(s.model->drainage_level[2][2], 0.0f);
}

TEST(SoilSetUp, PondingCapacityIntoMillimetresOnValidCells) {
    // The last cell has an application zone but no soil zone, which makes it a cell without a soil
    // column.
    SoilBasin b = Basin("0 1\n1 -9999", "1 1\n1 1");
    b.soil.pond = 1;
    b.extra = {{"max_ponding_storage", "0.01 0.02\n0.03 0.04"}};
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    // The grid is converted in place from m to mm, so the pool entry read from the input now holds
    // 0.01 * 1000 = 10. A second conversion of the same entry would be wrong by the factor 1000.
    const FloatMatrix& p = s.Grid("max_ponding_storage");
    EXPECT_FLOAT_EQ(p[1][1], 10);  // zone 0 is a valid cell
    EXPECT_FLOAT_EQ(p[1][2], 20);
    EXPECT_FLOAT_EQ(p[2][1], 30);
    EXPECT_FLOAT_EQ(p[2][2], 0.04f);  // no soil column
    // The model's own storage grid marks the cell without a soil column as nodata, and starts
    // empty at 0 elsewhere.
    EXPECT_EQ(s.Grid("ponding_storage")[2][2], -9999.0f);
    EXPECT_EQ(s.Grid("ponding_storage")[1][1], 0.0f);
}

TEST(SoilSetUp, MethodTagsAndGlacierZones) {
    struct Case {
        int srf, drainage, clay, pond;
        bool flowtimes;
        const char* tags;
    };
    const Case cases[] = {
        {1, 0, 0, 0, false, "+srf1"},
        {5, 0, 0, 0, false, "+srf2,"},
        {0, 1, 1, 1, true, "+ft,+dr,+cl,+po,"},
    };
    for (const Case& c : cases) {
        SoilBasin b;
        b.soil.srf = c.srf;
        b.soil.drainage = c.drainage;
        b.soil.clay = c.clay;
        b.soil.pond = c.pond;
        // This line assigns the list while the following ones append to it, so it must stay first;
        // placed later it would drop the grids already added.
        if (c.drainage) b.extra = {{"drainage_depth", "1 1\n1 1"}, {"drainage_distance", "1 1\n1 1"}};
        if (c.clay) b.extra.emplace_back("clay_depth", "1 1\n1 1");
        if (c.pond) b.extra.emplace_back("max_ponding_storage", "1 1\n1 1");
        if (c.flowtimes) b.extra.emplace_back("flow_times", "1 1\n1 1");
        SoilSetUp s(b);
        ASSERT_EQ(s.status, 0) << s.log.str();
        EXPECT_EQ(s.model->method_tags, c.tags);
        // Both sides are truth values: the warning must be absent exactly when a flow time grid
        // was given.
        EXPECT_EQ(s.log.str().find("ACHTUNG! Es wurde kein Fliesszeitengrid") == std::string::npos, c.flowtimes);
        EXPECT_TRUE(s.model->glacier_zone.empty());
    }

    // Only glacier cells flag their zone; 0 on the other glacier-grid cells is ordinary land.
    SoilBasin b = Basin("1 2\n3 3");
    b.soil.codes = "1 2 3";
    b.soil.parameters = {"1 1 1", "1 1 1", "1 1 1", "1 1 1", "1 1 1", "1 1 1"};
    b.extra = {{"ice_firn", "0 2\n-9999 -9999"}};
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    // Entry 0 belongs to no zone. Zone 1 has the value 0 and zone 3 only nodata, so zone 2 alone
    // is flagged.
    EXPECT_EQ(s.model->glacier_zone, (std::vector<int>{0, 0, 1, 0}));
}

// With the soil model switched off, the object still exists and can be asked for its zones, but it
// registers no grid and returns null for its runoff, river and storage data. Callers must
// therefore check those pointers.
TEST(SoilSetUp, SwitchedOffKeepsTheModelZonesAndReturnsNone) {
    SoilBasin b;
    b.soil.flowcontrol = 0;
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    // The addresses are compared, not the contents: the model passes on the table of the settings
    // without making its own.
    EXPECT_EQ(s.model->GetZoneTable(), s.settings.zonetable);
    EXPECT_EQ(s.model->GetZoneCodeMap(), s.settings.zonecodemap);
    EXPECT_EQ(s.model->GetTotalRunoffArrays(), nullptr);
    EXPECT_EQ(s.model->GetRiverflowTable(), nullptr);
    EXPECT_EQ(s.model->GetStorageFilePath(), nullptr);
    EXPECT_EQ(s.model->GetReadGridMode(), 0);
    EXPECT_EQ(s.pool.FirstWithoutName(), s.firstfree);
    EXPECT_EQ(s.log.str().find("ranking zones from soilzones.asc"), std::string::npos);
}

// The read switch and the storage content file that the end state's completion finds before any
// module is built are those that the set-up reads, for either method's layout.
TEST(SoilSetUp, TheStorageNamesFoundBeforeTheSetUpAreThoseItReads) {
    // The two pairs cover different methods with different read modes, because the position of the
    // entries in the control file section depends on the method.
    for (const auto& [method, mode] : {std::pair{"2", 0}, std::pair{"3", 4}}) {
        SCOPED_TRACE(method);
        SoilBasin b;
        b.soil.method = method;
        b.soil.readgrid = std::to_string(mode);
        b.soil.storagefile = "other.ftz";
        SoilSetUp s(b);
        ASSERT_EQ(s.status, 0) << s.log.str();
        // Starting at -1 shows that the call really sets the mode, as 0 is one of the expected
        // results.
        int readgrid = -1;
        std::string storage;
        // A static call that needs only the control file and the section name. The name must be
        // the one given to the constructor in SoilSetUp, or the two would read different sections.
        ASSERT_TRUE(unsatzonmodellklasse::ReadStorageNames(s.defaults->GetControlFilePath(), "unsatzon_model",
                                                           readgrid, storage));
        EXPECT_EQ(readgrid, s.model->GetReadGridMode());
        ASSERT_NE(s.model->GetStorageFilePath(), nullptr);
        EXPECT_EQ(storage, *s.model->GetStorageFilePath());
        EXPECT_EQ(storage, "other.ftz");
        EXPECT_EQ(readgrid, mode);
    }
}

// Release is checked from both ends: first that the model has registered exactly the expected
// grids behind firstfree, then that pool and statistics registry are as free as before.
TEST(SoilSetUp, ReleaseFreesEveryPoolEntryAndWritesTheEndLine) {
    SoilBasin b;
    b.soil.pond = 1;
    b.soil.drainage = 1;
    b.extra = {{"max_ponding_storage", "1 1\n1 1"}, {"drainage_depth", "1 1\n1 1"}, {"drainage_distance", "1 1\n1 1"}};
    b.soil.statcodes[8] = 2001;  // QD
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    // The sequence is part of the expectation, as entry k must lie at firstfree + k. Input grids
    // such as max_ponding_storage and drainage_depth are missing here because the settings
    // registered them earlier, below firstfree.
    const std::vector<std::string> registered = {"groundwater_distance",
                                                 "geodetic_heads",
                                                 "theta",
                                                 "hydraulic_heads",
                                                 "ponding_storage",
                                                 "baseflow",
                                                 "groundwater_level",
                                                 "Theta_in_GWLEVEL",
                                                 "q_down",
                                                 "SB_1_grid",
                                                 "MeanThetaInRootZone",
                                                 "GWTableExtern",
                                                 "Balance",
                                                 "tangens_beta",
                                                 "SB_2_grid",
                                                 "macropore_infiltration",
                                                 "ROOTgrid",
                                                 "groundwater_recharge",
                                                 "Capillar_Uprise",
                                                 "Percolation",
                                                 "directflow",
                                                 "interflow",
                                                 "_oldDELTAGW_",
                                                 "infiltration_excess",
                                                 "infiltration_saturation",
                                                 "drainage_flow",
                                                 "drainage_level"};
    for (std::size_t k = 0; k < registered.size(); ++k)
        EXPECT_EQ(s.pool[s.firstfree + static_cast<int>(k)].name, registered[k]);
    EXPECT_EQ(s.pool.FirstWithoutName(), s.firstfree + static_cast<int>(registered.size()));
    // The pool points at the model's own member instead of holding a copy. The entry must
    // therefore be cleared before the model is destroyed.
    EXPECT_EQ(s.pool[s.firstfree + 2].stack, &s.model->theta);
    EXPECT_EQ(s.pool[s.firstfree + 2].layers, 10);
    EXPECT_NE(*s.model->GetStorageFilePath(), "");
    s.model->SetStatus(1);
    s.model->ReleaseMemory();
    EXPECT_EQ(s.pool.FirstWithoutName(), s.firstfree);
    const std::string logfile = s.LogFile();
    // No step has run, so start and end agree. The saturated layers 6 to 10 hold 5 * 0.1 * 0.4 =
    // 0.2 m of water, which leaves about 0.174 m for the five layers above.
    EXPECT_NE(logfile.find("mean soil water content for all cells at model-start: 0.374026 m^3/m^2\n"),
              std::string::npos)
        << logfile;
    EXPECT_NE(logfile.find("mean soil water content for all cells at model-end: 0.374026 m^3/m^2\n"), std::string::npos)
        << logfile;
    // The statistics entry requested through statcodes has to be given back as well, not only the
    // grids.
    for (const statinfo& e : s.reg) EXPECT_TRUE(e.IsFree());
}

// The irrigation table has one row, for code 5. Cells with that code get its two suction
// thresholds as water contents of the soil; the cell with code 0 gets nodata in both grids.
TEST(SoilSetUp, IrrigationThresholdsAndRootZoneMoisture) {
    SoilBasin b;
    b.extra = {{"irrigation_codes", "5 0\n5 5"}};
    SoilSetUp s(b, {},
                {{"irrigation", "1       irrigation switch\n"}, {"irrigation_table", "1\n5 field 3 1 0.5 3.0\n"}});
    ASSERT_EQ(s.status, 0) << s.log.str();
    ASSERT_NE(s.settings.irrigation, nullptr);
    const soilinfo& soil = s.settings.soil[1];
    const FloatMatrix& low = s.Grid("SBLOW_grid");
    const FloatMatrix& high = s.Grid("SBHIGH_grid");
    // The expected value goes through the same soil function and the same cast to float, so it can
    // be compared exactly. The first argument is the layer, here layer 2.
    EXPECT_EQ(low[1][1], static_cast<float>(soil.ThetaFromSuction(2, 0.5)));
    EXPECT_EQ(high[1][1], static_cast<float>(soil.ThetaFromSuction(2, 3.0)));
    EXPECT_EQ(low[1][2], -9999.0f);  // 0 is no table position
    EXPECT_EQ(high[1][2], -9999.0f);
    const FloatMatrix& sb1 = s.Grid("SB_1_grid");
    EXPECT_GT(sb1[1][1], 0.9f);
    EXPECT_LE(sb1[1][1], 1.0f);
    // Despite its name the grid holds a suction, computed back from the relative moisture in
    // SB_1_grid.
    EXPECT_EQ(s.Grid("MeanThetaInRootZone")[1][1], static_cast<float>(soil.SuctionFromTheta(1, sb1[1][1])));
    EXPECT_EQ(s.Grid("Max_Pumping")[2][2], 0.0f);
    EXPECT_EQ(s.model->method_tags, "+ir,");
}

// InitTracers is needed even with no tracer and a null table, since it builds the flow time queues
// and the first runoff values. Both queues are then found under index 0, followed by the zone.
TEST(SoilTracerSetUp, WithoutTracersTheQueuesAndTheStartRunoffAreBuilt) {
    SoilBasin b = Basin("1 1\n2 2");
    b.elevation = "0 0\n0 0";
    b.soil.codes = "1 2";
    b.soil.parameters = {"1 1", "1 1", "1 1", "50 50", "0.5 0.2", "0 0"};
    // With hourly steps 1800 s falls into the first step and 5400 s, which is 1.5 steps, into the
    // second. Zone 1 therefore needs 2 records and zone 2 only 1.
    b.extra = {{"flow_times", "1800 5400\n1800 1800"}};
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    int st = -1;
    s.model->InitTracers(st, 0, nullptr, &s.reg, kStatinfoCapacity);
    ASSERT_EQ(st, 0) << s.log.str();
    EXPECT_EQ(s.model->maxzeit, (std::vector<float>{0, 2, 1}));
    // Record 1 of both queues starts with the weight of every cell of the zone, record 2 with
    // the cell still on its way.
    const auto& qd = s.model->zoneFZT_QD[0][1];
    const auto& qi = s.model->zoneFZT_QI[0][1];
    // Records are used from 1 on, so a longest flow time of 2 steps needs 3 entries.
    ASSERT_EQ(qd.size(), 3u);
    ASSERT_EQ(qi.size(), 3u);
    // Both cells of zone 1 are still to arrive at record 1, and only the one with 5400 s at record
    // 2. The share arriving in record 1 is 1 of 2 cells, or 0.5.
    EXPECT_EQ(qd[1].RelCellSum, 2);
    EXPECT_EQ(qd[2].RelCellSum, 1);
    EXPECT_EQ(qd[1].rel, 0.5);
    EXPECT_EQ(qi[1].RelCellSum, 2);
    EXPECT_EQ(qi[2].RelCellSum, 1);
    EXPECT_EQ(qi[1].n, 0);
    EXPECT_NE(s.LogFile().find("Fliesszeitverteilung:\nTG\t   1\t(  2\tZonen):\t0.500\t0.500\nTG\t   2\t(  1\tZonen):\t1.000\n"),
              std::string::npos);

    // The start base flow in mm per step, Q0 * exp(distance / kelsqlat), is the start Qg.
    const Qg* q = s.model->GetTotalRunoffArrays();
    ASSERT_NE(q, nullptr);
    // For a distance of -0.5 m zone 1 starts with 0.5 * exp(-0.01), about 0.495 mm. A deeper table
    // makes the exponent more negative and the flow smaller.
    const float distance = s.model->groundwater_distance[1][1];
    EXPECT_FLOAT_EQ((*q)[0][1], 0.5f * std::exp(distance / 50));
    EXPECT_FLOAT_EQ((*q)[0][2], 0.2f * std::exp(distance / 50));
    EXPECT_FLOAT_EQ(s.model->baseflow[1][1], 0.5f * std::exp(distance / 50));
    // The same flow is kept a second time in m/s, hence the division by 1000 mm and 3600 s.
    EXPECT_FLOAT_EQ(s.model->oldDELTAGW[1][1], 0.5f * std::exp(distance / 50) / 3600000);
    // The counters of the set-up are back at 0 after InitTracers, so cell numbers must be read
    // before it. The area share stays.
    for (int z = 1; z <= 2; ++z) {
        const zoneinfo& r = s.model->GetZoneTable()[z];
        EXPECT_EQ(r.n + r.sx + r.RelCellSum, 0);
        EXPECT_GT(r.rel, 0);
    }
    EXPECT_EQ(s.model->GetRiverflowTable(), nullptr);
}

// Two cells in column 1 share reach 1. Their infiltration is limited by the discharge of the reach
// as a whole, so the result depends on the order in which the cells are visited.
TEST(SoilTracerSetUp, RiverCellsOfAReachBookInRowOrderWithinItsDischarge) {
    SoilBasin b;
    b.elevation = "0 0\n0 0";
    b.soil.srf = 2;
    b.extra = {{"river_depth", "0.2 0.2\n0.2 0.2"},      {"river_width", "10 10\n10 10"},
               {"river_links", "1 -9999\n1 -9999"},       {"kolmation", "0.001 0.001\n0.001 0.001"},
               {"aquifer_thickness_1", "5 5\n5 5"},       {"gw_storage_coeff_1", "0.1 0.1\n0.1 0.1"}};
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    // Set before InitTracers, which here sets up the table of reaches that the test asks for next.
    s.model->SetGroundwaterSwitch(1);
    int st = -1;
    s.model->InitTracers(st, 0, nullptr, &s.reg, kStatinfoCapacity);
    ASSERT_EQ(st, 0) << s.log.str();
    riverflow_table* reach = s.model->GetRiverflowTable();
    ASSERT_NE(reach, nullptr);
    // The reach carries 0.001 m3/s. It is filled in by hand after InitTracers, because the table
    // is only available from then on, and before the step that draws on it.
    reach[1].flowm3s = 0.001;
    reach[1].speed = 1;
    s.model->RunTimeStep(1, 1, 1, 2000);
    EXPECT_GT(reach[1].river_infiltration, 0.0009);
    // The small margin allows for rounding when the limit is reached; together with the line above
    // it shows that almost the whole discharge is taken.
    EXPECT_LE(reach[1].river_infiltration, 0.001 * (1 + 1e-6));
    // The first cell in row order takes what the reach carries, the second finds nothing left.
    EXPECT_GT(s.model->river_infiltration[1][1], 0);
    EXPECT_EQ(s.model->river_infiltration[2][1], 0);
}

// A link to a reach without a routing description is detected in InitTracers, not in the
// constructor, whose status is still 0 here. The nodata cells in the second column are no error.
TEST(SoilTracerSetUp, AnInvalidRiverLinkStopsTheStartUp) {
    SoilBasin b;
    b.soil.srf = 2;
    b.extra = {{"river_depth", "0.2 0.2\n0.2 0.2"}, {"river_width", "10 10\n10 10"},
               {"river_links", "7 -9999\n1 -9999"}, {"kolmation", "0.001 0.001\n0.001 0.001"},
               {"aquifer_thickness_1", "5 5\n5 5"}, {"gw_storage_coeff_1", "0.1 0.1\n0.1 0.1"}};
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    s.model->SetGroundwaterSwitch(1);
    int st = -1;
    s.model->InitTracers(st, 0, nullptr, &s.reg, kStatinfoCapacity);
    EXPECT_EQ(st, 199);
    EXPECT_NE(s.log.str().find("There is a river link \"7\" from the river link grid\nwhich is not valid for the "
                               "current routing structure -> there is no routing \ndescription for a river with code "
                               "7\nPlease check your River link grid if there are cells defined as routing link 7 and "
                               "replace those values by nodata (-9999).\n"),
              std::string::npos)
        << s.log.str();
}

// ---------------------------------------------------------------- external table and pumping

namespace {

// Water of a column, m (theta * dz over layers 1..10 of 0.1 m).
double Water(const float* th) {
    double w = 0;
    for (int l = 1; l <= 10; ++l) w += th[l] * 0.1;
    return w;
}

}  // namespace

TEST(SoilExternalTable, MovesTheColumnsToThePartnersTable) {
    // Start: equilibrium with the groundwater surface in layer 6 at -0.5 m below 500 m.
    SoilBasin b;
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    SoilProbe& m = *s.model;
    const soilinfo& st = s.settings.soil[1];
    // Field capacity of the last layer, taken as the moisture at a suction of 3.45; it is what the
    // column in cell 2,1 must keep at its bottom.
    const double fc10 = st.ThetaFromSuction(10, 3.45f);
    ASSERT_EQ(m.groundwater_level[1][1], 6.0f);
    // Unsaturated upper layers, so that a rise has water to add.
    for (long i = 1; i <= 2; ++i)
        for (long j = 1; j <= 2; ++j)
            for (int l = 1; l <= 5; ++l) m.theta[i][j][l] = 0.1f + 0.01f * static_cast<float>(l);
    // Taken after the moisture was overwritten and before the table is applied, so the differences
    // contain only the water moved by the call. Cell i,j is stored at (i - 1) * 2 + j - 1, for
    // example 2,1 at position 2.
    const double before[4] = {Water(m.theta[1][1]), Water(m.theta[1][2]), Water(m.theta[2][1]), Water(m.theta[2][2])};
    m.GWTableExtern[1][1] = 499.65f;  // rises across layers 5 and 4 into layer 4
    m.GWTableExtern[1][2] = 500.5f;   // above the surface
    m.GWTableExtern[2][1] = 497.0f;   // below the profile
    m.GWTableExtern[2][2] = -9999;    // the partner has no table here
    // A mark that must survive in the cell without a table; in cells with one the base flow is set
    // to 0.
    m.baseflow[2][2] = 0.25f;
    m.ApplyExternalGroundwaterTable(60);

    // Every rise and fall books the water it moves.
    const auto change = [&](long i, long j) { return 1000 * (Water(m.theta[i][j]) - before[(i - 1) * 2 + j - 1]); };
    EXPECT_NEAR(m.Balance[1][1], change(1, 1), 1e-3);
    // Filling layer 5 from 0.15 to 0.4 alone takes 1000 * 0.1 * 0.25 = 25 mm, so a rise books a
    // positive amount.
    EXPECT_GT(m.Balance[1][1], 0);
    EXPECT_EQ(m.groundwater_level[1][1], 4.0f);
    EXPECT_NEAR(m.groundwater_distance[1][1], -0.35, 1e-4);
    for (int l = 5; l <= 10; ++l) EXPECT_EQ(m.theta[1][1][l], 0.4f) << l;
    // 499.65 m is half way up layer 4, which reaches from 499.7 to 499.6 m. The layer is therefore
    // only partly filled and ends between its former 0.14 and saturation, while layer 3 above
    // keeps its 0.13.
    EXPECT_GT(m.theta[1][1][4], 0.14f);
    EXPECT_LT(m.theta[1][1][4], 0.4f);
    EXPECT_EQ(m.theta[1][1][3], 0.13f);

    // Layers 1 to 5 lacked 0.29, 0.28, 0.27, 0.26 and 0.25 of saturation, which at 0.1 m each
    // makes 135 mm.
    EXPECT_NEAR(m.Balance[1][2], change(1, 2), 1e-3);
    EXPECT_EQ(m.groundwater_level[1][2], 1.0f);
    for (int l = 1; l <= 10; ++l) EXPECT_EQ(m.theta[1][2][l], 0.4f) << l;
    // The level stops at layer 1, but the distance stays positive above the surface: 500.5 - 500 =
    // 0.5.
    EXPECT_NEAR(m.groundwater_distance[1][2], 0.5, 1e-4);

    // Below the profile the search ends at the last layer, which keeps its field capacity.
    EXPECT_NEAR(m.Balance[2][1], change(2, 1), 1e-3);
    EXPECT_EQ(m.groundwater_level[2][1], 10.0f);
    EXPECT_NEAR(m.theta[2][1][10], fc10, 1e-6);
    EXPECT_NEAR(m.groundwater_distance[2][1], -3.0, 1e-4);

    // Nodata from the partner means that the cell is left alone altogether: no booking, no new
    // level, no change of base flow or moisture.
    EXPECT_EQ(m.Balance[2][2], 0.0f);
    EXPECT_EQ(m.groundwater_level[2][2], 6.0f);
    EXPECT_EQ(m.baseflow[2][2], 0.25f);
    EXPECT_EQ(Water(m.theta[2][2]), before[3]);
    for (long j = 1; j <= 2; ++j) EXPECT_EQ(m.baseflow[1][j], 0.0f);
}

// What can be pumped is the water between saturation and field capacity, summed from the table
// layer down to layer 9. A table in layer 10 thus leaves nothing to pump.
TEST(SoilExternalTable, MaxPumpingLeavesTheLastLayerOut) {
    SoilBasin b = Basin("1 1\n1 -9999", "1 1\n1 1");
    b.extra = {{"irrigation_codes", "5 5\n5 5"}};
    SoilSetUp s(b, {},
                {{"irrigation", "1       irrigation switch\n"}, {"irrigation_table", "1\n5 field 3 1 0.5 3.0\n"}});
    ASSERT_EQ(s.status, 0) << s.log.str();
    SoilProbe& m = *s.model;
    const soilinfo& st = s.settings.soil[1];
    // The levels are set directly to reach three cases: several layers, none and exactly one.
    m.groundwater_level[1][1] = 6;
    m.groundwater_level[1][2] = 10;
    m.groundwater_level[2][1] = 9;
    m.ComputeMaxPumping();
    const FloatMatrix& pump = s.Grid("Max_Pumping");
    double sum = 0;
    // From level 6 the layers 6, 7, 8 and 9 contribute. Each gives its thickness of 0.1 m times
    // the drainable share, in mm.
    for (int l = 6; l <= 9; ++l) sum += 1000 * 0.1 * (0.4 - st.ThetaFromSuction(l, 3.45));
    EXPECT_EQ(pump[1][1], static_cast<float>(sum));
    EXPECT_EQ(pump[1][2], 0.0f);
    EXPECT_EQ(pump[2][1], static_cast<float>(1000 * 0.1 * (0.4 - st.ThetaFromSuction(9, 3.45))));
    EXPECT_GT(pump[2][1], 0.0f);
    EXPECT_EQ(pump[2][2], -9999.0f);
}

// The path from a control cell to its file: InitTracers sets up the file, AddStepPointRows adds
// the row of a step to a buffer and FlushBuffers brings it to disk.
TEST(SoilPointFiles, TracerFileWritesConcentrationsAndADryLayer) {
    SoilBasin b;
    b.soil.controlcell = "2 1";
    b.extra = {{"concflux_tracer_1_input", "1 1\n1 1"}};
    SoilSetUp s(b);
    ASSERT_EQ(s.status, 0) << s.log.str();
    // Tracers are counted from 1, so the table has an unused entry 0 and InitTracers is told of
    // one tracer.
    std::vector<tracerinfo> table(2);
    table[1].name = "chloride";
    table[1].soilini = 2;
    table[1].gwini = 2;
    table[1].path = (s.dir.path() / "").string();
    table[1].statext = "sta";
    table[1].gridext = "grd";
    int st = -1;
    s.model->InitTracers(st, 1, table.data(), &s.reg, kStatinfoCapacity);
    ASSERT_EQ(st, 0) << s.log.str();
    // The file name joins the first three letters of the tracer name, the word point and the
    // extension from statext.
    const std::string file = (s.dir.path() / "chlpoint.sta").string();
    // Dried out only after InitTracers, which has already given the layer its tracer amount. A
    // concentration is an amount divided by water, so the dry layer has to be written as 1e+09
    // instead of a quotient by 0.
    s.model->theta[2][1][3] = 0;
    s.model->SetDate(5, 2, 3, 2001);
    s.model->AddStepPointRows();
    // Without the flush the row could still be in the buffer when the file is opened below.
    s.model->FlushBuffers();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The row starts with year, month, day and hour, the reverse of the order in which SetDate
    // takes them.
    std::string expected =
        "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (chloride) [2][1][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t"
        "[10]\t\n2001\t3\t2\t5";
    // Amounts of 2 per litre of water: the concentration 2, 1e+09 where the layer is dry.
    for (int l = 1; l <= 10; ++l) expected += l == 3 ? "\t1e+09" : "\t2";
    EXPECT_EQ(text.str(), expected + "\n");
    // The reported size for this one control cell is 4 bytes for each of the 10 layers plus 32, so
    // 72.
    EXPECT_NE(s.log.str().find("write " + file + "\n(" + std::to_string(10 * 4 + 32) + " of 262143 buffer-bytes)\n"),
              std::string::npos)
        << s.log.str();
}
