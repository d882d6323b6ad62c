// The column operations of the soil model on hand-built columns: ten layers of 0.1 m under a
// surface at 500 m, one or two soil types, a one-hour step, no grid pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/StringHelpers.h"
#include "framework/riverflow_table.h"
#include "framework/tracerinfo.h"
#include "settings/landuseinfo.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

constexpr float kNodata = -9999.0f;

class ColumnProbe : public unsatzonmodellklasse {
public:
    explicit ColumnProbe(std::ostream& log) : unsatzonmodellklasse(log) {}
    using modelobject::geometry;
    using teilmodellklasse::dt;
    using teilmodellklasse::landuse;
    using teilmodellklasse::method;
    using teilmodellklasse::ntracers;
    using teilmodellklasse::soil;
    using teilmodellklasse::tracertable;
    using unsatzonmodellklasse::claydepth;
    using unsatzonmodellklasse::dParameterMinStep;
    using unsatzonmodellklasse::drainagedepth;
    using unsatzonmodellklasse::externaltable;
    using unsatzonmodellklasse::flussdichte;
    using unsatzonmodellklasse::groundwater;
    using unsatzonmodellklasse::kelsqlat;
    using unsatzonmodellklasse::ksat_clay;
    using unsatzonmodellklasse::maxponding;
    using unsatzonmodellklasse::NL;
    using unsatzonmodellklasse::nveg;
    using unsatzonmodellklasse::Q0;
    using unsatzonmodellklasse::pottranspiration;
    using unsatzonmodellklasse::snowsolid;
    using unsatzonmodellklasse::SnowRunoff_fraction;
    using unsatzonmodellklasse::srf;
};

void FillSoil(soilinfo& s, int layers, double ksat, double alpha) {
    const std::size_t n = static_cast<std::size_t>(layers) + 1;
    s.nlayers = layers;
    s.thickness.assign(n, 0.1);
    s.theta_sat.assign(n, 0.4);
    s.theta_res.assign(n, 0.05);
    s.alpha.assign(n, alpha);
    s.Par_n.assign(n, 2);
    s.m.assign(n, 0.5);
    s.Par_tau.assign(n, 0.5);
    s.ksat.assign(n, ksat);
    s.maxratio = 1000;
    s.PMacroThresh = 1000.0 / 3600000;
    s.MacroCapacity = 0;
    s.MacroDepth = 1;
    s.CapacityRedu = 1;
    for (int l = 0; l <= layers; ++l) s.BuildVanGenuchtenTables(l);
}

// One column of NL layers (soil type 1, or 2 of a second, coarser soil) in a probe module.
struct Column {
    std::ostringstream log;
    std::unique_ptr<ColumnProbe> m;
    std::vector<soilinfo> soils = std::vector<soilinfo>(3);
    std::vector<landuseinfo> uses = std::vector<landuseinfo>(2);
    std::vector<float> theta, h, z, q;
    SoilColumnWork w;
    SoilCell cell;
    FloatMatrix present;  // stands for an optional grid that exists

    explicit Column(int layers = 10, double ksat = 1e-6, int nveg = 1)
        : m(std::make_unique<ColumnProbe>(log)), w(layers, nveg, 2) {
        soils[0].code = 2;
        FillSoil(soils[1], layers, ksat, 2);
        FillSoil(soils[2], layers, ksat * 10, 4);
        uses[0].code = 1;
        uses[1].RootDist = 0;
        uses[1].HReduDry = 3.45f;
        uses[1].TReduWet = 0.95f;
        uses[1].LimitReduWet = 0.5f;
        m->soil = soils.data();
        m->landuse = uses.data();
        m->NL = layers;
        m->nveg = nveg;
        m->method = 2;
        m->dt = 60;
        m->geometry.cellsize = 100;
        m->geometry.nodata = kNodata;
        m->flussdichte.assign(2, 0.0f);
        m->Q0.assign(2, 0.0f);
        m->kelsqlat.assign(2, 0.0f);
        m->SnowRunoff_fraction.assign(2, 0.0f);
        m->PrepareColumnTables();
        present = m->matrix(0, 1, 0, 1);
        const std::size_t n = static_cast<std::size_t>(layers) + 1;
        theta.assign(n, 0.3f);
        h.assign(n, 0.0f);
        q.assign(n, 0.0f);
        z.assign(n, 500.0f);
        for (int l = 1; l <= layers; ++l) z[static_cast<std::size_t>(l)] = static_cast<float>(500.0 - 0.1 * l);
        cell.zone = 1;
        cell.soiltype = 1;
        cell.theta = theta.data();
        cell.h = h.data();
        cell.z = z.data();
        cell.q = q.data();
        cell.gwlevel = static_cast<float>(layers);
        cell.gwdistance = static_cast<float>(-0.1 * layers);
        w.ResetCell();
        for (int k = 1; k <= nveg; ++k) w.landuse[static_cast<std::size_t>(k)] = kNodata;
    }
    const soilinfo& Soil() const { return soils[static_cast<std::size_t>(cell.soiltype)]; }
    // Heads of the stored state, then a sub-step's count and the work arrays from theta.
    void StartSubStep() {
        m->ComputeSubSteps(w, cell);
        w.ResetSubStep();
        for (std::size_t l = 0; l < theta.size(); ++l) {
            q[l] = 0;
            w.theta0[l] = w.thetastar[l] = w.thetahat[l] = theta[l];
        }
        h[0] = z[0];
        for (int l = 1; l <= m->NL; ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            h[L] = static_cast<float>(0.5 * (z[L - 1] + z[L]) - Soil().SuctionFromTheta(l, theta[L]));
        }
    }
    double Water() const {
        double s = 0;
        for (int l = 1; l <= m->NL; ++l) s += theta[static_cast<std::size_t>(l)] * 0.1;
        return s;
    }
    void Picard(std::string& lines) { m->RunPicardIteration(w, cell, 1, 6, 12, lines); }
    // A groundwater surface at the centre of layer G, the layers above in equilibrium with it (every
    // head at the surface's height).
    void Hydrostatic(int G) {
        const double c = 0.5 * (z[static_cast<std::size_t>(G) - 1] + z[static_cast<std::size_t>(G)]);
        for (int l = 1; l <= m->NL; ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            const double cl = 0.5 * (z[L - 1] + z[L]);
            theta[L] = l < G ? static_cast<float>(Soil().ThetaFromSuction(l, cl - c)) : 0.4f;
            h[L] = static_cast<float>(c);
        }
        cell.gwlevel = static_cast<float>(G);
        cell.gwdistance = static_cast<float>(c - z[0]);
    }
};

// ---------------------------------------------------------------- water movement

TEST(SoilColumnMovement, HydrostaticColumnKeepsItsWaterContents) {
    for (int G : {3, 6, 9}) {
        Column c;
        c.Hydrostatic(G);
        const std::vector<float> before = c.theta;
        c.StartSubStep();
        std::string lines;
        c.Picard(lines);
        for (int l = 1; l <= 10; ++l)
            EXPECT_NEAR(c.theta[static_cast<std::size_t>(l)], before[static_cast<std::size_t>(l)], 2e-5)
                << "G " << G << " layer " << l;
        EXPECT_EQ(lines, "");
    }
}

TEST(SoilColumnMovement, OneSubStepConservesWater) {
    struct Case {
        const char* name;
        float P;       // m/s offered at the surface
        float tanbeta;  // slope for interflow
        double ksatratio;  // Ks of the lower layers relative to the upper five
    };
    const Case cases[] = {{"wetting", static_cast<float>(5.0 / 3600000), 0, 1},
                          {"heavy rain on a wet column", static_cast<float>(50.0 / 3600000), 0, 1},
                          {"drying by interflow", 0, 0.3f, 0.1}};
    for (const Case& k : cases) {
        Column c;
        c.m->flussdichte[1] = 5;
        for (int l = 6; l <= 10; ++l) c.soils[1].ksat[static_cast<std::size_t>(l)] *= k.ksatratio;
        c.Hydrostatic(9);
        if (k.P > 1e-5f) c.theta[1] = c.theta[2] = 0.395f;
        c.cell.tanbeta = k.tanbeta;
        c.StartSubStep();
        c.w.P = k.P;
        const double before = c.Water();
        std::string lines;
        c.Picard(lines);
        double lateral = 0;
        for (int l = 1; l <= 10; ++l) lateral += c.w.I[static_cast<std::size_t>(l)];
        const double boundary = (c.q[10] - c.q[0] - lateral) * c.w.dt;
        EXPECT_NEAR(c.Water() - before, boundary, 1e-6) << k.name;
        if (k.P > 0) {
            EXPECT_GT(c.Water(), before) << k.name;
        }
        if (k.tanbeta > 0) {
            EXPECT_GT(lateral, 0) << k.name;
            EXPECT_LT(c.Water(), before) << k.name;
        }
        if (k.P > 1e-5f) {
            // What the wet top layer rejects raises the surface flux above -P.
            EXPECT_GT(c.q[0], -k.P) << k.name;
            c.m->SplitSurfaceWater(c.w, c.cell);
            EXPECT_NEAR(c.w.QD, k.P + c.q[0], 1e-12) << k.name;
            EXPECT_GT(c.w.QD, 0) << k.name;
        }
    }
}

TEST(SoilColumnMovement, SubStepCount) {
    struct Case {
        const char* name;
        int method;
        float input;
        float G;
        double minstep;
        int soiltype2from;  // layers from here on are of the more conductive soil
        int expected;
    };
    // Ks 1e-4 m/s (0.1 m in 1000 s when saturated), 1e-3 m/s in the more conductive layers.
    const double k1 = [] {
        soilinfo s;
        FillSoil(s, 10, 1e-4, 2);
        return s.ConductivityFromTheta(1, 0.3f);
    }();
    const int dry = static_cast<int>(std::ceil(3600 / (0.1 / (k1 * 1e-3))));
    const Case cases[] = {
        {"method 2", 2, 5, 10, 0, 11, 1},
        {"dry column, limit of the unsaturated layers", 3, 0, 10, 0, 1, dry},
        {"input water: saturated above G", 3, 5, 10, 0, 11, 4},
        {"never shorter than the minimum step", 3, 5, 10, 600, 1, 6},
        {"table in layer 1 still limits by layer 1", 3, 5, 1, 0, 2, 4},
        {"the most conductive layer above G", 3, 5, 5, 0, 4, 36},
        {"layers at or below G do not count", 3, 5, 4, 0, 4, 4},
    };
    ASSERT_GT(dry, 1);
    for (const Case& k : cases) {
        Column c(10, 1e-4);
        c.m->method = k.method;
        c.m->dParameterMinStep = k.minstep;
        for (int l = k.soiltype2from; l <= 10; ++l) c.soils[1].ksat[static_cast<std::size_t>(l)] = 1e-3;
        c.cell.inputwater = k.input;
        c.cell.gwlevel = k.G;
        c.m->ComputeSubSteps(c.w, c.cell);
        EXPECT_EQ(c.w.n, k.expected) << k.name;
        EXPECT_DOUBLE_EQ(c.w.dt, 3600.0 / k.expected) << k.name;
        EXPECT_DOUBLE_EQ(c.w.f, 3600000.0 / k.expected) << k.name;
    }
}

