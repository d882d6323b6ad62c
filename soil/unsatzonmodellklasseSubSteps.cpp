// The sub-steps of a cell's time step: one sub-step of the whole column (surface input,
// macropores, withdrawals, water movement, groundwater, runoff), its booking, and with method 3
// the control that takes a sub-step in halves where its two halves do not reproduce it.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "framework/riverflow_table.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// A sub-step and its two halves agree when every layer's water differs by at most
// kLayerTolerance of it and every booked flux (interflow, recharge, direct runoff, drainage,
// evapotranspiration, groundwater and river exchange) by at most kFluxTolerance of it, each
// plus kFloor mm. Looser bounds let a column that hovers at a switch of its terms (the
// interflow's suction limit, the groundwater layer) settle on a branch that the halves of
// a long sub-step share and short sub-steps do not.
constexpr double kLayerTolerance = 1e-5;
constexpr double kFluxTolerance = 1e-3;
constexpr double kFloor = 1e-4;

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
    RunPicardIteration(w, cell, current.day, current.month, current.hour, logtext);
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

void unsatzonmodellklasse::RunControlledSubSteps(SoilColumnWork& w, SoilCell& cell, float asked,
                                                 SoilColumnWork::StepTotals& t, std::string& console,
                                                 std::string& logtext) {
    const long i = cell.row;
    const long j = cell.col;
    const double total = static_cast<double>(dt) * 60;
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    // The step in m sub-steps, from the cell's state at its start.
    const auto run = [&](long m) {
        w.n = static_cast<int>(m);
        w.dt = total / static_cast<double>(m);
        w.f = static_cast<double>(dt) * 60000 / static_cast<double>(m);
        for (int k = 0; k <= nveg; ++k)
            w.tk[static_cast<std::size_t>(k)] =
                (*pottranspiration[static_cast<std::size_t>(k)])[i][j] / static_cast<float>(m);
        for (int r = 1; r <= ntracers; ++r)
            w.decay[static_cast<std::size_t>(r)] =
                tracertable[r].radioactive == 1 ? SubStepDecay(w.dt, tracertable[r].half_time) : 1.0;
        bool converged = true;
        for (long s = 1; s <= m; ++s) {
            RunSubStep(w, cell, asked, console, logtext);
            converged = converged && w.converged;
            CaptureSubStep(w, cell, asked, w.wholestep);
            BookSubStep(w.wholestep, t);
        }
        return converged;
    };
    // Halvings while a sub-step stays at least dParameterMinStep long.
    const long n = w.n;
    int depth = 0;
    if (!(longestsubstep > 0))
        while (depth < 30 && std::ldexp(total / static_cast<double>(n), -(depth + 1)) >= dParameterMinStep) ++depth;
    if (depth == 0) {
        w.shortest = true;
        run(n);
        w.shortest = false;
        return;
    }
    SoilColumnWork::StepTotals& start = w.atstarttotals;
    start = t;
    SaveState(w, cell, NL, ntracers, w.atstart);
    std::size_t console0 = console.size();
    std::size_t log0 = logtext.size();
    long m = n;
    bool converged = run(m);
    // The largest difference between the step in m and in 2m sub-steps in units of its
    // tolerance.
    const auto apart = [&](const SoilColumnWork::StepTotals& a, const SoilColumnWork::StepTotals& b) {
        double worst = 0;
        const auto add = [&](double x, double y, double tolerance, double& into) {
            const double d = std::fabs(x - y) / tolerance;
            into = d > into || std::isnan(d) ? d : into;
        };
        for (int l = 1; l <= NL; ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            const double water = w.exact[L] * dz[l] * 1000;
            add(w.afterwhole.exact[L] * dz[l] * 1000, water, kLayerTolerance * std::fabs(water) + kFloor, worst);
        }
        const auto flux = [&](double x, double y, double& into) {
            add(x, y, kFluxTolerance * std::max(std::fabs(x), std::fabs(y)) + kFloor, into);
        };
        flux(a.qi, b.qi, worst);
        flux(a.qd, b.qd, worst);
        flux(a.drain, b.drain, worst);
        flux(a.realevap + a.transpiration[0], b.realevap + b.transpiration[0], worst);
        flux(a.exchanged, b.exchanged, worst);
        flux(a.rin, b.rin, worst);
        flux(a.rex, b.rex, worst);
        flux(a.rch, b.rch, worst);
        return std::isnan(worst) ? std::numeric_limits<double>::infinity() : worst;
    };
    for (int d = 1; d <= depth; ++d) {
        // The step so far (m sub-steps) against the same step in 2m.
        SaveState(w, cell, NL, ntracers, w.afterwhole);
        SoilColumnWork::StepTotals& coarse = w.coarsetotals;
        coarse = t;
        const std::size_t console1 = console.size();
        const std::size_t log1 = logtext.size();
        RestoreState(w, cell, NL, ntracers, w.atstart);
        t = start;
        w.shortest = d == depth;
        const bool fine = run(2 * m);
        w.shortest = false;
        // The lines of the coarser step go.
        console.erase(console0, console1 - console0);
        logtext.erase(log0, log1 - log0);
        const bool both = converged && fine;
        converged = fine;
        m *= 2;
        if (both && apart(coarse, t) <= 1) break;
    }
    w.n = static_cast<int>(n);
}
