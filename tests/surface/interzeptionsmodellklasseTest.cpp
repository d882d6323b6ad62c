// The interception model on a small basin built by hand: one cell pair, the land-use table,
// the evapotranspiration grids it reduces, single and several layers, glacier cells, tracers,
// layer file names and the start-up errors.

#include "surface/interzeptionsmodellklasse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/StringHelpers.h"
#include "settings/landuseinfo.h"
#include "settings/multilayerinfo.h"
#include "support/TestModelObject.h"

namespace {

constexpr float kNodata = -9999.0f;

// One layer's values on both cells: land-use position, leaf area index, cover, potential
// transpiration and interception evaporation.
struct LayerCell {
    // The defaults are the cell of the first test, and a partial list replaces only the leading
    // values: {} keeps them all, {1, 2, 0} just takes away the cover.
    float landuse = 1, lai = 2, vcf = 0.8f, pt = 0.9165f, pe = 0.9165f;
};

// One zone of 1 x 2 cells; land-use entry k has the interception capacity caps[k - 1].
struct InterceptionBasin {
    TempDir dir;
    memory_handling mem;
    gridpool pool;
    // The pool keeps plain addresses of these matrices; unique_ptr keeps them valid when the
    // vector grows.
    std::vector<std::unique_ptr<FloatMatrix>> grids;
    std::vector<RowRange> rows = {RowRange{0, 0}, RowRange{1, 2}};
    std::vector<int> codemap = std::vector<int>(2, 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    std::vector<landuseinfo> landuse;
    std::vector<multilayerinfo> multilayer;
    std::vector<tracerinfo> tracers;
    SubmodelSettings settings;
    std::ostringstream log;
    // Starts at -1, so a 0 after Build can only come from the model.
    int status = -1;
    std::unique_ptr<interzeptionsmodellklasse> model;

    // Registers the grids under the names the model looks up, before Build creates it. An empty
    // input leaves out the grid of arriving water, as one start-up case needs.
    InterceptionBasin(const std::vector<LayerCell>& layers, const std::vector<float>& caps = {0.5f},
                      const std::string& input = "precipitation", float water = 10) {
        zones[1].zonenwert = 1;
        Add("[zone_grid]", {1, 1});
        Add("[elevation_model]", {500, 500});
        landuse.resize(caps.size() + 1);
        // Entry 0 carries the number of entries and the values follow from 1; the multilayer table
        // is laid out the same way.
        landuse[0].code = static_cast<int>(caps.size());
        for (std::size_t k = 1; k <= caps.size(); ++k) landuse[k].IntercepCap = caps[k - 1];
        const int n = static_cast<int>(layers.size());
        if (n > 1) {
            multilayer.resize(2);
            multilayer[0].code = 1;
            multilayer[1].layercount = n;
            settings.multilayer = multilayer.data();
        }
        // Layer 0 is the sum over the layers that have a land use: two layers of 0.3 with an empty
        // one between them give 0.6.
        float pt0 = 0, pe0 = 0;
        for (int k = 1; k <= n; ++k) {
            const LayerCell& c = layers[static_cast<std::size_t>(k - 1)];
            const std::string s = std::to_string(k);
            Add("landuse" + s, {c.landuse, c.landuse});
            Add("leaf_area_index" + s, {c.lai, c.lai});
            Add("vegetation_coverage_degree" + s, {c.vcf, c.vcf});
            Add("pot_transpiration" + s, {c.pt, c.pt});
            Add("potential_InterceptionEvap" + s, {c.pe, c.pe});
            Add("real_transpiration" + s, {0, 0});
            if (c.landuse > kNodata) {
                pt0 += c.pt;
                pe0 += c.pe;
            }
        }
        Add("pot_transpiration0", {pt0, pt0});
        Add("potential_InterceptionEvap0", {pe0, pe0});
        Add("real_transpiration0", {0, 0});
        if (!input.empty()) Add(input, {water, water});
        settings.geometry = GridGeometry{2, 1, 0, 0, 100, kNodata};
        settings.pool = &pool;
        // The settings hold plain pointers into these vectors, which therefore may not be resized
        // after the constructor.
        settings.zonecodemap = codemap.data();
        settings.zonetable = zones.data();
        settings.rowrange = rows.data();
        settings.nzones = 1;
        settings.maxzonecode = 1;
        settings.reportinterval = 1;
        settings.landuse = landuse.data();
        settings.end = Date{24, 31, 12, 2001};
    }
    // A failed start leaves a model object too, so both release calls must also work on a model
    // that stopped during its set-up.
    ~InterceptionBasin() {
        if (model) {
            model->ReleaseTracers();
            model->ReleaseMemory();
        }
    }

    // Takes the first unnamed slot of the pool. The matrix has rows 0 to 1 and columns 0 to 2, but
    // only columns 1 and 2 of row 1 are cells.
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
    // Also finds the grids that the model puts into the pool, such as throughfall0. An unknown
    // name throws 33, which fails the test.
    FloatMatrix& Grid(const std::string& name) {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return *pool[k].grid;
        throw 33;
    }
    float At(const std::string& name, int col = 1) { return Grid(name)[1][col]; }

    // The rows carry no keys, so their order is fixed. SIdicke is text to let the start-up cases
    // write unreadable values.
    static std::string Section(int method, const std::string& sidicke = "0.25", const std::string& si = "si.grd") {
        return "[interception_model]\n1\n1440\n" + std::to_string(method) +
               "\nthrough.grd\n0\nthrough.sta 0\nei.grd\n0\nei.sta 0\n" + si + "\n0\nsi.sta 0\n" + sidicke +
               "\n0\n[next]\n";
    }
    int Build(const std::string& section) {
        const auto path = dir.path() / "run.cntrl";
        // The temporary stream closes the file at the end of this statement, before the model's
        // constructor reads it.
        std::ofstream(path) << section;
        settings.controlfile = path.string();
        model = std::make_unique<interzeptionsmodellklasse>(status, log, nullptr, 0, "interception_model", settings);
        return status;
    }
    void Step(long day = 1) { model->RunTimeStep(24, day, 6, 2001); }
};

}  // namespace

// The daily HAUDE cell: potential transpiration 0.9165, P 10, leaf area 2, cover 0.8.
TEST(Interception, OneLayerFillsOverflowsAndEvaporates) {
    struct Case {
        const char* name;
        std::vector<float> caps;
        LayerCell layer;
        float throughfall, evaporation, storage, throughfall2;
    };
    // With IntercepCap 0.5 the capacity is leaf area 2 x 0.5 = 1 mm. Of 10 mm the cover catches 8
    // and lets 2 pass; 7 overflow, so 9 fall through. Evaporation takes 0.9165 and leaves 0.0835,
    // so on day 2 the overflow is 7.0835 and the throughfall 9.0835. A negative IntercepCap makes
    // SIdicke count instead: 2 x 0.25 = 0.5 mm, which evaporates completely because the demand is
    // larger.
    const Case cases[] = {
        {"IntercepCap 0.5", {0.5f}, {}, 9.0f, 0.9165f, 0.0835f, 9.0835f},
        {"no IntercepCap: SIdicke", {-1}, {}, 9.5f, 0.5f, 0, 9.5f},
        {"IntercepCap 0", {0}, {}, 10, 0, 0, 10},
        {"no cover", {0.5f}, {1, 2, 0}, 10, 0, 0, 10},
        // A position outside the land-use table: no vegetation, the water passes.
        {"no land use", {0.5f}, {kNodata}, 10, 0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterceptionBasin b({c.layer}, c.caps);
        ASSERT_EQ(b.Build(InterceptionBasin::Section(1)), 0) << b.log.str();
        b.Step();
        EXPECT_NEAR(b.At("throughfall0"), c.throughfall, 1e-5);
        EXPECT_NEAR(b.At("throughfall1"), c.throughfall, 1e-5);
        EXPECT_NEAR(b.At("interception_evaporation0"), c.evaporation, 1e-5);
        EXPECT_NEAR(b.At("interception_storage0"), c.storage, 1e-5);
        EXPECT_NEAR(b.At("interception_storage1"), c.storage, 1e-5);
        // The potential transpiration loses the evaporation; layer 0 follows layer 1.
        EXPECT_NEAR(b.At("pot_transpiration1"), 0.9165f - c.evaporation, 1e-6);
        EXPECT_EQ(b.At("pot_transpiration0"), b.At("pot_transpiration1"));
        // The step has reduced this grid in place, so the second day is given its full demand
        // again.
        b.Grid("pot_transpiration1")[1][1] = 0.9165f;
        b.Step(2);
        EXPECT_NEAR(b.At("throughfall0"), c.throughfall2, 1e-5);
    }
}

TEST(Interception, InputWaterAndMethodOfOneLayer) {
    // The snow-pack outflow is preferred to the precipitation.
    {
        // Of 4 mm, 0.8 pass the cover and 3.2 - 1 = 2.2 overflow, together 3 mm; the 10 mm of
        // precipitation would give 9.
        InterceptionBasin b({LayerCell{}}, {0.5f}, "snowcover_outflow", 4);
        b.Add("precipitation", {10, 10});
        ASSERT_EQ(b.Build(InterceptionBasin::Section(1)), 0) << b.log.str();
        b.Step();
        EXPECT_NEAR(b.At("throughfall0"), 0.2f * 4 + 2.2f, 1e-5);
    }
    // With one layer method 2 still takes the potential transpiration as its limit.
    {
        LayerCell c;
        // The low demand tells the two limits apart: an evaporation of 0.1 would mean that method
        // 2 had used it.
        c.pe = 0.1f;
        InterceptionBasin b({c});
        ASSERT_EQ(b.Build(InterceptionBasin::Section(2)), 0) << b.log.str();
        b.Step();
        EXPECT_NEAR(b.At("interception_evaporation0"), 0.9165f, 1e-6);
        EXPECT_EQ(b.At("pot_transpiration0"), 0.0f);
    }
}

TEST(Interception, SeveralLayersPassTheWaterDownByMethod) {
    // Layer 1: cap 2 x 0.5 = 1, layer 2 (leaf area 1, cover 0.5): cap 1 x 0.2 = 0.2, and the
    // potential transpiration 0.3 / 0.1 of each layer; 10 mm arrive.
    const LayerCell top{1, 2, 0.8f, 0.3f, 0.1f};
    const LayerCell bottom{2, 1, 0.5f, 0.3f, 0.1f};
    struct Case {
        const char* name;
        int method;
        std::vector<LayerCell> layers;
        // e1 and e2 are the evaporation of the top and the lowest layer, t1 and t0 the water below
        // layer 1 and below all layers; s0 and pt0 are sums over the layers.
        float e1, e2, t1, t0, s0, pt0;
    };
    // Layer 1 passes 9 mm; layer 2 passes 4.5 + overflow 4.5 - 0.2 = 8.8.
    const Case cases[] = {
        {"method 1: the transpiration is the limit", 1, {top, bottom}, 0.3f, 0.2f, 9, 8.8f, 0.7f, 0.1f},
        {"method 2: the interception demand, the transpiration loses at most itself", 2, {top, bottom}, 0.1f, 0.1f, 9,
         8.8f, 1.0f, 0.4f},
        {"method 3: no evaporation", 3, {top, bottom}, 0, 0, 9, 8.8f, 1.2f, 0.6f},
        // An empty middle layer passes the water of layer 1 on to layer 3.
        {"empty middle layer", 1, {top, LayerCell{kNodata, kNodata, kNodata, 0, 0}, bottom}, 0.3f, 0.2f, 9, 8.8f,
         0.7f, 0.1f},
    };
    // In method 1 layer 1 keeps 1 - 0.3 = 0.7 mm and layer 2 gives up all of its 0.2, so 0.7 stay
    // stored and 0.6 - 0.5 = 0.1 of the transpiration is left. Method 2 takes 0.1 from each layer:
    // 0.9 + 0.1 = 1.0 stored, 0.6 - 0.2 = 0.4 left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterceptionBasin b(c.layers, {0.5f, 0.2f});
        ASSERT_EQ(b.Build(InterceptionBasin::Section(c.method)), 0) << b.log.str();
        b.Step();
        const int n = static_cast<int>(c.layers.size());
        EXPECT_NEAR(b.At("interception_evaporation1"), c.e1, 1e-6);
        EXPECT_NEAR(b.At("interception_evaporation" + std::to_string(n)), c.e2, 1e-6);
        EXPECT_NEAR(b.At("throughfall1"), c.t1, 1e-5);
        EXPECT_NEAR(b.At("throughfall0"), c.t0, 1e-5);
        EXPECT_NEAR(b.At("interception_storage0"), c.s0, 1e-6);
        EXPECT_NEAR(b.At("interception_evaporation0"), c.e1 + c.e2, 1e-6);
        EXPECT_NEAR(b.At("pot_transpiration0"), c.pt0, 1e-6);
        // The empty layer reports a throughfall of 0 although 9 mm pass through it to layer 3.
        if (n == 3) {
            EXPECT_EQ(b.At("throughfall2"), 0.0f);
            EXPECT_EQ(b.At("interception_storage2"), 0.0f);
        }
    }
}

TEST(Interception, GlacierCellPassesTheWaterAndEmptiesItsStorage) {
    InterceptionBasin b({LayerCell{}});
    b.Add("ice_firn", {1, 0});  // cell 2 carries 0: an ordinary cell
    ASSERT_EQ(b.Build(InterceptionBasin::Section(1)), 0) << b.log.str();
    b.Step();
    // Water is put into the storage by hand to show that step 2 clears it. The throughfall is 10
    // and not 10.7, so the 0.7 mm are not added to it.
    b.Grid("interception_storage1")[1][1] = 0.7f;
    b.Step(2);
    EXPECT_EQ(b.At("throughfall0"), 10.0f);
    EXPECT_EQ(b.At("interception_storage1"), 0.0f);
    EXPECT_EQ(b.At("interception_evaporation0"), 0.0f);
    EXPECT_NEAR(b.At("throughfall0", 2), 9.0835f, 1e-5);
}

TEST(Interception, TracersFollowTheStorage) {
    // One tracer that does not evaporate and one that does, both 2 in the input water.
    InterceptionBasin b({LayerCell{}});
    b.Add("concflux_tracer_1_input", {2, 2});
    b.Add("concflux_tracer_2_input", {2, 2});
    b.tracers.resize(3);
    for (int t = 1; t <= 2; ++t) {
        b.tracers[static_cast<std::size_t>(t)].name = t == 1 ? "chl" : "oxy";
        b.tracers[static_cast<std::size_t>(t)].max_conc = 100;
        // Appending an empty name gives the path a trailing separator, so that a file name can
        // follow directly.
        b.tracers[static_cast<std::size_t>(t)].path = (b.dir.path() / "").string();
    }
    b.tracers[2].evaporating = 1;
    ASSERT_EQ(b.Build(InterceptionBasin::Section(1)), 0) << b.log.str();
    int status = -1;
    b.model->InitTracers(status, 2, b.tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << b.log.str();
    b.Step();
    // 8 mm enter the storage with 16 units, 7 of them overflow with 14: 2 units stay in the
    // 0.0835 mm left after evaporation, so the concentration rises; the throughfall carries 2.
    EXPECT_NEAR(b.At("concstor_tracer_1_interception_model"), 2.0f, 1e-5);
    // The throughfall mixes 2 mm that pass the cover with 7 mm of overflow, both at concentration
    // 2: 18 units in 9 mm.
    EXPECT_NEAR(b.At("concflux_tracer_1_interception_model"), 2.0f, 1e-5);
    EXPECT_NEAR(b.At("concstor_tracer_2_interception_model"), 2.0f, 1e-5);
    EXPECT_NEAR(b.At("concflux_tracer_2_interception_model"), 2.0f, 1e-5);

    // Without an input concentration grid the tracer set-up stops with 33.
    InterceptionBasin none({LayerCell{}});
    ASSERT_EQ(none.Build(InterceptionBasin::Section(1)), 0);
    none.model->InitTracers(status, 2, b.tracers.data(), nullptr, 0);
    EXPECT_EQ(status, 33);
}

TEST(Interception, LayerFileNames) {
    InterceptionBasin b({LayerCell{}, LayerCell{}}, {0.5f});
    // The dot in the directory name checks that the layer suffix goes before the extension of the
    // file name and not at the first dot of the path.
    ASSERT_EQ(b.Build(InterceptionBasin::Section(1, "0.25", "run.v1/SI.asc")), 0) << b.log.str();
    // The names are collected in pool order, so the test also fixes that layer 0, which keeps the
    // configured name, comes first.
    std::vector<std::string> names;
    for (int k = 1; k < gridpool::kFull; ++k)
        if (b.pool[k].name.rfind("interception_storage", 0) == 0) names.push_back(b.pool[k].filename);
    EXPECT_EQ(names, (std::vector<std::string>{"run.v1/SI.asc", "run.v1/SI_Layer_1.asc", "run.v1/SI_Layer_2.asc"}));
    // A name without an extension gets the suffix in front.
    EXPECT_EQ(LayerFileName("SIgrid", 2), "_Layer_2SIgrid");
}

TEST(Interception, StartUpErrors) {
    struct Case {
        const char* name;
        std::string section;
        std::string input;
        int status;
    };
    // A grid missing from the pool gives 33, an unusable control-file section 17.
    const Case cases[] = {
        {"no input water", InterceptionBasin::Section(1), "", 33},
        {"unreadable SIdicke", InterceptionBasin::Section(1, "thick"), "precipitation", 17},
        {"negative SIdicke", InterceptionBasin::Section(1, "-0.1"), "precipitation", 17},
        {"missing row", "[interception_model]\n1\n1440\n1\nthrough.grd\n", "precipitation", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterceptionBasin b({LayerCell{}}, {0.5f}, c.input);
        EXPECT_EQ(b.Build(c.section), c.status) << b.log.str();
    }
    // A missing evapotranspiration grid (the model off) stops with 33.
    InterceptionBasin b({LayerCell{}});
    // The model looks grids up by name, so renaming the slot hides the grid; this has to happen
    // before Build.
    for (int k = 1; k < gridpool::kFull; ++k)
        if (b.pool[k].name == "potential_InterceptionEvap1") b.pool[k].name = "other";
    EXPECT_EQ(b.Build(InterceptionBasin::Section(1)), 33);
    EXPECT_NE(b.log.str().find("potential_InterceptionEvap1 not found in memory"), std::string::npos) << b.log.str();
}
