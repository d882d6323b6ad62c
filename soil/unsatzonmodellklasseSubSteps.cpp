// The sub-steps of a cell's time step: one sub-step of the whole column (surface input,
// macropores, withdrawals, water movement, groundwater, runoff), its booking, and with method 3
// the control that takes a sub-step in halves where its two halves do not reproduce it, and keeps
// it without them where it follows the rates of the sub-step before or, as a step's first, where
// its own rates change little from its start to its end.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "framework/riverflow_table.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// A sub-step and its two halves agree when every layer's water differs by at most
// kLayerTolerance of it plus kFloor mm, and every booked flux (interflow, recharge, direct runoff,
// drainage, evapotranspiration, groundwater and river exchange) by at most kFluxTolerance of its
// amount in the sub-step plus kFloor mm times the square root of the sub-step's share of the
// step. The water of a layer is a state whose errors the column's redistribution damps, so its
// bound holds per sub-step; the fluxes' errors are summed over the step, and those of different
// sign over many sub-steps grow as the square root of their count.
constexpr double kLayerTolerance = 1e-4;
constexpr double kFluxTolerance = 1e-2;
constexpr double kFloor = 1e-3;
// A sub-step in which the flux limiter holds back more than this many times a layer's tolerance
// at one interface is too long for that interface, whose gradient it would reverse: the whole
// run and its halves then share the limiter's end state and agree where short sub-steps, which
// carry the flux, go elsewhere. Such a sub-step is neither kept on an estimate nor kept from its
// halves (but at the shortest length).
constexpr double kHeld = 10;
// A sub-step of at most this many shortest ones that crosses a switch is taken again in shortest
// sub-steps; a longer one is halved towards the switch.
constexpr long kSwitchSpan = 16;
// The halvings of the rule's sub-step at most.
constexpr int kMaxDepth = 30;
// A sub-step whose difference is at most this share of its tolerance is followed by one twice as
// long.
constexpr double kGrow = 0.25;
// The runs of the column in a cell's step at most, the compared and dropped ones included: six
// for each minute of a day. Beyond it the rest of the step is taken uncompared in the longest
// sub-steps that fit, so that a very short minimum sub-step cannot hold a cell's step for minutes.
constexpr long kMaxSubSteps = 6 * 1440;
// The runs of one compared sub-step at most: whole and two halves.
constexpr long kComparedRuns = 3;
// A sub-step that follows a kept one of the same step is kept without its halves when the change
// of its rates against the kept one's gives an error within the tolerance (the error that halves
// kept at the bound carry) and no term starts or stops between the two.
constexpr double kCheap = 1;
// A step's first sub-step follows no kept one: it is kept without its halves when its length
// times the change of its sampled rates from its first iteration (the start state) to its last is
// within kFirst times their tolerance. For fluxes taken at the sub-step's middle that
// product is about the whole run's error, twice the difference its halves would show.
constexpr double kFirst = 2;
// That estimate serves sub-steps of at most an hour only: over longer ones the limiter cuts the
// start rates to the sub-step's length, so start and end agree where the column moved (whole days
// kept on it put a clay's interflow 2 % low).
constexpr double kLongestEstimated = 3600;
// A rejected sub-step whose difference is more than this many times its tolerance goes on in
// quarters (or shorter): the difference falls with the square of the length, so its halves would
// be rejected too.
constexpr double kJump = 16;

// The flux k of the comparison's list booked between the totals s and e, mm.
double Booked(std::size_t k, const SoilColumnWork::StepTotals& s, const SoilColumnWork::StepTotals& e) {
    switch (k) {
        case 0: return e.qi - s.qi;
        case 1: return e.qd - s.qd;
        case 2: return e.drain - s.drain;
        case 3: return (e.realevap + e.transpiration[0]) - (s.realevap + s.transpiration[0]);
        case 4: return e.exchanged - s.exchanged;
        case 5: return e.rin - s.rin;
        case 6: return e.rex - s.rex;
        default: return e.rch - s.rch;
    }
}

// The largest ratio of a difference to its tolerance; one that is not a number counts as no
// agreement at all.
class Worst {
public:
    void Add(double ratio) {
        if (ratio > worst_ || std::isnan(ratio)) worst_ = ratio;
    }
    double Ratio() const { return std::isnan(worst_) ? std::numeric_limits<double>::infinity() : worst_; }

private:
    double worst_ = 0;
};

