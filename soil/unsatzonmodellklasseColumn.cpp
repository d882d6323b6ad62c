// The column operations of the soil model: one cell, one sub-step. Upper boundary (input water,
// snow share, pond, macropores, withdrawals), the Picard iteration of the water movement, the
// river exchange and the groundwater block. They run inside the parallel row loop on the cell's
// own values and the thread's work struct: no allocation (except a message line appended to the
// row's buffer), no look-up by name, no file access, no exception.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "framework/riverflow_table.h"
#include "settings/landuseinfo.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// Appends a printf-style line to a row's message buffer (measured first, written in place).
__attribute__((format(printf, 2, 3))) void AppendLine(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative count means a formatting error and 0 an empty text; in both cases the buffer
    // stays as it was, and so do the lines already in it.
    if (n <= 0) return;
    const std::size_t at = out.size();
    // One byte more than the text is reserved because vsnprintf ends its output with a null
    // character. The last resize drops that byte again, so the next line joins on directly with no
    // null in between.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    // The first vsnprintf has used up the argument list, so it must be started afresh before the
    // second call reads it.
    va_start(args, format);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, args);
    va_end(args);
    out.resize(at + static_cast<std::size_t>(n));
}

// Share of theta_sat above which a layer counts as saturated when the groundwater layer is
// searched and when SwitchMark sets its flags. With a saturation of 0.40 the limit is 0.3998, so a
// layer that rounding left slightly short of full still counts.
constexpr double kSaturated = 0.9995;

// A sub-step whose iteration does not converge is repeated in pieces of half its length, and a
// piece that does not converge in halves again, down to the first halving at or below
// kShortestPiece seconds (at least kMinHalvings of them).
constexpr double kShortestPiece = 60;
// The minimum applies to short sub-steps: 300 s reaches 37.5 s after three halvings, which is
// already below kShortestPiece, but the fourth is still allowed and gives pieces of 18.75 s.
constexpr int kMinHalvings = 4;
// This bounds the shift that forms `ticks` in RepeatInShorterPieces: 2^30 still fits a long of 32
// bits.
constexpr int kMaxHalvings = 30;
// A shortest piece that still does not converge is run again with the limiter's cuts held
// after this many iterations.
constexpr int kHoldAfter = 3;
// Method 3's iteration tolerance per second of sub-step (water content).
constexpr double kTolerancePerSecond = 1e-9;

// The limiter's bisection when every one of its 51 trials reverses the gradient: trial k
// takes the flux Q and the lateral outflow I0 of layer i times 2^-k (each addition of a trial
// is exact), and the result is the last trial's. Found without the trials where the heads after
// the step move monotonically over them: the water of the lower layer always does (its flux
// term only shrinks), that of the upper layer follows (Q - I0) 2^-k, so its trial farthest
// from reversing is the first or the last; the suction table of layer i must fall with the
// water content. The gradient must stay reversed at both worst ends by more than rounding could
// take back. On success `flux` is the result and `lateral` the scaled outflow of layer i;
// otherwise nothing is changed and the trials decide.
bool ExhaustedBisection(const soilinfo& st, int i, double theta0a, double theta0b, double qabove, double qbelow,
                        double dts, double dza, double dzb, double ma, double mb, double Q, double Ibelow, bool down,
                        double& flux, double& lateral) {
    // The choice of the worst trials below relies on signs, so the time step and both thicknesses
    // must be positive. Written as a negation, the test also turns away NaN. Every early return
    // here comes before `flux` and `lateral` are written, which lets LimitFlux go on with its
    // trials from unchanged values.
    if (!(dts > 0 && dza > 0 && dzb > 0) || !st.SuctionFalls(i)) return false;
    // Far from the subnormal range every trial's value is its start value times a power of two;
    // a start value of 0 of either sign gives +0 in every trial.
    const double I0 = lateral;
    const double D = Q - I0;
    // The smallest factor used is 2^-51, about 4.4e-16. A start value of 1e-280 or more therefore
    // stays near 4e-296 at worst, still above the smallest normal double, and the scaling loses no
    // bits.
    const auto exact = [](double v) { return v == 0 || std::fabs(v) >= 1e-280; };
    if (!exact(Q) || !exact(I0) || !exact(D)) return false;
    // Fluxes are positive upward, so a flux that follows a downward gradient is 0 or negative.
    // With the opposite sign, shrinking it would move the lower layer the other way, and trial 51
    // would no longer be its worst case.
    if (down ? !(Q <= 0) : !(Q >= 0)) return false;
    // Trial 1 or 51: an exact product in that range.
    const auto trial = [](double v, int k) { return v == 0 ? 0.0 : v * (k == 1 ? 0.5 : 0x1p-51); };
    // The upper layer's worst trial: down the wettest (largest net flux), up the driest.
    const int wa = (down ? D <= 0 : D >= 0) ? 51 : 1;
    const double ma51 = trial(Q, 51);
    const double ta = theta0a + (trial(Q, wa) - trial(I0, wa) - qabove) * dts / dza;
    // For the lower layer the worst trial is the last one in both directions. Going down, the
    // smallest flux leaves it driest and its head lowest; going up, the smallest flux leaves it
    // wettest and its head highest.
    const double tb = theta0b + (qbelow - Ibelow - ma51) * dts / dzb;
    const double Ha = ma - st.SuctionFromTheta(i, ta);
    const double Hb = mb - st.SuctionFromTheta(i, tb);
    // The margin grows with the size of the heads: with both at 100 m it is 1e-7 + 2e-8 = 1.2e-7
    // m. A case this close to the 0.001 m threshold is left to the trials, where rounding could
    // decide it either way.
    const double margin = 1e-7 + 1e-10 * (std::fabs(Ha) + std::fabs(Hb));
    if (down ? !(Hb - Ha > 0.001 + margin) : !(Ha - Hb > 0.001 + margin)) return false;
    flux = ma51;
    lateral = trial(I0, 51);
    return true;
}

// The flux q out of layer i's bottom, cut so that layer i (with its lateral outflow and its
// inflow qabove) fills no further than saturation, as the limiter takes it before the heads.
double FluxWithinRoom(const soilinfo& st, double theta0a, double qabove, double q, double dts, int i, const float* z,
                      double lateral) {
    // z[i - 1] is the top of layer i and z[i] its bottom, with z[0] the soil surface. Heights fall
    // as the index grows, so this difference is the layer's thickness.
    const double dza = static_cast<double>(z[i - 1]) - z[i];
    const double sat = st.theta_sat[static_cast<std::size_t>(i)];
    if (!(theta0a + (q - lateral - qabove) * dts / dza > sat && q > 0)) return q;
    // rho is the free pore space, as a flux, over q. With theta0a 0.38, saturation 0.40, 0.1 m and
    // 100 s the room is 2e-5 m/s, so a q of 5e-5 gives 0.4 and is cut to 2e-5. At rho of 1 or
    // more, q alone would have fitted and the water from above overfills the layer; the flux from
    // below is then dropped altogether.
    const double rho = std::fabs((sat - theta0a) * dza / dts) / q;
    return rho >= 1 ? 0.0 : rho * q;
}

}  // namespace

// ---------------------------------------------------------------- set-up

void unsatzonmodellklasse::PrepareColumnTables() {
    // The number of soil types is read from soil[0].code, and types count from 1, so entry 0 of
    // columntables is a placeholder. The head, flux, river and groundwater steps index these
    // tables by the cell's soil type without a check, so they must be built before the first
    // column runs and again after a change of the soils or of NL.
    const int count = soil != nullptr ? soil[0].code : 0;
    columntables.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, ColumnTables{});
    const std::size_t n = static_cast<std::size_t>(std::max(NL, 0)) + 1;
    for (int t = 1; t <= count; ++t) {
        const soilinfo& st = soil[t];
        ColumnTables& c = columntables[static_cast<std::size_t>(t)];
        c.theta345.assign(n, 0.0);
        c.theta345f.assign(n, 0.0f);
        c.drainfloor.assign(n, 0.0);
        c.dzfloor.assign(n, 0.0);
        c.theta345s.assign(n, 0.0);
        c.interflowon.assign(n, 0.0);
        c.pumpable.assign(n, 0.0);
        c.samek.assign(n, 0);
        c.sharedk.assign(n, 0);
        // A soil type may have fewer layers than the grid. Entries beyond its own layers keep the
        // zeros assigned above.
        const int layers = std::min(NL, st.nlayers);
        const double* dz = st.thickness.data();
        for (int l = 1; l <= layers; ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            c.theta345[L] = st.ThetaFromSuction(l, 3.45);
            // The float copy is the threshold for lateral outflow in ComputeLayerFluxes, while
            // ComputeRiverExchange takes the double. The two differ in their last bits, so
            // exchanging them changes results slightly.
            c.theta345f[L] = static_cast<float>(c.theta345[L]);
            // For the top layer the suction height is the mean of the first two thicknesses,
            // elsewhere the layer's own thickness. Layers of 0.1 m and 0.3 m give 0.2 m for layer
            // 1. The water content at that suction is the level to which UpdateGroundwater drains
            // a layer.
            const double e = l == 1 && layers >= 2 ? (dz[1] + dz[2]) / 2 : dz[l];
            c.drainfloor[L] = st.ThetaFromSuction(l, e);
            c.dzfloor[L] = st.ThetaFromSuction(l, dz[l]);
            c.theta345s[L] = st.ThetaFromSuction(l, 3.45f);
            c.interflowon[L] = st.ThetaFromSuction(l, 3.45 + dz[l] / 2);
            c.sharedk[L] = st.SharesThetaPoints(l) ? 1 : 0;
            if (l >= 2) {
                // The comparison with the layer above is bit by bit, since ComputeLayerFluxes uses
                // the flag to reuse a conductivity instead of looking it up again. Curves that are
                // merely close would change the result, so they must not set it.
                const auto same = [L](const std::vector<soilinfo::Curve>& v) {
                    return L < v.size() && std::memcmp(v[L].data(), v[L - 1].data(), sizeof(soilinfo::Curve)) == 0;
                };
                const bool indexed = L < st.theta_k_index.size();
                c.samek[L] = same(st.theta_k) && same(st.krel) && indexed == (L - 1 < st.theta_k_index.size()) ? 1 : 0;
            }
        }
        // The pumpable water below a groundwater surface in layer f, as each cell would sum it.
        for (int f = 1; f < layers; ++f) {
            // The sum runs from layer f to the last but one and leaves out the bottom layer. The
            // factor 1000 turns metres into millimetres: a layer of 0.5 m with 0.40 at saturation
            // and 0.30 at 3.45 m suction adds 50 mm.
            double sum = 0;
            for (int l = f; l <= layers - 1; ++l) {
                const std::size_t L = static_cast<std::size_t>(l);
                sum += 1000 * dz[l] * (st.theta_sat[L] - c.theta345[L]);
            }
            c.pumpable[static_cast<std::size_t>(f)] = sum;
        }
        // Layer 0 repeats the value of layer 1, so an index of 0 reads the sum for a groundwater
        // surface in the top layer.
        c.pumpable[0] = c.pumpable[1];
    }
    // All soil types lie in one flat float array with n = NL + 1 entries each: the value for type
    // t and layer f is at t * n + f. Row 0 stays at 0 because there is no soil type 0.
    pumpingtable.assign(columntables.size() * n, 0.0f);
    for (std::size_t t = 1; t < columntables.size(); ++t)
        for (std::size_t f = 0; f < n; ++f) pumpingtable[t * n + f] = static_cast<float>(columntables[t].pumpable[f]);
}

