// The soil model's second set-up (flow-time queues, tracers, the links to the groundwater model,
// the runoff arrays and the start value of Qg), its release, and the tracer steps of a cell's
// sub-step. The tracer steps run inside the parallel row loop on the cell's own values: no
// allocation, no look-up, no exception.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <ostream>

#include "framework/EndStateMarks.h"
#include "framework/LogLine.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"
#include "settings/GlacierCells.h"
#include "settings/soilinfo.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// The largest number of flow-time intervals of a zone: the storage file keeps it as an int.
constexpr double kMaxIntervals = 2147483647.0;

}  // namespace

// ---------------------------------------------------------------- set-up

void unsatzonmodellklasse::InitTracers(int& st, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                       int capacity) {
    // A flowcontrol of 0 leaves st at 0 and nothing built; ReleaseTracers makes the same test, so
    // the two skip together. The steps below signal failure by throwing an int, and st takes the
    // result that Construct returns.
    st = 0;
    if (flowcontrol == 0) return;
    // Both values must be stored before the set-up starts, because SetUpTracer and CreateSeries
    // hand them to WriteHeader.
    statreg = reg;
    statcapacity = capacity;
    st = Construct([&] { SetUpTracers(count, table); });
}

// The order matters. The queues come first, then the arrays sized by tracer, then the tracers with
// their stacks and pool entries. The groundwater links follow, because ComputeStartRunoff writes
// through them, and the runoff arrays must exist by then too. The list of outputs comes after the
// grids have been registered, and the stored state is read last.
void unsatzonmodellklasse::SetUpTracers(int count, tracerinfo* table) {
    // A null table or a count of 0 or less gives a run without tracers. Tracers are numbered from
    // 1 in the table and in the arrays; in the runoff arrays and queues index 0 stands for the
    // water itself, which is why they are one longer than ntracers.
    ntracers = count > 0 && table != nullptr ? count : 0;
    tracertable = ntracers > 0 ? table : nullptr;
    BuildFlowTimeDistribution();

    // Sized once: the pool keeps the addresses of the grids and stacks.
    const std::size_t T = static_cast<std::size_t>(ntracers) + 1;
    // Clearing before resizing gives fresh elements on a repeated set-up; resize alone would keep
    // the old contents of the elements that already exist.
    tracerstates.clear();
    tracerstates.resize(T);
    tracerstacks.clear();
    tracerstacks.resize(T);
    concQD.clear();
    concQD.resize(T);
    concQI.clear();
    concQI.resize(T);
    concQDindex.assign(T, 0);
    concQIindex.assign(T, 0);
    gwtracer.assign(T, nullptr);
    // A factor of 1 means no decay; SetUpTracer replaces it for radioactive tracers.
    stepdecay.assign(T, 1.0);
    tracerpoints.clear();
    tracerpoints.resize(T);
    tracerpointfiles.assign(T, std::string());
    for (int t = 1; t <= ntracers; ++t) SetUpTracer(t);

    if (groundwater != 0) SetUpGroundwaterLinks();

    // The exchange with the groundwater at the start, m/s.
    const float nodata = geometry.nodata;
    // Without the groundwater model, ComputeStartRunoff later overwrites these values with the
    // computed base flow divided by dtfactor; with it, the values copied here stay.
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        const float* b = baseflow[i];
        float* o = oldDELTAGW[i];
        for (long j = 1; j <= geometry.ncols; ++j)
            if (z[j] > nodata) o[j] = b[j];
    }

    // Zone records run from 1 to nzones; record 0 takes cells that belong to no zone. The arrays
    // are read as [tracer][zone], with the water at tracer 0.
    const std::size_t Z = static_cast<std::size_t>(nzones) + 1;
    for (ZoneArrays* a : {&DQin, &IQin, &QDd, &QIi, &qgarrays}) a->assign(T, std::vector<float>(Z, 0.0f));
    // The pointer refers to the member itself, so assigning new contents to qgarrays does not
    // invalidate it. ReleaseTracers sets it back to null when it clears the arrays.
    qg = &qgarrays;
    qbsums.assign(Z, zoneinfo{});
    tracersums.assign(T, std::vector<zoneinfo>(Z, zoneinfo{}));

    ComputeStartRunoff();

    // The grids written every step, in writing order.
    stepoutputs.clear();
    // A name without an entry of its own is left out silently. The two river exchange grids, for
    // example, are registered in SetUpGroundwaterLinks and so are listed when the groundwater
    // model is active.
    const auto add = [&](const char* name, bool stack) {
        const int k = OwnEntry(name);
        if (k != 0) stepoutputs.push_back(StepOutput{k, stack});
    };
    for (const char* n : {"SB_1_grid", "SB_2_grid", "ROOTgrid"}) add(n, false);
    for (const char* n : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) add(n, true);
    for (const char* n : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge", "macropore_infiltration",
                          "number_of_substeps", "Capillar_Uprise", "Percolation", "groundwater_level",
                          "infiltration_excess", "infiltration_saturation", "directflow", "interflow", "baseflow",
                          "_river_infiltration_", "_river_exfiltration_", "ponding_storage", "drainage_flow"})
        add(n, false);

    // One text buffer for each row, indexed by the row number from 1, so that rows running at the
    // same time need not share a string.
    rowconsole.assign(static_cast<std::size_t>(geometry.nrows) + 1, std::string());
    rowlog.assign(static_cast<std::size_t>(geometry.nrows) + 1, std::string());
    tracersready = true;

    if (readgrid == 1) ReadSoilStorage();
    // A continued run with the groundwater model starts routing from the runoff it stored: the
    // outflows of the direct-flow and interflow storages (its base flow drains in the first step).
    if (readgrid == 1 && groundwater != 0)
        for (std::size_t z = 1; z < qgarrays[0].size(); ++z) {
            // The start concentration is the mean of both outflows weighted by their water. With 2
            // mm of direct flow at 10 and 1 mm of interflow at 4, S is 3 and the result is (20 +
            // 4) / 3 = 8. Without water there is no mean, and 0 is stored instead of dividing by
            // 0.
            const float S = QDd[0][z] + QIi[0][z];
            qgarrays[0][z] = S;
            for (std::size_t t = 1; t < T; ++t)
                qgarrays[t][z] = S > 0 ? static_cast<float>((static_cast<double>(QDd[0][z]) * QDd[t][z] +
                                                             static_cast<double>(QIi[0][z]) * QIi[t][z]) /
                                                            S)
                                       : 0.0f;
        }
}

