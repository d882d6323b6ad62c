/*
 * Corrects the current precipitation record in place, so the later interpolation works on adjusted
 * input without knowing of it. The constructor reads the factors and looks up precipitation,
 * temperature and wind by name; the variables must already be set up then, because the method and
 * station count are taken from them. Each step, CorrectPrecipitation evaluates temperature and
 * wind through their own interpolation, turns them into a factor and applies it to station values,
 * regression layers or both, depending on the precipitation method. A second call on the same
 * record would apply the factor twice.
 */
#include "meteo/precicorrclass.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <ostream>

#include "framework/PendingOutputs.h"
#include "framework/SystemReason.h"

#include "meteo/meteointerpol.h"

precicorrclass::precicorrclass(int& status, std::ostream& logstream, const Variables& vars,
                               const std::vector<std::string>& names, const std::string& controlfile, int nvariables,
                               int nregions)
    : modelobject(logstream, controlfile), variables(&vars) {
    status = 0;
    do_it = 1;
    K = nregions > 0 ? nregions : 1;
    objectname = "precipitation_correction";
    // Nothing thrown during set-up leaves the constructor; it ends up in status. A thrown 0
    // becomes 103, so a failure can't look like success.
    try {
        Construct(names, nvariables);
    } catch (int e) {
        status = e != 0 ? e : 103;
    } catch (const std::bad_alloc&) {
        log << "Speicherbelegungsfehler in " << objectname << " (1)\n";
        status = 1;
    } catch (...) {
        status = 103;
    }
}

void precicorrclass::Construct(const std::vector<std::string>& names, int nvariables) {
    if (!controlfile.Open(controlfilepath)) {
        log << "Fehler beim Oeffnen " << controlfilepath << controlfile.Reason() << "\n";
        throw 28;
    }
    FindSection("[precipitation_correction]", true);
    ReadValue(controlfile, "%d", do_it, "do_it fuer ", linebuffer);
    ReadValue(controlfile, "%lf", threshold, "Grenztemperatur fuer ", linebuffer);
    ReadValue(controlfile, "%lf", rainconstant, "Konstante Regen fuer ", linebuffer);
    ReadValue(controlfile, "%lf", rainslope, "Anstieg Regen fuer ", linebuffer);
    ReadValue(controlfile, "%lf", snowconstant, "Konstante Schnee fuer ", linebuffer);
    ReadValue(controlfile, "%lf", snowslope, "Anstieg Schnee fuer ", linebuffer);
    if (!controlfile.Close()) {
        log << "Fehler beim schliessen " << controlfilepath << "\n";
        throw 11;
    }
    if (do_it == 0) return;

    // Sets count from 1, so slot 0 stays unused.
    copies.assign(static_cast<std::size_t>(K) + 1, Layers{});
    const int count = std::min(nvariables, static_cast<int>(names.size()) - 1);
    // Returns the 1-based index of a variable that is both named and present. 0 means not found,
    // which is free because names start at 1.
    auto find = [&](const char* name) {
        for (int i = 1; i <= count; ++i)
            if (names[static_cast<std::size_t>(i)] == name && i < static_cast<int>(variables->size()) &&
                (*variables)[static_cast<std::size_t>(i)])
                return i;
        return 0;
    };
    iprec = find("precipitation");
    // Without precipitation the correction switches itself off and leaves a note in modell.log.
    // This is a normal outcome; only failing to write the note is an error (61).
    if (iprec == 0) {
        do_it = 0;
        const std::string line = "Es erfolgt keine Niederschlagskorrektur, da [Niederschlag] in " + controlfilepath +
                                 " nicht gefunden wurde!\n\n";
        switch (PendingOutputs::Append("modell.log", line)) {
            case PendingOutputs::Result::kOk:
                return;
            case PendingOutputs::Result::kOpenFailed:
                log << "error opening log-file modell.log" << SystemReason(errno) << "\n";
                throw 61;
            case PendingOutputs::Result::kWriteFailed:
                log << "error writing log-file modell.log" << SystemReason(errno) << "\n";
                throw 61;
        }
        return;
    }
    itemp = find("temperature");
    iwind = find("wind_speed");
    notemp = itemp == 0 ? 1 : 0;
    nowind = iwind == 0 ? 1 : 0;
    const meteointerpol& p = *(*variables)[static_cast<std::size_t>(iprec)];
    precmethod = p.method;
    nst = precmethod == 2 ? 1 : (p.stations.empty() ? 0 : p.stations[0].n);
    // Both arrays start at 0 and are filled only for variables that exist, so without wind the
    // speed stays 0 and the factor is the constant alone.
    T.assign(static_cast<std::size_t>(nst) + 1, 0.0);
    U.assign(static_cast<std::size_t>(nst) + 1, 0.0);
}