int unsatzonmodellklasse::Extend(const SoilColumnWork& w, int a) const {
    // Moves the lower end of a layer loop down over directly following layers that exchange water
    // with the river, and stops at the first one without. From a = 3 with exchange in layers 4 and
    // 5 but not in 6 the result is 5. The answer depends on the current Rplus and Rminus, so it
    // can change within an iteration.
    while (a < NL && (w.Rplus[static_cast<std::size_t>(a) + 1] > 0 || w.Rminus[static_cast<std::size_t>(a) + 1] > 0))
        ++a;
    return a;
}

// ---------------------------------------------------------------- sub-steps and upper boundary

void unsatzonmodellklasse::ComputeSubSteps(SoilColumnWork& w, const SoilCell& cell) const {
    // dt is in minutes and `total` in seconds. Methods other than 3 take the whole step as one
    // sub-step.
    const double total = static_cast<double>(dt) * 60;
    w.n = 1;
    if (method == 3) {
        const soilinfo& st = soil[cell.soiltype];
        double T = total;
        // The layers above the groundwater layer decide the length, and layer 1 is looked at even
        // when it holds the groundwater itself.
        for (int l = 1; l <= NL && (l == 1 || l < cell.gwlevel); ++l) {
            // With input water the wetting front may bring a layer to full conductivity during the
            // step, so the relative conductivity is set to 1 instead of being read from the
            // present water content.
            const double k = cell.inputwater != 0 ? 1.0 : st.ConductivityFromTheta(l, cell.theta[l]);
            // The time water needs to cross the layer at its conductivity bounds the sub-step. A
            // layer of 0.1 m at 5e-5 m/s gives 2000 s, so an hour is cut into ceil(1.8) = 2
            // sub-steps of 1800 s.
            if (k > 0) T = std::min(T, st.thickness[static_cast<std::size_t>(l)] / (k * st.ksat[static_cast<std::size_t>(l)]));
        }
        // The order matters: the minimum is applied first, so a set longest sub-step wins over it
        // when the two conflict.
        T = std::max(T, dParameterMinStep);
        if (longestsubstep > 0) T = std::min(T, longestsubstep);
        const double n = std::ceil(total / T);
        // A NaN or a value below 1 ends at one sub-step. The cap comes before the cast because
        // turning a double beyond the int range into an int is undefined.
        w.n = n >= 1 ? (n < 1e9 ? static_cast<int>(n) : 1000000000) : 1;
    }
    w.parts = w.n;
    w.dt = total / w.n;
    // f converts a flux in m/s into millimetres per sub-step, as it is the sub-step's seconds
    // times 1000. With dt 60 and two sub-steps it is 1,800,000, so 1e-6 m/s makes 1.8 mm. Dividing
    // by f goes the other way.
    w.f = static_cast<double>(dt) * 60000 / w.n;
    w.carryexact = method == 3;
    for (int l = 0; l <= NL; ++l) w.exact[static_cast<std::size_t>(l)] = cell.theta[l];
    if (w.carryexact) {
        // A layer stored at the float of its saturation is saturated: read as the float, it held
        // water above saturation that its sub-steps passed on while the layer rounded back to
        // the same float, so every step of a saturated column made that water anew.
        const double* sat = soil[cell.soiltype].theta_sat.data();
        for (int l = 1; l <= NL; ++l)
            if (cell.theta[l] == static_cast<float>(sat[l])) w.exact[static_cast<std::size_t>(l)] = sat[l];
    }
    w.exactdistance = cell.gwdistance;
    w.exactthetagw = cell.thetagw;
}

void unsatzonmodellklasse::FindClayLayer(SoilColumnWork& w, const SoilCell& cell) const {
    // 0 means that the cell has no clay layer. Otherwise c is the first layer whose bottom reaches
    // the clay depth: layers of 0.1, 0.2 and 0.3 m with clay at 0.25 m give layer 2. A depth below
    // the whole column falls to the bottom layer.
    w.c = 0;
    if (claydepth == nullptr || !(cell.claydepth > 0) || NL < 1) return;
    const double* dz = soil[cell.soiltype].thickness.data();
    double depth = 0;
    w.c = NL;
    for (int l = 1; l <= NL; ++l) {
        depth += dz[l];
        if (depth >= cell.claydepth) {
            w.c = l;
            return;
        }
    }
}

void unsatzonmodellklasse::PrepareSurfaceInput(SoilColumnWork& w, SoilCell& cell) const {
    // The step's input is spread evenly over the sub-steps. W and S are in millimetres here; P
    // below is the same water as a flux in m/s.
    w.W = static_cast<double>(cell.inputwater) / w.parts;
    w.S = 0;
    // On a thick enough snow cover a zone-specific share of the input bypasses the soil. It is
    // kept in S and joins the direct runoff in ComputeDirectRunoff, unless a pond takes it up
    // below.
    if (snowsolid != nullptr && cell.snowsolid > 10 && w.W > 0) {
        w.S = w.W * SnowRunoff_fraction[static_cast<std::size_t>(cell.zone)];
        w.W -= w.S;
    }
    if (maxponding != nullptr) {
        // The pond serves the transpiration first, then takes the input water.
        const float nodata = geometry.nodata;
        float& p = cell.pond;
        for (int k = 1; k <= nveg; ++k) {
            const std::size_t K = static_cast<std::size_t>(k);
            if (!(w.landuse[K] > nodata)) continue;
            // What the pond supplies is booked as actual transpiration in ak and taken off the
            // demand tk, so ExtractWithdrawals later asks the soil for the rest only. A pond of 2
            // mm and a demand of 3 mm leave ak 2 mm higher, a demand of 1 mm and an empty pond.
            if (w.tk[K] < p) {
                w.ak[K] += w.tk[K];
                p -= w.tk[K];
                w.tk[K] = 0;
            } else {
                w.ak[K] += p;
                w.tk[K] -= p;
                p = 0;
            }
        }
        w.pondbefore = p;
        w.offered = w.S + w.W;
        p = static_cast<float>(p + w.S + w.W);
        // The whole pond, snow share included, is offered for infiltration, hence S is set to 0 so
        // that it is not counted twice. What does not infiltrate comes back through SplitPond,
        // which sets the pond anew.
        w.W = p;
        w.S = 0;
    }
    w.P = static_cast<float>(w.W / w.f);
}

float unsatzonmodellklasse::ComputeMacroporeInfiltration(SoilColumnWork& w, SoilCell& cell) const {
    const soilinfo& st = soil[cell.soiltype];
    w.Mmm = 0;
    if (w.P <= st.PMacroThresh) return 0;
    const double* dz = st.thickness.data();
    int m = 0;
    // Macropores take part only if they reach below the middle of the top layer; otherwise m stays
    // 0 and no water is placed.
    if (st.MacroDepth - dz[1] / 2 > 0) {
        double depth = 0;
        for (int l = 1; l <= NL; ++l) {
            depth += dz[l];
            // The capacity falls as a power of the depth of the layer's middle: with a
            // CapacityRedu of 0.5, a middle at 1 m has half of MacroCapacity. The loop goes on as
            // long as the middle of the next layer lies above MacroDepth.
            w.Cm[static_cast<std::size_t>(l)] = std::pow(st.CapacityRedu, depth - dz[l] / 2) * st.MacroCapacity;
            m = l;
            if (!(l < NL && depth < st.MacroDepth - dz[l + 1] / 2)) break;
        }
    }
    double M = std::min(w.P - st.PMacroThresh, st.MacroCapacity);
    const double f = w.f;
    double sum = 0;
    float* theta = cell.theta;
    if (m > 0 && M > 0) {
        // Filling starts at the deepest macropore layer and works upward, so what a lower layer
        // cannot take is offered to the one above.
        for (int l = m; l >= 1 && M > 0; --l) {
            const double cm = w.Cm[static_cast<std::size_t>(l)];
            const double ts = st.theta_sat[static_cast<std::size_t>(l)];
            const double th = w.Theta(theta, l);
            const double room = (ts - th) * dz[l] * 1000;
            const double want = M * f;
            double taken;
            // Of the layer's room, the water on offer and the layer's capacity, the smallest
            // decides. With 5 mm on offer, 3 mm of room and a capacity of 4 mm the layer is filled
            // to saturation and 2 mm move up. Because this case is tested first, the other two
            // find enough room and cannot push the layer above saturation.
            if (want > room && f * cm > room) {
                w.SetTheta(theta, l, ts);
                M -= room / f;
                taken = room;
            } else if (M <= cm) {
                w.SetTheta(theta, l, th + want / (dz[l] * 1000));
                taken = want;
                M = 0;
            } else {
                w.SetTheta(theta, l, th + f * cm / (dz[l] * 1000));
                M -= cm;
                taken = f * cm;
            }
            sum += taken;
        }
    }
    w.Mmm = static_cast<float>(sum);
    // Only the water actually placed leaves P. Any rest of M stays in P and goes to the soil
    // surface with the normal infiltration.
    w.P = static_cast<float>(w.P - w.Mmm / f);
    return w.Mmm;
}