// Prepares one tracer: decay factor, zone statistic, input grid, control point file, concentration
// stack and three pool entries. Failures are thrown as an int, so a tracer can be left half built;
// ReleaseTracers therefore tests what exists before it frees it.
void unsatzonmodellklasse::SetUpTracer(int t) {
    tracerinfo& info = tracertable[t];
    const std::size_t T = static_cast<std::size_t>(t);
    tracerstate& ts = tracerstates[T];
    const float nodata = geometry.nodata;

    if (info.radioactive == 1) {
        // The shared record as every module writes it; the soil model keeps its own step's factor.
        const float days = dt / 60.0f / -24.0f;
        // The elapsed time is dt in minutes turned into days. For dt = 1440 and a half-life of 1
        // day the exponent is -1 / 1.4427 = -0.6931, which gives a factor of 0.5. This value
        // passes through a float, the one below is computed in double, so the two can differ in
        // the last digits.
        info.decayfactor = std::exp(days / (1.442695041111 * info.half_time));
        ts.decayfactor = std::exp(-(dt / 60.0 / 24.0) / (1.442695041111 * info.half_time));
        stepdecay[T] = ts.decayfactor;
    }

    // The tracer gets accumulators of its own, with the code and area share of the model's zones.
    // They must have their final size before the statistic below receives the address of the data;
    // resizing the vector later would leave that address dangling.
    ts.zones.assign(static_cast<std::size_t>(nzones) + 1, zoneinfo{});
    for (int z = 0; z <= nzones; ++z) {
        ts.zones[static_cast<std::size_t>(z)].zonenwert = zones[static_cast<std::size_t>(z)].zonenwert;
        ts.zones[static_cast<std::size_t>(z)].rel = zones[static_cast<std::size_t>(z)].rel;
    }
    ts.statfilename =
        StringPrintf("%s%.3s%.5s.%s", info.path.c_str(), info.name.c_str(), objectname.c_str(), info.statext.c_str());
    // The constructor cannot return a value, so it reports through st, and a nonzero st is passed
    // on as the exception.
    int st = 0;
    ts.statistic = std::make_unique<zonalstatistic>(st, log, relcellarea, geometry.nrows, geometry.ncols,
                                                    ts.zones.data(), nzones, info.statcode, 99, ts.statfilename,
                                                    noutput, outputcodes);
    if (st != 0) throw st;
    const std::string title = StringPrintf("tracer concentration for tracer %d (%s) ", t, info.name.c_str());
    ts.statistic->WriteHeader(title, objectname, statreg, statcapacity);

    // The concentration of the incoming water can come from one of several modules, so four grid
    // names are offered for the same tracer number.
    const int input = FindGridOfFour(
        StringPrintf("concflux_tracer_%1d_%s", t, "interception_model"), StringPrintf("concflux_tracer_%1d_%s", t, "snow_model"),
        StringPrintf("concflux_tracer_%1d_%s", t, "irrigation"), StringPrintf("concflux_tracer_%1d_%s", t, "input"));
    ts.inputconc = (*pool)[input].grid;

    if (control_row > 0) {
        // The buffer gets as many rows as fit into its byte budget, but at least one, so that a
        // column with very many layers still has a row to write to.
        tracerpoints[T].AllocateRows(NL, std::max(1L, ControlPointBuffer::kBudget / ((NL + 1) * 4L + 32)), NL * 4L + 32);
        std::string& file = tracerpointfiles[T];
        file = StringPrintf("%s%.3s%.5s.%s", info.path.c_str(), info.name.c_str(), "point", info.statext.c_str());
        std::string header = StringPrintf("YY\tMM\tDD\tHH\t%s[%d][%d]", title.c_str(), control_row,
                                          control_col);
        for (int l = 1; l <= NL; ++l) header += StringPrintf("[%d]\t", l);
        // The file is created with its header during the set-up, so a path that cannot be written
        // stops the run here and not after the first steps have been computed.
        if (!ControlPointBuffer::Create(file, header + "\n")) {
            LogLine(log) << "error opening tracer concentration file " << file << SystemReason(errno) << "\n";
            throw 61;
        }
    }

    // The first free pool entry takes the concentration grid with its stack; the two entries after
    // it take the concentrations of direct flow and interflow.
    const int m = pool->FirstWithoutName();
    if (m >= gridpool::kFull) {
        LogLine(log) << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridpool::kFull << " setzen!\n";
        throw 12;
    }
    ts.gridfilename =
        StringPrintf("%s%.3s%.5s.%s", info.path.c_str(), info.name.c_str(), objectname.c_str(), info.gridext.c_str());
    FloatArray3D& stack = tracerstacks[T];
    const int count = soil[0].code;
    // A continued run takes the concentrations from the stored stack, whose number of layers must
    // equal NL because the layer loops index up to NL. A new run builds the stack from the
    // tracer's start concentrations.
    if (readgrid == 1) {
        const EndStateMarks::StateRead state;
        const int layers = ReadStackGrid(ts.gridfilename, stack);
        if (layers != NL) {
            log << "wrong number of levels in stack " << ts.gridfilename << " (there are " << layers
                << " levels, it must be " << NL << "\n";
            throw 13;
        }
    } else {
        stack = CreateStack();
        // This distinction runs through all tracer steps: a tracer that does not evaporate is kept
        // as an amount per layer, an evaporating one as a concentration. Mixing up the two gives
        // wrong balances without an error.
        const bool amounts = info.evaporating == 0;
        for (long i = 1; i <= geometry.nrows; ++i) {
            const float* z = (*soilzonegrid)[i];
            const float* types = (*soiltypes)[i];
            const float* level = groundwater_level[i];
            const FloatMatrix& trow = theta[i];
            const FloatMatrix& crow = stack[i];
            for (long j = 1; j <= geometry.ncols; ++j) {
                float* c = crow[j];
                if (z[j] == nodata) {
                    for (int l = 1; l <= NL; ++l) c[l] = nodata;
                    continue;
                }
                // A soil type outside the table, or NaN, falls back to record 0. The range is
                // tested on the float because converting a value that does not fit an int is
                // undefined. With 3 types, 3.7 becomes 3 and 4.0 becomes 0.
                const int p = types[j] >= 1 && types[j] < static_cast<float>(count) + 1 ? static_cast<int>(types[j]) : 0;
                const double* dz = soil[p].thickness.data();
                const float* th = trow[j];
                const int G = static_cast<int>(level[j]);
                for (int l = 1; l <= NL; ++l) {
                    // Layers above the one with the water table start with the soil value, that
                    // layer and those below it with the groundwater value. With G = 4, layers 1 to
                    // 3 take soilini; with G below 1 the whole column takes gwini.
                    const double v = G >= 1 && l < G ? info.soilini : info.gwini;
                    // For an amount the concentration is multiplied by the layer's water in mm: 2
                    // at a water content of 0.3 in a layer of 0.5 m is 2 * 0.3 * 1000 * 0.5 = 300.
                    c[l] = static_cast<float>(amounts ? v * th[l] * 1000 * dz[l] : v);
                }
            }
        }
    }
    // The grid is allocated before its address is registered. It holds one layer's concentration,
    // while the stack holds the whole column.
    ts.concstor = matrix(0, geometry.nrows, 0, geometry.ncols);
    RegisterGrid(m, ts.gridfilename, &ts.concstor, &stack, NL, StringPrintf("concstor_tracer_%d_%s", t, objectname.c_str()),
                 info.gridcode);
    (*pool)[m].nostackcopy = 1;
    // A nonzero index also tells ReleaseTracers that there is an entry to release.
    ts.concstorindex = m;

    const std::string qd = StringPrintf("_CONC_QD_%i_", t);
    const std::string qi = StringPrintf("_CONC_QI_%i_", t);
    // FillValid allocates the grid, so it has to run before the registration that passes on the
    // address.
    FillValid(concQD[T], 0);
    RegisterGrid(m + 1, qd, &concQD[T], nullptr, 1, qd, 0);
    concQDindex[T] = m + 1;
    FillValid(concQI[T], 0);
    RegisterGrid(m + 2, qi, &concQI[T], nullptr, 1, qi, 0);
    concQIindex[T] = m + 2;
}