TEST(SoilColumnMovement, InterfaceConductivities) {
    // The clay layer's interfaces take ksat_clay (0 here) whatever the layers' own Ks.
    {
        Column c;
        c.m->claydepth = &c.present;
        c.m->ksat_clay = 0;
        c.cell.claydepth = 0.35f;
        for (int l = 1; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = static_cast<float>(0.2 + 0.015 * l);
        c.StartSubStep();
        c.m->FindClayLayer(c.w, c.cell);
        ASSERT_EQ(c.w.c, 4);
        c.m->ComputeHydraulicHeads(c.w, c.cell, 0);
        c.m->ComputeLayerFluxes(c.w, c.cell);
        EXPECT_EQ(c.q[3], 0.0f);
        EXPECT_EQ(c.q[4], 0.0f);
        EXPECT_NE(c.q[2], 0.0f);
        EXPECT_NE(c.q[5], 0.0f);
    }
    // Relative conductivities further apart than maxratio: the smaller is raised to 1/maxratio
    // of the larger (interface 1 with G = 2 takes the weighted harmonic mean).
    for (double M : {10.0, 1e9}) {
        Column c;
        c.soils[1].maxratio = M;
        c.theta[1] = 0.39f;
        for (int l = 2; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = 0.06f;
        c.cell.gwlevel = 2;
        c.cell.gwdistance = -0.2f;
        c.StartSubStep();
        c.m->ComputeHydraulicHeads(c.w, c.cell, 0);
        c.m->ComputeLayerFluxes(c.w, c.cell);
        const soilinfo& s = c.soils[1];
        double ka = s.ConductivityFromTheta(1, 0.39f);
        double kb = s.ConductivityFromTheta(1, 0.06f);
        ASSERT_GT(ka, kb * 10);
        if (ka > kb * M) kb = ka / M;
        const double Ka = ka * 1e-6;
        const double Kb = kb * 1e-6;
        const double K = Ka * Kb * 0.2 / (Kb * 0.1 + Ka * 0.1);
        const double expected = K * (c.h[1] - c.h[2]) / -0.1;
        EXPECT_NEAR(c.q[1], expected, std::fabs(expected) * 1e-5) << "maxratio " << M;
    }
}

TEST(SoilColumnMovement, LateralOutflow) {
    struct Case {
        const char* name;
        double ksatbelow;  // Ks of layer 2 (layer 1: 1e-5)
        float theta1;
        float drainagedistance;
        bool interflow;
        bool drainage;
    };
    const Case cases[] = {
        {"Ks falls: interflow", 1e-6, 0.35f, 0, true, false},
        {"no fall of Ks: none", 1e-5, 0.35f, 0, false, false},
        {"suction 3.45 m or more: none", 1e-6, 0.07f, 10, false, false},
        {"drains 10 m apart", 1e-5, 0.35f, 10, false, true},
        {"drain spacing 0", 1e-5, 0.35f, 0, false, false},
        {"negative drain spacing", 1e-5, 0.35f, -5, false, false},
        {"infinite drain spacing", 1e-5, 0.35f, std::numeric_limits<float>::infinity(), false, false},
        {"drain spacing not a number", 1e-5, 0.35f, std::numeric_limits<float>::quiet_NaN(), false, false},
    };
    for (const Case& k : cases) {
        Column c;
        c.soils[1].ksat[1] = 1e-5;
        c.soils[1].ksat[2] = k.ksatbelow;
        c.m->PrepareColumnTables();
        c.m->flussdichte[1] = 2;
        c.m->dt = 1;  // a short step keeps the limiter out of it
        c.m->drainagedepth = &c.present;
        c.cell.drainagelevel = 1;
        c.cell.drainagedistance = k.drainagedistance;
        c.cell.tanbeta = 0.5f;
        for (int l = 1; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = k.theta1;
        c.StartSubStep();
        c.m->ComputeHydraulicHeads(c.w, c.cell, 0);
        c.m->ComputeLayerFluxes(c.w, c.cell);
        const soilinfo& s = c.soils[1];
        const double k1 = s.ConductivityFromTheta(1, k.theta1);
        const double avail = std::max(0.0, (k.theta1 - static_cast<float>(s.ThetaFromSuction(1, 3.45))) * 0.1 / 60);
        double expected = 0;
        if (k.interflow) expected += k1 * 1e-5 * 0.1 * 2 * 0.5;
        double D = 0;
        if (k.drainage) D = 2 * k1 * 1e-5 * 0.1 / 10 * 100 / 10;
        expected = std::min(expected + static_cast<float>(D), static_cast<double>(static_cast<float>(avail)));
        EXPECT_NEAR(c.w.I[1], expected, 1e-15) << k.name;
        EXPECT_NEAR(c.w.D, static_cast<float>(D), 1e-15) << k.name;
        if (k.interflow || k.drainage) {
            EXPECT_GT(c.w.I[1], 0) << k.name;
        }
        EXPECT_TRUE(std::isfinite(c.w.D)) << k.name;
    }
}

// Heads after the step of the limiter's test, for checks of its result.
struct AfterStep {
    double Ha, Hb;
};
AfterStep HeadsAfter(const Column& c, int i, double qabove, double flux, double qbelow) {
    const soilinfo& s = c.Soil();
    const double ta = c.w.theta0[static_cast<std::size_t>(i)] + (flux - c.w.I[static_cast<std::size_t>(i)] - qabove) * c.w.dt / 0.1;
    const double tb =
        c.w.theta0[static_cast<std::size_t>(i) + 1] + (qbelow - c.w.I[static_cast<std::size_t>(i) + 1] - flux) * c.w.dt / 0.1;
    const double za = c.z[static_cast<std::size_t>(i)];
    return {(za + c.z[static_cast<std::size_t>(i) - 1]) / 2 - s.SuctionFromTheta(i, ta),
            (za + c.z[static_cast<std::size_t>(i) + 1]) / 2 - s.SuctionFromTheta(i, tb)};
}

TEST(SoilColumnMovement, Limiter) {
    struct Case {
        const char* name;
        double theta0a, theta0b;
        double q;
        double qabove;
        bool cut;             // reversal: cut until the heads meet
        double expected;      // < 0: none given
    };
    const double dt = 3600;
    // Upward flux 1e-5 into layer 3 at 0.395: room (0.4 - 0.395) * 0.1 / 3600 = 1.389e-7 m/s.
    const double room = (0.4 - 0.395) * 0.1 / dt;
    const Case cases[] = {
        {"unreversed flux passes", 0.2, 0.25, 1e-8, 0, false, 1e-8},
        {"reversing upward flux is cut", 0.2, 0.25, 5e-6, 0, true, -1},
        {"reversing downward flux is cut", 0.3, 0.2, -5e-6, 0, true, -1},
        {"upward flux into a saturating layer, rho < 1", 0.395, 0.4, 1e-5, 0, false, room},
        {"upward flux into a saturating layer, rho >= 1", 0.395, 0.4, 1.2e-7, -1e-7, false, -1},
    };
    for (const Case& k : cases) {
        Column c;
        c.theta[3] = static_cast<float>(k.theta0a);
        c.theta[4] = static_cast<float>(k.theta0b);
        c.StartSubStep();
        // Heads of the iteration: the flux follows them.
        // Heads of the iteration: the flux follows them (equal heads: no gradient to reverse).
        const bool saturating = k.theta0a > 0.39;
        c.h[3] = saturating ? 499.5f : (k.q > 0 ? 499.0f : 499.9f);
        c.h[4] = saturating ? 499.5f : (k.q > 0 ? 499.9f : 499.0f);
        const double r = c.m->LimitInterfaceFlux(k.theta0a, k.theta0b, k.qabove, k.q, 0, dt, 3, 1, c.z.data(),
                                                 c.w.I.data(), c.h.data());
        if (k.expected >= 0 || k.q < 0) {
            if (k.cut) {
                EXPECT_LT(std::fabs(r), std::fabs(k.q)) << k.name;
                const AfterStep a = HeadsAfter(c, 3, 0, r, 0);
                EXPECT_LE(std::fabs(a.Hb - a.Ha), 0.001) << k.name;
            } else {
                EXPECT_NEAR(r, k.expected, 1e-10) << k.name;
            }
        } else if (k.cut) {
            EXPECT_LT(r, k.q) << k.name;
            EXPECT_GT(r, 0) << k.name;
            const AfterStep a = HeadsAfter(c, 3, 0, r, 0);
            EXPECT_LE(std::fabs(a.Hb - a.Ha), 0.001) << k.name;
        } else {
            // Room for more than the flux, and still above saturation: the flux is stopped.
            EXPECT_EQ(r, 0.0) << k.name;
        }
    }
    // Heads that can never meet within 0.001 m: 51 trials, then the last scaling.
    {
        Column c;
        c.theta[3] = 0.2f;
        c.theta[4] = 0.25f;
        c.StartSubStep();
        c.h[3] = 499.0f;
        c.h[4] = 499.9f;
        c.w.I[3] = 1e-6;
        const double r = c.m->LimitInterfaceFlux(0.2, 0.25, 0, 1e-3, 0, dt, 3, 1, c.z.data(), c.w.I.data(),
                                                 c.h.data());
        EXPECT_GT(r, 0);
        EXPECT_LT(r, 1e-3);
        EXPECT_LT(c.w.I[3], 1e-6);  // the lateral outflow is scaled with the flux
    }
}

// The limiter's result and scaled lateral outflow are those of the search trial by trial, for
// the interfaces of wet, dry, layered and nearly saturated columns, a column after macropore
// infiltration, and random states; many of them run all 51 trials, many stop earlier.
TEST(SoilColumnMovement, LimiterShortcutGivesTheTrialsResult) {
    struct Profile {
        const char* name;
        std::vector<float> theta;  // layers 1..5
        bool layered;
        bool macropores;
    };
    const Profile profiles[] = {
        {"wet", {0.38f, 0.385f, 0.39f, 0.395f, 0.4f}, false, false},
        {"dry", {0.07f, 0.09f, 0.12f, 0.15f, 0.2f}, false, false},
        {"layered", {0.2f, 0.33f, 0.12f, 0.36f, 0.25f}, true, false},
        {"near saturation", {0.3999f, 0.39995f, 0.4f, 0.39999f, 0.4f}, false, false},
        {"after macropores", {0.25f, 0.26f, 0.27f, 0.28f, 0.3f}, false, true},
    };
    const auto bits = [](double x) {
        std::uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    // The result of a search in which every trial reverses the gradient.
    const auto exhausted = [](double Q) {
        double m = Q, s = 0.5;
        for (int t = 1; t <= 51; ++t) {
            m += Q * s * -1;
            s /= 2;
        }
        return m;
    };
    int all51 = 0, earlier = 0, total = 0;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto compare = [&](Column& c, int i, double qabove, double q, double qbelow, double lateral) {
        std::vector<double> I(c.w.I.begin(), c.w.I.end()), J(I);
        I[static_cast<std::size_t>(i)] = J[static_cast<std::size_t>(i)] = lateral;
        const double a = c.m->LimitInterfaceFlux(c.w.theta0[static_cast<std::size_t>(i)],
                                                 c.w.theta0[static_cast<std::size_t>(i) + 1], qabove, q, qbelow,
                                                 c.w.dt, i, c.cell.soiltype, c.z.data(), I.data(), c.h.data());
        const double b = c.m->LimitInterfaceFluxByTrials(c.w.theta0[static_cast<std::size_t>(i)],
                                                         c.w.theta0[static_cast<std::size_t>(i) + 1], qabove, q,
                                                         qbelow, c.w.dt, i, c.cell.soiltype, c.z.data(), J.data(),
                                                         c.h.data());
        ASSERT_EQ(bits(a), bits(b)) << "interface " << i << " flux " << q << " above " << qabove;
        ASSERT_EQ(bits(I[static_cast<std::size_t>(i)]), bits(J[static_cast<std::size_t>(i)])) << "interface " << i;
        ++total;
        if (q != 0 && bits(b) == bits(exhausted(q))) {
            ++all51;
        } else if (b != q) {
            ++earlier;
        }
    };
    for (const Profile& p : profiles) {
        SCOPED_TRACE(p.name);
        Column c(5, 1e-5);
        if (p.layered) {
            // Layer by layer another curve: coarse, fine, coarse, fine, coarse.
            soilinfo& s = c.soils[1];
            const double alpha[] = {0, 5, 1, 6, 0.8, 4};
            const double n[] = {0, 2.5, 1.2, 3, 1.3, 2};
            for (int l = 1; l <= 5; ++l) {
                s.alpha[static_cast<std::size_t>(l)] = alpha[l];
                s.Par_n[static_cast<std::size_t>(l)] = n[l];
                s.m[static_cast<std::size_t>(l)] = 1 - 1 / n[l];
                s.BuildVanGenuchtenTables(l);
            }
        }
        if (p.macropores) {
            c.soils[1].MacroCapacity = 20.0 / 3600000;
            c.soils[1].PMacroThresh = 0.5 / 3600000;
            c.soils[1].MacroDepth = 0.35;
            c.soils[1].CapacityRedu = 0.5;
        }
        for (int l = 1; l <= 5; ++l) c.theta[static_cast<std::size_t>(l)] = p.theta[static_cast<std::size_t>(l) - 1];
        if (p.macropores) {
            c.w.f = 3600000;
            c.w.P = static_cast<float>(10.0 / 3600000);
            c.m->ComputeMacroporeInfiltration(c.w, c.cell);
        }
        c.StartSubStep();
        for (int i = 1; i <= 4; ++i)
            for (double scale : {1e-9, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3})
                for (double lateral : {0.0, 1e-8, 1e-6})
                    for (double qabove : {0.0, -1e-6, 1e-7}) {
                        // Downward when the upper head is higher, else upward.
                        const double q = c.h[static_cast<std::size_t>(i)] > c.h[static_cast<std::size_t>(i) + 1]
                                             ? -scale
                                             : scale;
                        compare(c, i, qabove, q, 0, lateral);
                    }
    }
    // Random states: water contents, heads, fluxes and outflows.
    for (int k = 0; k < 4000; ++k) {
        Column c(5, 1e-5);
        for (int l = 1; l <= 5; ++l) c.theta[static_cast<std::size_t>(l)] = static_cast<float>(0.05 + 0.35 * unit(random));
        c.StartSubStep();
        const int i = 1 + static_cast<int>(unit(random) * 4) % 4;
        c.h[static_cast<std::size_t>(i)] = static_cast<float>(499 + unit(random));
        c.h[static_cast<std::size_t>(i) + 1] = static_cast<float>(499 + unit(random));
        c.w.I[static_cast<std::size_t>(i) + 1] = unit(random) < 0.5 ? 0 : 1e-6 * unit(random);
        const double q = std::pow(10.0, -9 + 6 * unit(random)) *
                         (c.h[static_cast<std::size_t>(i)] > c.h[static_cast<std::size_t>(i) + 1] ? -1 : 1);
        compare(c, i, 1e-6 * (unit(random) - 0.5), q, 1e-6 * (unit(random) - 0.5),
                unit(random) < 0.5 ? 0 : 1e-5 * unit(random));
    }
    EXPECT_GT(all51, total / 10);
    EXPECT_GT(earlier, total / 20);
}

// Layer 3 of a column whose estimate lies above saturation (0.4) or below the residual content
// (0.05), with its boundary fluxes t (above) and b (below), lateral outflow and river terms.
enum Keep { kT = 1, kB = 2, kI = 4, kRp = 8, kRm = 16 };
struct RedistributionCase {
    const char* name;
    double theta0;
    float t, b;
    double I, Rp, Rm;
    int srf;
    int keep;
    int bound;  // +1 ends at saturation, -1 at the residual content, 0 unchanged
};
const RedistributionCase kRedistributionCases[] = {
    {"excess, t<=0 b<=0", 0.39, -1e-6f, -0.2e-6f, 0, 0, 0, 0, kB | kI | kRp | kRm, 1},
    {"excess, t<=0 b<=0, river absorbs", 0.39, -0.5e-6f, 0, 0, 1e-6, 0, 2, kB | kI | kRm, 1},
    {"excess, t<=0 b>0", 0.39, -1e-6f, 0.5e-6f, 0, 0, 0, 0, kI | kRp | kRm, 1},
    {"excess, t>0 b>=0", 0.39, 0.2e-6f, 1e-6f, 0, 0, 0, 0, kT | kI | kRp | kRm, 1},
    {"excess, t>0 b<0, river absorbs", 0.39, 0.2e-6f, -0.1e-6f, 0, 1e-6, 0, 2, kT | kB | kI | kRm, 1},
    {"deficit, t<=0 b<=0, from I", 0.06, 0, -0.2e-6f, 0.5e-6, 0, 0, 0, kT | kRp | kRm, -1},
    {"deficit, t<=0 b<=0, undone", 0.06, 0, -0.1e-6f, 0, 0, 0.5e-6, 0, kT | kB | kI | kRp | kRm, 0},
    {"deficit, t<=0 b<=0, from exfiltration", 0.06, 0, -0.1e-6f, 0, 0, 0.5e-6, 1, kT | kI | kRp, -1},
    {"deficit, t>0 b<=0", 0.06, 0.3e-6f, -0.1e-6f, 0, 0, 0, 0, kB | kI | kRp | kRm, -1},
    {"deficit, t>0 b<=0, t turns negative", 0.06, 0.1e-6f, -0.3e-6f, 0.5e-6, 0, 0, 0, kRp | kRm, -1},
    {"deficit, t<=0 b>0", 0.06, 0, 0.1e-6f, 0.8e-6, 0, 0, 0, kT | kB | kRp | kRm, -1},
    {"deficit, t>0 b>0", 0.06, 0.5e-6f, 0.1e-6f, 0.3e-6, 0, 0, 0, kB | kI | kRp | kRm, -1},
    {"deficit, t>0 b>0, t turns negative", 0.06, 0.2e-6f, 0.1e-6f, 0.6e-6, 0, 0, 0, kB | kRp | kRm, -1},
    // An excess that finds no way out, and one too small for the float flux to take up.
    {"excess, t>0 b<0, no river", 0.41, 0.02e-6f, -0.01e-6f, 0, 0, 0, 0, kT | kB | kI | kRp | kRm, 0},
    {"excess below the flux's resolution", 0.4 + 1e-15, -0.2e-6f, -0.2e-6f, 0, 0, 0, 0, kT | kB | kI | kRp | kRm, 0},
};

void PrepareRedistribution(Column& c, const RedistributionCase& k) {
    for (int l = 1; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = 0.2f;
    c.theta[3] = static_cast<float>(k.theta0);
    c.cell.gwlevel = 1;
    c.StartSubStep();
    c.w.theta0[3] = k.theta0;
    c.m->groundwater = k.srf > 0 ? 1 : 0;
    c.m->srf = k.srf;
    c.q[2] = k.t;
    c.q[3] = k.b;
    c.w.I[3] = k.I;
    c.w.Rplus[3] = k.Rp;
    c.w.Rminus[3] = k.Rm;
    c.w.Rin = static_cast<float>(k.Rp);
    c.w.Rex = static_cast<float>(k.Rm);
}

TEST(SoilColumnMovement, ExcessAndDeficitTables) {
    for (const RedistributionCase& k : kRedistributionCases) {
        Column c;
        PrepareRedistribution(c, k);
        c.m->RedistributeExcessWater(c.w, c.cell, 10);
        const double after = k.theta0 + (c.q[3] - c.q[2] - c.w.I[3] - c.w.Rminus[3] + c.w.Rplus[3]) * 3600 / 0.1;
        const double before = k.theta0 + (k.b - k.t - k.I - k.Rm + k.Rp) * 3600 / 0.1;
        if (k.bound > 0) {
            EXPECT_NEAR(after, 0.4, 1e-6) << k.name;
        }
        if (k.bound < 0) {
            EXPECT_NEAR(after, 0.05, 1e-6) << k.name;
        }
        if (k.bound == 0) {
            EXPECT_NEAR(after, before, 1e-6) << k.name;
        }
        const double tol = 1e-12;
        EXPECT_EQ((k.keep & kT) != 0, std::fabs(c.q[2] - k.t) < tol) << k.name << ": t";
        EXPECT_EQ((k.keep & kB) != 0, std::fabs(c.q[3] - k.b) < tol) << k.name << ": b";
        EXPECT_EQ((k.keep & kI) != 0, std::fabs(c.w.I[3] - k.I) < tol) << k.name << ": I";
        EXPECT_EQ((k.keep & kRp) != 0, std::fabs(c.w.Rplus[3] - k.Rp) < tol) << k.name << ": R+";
        EXPECT_EQ((k.keep & kRm) != 0, std::fabs(c.w.Rminus[3] - k.Rm) < tol) << k.name << ": R-";
        // The river totals follow every change of the layer's river terms.
        EXPECT_NEAR(c.w.Rin, c.w.Rplus[3], 1e-12) << k.name;
        EXPECT_NEAR(c.w.Rex, c.w.Rminus[3], 1e-12) << k.name;
        EXPECT_GE(c.w.I[3], 0) << k.name;
    }
}

TEST(SoilColumnMovement, PassesEndedEarlyLeaveWhatAllTenLeave) {
    // The passes stop where one moves nothing; the ten passes one by one give every bit of it.
    for (const RedistributionCase& k : kRedistributionCases) {
        Column once, single;
        PrepareRedistribution(once, k);
        PrepareRedistribution(single, k);
        once.m->RedistributeExcessWater(once.w, once.cell, 10);
        for (int pass = 0; pass < 10; ++pass) single.m->RedistributeExcessWater(single.w, single.cell, 1);
        EXPECT_EQ(0, std::memcmp(once.q.data(), single.q.data(), once.q.size() * sizeof(float))) << k.name;
        for (const auto member : {&SoilColumnWork::I, &SoilColumnWork::Rplus, &SoilColumnWork::Rminus,
                                  &SoilColumnWork::thetahat}) {
            const auto& a = once.w.*member;
            const auto& b = single.w.*member;
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double))) << k.name;
        }
        EXPECT_EQ(0, std::memcmp(&once.w.Rin, &single.w.Rin, sizeof(float))) << k.name;
        EXPECT_EQ(0, std::memcmp(&once.w.Rex, &single.w.Rex, sizeof(float))) << k.name;
    }
}

TEST(SoilColumnMovement, IntegrateSoilMoisture) {
    Column c;
    struct Case {
        double to;
        int mode;
        float expected;
    };
    const Case cases[] = {{9999, 1, 0.3f},       {9999, 0, 0.75f},   {5, 1, 0.3f},  {0.25, 1, 0.075f},
                          {0.25, 0, 0.75f},      {1e-9, 1, 1.0f},    {0, 1, kNodata}, {-1, 0, kNodata}};
    for (const Case& k : cases)
        EXPECT_NEAR(c.m->IntegrateSoilMoisture(0, k.to, 1, c.theta.data(), k.mode), k.expected, 1e-6)
            << "to " << k.to << " mode " << k.mode;
    EXPECT_EQ(c.m->IntegrateSoilMoisture(-0.001, 1, 1, c.theta.data(), 1), kNodata);
}

TEST(SoilColumnMovement, NonConvergingStepIsRepeatedInPiecesThatKeepItsBalance) {
    // A conductive column drying downwards oscillates in one step of a whole hour or day: the
    // step is run again in shorter pieces, which converge and leave no line. The water
    // contents follow from the booked mean fluxes, and they stay near those of uniform steps
    // of a sixty-fourth of the length.
    struct Case {
        const char* name;
        long minutes;
        float density;  // interflow
    };
    for (const Case& k : {Case{"an hour", 60, 0}, Case{"two hours", 120, 0}, Case{"twenty minutes", 20, 0}, Case{"an hour with interflow", 60, 2}}) {
        SCOPED_TRACE(k.name);
        const auto start = [&](Column& c) {
            for (int l = 1; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = 0.39f - 0.03f * static_cast<float>(l);
            c.m->dt = k.minutes;
            c.m->flussdichte.assign(2, k.density);
            c.cell.tanbeta = 1;
            c.cell.gwlevel = 10;
            c.cell.row = 7;
            c.cell.col = 11;
            c.StartSubStep();
        };
        Column c(10, 1e-3);
        start(c);
        const double before = c.Water();
        std::string lines;
        c.Picard(lines);
        EXPECT_EQ(lines, "");
        EXPECT_GT(c.w.iterations, 100);  // the whole step was tried first
        const double dts = k.minutes * 60.0;
        EXPECT_EQ(c.w.dt, dts);
        double lateral = 0;
        for (int l = 1; l <= 10; ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            lateral += c.w.I[L];
            EXPECT_EQ(c.theta[L], static_cast<float>(c.w.theta0[L] + (c.q[L] - c.q[L - 1] - c.w.I[L]) * dts / 0.1))
                << "layer " << l;
        }
        EXPECT_NEAR(c.Water() - before, (c.q[10] - c.q[0] - lateral) * dts, 1e-6);

        Column fine(10, 1e-3);
        start(fine);
        // Sub-steps as the cell step runs them: the heads carry over.
        fine.w.dt = dts / 64;
        for (int p = 0; p < 64; ++p) {
            fine.w.ResetSubStep();
            std::fill(fine.q.begin(), fine.q.end(), 0.0f);
            fine.Picard(lines);
        }
        for (int l = 1; l <= 10; ++l)
            EXPECT_NEAR(c.theta[static_cast<std::size_t>(l)], fine.theta[static_cast<std::size_t>(l)], 0.01)
                << "layer " << l;
    }
}

// ---------------------------------------------------------------- upper boundary

TEST(SoilColumnSurface, SnowShareAndPond) {
    struct Case {
        const char* name;
        bool snowgrid;
        float snow;
        bool pond;
        double W, S;
        float pondafter;
    };
    const Case cases[] = {
        {"more than 10 mm of solid snow", true, 11, false, 3, 3, 0},
        {"10 mm of snow", true, 10, false, 6, 0, 0},
        {"no snow grid", false, 50, false, 6, 0, 0},
        {"snow share into the pond", true, 11, true, 8, 0, 8},
    };
    for (const Case& k : cases) {
        Column c;
        c.m->SnowRunoff_fraction[1] = 0.5f;
        if (k.snowgrid) c.m->snowsolid = &c.present;
        if (k.pond) c.m->maxponding = &c.present;
        c.cell.snowsolid = k.snow;
        c.cell.inputwater = 6;
        c.cell.pond = 2;
        c.cell.maxpond = 100;
        c.m->ComputeSubSteps(c.w, c.cell);
        c.m->PrepareSurfaceInput(c.w, c.cell);
        EXPECT_DOUBLE_EQ(c.w.W, k.W) << k.name;
        EXPECT_DOUBLE_EQ(c.w.S, k.S) << k.name;
        EXPECT_EQ(c.w.P, static_cast<float>(k.W / 3600000)) << k.name;
        if (k.pond) {
            EXPECT_EQ(c.cell.pond, k.pondafter) << k.name;
        }
        // Without a pond the snow share is direct runoff that never touches the soil.
        c.m->SplitSurfaceWater(c.w, c.cell);
        EXPECT_NEAR(c.w.QD * 3600000, k.pond ? 0 : k.W + k.S, 1e-5) << k.name;
    }
}

TEST(SoilColumnSurface, PondServesTranspirationFirst) {
    Column c(10, 1e-6, 2);
    c.m->maxponding = &c.present;
    c.w.landuse[1] = c.w.landuse[2] = 1;
    c.w.rootdepth[1] = c.w.rootdepth[2] = 0.3f;
    c.w.coverage[1] = c.w.coverage[2] = 1;
    c.w.tk[1] = 0.3f;
    c.w.tk[2] = 0.5f;
    c.cell.pond = 0.6f;
    c.m->ComputeSubSteps(c.w, c.cell);
    c.m->PrepareSurfaceInput(c.w, c.cell);
    EXPECT_FLOAT_EQ(c.w.ak[1], 0.3f);
    EXPECT_FLOAT_EQ(c.w.ak[2], 0.3f);
    EXPECT_EQ(c.w.tk[1], 0.0f);
    EXPECT_FLOAT_EQ(c.w.tk[2], 0.2f);
    EXPECT_EQ(c.cell.pond, 0.0f);
    // The soil serves only what the pond did not; layer 1 transpires nothing from the soil,
    // in this sub-step and in the next one.
    for (int sub = 0; sub < 2; ++sub) {
        std::string lines;
        std::fill(c.w.ak.begin(), c.w.ak.end(), 0.0f);
        c.m->PrepareSurfaceInput(c.w, c.cell);
        c.m->ExtractWithdrawals(c.w, c.cell, lines);
        EXPECT_EQ(c.w.ak[1], 0.0f) << "sub-step " << sub;
        EXPECT_NEAR(c.w.ak[2], 0.2f, 1e-6) << "sub-step " << sub;
        EXPECT_EQ(c.w.tk[1], 0.0f);
    }
}

TEST(SoilColumnSurface, Macropores) {
    struct Case {
        const char* name;
        double P;  // m/s
        float theta3;
        double mm;  // expected macropore infiltration
        double layer3, layer2;  // expected gains of water content
    };
    const double f = 3600000;
    const Case cases[] = {
        {"at the threshold: none", 1e-6, 0.3f, 0, 0, 0},
        {"above it: the deepest macropore layer first", 2e-6, 0.3f, 3.6, 0.036, 0},
        {"at most MacroCapacity", 10e-6, 0.3f, 7.2, 0.072, 0},
        {"a saturating layer passes the rest up", 10e-6, 0.38f, 7.2, 0.02, 0.052},
    };
    for (const Case& k : cases) {
        Column c;
        c.soils[1].PMacroThresh = 1e-6;
        c.soils[1].MacroCapacity = 2e-6;
        c.soils[1].MacroDepth = 0.35;
        c.theta[3] = k.theta3;
        c.m->ComputeSubSteps(c.w, c.cell);
        c.w.P = static_cast<float>(k.P);
        const float mm = c.m->ComputeMacroporeInfiltration(c.w, c.cell);
        EXPECT_NEAR(mm, k.mm, 1e-4) << k.name;
        EXPECT_NEAR(c.theta[3] - k.theta3, k.layer3, 1e-6) << k.name;
        EXPECT_NEAR(c.theta[2] - 0.3f, k.layer2, 1e-6) << k.name;
        EXPECT_EQ(c.theta[4], 0.3f) << k.name;  // below MacroDepth
        EXPECT_NEAR(c.w.P, k.P - mm / f, 1e-12) << k.name;
        EXPECT_LE(c.theta[3], 0.4f) << k.name;
    }
}

TEST(SoilColumnSurface, TranspirationStress) {
    // Roots to 0.15 m: layer 1 holds 8/9 of the weight, layer 2 the rest. Layer 2 is unstressed.
    const double w1 = 8.0 / 9;
    const double w2 = 1.0 / 9;
    Column probe;
    const double td = probe.Soil().ThetaFromSuction(1, 3.45);
    ASSERT_GT(td, 0.05);
    struct Case {
        const char* name;
        float theta1;
        double alpha;
    };
    const Case cases[] = {
        {"wet: interpolated towards LimitReduWet", 0.39f, 0.75},
        {"between HReduDry and TReduWet", 0.3f, 1},
        {"dry: linear above theta_r", static_cast<float>((0.05 + td) / 2), -1},
        {"at theta_r: nothing", 0.05f, 0},
    };
    for (const Case& k : cases) {
        Column c;
        c.theta[1] = k.theta1;
        c.theta[2] = 0.3f;
        const double alpha = k.alpha >= 0 ? k.alpha : (k.theta1 - 0.05) / (td - 0.05);
        double d = 0.15;
        double cover = 1;
        const double Tpot = 1e-7;
        std::fill(c.w.A.begin(), c.w.A.end(), 0.0);
        const int rho = c.m->ExtractEvapotranspiration(0, 3.45f, 0.95f, 0.5f, 3600, 1, c.w, d, cover, Tpot, 0,
                                                        c.theta.data(), c.z.data(), 10);
        ASSERT_EQ(rho, 2) << k.name;
        EXPECT_NEAR(c.w.T[1], Tpot * alpha * w1, 1e-10) << k.name;
        // The shortfall moves to layer 2, which takes at most twice its own weight more.
        const double sigma = (1 - alpha) * w1;
        const double layer2 = sigma <= 2 * w2 ? w2 + sigma : 3 * w2;
        EXPECT_NEAR(c.w.T[2], Tpot * layer2, 1e-10) << k.name;
        EXPECT_NEAR(c.w.A[1] + c.w.A[2], c.w.T[1] + c.w.T[2], 1e-18) << k.name;
    }
    // With the groundwater layer as the next layer the shortfall is lost, not handed over.
    Column c;
    c.theta[1] = 0.05f;
    double d = 0.15;
    double cover = 1;
    c.m->ExtractEvapotranspiration(0, 3.45f, 0.95f, 0.5f, 3600, 1, c.w, d, cover, 1e-7, 0, c.theta.data(),
                                   c.z.data(), 1);
    EXPECT_NEAR(c.w.T[2], 1e-7 * w2, 1e-10);
}

TEST(SoilColumnSurface, Withdrawals) {
    // A root depth above the first layer's bottom transpires nothing; evaporation goes on.
    {
        Column c;
        c.w.landuse[1] = 1;
        c.w.rootdepth[1] = 0.05f;
        c.w.coverage[1] = 1;
        c.w.tk[1] = 1;
        c.cell.potevaporation = 1;
        c.m->ComputeSubSteps(c.w, c.cell);
        std::string lines;
        c.m->ExtractWithdrawals(c.w, c.cell, lines);
        for (int l = 1; l <= 10; ++l) EXPECT_EQ(c.w.T[static_cast<std::size_t>(l)], 0.0);
        EXPECT_GT(c.w.e, 0);
        EXPECT_NEAR(c.w.ak[0], c.w.e, 1e-6);
        EXPECT_LT(c.theta[1], 0.3f);
        EXPECT_NEAR(c.w.Rmax, 0.05, 1e-7);  // the root depth as the grid gives it
    }
    // Roots below the groundwater surface draw from its layer and deeper, never below the floor.
    {
        Column c;
        for (int l = 1; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = l < 3 ? 0.3f : 0.4f;
        c.cell.gwlevel = 3;
        c.w.landuse[1] = 1;
        c.w.rootdepth[1] = 0.6f;
        c.w.coverage[1] = 1;
        c.w.tk[1] = 50;
        c.w.psibar = 0.02;
        c.m->ComputeSubSteps(c.w, c.cell);
        std::string lines;
        c.m->ExtractWithdrawals(c.w, c.cell, lines);
        const double floor3 = c.Soil().ThetaFromSuction(3, 0.1 + 0.02);
        // Layer 3 itself is a root layer at the groundwater surface; the layers below serve
        // the deeper roots down to the floor.
        float lowest = 1;
        for (int l = 4; l <= 10; ++l) lowest = std::min(lowest, c.theta[static_cast<std::size_t>(l)]);
        EXPECT_EQ(lowest, static_cast<float>(floor3));
        EXPECT_LT(c.theta[4], 0.4f);
        EXPECT_EQ(c.theta[10], 0.4f);
        EXPECT_LT(c.theta[1], 0.3f);
        EXPECT_EQ(c.w.r, 7);
        EXPECT_EQ(lines, "");
    }
    // Transpiration empties layer 1 before evaporation, which was sized on the water content
    // before it: the message, and the evaporation cut to what is left.
    {
        Column c;
        c.theta[1] = 0.06f;
        c.w.landuse[1] = 1;
        c.w.rootdepth[1] = 0.3f;
        c.w.coverage[1] = 0.5f;
        c.w.tk[1] = 500;
        c.cell.potevaporation = 100;
        c.cell.row = 4;
        c.cell.col = 9;
        c.m->ComputeSubSteps(c.w, c.cell);
        std::string lines;
        c.m->ExtractWithdrawals(c.w, c.cell, lines);
        EXPECT_EQ(lines,
                  "attention: bad theta is calculated in after taking evaporation from row 4, col 9,layer 1, "
                  "Theta-value -0.03\n");
        EXPECT_EQ(c.theta[1], 0.0f);
        EXPECT_NEAR(c.w.e, 0, 1e-9);
    }
    // A cell without a valid vegetation layer: root depth 0, root-zone moisture nodata.
    {
        Column c;
        c.m->ComputeSubSteps(c.w, c.cell);
        std::string lines;
        c.m->ExtractWithdrawals(c.w, c.cell, lines);
        c.m->ComputeRootZoneValues(c.w, c.cell);
        EXPECT_EQ(c.w.Rmax, 0.0);
        EXPECT_EQ(c.w.SB1, kNodata);
        EXPECT_EQ(c.w.root, 0.0f);
        EXPECT_NEAR(c.w.SB2, 300, 1e-3);
    }
}

TEST(SoilColumnSurface, PondSplit) {
    struct Case {
        const char* name;
        bool pond;
        float maxpond;
        double surfacemm;  // f * (P + q0)
        float pondafter;
        double QDmm;
    };
    const Case cases[] = {
        {"all ponds", true, 5, 3, 3, 0},
        {"up to max_ponding_storage, the rest runs off", true, 5, 8, 5, 3},
        {"capacity 0", true, 0, 8, 0, 8},
        {"negative capacity holds nothing", true, -2, 8, 0, 8},
        {"nodata capacity holds nothing", true, kNodata, 8, 0, 8},
        {"no ponding", false, 5, 8, 7, 8},
    };
    for (const Case& k : cases) {
        Column c;
        if (k.pond) c.m->maxponding = &c.present;
        c.m->ComputeSubSteps(c.w, c.cell);
        c.cell.maxpond = k.maxpond;
        c.cell.pond = 7;
        c.w.P = static_cast<float>(k.surfacemm / 3600000);
        c.q[0] = 0;
        c.m->SplitSurfaceWater(c.w, c.cell);
        EXPECT_NEAR(c.cell.pond, k.pondafter, 1e-5) << k.name;
        EXPECT_NEAR(c.w.QD * 3600000, k.QDmm, 1e-5) << k.name;
    }
}

// ---------------------------------------------------------------- lower boundary

// A column with layers 1..5 at 0.3 and saturated layers 6..10.
void HalfSaturated(Column& c) {
    for (int l = 1; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = l <= 5 ? 0.3f : 0.4f;
    c.cell.gwlevel = 5;
    c.cell.gwdistance = -0.5f;
}

TEST(SoilColumnGroundwater, BaseFlowWithoutTheGroundwaterModel) {
    struct Case {
        const char* name;
        float kelsqlat;  // as stored: the inverse
        float distance;
        double mm;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"Q0 1, kelsqlat 50, distance -0.5 m", 1.0f / 50, -0.5f, std::exp(-0.01)},
        {"negative kelsqlat: constant Q0", 0, -0.5f, 1},
        {"kelsqlat 0 at distance 0", inf, 0, 1},
        {"kelsqlat 0 below the surface", inf, -0.5f, 0},
    };
    for (const Case& k : cases) {
        for (int n : {1, 4}) {
            Column c(10, 1e-3);
            HalfSaturated(c);
            c.m->Q0[1] = 1;
            c.m->kelsqlat[1] = k.kelsqlat;
            c.cell.gwdistance = k.distance;
            c.m->method = 3;
            c.m->dParameterMinStep = 3600.0 / n;
            c.cell.inputwater = 1;
            c.StartSubStep();
            ASSERT_EQ(c.w.n, n);
            c.m->UpdateGroundwater(c.w, c.cell);
            EXPECT_NEAR(c.cell.baseflow * c.w.f * c.w.n, k.mm, 1e-6) << k.name << ", " << n << " sub-steps";
            EXPECT_TRUE(std::isfinite(c.cell.baseflow)) << k.name;
        }
    }
}

TEST(SoilColumnGroundwater, SupplyAndDrainage) {
    // An upward exchange beyond the pore space of the whole column ends as X_0; the column is
    // saturated: level 1, distance 0.
    {
        Column c;
        c.m->groundwater = 1;
        c.cell.baseflow = -1e-3f;
        c.StartSubStep();
        c.m->UpdateGroundwater(c.w, c.cell);
        for (int l = 1; l <= 10; ++l) EXPECT_EQ(c.theta[static_cast<std::size_t>(l)], 0.4f);
        EXPECT_NEAR(c.w.X[0], 1e-3 - 10 * 0.1 * 0.1 / 3600, 1e-9);
        EXPECT_EQ(c.cell.gwlevel, 1.0f);
        EXPECT_EQ(c.cell.gwdistance, 0.0f);
        c.m->SplitSurfaceWater(c.w, c.cell);
        EXPECT_NEAR(c.w.QD, c.w.X[0], 1e-12);
    }
    // Drainage stops at the floor of each layer, moves the level down at most to NL, and the
    // rest that no layer can serve leaves the base flow.
    {
        Column c;
        for (int l = 1; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = 0.4f;
        c.cell.gwlevel = 1;
        c.m->groundwater = 1;
        c.cell.baseflow = 1e-4f;
        c.StartSubStep();
        c.m->UpdateGroundwater(c.w, c.cell);
        double served = 0;
        for (int l = 1; l <= 10; ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            EXPECT_EQ(c.theta[L], static_cast<float>(c.Soil().ThetaFromSuction(l, 0.1))) << "layer " << l;
            served += c.w.Y[L];
        }
        EXPECT_EQ(c.cell.gwlevel, 10.0f);
        EXPECT_NEAR(c.cell.baseflow, served, 1e-10);
        EXPECT_LT(c.cell.baseflow, 1e-4f);
    }
    // A drainage that the groundwater layer serves leaves the base flow as it is.
    {
        Column c;
        HalfSaturated(c);
        c.m->groundwater = 1;
        c.cell.baseflow = 1e-8f;
        c.StartSubStep();
        c.m->UpdateGroundwater(c.w, c.cell);
        EXPECT_EQ(c.cell.baseflow, 1e-8f);
        EXPECT_NEAR(c.w.Y[6], 1e-8, 1e-15);
        EXPECT_EQ(c.cell.gwlevel, 6.0f);
        EXPECT_LT(c.theta[6], 0.4f);
    }
}

TEST(SoilColumnGroundwater, WaterContentOfTheGroundwaterLayer) {
    // Rose: supply saturates layer 5, the level climbs to 4 and takes layer 4's balance.
    {
        Column c;
        HalfSaturated(c);
        c.m->groundwater = 1;
        c.cell.baseflow = static_cast<float>(-0.1 * 0.1 / 3600);
        c.StartSubStep();
        c.m->UpdateGroundwater(c.w, c.cell);
        EXPECT_EQ(c.cell.gwlevel, 4.0f);
        EXPECT_FLOAT_EQ(c.cell.thetagw, 0.3f);
    }
    // Same layer, net outflow: lowered, but not below the water content at a suction of dz.
    {
        Column c;
        HalfSaturated(c);
        c.m->groundwater = 1;
        c.cell.thetagw = 0.3f;
        c.StartSubStep();
        c.w.T[5] = 1e-7;
        c.m->UpdateGroundwater(c.w, c.cell);
        ASSERT_EQ(c.cell.gwlevel, 6.0f);  // the dry layer 5 drains to nothing: level 6
    }
    {
        Column c;
        HalfSaturated(c);
        for (int l = 1; l <= 5; ++l) c.theta[static_cast<std::size_t>(l)] = 0.399f;
        c.m->groundwater = 1;
        for (float start : {0.399f, 0.3f}) {
            c.cell.gwlevel = 5;
            c.cell.thetagw = start;
            c.StartSubStep();
            c.w.T[5] = 1e-7;
            c.m->UpdateGroundwater(c.w, c.cell);
            ASSERT_EQ(c.cell.gwlevel, 5.0f);
            const float lowered = static_cast<float>(start - 1e-7 * 3600 / 0.1);
            const float floor = static_cast<float>(c.Soil().ThetaFromSuction(5, 0.1));
            EXPECT_FLOAT_EQ(c.cell.thetagw, std::max(lowered, floor)) << "start " << start;
        }
    }
    // Fell: the level drops past the dry layers; the water content at e_g + mean suction.
    {
        Column c;
        HalfSaturated(c);
        c.cell.gwlevel = 3;
        c.m->groundwater = 1;
        c.StartSubStep();
        c.w.psibar = 0.5;
        c.m->UpdateGroundwater(c.w, c.cell);
        EXPECT_EQ(c.cell.gwlevel, 6.0f);
        EXPECT_EQ(c.cell.thetagw, static_cast<float>(c.Soil().ThetaFromSuction(6, 0.1 + 0.5)));
    }
}

// Method 3 carries the water contents in double between sub-steps: a layer drained to its floor
// or filled to saturation holds exactly that, so the column loses or gains what was booked. A
// float rounding above the floor would be drained again in every later sub-step, water the layer
// does not hold, and the groundwater surface would flicker across the layer boundary.
TEST(SoilColumnGroundwater, MethodThreeKeepsTheExactTargetsOfTheGroundwaterBlock) {
    struct Case {
        const char* name;
        double exchange;  // m over the sub-step
        bool drain;
    };
    const Case cases[] = {{"drained to its floor", 1.8e-5, true}, {"filled to saturation", -0.015, false}};
    for (const Case& k : cases) {
        Column c;
        c.m->method = 3;
        c.m->groundwater = 1;
        HalfSaturated(c);
        const double floor = c.Soil().ThetaFromSuction(5, 0.1);
        if (k.drain) c.theta[5] = static_cast<float>(floor + 1e-4);
        c.StartSubStep();
        c.cell.baseflow = static_cast<float>(k.exchange / c.w.dt);
        const auto water = [&c] {
            double s = 0;
            for (int l = 1; l <= 10; ++l) s += c.w.Theta(c.theta.data(), l) * 0.1;
            return s;
        };
        const double before = water();
        c.m->UpdateGroundwater(c.w, c.cell);
        const double target = k.drain ? floor : c.Soil().theta_sat[5];
        EXPECT_EQ(c.w.Theta(c.theta.data(), 5), target) << k.name;
        double moved = 0;
        for (int l = 1; l <= 10; ++l) moved += (c.w.X[static_cast<std::size_t>(l)] - c.w.Y[static_cast<std::size_t>(l)]) * c.w.dt;
        EXPECT_NEAR(water() - before, moved, 1e-15) << k.name;
        if (!k.drain) continue;
        // Later sub-steps: the layer at its floor drains what flows into it, nothing more.
        ASSERT_EQ(c.cell.gwlevel, 6.0f);
        for (int s = 0; s < 3; ++s) {
            c.w.ResetSubStep();
            const double inflow = 1e-7;
            c.w.SetTheta(c.theta.data(), 5, floor + inflow / 0.1);
            c.cell.baseflow = static_cast<float>(2 * inflow / c.w.dt);
            c.m->UpdateGroundwater(c.w, c.cell);
            EXPECT_NEAR(c.w.Y[5] * c.w.dt, inflow, 1e-16) << "sub-step " << s;
            EXPECT_EQ(c.w.Theta(c.theta.data(), 5), floor) << "sub-step " << s;
            EXPECT_EQ(c.cell.gwlevel, 6.0f) << "sub-step " << s;
        }
    }
}

// A cell's method-3 step takes at most 8 640 sub-steps, and a line names the cell and the step
// where that binds: a rule that asks for more (a very conductive soil, a tiny minimum sub-step)
// and a control that would halve without end.
TEST(SoilColumnMovement, MethodThreeStepIsBounded) {
    struct Case {
        const char* name;
        double ksat;
        double minstep;
    };
    const Case cases[] = {{"a rule of 3.6e7 sub-steps", 1e3, 1e-6}, {"a minimum sub-step of 1e-6 s", 1e-5, 1e-6}};
    for (const Case& k : cases) {
        Column c(10, k.ksat);
        c.m->method = 3;
        c.m->dParameterMinStep = k.minstep;
        c.present[0][0] = 0;
        c.m->pottranspiration = {&c.present, &c.present};
        c.cell.inputwater = 50;
        c.Hydrostatic(8);
        c.m->ComputeSubSteps(c.w, c.cell);
        SoilColumnWork::StepTotals& t = c.w.totals;
        std::string console, logtext;
        c.m->RunControlledSubSteps(c.w, c.cell, 0.0f, t, console, logtext);
        EXPECT_LE(c.w.runs, 8640 + 64) << k.name;
        if (k.ksat > 1) {
            EXPECT_GE(c.w.runs, 8640) << k.name;
        }
        if (c.w.runs >= 8640) {
            EXPECT_NE(console.find("soil model: cell row 0, column 0, step of "), std::string::npos) << k.name;
            EXPECT_NE(console.find(" sub-steps taken, the most of a cell's step"), std::string::npos) << k.name;
        }
        for (int l = 1; l <= 10; ++l) EXPECT_TRUE(std::isfinite(c.theta[static_cast<std::size_t>(l)])) << k.name;
    }
}

// A method-3 step's first sub-step of at most an hour whose rates change little from its start to
// its end is kept as it was run, without its halves; a longer one (a day) is still compared. Both
// land near sub-steps of 60 s: the second step of a column above its water table (in its bottom
// layer, away from every switch in an hour) whose top layer was wetter.
TEST(SoilColumnMovement, MethodThreeKeepsAnEasyHourWithoutItsHalves) {
    struct Case {
        const char* name;
        long minutes;
        bool one;  // the second step kept as one run
    };
    const Case cases[] = {{"an hour", 60, true}, {"a day", 1440, false}};
    for (const Case& k : cases) {
        const auto run = [&k](double longest, long& runs) {
            Column c;
            c.m->method = 3;
            c.m->dt = k.minutes;
            c.m->dParameterMinStep = 60;
            c.m->SetLongestSubStep(longest);
            c.present[0][0] = 0;
            c.m->pottranspiration = {&c.present, &c.present};
            c.Hydrostatic(10);
            c.theta[1] = static_cast<float>(c.theta[1] + 0.01);
            std::string console, logtext;
            double rch = 0;
            for (int step = 0; step < 2; ++step) {
                c.w.ResetCell();
                c.w.totals = SoilColumnWork::StepTotals{};
                c.w.totals.transpiration.assign(2, 0.0);
                c.m->ComputeSubSteps(c.w, c.cell);
                c.m->RunControlledSubSteps(c.w, c.cell, 0.0f, c.w.totals, console, logtext);
                rch += c.w.totals.rch;
                runs = c.w.runs;
            }
            std::vector<double> water;  // mm per layer, then the recharge
            for (int l = 1; l <= 10; ++l) water.push_back(c.w.Theta(c.theta.data(), l) * 100);
            water.push_back(rch);
            return water;
        };
        long runs = 0, shortruns = 0;
        const std::vector<double> got = run(0, runs);
        const std::vector<double> fine = run(60, shortruns);
        if (k.one) {
            EXPECT_EQ(runs, 1) << k.name;
        } else {
            EXPECT_GE(runs, 3) << k.name;
        }
        for (std::size_t l = 0; l + 1 < got.size(); ++l) EXPECT_NEAR(got[l], fine[l], 0.01) << k.name << ", layer " << l + 1;
        EXPECT_NEAR(got.back(), fine.back(), 0.005) << k.name;
    }
}

TEST(SoilColumnGroundwater, SurfaceStaysInItsLayer) {
    struct Case {
        const char* name;
        float theta5;
        float thetagw;
        double distance;
    };
    const Case cases[] = {
        {"half way", 0.35f, 0.3f, -0.45},
        {"nearly saturated: near the top", 0.3997f, 0.0f, -0.4},
        {"drier than Theta_in_GWLEVEL: the bottom", 0.2f, 0.3f, -0.5},
        {"no pore space above Theta_in_GWLEVEL: the top", 0.35f, 0.39995f, -0.4},
    };
    for (const Case& k : cases) {
        Column c;
        HalfSaturated(c);
        c.theta[5] = k.theta5;
        c.m->groundwater = 1;
        c.cell.thetagw = k.thetagw;
        c.cell.baseflow = -1e-12f;  // no drainage, no net outflow of layer 5
        c.StartSubStep();
        c.m->UpdateGroundwater(c.w, c.cell);
        ASSERT_EQ(c.cell.gwlevel, 5.0f) << k.name;
        EXPECT_NEAR(c.cell.gwdistance, k.distance, 1e-4) << k.name;
        EXPECT_LE(c.cell.gwdistance, -0.4f + 1e-5f) << k.name;
        EXPECT_GE(c.cell.gwdistance, -0.5f - 1e-5f) << k.name;
    }
}

TEST(SoilColumnGroundwater, Recharge) {
    // No change of the groundwater surface: the recharge is the exchange with the groundwater,
    // and with the groundwater model the river terms as well.
    struct Case {
        const char* name;
        int groundwater;
        float Rin, Rex;
    };
    const Case cases[] = {{"without groundwater model", 0, 1e-7f, 0}, {"with it", 1, 2e-7f, 5e-8f}};
    for (const Case& k : cases) {
        Column c;
        HalfSaturated(c);
        for (int l = 1; l <= 5; ++l) c.theta[static_cast<std::size_t>(l)] = 0.399f;
        c.m->groundwater = k.groundwater;
        c.m->Q0[1] = 0;
        c.cell.baseflow = 0;
        c.StartSubStep();
        c.w.Rin = k.Rin;
        c.w.Rex = k.Rex;
        c.m->UpdateGroundwater(c.w, c.cell);
        const double H = c.cell.gwdistance + 500.0;
        const double Hold = -0.5 + 500.0;
        ASSERT_EQ(c.cell.gwlevel, 5.0f) << k.name;
        const double expectedflux = k.groundwater != 0 ? (k.Rin - k.Rex) * 3600000.0 : 0.0;
        const float rch = c.m->ComputeGroundwaterRecharge(Hold, Hold, 5, 5, c.w, c.cell);
        EXPECT_NEAR(rch, expectedflux, 1e-4) << k.name;
        EXPECT_TRUE(std::isfinite(H));
    }
    // The groundwater surface rises by the supply: storage plus supply balance to 0.
    {
        Column c;
        HalfSaturated(c);
        c.m->groundwater = 1;
        c.cell.baseflow = static_cast<float>(-0.1 * 0.1 / 3600);
        c.StartSubStep();
        c.m->UpdateGroundwater(c.w, c.cell);
        EXPECT_NEAR(c.w.rch, 0, 1e-3);
    }
}

TEST(SoilColumnGroundwater, RiverExchange) {
    struct Case {
        const char* name;
        int srf;
        float distance;  // groundwater surface
        double flowm3s, booked;
        bool gaining;
    };
    const Case cases[] = {
        {"gaining river", 2, -0.15f, 10, 0, true},
        {"losing river", 2, -0.85f, 10, 0, false},
        {"losing river, reach nearly booked", 2, -0.85f, 1e-4, 0.99e-4, false},
        {"losing river, reach over-booked", 2, -0.85f, 1e-4, 2e-4, false},
        {"srf 1 never infiltrates", 1, -0.85f, 10, 0, false},
    };
    for (const Case& k : cases) {
        Column c;
        for (int l = 1; l <= 10; ++l) c.theta[static_cast<std::size_t>(l)] = l <= 8 ? 0.3f : 0.4f;
        c.m->groundwater = 1;
        c.m->srf = k.srf;
        c.cell.gwlevel = k.gaining ? 2.0f : 8.0f;
        c.cell.gwdistance = k.distance;
        c.cell.riverdepth = 0.4f;
        c.cell.riverwidth = 5;
        c.cell.kolmation = 1e-5f;
        c.cell.riverlink = 3;
        riverflow_table reach;
        reach.flowm3s = k.flowm3s;
        reach.speed = 1;
        reach.river_infiltration = k.booked;
        reach.flow_mm[1] = 7;
        c.cell.river = &reach;
        c.StartSubStep();
        c.m->ComputeHydraulicHeads(c.w, c.cell, 0);
        c.m->ComputeRiverExchange(c.w, c.cell);
        double plus = 0;
        double minus = 0;
        for (int l = 1; l <= 10; ++l) {
            plus += c.w.Rplus[static_cast<std::size_t>(l)];
            minus += c.w.Rminus[static_cast<std::size_t>(l)];
        }
        EXPECT_GE(c.w.Rin, 0.0f) << k.name;
        EXPECT_NEAR(plus, c.w.Rin, 1e-12) << k.name;
        EXPECT_NEAR(minus, c.w.Rex, 1e-12) << k.name;
        if (k.gaining) {
            EXPECT_EQ(c.w.Rin, 0.0f) << k.name;
            EXPECT_GT(c.w.Rex, 0.0f) << k.name;
            // kolmation * (hw - zr) * width / cell size is the cap.
            EXPECT_LE(c.w.Rex, static_cast<float>(1e-5 * 0.25 * 5 / 100)) << k.name;
        } else {
            EXPECT_EQ(c.w.Rex, 0.0f) << k.name;
            const double unbooked = std::max(0.0, k.flowm3s - k.booked);
            EXPECT_LE(c.w.Rin * 1e4, unbooked * (1 + 1e-6)) << k.name;
            if (k.srf == 1 || unbooked == 0) {
                EXPECT_EQ(c.w.Rin, 0.0f) << k.name;
            }
            if (k.srf == 2 && unbooked > 0) {
                EXPECT_GT(c.w.Rin, 0.0f) << k.name;
                EXPECT_EQ(c.w.rivertracer[1], 7.0f) << k.name;
            }
            const double before = reach.river_infiltration;
            c.m->BookRiverInfiltration(c.w, c.cell);
            EXPECT_NEAR(reach.river_infiltration - before, 1e4 * c.w.Rin, 1e-12) << k.name;
        }
    }
}

TEST(SoilColumnGroundwater, OneLayerColumnThroughEveryPiece) {
    Column c(1, 1e-6);
    c.m->drainagedepth = &c.present;
    c.m->claydepth = &c.present;
    c.m->maxponding = &c.present;
    c.m->groundwater = 1;
    c.m->srf = 2;
    c.m->method = 3;
    c.cell.claydepth = 0.05f;
    c.cell.maxpond = 2;
    c.cell.drainagelevel = 1;
    c.cell.drainagedistance = 10;
    c.cell.inputwater = 20;
    c.cell.potevaporation = 1;
    c.cell.gwlevel = 1;
    c.cell.gwdistance = -0.1f;
    c.cell.baseflow = 1e-7f;
    c.cell.riverdepth = 0.05f;
    c.cell.riverwidth = 2;
    c.cell.kolmation = 1e-6f;
    c.cell.riverlink = 1;
    riverflow_table reach;
    reach.flowm3s = 1;
    reach.speed = 1;
    c.cell.river = &reach;
    c.w.landuse[1] = 1;
    c.w.rootdepth[1] = 0.5f;
    c.w.coverage[1] = 0.8f;
    c.w.tk[1] = 0.5f;
    // The drainage floor of the only layer is its water content at a suction of dz_1.
    std::string lines;
    c.StartSubStep();
    c.m->FindClayLayer(c.w, c.cell);
    EXPECT_EQ(c.w.c, 1);
    c.m->PrepareSurfaceInput(c.w, c.cell);
    c.m->ComputeMacroporeInfiltration(c.w, c.cell);
    c.m->ExtractWithdrawals(c.w, c.cell, lines);
    c.m->RunPicardIteration(c.w, c.cell, 1, 1, 0, lines);
    c.m->BookRiverInfiltration(c.w, c.cell);
    c.m->UpdateGroundwater(c.w, c.cell);
    c.m->SplitSurfaceWater(c.w, c.cell);
    c.m->ComputeRootZoneValues(c.w, c.cell);
    EXPECT_EQ(c.cell.gwlevel, 1.0f);
    const float floor = static_cast<float>(c.Soil().ThetaFromSuction(1, 0.1));
    EXPECT_EQ(c.w.thetahat[1], static_cast<double>(c.Soil().ThetaFromSuction(1, 0.1)));
    EXPECT_GE(c.theta[1], floor - 1e-6f);
    for (float v : {c.theta[1], c.q[0], c.cell.gwdistance, c.cell.thetagw, c.cell.baseflow, c.cell.pond, c.w.rch,
                    c.w.SB1, c.w.SB2, c.w.meantheta})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(c.w.QD));
    EXPECT_GE(c.cell.gwdistance, -0.1f);
    EXPECT_LE(c.cell.gwdistance, 0.0f);
}

}  // namespace

// ---------------------------------------------------------------- tracers

namespace {

// One tracer on a column: its stack values (layers 0..NL) and its cell values.
struct TracerColumn {
    Column c;
    std::vector<tracerinfo> table = std::vector<tracerinfo>(2);
    std::vector<float> stack = std::vector<float>(11, 0.0f);
    float cqd = 0, cqi = 0, cg = 0;

    TracerColumn() {
        c.m->ntracers = 1;
        c.m->tracertable = table.data();
        c.w.ct[1] = stack.data();
        c.w.cqd[1] = &cqd;
        c.w.cqi[1] = &cqi;
        c.w.cg[1] = &cg;
    }
    void Run() { c.m->TransportSoilTracers(c.w, c.cell); }
};

}  // namespace

TEST(SoilTracers, TransportThroughTheColumn) {
    struct Case {
        const char* what;
        std::function<void(TracerColumn&)> before;  // after the sub-step's start
        std::function<void(const TracerColumn&)> check;
    };
    const double f = 3600000;  // mm per one-hour sub-step of 1 m/s
    const Case cases[] = {
        {"a radioactive evaporating tracer without fluxes decays by the sub-step factor",
         [](TracerColumn& t) {
             t.table[1].radioactive = 1;
             t.table[1].evaporating = 1;
             t.c.w.decay[1] = 0.9;
             for (int l = 0; l <= 10; ++l) t.stack[static_cast<std::size_t>(l)] = 1.0f + l;
         },
         [](const TracerColumn& t) {
             for (int l = 0; l <= 10; ++l) EXPECT_FLOAT_EQ(t.stack[static_cast<std::size_t>(l)], (1.0f + l) * 0.9f) << l;
         }},
        {"saturated layers of an evaporating tracer end with one concentration",
         [](TracerColumn& t) {
             t.table[1].evaporating = 1;
             t.c.cell.gwlevel = 5;
             for (int l = 5; l <= 10; ++l)
                 t.c.w.theta0[static_cast<std::size_t>(l)] = t.c.theta[static_cast<std::size_t>(l)] = l == 5 ? 0.35f : 0.4f;
             for (int l = 1; l <= 10; ++l) t.stack[static_cast<std::size_t>(l)] = static_cast<float>(l);
         },
         [](const TracerColumn& t) {
             const double mean = (0.35 * 5 + 0.4 * (6 + 7 + 8 + 9 + 10)) / (0.35 + 0.4 * 5);
             for (int l = 5; l <= 10; ++l) EXPECT_NEAR(t.stack[static_cast<std::size_t>(l)], mean, 1e-5) << l;
             for (int l = 1; l < 5; ++l) EXPECT_FLOAT_EQ(t.stack[static_cast<std::size_t>(l)], static_cast<float>(l));
         }},
        {"saturated layers of other tracers end with amounts in proportion to their water",
         [](TracerColumn& t) {
             t.c.cell.gwlevel = 5;
             for (int l = 5; l <= 10; ++l)
                 t.c.w.theta0[static_cast<std::size_t>(l)] = t.c.theta[static_cast<std::size_t>(l)] = l == 5 ? 0.35f : 0.4f;
             for (int l = 1; l <= 10; ++l) t.stack[static_cast<std::size_t>(l)] = static_cast<float>(l);
         },
         [](const TracerColumn& t) {
             double sum = 0;
             for (int l = 5; l <= 10; ++l) sum += t.stack[static_cast<std::size_t>(l)];
             EXPECT_NEAR(sum, 45, 1e-4);
             for (int l = 5; l <= 10; ++l)
                 EXPECT_NEAR(t.stack[static_cast<std::size_t>(l)] / t.c.theta[static_cast<std::size_t>(l)],
                             45 / (0.35 + 0.4 * 5), 1e-4)
                     << l;
         }},
        {"a layer whose supply covers its outflow releases only its own tracer",
         [](TracerColumn& t) {
             t.table[1].max_conc = 1000;
             t.stack[1] = 50;
             t.stack[2] = 10;
             t.c.w.I[2] = 1e-7;
         },
         [](const TracerColumn& t) {
             const double own = 10 * 1e-7 * 3600 / 0.1 / 0.3;
             EXPECT_NEAR(t.cqi, own, 1e-6);
             EXPECT_NEAR(t.stack[2], 10 - own, 1e-5);
             EXPECT_FLOAT_EQ(t.stack[1], 50);
         }},
        {"a layer without water at the start releases none of its own",
         [](TracerColumn& t) {
             t.table[1].max_conc = 1000;
             t.c.w.theta0[2] = 0.0005;
             t.stack[2] = 10;
             t.c.w.I[2] = 1e-7;
         },
         [](const TracerColumn& t) {
             EXPECT_EQ(t.cqi, 0.0f);
             EXPECT_FLOAT_EQ(t.stack[2], 10);
         }},
        {"an evaporating tracer in a layer dry after the sub-step has concentration 0",
         [](TracerColumn& t) {
             t.table[1].evaporating = 1;
             t.stack[3] = 5;
             t.c.theta[3] = 0;
         },
         [](const TracerColumn& t) { EXPECT_EQ(t.stack[3], 0.0f); }},
        {"with max_conc 0 only river infiltration moves a tracer",
         [](TracerColumn& t) {
             for (int l = 1; l <= 10; ++l) t.stack[static_cast<std::size_t>(l)] = 4;
             for (int l = 0; l < 10; ++l) t.c.q[static_cast<std::size_t>(l)] = -1e-7f;
             t.c.w.I[2] = 1e-7;
             t.c.w.Rplus[3] = 1e-7;
             t.c.w.rivertracer[1] = 2;
         },
         [f](const TracerColumn& t) {
             for (int l = 1; l <= 10; ++l)
                 EXPECT_NEAR(t.stack[static_cast<std::size_t>(l)], l == 3 ? 4 + 1e-7 * 2 * f : 4.0, 1e-5) << l;
             EXPECT_EQ(t.cqi, 0.0f);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TracerColumn t;
        t.c.StartSubStep();
        k.before(t);
        t.Run();
        k.check(t);
    }
}

TEST(SoilColumnMovement, LimiterCutsAreHeldWhereEvenTheShortestPieceCycles) {
    // Very conductive columns whose conductivity falls with depth, the groundwater surface in
    // layer 7 or 10: the limiter's cut flips at every piece length, and only the held cuts let
    // the pieces converge. No line; the water contents follow from the mean fluxes and stay
    // between the residual and the saturated content.
    struct Case {
        double ksat;
        long minutes;
        float density;
        int G;
    };
    for (const Case& k : {Case{1e-2, 60, 50, 7}, Case{1e-1, 20, 0, 10}, Case{1e-1, 240, 2, 7}}) {
        SCOPED_TRACE(testing::Message() << k.ksat << " m/s, " << k.minutes << " min, density " << k.density);
        Column c(10, k.ksat);
        for (int l = 1; l <= 10; ++l) {
            c.soils[1].ksat[static_cast<std::size_t>(l)] = k.ksat * std::pow(0.6, l);
            c.theta[static_cast<std::size_t>(l)] = 0.39f - 0.03f * static_cast<float>(l);
        }
        c.m->PrepareColumnTables();
        c.m->dt = k.minutes;
        c.m->flussdichte.assign(2, k.density);
        c.cell.tanbeta = 1;
        c.cell.gwlevel = static_cast<float>(k.G);
        c.cell.gwdistance = static_cast<float>(-0.1 * k.G + 0.05);
        c.StartSubStep();
        std::string lines;
        c.Picard(lines);
        EXPECT_EQ(lines, "");
        EXPECT_GT(c.w.iterations, 100);
        const double dts = k.minutes * 60.0;
        for (int l = 1; l <= std::min(k.G + 2, 10); ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            EXPECT_EQ(c.theta[L], static_cast<float>(c.w.theta0[L] + (c.q[L] - c.q[L - 1] - c.w.I[L]) * dts / 0.1))
                << "layer " << l;
            EXPECT_GE(c.theta[L], 0.05f - 1e-6f) << "layer " << l;
            EXPECT_LE(c.theta[L], 0.4f + 1e-6f) << "layer " << l;
        }
    }
}

// Method 3 at the switches of a column it hovers at lands on its uniform short sub-steps, over two
// days of hourly steps: a water table on a layer boundary under a wetter layer that drains
// sideways (whole hours kept at the switch gave 6 % less interflow), and a water table below a
// layer that fills (a mix of lengths gave a third more recharge).
TEST(SoilColumnMovement, MethodThreeAtASwitchLandsOnUniformShortSubSteps) {
    struct Case {
        const char* name;
        double minstep;  // s
        float input;     // mm per hour
        bool lateral;    // interflow from conductivities falling with depth
        int filling;     // 0, or the layer below saturated ones that fills
    };
    const Case cases[] = {
        {"a water table on a layer boundary under a wetter layer", 60, 0.2f, true, 0},
        {"a water table below a layer that fills", 5, 0.5f, false, 9},
    };
    for (const Case& k : cases) {
        const auto run = [&k](double longest) {
            Column c;
            if (k.lateral) {
                for (int l = 1; l <= 10; ++l) c.soils[1].ksat[static_cast<std::size_t>(l)] = 1e-6 * std::pow(0.7, l - 1);
                c.m->PrepareColumnTables();
                c.m->flussdichte.assign(2, 1.0f);
                c.cell.tanbeta = 0.5f;
            }
            c.m->method = 3;
            c.m->dt = 60;
            c.m->dParameterMinStep = k.minstep;
            c.m->SetLongestSubStep(longest);
            c.present[0][0] = 0;
            c.m->pottranspiration = {&c.present, &c.present};
            if (k.filling > 0) {
                c.Hydrostatic(10);
                for (int l = 1; l < k.filling; ++l) c.theta[static_cast<std::size_t>(l)] = 0.4f;
                c.theta[static_cast<std::size_t>(k.filling)] = 0.39f;
            } else {
                c.Hydrostatic(8);
                c.theta[1] = static_cast<float>(c.theta[1] + 0.05);
            }
            std::string console, logtext;
            std::vector<double> got(12, 0.0);  // interflow, recharge (mm), then each layer's water (mm)
            for (int step = 0; step < 48; ++step) {
                c.cell.inputwater = k.input;
                c.w.ResetCell();
                c.w.totals = SoilColumnWork::StepTotals{};
                c.w.totals.transpiration.assign(2, 0.0);
                c.m->ComputeSubSteps(c.w, c.cell);
                c.m->RunControlledSubSteps(c.w, c.cell, 0.0f, c.w.totals, console, logtext);
                got[0] += c.w.totals.qi;
                got[1] += c.w.totals.rch;
            }
            for (int l = 1; l <= 10; ++l) got[static_cast<std::size_t>(l) + 1] = c.w.Theta(c.theta.data(), l) * 100;
            return got;
        };
        const std::vector<double> controlled = run(0);
        const std::vector<double> uniform = run(5);
        EXPECT_NEAR(controlled[0], uniform[0], 0.01 * uniform[0] + 1e-6) << k.name << ": interflow";
        // The recharge of a table that hovers at a boundary scatters by 0.01 mm between uniform
        // lengths; the filling layer's recharge is what moves.
        EXPECT_NEAR(controlled[1], uniform[1], k.filling > 0 ? 0.01 * uniform[1] : 0.02) << k.name << ": recharge";
        for (std::size_t l = 2; l < controlled.size(); ++l)
            EXPECT_NEAR(controlled[l], uniform[l], 0.01 * uniform[l]) << k.name << ", layer " << l - 1;
    }
}