int unsatzonmodellklasse::ExtractEvapotranspiration(float RootDist, float HReduDry, float TReduWet, float LimitReduWet,
                                                    double dts, int soiltype, SoilColumnWork& w, double& d, double& c,
                                                    double Tpot, double Epot, const float* theta, const float* z,
                                                    int g) const {
    const soilinfo& st = soil[soiltype];
    const double* dz = st.thickness.data();
    const double* ts = st.theta_sat.data();
    const double* tr = st.theta_res.data();
    double* wt = w.w.data();
    // Roots shallower than the top layer count as no cover: with c at 0 the transpiration becomes
    // 0 and evaporation alone remains. d and c are references, so the caller's copies change too;
    // ExtractWithdrawals therefore takes its root depth for Rmax before this call.
    if (d < dz[1]) {
        d = dz[1];
        c = 0;
    }
    // Root layers down to the root bottom, weighted by depth.
    const double zb = static_cast<double>(z[0]) - d - 1e-5;
    int rho = 0;
    double sum = 0;
    for (int l = 1; l <= NL && z[l - 1] > zb; ++l) {
        // e is the rooted thickness of the layer. In the last root layer the 1e-5 m by which zb
        // was lowered is taken out again, so roots that end on a layer boundary give the next
        // layer a share of about 0.
        const double e = z[l] > zb ? dz[l] : (static_cast<double>(z[l - 1]) - zb) - 1e-5;
        const double m = z[l] <= zb ? d - e / 2 : (static_cast<double>(z[0]) - z[l]) - e / 2;
        w.beta[static_cast<std::size_t>(l)] = e / d;
        // The weight is the rooted share times a shape that reaches 0 at the root bottom. With a
        // RootDist of 0 it falls linearly with depth; with 1 it is 1 - (m/d)^2, which keeps more
        // uptake in the lower layers. The weights are then scaled to a sum of 1.
        wt[l] = w.beta[static_cast<std::size_t>(l)] * (1 - m / d) * (1 + RootDist * m / d);
        sum += wt[l];
        rho = l;
    }
    if (sum != 0)
        for (int l = 1; l <= rho; ++l) wt[l] /= sum;

    // Water stress; a shortfall passes to the next root layer above the groundwater layer.
    double lost = 0;
    for (int l = 1; l <= rho; ++l) {
        double td = st.ThetaFromSuction(l, HReduDry);
        // If the curve puts the stress point at or below the residual water content, a point one
        // third of the way from residual to saturation is used: 0.05 and 0.41 give 0.17. This
        // keeps the divisor of the dry branch above 0.
        if (td <= tr[l]) td = (2 * tr[l] + ts[l]) / 3;
        const double th = theta[l];
        double alpha = 1;
        bool reduce = false;
        // Too wet a layer also limits uptake: alpha goes from 1 at TReduWet times saturation to
        // LimitReduWet at saturation. The min keeps a layer slightly above saturation inside that
        // range.
        if (th > TReduWet * ts[l]) {
            alpha = modelobject::Interpolate(TReduWet * ts[l], 1, ts[l], LimitReduWet, std::min(th, ts[l]));
            reduce = alpha < 1;
        } else if (th >= td) {
            reduce = false;
        } else if (th > tr[l]) {
            // Between the residual water content and the stress point the uptake falls linearly to
            // 0. With 0.05 and 0.15 a water content of 0.10 gives 0.5.
            alpha = (th - tr[l]) / (td - tr[l]);
            reduce = alpha < 1;
        } else {
            alpha = 0;
            reduce = true;
        }
        if (!reduce) continue;
        const double sigma = (1 - alpha) * wt[l];
        wt[l] -= sigma;
        if (l < rho && l < g) {
            // The next layer may take over at most twice its own weight, so it ends at three times
            // the weight at most. A shortfall of 0.5 above a weight of 0.2 raises that to 0.6, and
            // 0.1 is lost. The layers are handled downward, so the weight passed on is then
            // subject to the next layer's own stress.
            if (sigma <= 2 * wt[l + 1]) {
                wt[l + 1] += sigma;
            } else {
                lost += sigma - 2 * wt[l + 1];
                wt[l + 1] = 3 * wt[l + 1];
            }
        } else {
            lost += sigma;
        }
    }
    for (int l = 1; l <= rho; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        // T holds the uptake of the current land use and is cleared by the caller before each one,
        // while A adds up over all of them.
        w.T[L] = c * Tpot * wt[l];
        w.A[L] += w.T[L];
    }
    // Evaporation is damped by the dryness of the top layer: at half saturation lambda is 0.5 and
    // the factor 0.75. The transpiration lost to stress is added before damping, but the cap at
    // Epot below means it can make up for the damping and no more.
    const double lambda = (ts[1] - theta[1]) / ts[1];
    double E = (Tpot * lost * c + Epot) * (1 - lambda * lambda);
    if (theta[1] <= (c * w.T[1] + E) * dts / dz[1]) E = (1 - c) * theta[1] * dz[1] / dts;
    if (E > Epot) E = Epot;
    w.E[1] = E;
    w.A[0] += E;
    return rho;
}

void unsatzonmodellklasse::ExtractWithdrawals(SoilColumnWork& w, SoilCell& cell, std::string& messages) const {
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const double* tr = st.theta_res.data();
    const float nodata = geometry.nodata;
    const float G = cell.gwlevel;
    const int g = static_cast<int>(G);
    const double dts = w.dt;
    const double f = w.f;
    float* theta = cell.theta;
    w.Rmax = 0;
    w.e = 0;
    for (int k = 1; k <= nveg; ++k) {
        const std::size_t K = static_cast<std::size_t>(k);
        if (!(w.landuse[K] > nodata)) {
            // An unused vegetation layer must give 0, or a value left in ak would reach the
            // reported withdrawals.
            w.ak[K] = 0;
            continue;
        }
        const double Tpot = w.tk[K] / f;
        double c = w.coverage[K];
        double d = w.rootdepth[K];
        const double Rk = std::max(d, w.Rmax);
        // Soil evaporation is taken once, under the last vegetation layer in use. The upper ones
        // get a potential of 0, which the cap in ExtractEvapotranspiration turns into no
        // evaporation from them.
        const bool lowest = k == nveg || !(w.landuse[K + 1] > nodata);
        const double Epot = lowest ? (static_cast<double>(cell.potevaporation) / w.parts) / f : 0;
        std::fill(w.T.begin(), w.T.end(), 0.0);
        std::fill(w.E.begin(), w.E.end(), 0.0);
        const landuseinfo& lu = landuse[static_cast<int>(w.landuse[K])];
        const int rho = unsatzonmodellklasse::ExtractEvapotranspiration(
            lu.GetRootDist(), lu.GetHReduDry(), lu.GetTReduWet(), lu.GetLimitReduWet(), dts, cell.soiltype, w, d, c,
            Tpot, Epot, theta, cell.z, g);

        double s = 0;
        // j is the layer from which roots in the groundwater draw. It is kept across the loop over
        // l, so once a layer is drained to its floor, the deeper root layers go on from the next
        // one.
        int j = g;
        for (int l = 1; l <= rho; ++l) {
            double& Tl = w.T[static_cast<std::size_t>(l)];
            if (l <= G) {
                w.SetTheta(theta, l, w.Theta(theta, l) - dts * Tl / dz[l]);
                // If the uptake exceeds the stored water, the layer is reset and the uptake
                // reduced by the missing amount, so that the water booked equals the water
                // removed. The top layer may dry out to 0, deeper ones go back to the residual
                // water content.
                if (theta[l] < 0) {
                    if (l == 1) {
                        Tl += w.Theta(theta, l) * dz[l] / dts;
                        w.SetTheta(theta, l, 0);
                    } else {
                        Tl += (w.Theta(theta, l) - tr[l]) * dz[l] / dts;
                        w.SetTheta(theta, l, tr[l]);
                    }
                }
                s += Tl;
                continue;
            }
            // Roots below the groundwater surface draw from the groundwater layer and deeper.
            if (j < 1 || j > rho) continue;
            const double dj = j == 1 && NL >= 2 ? (dz[1] + dz[2]) / 2 : dz[j];
            const double floor = st.ThetaFromSuction(j, dj + w.psibar);
            // x is the demand as a change of water content in layer j, not as a flux, so it
            // depends on that layer's thickness.
            double x = dts * Tl / dz[j];
            while (x > 0) {
                double& Tj = w.T[static_cast<std::size_t>(j)];
                const double tj = w.Theta(theta, j);
                if (tj - x >= floor) {
                    w.SetTheta(theta, j, tj - x);
                    const double y = x * dz[j] / dts;
                    // The uptake is booked to the layer it really comes from and taken off the
                    // layer that asked for it. Where both are the same layer the two changes
                    // cancel.
                    Tj += y;
                    Tl -= y;
                    s += y;
                    break;
                }
                if (tj <= floor) {
                    ++j;
                    break;
                }
                const double u = tj - floor;
                w.SetTheta(theta, j, floor);
                const double y = u * dz[j] / dts;
                Tj += y;
                Tl -= y;
                s += y;
                x -= u;
                ++j;
                if (j > rho) break;
                // The same water is a different change of water content in a layer of another
                // thickness: 0.02 left over from a layer of 0.1 m becomes 0.01 in one of 0.2 m.
                if (dz[j] > 0 && dz[j] != dz[j - 1]) x = x * dz[j - 1] / dz[j];
            }
        }

        // Evaporation is taken after the transpiration of the same land use and so finds what the
        // roots left. A top layer that would fall below 0 stops at 0, and E is cut by the missing
        // water and reported.
        w.SetTheta(theta, 1, w.Theta(theta, 1) - dts * w.E[1] / dz[1]);
        if (theta[1] < 0) {
            AppendLine(messages,
                       "attention: bad theta is calculated in after taking evaporation from row %ld, col %ld,layer %d, "
                       "Theta-value %g\n",
                       cell.row, cell.col, 1, static_cast<double>(theta[1]));
            w.E[1] += w.Theta(theta, 1) * dz[1] / dts;
            w.SetTheta(theta, 1, 0);
        }
        // The deepest root layer over all land uses. The later loops extend their range to it,
        // since layers below the groundwater surface may have lost water here.
        w.r = std::max(w.r, rho);
        w.ak[K] = static_cast<float>(w.ak[K] + f * s);
        w.e += f * w.E[1];
        w.Rmax = Rk;
    }
    double total = w.e;
    for (int k = 1; k <= nveg; ++k)
        if (w.landuse[static_cast<std::size_t>(k)] > nodata) total += w.ak[static_cast<std::size_t>(k)];
    // Index 0 holds the cell's total of transpiration from soil and pond plus evaporation, in
    // millimetres per sub-step.
    w.ak[0] = static_cast<float>(total);
}

// ---------------------------------------------------------------- water movement

double unsatzonmodellklasse::ComputeDarcyFlux(double K, double ha, double hb, double dza, double dzb) const {
    // The sign convention of all q is set here: the minus makes a flux from the upper to the lower
    // layer negative. With K 1e-6 m/s, a head 0.1 m higher in the upper layer and two layers of
    // 0.1 m, the flux is -1e-6 m/s.
    return K * (ha - hb) / (-0.5 * (dza + dzb));
}