// Looks up grids of other modules by name, so those modules must have registered them before
// InitTracers is called. It also adds the series and grids that exist only with the groundwater
// model.
void unsatzonmodellklasse::SetUpGroundwaterLinks() {
    if (srf != 0) {
        riverdepth = (*pool)[FindGridOrFail("river_depth")].grid;
        riverwidth = (*pool)[FindGridOrFail("river_width")].grid;
        riverlinks = (*pool)[FindGridOrFail("river_links")].grid;
        kolmation = (*pool)[FindGridOrFail("kolmation")].grid;
    }
    CreateSeries(kGWIN, "re-infiltration from rivers [mm per Zone]");
    CreateSeries(kGWEX, "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]");
    nextentry = 0;  // other modules have registered grids since the set-up
    FillValid(river_infiltration, 0);
    RegisterOutput(GWINGRID, river_infiltration, nullptr, "_river_infiltration_");
    FillValid(river_exfiltration, 0);
    RegisterOutput(GWEXGRID, river_exfiltration, nullptr, "_river_exfiltration_");
    FillValid(baseflow_shortfall, 0);
    Register("_baseflow_shortfall_", baseflow_shortfall, nullptr, "_baseflow_shortfall_", 0);
    // These pointers lead straight into the groundwater model's grids: ComputeStartRunoff writes
    // start concentrations through them, so both models share one value per cell.
    for (int t = 1; t <= ntracers; ++t)
        gwtracer[static_cast<std::size_t>(t)] =
            (*pool)[FindGridOrFail(StringPrintf("concstor_tracer_%d_layer_1_%s", t, "groundwater_flow"))].grid;
    aquifer1 = (*pool)[FindGridOrFail("aquifer_thickness_1")].grid;
    // riverflow points into the vector, which therefore must not be resized while the pointer is
    // in use.
    riverflowtable.assign(static_cast<std::size_t>(nzones) + 1, riverflow_table{});
    riverflow = riverflowtable.data();
    storagecoeff1 = (*pool)[FindGridOrFail("gw_storage_coeff_1")].grid;
    // This needs riverlinks, which was looked up above for any nonzero srf.
    if (srf >= 2) CheckRiverLinks();
}

void unsatzonmodellklasse::CheckRiverLinks() {
    // Every normal cell with a positive link books into its reach; those cells run after the
    // row loop, reach by reach.
    reachcells.assign(static_cast<std::size_t>(nzones) + 1, std::vector<RiverCell>());
    reaches.clear();
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        const float* g = icefirn != nullptr ? (*icefirn)[i] : nullptr;
        const float* k = (*riverlinks)[i];
        // The scan goes row by row, so the cells within a reach keep that order whatever the
        // number of threads.
        for (long j = FirstColumn(i); j <= LastColumn(i); ++j) {
            if (z[j] == nodata) continue;
            if (g != nullptr && IsGlacierCell(g[j])) continue;
            // Written as a negated comparison so that NaN is skipped together with 0 and negative
            // nodata values.
            if (!(k[j] > 0)) continue;
            const int code = static_cast<int>(k[j]);
            // The code is checked against the size of the map before it is used as an index. A
            // code outside the map gets 0 and is rejected by the next test, like a code that maps
            // to no zone.
            const int r = code >= 1 && code <= maxzonecode ? codemap[static_cast<std::size_t>(code)] : 0;
            if (r < 1 || r > nzones) {
                LogLine(log) << "\n\n -------- error! ---------------------------------------------\n\nThere is a river "
                                "link \""
                             << code
                             << "\" from the river link grid\nwhich is not valid for the current routing structure "
                                "-> there is no routing \ndescription for a river with code "
                             << code << "\n"
                             << "Please check your River link grid if there are cells defined as routing link "
                             << code << " and replace those values by nodata (-9999).\n"
                             << "-------------------------------------------------------------\n\n\n";
                throw 199;
            }
            std::vector<RiverCell>& cells = reachcells[static_cast<std::size_t>(r)];
            // A reach is listed when its first cell is found, so it appears once however many
            // cells link to it.
            if (cells.empty()) reaches.push_back(r);
            cells.push_back(RiverCell{i, j});
        }
    }
    // Sorting gives ascending reach numbers instead of the order in which the grid scan met them.
    // The text buffers below belong to positions in this list, not to zone numbers.
    std::sort(reaches.begin(), reaches.end());
    reachconsole.assign(reaches.size(), std::string());
    reachlog.assign(reaches.size(), std::string());
}