std::string BoundLine(const SoilCell& cell, long day, long month, long year, long hour, long runs) {
    std::string s = "soil model: cell row ";
    s += std::to_string(cell.row);
    s += ", column ";
    s += std::to_string(cell.col);
    s += ", step of ";
    s += std::to_string(day);
    s += '.';
    s += std::to_string(month);
    s += '.';
    s += std::to_string(year);
    s += ' ';
    s += std::to_string(hour);
    s += " h: ";
    s += std::to_string(runs);
    s += " sub-steps taken, the most of a cell's step; the rest of the step is taken uncompared\n";
    return s;
}

}  // namespace

double unsatzonmodellklasse::SubStepDecay(double dts, double halftime) {
    return std::exp(-(dts / 60 / 60 / 24) / (1.442695041111 * halftime));
}

void unsatzonmodellklasse::RunSubStep(SoilColumnWork& w, SoilCell& cell, float asked, std::string& console,
                                      std::string& logtext) {
    const bool gw = groundwater != 0;
    const bool tracers = ntracers > 0;
    ++w.runs;
    w.ResetSubStep();
    for (int l = 0; l <= NL; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        cell.q[l] = 0;
        w.theta0[L] = w.thetastar[L] = w.thetahat[L] = cell.theta[l];
    }
    if (gw) cell.baseflow = asked;
    if (gw && tracers) GroundwaterTracerStep(w, cell);
    FindClayLayer(w, cell);
    PrepareSurfaceInput(w, cell);
    if (tracers) SurfaceTracerStep(w, cell);
    ComputeMacroporeInfiltration(w, cell);
    w.r = 1;
    ExtractWithdrawals(w, cell, console);
    w.sample = w.sampling;
    RunPicardIteration(w, cell, current.day, current.month, current.hour, logtext);
    if (w.sampling) SampleRates(w, cell, w.endrates);
    BookRiverInfiltration(w, cell);
    UpdateGroundwater(w, cell);
    ComputeDirectRunoff(w, cell);
    if (tracers) {
        TransportSoilTracers(w, cell);
        DirectRunoffTracerStep(w, cell);
    }
    if (maxponding != nullptr) {
        const double before = w.QD;
        SplitPond(w, cell);
        if (tracers) PondTracerStep(w, before, w.QD);
    }
    ComputeRootZoneValues(w, cell);
    cell.oldDELTAGW = cell.baseflow;

    // Millimetres of the sub-step.
    if (drainage == 1) w.D = static_cast<float>(w.f * w.D);
    w.QD = w.f * w.QD;
    w.Iq = static_cast<float>(w.f * w.Iq);
    if (gw) {
        w.Rin = static_cast<float>(w.f * w.Rin);
        w.Rex = static_cast<float>(w.f * w.Rex);
    }
}

void unsatzonmodellklasse::CaptureSubStep(const SoilColumnWork& w, const SoilCell& cell, float asked,
                                          SoilColumnWork::SubStepResult& r) const {
    r.D = w.D;
    r.Rex = w.Rex;
    r.Rin = w.Rin;
    r.QD = w.QD;
    r.Iq = w.Iq;
    r.Mmm = w.Mmm;
    r.rch = w.rch;
    r.e = w.e;
    std::copy(w.ak.begin(), w.ak.end(), r.ak.begin());
    r.exchanged = cell.baseflow * w.f;
    r.shortfall = groundwater != 0 ? (static_cast<double>(asked) - cell.baseflow) * w.f : 0.0;
    r.SB1 = w.SB1;
    r.meantheta = w.meantheta;
    r.SB2 = w.SB2;
    r.root = w.root;
}

void unsatzonmodellklasse::BookSubStep(const SoilColumnWork::SubStepResult& r, SoilColumnWork::StepTotals& t) const {
    t.exchanged += r.exchanged;
    if (groundwater != 0) t.shortfall += r.shortfall;
    t.drain += r.D;
    t.rex += r.Rex;
    t.rin += r.Rin;
    t.qd += r.QD;
    t.qi += r.Iq;
    t.macro += r.Mmm;
    for (int k = 0; k <= nveg; ++k) t.transpiration[static_cast<std::size_t>(k)] += r.ak[static_cast<std::size_t>(k)];
    t.rch += r.rch;
    t.percol += std::max(r.rch, 0.0f);
    t.uprise += std::min(r.rch, 0.0f);
    t.realevap += r.e;
}

