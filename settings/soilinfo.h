#pragma once
// One entry of the soil table: hydraulic properties per soil layer, whole-profile values and
// the retention and conductivity curves of every layer, tabulated from the Mualem-van Genuchten
// parameters, with their lookups. Record 0 of a table holds the number of entries in its code.
//
// The lookups only read the record; the soil model calls them from several threads at once.

#include <array>
#include <cstdint>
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

    // Where a water-content curve falls from point 1 to point 23 (equal neighbours allowed), the
    // interval of a water content is found from a table over equal parts of its range: the part
    // gives the first interval that can hold it, a step or two gives the one the scan would find.
    // A curve of any other shape is scanned.
    static constexpr int kParts = 128;
    struct ThetaIndex {
        bool falling = false;
        double low = 0;    // the curve at point 23
        double scale = 0;  // parts per unit of water content
        std::array<std::uint8_t, kParts> start{};
    };
    std::vector<ThetaIndex> theta_psi_index;  // per layer 0..L, built with the curves
    std::vector<ThetaIndex> theta_k_index;
    // Per layer: the suction points rise from point 1 to point 23 (equal neighbours allowed).
    std::vector<char> psi_rising;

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
    // The suction of theta, and its conductivity in k, from one interval search: for layers whose
    // conductivity curve has the water contents and index of the suction curve (SharesThetaPoints),
    // where both look-ups find the same interval and share.
    double SuctionAndConductivityFromTheta(int layer, double theta, double& k) const;
    // True when the two curves of the layer have the same water contents, bit for bit, and the
    // same index.
    bool SharesThetaPoints(int layer) const;

    // True when the suction curve of the layer falls with the water content everywhere (so the
    // suction of a wetter layer is never higher, up to rounding).
    bool SuctionFalls(int layer) const {
        const std::size_t l = static_cast<std::size_t>(layer);
        return l < theta_psi_index.size() && theta_psi_index[l].falling && l < psi_rising.size() && psi_rising[l];
    }

    // The first interval i (1..22) with curve[i] >= theta > curve[i + 1], 0 for none, for a theta
    // above curve[23]. Same answer as the scan over the intervals.
    static std::size_t FirstInterval(const Curve& curve, const ThetaIndex* index, double theta);
    static ThetaIndex BuildIndex(const Curve& curve);
};

inline std::size_t soilinfo::FirstInterval(const Curve& c, const ThetaIndex* index, double theta) {
    if (index == nullptr || !index->falling) {
        for (std::size_t i = 1; i < kPoints; ++i)
            if (c[i] >= theta && theta > c[i + 1]) return i;
        return 0;
    }
    const double part = (theta - index->low) * index->scale;
    std::size_t i = 1;
    if (part < kParts) {
        i = index->start[static_cast<std::size_t>(part)];
    } else if (!(part >= kParts)) {
        return 0;  // not a number
    }
    // The first interval whose lower end lies below theta: on a falling curve it is the answer
    // when its upper end is not below theta as well.
    while (i < kPoints - 1 && !(c[i + 1] < theta)) ++i;
    while (i > 1 && c[i] < theta) --i;
    return c[i] >= theta ? i : 0;
}

inline double soilinfo::SuctionFromTheta(int layer, double theta) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    const Curve& tp = theta_psi[l];
    const Curve& p = psi[l];
    if (theta <= tp[kPoints]) return p[kPoints];
    const std::size_t i = FirstInterval(tp, l < theta_psi_index.size() ? &theta_psi_index[l] : nullptr, theta);
    if (i == 0) return 0;
    const double f = (theta - tp[i + 1]) / (tp[i] - tp[i + 1]);
    return f * p[i] + (1 - f) * p[i + 1];
}

inline double soilinfo::ConductivityFromTheta(int layer, double theta) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    const Curve& tk = theta_k[l];
    const Curve& kr = krel[l];
    if (theta <= tk[kPoints]) return kr[kPoints];
    const std::size_t i = FirstInterval(tk, l < theta_k_index.size() ? &theta_k_index[l] : nullptr, theta);
    if (i == 0) return 1;
    const double f = (theta - tk[i + 1]) / (tk[i] - tk[i + 1]);
    return f * kr[i] + (1 - f) * kr[i + 1];
}

inline double soilinfo::SuctionAndConductivityFromTheta(int layer, double theta, double& k) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    const Curve& tp = theta_psi[l];
    const Curve& p = psi[l];
    const Curve& kr = krel[l];
    if (theta <= tp[kPoints]) {
        k = kr[kPoints];
        return p[kPoints];
    }
    const std::size_t i = FirstInterval(tp, l < theta_psi_index.size() ? &theta_psi_index[l] : nullptr, theta);
    if (i == 0) {
        k = 1;
        return 0;
    }
    const double f = (theta - tp[i + 1]) / (tp[i] - tp[i + 1]);
    k = f * kr[i] + (1 - f) * kr[i + 1];
    return f * p[i] + (1 - f) * p[i + 1];
}

inline double soilinfo::ThetaFromSuction(int layer, double suction) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    const Curve& tp = theta_psi[l];
    const Curve& p = psi[l];
    if (suction >= p[kPoints]) return tp[kPoints];
    std::size_t i = 0;
    if (l < psi_rising.size() && psi_rising[l]) {
        // On rising points the interval is the last point not above the suction (none below point 1).
        if (p[1] <= suction) {
            std::size_t lo = 1, hi = kPoints - 1;
            while (lo < hi) {
                const std::size_t mid = (lo + hi + 1) / 2;
                if (p[mid] <= suction) {
                    lo = mid;
                } else {
                    hi = mid - 1;
                }
            }
            i = lo;
        }
    } else {
        for (std::size_t k = 1; k < kPoints && i == 0; ++k)
            if (p[k] <= suction && suction < p[k + 1]) i = k;
    }
    if (i == 0) return tp[1];
    const double e = p[i + 1] - p[i] < 0.001 ? 0.0 : (suction - p[i]) / (p[i + 1] - p[i]);
    return e * tp[i + 1] + (1 - e) * tp[i];
}

