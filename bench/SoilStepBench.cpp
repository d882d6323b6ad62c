// One time step of the soil model on 1000 x 1000 valid cells (ten 0.1 m layers, two soil types,
// method 2, hourly, 1 mm of rain, groundwater model off): the row loop alone and the whole
// RunTimeStep with its statistics (no grid written), beside a plain loop that runs the same
// column operations in the same order from contiguous per-cell arrays, without pool,
// statistics or output; each on 1 thread and on all threads. Every iteration starts from the
// same state (restored untimed).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SoilBasin.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// Times the same soil step three ways over one grid that is built on first use and shared by the
// cases. The constructor of World builds the model, saves its state and lays out flat copies of
// the values a column needs. Measure then restores the saved state with the clock stopped and runs
// one body per iteration. The plain loop calls the model's own column functions on the flat
// arrays, so the model has to be built for that case too. The restores are what keep the cases
// independent of each other and of their order.
constexpr int kRows = bench::kSoilRows;
constexpr int kCols = bench::kSoilCols;
constexpr int kLayers = bench::kSoilLayers;
constexpr int kZones = bench::kSoilZones;
// Index 0 is a place of its own beside layers 1 to kLayers, so ten layers take 11 floats per cell.
constexpr std::size_t kStride = kLayers + 1;

// The using lines make inherited members public, so that World can copy the state in and out and
// the row loop can be called without the rest of the step. The inherited constructors let
// BuildSoilModel create this type in place of its base.
class StepModel : public unsatzonmodellklasse {
public:
    using unsatzonmodellklasse::unsatzonmodellklasse;
    using unsatzonmodellklasse::baseflow;
    using unsatzonmodellklasse::geodetic_heads;
    using unsatzonmodellklasse::groundwater_distance;
    using unsatzonmodellklasse::groundwater_level;
    using unsatzonmodellklasse::hydraulic_heads;
    using unsatzonmodellklasse::oldDELTAGW;
    using unsatzonmodellklasse::q_down;
    using unsatzonmodellklasse::RunRowLoop;
    using unsatzonmodellklasse::theta;
    using unsatzonmodellklasse::Theta_in_GWLEVEL;
    using unsatzonmodellklasse::nveg;
    // Sets the date of the step as RunTimeStep does, for the row loop alone.
    void SetDate() { current = Date{12, 1, 6, 2000}; }
};

// The state a step changes, per cell.
struct State {
    // The values of cell c start at c * kStride, and layer l lies at c * kStride + l.
    std::vector<float> theta, h, q;  // kStride per cell
    std::vector<float> level, distance, thetagw, baseflow, olddelta;
};

// The SoilBasin base is constructed first, which the matrices below need for their memory. The
// model is declared after the soils, land uses, settings and log, so it is destroyed before them.
struct World : bench::SoilBasin {
    FloatMatrix types = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix realtrans0 = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix realtrans1 = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix realevap = mem.matrix(0, kRows, 0, kCols);
    std::vector<soilinfo> soil;
    std::vector<landuseinfo> uses;
    std::vector<statinfo> reg = std::vector<statinfo>(100);
    SubmodelSettings settings;
    std::ostringstream log;
    std::unique_ptr<StepModel> model;
    State start;
    // The plain loop's arrays: state, static cell values and outputs.
    State plain;
    std::vector<float> z, tanbeta, qd, qi, rch, perc, uprise, macro, evap, trans0, trans1, sb1, mean, sb2, root;
    std::vector<int> soiltype;
    bool ok = false;