namespace {

// Copies a cell's state into s (save) or back from it: the same fields both ways.
void TransferState(bool save, SoilColumnWork& w, SoilCell& cell, int NL, int ntr, SoilColumnWork::CellState& s) {
    const auto move = [save](auto& live, auto& kept) {
        if (save) {
            kept = live;
        } else {
            live = kept;
        }
    };
    for (int l = 0; l <= NL; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        move(cell.theta[l], s.theta[L]);
        move(cell.h[l], s.h[L]);
        move(cell.q[l], s.q[L]);
        move(w.exact[L], s.exact[L]);
    }
    move(cell.pond, s.pond);
    move(cell.gwdistance, s.gwdistance);
    move(cell.gwlevel, s.gwlevel);
    move(cell.thetagw, s.thetagw);
    move(cell.baseflow, s.baseflow);
    move(cell.oldDELTAGW, s.oldDELTAGW);
    move(w.exactdistance, s.exactdistance);
    move(w.exactthetagw, s.exactthetagw);
    move(w.psibar, s.psibar);
    if (cell.river != nullptr) {
        move(cell.river->river_infiltration, s.river);
    } else if (save) {
        s.river = 0;
    }
    const std::size_t n = static_cast<std::size_t>(NL) + 1;
    for (int t = 1; t <= ntr; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        float* row = &s.tracers[T * (n + 3)];
        for (std::size_t l = 0; l < n; ++l) move(w.ct[T][l], row[l]);
        move(*w.cqd[T], row[n]);
        move(*w.cqi[T], row[n + 1]);
        if (w.cg[T] != nullptr) {
            move(*w.cg[T], row[n + 2]);
        } else if (save) {
            row[n + 2] = 0;
        }
    }
}

void SaveState(SoilColumnWork& w, SoilCell& cell, int NL, int ntr, SoilColumnWork::CellState& s) {
    TransferState(true, w, cell, NL, ntr, s);
}

void RestoreState(SoilColumnWork& w, SoilCell& cell, int NL, int ntr, SoilColumnWork::CellState& s) {
    TransferState(false, w, cell, NL, ntr, s);
}

}  // namespace

void unsatzonmodellklasse::SetSubStepLength(SoilColumnWork& w, const SoilCell& cell, double parts) const {
    w.parts = parts;
    w.dt = static_cast<double>(dt) * 60 / parts;
    w.f = static_cast<double>(dt) * 60000 / parts;
    for (int k = 0; k <= nveg; ++k)
        w.tk[static_cast<std::size_t>(k)] =
            (*pottranspiration[static_cast<std::size_t>(k)])[cell.row][cell.col] / static_cast<float>(parts);
    for (int r = 1; r <= ntracers; ++r)
        w.decay[static_cast<std::size_t>(r)] =
            tracertable[r].radioactive == 1 ? SubStepDecay(w.dt, tracertable[r].half_time) : 1.0;
}

double unsatzonmodellklasse::LayerTolerance(double water) const {
    return tolerancescale * (kLayerTolerance * std::fabs(water) + kFloor);
}

double unsatzonmodellklasse::FluxTolerance(double amount, double share) const {
    return tolerancescale * (kFluxTolerance * std::fabs(amount) + kFloor * std::sqrt(share));
}