// Fills three things for the first step: the output concentration of each tracer in the
// groundwater layer, the start base flow per cell and its mean per zone in qgarrays. The zone
// records serve as temporary sums and are cleared before and after, so that nothing of this leaks
// into the statistics of the first step.
void unsatzonmodellklasse::ComputeStartRunoff() {
    const float nodata = geometry.nodata;
    for (int z = 1; z <= nzones; ++z) {
        zoneinfo& r = zones[static_cast<std::size_t>(z)];
        r.n = r.sx = r.RelCellSum = 0;
    }
    for (int t = 1; t <= ntracers; ++t)
        for (zoneinfo& r : tracerstates[static_cast<std::size_t>(t)].zones) r.n = r.sx = r.RelCellSum = 0;

    // Concentration of the groundwater layer as the output grid of every tracer stack.
    const int count = soil[0].code;
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        const tracerinfo& info = tracertable[t];
        FloatMatrix& out = tracerstates[T].concstor;
        const FloatArray3D& stack = tracerstacks[T];
        for (long i = 1; i <= geometry.nrows; ++i) {
            const float* z = (*soilzonegrid)[i];
            const float* types = (*soiltypes)[i];
            const float* level = groundwater_level[i];
            float* o = out[i];
            float* cg = gwtracer[T] != nullptr ? (*gwtracer[T])[i] : nullptr;
            for (long j = 1; j <= geometry.ncols; ++j) {
                if (z[j] == nodata) {
                    o[j] = nodata;
                    continue;
                }
                // The layer is limited to 1..NL, so a water table above or below the column still
                // picks an existing layer.
                const int G = std::min(std::max(static_cast<int>(level[j]), 1), NL);
                const float stored = stack[i][j][G];
                float c = stored;
                if (info.evaporating == 0) {
                    const int p =
                        types[j] >= 1 && types[j] < static_cast<float>(count) + 1 ? static_cast<int>(types[j]) : 0;
                    // The amount is turned back into a concentration, the reverse of SetUpTracer:
                    // 300 in a layer with 0.3 * 1000 * 0.5 = 150 mm of water gives 2. A layer
                    // without water gives 0.
                    const double water = theta[i][j][G] * 1000 * soil[p].thickness[static_cast<std::size_t>(G)];
                    c = water > 0 ? static_cast<float>(stored / water) : 0.0f;
                    // The concentration is limited to max_conc; here a limit of 0 or less means
                    // that no limit applies. The stack keeps its amount.
                    if (info.max_conc > 0 && c > info.max_conc) c = static_cast<float>(info.max_conc);
                }
                o[j] = c;
                // The groundwater model starts with the same concentration as the soil's
                // groundwater layer, so no difference has to even out in the first step.
                if (cg != nullptr) cg[j] = c;
            }
        }
    }

    // Start base flow in mm per step, the value that routing's warm-up routes.
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* zv = (*soilzonegrid)[i];
        float* b = baseflow[i];
        float* o = oldDELTAGW[i];
        const float* d = groundwater_distance[i];
        for (long j = FirstColumn(i); j <= LastColumn(i); ++j) {
            if (zv[j] == nodata) continue;
            const int z = ZoneOf(zv[j]);
            // With the groundwater model, "baseflow" holds the exchange that the first step will
            // ask of the soil, not a runoff: nothing has left the soil yet.
            float value = 0;
            if (groundwater == 0) {
                // The product is in mm per step and goes to the base flow grid as it is; dividing
                // by dtfactor gives the flux kept for the exchange with the groundwater.
                const float product = BaseflowProduct(z, d[j]);
                o[j] = static_cast<float>(product / dtfactor);
                b[j] = product;
                value = product;
            }
            // A cell of no zone has its grid values by now but must not enter a zone mean.
            if (z < 1) continue;
            const double w = CellWeight(i, j);
            zoneinfo& r = zones[static_cast<std::size_t>(z)];
            r.sx += w * value;
            r.n += 1;
            r.RelCellSum += w;
            for (int t = 1; t <= ntracers; ++t) {
                tracerstate& ts = tracerstates[static_cast<std::size_t>(t)];
                zoneinfo& a = ts.zones[static_cast<std::size_t>(z)];
                // The concentration is weighted by flow as well as by area. Two equal cells with 1
                // mm at 10 and 3 mm at 2 give (10 + 6) / 4 = 4, whereas the plain mean would be 6.
                // If no water flows, the weights add up to 0 and the zone gets 0 below.
                a.sx += value * w * ts.concstor[i][j];
                a.n += value;
                a.RelCellSum += value * w;
            }
        }
    }
    for (int z = 1; z <= nzones; ++z) {
        const std::size_t Z = static_cast<std::size_t>(z);
        zoneinfo& r = zones[Z];
        qgarrays[0][Z] = r.RelCellSum > 0 ? static_cast<float>(r.sx / r.RelCellSum) : 0.0f;
        r.n = r.sx = r.RelCellSum = 0;
        for (int t = 1; t <= ntracers; ++t) {
            zoneinfo& a = tracerstates[static_cast<std::size_t>(t)].zones[Z];
            qgarrays[static_cast<std::size_t>(t)][Z] = a.RelCellSum > 0 ? static_cast<float>(a.sx / a.RelCellSum) : 0.0f;
            a.n = a.sx = a.RelCellSum = 0;
        }
    }
}

// The series starts from a copy of the zone records, which keeps their codes and shares, and
// clears the sums. The copy is made before the statistic receives its address.
void unsatzonmodellklasse::CreateSeries(int s, const std::string& title) {
    Series& e = series[s];
    e.zones.assign(zones.begin(), zones.end());
    for (zoneinfo& z : e.zones) z.n = z.sx = z.RelCellSum = 0;
    int st = 0;
    e.stat = std::make_unique<zonalstatistic>(st, log, relcellarea, geometry.nrows, geometry.ncols, e.zones.data(),
                                              nzones, e.code, 6, e.file, noutput, outputcodes);
    if (st != 0) throw st;
    e.stat->WriteHeader(title, objectname, statreg, statcapacity);
}

// Allocates a new grid in place of the old one, with the value in valid cells and nodata
// elsewhere. Register the grid only after this call.
void unsatzonmodellklasse::FillValid(FloatMatrix& grid, float value) {
    grid = matrix(0, geometry.nrows, 0, geometry.ncols);
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        float* g = grid[i];
        for (long j = 1; j <= geometry.ncols; ++j) g[j] = z[j] != nodata ? value : nodata;
    }
}

// Searches just the soil model's own entries, so a grid of the same name from another module is
// not picked up. 0 means not found.
int unsatzonmodellklasse::OwnEntry(const std::string& name) const {
    for (int k : poolentries)
        if ((*pool)[k].name == name) return k;
    return 0;
}

