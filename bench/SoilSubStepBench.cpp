// One daily step (method 3) of 1 800 soil columns, 200 of each of the nine soils of
// tests/data/soil-cycle (eleven layers down to 3 m, the groundwater surface in layer 9 and the
// layers above in equilibrium with it), half of them wetted with 5 mm, half drying under 2 mm
// of transpiration and 0.5 mm of evaporation, with interflow. BM_SoilSubSteps takes each cell's
// step as method 3 does (each sub-step compared with its two halves, halved where they differ,
// grown after easy ones); BM_SoilSubStepsRule takes the sub-steps of the conductivity rule as they are
// (the step before the comparison). BM_SoilSubStepsPlainLoop makes, per column and per
// sub-step the compared step ran, the lookups of one iteration over every layer. Each restores
// the same start state first, on 1 and on 8 threads.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/memory_handling.h"
#include "settings/SoilTableReader.h"
#include "settings/landuseinfo.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// Measures how long a day of sub-steps takes on small, varied columns, without building a model
// from input files. Columns reads the soils, sets the model's fields directly, computes a start
// state and runs one step to learn the sub-step counts. Arrays ending in 0 hold that start state,
// and those without it are the working copies that Restore refills and Step changes. Step also
// leaves the number of sub-steps of each column in runs, which sets the amount of work in
// PlainLoop. The restore is inside the measured time in all three cases.
constexpr int kRows = 20;
constexpr int kCols = 90;
constexpr int kCells = kRows * kCols;
constexpr int kSoils = 9;
const int kCodes[kSoils] = {333, 345, 372, 378, 440, 542, 565, 581, 588};
constexpr float kNodata = -9999.0f;

// Opens the inherited fields that a normal build would fill, so that Columns can set them by hand.
class SubStepModel : public unsatzonmodellklasse {
public:
    explicit SubStepModel(std::ostream& log) : unsatzonmodellklasse(log) {}
    using modelobject::geometry;
    using teilmodellklasse::dt;
    using teilmodellklasse::landuse;
    using teilmodellklasse::method;
    using teilmodellklasse::soil;
    using unsatzonmodellklasse::dParameterMinStep;
    using unsatzonmodellklasse::flussdichte;
    using unsatzonmodellklasse::kelsqlat;
    using unsatzonmodellklasse::NL;
    using unsatzonmodellklasse::nveg;
    using unsatzonmodellklasse::pottranspiration;
    using unsatzonmodellklasse::Q0;
    using unsatzonmodellklasse::SnowRunoff_fraction;
    void Date() { current = {24, 10, 6, 1989}; }
};

// The "MultipleHorizons" block of soil code in the cell's control file.
std::string SoilBlock(const std::string& control, int code) {
    // The line break and the closing blank tie the match to a whole code at the start of a line:
    // 333 is searched as "333 s333 " right after a line break.
    const std::string head = "\n" + std::to_string(code) + " s" + std::to_string(code) + " ";
    const std::size_t at = control.find(head);
    if (at == std::string::npos) return "";
    // The count includes the closing brace: with the line break at 10 and the brace at 50, it
    // takes 40 characters, from 11 to 50. Without a brace the length is huge and substr stops at
    // the end of the text.
    return control.substr(at + 1, control.find('}', at) - at);
}

struct Columns {
    std::ostringstream log;
    std::unique_ptr<SubStepModel> model = std::make_unique<SubStepModel>(log);
    memory_handling mem;
    FloatMatrix transpiration0 = mem.matrix(0, kRows, 0, kCols);
    FloatMatrix transpiration1 = mem.matrix(0, kRows, 0, kCols);
    // Soils and land uses are counted from 1. The code field of element 0 holds the number of
    // entries, hence the extra element.
    std::vector<soilinfo> soils = std::vector<soilinfo>(kSoils + 1);
    std::vector<landuseinfo> uses = std::vector<landuseinfo>(2);
    int NL = 0;
    std::size_t stride = 0;
    std::vector<float> theta0, h0, z, q0, level0, distance0, thetagw0;
    std::vector<float> theta, h, q, level, distance, thetagw;
    std::vector<double> interflow;
    std::vector<long> runs;
    bool ok = false;