double unsatzonmodellklasse::SubStepDifference(const SoilColumnWork& w, const SoilCell& cell, double share) const {
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const SoilColumnWork::StepTotals& s = w.atstarttotals;
    const SoilColumnWork::StepTotals& a = w.coarsetotals;
    const SoilColumnWork::StepTotals& b = w.totals;
    Worst worst;
    const auto add = [&](double d, double tolerance) { worst.Add(std::fabs(d) / tolerance); };
    for (int l = 1; l <= NL; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        const double water = w.exact[L] * dz[l] * 1000;
        add(w.afterwhole.exact[L] * dz[l] * 1000 - water, LayerTolerance(water));
    }
    // Each flux's amount in the sub-step, run whole and in halves.
    const auto flux = [&](double start, double x, double y) {
        x -= start;
        y -= start;
        add(x - y, FluxTolerance(std::max(std::fabs(x), std::fabs(y)), share));
    };
    flux(s.qi, a.qi, b.qi);
    flux(s.qd, a.qd, b.qd);
    flux(s.drain, a.drain, b.drain);
    flux(s.realevap + s.transpiration[0], a.realevap + a.transpiration[0], b.realevap + b.transpiration[0]);
    flux(s.exchanged, a.exchanged, b.exchanged);
    flux(s.rin, a.rin, b.rin);
    flux(s.rex, a.rex, b.rex);
    flux(s.rch, a.rch, b.rch);
    return worst.Ratio();
}