// Converts flow times into numbers of steps, finds the longest one per zone, allocates the
// direct-flow and interflow queues accordingly and stores the share of the zone's area in each
// interval. The flow-time grid is overwritten, so the conversion may run only once on a loaded
// grid.
void unsatzonmodellklasse::BuildFlowTimeDistribution() {
    log << "looking for longest flow travel time\n";
    const std::size_t Z = static_cast<std::size_t>(nzones) + 1;
    maxzeit.assign(Z, 0.0f);
    const float nodata = geometry.nodata;
    // Zones with at least one cell that has a flow time: a zone without any stops the set-up.
    std::vector<char> timed(Z, 0);
    if (flowtimes != nullptr) {
        for (long i = 1; i <= geometry.nrows; ++i) {
            const float* z = (*soilzonegrid)[i];
            float* ft = (*flowtimes)[i];
            for (long j = 1; j <= geometry.ncols; ++j) {
                if (z[j] == nodata) continue;
                // NaN and infinity count as unknown too, since they would otherwise pass into the
                // number of intervals.
                const bool known = ft[j] != nodata && std::isfinite(ft[j]);
                // Flow times below 0 (a nodata value that the header does not declare) count as
                // none for the test of the zone.
                const bool timedcell = known && ft[j] >= 0;
                // A cell at its outlet (0 s) or without a flow time reaches the outlet in the
                // current step, as without a flow-time grid: no cell's runoff is left behind.
                ft[j] = known ? static_cast<float>(std::ceil(static_cast<double>(ft[j]) / 60 / dt)) : 1.0f;
                // From here on the grid holds whole steps. With dt = 60 minutes, 5400 s becomes
                // 5400 / 60 / 60 = 1.5 and is rounded up to 2. Values below 1 are raised to 1, the
                // first interval of a queue.
                if (!(ft[j] >= 1)) ft[j] = 1.0f;
                // A cell of no zone (record 0) has no queue.
                if (ZoneOf(z[j]) < 1) continue;
                const std::size_t zi = static_cast<std::size_t>(ZoneOf(z[j]));
                if (timedcell) timed[zi] = 1;
                float& m = maxzeit[zi];
                if (ft[j] > m) m = ft[j];
            }
        }
    } else {
        // Without a flow-time grid one interval per zone is enough, as runoff arrives within the
        // step.
        for (std::size_t z = 1; z < Z; ++z) maxzeit[z] = 1;
    }

    const std::size_t T = static_cast<std::size_t>(ntracers) + 1;
    try {
        zoneFZT_QD.assign(T, std::vector<std::vector<zoneinfo>>(Z));
        zoneFZT_QI.assign(T, std::vector<std::vector<zoneinfo>>(Z));
        for (std::size_t z = 1; z < Z; ++z) {
            const double m = maxzeit[z];
            // Too many intervals are treated like a failed allocation, so both cases end in the
            // one handler below.
            if (m > kMaxIntervals) throw std::bad_alloc();
            // One record more than intervals: the intervals are addressed as 1..m, so index 0
            // stays unused.
            const std::size_t records = static_cast<std::size_t>(std::max(m, 0.0)) + 1;
            for (std::size_t t = 0; t < T; ++t) {
                zoneFZT_QD[t][z].assign(records, zoneinfo{});
                zoneFZT_QI[t][z].assign(records, zoneinfo{});
            }
        }
    } catch (const std::bad_alloc&) {
        // The partly filled queues are given back first, so that the error exit has memory to work
        // with.
        zoneFZT_QD.clear();
        zoneFZT_QI.clear();
        Fatal(1);
    }

    if (flowtimes != nullptr) {
        std::string dots;
        for (long i = 1; i <= geometry.nrows; ++i) {
            const float* z = (*soilzonegrid)[i];
            const float* ft = (*flowtimes)[i];
            for (long j = FirstColumn(i); j <= LastColumn(i); ++j) {
                if (z[j] == nodata || !(ft[j] >= 1) || ZoneOf(z[j]) < 1) continue;
                const std::size_t zi = static_cast<std::size_t>(ZoneOf(z[j]));
                const std::size_t k = static_cast<std::size_t>(ft[j]);
                zoneinfo& r = zoneFZT_QD[0][zi][k];
                const double w = CellWeight(i, j);
                // n serves here as a temporary sum of cell weights from which the shares are
                // computed; it is set to 0 again below. RelCellSum stays as the start weight of
                // the queue.
                r.n += w;
                r.RelCellSum += w;
                // The interflow queue starts with the same weights: a zone's interflow is
                // averaged over all its cells from the first step on.
                zoneFZT_QI[0][zi][k].RelCellSum += w;
            }
            dots += ".";
        }
        log << dots << "\n";
        // The table is collected in one text and written before either exception, so the log shows
        // the zones up to the one that failed.
        std::string text = "Fliesszeitverteilung:\n";
        for (std::size_t z = 1; z < Z; ++z) {
            const int code = static_cast<int>(zones[z].zonenwert);
            const int m = static_cast<int>(maxzeit[z]);
            text += StringPrintf("TG\t%4d\t(%3d\tZonen):", code, m);
            float S = 0;
            for (int k = 1; k <= m; ++k) S += static_cast<float>(zoneFZT_QD[0][z][static_cast<std::size_t>(k)].n);
            // A zone fails if it has no interval, no weight, or no cell with a usable flow time.
            // The last test is needed because cells without a flow time were put into interval 1
            // and would otherwise make the zone look complete.
            if (m < 1 || S == 0 || !timed[z]) {
                AppendLogLine(text);
                log << "all cells in " << flowtimesfile << ", subbasin " << code << " are NODATA!\n";
                throw 6;
            }
            for (int k = 1; k <= m; ++k) {
                const std::size_t K = static_cast<std::size_t>(k);
                // The share is the interval's weight divided by the zone's: 30 of 100 gives 0.3.
                // It is copied to the water and all tracers, for both queues, since they travel
                // alike.
                const double f = zoneFZT_QD[0][z][K].n / S;
                for (std::size_t t = 0; t < T; ++t) {
                    zoneFZT_QD[t][z][K].rel = zoneFZT_QI[t][z][K].rel = f;
                    zoneFZT_QD[t][z][K].zonenwert = zoneFZT_QI[t][z][K].zonenwert = k;
                }
                text += StringPrintf("\t%5.3f", f);
                // The first interval must not be empty. The test comes after its share has been
                // added to the text, so the logged table shows the 0.
                if (k == 1 && !(f > 0)) {
                    AppendLogLine(text);
                    log << "Error in flow-travel-time grid: the first time zone of subbasin " << z
                        << " has no cells!\n";
                    throw 61;
                }
                zoneFZT_QD[0][z][K].n = 0;
            }
            text += "\n";
        }
        AppendLogLine(text);
    } else {
        // The whole runoff belongs to interval 1, which exists because maxzeit was set to 1 above.
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t z = 1; z < Z; ++z) zoneFZT_QD[t][z][1].rel = zoneFZT_QI[t][z][1].rel = 1;
        AppendLogLine("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
    }
    // Adds the weights up from the last interval to the first, so that record k covers the cells
    // whose flow time is k steps or more. Weights of 5, 3 and 2 become 10, 5 and 2, and record 1
    // stands for the whole zone. The loop has to run downwards, as each record must be complete
    // before it is added to the one before it.
    for (std::size_t z = 1; z < Z; ++z) {
        for (std::vector<zoneinfo>* q : {&zoneFZT_QD[0][z], &zoneFZT_QI[0][z]})
            for (std::size_t k = q->size() - 1; k >= 2; --k) {
                (*q)[k - 1].n += (*q)[k].n;
                (*q)[k - 1].RelCellSum += (*q)[k].RelCellSum;
            }
    }
}

