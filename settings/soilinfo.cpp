/*
 * Tabulates the retention and conductivity curves of a layer and prepares the index from which the
 * look-ups start their interval search. BuildVanGenuchtenTables fills the curves first and then
 * runs BuildIndex on both water-content curves, because the index is worked out from finished
 * points. SharesThetaPoints tells whether one search can serve both curves.
 */
#include "settings/soilinfo.h"

#include <cmath>
#include <cstring>

#include "settings/TableBlock.h"

void soilinfo::read_key_value(const std::string& text, const std::string& key, double& value) {
    TableBlock::ExtractValue(text, key, value);
}

soilinfo::ThetaIndex soilinfo::BuildIndex(const Curve& c) {
    ThetaIndex x;
    // Strict between the two ends, so the range that divides kParts is above zero. A NaN at any
    // point fails a comparison and leaves the curve to the scan.
    bool falling = c[1] > c[kPoints];
    for (std::size_t i = 1; i < kPoints && falling; ++i) falling = c[i] >= c[i + 1];
    const double range = c[1] - c[kPoints];
    if (!falling || !std::isfinite(range)) return x;
    x.falling = true;
    x.low = c[kPoints];
    x.scale = kParts / range;
    for (std::size_t b = 0; b < static_cast<std::size_t>(kParts); ++b) {
        // The first interval that can hold the top of the part.
        const double top = x.low + static_cast<double>(b + 1) / x.scale;
        // For a curve from 0.42 down to 0.10 the scale is 400, so part 0 ends at 0.1025 and gets
        // the first interval whose lower end is below that.
        std::size_t i = 1;
        while (i < kPoints - 1 && !(c[i + 1] < top)) ++i;
        x.start[b] = static_cast<std::uint8_t>(i);
    }
    return x;
}

bool soilinfo::SharesThetaPoints(int layer) const {
    const std::size_t l = static_cast<std::size_t>(layer);
    if (layer < 0 || l >= theta_k.size() || l >= theta_psi.size() || l >= krel.size() || l >= psi.size()) return false;
    if (std::memcmp(theta_k[l].data(), theta_psi[l].data(), sizeof(Curve)) != 0) return false;
    // The look-ups take the index of their own curve where there is one.
    const bool kindexed = l < theta_k_index.size(), pindexed = l < theta_psi_index.size();
    if (kindexed != pindexed) return false;
    if (!kindexed) return true;
    const ThetaIndex& a = theta_k_index[l];
    const ThetaIndex& b = theta_psi_index[l];
    return a.falling == b.falling && std::memcmp(&a.low, &b.low, sizeof a.low) == 0 &&
           std::memcmp(&a.scale, &b.scale, sizeof a.scale) == 0 && a.start == b.start;
}

void soilinfo::BuildVanGenuchtenTables(int layer) {
    // The layer's parameters must already be in their vectors. Only the tables grow here, before
    // references into them are taken, since a resize can move them.
    const std::size_t j = static_cast<std::size_t>(layer);
    for (std::vector<Curve>* c : {&theta_k, &krel, &theta_psi, &psi})
        if (c->size() <= j) c->resize(j + 1, Curve{});
    for (std::vector<ThetaIndex>* x : {&theta_psi_index, &theta_k_index})
        if (x->size() <= j) x->resize(j + 1, ThetaIndex{});
    if (psi_rising.size() <= j) psi_rising.resize(j + 1, 0);
    const double ts = theta_sat[j];
    const double tr = theta_res[j];
    const double a = alpha[j];
    const double n = Par_n[j];
    const double mm = m[j];
    const double tau = Par_tau[j];
    Curve& p = psi[j];
    Curve& tp = theta_psi[j];
    Curve& tk = theta_k[j];
    Curve& kr = krel[j];
    for (int i = 1; i <= kPoints; ++i) p[static_cast<std::size_t>(i)] = kSuctionPoints[static_cast<std::size_t>(i)];
    tp[0] = tk[0] = tk[1] = ts;
    tp[kPoints] = tk[kPoints] = tr;
    kr[kPoints] = 0;
    for (std::size_t i = 1; i < kPoints; ++i) {
        // With n = 2, mm = 0.5, tau = 0.5 and x = 1: xn1 = 2, se = 0.707, t = 0.293 and kr =
        // 0.072.
        const double x = a * p[i];
        const double xn1 = std::pow(x, n) + 1;
        const double se = std::pow(1 / xn1, mm);
        tp[i] = tk[i] = (ts - tr) * se + tr;
        const double t = 1 - std::pow(x, n - 1) * std::pow(xn1, -mm);
        kr[i] = t * t / std::pow(xn1, mm * tau);
    }
    theta_psi_index[j] = BuildIndex(tp);
    theta_k_index[j] = BuildIndex(tk);
    bool rising = true;
    for (std::size_t i = 1; i < kPoints; ++i) rising = rising && p[i] <= p[i + 1];
    psi_rising[j] = rising ? 1 : 0;
}
