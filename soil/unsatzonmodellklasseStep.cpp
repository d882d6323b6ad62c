// The soil model's time step: the parallel row loop in which every cell runs its column in
// sub-steps, the cells that book river infiltration reach by reach, then serially the zone sums,
// the flow-time queues and linear storages that turn the cells' runoff into Qg, the statistics
// and the grid output.

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <vector>

#include "framework/LogLine.h"
#include "settings/GlacierCells.h"
#include "settings/landuseinfo.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

// ---------------------------------------------------------------- the cell step

bool unsatzonmodellklasse::BooksRiver(long i, long j) const {
    // Picks the cells that the row loop leaves to ComputeRiverCells because they share a reach's
    // river record. The conditions must agree with those under which ComputeCell sets cell.river;
    // otherwise cells of different rows could book on the same record at the same time.
    if (groundwater == 0 || srf < 2 || riverlinks == nullptr) return false;
    const float nodata = geometry.nodata;
    if ((*soilzonegrid)[i][j] == nodata) return false;
    if (icefirn != nullptr && IsGlacierCell((*icefirn)[i][j])) return false;
    return (*riverlinks)[i][j] > 0;
}

// Runs one cell for the whole time step: it gathers the grids into a SoilCell, runs the sub-steps
// on the thread's work struct and puts totals and state back. Messages go into the caller's
// strings, since several threads run this at once.
void unsatzonmodellklasse::ComputeCell(SoilColumnWork& w, long i, long j, std::string& console, std::string& logtext) {
    const float nodata = geometry.nodata;
    const float V = (*soilzonegrid)[i][j];
    const bool glacier = icefirn != nullptr && IsGlacierCell((*icefirn)[i][j]);
    const bool gw = groundwater != 0;

    if (!(V != nodata && !glacier)) {
        // A cell outside the zones is left untouched, so its grids keep what they held.
        if (!(V > nodata && glacier)) return;
        // Read before the loop below sets baseflow to 0; otherwise the shortfall would always be
        // 0.
        const float exchange = baseflow[i][j];
        // A glacier cell: no runoff and no recharge of its own; its soil state stays.
        for (FloatMatrix* g : {&drainage_flow, &river_infiltration, &river_exfiltration, &infiltration_excess,
                               &directflow, &interflow, &ponding_storage, &macropore_infiltration, &groundwater_recharge,
                               &Capillar_Uprise, &Percolation, &number_of_substeps, &baseflow})
            if (!g->empty()) (*g)[i][j] = 0;
        // The groundwater layer keeps the whole exchange the column does not take part in.
        if (gw) baseflow_shortfall[i][j] = static_cast<float>(exchange * dtfactor);
        // Passes false because w still holds the results of whichever cell this thread computed
        // before.
        if (i == control_row && j == control_col) AddCellPointRows(i, j, w, false);
        return;
    }

    // The layer arrays theta, h, z and q are handed over as pointers, so the sub-steps change the
    // grids directly. Scalars such as pond, gwdistance and thetagw are copies and must be written
    // back after the sub-steps.
    SoilCell cell;
    cell.row = i;
    cell.col = j;
    cell.zone = ZoneOf(V);
    cell.soiltype = SoilPosition((*soiltypes)[i][j], soil[0].code);
    cell.theta = theta[i][j];
    cell.h = hydraulic_heads[i][j];
    cell.z = geodetic_heads[i][j];
    cell.q = q_down[i][j];
    cell.inputwater = (*inputwater)[i][j];
    // Optional inputs that are not connected count as 0, here and for the ponding, drainage and
    // clay depth grids below.
    cell.snowsolid = snowsolid != nullptr ? (*snowsolid)[i][j] : 0.0f;
    cell.potevaporation = (*potevaporation)[i][j];
    cell.maxpond = maxponding != nullptr ? (*maxponding)[i][j] : 0.0f;
    cell.tanbeta = tangens_beta[i][j];
    cell.drainagelevel = drainage == 1 ? drainage_level[i][j] : 0.0f;
    cell.drainagedistance = drainagedistance != nullptr ? (*drainagedistance)[i][j] : 0.0f;
    cell.claydepth = claydepth != nullptr ? (*claydepth)[i][j] : 0.0f;
    // The depth grid stands for the whole river group: when it is set, width, kolmation and links
    // are read without a test of their own.
    if (riverdepth != nullptr) {
        cell.riverdepth = (*riverdepth)[i][j];
        cell.riverwidth = (*riverwidth)[i][j];
        cell.kolmation = (*kolmation)[i][j];
        cell.riverlink = (*riverlinks)[i][j];
        // Points into the record shared by the cells of the reach. This is why such cells may not
        // run in the ordinary row loop.
        if (gw && srf >= 2 && cell.riverlink > 0) cell.river = &riverflow[ZoneOf(cell.riverlink)];
    }
    cell.pond = pond == 1 ? ponding_storage[i][j] : 0.0f;
    cell.gwdistance = groundwater_distance[i][j];
    cell.gwlevel = groundwater_level[i][j];
    cell.thetagw = Theta_in_GWLEVEL[i][j];
    cell.baseflow = baseflow[i][j];
    cell.oldDELTAGW = oldDELTAGW[i][j];

    // 1. and 4.: a fresh work struct, the vegetation layers and their potential transpiration.
    w.ResetCell();
    // A land use outside the table counts as none (no vegetation on that layer).
    const float uses = landuse != nullptr ? static_cast<float>(landuse[0].code) : 0.0f;
    for (int k = 1; k <= nveg; ++k) {
        const std::size_t K = static_cast<std::size_t>(k);
        const float lu = (*landusek[K])[i][j];
        // With 12 land uses, codes from 1 up to but not including 13 are kept, and 0 or 13 becomes
        // nodata. Values at or below nodata pass unchanged.
        w.landuse[K] = lu > nodata && !(lu >= 1 && lu < uses + 1) ? nodata : lu;
        w.rootdepth[K] = (*rootdepth[K])[i][j];
        w.coverage[K] = (*vegcover[K])[i][j];
    }
    // 3.
    ComputeSubSteps(w, cell);
    // Needs w.n, so it has to follow ComputeSubSteps. A potential of 6 mm in 3 sub-steps gives 2
    // mm for each.
    for (int k = 0; k <= nveg; ++k)
        w.tk[static_cast<std::size_t>(k)] =
            (*pottranspiration[static_cast<std::size_t>(k)])[i][j] / static_cast<float>(w.n);
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        // Stack, outflow concentrations and groundwater tracer are passed as addresses, so the
        // sub-steps write straight into the grids; the input concentration is a plain value.
        w.ct[T] = tracerstacks[T][i][j];
        w.cqd[T] = &concQD[T][i][j];
        w.cqi[T] = &concQI[T][i][j];
        w.cg[T] = gwtracer[T] != nullptr ? &(*gwtracer[T])[i][j] : nullptr;
        w.ci[T] = (*tracerstates[T].inputconc)[i][j];
        // The decay factor belongs to the sub-step length w.dt, which also needs ComputeSubSteps
        // first. A factor of 1 leaves the amount unchanged.
        w.decay[T] = tracertable[t].radioactive == 1 ? SubStepDecay(w.dt, tracertable[t].half_time) : 1.0;
    }
    w.aquifer = aquifer1 != nullptr ? (*aquifer1)[i][j] : 0.0f;

    // The groundwater model's exchange is asked in every sub-step; what each sub-step drained
    // or supplied is booked, and with the groundwater model what it could not drain.
    const float asked = cell.baseflow;
    SoilColumnWork::StepTotals& t = w.totals;
    // The work struct is reused from cell to cell, so totals left from the previous cell have to
    // be cleared. Evaporation instead starts from the amount already in its grid, and
    // transpiration starts at 0 and is added to its grid afterwards.
    t.drain = t.rin = t.rex = t.qd = t.qi = t.macro = t.rch = t.percol = t.uprise = 0;
    t.exchanged = t.shortfall = 0;
    t.realevap = (*realevaporation)[i][j];
    std::fill(t.transpiration.begin(), t.transpiration.end(), 0.0);

    // 5. The sub-steps.
    if (method == 3) {
        // The controlled variant runs its own loop and does its own booking into the same totals.
        RunControlledSubSteps(w, cell, asked, t, console, logtext);
    } else {
        // Each sub-step is run, captured from the work struct and then added to the totals. The
        // order matters, as the next run reuses the work struct.
        for (int s = 1; s <= w.n; ++s) {
            RunSubStep(w, cell, asked, console, logtext);
            CaptureSubStep(w, cell, asked, w.wholestep);
            BookSubStep(w.wholestep, t);
        }
    }
    // Summed in double and rounded to float once here, so that many small sub-step amounts do not
    // lose digits one by one.
    const float drain = static_cast<float>(t.drain), rin = static_cast<float>(t.rin), rex = static_cast<float>(t.rex);
    const float qd = static_cast<float>(t.qd), qi = static_cast<float>(t.qi), macro = static_cast<float>(t.macro);
    const float rch = static_cast<float>(t.rch), percol = static_cast<float>(t.percol);
    const float uprise = static_cast<float>(t.uprise), realevap = static_cast<float>(t.realevap);
    const double exchanged = t.exchanged, shortfall = t.shortfall;
    for (int k = 0; k <= nveg; ++k) {
        // Added to what the grid already holds, not assigned.
        float& real = (*realtranspiration[static_cast<std::size_t>(k)])[i][j];
        real = static_cast<float>(real + t.transpiration[static_cast<std::size_t>(k)]);
    }
    // 6. Base flow in mm per time step.
    cell.baseflow = static_cast<float>(exchanged);
    if (gw) baseflow_shortfall[i][j] = static_cast<float>(shortfall);

    if (drainage == 1) drainage_flow[i][j] = drain;
    if (gw) {
        river_infiltration[i][j] = rin;
        river_exfiltration[i][j] = rex;
    }
    directflow[i][j] = qd;
    interflow[i][j] = qi;
    macropore_infiltration[i][j] = macro;
    groundwater_recharge[i][j] = rch;
    Percolation[i][j] = percol;
    Capillar_Uprise[i][j] = uprise;
    // Read after the sub-steps, so the grid shows the count that w holds at the end of the
    // controlled run.
    if (method == 3) number_of_substeps[i][j] = static_cast<float>(w.n);
    (*realevaporation)[i][j] = realevap;
    if (irrigationtable != nullptr) irrigation_amounts[i][j] = 0;
    infiltration_excess[i][j] = 0;
    if (pond == 1) ponding_storage[i][j] = cell.pond;
    // Hands the copied state back to the grids; a field missed here would restart the next step
    // from its old value.
    groundwater_distance[i][j] = cell.gwdistance;
    groundwater_level[i][j] = cell.gwlevel;
    Theta_in_GWLEVEL[i][j] = cell.thetagw;
    // From here on the grid holds the exchanged amount instead of the requested exchange that was
    // read at the start.
    baseflow[i][j] = cell.baseflow;
    oldDELTAGW[i][j] = cell.oldDELTAGW;
    SB_1_grid[i][j] = w.SB1;
    MeanThetaInRootZone[i][j] = w.meantheta;
    SB_2_grid[i][j] = w.SB2;
    ROOTgrid[i][j] = w.root;
    // Comes last because the point rows are read from the grids written above and from w, which
    // still belongs to this cell.
    if (i == control_row && j == control_col) AddCellPointRows(i, j, w, true);
}

