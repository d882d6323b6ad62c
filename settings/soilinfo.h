#pragma once
// One entry of the soil table: hydraulic properties per soil layer, whole-profile values and
// the retention and conductivity curves of every layer, tabulated from the Mualem-van Genuchten
// parameters, with their lookups. Record 0 of a table holds the number of entries in its code.
//
// The lookups only read the record; the soil model calls them from several threads at once.

#include <array>
#include <string>
#include <vector>

struct soilinfo {
    // Most layers a soil column may have: every layer carries its own tables, so a count read from
    // the table is checked against it before anything is made for the layers.
    static constexpr int kMaxLayers = 1000;
    static constexpr int kPoints = 23;
    using Curve = std::array<double, kPoints + 1>;  // points 0..23
    // Suctions (m) of points 1..23.
    static constexpr std::array<double, kPoints + 1> kSuctionPoints = {
        0, 0, 0.005, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 50,
        100, 150};

    std::string name;
    int code = 0;
    int method = 0;
    float FCap = 0;
    float mSB = 0;
    float mSB_FCap_fraction = 0;
    float ksat_topmodel = 0;
    float suction = 0;
    int theta_points = 0;
    int psi_points = 0;
    int nlayers = 0;   // L
    int horizons = 0;  // H
    std::vector<int> layers;  // layers per horizon at 1..H, [0] = L

    // Per layer 0..L.
    std::vector<Curve> theta_k;
    std::vector<Curve> krel;
    std::vector<Curve> theta_psi;
    std::vector<Curve> psi;
    std::vector<double> ksat;
    std::vector<double> thickness;
    std::vector<double> theta_sat;
    std::vector<double> theta_res;
    std::vector<double> Par_n;
    std::vector<double> m;
    std::vector<double> alpha;
    std::vector<double> Par_tau;
    std::vector<double> k_recession;

    double k_reduction = 0;
    double maxratio = 0;
    double PMacroThresh = 1;
    double MacroCapacity = 0;
    double MacroDepth = 0;
    double CapacityRedu = 1;

    // One number of key in text by stream extraction; without a number value is unchanged.
    // Throws TableBlock::ReadFailure when the key does not occur.
    static void read_key_value(const std::string& text, const std::string& key, double& value);

    // The four curves of one layer from its van Genuchten parameters.
    void BuildVanGenuchtenTables(int layer);

    // Inline: the soil column calls them in its innermost loops.
    double SuctionFromTheta(int layer, double theta) const;
    double ConductivityFromTheta(int layer, double theta) const;
    double ThetaFromSuction(int layer, double suction) const;
};

inline double soilinfo::SuctionFromTheta(int layer, double theta) const {
    const Curve& tp = theta_psi[static_cast<std::size_t>(layer)];
    const Curve& p = psi[static_cast<std::size_t>(layer)];
    if (theta <= tp[kPoints]) return p[kPoints];
    for (std::size_t i = 1; i < kPoints; ++i)
        if (tp[i] >= theta && theta > tp[i + 1]) {
            const double f = (theta - tp[i + 1]) / (tp[i] - tp[i + 1]);
            return f * p[i] + (1 - f) * p[i + 1];
        }
    return 0;
}

inline double soilinfo::ConductivityFromTheta(int layer, double theta) const {
    const Curve& tk = theta_k[static_cast<std::size_t>(layer)];
    const Curve& kr = krel[static_cast<std::size_t>(layer)];
    if (theta <= tk[kPoints]) return kr[kPoints];
    for (std::size_t i = 1; i < kPoints; ++i)
        if (tk[i] >= theta && theta > tk[i + 1]) {
            const double f = (theta - tk[i + 1]) / (tk[i] - tk[i + 1]);
            return f * kr[i] + (1 - f) * kr[i + 1];
        }
    return 1;
}

inline double soilinfo::ThetaFromSuction(int layer, double suction) const {
    const Curve& tp = theta_psi[static_cast<std::size_t>(layer)];
    const Curve& p = psi[static_cast<std::size_t>(layer)];
    if (suction >= p[kPoints]) return tp[kPoints];
    for (std::size_t i = 1; i < kPoints; ++i)
        if (p[i] <= suction && suction < p[i + 1]) {
            const double e = p[i + 1] - p[i] < 0.001 ? 0.0 : (suction - p[i]) / (p[i + 1] - p[i]);
            return e * tp[i + 1] + (1 - e) * tp[i];
        }
    return tp[1];
}

