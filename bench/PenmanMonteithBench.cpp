// One Penman-Monteith step of the evapotranspiration model on 2000 x 2000 cells with three
// vegetation layers and a daily step (night and day parts), from the global radiation: the
// parallel row loop beside a plain parallel loop that evaluates the same formulas for the same
// cells and writes as many grids, on 1 thread, on 8 and on all (or the given number of) threads.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SurfaceBasin.h"
#include "settings/multilayerinfo.h"
#include "surface/verdunstungsmodellklasse.h"

namespace {

constexpr int kRows = 2000;
constexpr int kCols = 2000;
constexpr int kLayers = 3;
constexpr float kNodata = -9999.0f;

// The using-declarations make the inherited members public, so the benchmarks can call RunRowLoop
// and the plain loop can read the model's own parameters instead of repeating their values.
class Model : public verdunstungsmodellklasse {
public:
    using verdunstungsmodellklasse::verdunstungsmodellklasse;
    using verdunstungsmodellklasse::delta;
    using verdunstungsmodellklasse::RunRowLoop;
    using verdunstungsmodellklasse::amplitudeofday;
    using verdunstungsmodellklasse::rgmax;
    using verdunstungsmodellklasse::sigmadt;
    using verdunstungsmodellklasse::sunshinethreshold;
};

// Per layer: leaf area index, cover, canopy, interception resistance, roughness.
struct LayerValues {
    float lai, vc, rsc, rsi, z0;
};
constexpr LayerValues kLayerValues[kLayers] = {{4, 0.9f, 60, 15, 1.5f}, {2, 0.6f, 80, 20, 0.3f}, {1, 0.8f, 50, 10, 0.05f}};

// The settings hold a bare pointer into multilayer, so that vector is declared before model:
// members are destroyed in reverse order and it outlives the model.
struct World : bench::SurfaceBasin {
    std::vector<multilayerinfo> multilayer = std::vector<multilayerinfo>(2);
    std::unique_ptr<Model> model;