    World() : SoilBasin("qk_soilstep") {
        // Together the two calls make glibc serve large blocks from the heap and keep freed memory
        // in the process. Without them a step that allocates and frees large blocks could pay for
        // new pages in each iteration. They hold for the whole process from here on.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, -1);
        for (int i = 1; i <= kRows; ++i)
            for (int j = 1; j <= kCols; ++j) types[i][j] = bench::SoilTypeOf(i, j);
        bench::FillTwoSoilTypes(soil);
        bench::FillSoilLandUse(uses);
        RegisterSoilInputs(types, realtrans0, realtrans1, realevap);
        SoilSection section;
        section.codes = std::to_string(kZones);
        for (int& c : section.statcodes) c = 2001;
        settings = Settings(section);
        // Settings keeps bare pointers into the two vectors, so both must be filled before this
        // and must not grow afterwards.
        settings.soil = soil.data();
        settings.landuse = uses.data();

        int status = 0;
        model = bench::BuildSoilModel<StepModel>(status, log, reg, settings, nullptr, dir);
        ok = status == 0;
        // Everything below reads the model's grids, so a failed build stops here and leaves ok
        // false for Measure to report.
        if (!ok) return;
        // This has to come before any step has run, because every later restore returns to exactly
        // this state. The copy into plain also gives its vectors their sizes.
        Save(start);
        plain = start;
        const std::size_t cells = static_cast<std::size_t>(kRows) * kCols;
        z.assign(cells * kStride, 0);
        soiltype.assign(cells, 1);
        for (std::vector<float>* v : {&tanbeta, &qd, &qi, &rch, &perc, &uprise, &macro, &evap, &trans0, &trans1, &sb1,
                                      &mean, &sb2, &root})
            v->assign(cells, 0);
        for (int i = 1; i <= kRows; ++i)
            for (int j = 1; j <= kCols; ++j) {
                const std::size_t c = Cell(i, j);
                // The copy relies on the kStride values of a cell lying one after the other in the
                // model's grid.
                std::memcpy(&z[c * kStride], model->geodetic_heads[i][j], kStride * sizeof(float));
                soiltype[c] = static_cast<int>(types[i][j]);
                // Pi / 180 is about 0.01745, and each cell gets this same value.
                tanbeta[c] = static_cast<float>(3.141592653) / 180.0f;
            }
    }
    // The body runs before any member or the base is destroyed, so the folder and the grids
    // registered with the model still exist during the release.
    ~World() {
        // The statistics are written at the release, under their relative names.
        bench::InFolder in(dir);
        if (model) model->ReleaseMemory();
    }
    // Turns the model's indices, which start at 1, into a row-major index from 0. With 1000
    // columns, row 2 and column 3 give 1 * 1000 + 2 = 1002. The cast comes before the product, so
    // the product is formed in std::size_t.
    static std::size_t Cell(int i, int j) { return static_cast<std::size_t>(i - 1) * kCols + static_cast<std::size_t>(j - 1); }

    void Save(State& s) const {
        const std::size_t cells = static_cast<std::size_t>(kRows) * kCols;
        for (std::vector<float>* v : {&s.theta, &s.h, &s.q}) v->assign(cells * kStride, 0);
        for (std::vector<float>* v : {&s.level, &s.distance, &s.thetagw, &s.baseflow, &s.olddelta}) v->assign(cells, 0);
        for (int i = 1; i <= kRows; ++i)
            for (int j = 1; j <= kCols; ++j) {
                const std::size_t c = Cell(i, j);
                std::memcpy(&s.theta[c * kStride], model->theta[i][j], kStride * sizeof(float));
                std::memcpy(&s.h[c * kStride], model->hydraulic_heads[i][j], kStride * sizeof(float));
                std::memcpy(&s.q[c * kStride], model->q_down[i][j], kStride * sizeof(float));
                s.level[c] = model->groundwater_level[i][j];
                s.distance[c] = model->groundwater_distance[i][j];
                s.thetagw[c] = model->Theta_in_GWLEVEL[i][j];
                s.baseflow[c] = model->baseflow[i][j];
                s.olddelta[c] = model->oldDELTAGW[i][j];
            }
    }
    // Writes back the same eight quantities that Save reads. A further quantity that a step
    // changes and that should start afresh must be added to State, Save and both restores. Each
    // thread writes only its own rows.
    void RestoreModel() {
#pragma omp parallel for schedule(static)
        for (int i = 1; i <= kRows; ++i)
            for (int j = 1; j <= kCols; ++j) {
                const std::size_t c = Cell(i, j);
                std::memcpy(model->theta[i][j], &start.theta[c * kStride], kStride * sizeof(float));
                std::memcpy(model->hydraulic_heads[i][j], &start.h[c * kStride], kStride * sizeof(float));
                std::memcpy(model->q_down[i][j], &start.q[c * kStride], kStride * sizeof(float));
                model->groundwater_level[i][j] = start.level[c];
                model->groundwater_distance[i][j] = start.distance[c];
                model->Theta_in_GWLEVEL[i][j] = start.thetagw[c];
                model->baseflow[i][j] = start.baseflow[c];
                model->oldDELTAGW[i][j] = start.olddelta[c];
            }
    }
    // Copies a whole row at once, since the cells of a row are adjacent: with 1000 columns and 11
    // values that is 44,000 bytes per layered array. The output arrays are left as they are.
    void RestorePlain() {
#pragma omp parallel for schedule(static)
        for (int r = 0; r < kRows; ++r) {
            const std::size_t a = static_cast<std::size_t>(r) * kCols;
            const std::size_t bytes = static_cast<std::size_t>(kCols) * kStride * sizeof(float);
            std::memcpy(&plain.theta[a * kStride], &start.theta[a * kStride], bytes);
            std::memcpy(&plain.h[a * kStride], &start.h[a * kStride], bytes);
            std::memcpy(&plain.q[a * kStride], &start.q[a * kStride], bytes);
            for (std::vector<float>* d : {&plain.level, &plain.distance, &plain.thetagw, &plain.baseflow, &plain.olddelta}) {
                // The source is chosen by comparing addresses, and the last branch takes whatever
                // is left. A vector added to the list without its own branch would be filled from
                // olddelta.
                const std::vector<float>& s = d == &plain.level      ? start.level
                                              : d == &plain.distance ? start.distance
                                              : d == &plain.thetagw  ? start.thetagw
                                              : d == &plain.baseflow ? start.baseflow
                                                                     : start.olddelta;
                std::memcpy(&(*d)[a], &s[a], kCols * sizeof(float));
            }
        }
    }

