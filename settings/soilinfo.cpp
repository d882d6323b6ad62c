#include "settings/soilinfo.h"

#include <cmath>

#include "settings/TableBlock.h"

void soilinfo::read_key_value(const std::string& text, const std::string& key, double& value) {
    TableBlock::ExtractValue(text, key, value);
}

void soilinfo::BuildVanGenuchtenTables(int layer) {
    const std::size_t j = static_cast<std::size_t>(layer);
    for (std::vector<Curve>* c : {&theta_k, &krel, &theta_psi, &psi})
        if (c->size() <= j) c->resize(j + 1, Curve{});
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
        const double x = a * p[i];
        const double xn1 = std::pow(x, n) + 1;
        const double se = std::pow(1 / xn1, mm);
        tp[i] = tk[i] = (ts - tr) * se + tr;
        const double t = 1 - std::pow(x, n - 1) * std::pow(xn1, -mm);
        kr[i] = t * t / std::pow(xn1, mm * tau);
    }
}