void unsatzonmodellklasse::ComputeHydraulicHeads(SoilColumnWork& w, SoilCell& cell, int iteration) const {
    const soilinfo& st = soil[cell.soiltype];
    const ColumnTables& tab = columntables[static_cast<std::size_t>(cell.soiltype)];
    const int g = static_cast<int>(cell.gwlevel);
    const int last = std::min(Extend(w, std::max(g, w.r)) + 2, NL - 1);
    const float* z = cell.z;
    float* h = cell.h;
    // The groundwater distance is counted from the soil surface and is negative below it, so
    // adding it to z[0] gives the height of the groundwater surface.
    const double surface = static_cast<double>(z[0]) + w.GwDistance(cell);
    for (int l = 1; l <= last; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        // The water content at the start does not change during the iteration, so its suction is
        // looked up in the first pass and reused. psi0 therefore holds for one IterateColumn run
        // only; each run starts with iteration 0.
        if (iteration == 0) w.psi0[L] = st.SuctionFromTheta(l, w.theta0[L]);
        const double ts = w.thetastar[L];
        double suction;
        if (tab.sharedk[L] != 0) {
            // The conductivity of the same water content, for the layer's lateral outflow.
            suction = st.SuctionAndConductivityFromTheta(l, ts, w.kstar[L]);
            w.kstarof[L] = ts;
        } else {
            suction = st.SuctionFromTheta(l, ts);
        }
        // The suction is the mean of the start and the current estimate, which centres the head in
        // the middle of the sub-step.
        const double psibar = (suction + w.psi0[L]) / 2;
        // After the loop this field keeps the value of the deepest layer handled.
        // ExtractWithdrawals and UpdateGroundwater read it for their drainage floors, so a
        // different loop order would change their results.
        w.psibar = psibar;
        const double m = (static_cast<double>(z[l - 1]) + z[l]) / 2;
        h[l] = static_cast<float>(m);
        // Above the groundwater a head is height minus suction. The layer that contains the
        // surface takes the height of that surface, and a deeper layer whose middle lies below
        // h[g] gets the same head, so no flow arises between them. h[g] must be set before the
        // layers under it, hence the downward loop.
        if (l < g) {
            h[l] = static_cast<float>(m - psibar);
        } else if (l == g && z[l - 1] >= surface && surface >= z[l]) {
            h[l] = static_cast<float>(surface);
        } else if (m < h[g]) {
            h[l] = h[g];
        } else {
            h[l] = static_cast<float>(m - psibar);
        }
    }
}

void unsatzonmodellklasse::ComputeLayerFluxes(SoilColumnWork& w, SoilCell& cell) const {
    float* q = cell.q;
    // All the water on offer is first assumed to infiltrate, which is negative by the sign
    // convention. RedistributeExcessWater reduces q[0] when the top layer cannot hold it, and P +
    // q[0] is then the part left at the surface.
    q[0] = static_cast<float>(-w.P);
    // The river exchange has to come before Extend below, which reads the Rplus and Rminus it
    // sets.
    if (groundwater != 0) ComputeRiverExchange(w, cell);
    if (NL < 2) return;

    const soilinfo& st = soil[cell.soiltype];
    const ColumnTables& tab = columntables[static_cast<std::size_t>(cell.soiltype)];
    const double* dz = st.thickness.data();
    const double* Ks = st.ksat.data();
    const double M = st.maxratio;
    const float G = cell.gwlevel;
    const int g = static_cast<int>(G);
    const int last = std::min(Extend(w, std::max(g + 1, w.r)), NL - 1);
    const float* z = cell.z;
    const float* h = cell.h;
    const double* t0 = w.theta0.data();
    const double* ts = w.thetastar.data();
    double* I = w.I.data();
    const double tau = std::min(static_cast<double>(cell.tanbeta), 1.0);
    const double density = flussdichte.empty() ? 0.0 : flussdichte[static_cast<std::size_t>(cell.zone)];
    const bool drains = drainagedepth != nullptr;
    const double s = geometry.cellsize;

    // The conductivity of layer i + 1's mean water content on layer i's curve, found at interface kbat.
    double kbnext = 0;
    int kbat = -1;
    for (int i = 1; i <= last; ++i) {
        double K;
        // Both interfaces of the clay layer, the one above and the one below, take the
        // conductivity from the clay layer's own mean water content, scaled by ksat_clay.
        if (w.c > 0 && (i == w.c || i + 1 == w.c)) {
            K = ksat_clay * st.ConductivityFromTheta(i, (t0[w.c] + ts[w.c]) / 2);
        } else if (i <= G) {
            // At interface i - 1 the value kb was read for this same mean water content of layer
            // i, but on the curve of layer i - 1. If samek says that both curves are equal in
            // every bit, it is the same number and the second look-up can be saved. A branch that
            // skips the look-up leaves kbat behind, which blocks the reuse.
            double ka = kbat == i - 1 && tab.samek[static_cast<std::size_t>(i)] != 0
                            ? kbnext
                            : st.ConductivityFromTheta(i, static_cast<float>((t0[i] + ts[i]) / 2));
            double kb = st.ConductivityFromTheta(i, static_cast<float>((t0[i + 1] + ts[i + 1]) / 2));
            kbnext = kb;
            kbat = i;
            // The smaller relative conductivity is raised until the two differ by a factor M at
            // most. With M = 10, values of 0.5 and 0.01 become 0.5 and 0.05, so a very dry layer
            // does not shut off the flow entirely.
            if (ka > kb * M) {
                kb = ka / M;
            } else if (ka * M < kb) {
                ka = kb / M;
            }
            if (ka == 0) {
                ka = kb;
            } else if (kb == 0) {
                kb = ka;
            }
            const double Ka = ka * Ks[i];
            const double Kb = kb * Ks[i + 1];
            // Close to the groundwater the two conductivities act in series, weighted by
            // thickness: 1e-6 and 3e-6 m/s with equal layers give 1.5e-6. Further up the larger
            // one is used, so that a wet layer can drain into a dry one. The test for two zeros
            // avoids 0/0.
            if (i >= G - 1) {
                K = Ka == 0 && Kb == 0 ? 0.0 : Ka * Kb * (dz[i] + dz[i + 1]) / (Kb * dz[i] + Ka * dz[i + 1]);
            } else {
                K = std::max(Ka, Kb);
            }
        } else {
            K = Ks[i];
        }
        q[i] = static_cast<float>(unsatzonmodellklasse::ComputeDarcyFlux(K, h[i], h[i + 1], dz[i], dz[i + 1]));

        // Interflow and tile drainage of the layer, at most its water above 3.45 m suction.
        if (i < g && static_cast<double>(z[i]) - h[i] < 3.45) {
            // The water above the 3.45 m suction content, spread over the sub-step, is the most
            // that may leave sideways, so the lateral outflow cannot drain the layer below that
            // content.
            const double avail = (ts[i] - tab.theta345f[static_cast<std::size_t>(i)]) * dz[i] / w.dt;
            const float A = static_cast<float>(avail > 0 ? avail : 0.0);
            double lateral = 0;
            // Interflow arises where the layer below conducts less than this one, as water then
            // builds up on the interface. It follows the layer's conductivity, the flow density of
            // the zone and the slope, which is capped at 1.
            if (Ks[i] > Ks[i + 1]) lateral = w.ConductivityOf(st, i, ts[i]) * Ks[i] * dz[i] * density * tau;
            if (drains && i == cell.drainagelevel) {
                const float L = cell.drainagedistance;
                double D = 0;
                if (L > 0 && std::isfinite(L)) D = 2 * w.ConductivityOf(st, i, ts[i]) * Ks[i] * dz[i] / L * s / L;
                w.D = static_cast<float>(D);
                lateral += w.D;
            }
            I[i] = std::min(lateral, static_cast<double>(A));
        } else {
            I[i] = 0;
        }
    }
    w.held = 0;
    // The limiter has its own loop because it needs both neighbouring fluxes: q[i - 1] is already
    // limited at this point, q[i + 1] is still the plain Darcy flux. Merged with the loop above,
    // q[i + 1] would be the value of the previous iteration.
    for (int i = 1; i <= last; ++i) {
        const std::size_t L = static_cast<std::size_t>(i);
        // holdcut has three states: 0 runs the limiter alone, 1 also records the strongest cuts,
        // and 2 applies the recorded shares without calling the limiter. Fixed shares stop the
        // limiter from switching back and forth between iterations.
        if (w.holdcut == 2) {
            q[i] = static_cast<float>(q[i] * w.cutq[L]);
            I[i] *= w.cutI[L];
            continue;
        }
        const double before = q[i];
        const double lateral = I[i];
        q[i] = static_cast<float>(unsatzonmodellklasse::LimitInterfaceFlux(t0[i], t0[i + 1], q[i - 1], q[i], q[i + 1],
                                                                          w.dt, i, cell.soiltype, z, I, h));
        if (method == 3 && (q[i] != before || I[i] != lateral)) {
            // What the limiter held back for the heads: the cut to the layer's room is no
            // matter of the sub-step's length.
            const double room = FluxWithinRoom(st, t0[i], q[i - 1], before, w.dt, i, z, lateral);
            // The water held back is expressed in multiples of the layer's tolerance, and `held`
            // keeps the largest of them over the column.
            const double water = (std::fabs(room - q[i]) + std::fabs(lateral - I[i])) * w.dt * 1000;
            w.held = std::max(w.held, water / LayerTolerance(ts[i] * dz[i] * 1000));
        }
        if (w.holdcut == 1) {
            // The strongest cut seen is the one held.
            const auto share = [](double after, double full) {
                return full != 0 ? std::clamp(after / full, 0.0, 1.0) : 1.0;
            };
            // A flux cut from -4e-6 to -1e-6 records a share of 0.25; a later cut to one half does
            // not raise it again. A flux of 0 has no share and counts as uncut.
            w.cutq[L] = std::min(w.cutq[L], share(q[i], before));
            w.cutI[L] = std::min(w.cutI[L], share(I[i], lateral));
        }
    }
}

double unsatzonmodellklasse::LimitInterfaceFlux(double theta0a, double theta0b, double qabove, double q,
                                                double qbelow, double dts, int i, int soiltype, const float* z,
                                                double* I, const float* h) const {
    return LimitFlux(soil[soiltype], theta0a, theta0b, qabove, q, qbelow, dts, i, z, I, h, true);
}

double unsatzonmodellklasse::LimitInterfaceFluxByTrials(double theta0a, double theta0b, double qabove, double q,
                                                        double qbelow, double dts, int i, int soiltype,
                                                        const float* z, double* I, const float* h) const {
    // Passing false makes LimitFlux run its trials in every case, so its result can be compared
    // with that of the shortcut.
    return LimitFlux(soil[soiltype], theta0a, theta0b, qabove, q, qbelow, dts, i, z, I, h, false);
}