    // The column operations of a normal cell's step, in the order of the cell step, on the
    // contiguous arrays.
    void PlainLoop() {
        // The threads share the model through a const reference. What changes lies in the work
        // object and cell of each thread and in the array places of its own rows.
        const StepModel& m = *model;
#pragma omp parallel
        {
            // One work object serves all cells of a thread, so ResetCell and ResetSubStep must run
            // before values of the previous column or sub-step can be read.
            SoilColumnWork w(kLayers, 1, 0);
            std::string console, lines;
#pragma omp for schedule(runtime)
            for (int r = 0; r < kRows; ++r) {
                for (int col = 0; col < kCols; ++col) {
                    const std::size_t c = static_cast<std::size_t>(r) * kCols + static_cast<std::size_t>(col);
                    const std::size_t at = c * kStride;
                    SoilCell cell;
                    cell.row = r + 1;
                    cell.col = col + 1;
                    cell.zone = 1;
                    cell.soiltype = soiltype[c];
                    // Theta, h, z and q are pointers into the flat arrays, so the column is
                    // updated in place. The groundwater values below are copies and have to be
                    // written back after the sub-steps.
                    cell.theta = &plain.theta[at];
                    cell.h = &plain.h[at];
                    cell.z = &z[at];
                    cell.q = &plain.q[at];
                    cell.inputwater = 1;
                    cell.potevaporation = 1;
                    cell.tanbeta = tanbeta[c];
                    cell.gwlevel = plain.level[c];
                    cell.gwdistance = plain.distance[c];
                    cell.thetagw = plain.thetagw[c];
                    cell.baseflow = plain.baseflow[c];
                    cell.oldDELTAGW = plain.olddelta[c];
                    w.ResetCell();
                    w.landuse[1] = 1;
                    w.rootdepth[1] = 1;
                    w.coverage[1] = 1;
                    m.ComputeSubSteps(w, cell);
                    // Each sub-step is an equal share of the step: four sub-steps give 0.25. This
                    // needs the w.n of this cell, so it follows ComputeSubSteps.
                    w.tk[0] = w.tk[1] = 1.0f / static_cast<float>(w.n);
                    // The two transpiration sums and the evaporation go on from their stored
                    // values, while the other totals start at zero in each step.
                    float d = 0, i = 0, mm = 0, g = 0, p = 0, u = 0, a0 = trans0[c], a1 = trans1[c], e = evap[c];
                    for (int s = 1; s <= w.n; ++s) {
                        w.ResetSubStep();
                        for (int l = 0; l <= kLayers; ++l) {
                            // Every sub-step starts with zero fluxes and with all three work
                            // copies equal to the water content the previous sub-step left.
                            cell.q[l] = 0;
                            w.theta0[static_cast<std::size_t>(l)] = w.thetastar[static_cast<std::size_t>(l)] =
                                w.thetahat[static_cast<std::size_t>(l)] = cell.theta[l];
                        }
                        // These calls pass their results on only through w and cell, so their
                        // order is part of the calculation and has to stay that of the cell step.
                        m.FindClayLayer(w, cell);
                        m.PrepareSurfaceInput(w, cell);
                        m.ComputeMacroporeInfiltration(w, cell);
                        w.r = 1;
                        m.ExtractWithdrawals(w, cell, console);
                        m.RunPicardIteration(w, cell, 1, 6, 12, lines);
                        m.BookRiverInfiltration(w, cell);
                        m.UpdateGroundwater(w, cell);
                        m.ComputeDirectRunoff(w, cell);
                        m.ComputeRootZoneValues(w, cell);
                        cell.oldDELTAGW = cell.baseflow;
                        d = static_cast<float>(d + w.f * w.QD);
                        i = static_cast<float>(i + w.f * w.Iq);
                        mm += w.Mmm;
                        a0 += w.ak[0];
                        a1 += w.ak[1];
                        g += w.rch;
                        // The recharge is summed as a whole and split by sign: sub-steps of 0.3
                        // and -0.1 give g = 0.2, p = 0.3 and u = -0.1.
                        p += std::max(w.rch, 0.0f);
                        u += std::min(w.rch, 0.0f);
                        e = static_cast<float>(e + w.e);
                    }
                    plain.level[c] = cell.gwlevel;
                    plain.distance[c] = cell.gwdistance;
                    plain.thetagw[c] = cell.thetagw;
                    // The value of the last sub-step is scaled up to the whole step: 0.5 with w.f
                    // = 1 and four sub-steps is stored as 2. Olddelta keeps the unscaled value.
                    plain.baseflow[c] = static_cast<float>(cell.baseflow * w.f * w.n);
                    plain.olddelta[c] = cell.oldDELTAGW;
                    qd[c] = d;
                    qi[c] = i;
                    macro[c] = mm;
                    trans0[c] = a0;
                    trans1[c] = a1;
                    rch[c] = g;
                    perc[c] = p;
                    uprise[c] = u;
                    evap[c] = e;
                    // These four are not summed; they hold what the last sub-step left in w.
                    sb1[c] = w.SB1;
                    mean[c] = w.meantheta;
                    sb2[c] = w.SB2;
                    root[c] = w.root;
                }
            }
        }
    }
};