// Undoes InitTracers, also after a set-up that stopped halfway, which is why indexes and sizes are
// tested before use. It can throw an int at its end, so a caller must be prepared for that.
void unsatzonmodellklasse::ReleaseTracers() {
    if (flowcontrol == 0) return;
    // A point file that cannot be written ends the run after the release.
    int failure = 0;
    for (std::size_t t = 1; t < tracerstates.size(); ++t) {
        tracerstate& ts = tracerstates[t];
        // The pool entry goes first, because it still refers to the stack and grid that are freed
        // next.
        if (ts.concstorindex != 0) ReleaseGridinfoEntry(ts.concstorindex);
        if (t < tracerstacks.size()) Free3DFloat(tracerstacks[t], 0, geometry.nrows, 0, geometry.ncols, NL);
        FreeFloatMatrix(ts.concstor, 0, geometry.nrows, 0, geometry.ncols);
        if (ts.statistic) ts.statistic->Destroy();
        ts.statistic.reset();
        ts.zones.clear();
        if (control_row > 0 && t < tracerpoints.size()) {
            // Buffered rows are written only if status is 1; otherwise they are dropped with the
            // buffer.
            if (status == 1) {
                try {
                    WritePointBuffer(tracerpoints[t], tracerpointfiles[t], 1);
                } catch (int e) {
                    // The first error is kept and the loop goes on, so one bad file neither stops
                    // the release of the remaining tracers nor hides behind a later error.
                    if (failure == 0) failure = e;
                }
            }
            tracerpoints[t].Release();
            tracerpointfiles[t].clear();
        }
        if (t < concQDindex.size() && concQDindex[t] != 0) ReleaseGridinfoEntry(concQDindex[t]);
        if (t < concQIindex.size() && concQIindex[t] != 0) ReleaseGridinfoEntry(concQIindex[t]);
        if (t < concQD.size()) FreeFloatMatrix(concQD[t], 0, geometry.nrows, 0, geometry.ncols);
        if (t < concQI.size()) FreeFloatMatrix(concQI[t], 0, geometry.nrows, 0, geometry.ncols);
    }
    tracerstates.clear();
    tracerstacks.clear();
    tracerpoints.clear();
    tracerpointfiles.clear();
    concQD.clear();
    concQI.clear();
    concQDindex.clear();
    concQIindex.clear();
    gwtracer.clear();
    stepdecay.clear();
    tracersums.clear();
    // The arrays are cleared together with the pointers into them below, so no pointer to freed
    // values is left.
    for (ZoneArrays* a : {&DQin, &IQin, &QDd, &QIi, &qgarrays}) a->clear();
    qg = nullptr;
    riverflowtable.clear();
    riverflow = nullptr;
    ntracers = 0;
    // The table belongs to the caller of InitTracers; only the pointer is dropped.
    tracertable = nullptr;
    tracersready = false;
    if (failure != 0) throw failure;
}

// ---------------------------------------------------------------- tracer steps of a sub-step

void unsatzonmodellklasse::GroundwaterTracerStep(SoilColumnWork& w, const SoilCell& cell) const {
    // Brings the groundwater's concentration into the column before transport. The layer with the
    // water table is corrected for its saturated part, and the layers below take over the
    // groundwater value entirely.
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const double* ts = st.theta_sat.data();
    const float* theta = cell.theta;
    const int L = std::min(std::max(static_cast<int>(cell.gwlevel), 1), NL);
    const double H = static_cast<double>(cell.z[0]) + cell.gwdistance;
    // The saturated thickness of layer L, from its lower edge up to the water table. With z[0] =
    // 100, a distance of -2.2 and z[L] = 97.5, the table lies at 97.8 and a is 0.3.
    const double a = H - cell.z[L];
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        float* c = w.ct[T];
        const double cg = *w.cg[T];
        if (tracertable[t].evaporating == 0) {
            const double m = cg * 1000 * ts[L] * a;
            // The layer loses the tracer of its saturated part, estimated from the layer below,
            // and gains m, the same thickness filled with groundwater. With cg = 2, a saturated
            // content of 0.4 and a = 0.3, m is 240. The bottom layer has none below it, so loss
            // equals gain. This reads the old c[L + 1] and must come before the loop that
            // overwrites it.
            const double out = L < NL ? a * c[L + 1] / dz[L + 1] : m;
            c[L] = static_cast<float>(c[L] - out + m);
            for (int l = L + 1; l <= NL; ++l) c[l] = static_cast<float>(cg * theta[l] * dz[l] * 1000);
        } else {
            const double m = cg * ts[L] * a;
            const double out = L < NL ? a * c[L + 1] * ts[L + 1] : m;
            const double water = dz[L] * theta[L];
            // The same exchange for a concentration: it is multiplied by the layer's water,
            // corrected, and divided by that water again. A dry layer gets 0 to avoid the
            // division.
            c[L] = water > 0 ? static_cast<float>((theta[L] * c[L] * dz[L] - out + m) / water) : 0.0f;
            for (int l = L + 1; l <= NL; ++l) c[l] = static_cast<float>(cg);
        }
    }
}

void unsatzonmodellklasse::SurfaceTracerStep(SoilColumnWork& w, const SoilCell&) const {
    const bool ponding = maxponding != nullptr;
    const double offered = ponding ? w.offered : w.S + w.W;
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        const tracerinfo& info = tracertable[t];
        float& c0 = w.ct[T][0];
        if (info.radioactive == 1) c0 = static_cast<float>(c0 * w.decay[T]);
        const double ci = w.ci[T];
        if (info.evaporating == 0) {
            // An amount grows by water times concentration: 5 mm at 2 adds 10.
            c0 = static_cast<float>(c0 + offered * ci);
        } else {
            // A concentration has to be mixed with the pond that was there before, weighted by
            // both water depths. Without ponding there is no older water, so the surface simply
            // takes the input concentration.
            c0 = ponding ? static_cast<float>(WeightedMean(c0, ci, w.pondbefore, offered)) : static_cast<float>(ci);
        }
    }
}

void unsatzonmodellklasse::DirectRunoffTracerStep(SoilColumnWork& w, const SoilCell& cell) const {
    const double q0 = cell.q[0];
    const double QD = w.QD;
    const double f = w.f;
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        const tracerinfo& info = tracertable[t];
        float& c0 = w.ct[T][0];
        // For an evaporating tracer the runoff has the surface concentration, and taking water
        // away does not change that, so c0 stays as it is.
        if (info.evaporating != 0) {
            *w.cqd[T] = c0;
            continue;
        }
        // Without direct runoff nothing is carried off, and the surface store is left untouched.
        if (!(QD > 0)) {
            *w.cqd[T] = 0;
            continue;
        }
        const double M = info.max_conc;
        double x = QD - q0 != 0 ? (-q0 / (QD - q0)) * c0 : 0.0;
        x = std::min(x, -M * q0 * f);
        c0 = static_cast<float>(c0 - x);
        const double y = std::min(QD * M * f, static_cast<double>(c0));
        *w.cqd[T] = static_cast<float>(y);
        c0 = static_cast<float>(c0 - y);
    }
}