void unsatzonmodellklasse::compute_soil_water_rows(ParallelErrors& errors) {
    // Must be called from within a parallel region: each thread takes the work struct of its own
    // number, and the loop below shares the rows among the team.
    SoilColumnWork& w = threadwork[static_cast<std::size_t>(omp_get_thread_num())];
    const long nrows = geometry.nrows;
#pragma omp for schedule(runtime)
    // An exception may not leave an OpenMP loop, so each row runs inside errors.Run and RunRowLoop
    // rethrows after the region.
    for (long i = 1; i <= nrows; ++i)
        errors.Run(static_cast<std::size_t>(i), [&] {
            std::string& console = rowconsole[static_cast<std::size_t>(i)];
            std::string& logtext = rowlog[static_cast<std::size_t>(i)];
            // Each row has its own text, so threads do not mix their messages; clearing it keeps
            // the last step's lines from appearing again.
            console.clear();
            logtext.clear();
            for (long j = FirstColumn(i); j <= LastColumn(i); ++j)
                if (!BooksRiver(i, j)) ComputeCell(w, i, j, console, logtext);
        });
}

// Second pass for the cells that BooksRiver held back. Reaches can run side by side because the
// cells of one reach are handled by one thread.
void unsatzonmodellklasse::ComputeRiverCells() {
    // Reaches in parallel, the cells of a reach in row order: each cap sees every earlier
    // booking of its reach, whatever the thread count.
    const long count = static_cast<long>(reaches.size());
    if (count == 0) return;
    ParallelErrors errors(static_cast<std::size_t>(count));
    // No more threads than reaches. RunRowLoop has already grown threadwork to the maximum thread
    // count, so the thread number is a valid index.
    const int team = static_cast<int>(std::min<long>(std::max(omp_get_max_threads(), 1), count));
#pragma omp parallel num_threads(team)
    {
        SoilColumnWork& w = threadwork[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(runtime)
        for (long r = 0; r < count; ++r)
            errors.Run(static_cast<std::size_t>(r), [&] {
                const std::size_t R = static_cast<std::size_t>(r);
                reachconsole[R].clear();
                reachlog[R].clear();
                // R counts the reaches in the list, while reaches[R] is the number under which the
                // cells are filed.
                for (const RiverCell& c : reachcells[static_cast<std::size_t>(reaches[R])])
                    ComputeCell(w, c.row, c.col, reachconsole[R], reachlog[R]);
            });
    }
    // Rethrown here, outside the parallel region, where an exception can travel on to the caller.
    errors.Rethrow(log);
}

// Joins the texts by row and then by reach, so the order of the messages does not depend on which
// thread finished first.
void unsatzonmodellklasse::WriteLoopLines() {
    std::string console;
    std::string logtext;
    for (const std::string& s : rowconsole) console += s;
    for (const std::string& s : reachconsole) console += s;
    for (const std::string& s : rowlog) logtext += s;
    for (const std::string& s : reachlog) logtext += s;
    if (!console.empty()) LogLine(log) << console;
    if (!logtext.empty()) AppendLogLine(logtext);
}

// ---------------------------------------------------------------- the time step

void unsatzonmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    // The order of the calls below is binding: the cells produce runoff, the zones sum it, the
    // storages translate it, and point files, statistics, grids and tracers use the results.
    if (flowcontrol == 0) return;
    current = Date{hour, day, month, year};
    if (IsProgressDue(hour)) WriteProgressLine(log, objectname, hour, day, month, year, method_tags);

    // Has to run before AggregateCells: the queues move up one step first, and then this step's
    // runoff is added. A cell with flow time 1 is thus drained in the same step, one with flow
    // time 3 two steps later.
    AdvanceQueues();
    static const SeriesKey starts[] = {kGWSTAND, kGWN, kMACRO, kSUBSTEPS, kINFILT, kSB_1_, kSB_2_, kROOT, kINFEX,
                                       kQD,      kQI,  kQB,    kGWIN,     kGWEX,   kQG,    kQDRAIN, kPOND};
    // Opens the step for the connected series; series without a statistic are passed over here and
    // at the end.
    for (SeriesKey s : starts)
        if (series[s].stat != nullptr) series[s].stat->StartStep();
    // The matching EndStep follows in ComputeTracerRunoff, after the tracer values of the zones
    // are known.
    for (int t = 1; t <= ntracers; ++t) tracerstates[static_cast<std::size_t>(t)].statistic->StartStep();

    RunRowLoop();
    AggregateCells();
    TranslateRunoff();
    AddStepPointRows();
    static const SeriesKey ends[] = {kGWSTAND, kGWN, kINFILT, kMACRO, kSUBSTEPS, kSB_1_, kSB_2_,   kROOT, kINFEX,
                                     kQD,      kQI,  kQB,     kGWIN,  kGWEX,     kQG,    kQDRAIN, kPOND};
    // Closed only after TranslateRunoff, which still adds the zone values of direct flow and total
    // runoff.
    for (SeriesKey s : ends)
        if (series[s].stat != nullptr) series[s].stat->EndStep(year, month, day, hour);
    WriteStepGrids();
    // Needs the storages' outflow from TranslateRunoff and the tracer sums from AggregateCells,
    // both of this step.
    ComputeTracerRunoff(year, month, day, hour);
}

