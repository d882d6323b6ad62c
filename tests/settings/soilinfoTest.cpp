// The three curve look-ups of a soil record find the same interval as a scan of the 22
// intervals from the first, for van Genuchten curves of every steepness, curves with equal
// neighbours, curves that do not fall (which are scanned) and water contents and suctions at,
// between, beside and beyond the points.

#include "settings/soilinfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Curve = soilinfo::Curve;

// The look-ups as a scan from the first interval.
double ScanFromTheta(const Curve& t, const Curve& v, double theta, double none) {
    if (theta <= t[23]) return v[23];
    for (std::size_t i = 1; i < 23; ++i)
        if (t[i] >= theta && theta > t[i + 1]) {
            const double f = (theta - t[i + 1]) / (t[i] - t[i + 1]);
            return f * v[i] + (1 - f) * v[i + 1];
        }
    return none;
}
double ScanFromSuction(const Curve& t, const Curve& p, double psi) {
    if (psi >= p[23]) return t[23];
    for (std::size_t i = 1; i < 23; ++i)
        if (p[i] <= psi && psi < p[i + 1]) {
            const double e = p[i + 1] - p[i] < 0.001 ? 0.0 : (psi - p[i]) / (p[i + 1] - p[i]);
            return e * t[i + 1] + (1 - e) * t[i];
        }
    return t[1];
}

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

soilinfo VanGenuchten(double sat, double res, double alpha, double n) {
    soilinfo s;
    s.nlayers = 1;
    s.theta_sat.assign(2, sat);
    s.theta_res.assign(2, res);
    s.alpha.assign(2, alpha);
    s.Par_n.assign(2, n);
    s.m.assign(2, 1 - 1 / n);
    s.Par_tau.assign(2, 0.5);
    s.BuildVanGenuchtenTables(1);
    return s;
}

// Water contents at every point, one step beside it each way, halfway between points, beyond
// both ends, random ones over the range, and the non-finite values.
std::vector<double> Probes(const Curve& t, std::mt19937& random) {
    std::vector<double> v;
    for (std::size_t i = 0; i <= 23; ++i) {
        v.push_back(t[i]);
        v.push_back(std::nextafter(t[i], 1.0));
        v.push_back(std::nextafter(t[i], -1.0));
        if (i < 23) v.push_back(0.5 * (t[i] + t[i + 1]));
    }
    std::uniform_real_distribution<double> u(t[23] - 0.05, t[1] + 0.05);
    for (int k = 0; k < 2000; ++k) v.push_back(u(random));
    for (double x : {-1.0, 0.0, 2.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        v.push_back(x);
    return v;
}

void ExpectSameAsScan(const soilinfo& s, int layer, std::mt19937& random) {
    const std::size_t l = static_cast<std::size_t>(layer);
    for (double theta : Probes(s.theta_psi[l], random)) {
        ASSERT_TRUE(Same(s.SuctionFromTheta(layer, theta), ScanFromTheta(s.theta_psi[l], s.psi[l], theta, 0)))
            << "suction at " << theta;
        ASSERT_TRUE(Same(s.ConductivityFromTheta(layer, theta), ScanFromTheta(s.theta_k[l], s.krel[l], theta, 1)))
            << "conductivity at " << theta;
        if (s.SharesThetaPoints(layer)) {
            double k = -1;
            ASSERT_TRUE(Same(s.SuctionAndConductivityFromTheta(layer, theta, k), s.SuctionFromTheta(layer, theta)))
                << "shared suction at " << theta;
            ASSERT_TRUE(Same(k, s.ConductivityFromTheta(layer, theta))) << "shared conductivity at " << theta;
        }
    }
    std::vector<double> suctions;
    for (std::size_t i = 0; i <= 23; ++i)
        for (double p : {s.psi[l][i], std::nextafter(s.psi[l][i], 1e9), std::nextafter(s.psi[l][i], -1e9)})
            suctions.push_back(p);
    std::uniform_real_distribution<double> u(-1, 200);
    for (int k = 0; k < 2000; ++k) suctions.push_back(u(random));
    suctions.push_back(std::exp(u(random) / 20) - 1);
    suctions.push_back(std::numeric_limits<double>::quiet_NaN());
    suctions.push_back(std::numeric_limits<double>::infinity());
    for (double p : suctions)
        ASSERT_TRUE(Same(s.ThetaFromSuction(layer, p), ScanFromSuction(s.theta_psi[l], s.psi[l], p)))
            << "water content at " << p;
}

}  // namespace

TEST(SoilCurveLookUps, VanGenuchtenCurvesGiveTheScansInterval) {
    struct Case {
        const char* name;
        double sat, res, alpha, n;
    };
    const Case cases[] = {
        {"loam", 0.43, 0.05, 2, 1.5},
        {"sand, steep", 0.38, 0.03, 8, 3.2},
        {"clay, flat near saturation", 0.48, 0.1, 0.8, 1.1},
        {"equal neighbours at saturation", 0.4, 0.05, 1e-12, 1.2},
        {"no residual water", 0.4, 0, 3, 2},
        {"saturation equal to residual", 0.3, 0.3, 2, 1.5},
    };
    std::mt19937 random(37);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const soilinfo s = VanGenuchten(c.sat, c.res, c.alpha, c.n);
        EXPECT_TRUE(s.SharesThetaPoints(1));
        ExpectSameAsScan(s, 1, random);
    }
    // The flat curve does take the shortcut; the one without range is scanned.
    EXPECT_TRUE(VanGenuchten(0.4, 0.05, 1e-12, 1.2).theta_psi_index[1].falling);
    EXPECT_FALSE(VanGenuchten(0.3, 0.3, 2, 1.5).theta_psi_index[1].falling);
}