    World() : SurfaceBasin("qk_pmbench", kRows, kCols) {
        multilayer[0].code = 1;
        multilayer[1].layercount = kLayers;
        AddTerrain();
        Add("temperature", [](double x) { return static_cast<float>(12 + 6 * std::sin(0.7 * x)); });
        Add("temperature_night", [](double x) { return static_cast<float>(6 + 4 * std::sin(0.7 * x)); });
        Add("albedo", [](double x) { return static_cast<float>(0.2 + 0.1 * std::cos(1.3 * x)); });
        Add("global_radiation", [](double x) { return static_cast<float>(4000 + 2000 * std::sin(2.1 * x)); });
        Add("wind_speed", [](double x) { return static_cast<float>(2.5 + 1.5 * std::sin(0.3 * x)); });
        Add("vapor_pressure", [](double x) { return static_cast<float>(9 + 3 * std::cos(0.9 * x)); });
        Add("SurfaceEvaporationResistance", [](double) { return 150.0f; });
        Add("landuse", [](double) { return 1.0f; });
        for (int k = 1; k <= kLayers; ++k) {
            const std::string n = std::to_string(k);
            const LayerValues& v = kLayerValues[k - 1];
            // Any value above kNodata makes the plain loop evaluate the layer, so all three layers
            // are worked through in every cell it does not skip.
            Add("landuse" + n, [k](double) { return static_cast<float>(k); });
            Add("leaf_area_index" + n, [&v](double x) { return static_cast<float>(v.lai * (1 + 0.2 * std::sin(x))); });
            Add("root_depth" + n, [](double) { return 1.0f; });
            Add("vegetation_coverage_degree" + n, [&v](double) { return v.vc; });
            Add("SurfaceCanopyResistance" + n, [&v](double) { return v.rsc; });
            Add("SurfaceIntercepResistance" + n, [&v](double) { return v.rsi; });
            Add("RoughnessLength" + n, [&v](double) { return v.z0; });
        }
        // Grids 0 and 1 are the temperature copies, then come 8 grids per cell and 3 per layer: 2
        // + 9 + 8 = 19.
        AddPlainGrids(2 + 3 * kLayers + 8);

        // Amplitude 0: the temperature shift is computed in every cell but changes nothing, so
        // repeated steps see the same temperatures.
        const auto path = dir / "bench.cntrl";
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before the model is built from its path.
        std::ofstream(path) << EvapotranspirationText(1, "0 0 0 0 0 0 0 0 0 0 0 0");
        SubmodelSettings s = Settings(path, Date{24, 31, 12, 2001}, 24);
        s.latitude = 47;
        s.longitude = 15;
        s.meridian = 15;
        s.multilayer = multilayer.data();
        int status = 0;
        model = std::make_unique<Model>(status, log, nullptr, 0, "evapotranspiration", s);
        if (status != 0)
            model.reset();
        else
            model->ComputePotentialEvapotranspiration(24, 21, 6, 2001);  // the state of a daily step
    }
    // The model is null when its construction reported a status other than 0, hence the test.
    ~World() {
        if (model) model->ReleaseMemory();
    }
};

World& TheWorld() {
    // Built on the first call and shared by both benchmarks. Each calls it ahead of its timed
    // loop, so the setup is not measured.
    static World w;
    return w;
}

void BM_PenmanMonteithRowLoop(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the evapotranspiration model could not be built")) return;
    bench::TimeOnThreads(state, [&w] { w.model->RunRowLoop(); });
}

// The air of one part on one cell.
struct Air {
    // Temperature in °C, fraction of the day, vapor pressure, the divisor that turns energy into
    // water, the ratio of slope to gamma, and the saturation deficit.
    double t, b, e, L, D, vpd;
};

// For t = 12, z = 0 and e = 9: p is 1013, es about 14.02, vpd about 5.02, L about 686.8, slope
// about 0.924 and gamma about 0.662, so D is about 1.40.
inline Air AirOf(double t, double b, double z, double e) {
    Air a{};
    a.t = t;
    a.b = b;
    const double p = 1013 * std::exp(-z / (29.33 * t + 7991));
    const double es = static_cast<float>(6.1078 * std::exp(17.269 * static_cast<float>(t) / (static_cast<float>(t) + 237.3)));
    a.e = e;
    a.L = 694.67 - 0.6589 * t;
    const double theta = 1 / (t + 237.3);
    const double slope = 25029 * std::exp(17.26 * t * theta) * theta * theta;
    const double gamma = 1.6158 * p / (2500.8 - 2.372 * t);
    a.D = slope / gamma;
    // Air at 2 degrees saturates at about 7.06, so a vapor pressure of 12 would give a negative
    // deficit; it counts as 0.
    a.vpd = std::max(0.0, es - e);
    return a;
}

// The same Penman-Monteith arithmetic in a plain parallel loop: the radiation part, the
// temperature shift, and per part and layer the energy, the resistances and the three
// evaporation terms, into the same number of grids.
void BM_PenmanMonteithPlainRowLoop(benchmark::State& state) {
    World& w = TheWorld();
    if (!bench::Built(state, w.model != nullptr, "the evapotranspiration model could not be built")) return;
    bench::ThreadCount t(bench::ThreadsOf(state));
    const FloatMatrix& zone = w.Input("[zone_grid]");
    const FloatMatrix& elev = w.Input("[elevation_model]");
    const FloatMatrix& alb = w.Input("albedo");
    const FloatMatrix& rad = w.Input("global_radiation");
    const FloatMatrix& wind = w.Input("wind_speed");
    const FloatMatrix& vap = w.Input("vapor_pressure");
    const FloatMatrix& rse = w.Input("SurfaceEvaporationResistance");
    // Indexed by layer number from 1 on; slot 0 stays unset and must not be read.
    const FloatMatrix* lu[kLayers + 1];
    const FloatMatrix* lai[kLayers + 1];
    const FloatMatrix* vcf[kLayers + 1];
    const FloatMatrix* rsc[kLayers + 1];
    const FloatMatrix* rsi[kLayers + 1];
    // Only the first layer needs a roughness length, since the lower layers derive their
    // resistance from the first one's.
    const FloatMatrix& z0 = w.Input("RoughnessLength1");
    for (int k = 1; k <= kLayers; ++k) {
        const std::string n = std::to_string(k);
        lu[k] = &w.Input("landuse" + n);
        lai[k] = &w.Input("leaf_area_index" + n);
        vcf[k] = &w.Input("vegetation_coverage_degree" + n);
        rsc[k] = &w.Input("SurfaceCanopyResistance" + n);
        rsi[k] = &w.Input("SurfaceIntercepResistance" + n);
    }
    // The plain loop's copies of the temperature grids, shifted in place like the model's.
    FloatMatrix& tday = w.plain[0];
    FloatMatrix& tnight = w.plain[1];
    // Refilled on each call of the benchmark, outside the timed loop, because the steps overwrite
    // these grids.
    for (int i = 1; i <= kRows; ++i)
        for (int j = 1; j <= kCols; ++j) {
            tday[i][j] = w.Input("temperature")[i][j];
            tnight[i][j] = w.Input("temperature_night")[i][j];
        }
    const double rgmax = w.model->rgmax;
    const float threshold = w.model->sunshinethreshold;
    const double sigmadt = w.model->sigmadt;
    const double amplitude = w.model->amplitudeofday;
    const double delta = w.model->delta;
    const float bday = w.model->GetDayFraction();
    const float bnight = w.model->GetNightFraction();
    // This is 30240 times the day fraction. The radiation input peaks at 6000, so the cap takes
    // effect only for a day fraction below about 0.2.
    const float limit = 1440.0f * 1260 / 60 * bday;
    const float a0 = 0.2f, cs0 = 0.072f, cs1 = -0.808f, cs2 = 1.749f, cs3 = -0.239f;
    const double dt = 1440;
    const double kext = 0.3, laiscale = 10;
    std::vector<FloatMatrix>& out = w.plain;
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        // Rows can run in parallel because a thread writes only to row i of each grid and all
        // running values are declared inside the loop.
        for (long i = 1; i <= kRows; ++i) {
            const float* z = zone[i];
            const float* rg = rad[i];
            float* o[3 * kLayers + 8];
            // Skips the two temperature grids: o[0] is row i of grid 2 and o[16] that of grid 18,
            // the last one.
            for (int k = 0; k < 3 * kLayers + 8; ++k) o[k] = out[static_cast<std::size_t>(k + 2)][i];
            float* td = tday[i];
            float* tn = tnight[i];
            for (long j = 1; j <= kCols; ++j) {
                if (z[j] == kNodata) continue;
                const float r = static_cast<float>(rg[j] / rgmax);
                // A cubic in Horner form: r = 0.8 gives about 0.42. At or below the threshold the
                // value is 0.
                const float s = r > threshold ? std::clamp(cs0 + r * (cs1 + r * (cs2 + r * cs3)), 0.0f, 1.0f) : 0.0f;
                const float c = std::min(rg[j], limit);
                o[0][j] = s;
                o[1][j] = c;
                const double rs = (1 - static_cast<double>(alb[i][j])) * c;
                const double height = elev[i][j];
                const double shift = r * amplitude * std::exp(-height / 1000.0);
                // Day rises and night falls by shares of 0.5 + delta and 0.5 - delta, which
                // together make up the whole shift. Both must be done before AirOf reads the
                // temperatures.
                td[j] = static_cast<float>(td[j] + (0.5 + delta) * shift);
                tn[j] = static_cast<float>(tn[j] - ((1 - 0.5) - delta) * shift);
                const double e = vap[i][j];
                // Index 0 is the night and 1 the day, as in q and in the part loop below.
                const Air parts[2] = {AirOf(tn[j], bnight, height, e), AirOf(td[j], bday, height, e)};
                const double u = wind[i][j];
                // Energy still available to the next layer, per part. It is declared outside the
                // layer loop because each layer passes its remainder down.
                float q[2] = {0, 0};
                double ra1 = 0;
                float laiabove = 0;
                float etp0 = 0, eip0 = 0, pe = 0;
                for (int k = 1; k <= kLayers; ++k) {
                    // A skipped layer leaves q and laiabove untouched and its three output grids
                    // unwritten. The negated test also skips NaN.
                    if (!((*lu[k])[i][j] > kNodata)) continue;
                    const double l = (*lai[k])[i][j];
                    const double v = (*vcf[k])[i][j];
                    double ra = 0;
                    if (k == 1) {
                        const double zz = z0[i][j];
                        const double lg = std::log(20 / zz);
                        // With zz = 1.5 and u = 2.5, lg is about 2.59 and ra about 31.7 / 2.35 =
                        // 13.5.
                        ra = zz <= 2 ? lg * lg * 4.72 / (1 + 0.54 * u) : 25 / (1 + 0.54 * u);
                        ra1 = ra;
                    } else {
                        // Each unit of leaf area above adds 10: under layers with indices 4 and 2,
                        // the third layer gets ra1 + 60.
                        ra = laiabove * laiscale + ra1;
                    }
                    double tr = 0, ie = 0, soil = 0;
                    for (int part = 0; part < 2; ++part) {
                        const Air& a = parts[part];
                        double energy = 0;
                        if (k == 1) {
                            const double tk = a.t + 273.15;
                            const double lw =
                                (0.48 - 0.065 * std::sqrt(a.e)) * (a0 + (1 - a0) * s) * tk * tk * tk * tk * a.b * sigmadt;
                            // The night has no short-wave gain, so its balance is only the
                            // long-wave loss.
                            const double qq = part == 1 ? (rs - lw) * 0.9 / a.L : -lw / a.L;
                            // With v = 0.9 and l = 4 the layer takes 0.9 * (1 - exp(-1.2)), about
                            // 63 percent. For a negative balance the energy stays negative in the
                            // terms below, while the remainder passed down becomes 0.
                            energy = v * qq * (1 - std::exp(-kext * l));
                            q[part] = static_cast<float>(std::max(0.0, qq - energy));
                        } else {
                            energy = q[part] * v * (1 - std::exp(-kext * l));
                            q[part] = static_cast<float>(std::max(0.0, q[part] - energy));
                        }
                        const double f = dt * a.b * 60 * 0.216876 * a.vpd / (a.t + 273.15) / ra;
                        // Must follow the update of q: the soil gets what the last layer has left
                        // over. If that layer is skipped, the cell has no soil evaporation.
                        if (k == kLayers) soil += (q[part] * a.D + f) / (rse[i][j] / ra + a.D + 1);
                        ie += (energy * a.D + f) / ((*rsi[k])[i][j] / ra + a.D + 1);
                        const double cover = l * v;
                        // For l = 4, v = 0.9 and rsc = 60, cover is 3.6, which gives about 71 by
                        // day and 694 by night. Both grow without bound as cover nears 0, which
                        // drives transpiration to 0.
                        const double rsurf =
                            part == 1 ? (*rsc[k])[i][j] / (1 - std::pow(0.6, cover)) : 1 / (0.0004 * cover);
                        tr += static_cast<float>((energy * a.D + f) / (a.D + 1 + rsurf / ra));
                    }
                    // Clamped only after both parts are summed, so a negative night first reduces
                    // the day's amount.
                    const float trk = std::max(0.0f, static_cast<float>(tr));
                    const float iek = std::max(0.0f, static_cast<float>(ie));
                    // Layer k owns three slots from 8 + 3 * (k - 1): layer 1 has 8 to 10, layer 3
                    // has 14 to 16.
                    o[8 + 3 * (k - 1)][j] = trk;
                    o[9 + 3 * (k - 1)][j] = iek;
                    o[10 + 3 * (k - 1)][j] = 0;
                    pe = static_cast<float>(pe + soil);
                    etp0 += trk;
                    eip0 += iek;
                    // Added last, so that a layer's own leaves do not count in its resistance.
                    laiabove += static_cast<float>(l);
                }
                // The constant zeros keep the number of written grids at the intended count.
                o[2][j] = 0;
                o[3][j] = 0;
                o[4][j] = pe;
                o[5][j] = etp0 + pe;
                o[6][j] = eip0;
                o[7][j] = 0;
            }
        }
        // Makes the compiler treat the grid writes as observed, so it cannot drop them as unused.
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

}  // namespace

// Wall-clock time is reported, since the CPU time of the main thread would not show the gain from
// more threads.
BENCHMARK(BM_PenmanMonteithRowLoop)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PenmanMonteithPlainRowLoop)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