void unsatzonmodellklasse::RunRowLoop() {
    // One work struct per possible thread. The list grows when more threads are allowed and is
    // otherwise reused from step to step, which saves allocating the arrays again.
    const std::size_t threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
    while (threadwork.size() < threads) threadwork.emplace_back(NL, nveg, ntracers);
    // One entry more than there are rows, as rows count from 1. Sized before the parallel region
    // because threads may not resize a shared vector.
    if (rowconsole.size() != static_cast<std::size_t>(geometry.nrows) + 1) {
        rowconsole.assign(static_cast<std::size_t>(geometry.nrows) + 1, std::string());
        rowlog.assign(static_cast<std::size_t>(geometry.nrows) + 1, std::string());
    }
    {
        // No more threads than rows: a thread without a row would only wait at the barriers.
        const int team = static_cast<int>(std::min<long>(static_cast<long>(threads), geometry.nrows));
        ParallelErrors errors(static_cast<std::size_t>(geometry.nrows) + 1);
#pragma omp parallel num_threads(team)
        compute_soil_water_rows(errors);
        // An error from a row stops the step here, before the river cells run.
        errors.Rethrow(log);
    }
    // Starts once the row loop is complete, so the two passes do not use the same work structs at
    // once.
    ComputeRiverCells();
    WriteLoopLines();
}