void unsatzonmodellklasse::PondTracerStep(SoilColumnWork& w, double before, double after) const {
    const double f = w.f;
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        const tracerinfo& info = tracertable[t];
        float& c0 = w.ct[T][0];
        // Without outflow the direct flow concentration entry is 0 and the surface store keeps its
        // tracer.
        if (!(after > 0)) {
            *w.cqd[T] = 0;
        } else if (info.evaporating != 0) {
            *w.cqd[T] = c0;
        } else {
            // The part after / before of the store leaves with the water: with before = 10, after
            // = 4 and c0 = 50, the share is 20 and 30 remain. The limit by max_conc may reduce the
            // share, and what is not taken stays behind.
            const double share = before != 0 ? after / before * c0 : 0.0;
            const double y = std::min(share, after * info.max_conc * f);
            *w.cqd[T] = static_cast<float>(y);
            c0 = static_cast<float>(c0 - y);
        }
    }
}

// Moves the tracers through the column for one sub-step. Negative q points downwards, positive q
// upwards. Each layer is balanced from top to bottom, the flux through its lower edge being handed
// on as the inflow of the next, so what leaves one layer arrives in the other. The saturated
// layers are mixed afterwards.
void unsatzonmodellklasse::TransportSoilTracers(SoilColumnWork& w, SoilCell& cell) {
    if (ntracers < 1) return;
    const soilinfo& st = soil[cell.soiltype];
    const double* dz = st.thickness.data();
    const double* ths = st.theta_sat.data();
    const float* theta = cell.theta;
    const float* q = cell.q;
    const float* z = cell.z;
    const double* t0 = w.theta0.data();
    const double* I = w.I.data();
    const double* X = w.X.data();
    const double* Y = w.Y.data();
    const double* Rp = w.Rplus.data();
    const double* Rm = w.Rminus.data();
    const double dts = w.dt;
    const double f = w.f;
    const double QD = w.QD;
    const double q0 = q[0];
    // The limit keeps g a valid index for every later use, including the mixing loops from g to
    // NL.
    const int g = std::min(std::max(static_cast<int>(cell.gwlevel), 1), NL);
    const bool gw = groundwater != 0;
    const std::size_t stride = static_cast<std::size_t>(NL) + 1;

    // 1. Decay and copy.
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        float* c = w.ct[T];
        // chat keeps the concentrations from before the transport, laid out tracer after tracer
        // with NL + 1 values each. The balance needs them because c is overwritten layer by layer
        // while fluxes still refer to old values.
        float* chat = &w.chat[T * stride];
        const bool decays = tracertable[t].radioactive == 1;
        for (int l = 0; l <= NL; ++l) {
            if (decays) c[l] = static_cast<float>(c[l] * w.decay[T]);
            chat[l] = c[l];
        }
    }

    // 2. Transport depth.
    int m = g + 1;
    while (m < NL && X[m + 1] > 0) ++m;
    while (m < NL && (Rp[m + 1] > 0 || Rm[m + 1] > 0)) ++m;
    // With the water table in the last layer m started at NL + 1, which this brings back to NL.
    // Layers below m have no balance of their own and change only through the mixing in step 5.
    m = std::min(m, NL);

    // 3. Supply ratio and scaled fluxes.
    double* rho = w.rho.data();
    for (int l = 1; l <= m; ++l) {
        // a is the flux that would empty the layer within the sub-step, o the sum of its outflows.
        // With a content of 0.1, 0.5 m and 100 s, a is 0.0005; for o = 0.001 the ratio is 0.5.
        // Half of each outflow then carries this layer's concentration, the rest that of the layer
        // above. An empty layer keeps a ratio of 1.
        const double a = t0[l] > 0 ? t0[l] * dz[l] / dts : 0.0;
        const double o = I[l] + Y[l] - q[l] + Rm[l];
        rho[l] = o > a && a > 0 ? a / o : 1.0;
        w.Is[static_cast<std::size_t>(l)] = rho[l] * I[l];
        w.Ys[static_cast<std::size_t>(l)] = rho[l] * Y[l];
        w.Rms[static_cast<std::size_t>(l)] = rho[l] * Rm[l];
        w.qs[static_cast<std::size_t>(l)] = rho[l] * q[l];
    }
    const double* Is = w.Is.data();
    const double* Ys = w.Ys.data();
    const double* Rms = w.Rms.data();
    const double* qs = w.qs.data();
    // The aquifer thickness that lies below the soil column: an aquifer of 40 m under a column of
    // 15 m leaves 25 m. Without the groundwater model it is 0.
    const double A = gw && aquifer1 != nullptr ? static_cast<double>(w.aquifer) - (static_cast<double>(z[0]) - z[NL]) : 0.0;

    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        const tracerinfo& info = tracertable[t];
        float* c = w.ct[T];
        const float* chat = &w.chat[T * stride];
        const double M = info.max_conc;
        const double cR = w.rivertracer[T];
        const double cg = gw ? static_cast<double>(*w.cg[T]) : 0.0;
        double cqi = 0;
        double Bprev = 0;

        // 4. Layers 1..m in order.
        if (info.evaporating != 0) {
            for (int l = 1; l <= m; ++l) {
                // A ratio within rounding of 1 counts as full supply, so the split into two
                // sources is skipped.
                const bool whole = rho[l] > 0.99999;
                // This is the new value of the layer above, already balanced in this loop, which
                // is one reason why the layers must run in ascending order.
                const double above = c[l - 1];
                // Inflow from above counts as positive. In layer 1, infiltration brings the
                // surface concentration, while upward flow takes layer 1's own concentration and
                // makes the term negative.
                const double T1 = l == 1 ? (q0 < 0 ? -q0 * chat[0] * f : -q0 * chat[1] * f) : Bprev;
                double B;
                if (q[l] > 0) {
                    // Upward flow brings in the old concentration of the layer below and makes B
                    // negative, which the balance turns into a gain. The last layer has no
                    // neighbour below, so it gets 0.
                    B = l == NL ? 0.0 : -q[l] * chat[l + 1] * f;
                } else if (l < NL) {
                    B = whole ? -q[l] * chat[l] * f : -qs[l] * chat[l] * f - (q[l] - qs[l]) * above * f;
                } else {
                    // In the last layer the downward flux passes through: what comes in at the top
                    // goes out again, and the term cancels in the balance.
                    B = T1;
                }
                const auto carried = [&](double v, double vs) {
                    return whole ? chat[l] * v * f : chat[l] * vs * f + above * (v - vs) * f;
                };
                const double Io = carried(I[l], Is[l]);
                cqi += Io / f;
                double Yo = carried(Y[l], Ys[l]);
                // The X flux enters the layer with the groundwater's concentration, so it is
                // booked as a negative loss.
                if (gw) Yo -= cg * X[l] * f;
                const double Ro = carried(Rm[l], Rms[l]);
                const double Ri = Rp[l] > 0 ? Rp[l] * cR * f : 0.0;
                // Old mass plus gains minus losses, divided by the new water. For 0.5 m with an
                // old content of 0.3 at concentration 2 the mass is 300; an inflow of 40 and an
                // outflow of 10 with a new content of 0.31 give 330 / 155 = 2.13. If the layer has
                // dried out, the result is 0.
                c[l] = theta[l] <= 0 ? 0.0f
                                     : static_cast<float>((t0[l] * 1000 * dz[l] * chat[l] + T1 - B - Io - Yo - Ro + Ri) /
                                                          (1000 * dz[l] * theta[l]));
                Bprev = B;
                ReportFloatingPointError(
                    static_cast<int>(cell.row), static_cast<int>(cell.col), l, t, c[l], T1, B, Io, Yo);
            }
        } else {
            const auto share = [&](int k, double v) {
                // The part of a layer's amount that leaves with the flux v, in proportion to the
                // water it held. With 300 in 0.15 m of water, a flux of 0.015 m per sub-step takes
                // 30. A nearly dry layer gives 0, since the division would blow up.
                return t0[k] <= 0.001 ? 0.0 : chat[k] * v * dts / dz[k] / t0[k];
            };
            for (int l = 1; l <= m; ++l) {
                const bool whole = rho[l] > 0.99999;
                const double above = c[l - 1];
                const double D = l == 1 ? (QD - q0) * dts : theta[l - 1] * 1000 * dz[l - 1];
                const auto rest = [&](double v, double vs) { return D > 0 ? above * (v - vs) * dts / D : 0.0; };
                double T1;
                if (l == 1) {
                    if (q0 < 0) {
                        const double x = QD - q0 > 0 ? (-q0 / (QD - q0)) * chat[0] : 0.0;
                        T1 = std::min(x, -M * q0 * f);
                    } else {
                        // With upward flow layer 1 loses tracer to the surface, so the term is
                        // negative. The amount is the smaller of what the water can hold and what
                        // the layer's share allows.
                        T1 = -std::min(q0 * M * f, share(1, q0));
                    }
                } else {
                    T1 = Bprev;
                }
                double B;
                if (q[l] > 0) {
                    // Both terms are negative, so max picks the smaller amount, just as min does
                    // for the downward flow below.
                    B = l < NL ? std::max(-share(l + 1, q[l]), -q[l] * M * f) : 0.0;
                } else if (l < NL) {
                    B = whole ? std::min(-share(l, q[l]), -q[l] * M * f)
                              : std::min(-share(l, qs[l]) - rest(q[l], qs[l]), -q[l] * M * f);
                } else {
                    B = T1;
                }
                const bool wetabove = t0[l - 1] > 0.001;
                const auto carried = [&](double v, double vs, bool userest) {
                    // The amount carried is limited by max_conc times the water; what exceeds it
                    // stays in the layer.
                    if (whole) return std::min(v * M * f, share(l, v));
                    return std::min(v * M * f, share(l, vs) + (userest ? rest(v, vs) : 0.0));
                };
                const double Io = carried(I[l], Is[l], wetabove);
                cqi += Io;
                double Yo = carried(Y[l], Ys[l], wetabove);
                if (gw) Yo -= cg * X[l] * f;
                const double Ro = carried(Rm[l], Rms[l], l == 1 ? QD - q0 != 0 : wetabove);
                const double Ri = Rp[l] > 0 ? Rp[l] * cR * f : 0.0;
                // Amounts are added directly, without dividing by the water content as the
                // concentrations above need.
                c[l] = static_cast<float>(T1 + chat[l] - B - Io - Yo - Ro + Ri);
                // The surface store gives up what entered layer 1, or gains it when T1 is
                // negative. This has no counterpart for evaporating tracers, whose store is a
                // concentration.
                if (l == 1) c[0] = static_cast<float>(c[0] - T1);
                Bprev = B;
                ReportFloatingPointError(
                    static_cast<int>(cell.row), static_cast<int>(cell.col), l, t, c[l], T1, B, Io, Yo);
            }
        }

        // 5. The saturated layers mix (with the groundwater below the column).
        double cgnew = cg;
        if (info.evaporating != 0) {
            // In the evaporating branch the sum holds flux times concentration, so dividing by the
            // total flux gives the mean concentration of the interflow. The other branch passes on
            // its summed amount.
            cqi = w.Iq > 0 ? cqi / w.Iq : 0.0;
            double num = 0;
            double den = 0;
            for (int l = g; l <= NL; ++l) {
                num += theta[l] * c[l] * dz[l];
                den += theta[l] * dz[l];
            }
            if (gw) {
                // The aquifer below the column joins the mix with its water. Two layers with 0.2 m
                // of water each at 2 and 4, and 10 m at 1, give (0.4 + 0.8 + 10) / 10.4 = 1.08, so
                // a thick aquifer dominates the result.
                num += cg * ths[g] * A;
                den += ths[g] * A;
            }
            const double mean = den > 0 ? num / den : 0.0;
            for (int l = g; l <= NL; ++l) c[l] = static_cast<float>(mean);
            cgnew = mean;
        } else {
            double S = 0;
            double W = 0;
            for (int l = g; l <= NL; ++l) {
                S += c[l];
                W += theta[l] * dz[l];
            }
            if (gw) {
                S += cg * ths[g] * 1000 * A;
                W += ths[g] * A;
            }
            if (W > 0) {
                // The total amount is spread in proportion to each layer's water, which leaves the
                // same concentration in all of them. S and W were summed beforehand, so
                // overwriting c here is harmless.
                for (int l = g; l <= NL; ++l) c[l] = static_cast<float>(theta[l] * dz[l] * S / W);
                // W is in metres, so the factor 1000 turns it into mm: 600 in 0.3 m of water is a
                // concentration of 2.
                cgnew = S / W / 1000;
            } else {
                // Without water no concentration can be formed, so both the layers and the
                // groundwater value are set to 0.
                for (int l = g; l <= NL; ++l) c[l] = 0;
                cgnew = 0;
            }
        }
        *w.cqi[T] = static_cast<float>(cqi);
        // The mixed value goes back to the groundwater, and the next sub-step starts from it.
        if (gw) *w.cg[T] = static_cast<float>(cgnew);
        ReportFloatingPointError(static_cast<int>(cell.row),
                                                                          static_cast<int>(cell.col), NL, t, c[NL],
                                                                          cgnew, cqi, 0, 0);
    }
}
