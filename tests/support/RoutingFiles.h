#pragma once
// Readers of the routing model's output files, the observed discharge file of the routing tests
// and a small reference of the efficiency tables that the routed-discharge statistic appends at
// the end of a run.

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/StringHelpers.h"
#include "support/OutputFiles.h"

inline std::string Slurp(const std::filesystem::path& p) { return ReadFile(p); }

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The numbers of a tab-separated row.
inline std::vector<double> Numbers(const std::string& row) {
    std::vector<double> out;
    std::istringstream in(row);
    for (double v; in >> v;) out.push_back(v);
    return out;
}

// The data rows of a routed-discharge file, without the efficiency tables behind them.
inline std::vector<std::string> DataRows(const std::string& text) {
    std::vector<std::string> rows = Lines(text);
    rows.erase(rows.begin(), rows.begin() + static_cast<long>(std::min<std::size_t>(3, rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].rfind("----", 0) == 0) {
            rows.resize(i);
            break;
        }
    return rows;
}

// Four header lines, a row that is read over, then one row per day of January 2000 from the
// first on, stamped with the given hour.
inline std::string ObservedFile(const std::vector<float>& values, int hour = 1) {
    std::string text = "observed\nmm per day\n-\nYY MM DD HH obs\n2000 1 1 0 9\n";
    for (std::size_t t = 0; t < values.size(); ++t)
        text += StringPrintf("2000 1 %d %d %g\n", static_cast<int>(t + 1), hour, static_cast<double>(values[t]));
    return text;
}

// One table from six sums per shift: label with the shift, the unshifted row in capitals.
inline std::string EfficiencyTable(const char* label, const char* label0, const std::vector<std::array<double, 6>>& acc,
                                   bool variance) {
    std::string text;
    for (int s = 0; s <= 20; ++s) {
        text += s == 10 ? StringPrintf("%s\t0", label0) : StringPrintf("%s\t%d", label, s - 10);
        const std::array<double, 6>& a = acc[static_cast<std::size_t>(s)];
        // Variances below 0 are rounding and count as 0.
        const double vo = a[3] > 2 ? std::max(0.0, (a[5] - a[4] * a[4] / a[3]) / (a[3] - 1)) : 0;
        double e = 0;
        if (a[0] > 2) e = std::max(0.0, variance ? (a[2] - a[1] * a[1] / a[0]) / (a[0] - 1) : a[2] / (a[0] - 1));
        text += StringPrintf("\t%.4lf\n", vo == 0 || e == 0 ? 1.0 : 1 - e / vo);
    }
    return text;
}

// The four tables of one subbasin held at sim over steps 1..steps against the observations
// obs (obs[0] the row of the start date). Step n compares with observation n - 1 + shift (the
// window starts with copies of the first one), from step offset + 1 on; observations of 0 or
// less count nowhere, and the logarithmic sums need sim above 0 as well.
inline std::string EfficiencyReference(const std::vector<float>& obs, float sim, int steps, int offset) {
    std::vector<std::array<double, 6>> lin(21), lg(21);
    for (int j = 0; j <= 20; ++j)
        for (int n = offset + 1; n <= steps; ++n) {
            const float o = obs[static_cast<std::size_t>(std::max(0, n - 1 + j - 10))];
            if (!(o > 0)) continue;
            const double d = static_cast<double>(sim) - o;
            std::array<double, 6>& a = lin[static_cast<std::size_t>(j)];
            a = {a[0] + 1, a[1] + d, a[2] + d * d, a[3] + 1, a[4] + o, a[5] + static_cast<double>(o) * o};
            if (!(sim > 0)) continue;
            const float lo = std::log(o);
            const float ld = std::log(sim) - lo;
            std::array<double, 6>& b = lg[static_cast<std::size_t>(j)];
            b = {b[0] + 1, b[1] + ld, b[2] + ld * ld, b[3] + 1, b[4] + lo, b[5] + lo * lo};
        }
    const std::string sep = "----------------------\n";
    return sep + EfficiencyTable("lin. R-square", "LIN. R-SQUARE", lin, false) + sep +
           EfficiencyTable("log. R-square", "LOG. R-SQUARE", lg, false) + sep +
           EfficiencyTable("coeff.var.lin", "COEFF.VAR.LIN", lin, true) + sep +
           EfficiencyTable("coeff.var.log", "COEFF.VAR.LOG", lg, true) + sep;
}