// Moves the water on its way to the outlet one time step nearer. With three slots, 2 goes to 1, 3
// goes to 2, and slot 3 is cleared for new runoff. The old slot 1 was drained in the last step and
// is overwritten.
void unsatzonmodellklasse::AdvanceQueues() {
    for (std::vector<std::vector<std::vector<zoneinfo>>>* queues : {&zoneFZT_QD, &zoneFZT_QI})
        for (std::vector<std::vector<zoneinfo>>& perzone : *queues)
            for (std::size_t z = 1; z < perzone.size(); ++z) {
                std::vector<zoneinfo>& q = perzone[z];
                const std::size_t m = q.size() - 1;
                // Has to run upwards: each slot is read before it is overwritten. Downwards, the
                // last slot's value would spread through the whole queue.
                for (std::size_t k = 2; k <= m; ++k) {
                    q[k - 1].n = q[k].n;
                    q[k - 1].sx = q[k].sx;
                    q[k - 1].RelCellSum = q[k].RelCellSum;
                }
                // Without this the last slot would keep its old runoff as well as passing it on. A
                // queue with a single slot is just emptied here.
                if (m >= 1) q[m].n = q[m].sx = q[m].RelCellSum = 0;
            }
}

void unsatzonmodellklasse::AggregateCells() {
    const float nodata = geometry.nodata;
    // Base flow and tracer sums belong to one step and start at 0; the flow-time queues are not
    // reset, because they carry runoff from earlier steps.
    for (zoneinfo& r : qbsums) r.n = r.sx = r.RelCellSum = 0;
    for (std::vector<zoneinfo>& v : tracersums)
        for (zoneinfo& r : v) r.n = r.sx = r.RelCellSum = 0;
    // The runs of neighbouring cells of a zone are built once and kept, so zone grid and column
    // ranges must not change afterwards.
    if (!aggregationruns.IsBuilt()) {
        std::vector<RowRange> rows(static_cast<std::size_t>(std::max(geometry.nrows, 0)) + 1);
        for (long i = 1; i <= geometry.nrows; ++i)
            rows[static_cast<std::size_t>(i)] = RowRange{static_cast<int>(FirstColumn(i)), static_cast<int>(LastColumn(i))};
        aggregationruns.Build(geometry.nrows, rows.data(), nzones, [&](long i, long j) {
            // Cells without a zone get -1 instead of a zone number.
            const float Z = (*soilzonegrid)[i][j];
            return Z != nodata ? ZoneOf(Z) : -1;
        });
    }
    // Zone by zone, each in cell order: every sum keeps its order, and zones are independent.
    // Cells whose weight goes to record 0 add to no queue and no zone sum. A zone's queues and
    // its statistics are added up in parts of their own, so that a basin of few zones still
    // keeps the team busy.
    aggregationruns.ForEachZonePart(1, kAggregationParts, [this](int zone, int part) { AggregateZone(zone, part); });
}

