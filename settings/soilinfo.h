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

    double SuctionFromTheta(int layer, double theta) const;
    double ConductivityFromTheta(int layer, double theta) const;
    double ThetaFromSuction(int layer, double suction) const;
};