TEST(SoilCurveLookUps, HandMadeCurvesWithPlateausAndBumps) {
    std::mt19937 random(11);
    soilinfo s = VanGenuchten(0.4, 0.05, 2, 1.6);
    Curve& t = s.theta_psi[1];
    // Plateaus inside and at both ends, then a bump that makes the curve rise once.
    for (std::size_t i = 4; i <= 7; ++i) t[i] = t[4];
    t[22] = t[23];
    t[2] = t[1];
    s.theta_psi_index[1] = soilinfo::BuildIndex(t);
    s.theta_k[1] = t;
    s.theta_k_index[1] = soilinfo::BuildIndex(t);
    EXPECT_TRUE(s.theta_psi_index[1].falling);
    ExpectSameAsScan(s, 1, random);
    t[12] = t[9];
    s.theta_psi_index[1] = soilinfo::BuildIndex(t);
    s.theta_k[1] = t;
    s.theta_k_index[1] = soilinfo::BuildIndex(t);
    EXPECT_FALSE(s.theta_psi_index[1].falling);
    EXPECT_FALSE(s.SuctionFalls(1));
    ExpectSameAsScan(s, 1, random);
    EXPECT_TRUE(s.SharesThetaPoints(1));
    // A conductivity curve of other water contents, or of another index, shares nothing.
    {
        soilinfo other = s;
        other.theta_k[1][10] = std::nextafter(other.theta_k[1][10], 1.0);
        EXPECT_FALSE(other.SharesThetaPoints(1));
        other = s;
        other.theta_k_index[1].start[5] ^= 1;
        EXPECT_FALSE(other.SharesThetaPoints(1));
        other.theta_k_index.clear();
        EXPECT_FALSE(other.SharesThetaPoints(1));
        EXPECT_FALSE(s.SharesThetaPoints(2));
    }
    // Suction points with equal neighbours, then out of order.
    s.psi[1][9] = s.psi[1][8];
    s.psi_rising[1] = 1;
    ExpectSameAsScan(s, 1, random);
    s.psi[1][9] = 0.01;
    s.psi_rising[1] = 0;
    ExpectSameAsScan(s, 1, random);
}