// Adds up one zone for one part of the work. Several parts of the same zone may run at once, so
// each writes back only the records it owns.
void unsatzonmodellklasse::AggregateZone(int z, int part) {
    const float nodata = geometry.nodata;
    const std::size_t zi = static_cast<std::size_t>(z);
    const bool gw = groundwater != 0;
    const int count = soil[0].code;
    // Part 0 takes the queues, the base flow and the tracer sums; the others share the series.
    const bool flows = part == 0;
    // With T = 0 the parts that handle series get empty tracer and queue copies, and the loops
    // over them do nothing.
    const std::size_t T = flows ? static_cast<std::size_t>(ntracers) + 1 : 0;

    // The zone's records are added up in copies and put back at the end: threads of
    // neighbouring zones would otherwise write the same cache lines cell by cell.
    std::array<zonalstatistic*, kSeries> stats{};
    std::array<zoneinfo, kSeries> sums{};
    for (std::size_t s = 0; s < kSeries; ++s) {
        zonalstatistic* stat = series[s].stat.get();
        // Deals the series out by remainder so that each falls to exactly one part. With four
        // parts, series 7 gives 7 % 3 = 1 and goes to part 2.
        if (flows || static_cast<int>(s % (kAggregationParts - 1)) != part - 1) continue;
        if (stat == nullptr || !stat->AddsZone(z)) continue;
        stats[s] = stat;
        sums[s] = stat->Zone(z);
    }
    // Ignores series that this part does not own, so the cell loop below can name them all without
    // further tests.
    const auto add = [&](SeriesKey s, long i, long j, double value) {
        if (stats[s] != nullptr) stats[s]->AddTo(sums[s], i, j, value);
    };
    zoneinfo qb = qbsums[zi];
    std::vector<zoneinfo> trsums(T);
    for (std::size_t t = 1; t < T && t < tracersums.size(); ++t) trsums[t] = tracersums[t][zi];
    std::vector<std::vector<zoneinfo>> queueQD(T), queueQI(T);
    // Index 0 holds the water, the higher ones the tracers. The copies include runoff still
    // waiting from earlier steps, to which this step's is added.
    for (std::size_t t = 0; t < T && t < zoneFZT_QD.size(); ++t) {
        queueQD[t] = zoneFZT_QD[t][zi];
        queueQI[t] = zoneFZT_QI[t][zi];
    }

    for (const ZoneRuns::Run* run = aggregationruns.begin(z); run != aggregationruns.end(z); ++run) {
        const long i = run->row;
        const float* zv = (*soilzonegrid)[i];
        const float* ice = icefirn != nullptr ? (*icefirn)[i] : nullptr;
        const float* ft = flowtimes != nullptr ? (*flowtimes)[i] : nullptr;
        const float* qd = directflow[i];
        const float* qi = interflow[i];
        const float* types = (*soiltypes)[i];
        for (long j = run->first; j <= run->last; ++j) {
            const float Z = zv[j];
            const bool glacier = ice != nullptr && IsGlacierCell(ice[j]);
            const bool normal = Z != nodata && !glacier;
            // Lets through normal cells and glacier cells inside a zone.
            if (!normal && !(Z > nodata && glacier)) continue;
            // Without a flow time grid the runoff goes into slot 1 and is drained in this step.
            const double k = ft != nullptr ? ft[j] : 1.0;
            const double w = CellWeight(i, j);
            const double infilt = -static_cast<double>(q_down[i][j][0]) * dtfactor;
            if (normal) {
                if (flows && k >= 1) {
                    // The fraction is dropped, so a flow time of 2.9 uses slot 2. The slot is not
                    // checked here; the queues must be long enough for the largest flow time.
                    const std::size_t K = static_cast<std::size_t>(k);
                    zoneinfo& a = queueQD[0][K];
                    // Weighted sum and sum of weights are kept apart, and TranslateRunoff divides
                    // them: 4 mm at weight 0.25 and 8 mm at weight 0.75 give 7 / 1 = 7 mm.
                    a.sx += w * qd[j];
                    a.n += 1;
                    a.RelCellSum += w;
                    zoneinfo& b = queueQI[0][K];
                    b.sx += w * qi[j];
                    b.n += 1;
                    b.RelCellSum += w;
                    for (int t = 1; t <= ntracers; ++t) {
                        const std::size_t T1 = static_cast<std::size_t>(t);
                        const bool evaporating = tracertable[t].evaporating != 0;
                        for (int which = 0; which < 2; ++which) {
                            const double flow = which == 0 ? qd[j] : qi[j];
                            const double c = which == 0 ? concQD[T1][i][j] : concQI[T1][i][j];
                            zoneinfo& r = (which == 0 ? queueQD : queueQI)[T1][K];
                            // For an evaporating tracer c is a concentration and is multiplied by
                            // the flow; otherwise c is already an amount. Dividing by the weighted
                            // flow gives the mixed concentration: flows of 2 and 6 with
                            // concentrations 10 and 2 at equal weight give 32 / 8 = 4.
                            r.sx += evaporating ? w * flow * c : w * c;
                            r.n += flow;
                            r.RelCellSum += w * flow;
                        }
                    }
                }
                if (drainage == 1) add(kQDRAIN, i, j, drainage_flow[i][j]);
                add(kGWSTAND, i, j, groundwater_distance[i][j]);
                add(kGWN, i, j, groundwater_recharge[i][j]);
                add(kSB_1_, i, j, SB_1_grid[i][j]);
                add(kSB_2_, i, j, SB_2_grid[i][j]);
                add(kROOT, i, j, ROOTgrid[i][j]);
                add(kINFEX, i, j, infiltration_excess[i][j]);
                if (pond == 1) add(kPOND, i, j, ponding_storage[i][j]);
                if (gw) {
                    add(kGWIN, i, j, river_infiltration[i][j]);
                    add(kGWEX, i, j, river_exfiltration[i][j]);
                }
                add(kMACRO, i, j, macropore_infiltration[i][j]);
                add(kINFILT, i, j, infilt);
                if (method == 3) add(kSUBSTEPS, i, j, number_of_substeps[i][j]);
                // The series parts are done with the cell here; what follows belongs to part 0.
                if (!flows) continue;
                // With the groundwater model the zone's base flow is what reaches the river,
                // otherwise it is the column's own exchange.
                const double b = gw ? river_exfiltration[i][j] : baseflow[i][j];
                qb.sx += w * b;
                qb.n += 1;
                qb.RelCellSum += w;
                if (ntracers > 0) {
                    const double theta1 = theta[i][j][1];
                    const double dz1 = soil[SoilPosition(types[j], count)].thickness[1];
                    for (int t = 1; t <= ntracers; ++t) {
                        const std::size_t T1 = static_cast<std::size_t>(t);
                        const double c1 = tracerstacks[T1][i][j][1];
                        zoneinfo& r = trsums[T1];
                        if (tracertable[t].evaporating != 0) {
                            // Water in the first layer in mm, 30 for theta 0.3 and thickness 0.1.
                            // It serves as a weight, so wet cells count more in the zone's
                            // concentration.
                            const double v = theta1 * dz1 * 1000;
                            r.sx += w * v * c1;
                            r.n += v;
                            r.RelCellSum += w * v;
                        } else {
                            r.sx += w * c1;
                            r.n += 1;
                            r.RelCellSum += w;
                        }
                    }
                }
            } else {
                if (flows && k >= 1) {
                    // Added to, so that normal cells of the same record keep their share.
                    const std::size_t K = static_cast<std::size_t>(k);
                    // A glacier cell brings area but no runoff, which lowers the zone mean: 5 mm
                    // on normal cells with half the weight becomes 2.5 mm for the zone.
                    for (zoneinfo* r : {&queueQD[0][K], &queueQI[0][K]}) {
                        r->n += 1;
                        r->RelCellSum += w;
                    }
                }
                if (drainage == 1) add(kQDRAIN, i, j, drainage_flow[i][j]);
                // No column ran for this cell, so fixed values enter the statistics here and for
                // the two storage series below instead of old grid values.
                add(kGWSTAND, i, j, -1);
                add(kGWN, i, j, groundwater_recharge[i][j]);
                add(kSB_1_, i, j, 1);
                add(kSB_2_, i, j, 1);
                add(kROOT, i, j, ROOTgrid[i][j]);
                add(kINFEX, i, j, infiltration_excess[i][j]);
                if (pond == 1) add(kPOND, i, j, ponding_storage[i][j]);
                if (gw) {
                    add(kGWIN, i, j, river_infiltration[i][j]);
                    add(kGWEX, i, j, river_exfiltration[i][j]);
                }
                add(kMACRO, i, j, macropore_infiltration[i][j]);
                add(kINFILT, i, j, infilt);
                if (method == 3) add(kSUBSTEPS, i, j, number_of_substeps[i][j]);
                // As with the queues, weight without flow, so base flow refers to the whole zone
                // area.
                qb.n += 1;
                qb.RelCellSum += w;
            }
        }
    }

    // Puts back the series this part owns; the rest are null and left to other parts.
    for (std::size_t s = 0; s < kSeries; ++s)
        if (stats[s] != nullptr) stats[s]->PutZone(z, sums[s]);
    if (flows) qbsums[zi] = qb;
    for (std::size_t t = 1; t < T && t < tracersums.size(); ++t) tracersums[t][zi] = trsums[t];
    for (std::size_t t = 0; t < T && t < zoneFZT_QD.size(); ++t) {
        // Copied into the existing slots, so the queues keep their length and memory.
        std::copy(queueQD[t].begin(), queueQD[t].end(), zoneFZT_QD[t][zi].begin());
        std::copy(queueQI[t].begin(), queueQI[t].end(), zoneFZT_QI[t][zi].begin());
    }
}

