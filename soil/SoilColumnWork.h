#pragma once
// The work arrays and scalars of one soil column step, one set per thread. The row loop creates
// it once per thread (the only allocation) and resets it for every cell; the column operations
// of the soil model only read and write it.

#include <array>
#include <cmath>
#include <vector>

#include "framework/CacheLineAllocator.h"
#include "settings/soilinfo.h"
#include "soil/SoilCell.h"

// Each on cache lines of its own: the scalars at the end, written in every iteration, would
// otherwise share a line with the head of the next thread's struct, which every access to its
// arrays reads.
struct alignas(64) SoilColumnWork {
    // Its arrays on cache lines of their own too (see CacheLineAllocator).
    template <class T>
    using Lines = std::vector<T, CacheLineAllocator<T>>;

    SoilColumnWork(int layers, int vegetationlayers, int tracers);

    // Clears every array and scalar for a new cell; the mean suction starts at 0 in every cell,
    // so no cell sees a value of the thread's previous cell.
    void ResetCell();
    // Clears the per-layer fluxes and withdrawals of a new sub-step (layers 0..NL).
    void ResetSubStep();

    int NL = 0;
    int nveg = 0;
    int ntr = 0;

    // Per layer 0..NL.
    Lines<double> theta0;     // water content at the start of the sub-step
    Lines<double> thetastar;  // relaxed iterate
    Lines<double> thetahat;   // redistribution estimate; drainage floors after the iteration
    Lines<double> psi0;       // suction of theta0
    Lines<double> I;          // lateral outflow (interflow and tile drainage), m/s
    Lines<double> Rplus;      // river infiltration into the layer, m/s
    Lines<double> Rminus;     // exfiltration from the layer into the river, m/s
    Lines<double> X;          // supply from the groundwater, m/s; X[0] finds no room
    Lines<double> Y;          // drainage to the groundwater, m/s
    Lines<double> T;          // transpiration withdrawal, m/s
    Lines<double> E;          // evaporation withdrawal (layer 1), m/s
    Lines<double> beta;       // rooted fraction
    Lines<double> w;          // root weight
    Lines<double> A;          // withdrawal sums of the sub-step (A[0] evaporation), m/s
    Lines<double> Cm;         // macropore capacity, m/s
    // The conductivity kstar of the water content kstarof, as the head computation found it with
    // the suction (NaN: none).
    Lines<double> kstar, kstarof;
    // The conductivity of theta on layer l's curve: the head computation's where it had this
    // very value.
    double ConductivityOf(const soilinfo& st, int l, double theta) const {
        const std::size_t L = static_cast<std::size_t>(l);
        return kstarof[L] == theta && std::signbit(kstarof[L]) == std::signbit(theta) ? kstar[L]
                                                                                      : st.ConductivityFromTheta(l, theta);
    }

    // Per vegetation layer 0..nveg: potential transpiration per sub-step and real transpiration
    // of the sub-step (mm), and the cell's land-use values of the step.
    Lines<float> tk;
    Lines<float> ak;
    Lines<float> landuse;   // table position, valid above nodata
    Lines<float> rootdepth;  // m
    Lines<float> coverage;
    // Concentrations of infiltrating river water, tracers 1..ntr.
    Lines<float> rivertracer;

