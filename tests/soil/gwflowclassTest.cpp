// The groundwater model on hand-made states: grids in a pool of its own, the section in a control
// file of a temporary folder, and the stages of the step called one by one.

#include "soil/gwflowclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/GroundwaterSection.h"
#include "support/TestModelObject.h"

namespace {

constexpr float kNodata = -9999.0f;

class GwProbe : public gwflowclass {
public:
    using gwflowclass::gwflowclass;
    Layer& At(int i) { return layers[static_cast<std::size_t>(i)]; }
    // The head of the step's solve.
    double Solved(int i, long r, long c) { return At(i).head[Cell(r, c)]; }
    // Tiles of the sweep; small grids shared among threads as well.
    void Tiles(long rows, long cols) {
        tilerows = rows;
        tilecols = cols;
        minteamcells = 0;
    }
    // The step up to the sweeps.
    void StartStep() {
        ComputeLeakage();
        StartLayers();
        ComputeTransmissivities();
        PrepareSweepTerms();
    }
    using gwflowclass::ComputeLeakage;
    using gwflowclass::Layer;
    using gwflowclass::StoreHeads;
    using gwflowclass::MixTracers;
    using gwflowclass::StartLayers;
    FloatMatrix& Concentration(int tracer, int layer) {
        return tracers[static_cast<std::size_t>(tracer)].layers[static_cast<std::size_t>(layer)].conc;
    }
};

// A basin of nrows x ncols cells of 1 m with n layers: elevation 100 m, the water table 5 m
// below it, layers 10 m thick, k 1e-4, S 0.1, kolmation 0, free cells; daily steps.
struct World {
    TempDir dir;
    TestModelObject host;
    std::vector<std::unique_ptr<FloatMatrix>> owned;
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    std::vector<int> codemap = {0, 1};
    std::vector<statinfo> reg = std::vector<statinfo>(kStatinfoEntries);
    std::vector<tracerinfo> tracers = std::vector<tracerinfo>(2);
    SubmodelSettings settings;
    std::ostringstream log;
    int status = -1;
    GroundwaterSection section;
    std::unique_ptr<GwProbe> model;

    World(int nrows, int ncols, int n) : host(nrows, ncols) {
        zones[1].zonenwert = 1;
        Add("[elevation_model]", 100);
        Add("groundwater_recharge", 0);
        Add("groundwater_distance", -5);
        Add("soil_types", 1);
        Add("baseflow", 0);
        for (int i = 1; i <= n; ++i) {
            const std::string k = std::to_string(i);
            Add("aquifer_thickness_" + k, 10);
            Add("gw_k_x_" + k, 1e-4f);
            Add("gw_k_y_" + k, 1e-4f);
            Add("gw_storage_coeff_" + k, 0.1f);
            Add("gw_boundary_fix_h_" + k, kNodata);
            Add("gw_boundary_fix_q_" + k, kNodata);
            if (i < n) Add("gw_kolmation_" + k, 0);
        }
        section.layers = std::to_string(n);
        section.layerlines.clear();
        for (int i = 1; i <= n; ++i) {
            const std::string k = std::to_string(i);
            section.layerlines.push_back({"h" + k + ".grd", "0", "x" + k + ".grd", "0", "y" + k + ".grd", "0"});
        }
        tracers[1].name = "chl";
        tracers[1].statext = "sta";
        tracers[1].gridext = "grd";
        tracers[1].gwini = 2;
        settings.controlfile = "ctl";
        settings.reportinterval = 1000;
        settings.pool = &host.Pool();
        settings.zonecodemap = codemap.data();
        settings.zonetable = zones.data();
        settings.rowrange = host.Rows().data();
        settings.nzones = 1;
        settings.maxzonecode = 1;
        settings.geometry = host.GetGeometry();
        settings.end = Date{24, 31, 12, 2001};
    }
    ~World() {
        if (model) {
            model->ReleaseTracers();
            model->ReleaseMemory();
        }
    }

    void Add(const std::string& name, float value) {
        const GridGeometry& g = host.GetGeometry();
        owned.push_back(std::make_unique<FloatMatrix>(host.matrix(0, g.nrows, 0, g.ncols)));
        host.RegisterGrid(host.Pool().FirstWithoutName(), name, owned.back().get(), nullptr, 1, name, 0);
        Set(name, value);
    }
    FloatMatrix& Grid(const std::string& name) {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (host.Pool()[k].name == name) return *host.Pool()[k].grid;
        throw std::runtime_error("no grid " + name);
    }
    void Set(const std::string& name, float value) {
        FloatMatrix& g = Grid(name);
        for (long r = 1; r <= host.GetGeometry().nrows; ++r)
            for (long c = 1; c <= host.GetGeometry().ncols; ++c) g[r][c] = value;
    }
    GwProbe& Build() {
        std::ofstream("ctl") << "[groundwater_flow]\n" << section.Text();
        model = std::make_unique<GwProbe>(status, log, &reg, kStatinfoCapacity, "groundwater_flow", settings,
                                          nullptr);
        EXPECT_EQ(status, 0) << log.str();
        return *model;
    }
};

}  // namespace