double unsatzonmodellklasse::LimitFlux(const soilinfo& st, double theta0a, double theta0b, double qabove, double q,
                                       double qbelow, double dts, int i, const float* z, double* I, const float* h,
                                       bool shortcut) {
    const double dza = static_cast<double>(z[i - 1]) - z[i];
    const double dzb = static_cast<double>(z[i]) - z[i + 1];
    // The current value of I[i] is read at each call, so the changes the bisection makes to the
    // lateral outflow enter the water content of the next trial.
    const auto above = [&](double flux) { return theta0a + (flux - I[i] - qabove) * dts / dza; };
    const double Q = FluxWithinRoom(st, theta0a, qabove, q, dts, i, z, I[i]);
    double ta = above(Q);
    const double ma = (static_cast<double>(z[i]) + z[i - 1]) / 2;
    const double mb = (static_cast<double>(z[i]) + z[i + 1]) / 2;
    double Ha = 0;
    double Hb = 0;
    const auto heads = [&](double flux, double thetaa) {
        const double tb = theta0b + (qbelow - I[i + 1] - flux) * dts / dzb;
        // Both layers are evaluated on the curve of layer i, as the interface conductivity is, and
        // with the water contents they would have at the end of the sub-step.
        Ha = ma - st.SuctionFromTheta(i, thetaa);
        Hb = mb - st.SuctionFromTheta(i, tb);
    };
    const bool down = h[i] > h[i + 1];
    const bool up = h[i] < h[i + 1];
    // A gradient counts as reversed when the heads after the step differ by more than 0.001 m the
    // other way. With equal heads at the start neither direction is set, and the flux passes with
    // no more than the cut to the layer's room.
    const auto reversed = [&] { return (down && Hb > Ha + 0.001) || (up && Hb < Ha - 0.001); };
    heads(Q, ta);
    if (!reversed()) return Q;

    const double I0 = I[i];
    double exhausted = 0;
    if (shortcut && ExhaustedBisection(st, i, theta0a, theta0b, qabove, qbelow, dts, dza, dzb, ma, mb, Q, I[i + 1],
                                       down, exhausted, I[i]))
        return exhausted;

    // Bisection on the share of the flux (and of the lateral outflow) that keeps the gradient.
    double m = Q;
    double s = 0.5;
    double d = -1;
    for (int trial = 1; trial <= 51; ++trial) {
        // Each trial halves the step and goes back after a reversal, forward otherwise. With Q =
        // -8e-6 the first trial is -4e-6; if the gradient holds there, the next is -6e-6, and
        // after a reversal -5e-6. If every trial reverses, only Q times 2^-51 is left. The lateral
        // outflow is scaled by the same share.
        m += Q * s * d;
        I[i] += I0 * s * d;
        s /= 2;
        heads(m, above(m));
        if (reversed()) {
            d = -1;
        } else if (std::fabs(Hb - Ha) <= 0.001) {
            return m;
        } else {
            d = 1;
        }
    }
    return m;
}

void unsatzonmodellklasse::RedistributeExcessWater(SoilColumnWork& w, SoilCell& cell, int passes) const {
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const double* sat = st.theta_sat.data();
    const double* res = st.theta_res.data();
    const int g = static_cast<int>(cell.gwlevel);
    const int bottom = std::min(Extend(w, std::max(g + 3, w.r)) + 2, NL);
    const bool absorbing = groundwater != 0 && srf >= 2;
    const bool supplying = groundwater != 0 && srf >= 1;
    const double dts = w.dt;
    float* q = cell.q;
    for (int pass = 0; pass < passes; ++pass) {
        bool changed = false;
        // A pass reads and writes only the fluxes below, so a pass that changes none of their
        // bits leaves every later pass the same: the excess that a float flux cannot take up, or
        // that finds no way out, ends the passes there.
        bool moved = false;
        // The pass runs from the bottom up, since water a layer cannot hold is sent through its
        // top, which is the lower boundary of the layer treated next. The next pass deals with
        // effects in the other direction.
        for (int l = bottom; l >= 1; --l) {
            const std::size_t L = static_cast<std::size_t>(l);
            double& Il = w.I[L];
            double& Rp = w.Rplus[L];
            double& Rm = w.Rminus[L];
            // This is the water content the layer would reach with the present fluxes: inflow
            // through the bottom and from the river, less the outflow through the top, sideways
            // and to the river.
            const double estimate = w.theta0[L] + (q[l] - q[l - 1] - Il - Rm + Rp) * dts / dz[l];
            w.thetahat[L] = estimate;
            float& b = q[l];      // lower boundary, positive = water entering from below
            float& t = q[l - 1];  // upper boundary, positive = water leaving upward
            // Comparing bits instead of values finds the case where a float cannot take up a tiny
            // correction and stays the same, which would otherwise repeat in all remaining passes.
            const auto bits = [&] {
                return std::array<std::uint64_t, 7>{std::bit_cast<std::uint32_t>(t), std::bit_cast<std::uint32_t>(b),
                                                    std::bit_cast<std::uint64_t>(Il), std::bit_cast<std::uint64_t>(Rp),
                                                    std::bit_cast<std::uint64_t>(Rm), std::bit_cast<std::uint32_t>(w.Rin),
                                                    std::bit_cast<std::uint32_t>(w.Rex)};
            };
            const bool outside = estimate > sat[l] || estimate < res[l];
            std::array<std::uint64_t, 7> before{};
            if (outside) before = bits();
            const auto canabsorb = [&] { return absorbing && Rp > 0; };
            const auto cansupply = [&] { return supplying && Rm > 0; };
            // The cell total Rin follows each change of a layer's share, and Rex does so likewise
            // in setRm. Writing Rp or Rm directly would break the agreement between the layers and
            // the river total.
            const auto setRp = [&](double v) {
                w.Rin = static_cast<float>(w.Rin + (v - Rp));
                Rp = v;
            };
            const auto setRm = [&](double v) {
                w.Rex = static_cast<float>(w.Rex + (v - Rm));
                Rm = v;
            };
            // Takes x from the lateral outflow or from the exfiltration.
            const auto fromI = [&](float& x) {
                if (Il >= x) {
                    Il -= x;
                    x = 0;
                } else {
                    x = static_cast<float>(x - Il);
                    Il = 0;
                }
            };
            const auto fromR = [&](float& x) {
                if (Rm >= x) {
                    setRm(Rm - x);
                    x = 0;
                } else {
                    x = static_cast<float>(x - Rm);
                    setRm(0);
                }
            };
            if (estimate > sat[l]) {
                changed = true;
                // The excess is turned into a flux and taken first from inflows that already
                // exist. With t = -2, b = 3 and E = 4 the inflow from above is stopped, the
                // remaining 2 come off the one from below, and t = 0, b = 1 results. River
                // infiltration gives way where the corrected flux would turn outward, or where the
                // layer already loses water at both ends.
                const double E = (estimate - sat[l]) * dz[l] / dts;
                if (t <= 0 && b <= 0) {
                    t = static_cast<float>(t + E);
                    if (t > 0 && canabsorb()) {
                        if (Rp >= t) {
                            setRp(Rp - t);
                            t = 0;
                        } else {
                            t = static_cast<float>(t - Rp);
                            setRp(0);
                        }
                    }
                } else if (t <= 0 && b > 0) {
                    t = static_cast<float>(t + E);
                    if (t > 0) {
                        b = static_cast<float>(b - t);
                        t = 0;
                        if (b < 0 && canabsorb()) {
                            setRp(Rp + b);
                            b = 0;
                        }
                    }
                } else if (t > 0 && b >= 0) {
                    b = static_cast<float>(b - E);
                    if (b < 0 && canabsorb()) {
                        setRp(Rp + b);
                        b = 0;
                    }
                } else if (canabsorb()) {
                    setRp(Rp >= E ? Rp - E : 0.0);
                }
            } else if (estimate < res[l]) {
                changed = true;
                // A layer that starts above the residual water content may fall to it. One that
                // starts at or below it may not lose anything further, so its deficit is measured
                // from its own start value.
                const double Df = (w.theta0[L] <= res[l] ? w.theta0[L] - estimate : res[l] - estimate) * dz[l] / dts;
                if (t <= 0 && b <= 0) {
                    b = static_cast<float>(b + Df);
                    if (b > 0) {
                        if (Il > 0) {
                            fromI(b);
                        } else if (cansupply()) {
                            fromR(b);
                        } else {
                            // With neither lateral outflow nor exfiltration to reduce, the change
                            // is undone. Otherwise the correction would turn an outflow through
                            // the bottom into an inflow drawn from the layer below.
                            b = static_cast<float>(b - Df);
                        }
                    }
                } else if (t > 0 && b <= 0) {
                    // The upward outflow is reduced first, then the downward one. With t = 1, b =
                    // -3 and Df = 2, t is used up and the missing 1 makes b = -2.
                    t = static_cast<float>(t - Df);
                    if (t < 0) {
                        b = static_cast<float>(b - t);
                        t = 0;
                        if (b > 0) {
                            if (Il > 0) {
                                fromI(b);
                            } else if (cansupply()) {
                                fromR(b);
                            }
                        }
                    }
                } else if (t <= 0 && b > 0) {
                    // Water enters at both ends here, so the loss can come from the side only, and
                    // the lateral outflow or the exfiltration is reduced.
                    if (Il > 0) {
                        Il -= Df;
                        if (!(Il > 0)) Il = 0;
                    } else if (cansupply()) {
                        setRm(Rm >= Df ? Rm - Df : 0.0);
                    }
                } else {
                    t = static_cast<float>(t - Df);
                    if (t < 0) {
                        if (Il > 0) {
                            if (Il + t >= 0) {
                                Il += t;
                                t = 0;
                            } else {
                                t = static_cast<float>(Il + t);
                                Il = 0;
                            }
                        } else if (cansupply()) {
                            if (Rm + t > 0) {
                                setRm(Rm + t);
                                t = 0;
                            } else {
                                t = static_cast<float>(Rm + t);
                                setRm(0);
                            }
                        }
                    }
                }
            }
            if (Il < 0) {
                Il = 0;
                moved = true;
            }
            if (outside && bits() != before) moved = true;
        }
        // The passes end when no layer was outside its limits, or when the corrections changed
        // nothing.
        if (!changed || !moved) return;
    }
}