void unsatzonmodellklasse::TranslateRunoff() {
    // The runoff container is connected from outside. It is checked before its first use, and
    // exception 57 ends the run if it has no zones to write to.
    if (qg == nullptr || qg->empty() || (*qg)[0].empty()) {
        log << "Qg[" << 1 << "] not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    Qg& Q = *qg;
    const std::size_t T = static_cast<std::size_t>(ntracers) + 1;
    // A record without weight gives 0 instead of a division by zero, as in a zone where no cell
    // feeds the slot due now.
    const auto mean = [](const zoneinfo& r) { return r.RelCellSum > 0 ? static_cast<float>(r.sx / r.RelCellSum) : 0.0f; };
    // Stores a finished zone value as a single cell of weight 1, so that dividing sum by weight
    // returns it unchanged. Series without an entry for the zone are skipped.
    const auto set = [](std::vector<zoneinfo>& zs, std::size_t z, double value) {
        if (z >= zs.size()) return;
        zs[z].n = 1;
        zs[z].sx = value;
        zs[z].RelCellSum = 1;
    };
    for (int z = 1; z <= nzones; ++z) {
        const std::size_t Z = static_cast<std::size_t>(z);
        // a., b. Direct flow through its storage.
        for (std::size_t t = 0; t < T; ++t) DQin[t][Z] = mean(zoneFZT_QD[t][Z][1]);
        // Share of the last outflow that remains after dt. With dt 1 and storage constant 10 it is
        // about 0.905, so an inflow of 2 and a last outflow of 1 give 2 * 0.095 + 1 * 0.905, about
        // 1.095.
        const float eD = static_cast<float>(std::exp(-static_cast<double>(dt) / kelsqd[Z]));
        const float QDout = DQin[0][Z] * (1 - eD) + QDd[0][Z] * eD;
        // Mixes the concentrations of new inflow and stored water by their flow shares. It needs
        // the old water outflow, so QDd[0][Z] may be replaced only after this loop; without
        // outflow the concentration is 0.
        for (std::size_t t = 1; t < T; ++t)
            QDd[t][Z] = QDout > 0 ? (DQin[t][Z] * DQin[0][Z] * (1 - eD) + QDd[t][Z] * QDd[0][Z] * eD) / QDout : 0.0f;
        QDd[0][Z] = QDout;
        if (series[kQD].stat != nullptr) series[kQD].stat->AddCell(0, 0, z, QDout);
        // c. Base flow.
        float qb = mean(qbsums[Z]);
        // A zone that on balance takes up water gets no negative base flow; the total runoff would
        // otherwise be reduced by it.
        if (qb < 0) qb = 0;
        QB[Z] = qb;
        set(series[kQB].zones, Z, qb);
        // d. Interflow through its storage.
        for (std::size_t t = 0; t < T; ++t) IQin[t][Z] = mean(zoneFZT_QI[t][Z][1]);
        // Same storage scheme as for direct flow, with a constant of its own; again the tracers
        // come before the water value is replaced.
        const float eI = static_cast<float>(std::exp(-static_cast<double>(dt) / kelsqi[Z]));
        const float QIout = IQin[0][Z] * (1 - eI) + QIi[0][Z] * eI;
        for (std::size_t t = 1; t < T; ++t)
            QIi[t][Z] = QIout > 0 ? (IQin[t][Z] * IQin[0][Z] * (1 - eI) + QIi[t][Z] * QIi[0][Z] * eI) / QIout : 0.0f;
        QIi[0][Z] = QIout;
        set(series[kQI].zones, Z, QIout);
        // e. Total runoff; a glacier zone keeps the snow model's value.
        const bool glacier = !glacier_zone.empty() && glacier_zone[Z] != 0;
        if (!glacier) Q[0][Z] = QIout + QDd[0][Z] + QB[Z];
        // Uses the value in Qg, so for a glacier zone the statistics show the snow model's runoff.
        if (series[kQG].stat != nullptr) series[kQG].stat->AddCell(0, 0, z, Q[0][Z]);
    }
}

void unsatzonmodellklasse::WriteStepGrids() {
    // Stack entries are written out, while the remaining outputs just have their aggregates
    // brought up to date.
    for (const StepOutput& o : stepoutputs) {
        if (o.stack) {
            WriteGridinfoStack(o.entry);
        } else {
            UpdateGridinfoAggregates(o.entry);
        }
    }
}

// Works tracer by tracer: it turns the first layer into a concentration grid, mixes the zone's
// three runoff components and then closes the tracer's statistic.
void unsatzonmodellklasse::ComputeTracerRunoff(long year, long month, long day, long hour) {
    const float nodata = geometry.nodata;
    const int count = soil[0].code;
    Qg& Q = *qg;
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        tracerstate& ts = tracerstates[T];
        const bool evaporating = tracertable[t].evaporating != 0;
        const FloatArray3D& stack = tracerstacks[T];
        // a. The concentration of layer 1 as the stack's grid.
        for (long i = 1; i <= geometry.nrows; ++i) {
            const float* zv = (*soilzonegrid)[i];
            const float* types = (*soiltypes)[i];
            float* out = ts.concstor[i];
            for (long j = 1; j <= geometry.ncols; ++j) {
                // Cells outside the zones are skipped, so the output grid keeps the value it
                // already had there.
                if (zv[j] == nodata) continue;
                const float c1 = stack[i][j][1];
                if (evaporating) {
                    out[j] = c1;
                } else {
                    const double th = theta[i][j][1];
                    const double dz1 = soil[SoilPosition(types[j], count)].thickness[1];
                    // Amount divided by the layer's water in mm: 6 at theta 0.3 and thickness 0.1
                    // gives 6 / 30 = 0.2. Limit and filler for a dry layer differ from those used
                    // for the point files.
                    out[j] = th > 0.0001 ? static_cast<float>(c1 / (th * 1000 * dz1)) : 99999.0f;
                }
            }
        }
        // b.
        WriteGridinfoStack(ts.concstorindex);
        // c. The concentration of Qg.
        for (int z = 1; z <= nzones; ++z) {
            const std::size_t Z = static_cast<std::size_t>(z);
            const zoneinfo& r = tracersums[T][Z];
            // Base flow takes its concentration from the first-layer sums that AggregateZone
            // collected; a zone without weight gets 0.
            const double cB = r.RelCellSum > 0 ? r.sx / r.RelCellSum : 0.0;
            // Added up from the components again, as Q[0][Z] of a glacier zone holds a different
            // value.
            const double S = static_cast<double>(QB[Z]) + QIi[0][Z] + QDd[0][Z];
            // Flow-weighted mixture: base flow 2 at concentration 1, interflow 1 at 4 and direct
            // flow 1 at 6 give 12 / 4 = 3. A zone without runoff gets 0.
            Q[T][Z] = S > 0 ? static_cast<float>((QB[Z] * cB + static_cast<double>(QIi[0][Z]) * QIi[T][Z] +
                                                  static_cast<double>(QDd[0][Z]) * QDd[T][Z]) /
                                                 S)
                            : 0.0f;
            // Must be set before the EndStep below, and again as one cell of weight 1 so that the
            // zone mean equals the concentration.
            zoneinfo& s = ts.zones[Z];
            s.n = 1;
            s.sx = Q[T][Z];
            s.RelCellSum = 1;
        }
        // d.
        ts.statistic->EndStep(year, month, day, hour);
    }
}