// A temperature exactly at the threshold counts as snow. With a rain constant of 1.02, a rain
// slope of 0.04 and a wind of 5, rain gets 0.04 * 5 + 1.02 = 1.22.
double precicorrclass::Factor(double t, double u) const {
    return t > threshold ? rainslope * u + rainconstant : snowslope * u + snowconstant;
}

double precicorrclass::TemperatureAt(double* s, float x, float y, float z) const {
    // One above the threshold makes Factor choose the rain constants.
    if (notemp != 0) return threshold + 1;
    meteointerpol& v = *(*variables)[static_cast<std::size_t>(itemp)];
    const double t = v.ValueAtPoint(s, x, y, z);
    // A missing temperature counts as rain.
    return t < -static_cast<double>(v.nodata) ? threshold + 1 : t;
}

double precicorrclass::WindAt(double* s, float x, float y, float z) const {
    if (nowind != 0) return 0;
    meteointerpol& v = *(*variables)[static_cast<std::size_t>(iwind)];
    const double u = v.ValueAtPoint(s, x, y, z);
    // Missing results are -N-1, below -N: with N = 9999, -10000 is missing and treated as calm.
    return u < -static_cast<double>(v.nodata) ? 0 : u;
}

void precicorrclass::CorrectPrecipitation() {
    if (do_it == 0) return;
    // Scratch for the point values: the largest station count of the variables consulted.
    std::size_t size = 1;
    for (int i : {iprec, itemp, iwind}) {
        if (i == 0) continue;
        for (const auto& f : (*variables)[static_cast<std::size_t>(i)]->stations)
            size = std::max(size, static_cast<std::size_t>(f.n) + 1);
    }
    std::vector<double> s(size, 0.0);
    // Method 2 uses only the regression and method 3 uses both inputs; the other methods correct
    // station values only.
    if (precmethod != 2) CorrectStations(s);
    if (precmethod == 2 || precmethod == 3) CorrectRegression(s);
}

void precicorrclass::CorrectStations(std::vector<double>& s) {
    meteointerpol& p = *(*variables)[static_cast<std::size_t>(iprec)];
    if (p.stations.empty()) return;
    auto& f = p.stations[0];
    const int n = std::min(nst, f.n);
    for (int i = 1; i <= n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const float x = static_cast<float>(f.x[k]);
        const float y = static_cast<float>(f.y[k]);
        const float z = static_cast<float>(f.altitude[k]);
        if (notemp == 0) T[k] = TemperatureAt(s.data(), x, y, z);
        if (nowind == 0) U[k] = WindAt(s.data(), x, y, z);
    }
    const double minvalid = -static_cast<double>(p.nodata);
    for (int i = 1; i <= n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        double& v = f.values[k];
        // Missing values stay untouched, since scaling one could lift it above -N and make it pass
        // for a measurement. The negated test also skips NaN.
        if (!(v >= minvalid)) continue;
        // Without a temperature every value is rain.
        v = v * (notemp == 0 ? Factor(T[k], U[k]) : rainslope * U[k] + rainconstant);
    }
    // The correction may make equal values differ, or different values equal.
    p.RecomputeAllEqual(0);
}