double unsatzonmodellklasse::UpdateThetaAndError(SoilColumnWork& w, SoilCell& cell, int iteration) const {
    // From the fourth iteration on the old estimate gets a growing weight F: 1 in the fourth, 10
    // in the thirteenth, where the new value counts for 1/11. This damps oscillations but also
    // makes the changes smaller.
    if (iteration > 3) w.F = iteration - 3;
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const int g = static_cast<int>(cell.gwlevel);
    const int last = std::min(Extend(w, std::max(g, w.r)) + 2, NL);
    const float* q = cell.q;
    float* theta = cell.theta;
    const double F = w.F;
    double largest = 0;
    for (int l = 1; l <= last; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        const double previous = w.Theta(theta, l);
        // The balance starts from the water content at the beginning of the sub-step in every
        // iteration, not from the last estimate, so inflow is not added up over the iterations.
        const double next = w.theta0[L] + w.NetInflow(q, l) * w.dt / dz[l];
        w.SetTheta(theta, l, next);
        largest = std::max(largest, std::fabs(previous - next));
        w.thetastar[L] = iteration <= 3 ? (next + previous) / 2 : (next + F * w.thetastar[L]) / (F + 1);
    }
    return largest;
}

bool unsatzonmodellklasse::IterateColumn(SoilColumnWork& w, SoilCell& cell, int& k, double& e) const {
    k = 0;
    // Method 3 stops at a change that is small for the sub-step's length: one of 1e-5 in the
    // water content, of an iteration whose relaxation has slowed it, leaves a short sub-step
    // well short of its solution.
    const double first = method == 3 ? std::min(1e-5, std::max(kTolerancePerSecond * w.dt, 1e-10)) : 1e-5;
    double tolerance = first;
    e = 0;
    w.F = 0;
    do {
        // The order is fixed: the heads need thetastar, the fluxes need the heads, the
        // redistribution corrects the finished fluxes, and the update turns them into the next
        // thetastar.
        ComputeHydraulicHeads(w, cell, k);
        ComputeLayerFluxes(w, cell);
        RedistributeExcessWater(w, cell, 10);
        // The rates are taken from the first iteration, thus from the state at the start of the
        // sub-step. The flag is cleared so that later iterations do not overwrite them.
        if (w.sample) {
            SampleRates(w, cell, w.startrates);
            w.sample = false;
        }
        ++k;
        // After 20 iterations a change five times as large is accepted, so that a slowly settling
        // column need not run to the limit of 100.
        if (k > 20) tolerance = 5 * first;
        e = UpdateThetaAndError(w, cell, k);
        if (w.holdcut == 1 && k == kHoldAfter) w.holdcut = 2;
    } while (!(e <= tolerance) && k < 100);
    return e <= tolerance;
}

void unsatzonmodellklasse::SampleRates(const SoilColumnWork& w, const SoilCell& cell,
                                       std::array<double, SoilColumnWork::kSampledRates>& rates) const {
    const int g = static_cast<int>(cell.gwlevel);
    double lateral = 0;
    for (int l = 1; l <= g - 1; ++l) lateral += w.I[static_cast<std::size_t>(l)];
    rates[0] = lateral;
    rates[1] = w.D;
    rates[2] = w.Rin;
    rates[3] = w.Rex;
    // q[0] is 0 or negative when water infiltrates, so this sum is the input the soil does not
    // take up. The next entry turns the sign of the flux into the groundwater layer, so that
    // percolation is positive.
    rates[4] = static_cast<double>(w.P) + cell.q[0];
    rates[5] = g >= 2 ? -static_cast<double>(cell.q[g - 1]) : 0.0;
    rates[6] = g >= 2 ? w.NetInflow(cell.q, g - 1) : 0.0;
    rates[7] = w.NetInflow(cell.q, g);
}

std::uint64_t unsatzonmodellklasse::SwitchMark(const SoilColumnWork& w, const SoilCell& cell) const {
    const soilinfo& st = soil[cell.soiltype];
    const ColumnTables& tab = columntables[static_cast<std::size_t>(cell.soiltype)];
    const double* sat = st.theta_sat.data();
    // Two states can be compared by a single number. It depends on the groundwater layer and, for
    // each layer, on whether the layer is saturated and whether it lies above its interflow
    // threshold. The 1 added to the flags keeps a layer with no flag from counting as nothing.
    std::uint64_t mark = static_cast<std::uint64_t>(cell.gwlevel);
    for (int l = 1; l <= NL; ++l) {
        const double theta = w.Theta(cell.theta, l);
        const std::uint64_t flags = (theta > kSaturated * sat[l] ? 1u : 0u) |
                                    (theta > tab.interflowon[static_cast<std::size_t>(l)] ? 2u : 0u);
        mark = mark * 0x100000001b3ULL + flags + 1;
    }
    return mark;
}

bool unsatzonmodellklasse::RepeatInShorterPieces(SoilColumnWork& w, SoilCell& cell, int& k, double& e) const {
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const double full = w.dt;
    int depth = 1;
    while (depth < kMaxHalvings && (depth < kMinHalvings || std::ldexp(full, -depth) > kShortestPiece)) ++depth;
    // Positions and lengths in units of the shortest piece: every length is exact.
    const long ticks = 1L << depth;
    float* theta = cell.theta;
    float* q = cell.q;
    const std::size_t n = static_cast<std::size_t>(NL) + 1;
    for (std::size_t l = 0; l < n; ++l) {
        // The start state is saved because each piece overwrites theta0, and the balance at the
        // end needs the original one.
        w.start[l] = w.theta0[l];
        w.sumq[l] = w.sumI[l] = w.sumRplus[l] = w.sumRminus[l] = 0;
    }
    for (int l = 1; l <= NL; ++l) theta[l] = static_cast<float>(w.start[static_cast<std::size_t>(l)]);
    double sumD = 0, sumRin = 0, sumRex = 0;
    const int g = static_cast<int>(cell.gwlevel);
    int updated = 0;
    bool converged = true;
    bool hold = false;  // once a shortest piece needed the held cuts, the later pieces take them
    double worst = 0;
    int iterations = 0;
    long at = 0;
    long size = ticks / 2;
    while (at < ticks) {
        const double piece = full * static_cast<double>(size) / static_cast<double>(ticks);
        // Each piece starts like a sub-step, from the water contents the previous one left.
        w.dt = piece;
        for (std::size_t l = 0; l < n; ++l) {
            // Iteration state, fluxes and cuts are reset for each piece. Left over from the
            // previous one, Rplus and Rminus would widen the layer range that Extend returns.
            w.theta0[l] = w.thetastar[l] = w.thetahat[l] = l == 0 ? 0.0 : static_cast<double>(theta[l]);
            q[l] = 0;
            w.I[l] = w.Rplus[l] = w.Rminus[l] = 0;
            w.cutq[l] = w.cutI[l] = 1;
        }
        w.D = w.Rin = w.Rex = 0;
        w.holdcut = hold ? 1 : 0;
        int pk = 0;
        double pe = 0;
        const bool ok = IterateColumn(w, cell, pk, pe);
        w.holdcut = 0;
        iterations += pk;
        // A failed piece is taken back to its start water contents and tried at half the length.
        // At the shortest length it is tried once more with held cuts, and only if that fails too
        // is its result accepted and the sub-step marked as not converged.
        if (!ok && (size > 1 || !hold)) {
            for (int l = 1; l <= NL; ++l) theta[l] = static_cast<float>(w.theta0[static_cast<std::size_t>(l)]);
            if (size > 1)
                size /= 2;
            else
                hold = true;
            continue;
        }
        if (!ok) {
            converged = false;
            worst = std::max(worst, pe);
        }
        for (std::size_t l = 0; l < n; ++l) {
            // Rates are weighted with the length of the piece. Dividing by the full length later
            // gives means that carry the same water as the pieces together.
            w.sumq[l] += q[l] * piece;
            w.sumI[l] += w.I[l] * piece;
            w.sumRplus[l] += w.Rplus[l] * piece;
            w.sumRminus[l] += w.Rminus[l] * piece;
        }
        sumD += w.D * piece;
        sumRin += w.Rin * piece;
        sumRex += w.Rex * piece;
        // The layer range may differ between pieces; the widest one is kept, so that the final
        // balance covers each layer that some piece has changed.
        updated = std::max(updated, std::min(Extend(w, std::max(g, w.r)) + 2, NL));
        // With 64 ticks and pieces of 16 the size stays at 16 when `at` is 16, and doubles to 32
        // when `at` is 32. The alignment keeps a piece from running past the end.
        at += size;
        // After a converged piece the next may be twice as long again, where that stays aligned.
        if (at % (2 * size) == 0 && 2 * size <= ticks / 2) size *= 2;
    }
    // The sub-step's fluxes are the means over its pieces, and its water contents follow from
    // them as after one iteration, so that the sub-step's balance holds as booked.
    w.dt = full;
    for (std::size_t l = 0; l < n; ++l) {
        w.theta0[l] = w.start[l];
        q[l] = static_cast<float>(w.sumq[l] / full);
        w.I[l] = w.sumI[l] / full;
        w.Rplus[l] = w.sumRplus[l] / full;
        w.Rminus[l] = w.sumRminus[l] / full;
    }
    w.D = static_cast<float>(sumD / full);
    w.Rin = static_cast<float>(sumRin / full);
    w.Rex = static_cast<float>(sumRex / full);
    for (int l = 1; l <= updated; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        w.SetTheta(theta, l, w.start[L] + w.NetInflow(q, l) * full / dz[l]);
    }
    // The count includes the whole sub-step's 100 iterations that failed.
    k = converged ? 100 + iterations : 100;
    e = converged ? 0.0 : worst;
    return converged;
}

bool unsatzonmodellklasse::RepeatWithHeldCuts(SoilColumnWork& w, SoilCell& cell, int& k, double& e) const {
    float* q = cell.q;
    for (int l = 0; l <= NL; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        const double start = w.theta0[L];
        // The failed run has changed estimates, fluxes and the river and drain totals. All go back
        // to the start of the sub-step, held in theta0, and the shares start at 1, which means no
        // cut.
        w.thetastar[L] = w.thetahat[L] = start;
        if (l >= 1) w.SetTheta(cell.theta, l, start);
        q[l] = 0;
        w.I[L] = w.Rplus[L] = w.Rminus[L] = 0;
        w.cutq[L] = w.cutI[L] = 1;
    }
    w.D = w.Rin = w.Rex = 0;
    w.holdcut = 1;
    int held = 0;
    const bool converged = IterateColumn(w, cell, held, e);
    w.holdcut = 0;
    // The iterations of both runs are added, so the count reflects the whole effort spent on the
    // sub-step.
    k += held;
    return converged;
}