    // Tracers 1..ntr of the cell: its stack values (layers 0..NL, in place), the copy of them at
    // the start of the transport (ntr + 1 rows of NL + 1), its values in "_CONC_QD_", "_CONC_QI_"
    // and the groundwater model's layer-1 grid (none without that model), its input
    // concentration and the decay factor of one sub-step.
    Lines<float*> ct;
    Lines<float> chat;
    Lines<float*> cqd;
    Lines<float*> cqi;
    Lines<float*> cg;
    Lines<float> ci;
    Lines<double> decay;
    // Per layer 0..NL, for a sub-step repeated in shorter pieces: the water contents at its
    // start, the time integrals (m) of the fluxes over the pieces done, and the limiter's cut of
    // each interface's flux and lateral outflow as the piece holds it.
    Lines<double> start, sumq, sumI, sumRplus, sumRminus, cutq, cutI;
    // Per layer 0..NL, with method 3: the water content of which the stack's float is the
    // rounding. A short sub-step's change can be smaller than a float resolves, so the sub-steps
    // of a cell's step carry their water contents in double; a stack value that another writer
    // changed is taken as it stands.
    Lines<double> exact;
    bool carryexact = false;
    double Theta(const float* theta, int l) const { return Carried(exact[static_cast<std::size_t>(l)], theta[l]); }
    void SetTheta(float* theta, int l, double value) { Carry(theta[l], exact[static_cast<std::size_t>(l)], value); }
    // The water that layer l gains per second from the iteration's fluxes q and its lateral and
    // river terms, m/s.
    double NetInflow(const float* q, int l) const {
        const std::size_t L = static_cast<std::size_t>(l);
        return q[l] - q[l - 1] - I[L] - Rminus[L] + Rplus[L];
    }
    // Method 3: the largest water the flux limiter held back at an interface in the sub-step's
    // last iteration, in units of the upper layer's tolerance.
    double held = 0;
    // The same for the cell's groundwater distance and the water content above the water table.
    double exactdistance = 0;
    double exactthetagw = 0;
    double GwDistance(const SoilCell& cell) const { return Carried(exactdistance, cell.gwdistance); }
    void SetGwDistance(SoilCell& cell, double value) { Carry(cell.gwdistance, exactdistance, value); }
    double ThetaGw(const SoilCell& cell) const { return Carried(exactthetagw, cell.thetagw); }
    void SetThetaGw(SoilCell& cell, double value) { Carry(cell.thetagw, exactthetagw, value); }
    // The carried double where it is still the stored float's value, else the float.
    double Carried(double value, float stored) const {
        return carryexact && static_cast<float>(value) == stored ? value : static_cast<double>(stored);
    }
    static void Carry(float& stored, double& carried, double value) {
        stored = static_cast<float>(value);
        carried = value;
    }
    // What one sub-step books (mm, as the cell step adds it up) and leaves in the root-zone values.
    struct SubStepResult {
        float D = 0, Rex = 0, Rin = 0, Iq = 0, Mmm = 0, rch = 0;
        double QD = 0, e = 0, exchanged = 0, shortfall = 0;
        Lines<float> ak;
        float SB1 = 0, meantheta = 0, SB2 = 0, root = 0;
    };
    // The sums of a cell's step over its sub-steps.
    // Kept in double: many short sub-steps would lose their small amounts in a float sum.
    struct StepTotals {
        double drain = 0, rin = 0, rex = 0, qd = 0, qi = 0, macro = 0, rch = 0, percol = 0, uprise = 0;
        double realevap = 0;
        double exchanged = 0, shortfall = 0;
        Lines<double> transpiration;  // per vegetation layer 0..nveg
    };
    // A cell's state between sub-steps, to run a sub-step again from its start.
    struct CellState {
        Lines<float> theta, h, q;
        Lines<double> exact;
        float pond = 0, gwdistance = 0, gwlevel = 0, thetagw = 0, baseflow = 0, oldDELTAGW = 0;
        double exactdistance = 0, exactthetagw = 0, psibar = 0, river = 0;
        Lines<float> tracers;  // ntr + 1 rows of the stack values, then QD, QI and groundwater values
    };
    SubStepResult wholestep, firsthalf, secondhalf;
    // The step's totals, and with method 3 their copies at the step's start and after the
    // coarser run (kept here so that the cell loop allocates nothing).
    StepTotals totals, atstarttotals, coarsetotals, halftotals;
    CellState atstart, afterwhole, afterhalf;
    // Method 3: per second of the last kept sub-step of the step, each layer's change of water
    // (layers 1..NL at 0..NL-1) and each booked flux (after them), mm/s, and that sub-step's
    // length in ticks (0: none kept yet in this step).
    static constexpr std::size_t kRateFluxes = 8;
    Lines<double> lastrate;
    double lastlength = 0;
    // Method 3: rates of a sub-step's first iteration (from its start state) and of its last, m/s:
    // the interflow, the tile drainage, the river's infiltration and exfiltration, the water the
    // surface does not take and the flow into the water table's layer (each of a booked flux),
    // then the net inflow of the layer above the water table's and of that layer. They estimate a
    // step's first sub-step, which follows no kept one.
    static constexpr std::size_t kSampledFluxes = 6;
    static constexpr std::size_t kSampledRates = kSampledFluxes + 2;
    std::array<double, kSampledRates> startrates{}, endrates{};
    bool sampling = false;  // the running sub-step records its rates
    bool sample = false;    // the next iteration records the start rates
    // 0: the limiter decides in every iteration; 1: its cuts are recorded; 2: they are held.
    int holdcut = 0;
    // Per layer 0..NL: the supply ratio and the fluxes scaled by it.
    Lines<double> rho, Is, Ys, Rms, qs;
    // The pond after its transpiration and the water offered to it in the sub-step (mm).
    double pondbefore = 0;
    double offered = 0;
    float aquifer = 0;  // "aquifer_thickness_1" of the cell

    // Cell scalars of the step and the sub-step.
    int n = 1;        // sub-steps of the rule
    double parts = 1; // the step's length in units of the running sub-step (n when they are equal)
    double dt = 0;    // sub-step length, s
    double f = 0;     // mm per sub-step of 1 m/s
    double W = 0;     // water offered to the surface, mm
    double S = 0;     // snow share bypassing the soil, mm
    float P = 0;      // surface input flux, m/s
    float Mmm = 0;    // macropore infiltration, mm
    int c = 0;        // clay layer, 0 for none
    int r = 1;        // root layers
    double Rmax = 0;  // largest root depth, m
    double e = 0;     // evaporation of the sub-step, mm
    float D = 0;      // tile drainage, m/s
    float Rin = 0;    // river infiltration, m/s
    float Rex = 0;    // river exfiltration, m/s
    float Iq = 0;     // interflow of the sub-step, m/s
    double QD = 0;    // direct runoff, m/s
    float rch = 0;    // recharge, mm
    double psibar = 0;  // mean suction of the deepest layer of the last head computation
    int F = 0;          // relaxation counter
    int iterations = 0;
    double error = 0;
    bool converged = true;  // the iteration of the last sub-step
    long runs = 0;          // sub-steps run in the cell's step, those compared and dropped included
    bool shortest = false;  // method 3: the sub-step is the shortest one; it keeps what it gets
    // Root-zone values of the sub-step.
    float SB1 = 0;
    float meantheta = 0;
    float SB2 = 0;
    float root = 0;
};