void unsatzonmodellklasse::RunControlledSubSteps(SoilColumnWork& w, SoilCell& cell, float asked,
                                                 SoilColumnWork::StepTotals& t, std::string& console,
                                                 std::string& logtext) {
    const double total = static_cast<double>(dt) * 60;
    // A rule that asks for more sub-steps than the bound gets the bound, uncompared.
    const long n = std::min<long>(w.n, kMaxSubSteps);
    if (n < w.n) console += BoundLine(cell, current.day, current.month, current.year, current.hour, n);
    // The step in ticks of the shortest sub-step: the rule's sub-step halved while it stays at
    // least dParameterMinStep long.
    int depth = 0;
    if (!(longestsubstep > 0) && n == w.n)
        while (depth < kMaxDepth && std::ldexp(total / static_cast<double>(n), -(depth + 1)) >= dParameterMinStep)
            ++depth;
    // One sub-step of `size` ticks, booked.
    const long ticks = n << depth;
    const double tick = total / static_cast<double>(ticks);
    const auto one = [&](long size) {
        SetSubStepLength(w, cell, static_cast<double>(ticks) / static_cast<double>(size));
        RunSubStep(w, cell, asked, console, logtext);
        CaptureSubStep(w, cell, asked, w.wholestep);
        BookSubStep(w.wholestep, t);
        return w.converged;
    };
    if (depth == 0) {
        w.shortest = true;
        for (long s = 0; s < n; ++s) one(1);
        w.shortest = false;
        SetSubStepLength(w, cell, static_cast<double>(n));
        return;
    }
    // Each sub-step is run whole. It is kept as it is when it is the step's first, at most an hour
    // long, and its rates change little from its start to its end, or when it follows a kept one
    // whose rates its own follow closely (and a chain of such sub-steps starts at one compared
    // with its halves). Otherwise it is run in its two halves from the same start too; the halves
    // are kept when both agree (grown after an easy one), else the sub-step is halved. A halving's
    // whole run is the first half of the rejected sub-step, kept for it. A sub-step whose run or
    // halves cross a switch of the column (the water table changes its layer, a layer reaches or
    // leaves saturation or the interflow's suction limit) is halved towards the switch and, once
    // at most kSwitchSpan shortest sub-steps long, taken again in shortest sub-steps, as uniform
    // short sub-steps take it: a mix of lengths at a switch that the column hovers at lands where
    // no one length puts it. A run whose limiter holds back too much water for the heads is taken
    // again from its start in the longest sub-steps that would not.
    const long bound = static_cast<long>(kMaxSubSteps);
    const long runs0 = w.runs;
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const std::size_t nl = static_cast<std::size_t>(NL);
    // The rates of the sub-step from the state `from` and the totals `ft` to now, `length` ticks
    // long, kept for the next sub-step's estimate.
    const auto keeprates = [&](const SoilColumnWork::CellState& from, const SoilColumnWork::StepTotals& ft,
                               long length) {
        const double span = static_cast<double>(length);
        for (std::size_t l = 1; l <= nl; ++l) w.lastrate[l - 1] = (w.exact[l] - from.exact[l]) * dz[l] * 1000 / span;
        for (std::size_t k = 0; k < SoilColumnWork::kRateFluxes; ++k) w.lastrate[nl + k] = Booked(k, ft, t) / span;
        w.lastlength = span;
    };
    // The error of the sub-step just run whole, `length` ticks from the saved start, against its
    // tolerance: half its length squared times the change of each rate per tick against the last
    // kept sub-step's; a term that starts or stops is a switch the estimate cannot see, so those
    // sub-steps are compared with their halves.
    const auto estimate = [&](long length) {
        const double span = static_cast<double>(length);
        const double weight = span * span / (w.lastlength + span);
        const double share = span / static_cast<double>(ticks);
        Worst worst;
        const auto add = [&](double amount, double last, double tolerance) {
            worst.Add((amount == 0) != (last == 0) ? std::numeric_limits<double>::infinity()
                                                   : weight * std::fabs(amount / span - last) / tolerance);
        };
        for (std::size_t l = 1; l <= nl; ++l)
            add((w.exact[l] - w.atstart.exact[l]) * dz[l] * 1000, w.lastrate[l - 1],
                LayerTolerance(w.exact[l] * dz[l] * 1000));
        for (std::size_t k = 0; k < SoilColumnWork::kRateFluxes; ++k) {
            const double amount = Booked(k, w.atstarttotals, t);
            add(amount, w.lastrate[nl + k], FluxTolerance(amount, share));
        }
        return worst.Ratio();
    };
    // The error of a step's first sub-step, run whole: its length times the change of each
    // sampled rate from the first iteration (the start state) to the last, against the tolerance
    // of the flux it books or of the layer's water. A rate that starts or stops is a switch, left
    // to the halves.
    const auto firstestimate = [&](long length) {
        // The booked flux of each sampled rate: interflow, drainage, river in, river out, direct
        // runoff, recharge.
        static constexpr std::array<std::size_t, SoilColumnWork::kSampledFluxes> kBooked{0, 2, 5, 6, 1, 7};
        const double share = static_cast<double>(length) / static_cast<double>(ticks);
        const int g = static_cast<int>(cell.gwlevel);
        Worst worst;
        for (std::size_t k = 0; k < SoilColumnWork::kSampledRates; ++k) {
            const double a = w.startrates[k];
            const double b = w.endrates[k];
            if ((a == 0) != (b == 0)) return std::numeric_limits<double>::infinity();
            double tolerance = 0;
            if (k < SoilColumnWork::kSampledFluxes) {
                tolerance = FluxTolerance(Booked(kBooked[k], w.atstarttotals, t), share);
            } else {
                // The layers whose water places the water table, which books the recharge.
                const int l = g - 1 + static_cast<int>(k - SoilColumnWork::kSampledFluxes);
                if (l < 1) continue;
                const std::size_t L = static_cast<std::size_t>(l);
                tolerance = LayerTolerance(w.exact[L] * dz[L] * 1000);
            }
            worst.Add(w.dt * 1000 * std::fabs(b - a) / tolerance);
        }
        return worst.Ratio();
    };
    w.lastlength = 0;
    bool anchored = false;  // the last kept sub-step was compared, or follows compared ones
    long at = 0;
    long size = 1L << depth;
    bool reuse = false;
    bool wholeconverged = true;
    std::uint64_t startmark = 0;  // the switches at the sub-step's start
    std::uint64_t halfmark = 0;   // and after its first half
    bool halfheld = false;        // the first half's limiter held back too much
    const double held = kHeld * tolerancescale;
    long heldcap = ticks;         // the longest size whose limiter held back at most the bound
    while (at < ticks) {
        while (at % size != 0 || at + size > ticks) size /= 2;
        if (w.runs - runs0 > bound - kComparedRuns) {
            // The rest of the step taken in the longest sub-steps that fit, uncompared.
            console += BoundLine(cell, current.day, current.month, current.year, current.hour, w.runs - runs0);
            while (at < ticks) {
                while (at % (2 * size) == 0 && at + 2 * size <= ticks) size *= 2;
                while (at + size > ticks) size /= 2;
                one(size);
                at += size;
            }
            break;
        }
        const std::size_t console0 = console.size();
        const std::size_t log0 = logtext.size();
        if (!reuse) {
            w.atstarttotals = t;
            SaveState(w, cell, NL, ntracers, w.atstart);
            startmark = SwitchMark(w, cell);
        }
        // Back to the sub-step's start, its runs' lines dropped.
        const auto restart = [&] {
            console.resize(console0);
            logtext.resize(log0);
            RestoreState(w, cell, NL, ntracers, w.atstart);
            t = w.atstarttotals;
        };
        // Whether the kept sub-step just ended may be followed by one twice as long.
        const auto maygrow = [&] { return 2 * size <= heldcap && at % (2 * size) == 0 && at + 2 * size <= ticks; };
        // A sub-step across a switch, taken again from its start in shortest sub-steps.
        const auto shortest = [&] {
            restart();
            w.shortest = true;
            for (const long end = at + size; at < end && w.runs - runs0 < bound; ++at) one(1);
            w.shortest = false;
            reuse = false;
        };
        bool whole = true;
        bool wholeheld = false;
        bool wholeswitched = false;
        if (reuse) {
            // The first half of the rejected sub-step is this one's whole run.
            w.coarsetotals = w.halftotals;
            std::swap(w.afterwhole, w.afterhalf);
            whole = wholeconverged;
            wholeheld = halfheld;
            wholeswitched = halfmark != startmark;
            if (wholeswitched && size <= kSwitchSpan) {
                shortest();
                continue;
            }
        } else {
            const bool first = w.lastlength == 0 && tick * static_cast<double>(size) <= kLongestEstimated;
            w.sampling = first;
            whole = one(size);
            w.sampling = false;
            wholeswitched = SwitchMark(w, cell) != startmark;
            if (wholeswitched && size <= kSwitchSpan) {
                shortest();
                continue;
            }
            wholeheld = w.held > held;
            if (wholeheld && size > 2) {
                // The water held back grows with the length: the step goes on from the same
                // start in the longest sub-steps that would hold back at most the bound.
                long fit = size;
                while (fit > 2 && w.held * static_cast<double>(fit) / static_cast<double>(size) > held) fit /= 2;
                restart();
                heldcap = fit;
                size = fit;
                continue;
            }
            if (whole && !wholeheld && !wholeswitched && (first || anchored)) {
                const double e = first ? firstestimate(size) : estimate(size);
                const double limit = first ? kFirst : kCheap;
                if (e <= limit) {
                    anchored = !first;
                    keeprates(w.atstart, w.atstarttotals, size);
                    at += size;
                    if (e <= kGrow * limit && maygrow()) size *= 2;
                    continue;
                }
            }
            SaveState(w, cell, NL, ntracers, w.afterwhole);
            w.coarsetotals = t;
        }
        const std::size_t console1 = console.size();
        const std::size_t log1 = logtext.size();
        RestoreState(w, cell, NL, ntracers, w.atstart);
        t = w.atstarttotals;
        const long half = size / 2;
        w.shortest = half == 1;
        bool fine = one(half);
        SaveState(w, cell, NL, ntracers, w.afterhalf);
        w.halftotals = t;
        halfmark = SwitchMark(w, cell);
        halfheld = w.held > held;
        const bool firsthalf = fine;
        fine = one(half) && fine;
        w.shortest = false;
        const bool switched = wholeswitched || halfmark != startmark || SwitchMark(w, cell) != startmark;
        if (switched && half > 1 && size <= kSwitchSpan) {
            shortest();
            continue;
        }
        // A longer one across a switch, or whose halves held back too much, is halved (towards
        // the switch).
        const bool halvesunsure = switched || halfheld || w.held > held;
        const double d = SubStepDifference(w, cell, static_cast<double>(size) / static_cast<double>(ticks));
        if (half == 1 || (whole && fine && d <= 1 && !halvesunsure)) {
            console.erase(console0, console1 - console0);
            logtext.erase(log0, log1 - log0);
            keeprates(w.afterhalf, w.halftotals, half);
            anchored = true;
            at += size;
            reuse = false;
            if (d <= kGrow && !wholeheld && !halvesunsure && maygrow()) size *= 2;
            continue;
        }
        // Rejected: the step goes on from its start in halves.
        restart();
        wholeconverged = firsthalf;
        reuse = true;
        size = half;
        if (whole && fine && !halvesunsure)
            for (double left = d / kJump; left > 1 && size > 2; left /= 4) {
                size /= 2;
                reuse = false;
            }
    }
    SetSubStepLength(w, cell, static_cast<double>(n));
}