void unsatzonmodellklasse::RunPicardIteration(SoilColumnWork& w, SoilCell& cell, long day, long month, long hour,
                                              std::string& messages) const {
    for (int l = 1; l <= NL; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        w.theta0[L] = w.thetastar[L] = w.thetahat[L] = w.Theta(cell.theta, l);
    }
    int k = 0;
    double e = 0;
    bool converged = IterateColumn(w, cell, k, e);
    // Other methods go straight to shorter pieces. Method 3 does its repeats only when `shortest`
    // is set; for a longer sub-step it reports the failure through w.converged and a message.
    if (!converged && method != 3) converged = RepeatInShorterPieces(w, cell, k, e);
    if (!converged && method == 3 && w.shortest) converged = RepeatWithHeldCuts(w, cell, k, e);
    // The shortest sub-step that still cycles is taken in pieces as method 2 takes any sub-step
    // (not in the test-only runs held to a longest sub-step, which give the short-step tables).
    if (!converged && method == 3 && w.shortest && !(longestsubstep > 0))
        converged = RepeatInShorterPieces(w, cell, k, e);
    w.converged = converged;
    w.iterations = k;
    w.error = e;
    if (!converged)
        AppendLine(messages, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", static_cast<int>(day),
                   static_cast<int>(month), static_cast<int>(hour), static_cast<int>(cell.row),
                   static_cast<int>(cell.col), k, e);
}

float unsatzonmodellklasse::IntegrateSoilMoisture(double from, double to, int soiltype, const float* th,
                                                  int mode) const {
    if (to <= 0 || from < -0.0001) return geometry.nodata;
    const soilinfo& st = soil[soiltype];
    const double* dz = st.thickness.data();
    double depth = 0;
    for (int l = 1; l <= NL; ++l) depth += dz[l];
    // The depth is shortened by 1e-8 m so that rounding in the sum of the thicknesses cannot carry
    // the integral past the last layer. A `to` of 9999 stands for the whole column.
    depth -= 1e-8;
    const double e = (to == 9999 || to > depth) ? depth : to;
    if (e - from <= 1e-8) return 1.0f;
    double sum = 0;
    double top = 0;
    for (int l = 1; l <= NL; ++l) {
        const double value = mode == 1 ? th[l] : th[l] / st.theta_sat[static_cast<std::size_t>(l)];
        // Full layers are added as long as they fit above e, then the part of the next one. With
        // layers of 0.1, 0.2 and 0.3 m and a depth of 0.25 m the second layer counts with 0.15 m.
        // Mode 1 gives metres of water, otherwise the result is the mean share of saturation.
        if (top + dz[l] <= e) {
            sum += value * dz[l];
        } else {
            if (top < e - 1e-8) sum += value * (e - top);
            break;
        }
        top += dz[l];
    }
    return static_cast<float>(mode == 1 ? sum : sum / (e - from));
}

// ---------------------------------------------------------------- river and groundwater

void unsatzonmodellklasse::ComputeRiverExchange(SoilColumnWork& w, SoilCell& cell) const {
    if (srf <= 0) return;
    for (int l = 1; l <= NL; ++l) {
        // The shares are set anew in every iteration because RedistributeExcessWater has reduced
        // them. With srf at 0 or below they are not touched at all.
        w.Rplus[static_cast<std::size_t>(l)] = 0;
        w.Rminus[static_cast<std::size_t>(l)] = 0;
    }
    const double d = cell.riverdepth;
    const double wr = cell.riverwidth;
    if (!(d > 0 && wr > 0)) return;
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const float* z = cell.z;
    // River-bed layer.
    int b = 1;
    if (NL >= 1 && d > dz[1]) {
        double depth = 0;
        b = NL;
        for (int l = 1; l <= NL; ++l) {
            depth += dz[l];
            if (depth >= d) {
                b = l;
                break;
            }
        }
    }
    const double zr = static_cast<double>(z[0]) - d;
    const double hw = static_cast<double>(z[0]) + w.GwDistance(cell);
    const double s = geometry.cellsize;
    const double kappa = cell.kolmation;
    const int g = static_cast<int>(cell.gwlevel);
    const double dts = w.dt;
    if (zr < hw) {
        // The groundwater stands above the bed: the river gains.
        w.Rin = 0;
        // The river's length in the cell is taken as the cell size, so leakage times width over
        // cell size gives a flux per cell area. With kappa 1e-6, 0.5 m of head, a width of 2 m and
        // cells of 100 m it is 1e-8 m/s.
        w.Rex = kappa > 0 ? static_cast<float>(kappa * (hw - zr) * wr / s) : 0.0f;
        const double mean = static_cast<float>((w.theta0[static_cast<std::size_t>(g)] + w.thetastar[static_cast<std::size_t>(g)]) / 2);
        const double ta = columntables[static_cast<std::size_t>(cell.soiltype)].theta345[static_cast<std::size_t>(g)];
        double first;
        // The exfiltration is limited by the water held above 3.45 m suction. If the groundwater
        // layer lies above the bed layer it gives first, then the layers between them; otherwise
        // the bed layer gives all. What cannot be supplied is taken off Rex below.
        if (g < b) {
            first = std::min(std::max(0.0, (hw - z[g]) * (mean - ta) / dts), static_cast<double>(w.Rex));
            w.Rminus[static_cast<std::size_t>(g)] = first;
        } else {
            first = std::min(std::max(0.0, (hw - zr) * (mean - ta) / dts), static_cast<double>(w.Rex));
            w.Rminus[static_cast<std::size_t>(b)] = first;
        }
        double rest = w.Rex - first;
        for (int l = g + 1; l <= b - 1; ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            w.Rminus[L] = std::min(std::max(0.0, (mean - ta) * dz[l] / dts), rest);
            rest -= w.Rminus[L];
        }
        if (rest > 0) w.Rex = static_cast<float>(w.Rex - rest);
        return;
    }
    // The river loses water to the column.
    w.Rex = 0;
    if (!(cell.riverlink > 0) || srf <= 1 || cell.river == nullptr) return;
    const riverflow_table& reach = *cell.river;
    // The water depth follows from discharge, speed and width: 2 m3/s at 0.5 m/s in a river 4 m
    // wide give 1 m. A standing river counts as having no depth.
    const double y = reach.speed > 0 ? (reach.flowm3s / reach.speed) / wr : 0.0;
    const double hb = g < b ? hw : static_cast<double>(cell.h[b]);
    float Rin = kappa > 0 ? static_cast<float>(std::max(0.0, wr * kappa * (zr + y - hb) * s)) : 0.0f;
    // At most the discharge not yet booked by other cells, and never below 0.
    const double unbooked = reach.flowm3s - reach.river_infiltration;
    if (unbooked < Rin) Rin = static_cast<float>(unbooked);
    if (!(Rin > 0)) Rin = 0;
    // Up to here Rin is a volume per second, so that it can be compared with the discharge.
    // Dividing by the cell area gives the flux the column works with.
    Rin = static_cast<float>(Rin / (s * s));
    w.Rin = Rin;
    if (!(Rin > 0)) return;
    int u = 1;
    // u is the layer below the one that contains the river's water level. Filling the bank stops
    // above u, so water does not enter layers higher than that.
    if (!(d - y <= 0 || NL < 1)) {
        double depth = 0;
        int k = NL;
        for (int l = 1; l <= NL; ++l) {
            depth += dz[l];
            if (depth >= d - y) {
                k = l;
                break;
            }
        }
        u = 1 + k;
    }
    double rest = Rin;
    const int tracers = std::min(w.ntr, 9);
    const auto fill = [&](int l) {
        const std::size_t L = static_cast<std::size_t>(l);
        const double mean = static_cast<float>((w.theta0[L] + w.thetastar[L]) / 2);
        // A layer takes at most what brings its mean water content to saturation, and `rest`
        // carries the remainder on. Tracer values come from the river's flow because the water
        // does too.
        w.Rplus[L] = std::min((st.theta_sat[L] - mean) * dz[l] / dts, rest);
        for (int t = 1; t <= tracers; ++t)
            w.rivertracer[static_cast<std::size_t>(t)] = static_cast<float>(reach.flow_mm[t]);
        rest -= w.Rplus[L];
    };
    // The layers from the bed down to the groundwater fill first, then those of the bank from the
    // bed upward. Water that finds no room stays in the river, so it is taken off Rin.
    for (int l = b; l <= g; ++l) fill(l);
    if (rest > 0)
        for (int l = b - 1; l >= u + 1 && rest > 0; --l) fill(l);
    if (rest > 0) w.Rin = static_cast<float>(w.Rin - rest);
}

void unsatzonmodellklasse::BookRiverInfiltration(const SoilColumnWork& w, SoilCell& cell) const {
    if (groundwater == 0 || srf <= 1 || !(cell.riverlink > 0) || cell.river == nullptr) return;
    // The record holds the step's mean rate, as routing takes it off over the whole step.
    const double s = geometry.cellsize;
    // Cells handled later subtract this sum from the discharge in ComputeRiverExchange. A flux of
    // 1e-7 m/s in one of four sub-steps on cells of 100 m adds 2.5e-4 m3/s.
    cell.river->river_infiltration += s * s * w.Rin / w.parts;
}

float unsatzonmodellklasse::BaseflowProduct(int zone, float distance) const {
    // An infinite inverse recession constant (a kelsqlat of 0) gives exp(0) at or above the
    // surface and exp(-inf) below it.
    const std::size_t zi = static_cast<std::size_t>(zone);
    const float inverse = kelsqlat[zi];
    float exponent;
    if (std::isinf(inverse)) {
        // Multiplying a distance of 0 by infinity would give NaN, so the infinite case is decided
        // by the sign of the distance. In the normal case the baseflow falls with depth: an
        // inverse of 2 per metre and a distance of -1 m leave exp(-2), about 0.135, of Q0.
        exponent = distance >= 0 ? 0.0f : -std::numeric_limits<float>::infinity();
    } else {
        exponent = distance * inverse;
    }
    return Q0[zi] * static_cast<float>(std::exp(static_cast<double>(exponent)));
}