    Columns() {
        // If the file cannot be opened, the text stays empty, the first SoilBlock returns nothing
        // and the constructor ends with ok still false.
        std::ifstream in(std::string(QK_SOURCE_DIR) + "/tests/data/soil-cycle/single.cntrl");
        std::stringstream text;
        text << in.rdbuf();
        soils[0].code = kSoils;
        for (int s = 1; s <= kSoils; ++s) {
            const std::string block = SoilBlock(text.str(), kCodes[s - 1]);
            if (block.empty()) return;
            try {
                SoilTableReader::ParseSoilBlock(soils[static_cast<std::size_t>(s)], log, block);
            } catch (int) {
                return;
            }
        }
        // The layer count of the first soil sets the stride of all columns, so all nine soils must
        // have the same number of layers.
        NL = soils[1].nlayers;
        stride = static_cast<std::size_t>(NL) + 1;
        uses[0].code = 1;
        uses[1].RootDist = 1;
        uses[1].HReduDry = 3.45f;
        uses[1].TReduWet = 0.95f;
        uses[1].LimitReduWet = 0.5f;
        SubStepModel& m = *model;
        // The model gets bare pointers, so neither vector may be resized from here on.
        m.soil = soils.data();
        m.landuse = uses.data();
        m.NL = NL;
        m.nveg = 1;
        m.method = 3;
        // Minutes: 24 * 60 make the daily step.
        m.dt = 1440;
        m.dParameterMinStep = 60;
        m.geometry.cellsize = 2000;
        m.geometry.nodata = kNodata;
        m.flussdichte.assign(2, 4.0f);
        m.Q0.assign(2, 1.0f);
        m.kelsqlat.assign(2, 1.0f);
        m.SnowRunoff_fraction.assign(2, 0.2f);
        // The model gets the addresses of the matrices, so the values filled in further down still
        // reach it.
        m.pottranspiration = {&transpiration0, &transpiration1};
        m.Date();
        m.PrepareColumnTables();
        for (int i = 0; i <= kRows; ++i)
            for (int j = 0; j <= kCols; ++j) {
                transpiration0[i][j] = Wetting(i, j) ? 0.0f : 2.0f;
                transpiration1[i][j] = transpiration0[i][j];
            }

        const std::size_t n = static_cast<std::size_t>(kCells) * stride;
        for (std::vector<float>* v : {&theta0, &h0, &z, &q0}) v->assign(n, 0);
        for (std::vector<float>* v : {&level0, &distance0, &thetagw0}) v->assign(kCells, 0);
        for (int c = 0; c < kCells; ++c) {
            const soilinfo& s = soils[static_cast<std::size_t>(SoilType(c))];
            float* zc = &z[static_cast<std::size_t>(c) * stride];
            float* tc = &theta0[static_cast<std::size_t>(c) * stride];
            float* hc = &h0[static_cast<std::size_t>(c) * stride];
            // Each column lies 1 mm higher than the one before, from 300 to 301.799, so the
            // columns do not share the same heights.
            zc[0] = static_cast<float>(300 + 0.001 * c);
            // Entry 0 is the ground surface and entry l the lower edge of layer l, so the heights
            // fall with the index.
            for (int l = 1; l <= NL; ++l) zc[l] = static_cast<float>(zc[l - 1] - s.thickness[static_cast<std::size_t>(l)]);
            const int G = NL - 2;
            // With eleven layers G is 9, and the groundwater surface lies halfway between the
            // upper and lower edge of that layer.
            const double table = 0.5 * (zc[G - 1] + zc[G]);
            for (int l = 1; l <= NL; ++l) {
                const double centre = 0.5 * (zc[l - 1] + zc[l]);
                const std::size_t L = static_cast<std::size_t>(l);
                // Above the groundwater the suction equals the height over it: a layer centre 1.5
                // m above the surface gets a suction of 1.5 m. Its head, centre minus suction, is
                // then the height of the groundwater itself, which is the same in all these layers
                // and drives no flow. From layer G down the soil is saturated.
                tc[l] = l < G ? static_cast<float>(s.ThetaFromSuction(l, centre - table)) : static_cast<float>(s.theta_sat[L]);
                // The head is computed back from the water content as stored in float, so that the
                // two agree with each other.
                hc[l] = static_cast<float>(centre - s.SuctionFromTheta(l, tc[l]));
            }
            hc[0] = zc[0];
            level0[static_cast<std::size_t>(c)] = static_cast<float>(G);
            // Negative below ground: groundwater 2.3 m under the surface is stored as -2.3.
            distance0[static_cast<std::size_t>(c)] = static_cast<float>(table - zc[0]);
            // Takes the water content of the layer just above the one with the groundwater
            // surface, here layer 8.
            thetagw0[static_cast<std::size_t>(c)] = tc[G - 1];
        }
        interflow.assign(kCells, 0);
        runs.assign(kCells, 0);
        // Restore gives the working arrays their size, so it must come before the first Step.
        Restore(1);
        Step(false);  // the sub-step counts of the plain loop
        ok = true;
    }
    // A checkerboard, so each row has 45 wetted and 45 drying columns and each soil has both. It
    // takes indices that start at 1, which is why Step passes r + 1 and col + 1 and so agrees with
    // the transpiration matrices.
    static bool Wetting(int i, int j) { return (i + j) % 2 == 0; }
    // Ten neighbouring columns of a row share a soil: c = 95 is column 5 of the second row and
    // gives 1 + 5 / 10 = 1, while c = 89 gives 9. This needs kCols to be a multiple of kSoils.
    static int SoilType(int c) { return 1 + (c % kCols) / (kCols / kSoils); }