// Built at the first call, so a run that selects none of these cases does not build the model. It
// lives until the program ends, when its destructor releases the model.
World& TheWorld() {
    static World w;
    return w;
}

// Both guards last for the whole loop, so the restores also run with the chosen thread count and
// in the basin's folder. If the model was not built, the function returns before the loop.
template <class Body, class Restore>
void Measure(benchmark::State& state, Body body, Restore restore) {
    World& w = TheWorld();
    if (!bench::Built(state, w.ok, "the soil model could not be built:\n" + w.log.str())) return;
    bench::ThreadCount t(bench::ThreadsOf(state));
    bench::InFolder in(w.dir);
    for (auto _ : state) {
        state.PauseTiming();
        restore(w);
        state.ResumeTiming();
        body(w);
        // Makes the compiler treat the written arrays as read, so that their stores are not
        // dropped.
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
}

void BM_SoilStepRowLoop(benchmark::State& state) {
    Measure(
        state,
        [](World& w) {
            w.model->SetDate();
            w.model->RunRowLoop();
        },
        [](World& w) { w.RestoreModel(); });
}

void BM_SoilStep(benchmark::State& state) {
    Measure(
        state, [](World& w) { w.model->RunTimeStep(12, 1, 6, 2000); }, [](World& w) { w.RestoreModel(); });
}

void BM_SoilStepPlainLoop(benchmark::State& state) {
    // Restoring the plain arrays is enough here, because this loop leaves the model's own grids
    // untouched.
    Measure(
        state, [](World& w) { w.PlainLoop(); }, [](World& w) { w.RestorePlain(); });
}

}  // namespace

// Wall time decides, because the CPU time of the main thread would not show the work of the other
// OpenMP threads.
BENCHMARK(BM_SoilStepRowLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoilStepPlainLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoilStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