void unsatzonmodellklasse::UpdateGroundwater(SoilColumnWork& w, SoilCell& cell) const {
    const soilinfo& st = soil[cell.soiltype];
    const ColumnTables& tab = columntables[static_cast<std::size_t>(cell.soiltype)];
    const double* dz = st.thickness.data();
    const double* sat = st.theta_sat.data();
    const float* z = cell.z;
    const float* q = cell.q;
    float* theta = cell.theta;
    const double dts = w.dt;
    const double f = w.f;

    const int gold = static_cast<int>(cell.gwlevel);
    // The old surface and layer are saved before anything changes, since the recharge at the end
    // is worked out from the move between the old and the new surface.
    const double Hold = w.GwDistance(cell) + z[0];
    cell.oldDELTAGW = static_cast<float>(cell.oldDELTAGW * f);

    if (groundwater == 0 && !externaltable)
        cell.baseflow = static_cast<float>(BaseflowProduct(cell.zone, cell.gwdistance) / (f * w.parts));

    // Supply from the groundwater into the lowest unsaturated layers.
    const float B = cell.baseflow;
    // A negative baseflow means that groundwater feeds the column. It fills the layers to
    // saturation upward from the lowest one that is not saturated; X records what each took, and
    // X[0] the rest that reaches the surface and joins the runoff.
    if (B < 0) {
        int j = NL;
        while (j >= 1 && w.Theta(theta, j) > kSaturated * sat[j]) --j;
        double W = -static_cast<double>(B);
        for (; j >= 1; --j) {
            const std::size_t J = static_cast<std::size_t>(j);
            const double room = (sat[j] - w.Theta(theta, j)) * dz[j] / dts;
            if (W < room) {
                w.X[J] = W;
                w.SetTheta(theta, j, w.Theta(theta, j) + dts * w.X[J] / dz[j]);
                W = 0;
                break;
            }
            w.X[J] = room;
            w.SetTheta(theta, j, sat[j]);
            W -= room;
            if (W <= 0) break;
        }
        w.X[0] = W;
    }

    double iq = 0;
    for (int l = 1; l <= gold - 1; ++l) iq += w.I[static_cast<std::size_t>(l)];
    w.Iq = static_cast<float>(iq);

    // The lowest unsaturated layer above the saturated bottom layers.
    int gnew = NL;
    while (gnew >= 1 && w.Theta(theta, gnew) > kSaturated * sat[gnew]) --gnew;
    // In a fully saturated column the search runs past the top, and the groundwater is then placed
    // in layer 1.
    if (gnew < 1) gnew = 1;
    cell.gwlevel = static_cast<float>(gnew);

    // Drainage to the groundwater, each layer down to its drainage floor.
    if (cell.baseflow >= 0) {
        double O = cell.baseflow;
        while (gnew <= NL) {
            const int j = gnew;
            const std::size_t J = static_cast<std::size_t>(j);
            const double floor = tab.drainfloor[J];
            w.thetahat[J] = floor;
            if (w.Theta(theta, j) <= floor) {
                ++gnew;
                continue;
            }
            // With a water content of 0.35, a floor of 0.30, 0.2 m and 1000 s a layer can give
            // 1e-5 m/s. A demand of 1.5e-5 drains it to the floor, and 5e-6 goes on to the next
            // layer down, which becomes the groundwater layer.
            if (w.Theta(theta, j) - dts * O / dz[j] < floor) {
                w.Y[J] = dz[j] * (w.Theta(theta, j) - floor) / dts;
                O -= w.Y[J];
                w.SetTheta(theta, j, floor);
                ++gnew;
                continue;
            }
            w.SetTheta(theta, j, w.Theta(theta, j) - dts * O / dz[j]);
            w.Y[J] = O;
            O = 0;
            break;
        }
        // What the column could not deliver is taken off the baseflow, so that the reported
        // outflow matches the water removed. The loop may end one past the last layer, hence the
        // clamp after it.
        cell.baseflow = static_cast<float>(B - O);
        gnew = std::min(gnew, NL);
        cell.gwlevel = static_cast<float>(gnew);
    }

    // Water content of the unsaturated part of the groundwater layer.
    const int g = gnew;
    const std::size_t Gi = static_cast<std::size_t>(g);
    const float Gf = cell.gwlevel;
    // The way thetagw is found depends on how the surface moved: after a rise from the new layer's
    // own water balance, in the same layer by taking off the net loss, and after a fall from the
    // suction at the new layer. A net gain in the same layer leaves it unchanged.
    if (Gf < gold) {
        w.SetThetaGw(cell, 
            w.theta0[Gi] + (q[g] - q[g - 1] - w.I[Gi] - w.Y[Gi] - w.Rminus[Gi] + w.Rplus[Gi]) * dts / dz[g]);
    } else if (Gf == gold) {
        const double N = q[g - 1] + w.T[Gi] + w.E[Gi] + cell.baseflow + w.I[Gi] + w.Rminus[Gi] - w.Rplus[Gi];
        if (N > 0) {
            w.SetThetaGw(cell, w.ThetaGw(cell) - N * dts / dz[g]);
            if (w.ThetaGw(cell) < tab.dzfloor[Gi]) w.SetThetaGw(cell, tab.dzfloor[Gi]);
        }
    } else {
        const double e = g == 1 && NL >= 2 ? (dz[1] + dz[2]) / 2 : dz[g];
        w.SetThetaGw(cell, st.ThetaFromSuction(g, e + w.psibar));
    }

    // The groundwater surface within its layer.
    double H;
    if (g == 1 && w.Theta(theta, 1) > kSaturated * sat[1]) {
        H = z[0];
    } else {
        const double t = w.ThetaGw(cell);
        // The layer's water is split into a saturated part below the surface and one with content
        // t above. With 0.35 on average, t = 0.30, saturation 0.40 and 0.2 m the surface stands
        // 0.1 m above the layer's bottom. If t is almost at saturation the division would blow up,
        // and the top of the layer is used.
        H = sat[g] - t > 0.0001 ? z[g] + (w.Theta(theta, g) - t) * dz[g] / (sat[g] - t) : static_cast<double>(z[g - 1]);
        if (H < z[g]) H = z[g];
        if (g > 1 && H > z[g - 1]) H = z[g - 1];
    }
    w.SetGwDistance(cell, H - z[0]);

    w.rch = ComputeGroundwaterRecharge(H, Hold, gold, gnew, w, cell);
}

float unsatzonmodellklasse::ComputeGroundwaterRecharge(double H, double Hold, int gold, int gnew,
                                                       const SoilColumnWork& w, const SoilCell& cell) const {
    const float* q = cell.q;
    const double f = w.f;
    // With an external groundwater table the recharge is simply the percolation into the
    // groundwater layer, in millimetres; in layer 1 there is no layer above it and the result is
    // 0.
    if (externaltable) return gnew >= 2 ? static_cast<float>(-q[gnew - 1] * f) : 0.0f;
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const double* sat = st.theta_sat.data();
    const float* z = cell.z;
    const float* theta = cell.theta;
    const double* t0 = w.theta0.data();
    float Sw = 0;
    if (gnew == gold) {
        const int g = gnew;
        // The storage change is the move of the surface times the pore space free above it. With a
        // layer of 0.2 m, a start content of 0.35, saturation 0.40 and the old surface 0.1 m above
        // its bottom, the upper part holds 0.30; a rise of 0.05 m then stores 5 mm. For a fall the
        // final water content and surface are used. A thickness a of 0 would divide by zero.
        if (Hold < H) {
            const double a = z[g - 1] - Hold;
            Sw = a == 0 ? 0.0f
                        : static_cast<float>((H - Hold) * (sat[g] - (dz[g] * t0[g] - (Hold - z[g]) * sat[g]) / a) * 1000);
        } else {
            const float a = static_cast<float>(z[g - 1] - H);
            Sw = a == 0 ? 0.0f
                        : static_cast<float>((H - Hold) * (sat[g] - (w.Theta(theta, g) * dz[g] - (H - z[g]) * sat[g]) / a) * 1000);
        }
    } else if (gnew < gold) {
        double sum = 0;
        for (int j = gnew + 1; j <= gold; ++j) sum += (w.Theta(theta, j) - t0[j]) * dz[j] * 1000;
        const int g = gnew;
        // The supply X that UpdateGroundwater added to this layer is taken out again, so the free
        // pore space is that found before the supply.
        sum += (sat[g] - (w.Theta(theta, g) - w.dt * w.X[static_cast<std::size_t>(g)] / dz[g])) * (H - z[g]) * 1000;
        Sw = static_cast<float>(sum);
    } else {
        double sum = (z[gold] - Hold) * (sat[gold] - w.Theta(theta, gold)) * 1000;
        for (int j = gold + 1; j <= gnew; ++j) sum -= dz[j] * (t0[j] - w.Theta(theta, j)) * 1000;
        Sw = static_cast<float>(sum);
    }
    const float flux = groundwater != 0 ? static_cast<float>(w.X[0] + cell.baseflow + w.Rin - w.Rex)
                                        : static_cast<float>(w.X[0] + cell.baseflow);
    return static_cast<float>(Sw + flux * f);
}

void unsatzonmodellklasse::SplitSurfaceWater(SoilColumnWork& w, SoilCell& cell) const {
    // The runoff must be known before the pond is split, because SplitPond divides that same QD
    // between pond and runoff.
    ComputeDirectRunoff(w, cell);
    SplitPond(w, cell);
}

void unsatzonmodellklasse::ComputeDirectRunoff(SoilColumnWork& w, const SoilCell& cell) const {
    // q[0] is negative for infiltration: an offer of 5e-6 and a q[0] of -3e-6 leave 2e-6 m/s. To
    // this come the supply that reached the surface and the snow share, which f turns from
    // millimetres into a flux.
    w.QD = w.P + w.X[0] + cell.q[0] + static_cast<float>(w.S / w.f);
}

void unsatzonmodellklasse::SplitPond(SoilColumnWork& w, SoilCell& cell) const {
    if (maxponding == nullptr) return;
    // A capacity that is not above 0 (nodata included) holds nothing.
    const float Pmax = cell.maxpond > 0 ? cell.maxpond : 0.0f;
    // The old pond was already part of P, so the pond is set here and not added to. With 8 mm left
    // over and a capacity of 5 mm the pond holds 5 mm and 3 mm run off.
    if (Pmax < w.f * w.QD) {
        w.QD -= Pmax / w.f;
        cell.pond = Pmax;
    } else {
        cell.pond = static_cast<float>(w.f * w.QD);
        w.QD = 0;
    }
}

void unsatzonmodellklasse::ComputeRootZoneValues(SoilColumnWork& w, const SoilCell& cell) const {
    const soilinfo& st = soil[cell.soiltype];
    // Rmax is 0 in a cell without land use, and IntegrateSoilMoisture then returns nodata.
    w.SB1 = IntegrateSoilMoisture(0, w.Rmax, cell.soiltype, cell.theta, 0);
    w.meantheta = static_cast<float>(st.SuctionFromTheta(1, IntegrateSoilMoisture(0, w.Rmax, cell.soiltype, cell.theta, 1)));
    w.SB2 = 1000 * IntegrateSoilMoisture(0, 9999, cell.soiltype, cell.theta, 1);
    w.root = static_cast<float>(1000 * w.Rmax);
}