    void Restore(int threads) {
        theta.resize(theta0.size());
        h.resize(h0.size());
        q.resize(q0.size());
        level.resize(level0.size());
        distance.resize(distance0.size());
        thetagw.resize(thetagw0.size());
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int r = 0; r < kRows; ++r) {
            const std::size_t a = static_cast<std::size_t>(r) * kCols * stride;
            const std::size_t bytes = static_cast<std::size_t>(kCols) * stride * sizeof(float);
            std::memcpy(&theta[a], &theta0[a], bytes);
            std::memcpy(&h[a], &h0[a], bytes);
            std::memcpy(&q[a], &q0[a], bytes);
            const std::size_t c = static_cast<std::size_t>(r) * kCols;
            std::memcpy(&level[c], &level0[c], kCols * sizeof(float));
            std::memcpy(&distance[c], &distance0[c], kCols * sizeof(float));
            std::memcpy(&thetagw[c], &thetagw0[c], kCols * sizeof(float));
        }
    }

    // The daily step of every column; rule: the sub-steps of the conductivity rule taken whole.
    void Step(bool rule) {
        SubStepModel& m = *model;
        // The setting belongs to the shared model and outlasts the call, so it is made anew for
        // each Step and before the threads start.
        m.SetLongestSubStep(rule ? 86400 : 0);
#pragma omp parallel
        {
            SoilColumnWork w(NL, 1, 0);
            std::string console, logtext;
#pragma omp for schedule(runtime)
            for (int r = 0; r < kRows; ++r) {
                for (int col = 0; col < kCols; ++col) {
                    const int c = r * kCols + col;
                    const std::size_t C = static_cast<std::size_t>(c);
                    const std::size_t at = C * stride;
                    SoilCell cell;
                    cell.row = r + 1;
                    cell.col = col + 1;
                    cell.zone = 1;
                    cell.soiltype = SoilType(c);
                    cell.theta = &theta[at];
                    cell.h = &h[at];
                    cell.z = &z[at];
                    cell.q = &q[at];
                    cell.inputwater = Wetting(r + 1, col + 1) ? 5.0f : 0.0f;
                    cell.potevaporation = Wetting(r + 1, col + 1) ? 0.0f : 0.5f;
                    cell.tanbeta = 0.1f;
                    cell.gwlevel = level[C];
                    cell.gwdistance = distance[C];
                    cell.thetagw = thetagw[C];
                    w.ResetCell();
                    w.landuse[1] = 1;
                    w.rootdepth[1] = 1.2f;
                    w.coverage[1] = 0.9f;
                    m.ComputeSubSteps(w, cell);
                    SoilColumnWork::StepTotals& t = w.totals;
                    // The totals live in the thread's work object, so they are cleared here to
                    // keep the previous column's amounts out of this one.
                    t.qi = t.qd = t.rch = t.drain = t.realevap = t.exchanged = 0;
                    console.clear();
                    logtext.clear();
                    m.RunControlledSubSteps(w, cell, 0.0f, t, console, logtext);
                    interflow[C] = t.qi;
                    runs[C] = w.runs;
                    // Only these three need copying back; theta, h and q were changed in place
                    // through the cell's pointers.
                    level[C] = cell.gwlevel;
                    distance[C] = cell.gwdistance;
                    thetagw[C] = cell.thetagw;
                }
            }
        }
    }

    // Per column and sub-step run, one suction and two conductivities of every layer.
    double PlainLoop() {
        double sum = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : sum)
        for (int c = 0; c < kCells; ++c) {
            const soilinfo& s = soils[static_cast<std::size_t>(SoilType(c))];
            float* tc = &theta[static_cast<std::size_t>(c) * stride];
            double x = 0;
            // Columns with more sub-steps get more passes, so the loop has the same uneven load
            // per column as the compared step.
            for (long k = 0; k < runs[static_cast<std::size_t>(c)]; ++k)
                for (int l = 1; l <= NL; ++l) {
                    // Shifts the water content by 0 to 6 millionths, depending on the pass, so
                    // that successive passes do not repeat the same two lookups. Pass 8 gives 8 %
                    // 7 = 1 and a shift of 0.000001.
                    const double t = tc[l] - 1e-6 * static_cast<double>(k % 7);
                    x += s.SuctionFromTheta(l, t) + s.ConductivityFromTheta(l, t) + s.ConductivityFromTheta(l, tc[l]);
                }
            // Storing the sum keeps the lookups from being removed as unused. Place 0 is free for
            // it, since the loop reads layers from 1 on.
            tc[0] = static_cast<float>(x);
            sum += x;
        }
        return sum;
    }
};

