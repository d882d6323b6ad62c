/*
 * Sizes the work arrays of a soil column once and sets them back between uses. The constructor
 * does all the allocation here; ResetCell and ResetSubStep refill existing arrays without changing
 * their length. ResetCell has to run before each new cell, ResetSubStep before each sub-step
 * within it.
 */
#include "soil/SoilColumnWork.h"

#include <algorithm>
#include <limits>

SoilColumnWork::SoilColumnWork(int layers, int vegetationlayers, int tracers)
    : NL(layers), nveg(vegetationlayers), ntr(tracers) {
    // One more than the number of layers, as index 0 is used as well; a negative count still
    // leaves that one element.
    const std::size_t n = static_cast<std::size_t>(std::max(layers, 0)) + 1;
    for (Lines<double>* v : {&theta0, &thetastar, &thetahat, &psi0, &I, &Rplus, &Rminus, &X, &Y, &T, &E, &beta,
                                   &w, &A, &Cm})
        v->assign(n, 0.0);
    const std::size_t k = static_cast<std::size_t>(std::max(vegetationlayers, 0)) + 1;
    for (Lines<float>* v : {&tk, &ak, &landuse, &rootdepth, &coverage}) v->assign(k, 0.0f);
    const std::size_t t = static_cast<std::size_t>(std::max(tracers, 0)) + 1;
    rivertracer.assign(t, 0.0f);
    // Stored flat, a row of n values per tracer: 2 tracers and 10 layers need 3 * 11 = 33 values.
    chat.assign(t * n, 0.0f);
    for (Lines<float*>* v : {&ct, &cqd, &cqi, &cg}) v->assign(t, nullptr);
    ci.assign(t, 0.0f);
    // A factor of 1 means no decay.
    decay.assign(t, 1.0);
    for (Lines<double>* v : {&rho, &Is, &Ys, &Rms, &qs}) v->assign(n, 0.0);
    kstar.assign(n, 0.0);
    kstarof.assign(n, std::numeric_limits<double>::quiet_NaN());
    for (SubStepResult* r : {&wholestep, &firsthalf, &secondhalf}) r->ak.assign(k, 0.0f);
    for (StepTotals* t : {&totals, &atstarttotals, &coarsetotals, &halftotals}) t->transpiration.assign(k, 0.0);
    for (CellState* c : {&atstart, &afterwhole, &afterhalf}) {
        for (Lines<float>* v : {&c->theta, &c->h, &c->q}) v->assign(n, 0.0f);
        c->exact.assign(n, 0.0);
        // The 3 makes room for the QD, QI and groundwater value of every tracer row.
        c->tracers.assign(t * (n + 3), 0.0f);
    }
    lastrate.assign(n + kRateFluxes, 0.0);
    for (Lines<double>* v : {&start, &sumq, &sumI, &sumRplus, &sumRminus, &cutq, &cutI, &exact}) v->assign(n, 0.0);
}

void SoilColumnWork::ResetCell() {
    for (Lines<double>* v : {&theta0, &thetastar, &thetahat, &psi0, &I, &Rplus, &Rminus, &X, &Y, &T, &E, &beta,
                                   &w, &A, &Cm})
        std::fill(v->begin(), v->end(), 0.0);
    for (Lines<float>* v : {&tk, &ak, &landuse, &rootdepth, &coverage, &rivertracer})
        std::fill(v->begin(), v->end(), 0.0f);
    n = 1;
    parts = 1;
    dt = f = W = S = 0;
    P = Mmm = 0;
    c = 0;
    r = 1;
    Rmax = e = 0;
    D = Rin = Rex = Iq = 0;
    QD = 0;
    rch = 0;
    psibar = 0;
    F = 0;
    iterations = 0;
    error = 0;
    holdcut = 0;
    // While this is false, Carried returns the stored float, so the zeros put into exact are not
    // taken for water contents.
    carryexact = false;
    converged = true;
    shortest = false;
    runs = 0;
    exactdistance = exactthetagw = 0;
    std::fill(exact.begin(), exact.end(), 0.0);
    // A conductivity found for the previous cell may be of another soil.
    std::fill(kstarof.begin(), kstarof.end(), std::numeric_limits<double>::quiet_NaN());
    SB1 = meantheta = SB2 = root = 0;
    pondbefore = offered = 0;
    aquifer = 0;
}

// Water contents, suctions and psibar are left alone, so they carry over from the sub-step before.
void SoilColumnWork::ResetSubStep() {
    for (Lines<double>* v : {&X, &I, &E, &T, &A, &Y, &Rplus, &Rminus})
        std::fill(v->begin(), v->end(), 0.0);
    std::fill(ak.begin(), ak.end(), 0.0f);
    D = Rin = Rex = 0;
    QD = 0;
    Iq = 0;
}