// A dry side of a face borrows the wet side's transmissivity while its conductivity is positive;
// with conductivity 0 the face closes; two wet sides give the harmonic mean; the grid edge is closed.
TEST(GroundwaterFlow, FaceTransmissivities) {
    struct Case {
        const char* what;
        float head1, k1;  // cell 1 (cell 2: head 95, k 1e-4, saturated thickness 5)
        float tx;
    } cases[] = {
        {"dry cell borrows", 80, 1e-4f, 5e-4f},
        {"dry cell without conductivity", 80, 0, 0},
        {"both wet", 100, 3e-4f, static_cast<float>(2 * 3e-3 * 5e-4 / (3e-3 + 5e-4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w(1, 2, 1);
        w.Grid("gw_k_x_1")[1][1] = c.k1;
        GwProbe& m = w.Build();
        m.At(1).h[1][1] = c.head1;
        m.At(1).h[1][2] = 95;
        m.ComputeTransmissivities();
        EXPECT_FLOAT_EQ(m.At(1).tx[1][1], c.tx);
        EXPECT_EQ(m.At(1).tx[1][2], 0.0f);
        EXPECT_EQ(m.At(1).ty[1][1], 0.0f);
    }
}

// The head difference between two layers enters the leakage cut to plus or minus 1 m.
TEST(GroundwaterFlow, LeakageIsClampedToOneMetre) {
    const float kol = 2e-9f;
    struct Case {
        float lower;  // head of layer 2 below a layer-1 head of 100
        float leakage;
    } cases[] = {{103, kol}, {100.4f, static_cast<float>(kol * (100.4f - 100.0))}, {97, -kol}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower);
        World w(1, 1, 2);
        w.Set("gw_kolmation_1", kol);
        GwProbe& m = w.Build();
        m.At(1).h[1][1] = 100;
        m.At(2).h[1][1] = c.lower;
        m.ComputeLeakage();
        EXPECT_FLOAT_EQ(m.At(1).leakage[1][1], c.leakage);
        EXPECT_EQ(m.At(2).leakage[1][1], 0.0f);
    }
}

// An isolated cell moves by q dt / S; a cell confined at the step start counts a fiftieth of its
// change towards convergence.
TEST(GroundwaterFlow, ConfinedChangeCountsAFiftieth) {
    struct Case {
        const char* what;
        float distance;  // water table below the surface (the top of layer 1)
        double weighted;
    } cases[] = {{"confined", 0, 0.001}, {"unconfined", -5, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w(1, 1, 1);
        w.Set("groundwater_distance", c.distance);
        w.Set("gw_storage_coeff_1", 1e-4f);
        w.Set("gw_boundary_fix_q_1", static_cast<float>(0.05 * 1e-4 / 86400));
        GwProbe& m = w.Build();
        m.StartStep();
        EXPECT_NEAR(m.SweepLayerHeads(1), c.weighted, c.weighted * 1e-4);
        EXPECT_NEAR(m.Solved(1, 1, 1), 100 + c.distance + 0.05, 1e-4);
    }
}

// A cell without storage and with closed faces keeps its head instead of dividing by zero; its
// baseflow stays 0 and no NaN reaches a neighbour.
TEST(GroundwaterFlow, CellWithoutEquationKeepsItsHead) {
    World w(1, 3, 1);
    w.Grid("gw_storage_coeff_1")[1][2] = 0;
    for (const char* k : {"gw_k_x_1", "gw_k_y_1"}) w.Grid(k)[1][2] = 0;
    GwProbe& m = w.Build();
    m.RunTimeStep(24, 1, 1, 2000);
    for (long c = 1; c <= 3; ++c) {
        EXPECT_EQ(m.At(1).h[1][c], 95.0f) << c;
        EXPECT_EQ(w.Grid("baseflow")[1][c], 0.0f) << c;
    }
}

// With adaptive relaxation the first sweep of a step uses the factor 1 everywhere (the previous
// sweep's head equals the current one); later factors lie in (0, 2].
TEST(GroundwaterFlow, AdaptiveRelaxationStartsWithFactorOne) {
    World w(1, 6, 1);
    w.section.sor = "0";
    FloatMatrix& fix = w.Grid("gw_boundary_fix_h_1");
    fix[1][1] = 94;
    fix[1][6] = 90;
    GwProbe& m = w.Build();
    m.StartStep();
    m.SweepLayerHeads(1);
    EXPECT_EQ(m.At(1).sorcount, 4);
    EXPECT_EQ(m.At(1).sorsum, 4.0);
    for (int s = 0; s < 5; ++s) {
        m.SweepLayerHeads(1);
        const double mean = m.At(1).sorsum / static_cast<double>(m.At(1).sorcount);
        EXPECT_GT(mean, 0);
        EXPECT_LE(mean, 2);
    }
}

// The wavefront of tiles gives the iterates of the natural row order, bit for bit, with the
// same relaxation sums.
TEST(GroundwaterFlow, TiledSweepsMatchTheNaturalOrder) {
    auto solve = [](long tile, std::vector<double>& heads, double& sum) {
        World w(37, 45, 1);
        w.section.sor = "0";
        FloatMatrix& fix = w.Grid("gw_boundary_fix_h_1");
        for (long r = 1; r <= 37; ++r) fix[r][1] = 90 + static_cast<float>(r % 7);
        for (long c = 1; c <= 45; ++c) fix[37][c] = 92;
        FloatMatrix& k = w.Grid("gw_k_x_1");
        for (long r = 1; r <= 37; ++r)
            for (long c = 1; c <= 45; ++c) k[r][c] = 1e-4f * static_cast<float>(1 + (r * c) % 5);
        GwProbe& m = w.Build();
        m.Tiles(tile, tile);
        m.StartStep();
        sum = 0;
        for (int s = 0; s < 10; ++s) {
            m.SweepLayerHeads(1);
            sum += m.At(1).sorsum;
        }
        heads.clear();
        for (long r = 1; r <= 37; ++r)
            for (long c = 1; c <= 45; ++c) heads.push_back(m.Solved(1, r, c));
    };
    std::vector<double> natural, tiled;
    double naturalsum = 0, tiledsum = 0;
    solve(1000, natural, naturalsum);
    solve(8, tiled, tiledsum);
    EXPECT_EQ(tiled, natural);
    EXPECT_NEAR(tiledsum, naturalsum, 1e-9);
}

// Near 640 m a float step of a head is 6e-5 m. A step that moves every cell of a closed layer
// by less than half of that keeps the layer's water: every stored head is one of the two floats
// around the solved head, and the stored heads hold the solved water within half a float step of
// one cell, where rounding each head to its nearest float would lose the rise of every cell.
TEST(GroundwaterFlow, StoredHeadsKeepTheSolvedWater) {
    World w(9, 11, 1);
    w.Set("[elevation_model]", 640);
    w.Set("gw_storage_coeff_1", 0.15f);
    GwProbe& m = w.Build();
    m.StartStep();
    auto& y = m.At(1);
    double solved = 0, stored = 0, nearest = 0;
    for (long r = 1; r <= 9; ++r)
        for (long c = 1; c <= 11; ++c) {
            // Solved heads 0.3 to 0.45 of a float step above the start: each nearest float lies below.
            const double x = 635.0 + 6.103515625e-05 * (0.3 + 0.15 * ((r * 7 + c * 3) % 11) / 10.0);
            y.head[static_cast<std::size_t>(r * 12 + c)] = x;
            solved += x;
            nearest += static_cast<float>(x);
        }
    m.StoreHeads(y, 1, 9);
    for (long r = 1; r <= 9; ++r)
        for (long c = 1; c <= 11; ++c) {
            const double x = m.Solved(1, r, c);
            const float h = y.h[r][c];
            EXPECT_LE(std::fabs(h - x), 6.103515625e-05) << r << " " << c;
            stored += h;
        }
    EXPECT_LE(std::fabs(stored - solved), 0.5 * 6.103515625e-05);
    EXPECT_GT(std::fabs(nearest - solved), 20 * 6.103515625e-05);
}

// Tracer mixing: without flow a cell keeps its concentration; a cell without saturated thickness
// (its water balance not above 0) gets concentration 0. Every layer starts at the groundwater's
// start value.
TEST(GroundwaterFlow, TracerMixing) {
    World w(1, 2, 2);
    GwProbe& m = w.Build();
    int st = -1;
    m.InitTracers(st, 1, w.tracers.data(), &w.reg, kStatinfoCapacity);
    ASSERT_EQ(st, 0) << w.log.str();
    EXPECT_EQ(m.Concentration(1, 1)[1][2], 2.0f);
    EXPECT_EQ(m.Concentration(1, 2)[1][2], 2.0f);
    // Cell 2 of layer 1 dry at the start and at the end.
    for (FloatMatrix* g : {&m.At(1).h0, &m.At(1).h}) (*g)[1][2] = 80;
    for (FloatMatrix* g : {&m.At(1).fx, &m.At(1).fy, &m.At(2).fx, &m.At(2).fy}) (*g)[1][1] = (*g)[1][2] = 0;
    m.MixTracers();
    EXPECT_FLOAT_EQ(m.Concentration(1, 1)[1][1], 2.0f);
    EXPECT_EQ(m.Concentration(1, 1)[1][2], 0.0f);
    EXPECT_FLOAT_EQ(m.Concentration(1, 2)[1][2], 2.0f);
}

// With no control-point row buffered, flushing leaves the file and the log alone.
TEST(GroundwaterFlow, FlushWithoutRowsPrintsNothing) {
    World w(2, 2, 1);
    w.section.controlcell = "1 1";
    GwProbe& m = w.Build();
    const std::string header = [] {
        std::ifstream in("cp.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    EXPECT_EQ(header, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][1][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t"
                      "[lr: 1, up]\t[lr: 1, down]\t\n");
    const std::string before = w.log.str();
    m.FlushBuffers();
    EXPECT_EQ(w.log.str(), before);
    std::ifstream in("cp.txt");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), header);
}