Columns& World() {
    static Columns c;
    return c;
}

// The columns, or none (the case skipped) when they could not be made.
Columns* Prepared(benchmark::State& state) {
    Columns& c = World();
    if (!c.ok) {
        state.SkipWithError("the soils of tests/data/soil-cycle could not be read");
        return nullptr;
    }
    return &c;
}

// The counters are taken after the loop from the arrays the last iteration left. Every iteration
// starts from the same state, so one stands for all.
void Run(benchmark::State& state, bool rule) {
    Columns* prepared = Prepared(state);
    if (prepared == nullptr) return;
    Columns& c = *prepared;
    const int threads = static_cast<int>(state.range(0));
    bench::ThreadCount t(threads);
    for (auto _ : state) {
        c.Restore(threads);
        c.Step(rule);
        benchmark::ClobberMemory();
    }
    double interflow = 0;
    long runs = 0;
    for (int k = 0; k < kCells; ++k) {
        interflow += c.interflow[static_cast<std::size_t>(k)];
        runs += c.runs[static_cast<std::size_t>(k)];
    }
    state.counters["threads"] = threads;
    // A mean over the columns: 18,000 sub-steps in total would give 10.
    state.counters["substeps_per_column"] = static_cast<double>(runs) / kCells;
    state.counters["interflow_mm"] = interflow / kCells;
}

void BM_SoilSubSteps(benchmark::State& state) { Run(state, false); }
void BM_SoilSubStepsRule(benchmark::State& state) { Run(state, true); }

void BM_SoilSubStepsPlainLoop(benchmark::State& state) {
    Columns* prepared = Prepared(state);
    if (prepared == nullptr) return;
    Columns& c = *prepared;
    const int threads = static_cast<int>(state.range(0));
    bench::ThreadCount t(threads);
    c.Restore(threads);
    // The rule case writes its own counts into the same runs array, so they are computed again
    // here, outside the measured loop.
    c.Step(false);  // the counts of the compared step
    double check = 0;
    for (auto _ : state) {
        // Step has changed theta, and PlainLoop overwrites place 0 of each column, so the start
        // state is put back for every pass.
        c.Restore(threads);
        check += c.PlainLoop();
        benchmark::ClobberMemory();
    }
    // Uses the sum, so that the compiler cannot drop the loop that made it.
    benchmark::DoNotOptimize(check);
    state.counters["threads"] = threads;
}

}  // namespace

// The argument is the thread count itself, passed on unchanged to Restore and ThreadCount.
BENCHMARK(BM_SoilSubSteps)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoilSubStepsRule)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoilSubStepsPlainLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