// Least-squares fit of a line through corrected samples taken at tenths of the elevation range.
// Temperature and wind are evaluated at the one point (xm, ym) with varying elevation. With a
// uniform factor of 1.2, b = 2 and a = 0.001 become 2.4 and 0.0012.
void precicorrclass::Refit(Layers& w, int j, double z0, double z1, double* s, float xm, float ym) const {
    // An empty range would give a step of 0 and a loop that never ends.
    if (!(z1 > z0)) return;
    const double step = (z1 - z0) / 10;
    long n = 0;
    double sz = 0, sc = 0, szc = 0, szz = 0;
    for (double z = z0; z <= z1; z += step) {
        const float zf = static_cast<float>(z);
        const double factor = Factor(TemperatureAt(s, xm, ym, zf), WindAt(s, xm, ym, zf));
        const double c = factor * (static_cast<double>(w.b[j]) + static_cast<double>(w.a[j]) * z);
        ++n;
        sz += z;
        sc += c;
        szc += z * c;
        szz += z * z;
    }
    const double dn = static_cast<double>(n);
    // The slope comes first because the intercept is computed from it.
    w.a[j] = static_cast<float>((dn * szc - sz * sc) / (dn * szz - sz * sz));
    if (n > 0) w.b[j] = static_cast<float>((sc - static_cast<double>(w.a[j]) * sz) / dn);
}

void precicorrclass::CorrectRegression(std::vector<double>& s) {
    meteointerpol& p = *(*variables)[static_cast<std::size_t>(iprec)];
    const GridGeometry& g = p.geometry;
    // The centre of the grid stands for the whole area when the layers are sampled.
    const float xm = g.xll + static_cast<float>(g.ncols) * g.cellsize * 0.5f;
    const float ym = g.yll + static_cast<float>(g.nrows) * g.cellsize * 0.5f;
    const int sets = std::min(K, static_cast<int>(p.regsets.size()) - 1);
    for (int k = 1; k <= sets; ++k) {
        auto& r = p.regsets[static_cast<std::size_t>(k)];
        Layers& w = copies[static_cast<std::size_t>(k)];
        w.h1 = r.h1;
        w.h2 = r.h2;
        std::copy(r.b, r.b + 4, w.b);
        std::copy(r.a, r.a + 4, w.a);
        // A first intercept below -N marks a set without a regression for this step; it is copied
        // back unchanged.
        if (!(w.b[1] < -p.nodata)) {
            if (w.h1 > 0 && w.a[1] != 0)
                Refit(w, 1, 0, w.h1, s.data(), xm, ym);
            else if (w.h2 > 0)
                Refit(w, 2, 0, w.h2, s.data(), xm, ym);
            // Layer 3 has no upper bound of its own, so zmax closes it; SetMaxElevation must have
            // supplied a value above h2 for this refit to happen.
            if (w.a[3] != 0 && zmax > w.h2) Refit(w, 3, w.h2, zmax, s.data(), xm, ym);
            if (w.h1 > 0) {
                // The joining line needs two distinct elevations.
                if (w.h2 > w.h1) {
                    // Layer 2 is redrawn to meet layer 1 at h1 and layer 3 at h2, keeping the
                    // profile continuous. With b1 = 2, a1 = 0.001, h1 = 500 and b3 = 3, a3 =
                    // 0.001, h2 = 1000, the ends are 2.5 and 4, giving a2 = 0.003 and b2 = 1.
                    w.a[2] = ((w.h2 * w.a[3] + w.b[3]) - (w.h1 * w.a[1] + w.b[1])) / (w.h2 - w.h1);
                    w.b[2] = (w.a[1] - w.a[2]) * w.h1 + w.b[1];
                }
            } else if (std::fabs(w.a[3] - w.a[2]) > 0.0001f) {
                w.h2 = (w.b[2] - w.b[3]) / (w.a[3] - w.a[2]);
            }
        }
        // h1 is not written back because the correction never moves it.
        std::copy(w.b, w.b + 4, r.b);
        std::copy(w.a, w.a + 4, r.a);
        r.h2 = w.h2;
    }
}

void precicorrclass::ReleaseMemory() {
    if (do_it > 0) {
        // Swapping with an empty vector frees the storage, which clear() need not do.
        std::vector<double>().swap(T);
        std::vector<double>().swap(U);
        std::vector<Layers>().swap(copies);
    }
    // The variables are only borrowed, so the pointer is dropped and nothing is deleted.
    variables = nullptr;
    modelobject::ReleaseMemory();
}
