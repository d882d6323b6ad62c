/*
 * Turns each cell's irrigation code into a water amount per step, limits it to what pumping,
 * rivers and reservoirs can give, and adds it to the precipitation grid. A step runs in a fixed
 * order: PrepareRules picks the day's rule per irrigation type, ComputeDemand fills the amounts
 * grid and the zone sums, SupplySurfaceWater sets the demand against routing's arrays, and
 * ArriveAtSurface cuts the amounts if water is short and mixes tracers. The withdrawal table
 * carries the surface-water sums between these steps. The arrays shared with routing are linked in
 * by the setters and are changed in place.
 */
#include "routing/irrigationclass.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <ostream>

#include "framework/LogLine.h"
#include "framework/StringHelpers.h"
#include "framework/ZoneIndex.h"
#include "settings/irrigationinfo.h"

namespace {

// The weight of a cell in the zone sums, as the statistics take it: its "RelCellArea" value,
// 1 without one.
double CellWeight(const float* weights, long col) {
    // A stored weight at or below -9999 counts as missing, so such a cell still enters the sums
    // with weight 1 instead of a large negative share.
    if (weights != nullptr && static_cast<double>(weights[col]) > -9999.0) return weights[col];
    return 1;
}

// The end of the segment of cells from j on with the bits of zone[j] and code[j].
long SegmentEnd(const float* zone, const float* code, long j, long last) {
    // Comparing bits instead of values lets a NaN match itself, so a stretch of equal NaN cells
    // stays one segment; 0.0 and -0.0 end up in separate segments, which only costs speed. The end
    // starts at j + 1, so a segment has at least one cell and the callers' loops always advance.
    const auto z = std::bit_cast<std::uint32_t>(zone[j]);
    const auto c = std::bit_cast<std::uint32_t>(code[j]);
    long e = j + 1;
    // Eight cells at a time while they all match, then one by one.
    for (; e + 7 <= last; e += 8) {
        std::uint32_t differ = 0;
        for (int q = 0; q < 8; ++q)
            differ |= (std::bit_cast<std::uint32_t>(zone[e + q]) ^ z) | (std::bit_cast<std::uint32_t>(code[e + q]) ^ c);
        if (differ != 0) break;
    }
    while (e <= last && std::bit_cast<std::uint32_t>(zone[e]) == z && std::bit_cast<std::uint32_t>(code[e]) == c) ++e;
    return e;
}

void ClearSums(std::vector<zoneinfo>& zones, std::size_t from = 0) {
    // Only the three sums are reset. The zone value and the area share (rel) of each record were
    // copied at set-up and have to survive every step.
    for (std::size_t k = from; k < zones.size(); ++k) {
        zones[k].n = 0;
        zones[k].sx = 0;
        zones[k].RelCellSum = 0;
    }
}

}  // namespace

irrigationclass::irrigationclass(int& status, std::ostream& logstream, std::vector<statinfo>* reg, int capacity,
                                 const std::string& name, const SubmodelSettings& settings,
                                 irrigationinfo* irrigation)
    : teilmodellklasse(logstream) {
    status = 0;
    // SetUp reports a failure by throwing an integer code, such as 11 for the control file; what
    // Construct makes of it becomes the status for the caller.
    status = Construct([&] { SetUp(name, reg, capacity, settings, irrigation); });
}

irrigationclass::~irrigationclass() = default;

// ---------------------------------------------------------------- set-up

void irrigationclass::SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity,
                            const SubmodelSettings& s, irrigationinfo* irrigation) {
    ReadSectionHead(name, reg, capacity, s);
    // Leaving here keeps the withdrawal table empty, which is why GetWithdrawalTable tests for
    // that as well as for the flow control.
    if (flowcontrol == 0 || zonecodemap == nullptr) return;
    LogLine(log) << "file irrigate, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    irrigationtable = irrigation;
    // Record 0 of the type table holds the number of types in its code field. Without a table, or
    // with a negative number, there are no types, and TypeOf then maps every cell code to 0.
    ntypes = irrigation != nullptr ? std::max(irrigation[0].code, 0) : 0;
    // The two statistic lines are read by position, groundwater first and surface water second, so
    // swapping the calls would swap files and codes.
    ReadTwoValues(controlfile, "%s%d", gwstatfile, gwstatcode, "name of the groundwater irrigation statfile in ",
                  linebuffer);
    ReadTwoValues(controlfile, "%s%d", swstatfile, swstatcode, "name of the surface water irrigation statfile in ",
                  linebuffer);
    if (!controlfile.Close()) {
        LogLine(log) << "Fehler beim schliessen " << controlfilepath << "\n";
        throw 11;
    }

    // The members point at the pool's own grids and hold no copies: what a step writes to the
    // amounts and precipitation grids is seen by whoever else uses them.
    auto grid = [&](const std::string& n) { return (*pool)[FindGridOrFail(n)].grid; };
    precipitation = grid("precipitation");
    codes = grid("irrigation_codes");
    maxpumping = grid("Max_Pumping");
    amounts = grid("irrigation_amounts");
    sb1 = grid("SB_1_grid");
    sblow = grid("SBLOW_grid");
    sbhigh = grid("SBHIGH_grid");
    rootdepth1 = grid(StringPrintf("%s%d", "root_depth", 1));

    gwstat = NewStatistic(gwzones, gwstatcode, gwstatfile, "irrigation water amount from groundwater [mm]");
    swstat = NewStatistic(swzones, swstatcode, swstatfile, "irrigation water amount from  surface water [mm]");
    try {
        // Sized for indices 0 to nzones, with 0 as an extra record beside the zones. The vector
        // must not be resized afterwards, because GetWithdrawalTable hands out a pointer to its
        // data.
        withdrawals.assign(static_cast<std::size_t>(nzones) + 1, zoneinfo{});
        demand.assign(static_cast<std::size_t>(nzones) + 1, 0.0);
        reservoirshare.assign(static_cast<std::size_t>(nzones) + 1, 0.0f);
    } catch (const std::bad_alloc&) {
        Fatal(1);
    }
    for (int z = 0; z <= nzones && zonetable != nullptr; ++z) {
        // SupplySurfaceWater uses rel to convert water depths between subbasins, and
        // LowerRiverflow also needs the one of record 0.
        withdrawals[static_cast<std::size_t>(z)].zonenwert = zonetable[z].zonenwert;
        withdrawals[static_cast<std::size_t>(z)].rel = zonetable[z].rel;
    }
}

std::unique_ptr<zonalstatistic> irrigationclass::NewStatistic(std::vector<zoneinfo>& zones, int code,
                                                              const std::string& file, const std::string& title) {
    try {
        // The records must have their final size before the statistic is built, since it is given
        // the address of their data; a later resize could move them away from under it.
        zones.assign(static_cast<std::size_t>(nzones) + 1, zoneinfo{});
    } catch (const std::bad_alloc&) {
        Fatal(1);
    }
    if (zonetable != nullptr) std::copy(zonetable, zonetable + nzones + 1, zones.begin());
    int st = 0;
    auto statistic = std::make_unique<zonalstatistic>(st, log, relcellarea, geometry.nrows, geometry.ncols,
                                                      zones.data(), nzones, code, 6, file, noutput, outputcodes);
    if (st != 0) throw st;
    statistic->WriteHeader(title, objectname, statreg, statcapacity);
    return statistic;
}

// ---------------------------------------------------------------- links

void irrigationclass::SetTotalRunoffArrays(Qg* runoff) {
    if (flowcontrol == 0) return;
    qg = runoff;
}

zoneinfo* irrigationclass::GetWithdrawalTable() {
    // The pointer stays usable until ReleaseMemory frees the table, so a holder has to drop it
    // before then.
    return flowcontrol == 0 || withdrawals.empty() ? nullptr : withdrawals.data();
}

void irrigationclass::SetRiverflowTable(riverflow_table* table) {
    if (flowcontrol == 0) return;
    // The table is optional, unlike the links below: with null, river supply is still worked out
    // and just the lowering of the table's flows is left out.
    riverflow = table;
}

void irrigationclass::SetMaxIrrigArrays(ZoneArrays* irrig, ZoneArrays* fromreservoirs) {
    if (flowcontrol == 0) return;
    // Element [0] holds water amounts per zone and the elements from 1 on the tracer
    // concentrations of the river water. The pointers are stored before the null checks, and a
    // missing array ends in a thrown 60 that does not pass through Construct, so the caller has to
    // catch it.
    maxirrig = irrig;
    maxirrigreservoirs = fromreservoirs;
    if (irrig == nullptr) {
        LogLine(log) << "if irrigation is modelled, also routing has to be modelled!"
                     << "\n(Adress of array maxirrig[] is NULL\n";
        throw 60;
    }
    if (fromreservoirs == nullptr) {
        LogLine(log) << "if irrigation is modelled, also routing has to be modelled!"
                     << "\n(Adress of array maxirrigFromReservoirs[] is NULL\n";
        throw 60;
    }
}

void irrigationclass::SetRoutingTarget(RoutingTarget* target) {
    if (flowcontrol == 0) return;
    routingtarget = target;
    if (target == nullptr) {
        LogLine(log) << "if irrigation is modelled, also routing has to be modelled! "
                     << "\n(Adress of array routing-target is NULL)\n";
        throw 60;
    }
}

void irrigationclass::SetAbfrel(ZoneArrays* area) {
    if (flowcontrol == 0) return;
    abfrel = area;
    if (area == nullptr) {
        LogLine(log) << "if irrigation is modelled, also routing has to be modelled!"
                     << " \n(Adress of array abfrel is NULL)\n";
        throw 60;
    }
}

// ---------------------------------------------------------------- tracers

void irrigationclass::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                  int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    // The base set-up comes first because the loop below writes into the tracer states, and a
    // failure there is handed on before they are touched. For tracer 1 the grid looked up is
    // "concflux_tracer_1_input".
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
    if (status != 0) return;
    status = Construct([&] {
        for (int t = 1; t <= ntracers; ++t)
            tracerstates[static_cast<std::size_t>(t)].inputconc =
                (*pool)[FindGridOrFail(StringPrintf("concflux_tracer_%1d_%s", t, "input"))].grid;
    });
}

void irrigationclass::LookUpTracerStorageGrids() {
    if (flowcontrol == 0) return;
    // Kept apart from InitTracers as a call of its own. Until it has run the list is empty, and
    // MixTracers takes 0 as the concentration of groundwater.
    soilconc.assign(static_cast<std::size_t>(ntracers) + 1, nullptr);
    for (int t = 1; t <= ntracers; ++t)
        soilconc[static_cast<std::size_t>(t)] =
            (*pool)[FindGridOrFail(StringPrintf("concstor_tracer_%d_%s", t, "unsatzon_model"))].grid;
}

void irrigationclass::ReleaseTracers() {
    if (flowcontrol == 0) return;
    teilmodellklasse::ReleaseTracers();
    soilconc.clear();
}

// ---------------------------------------------------------------- time step

int irrigationclass::TypeOf(float code) const {
    // Written as a negated range test so that NaN also gives 0. With 3 types, 3.9 is cut to type
    // 3, while 4.0 and 0.9 give 0.
    if (!(code >= 1.0f && static_cast<double>(code) < ntypes + 1.0)) return 0;
    return static_cast<int>(code);
}

void irrigationclass::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    for (int t = 1; t <= ntracers; ++t) tracerstates[static_cast<std::size_t>(t)].statistic->StartStep();
    gwstat->StartStep();
    swstat->StartStep();

    PrepareRules();
    ComputeDemand();
    // SupplySurfaceWater and ArriveAtSurface index both arrays up to nzones, so each must have
    // more than nzones elements. If one is absent or too short, supply is skipped and the full
    // demand reaches the surface.
    const bool arrays = maxirrig != nullptr && maxirrigreservoirs != nullptr && !maxirrig->empty() &&
                        !maxirrigreservoirs->empty() && static_cast<int>((*maxirrig)[0].size()) > nzones &&
                        static_cast<int>((*maxirrigreservoirs)[0].size()) > nzones;
    const bool supply = nzones >= 1 && arrays;
    // Supply must be settled before the amounts are spread, and it is evaluated only when the
    // arrays are usable. The reservoir array may be overwritten with the water taken only after
    // this call, because the rescaling still reads the offered amounts from it.
    ArriveAtSurface(supply && SupplySurfaceWater());
    // The water taken from reservoirs, which routing removes from them in its next step.
    if (supply)
        for (int m = 1; m <= nzones; ++m)
            (*maxirrigreservoirs)[0][static_cast<std::size_t>(m)] = reservoirshare[static_cast<std::size_t>(m)];

    // The surface-water statistic reports the withdrawal table's sums.
    for (std::size_t z = 0; z < withdrawals.size(); ++z) {
        // The groundwater records are filled directly by ComputeDemand, but the surface-water sums
        // may have been redone by the rescaling, so they are copied only now, just before the
        // statistic closes its step.
        swzones[z].n = withdrawals[z].n;
        swzones[z].sx = withdrawals[z].sx;
        swzones[z].RelCellSum = withdrawals[z].RelCellSum;
    }
    gwstat->EndStep(year, month, day, hour);
    swstat->EndStep(year, month, day, hour);
    for (int t = 1; t <= ntracers; ++t) {
        tracerstate& ts = tracerstates[static_cast<std::size_t>(t)];
        ts.statistic->EndStep(year, month, day, hour);
        UpdateGridinfoAggregates(ts.concstorindex);
    }
}

void irrigationclass::PrepareRules() {
    // Rebuilt every step, since the table rows depend on the date. Entry 0 stays a default Rule
    // and serves all cells whose code TypeOf maps to 0.
    rules.assign(static_cast<std::size_t>(ntypes) + 1, Rule{});
    for (int p = 1; p <= ntypes; ++p) {
        const irrigationinfo& type = irrigationtable[p];
        Rule& r = rules[static_cast<std::size_t>(p)];
        r.method = type.method;
        r.origin = type.origin;
        if (type.method != 1 && type.method != 2) continue;
        // Table rows start at 1, so the usable number is one less than the vector's size; the
        // stored row count is not relied on beyond that.
        const int rows = std::min(type.tabcnt, static_cast<int>(type.month.size()) - 1);
        for (int k = 1; k <= rows; ++k)
            if (type.month[static_cast<std::size_t>(k)] == current.month &&
                type.day[static_cast<std::size_t>(k)] == current.day) {
                // The table gives amounts per day and dt is in minutes: 24 mm at a step of 60
                // minutes becomes 24 * 60 / 1440 = 1 mm. The first row with the date wins; later
                // rows for the same day are ignored.
                r.today = static_cast<float>(type.amount[static_cast<std::size_t>(k)] * dt / 1440);
                break;
            }
    }
}

void irrigationclass::BeginRun(ZoneRun& r, std::size_t z, bool groundwater) const {
    // A run sums consecutive segments of one zone in local variables. It starts from what the
    // table already holds, so a zone that turns up again in a later row goes on adding. While a
    // run is open the table's sums for that zone are out of date, so EndRun must come before
    // anything reads them.
    r.z = z;
    r.count = 0;
    r.rel = withdrawals[z].RelCellSum;
    r.swsx = withdrawals[z].sx;
    r.gwsx = groundwater ? gwzones[z].sx : 0;
}

void irrigationclass::EndRun(const ZoneRun& r, bool groundwater) {
    const double count = static_cast<double>(r.count);
    zoneinfo& w = withdrawals[r.z];
    w.n += count;
    // With weights, the run has carried the complete sum along and it replaces the old one.
    // Without weights each cell weighs 1, so the cell count is added instead.
    w.RelCellSum = relcellarea != nullptr ? r.rel : w.RelCellSum + count;
    w.sx = r.swsx;
    if (!groundwater) return;
    zoneinfo& g = gwzones[r.z];
    // Both tables get the same count and weight, because a cell served from one source counts with
    // 0 in the other. Both zone means therefore refer to the same set of cells.
    g.n = w.n;
    g.RelCellSum = w.RelCellSum;
    g.sx = r.gwsx;
}

void irrigationclass::ComputeDemand() {
    ClearSums(gwzones);
    ClearSums(withdrawals);
    belowzero = false;
    const float nodata = geometry.nodata;
    const long ncols = geometry.ncols;
    const bool weighted = relcellarea != nullptr;
    const bool daily = dt >= 1440;
    const float step = dt;
    ZoneRun run;
    float runvalue = 0;
    bool inrun = false;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const long first = std::max(1L, static_cast<long>(rowrange[i].first));
        const long last = std::min(ncols, static_cast<long>(rowrange[i].last));
        const float* zone = (*zonegrid)[i];
        const float* code = (*codes)[i];
        const float* pump = (*maxpumping)[i];
        const float* s = (*sb1)[i];
        const float* lo = (*sblow)[i];
        const float* hi = (*sbhigh)[i];
        const float* root = (*rootdepth1)[i];
        const float* weights = weighted ? (*relcellarea)[i] : nullptr;
        float* I = (*amounts)[i];
        // Segments of cells [j, e) of one zone value and one irrigation code.
        for (long j = first, e = first; j <= last; j = e) {
            const float v = zone[j];
            const float c = code[j];
            e = SegmentEnd(zone, code, j, last);
            // The negated test also catches NaN. A run stays open across such cells, since they
            // add nothing to its sums.
            if (!(v > nodata)) {
                std::fill(I + j, I + e, nodata);
                continue;
            }
            if (!inrun || v != runvalue) {
                if (inrun) EndRun(run, true);
                BeginRun(run, static_cast<std::size_t>(ZoneIndex(zonecodemap, maxzonecode, v)), true);
                runvalue = v;
                inrun = true;
                // Zone values above nodata but not above 0 are summed here, yet ArriveAtSurface
                // passes over them. The flag tells it that counts and weights have to be taken
                // anew when it rescales.
                belowzero = belowzero || !(v > 0);
            }
            const Rule& r = rules[static_cast<std::size_t>(TypeOf(c))];
            if (r.method < 1) {
                // No irrigation: 0 in both sums.
                std::fill(I + j, I + e, 0.0f);
                run.count += e - j;
                if (weighted)
                    for (long k = j; k < e; ++k) run.rel += CellWeight(weights, k);
                continue;
            }
            // The amounts of the segment, capped by the pumping capacity for groundwater, and
            // their sum; the other sum gets 0, which leaves it as it is.
            const int origin = r.origin;
            // Amounts with an origin other than 1 or 2 are still written to the grid but enter
            // neither sum, and their cells are not counted.
            const bool summed = origin == 1 || origin == 2;
            if (summed) run.count += e - j;
            double sum = origin == 1 ? run.gwsx : run.swsx;
            double rel = run.rel;
            // The callback runs before the cell is overwritten, so it can still read the amount
            // left from the previous step. Methods that build on that value need the grid to keep
            // its content between steps.
            auto segment = [&](auto amount) {
                for (long k = j; k < e; ++k) {
                    float a = amount(k);
                    if (origin == 1 && a > pump[k]) a = pump[k];
                    I[k] = a;
                    if (!summed) continue;
                    const double w = weighted ? CellWeight(weights, k) : 1.0;
                    if (weighted) rel += w;
                    sum += w * a;
                }
            };
            if (r.method == 3) {
                // Started below SBLOW, it goes on until SBHIGH (sub-daily) or SBLOW (daily).
                segment([&](long k) {
                    const float a = I[k];
                    // The amount is computed only when irrigation starts, that is when the
                    // previous one is 0, and is then held. With SBHIGH 0.30, storage 0.20 and root
                    // depth 0.5 the deficit is 0.10 * 0.5 * 1000 = 50 mm per day, or 2.08 mm in a
                    // step of 60 minutes.
                    if (s[k] < lo[k]) return a == 0 ? (hi[k] - s[k]) * root[k] * 1000.0f * step / 1440.0f : a;
                    return daily || s[k] >= hi[k] ? 0.0f : a;
                });
            } else if (r.method == 1 || r.method == 2) {
                const float today = r.today;
                segment([today](long) { return today; });
            } else {
                // Any other method from 1 up takes the amounts already in the grid as they stand;
                // groundwater cells are still capped.
                segment([&](long k) { return I[k]; });
            }
            run.rel = rel;
            (origin == 1 ? run.gwsx : run.swsx) = sum;
        }
    }
    // The last run has no following zone to close it, so without this call its sums would be lost.
    if (inrun) EndRun(run, true);
}

bool irrigationclass::SupplySurfaceWater() {
    const int n = nzones;
    // On entry this is the river water available per subbasin; on return it holds the supply
    // ratios, which ArriveAtSurface reads from the same place.
    std::vector<float>& mi = (*maxirrig)[0];
    const std::vector<float>& mr = (*maxirrigreservoirs)[0];
    auto at = [](int k) { return static_cast<std::size_t>(k); };

    // Demand and reservoir share.
    for (int m = 1; m <= n; ++m) {
        const zoneinfo& w = withdrawals[at(m)];
        // The demand is a mean over all counted cells of the zone, irrigated or not: 20 mm on a
        // quarter of equally weighted cells gives 5 mm. A zone without weight gets 0 and avoids
        // the division. With a reservoir offer of 2 mm, 2 of the 5 come from there and 3 are left
        // for the river.
        demand[at(m)] = w.RelCellSum > 0 ? w.sx / w.RelCellSum : 0.0;
        const float R = mr[at(m)];
        reservoirshare[at(m)] = R > 0 ? static_cast<float>(std::min(demand[at(m)], static_cast<double>(R))) : 0.0f;
    }

    // River withdrawals, subbasin by subbasin; the subbasins below a served one have the water
    // served less.
    const std::vector<int>* down = routingtarget != nullptr ? &routingtarget->downstream : nullptr;
    auto below = [&](int u) { return down != nullptr && at(u) < down->size() ? (*down)[at(u)] : 0; };
    for (int u = 1; u <= n; ++u) {
        const double need = demand[at(u)] - reservoirshare[at(u)];
        if (!(need > 0)) continue;
        // What can be taken is read at this subbasin's turn, so withdrawals of upstream subbasins
        // handled earlier are already deducted. Its own withdrawal is not taken off its array
        // element, because the ratio below divides the available water by the need.
        const double D = std::max(0.0, std::min(need, static_cast<double>(mi[at(u)])));
        if (riverflow != nullptr) LowerRiverflow(u, D, u);
        // A chain never has more links than subbasins.
        int links = 0;
        for (int d = below(u); d > 0 && d <= n && links < n; d = below(d), ++links) {
            // A depth over one area has to be converted to the other: 4 mm from a subbasin with a
            // share of 0.1 lowers one with a share of 0.4 by 4 * 0.1 / 0.4 = 1 mm. A share of 0 is
            // skipped to avoid dividing by it.
            const double reld = withdrawals[at(d)].rel;
            if (reld != 0)
                mi[at(d)] = std::max(0.0f, static_cast<float>(mi[at(d)] - D * withdrawals[at(u)].rel / reld));
            if (riverflow != nullptr) LowerRiverflow(d, D, u);
        }
    }

    // Supply ratios.
    bool shortofwater = false;
    for (int m = 1; m <= n; ++m) {
        const float need = static_cast<float>(demand[at(m)] - reservoirshare[at(m)]);
        float ratio = 1;
        // With 2 mm available and 5 mm needed the ratio is 0.4. Needs of practically 0 keep a
        // ratio of 1 and are not divided by.
        if (withdrawals[at(m)].sx > 0 && need > 1e-8f) ratio = mi[at(m)] / need;
        if (ratio >= 1) ratio = 1;
        mi[at(m)] = ratio;
        // The result is also true when the river covers all that the reservoir cannot, so the
        // rescaling runs although every ratio may be 1.
        if (ratio < 1 || demand[at(m)] > mr[at(m)]) shortofwater = true;
    }
    return shortofwater;
}

void irrigationclass::LowerRiverflow(int entry, double D, int u) {
    riverflow_table& e = riverflow[entry];
    if (e.routing_index == 0) return;
    // One mm on 1 km2 is 1000 m3; spread over 60 minutes that is 0.278 m3/s, which equals 1 /
    // (0.06 * 60). The product of the two rel values acts as the area of the withdrawing subbasin,
    // not of the lowered entry.
    e.flowm3s -= D * withdrawals[0].rel * withdrawals[static_cast<std::size_t>(u)].rel / (0.06 * dt);
    // The depth is derived again from the new flow with the entry's own area, so both values stay
    // consistent; below zero both are set to 0 together.
    e.flow_mm[0] = e.flowm3s / e.area * dt * 0.06;
    if (e.flow_mm[0] < 0) {
        e.flow_mm[0] = 0;
        e.flowm3s = 0;
    }
}

void irrigationclass::ArriveAtSurface(bool rescale) {
    // Rescaled, the withdrawal table is summed anew; its counts and weights stay those of the
    // demand unless cells with a zone value of 0 or less fall out.
    const bool recount = rescale && belowzero;
    if (rescale) {
        for (zoneinfo& w : withdrawals) {
            w.sx = 0;
            if (!recount) continue;
            w.n = 0;
            w.RelCellSum = 0;
        }
    }
    const std::vector<float>* mi = rescale ? &(*maxirrig)[0] : nullptr;
    const std::vector<float>* mr = rescale ? &(*maxirrigreservoirs)[0] : nullptr;
    const long ncols = geometry.ncols;
    const bool weighted = relcellarea != nullptr;
    ZoneRun run;
    float runvalue = 0;
    bool inrun = false;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const long first = std::max(1L, static_cast<long>(rowrange[i].first));
        const long last = std::min(ncols, static_cast<long>(rowrange[i].last));
        const float* zone = (*zonegrid)[i];
        const float* code = (*codes)[i];
        const float* weights = weighted ? (*relcellarea)[i] : nullptr;
        float* I = (*amounts)[i];
        float* P = (*precipitation)[i];
        for (long j = first, e = first; j <= last; j = e) {
            const float v = zone[j];
            const float c = code[j];
            e = SegmentEnd(zone, code, j, last);
            // Unlike in the demand pass, zone values of 0 or less are left out here: they get
            // neither rain added nor tracers mixed.
            if (!(v > 0)) continue;
            if (!inrun || v != runvalue) {
                if (inrun && rescale) EndRun(run, false);
                // The zone index is needed even without rescaling, since MixTracers uses it to
                // find the river concentration and the zone sums.
                run.z = static_cast<std::size_t>(ZoneIndex(zonecodemap, maxzonecode, v));
                if (rescale) BeginRun(run, run.z, false);
                runvalue = v;
                inrun = true;
            }
            const int p = TypeOf(c);
            const Rule& r = rules[static_cast<std::size_t>(p)];
            if (rescale) {
                // Only surface water is short: groundwater cells keep their amounts and, like
                // cells without irrigation, count 0.
                const int origin = r.method >= 1 ? r.origin : 0;
                if (origin == 2) {
                    const std::size_t z = run.z;
                    const float ratio = (*mi)[z];
                    const float R = (*mr)[z];
                    const double f = R > 0 ? std::min(1.0, reservoirshare[z] / static_cast<double>(R)) : 0.0;
                    // Without a reservoir offer both share and f are 0 and the cell gets its
                    // amount times the ratio: 5 mm at 0.4 becomes 2 mm. The test keeps 0 / 0 out
                    // when the offer and the ratio are both 0.
                    const double share = R + ratio > 0 ? static_cast<double>(R) / (R + ratio) : 0.0;
                    double sum = run.swsx;
                    for (long k = j; k < e; ++k) {
                        const double a = I[k];
                        I[k] = static_cast<float>(share * a * f + (1 - share) * a * ratio);
                        sum += (weighted ? CellWeight(weights, k) : 1.0) * I[k];
                    }
                    run.swsx = sum;
                }
                // The condition mirrors the counting in ComputeDemand, so the recounted sums
                // differ from the first ones only by the cells left out.
                if (recount && (origin == 2 || origin == 1 || r.method < 1)) {
                    run.count += e - j;
                    if (weighted)
                        for (long k = j; k < e; ++k) run.rel += CellWeight(weights, k);
                }
            }
            // Cells without a type keep their precipitation and tracer values. A type whose method
            // is below 1 does go on, with an amount of 0, so its tracer concentration is still
            // set.
            if (p == 0) continue;
            // Tracers have to be mixed before the irrigation is added to the precipitation,
            // because the mixing needs rain and irrigation as separate amounts.
            if (ntracers > 0)
                for (long k = j; k < e; ++k)
                    MixTracers(i, k, static_cast<int>(run.z), r.origin, I[k], P[k], weighted ? weights[k] : 1.0);
            for (long k = j; k < e; ++k) P[k] += I[k];
        }
    }
    if (inrun && rescale) EndRun(run, false);
}

void irrigationclass::MixTracers(long i, long j, int z, int origin, float a, float P, double w) {
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t k = static_cast<std::size_t>(t);
        tracerstate& ts = tracerstates[k];
        const float in = ts.inputconc != nullptr ? (*ts.inputconc)[i][j] : 0.0f;
        float& c = ts.concflux[i][j];
        if (a > 0) {
            if (origin == 1) {
                // Groundwater brings the concentration of the soil storage grid, river water that
                // of the zone's element in routing's array. A concentration that is not available
                // counts as 0, so the irrigation then dilutes the rain.
                const FloatMatrix* sc = k < soilconc.size() ? soilconc[k] : nullptr;
                c = static_cast<float>(WeightedMean(in, sc != nullptr ? (*sc)[i][j] : 0.0f, P, a));
            } else if (origin == 2) {
                const float river =
                    maxirrig != nullptr && k < maxirrig->size() ? (*maxirrig)[k][static_cast<std::size_t>(z)] : 0.0f;
                c = static_cast<float>(WeightedMean(in, river, P, a));
            }
        } else {
            // Without irrigation the rain's concentration passes unchanged, and a cell without any
            // water gets 0.
            c = P > 0 ? in : 0.0f;
        }
        ts.concstor[i][j] = c;
        if (tracertable[t].statcode <= 1000) continue;
        zoneinfo& acc = ts.zones[static_cast<std::size_t>(z)];
        const double Q = static_cast<double>(a) + P;
        // Concentrations are weighted by water, so that sx / RelCellSum is the mean concentration
        // of the zone: 10 mm at 2 and 30 mm at 4, each with weight 1, give 140 / 40 = 3.5.
        acc.sx += w * c * Q;
        acc.n += Q;
        acc.RelCellSum += w * Q;
    }
}

// ---------------------------------------------------------------- output and end of run

void irrigationclass::FlushBuffers() {
    if (flowcontrol == 0) return;
    if (gwstat) gwstat->FlushRows();
    if (swstat) swstat->FlushRows();
    // Counting by the vector's size makes this work without tracers too; index 0 belongs to no
    // tracer.
    for (std::size_t t = 1; t < tracerstates.size(); ++t)
        if (tracerstates[t].statistic) tracerstates[t].statistic->FlushRows();
}

void irrigationclass::ReleaseMemory() {
    if (flowcontrol != 0) {
        for (auto* s : {&gwstat, &swstat}) {
            // The statistics go first, as they were built on the addresses of the zone records
            // that are freed next. Swapping with an empty container gives the memory back, which
            // clear() need not do.
            if (*s) (*s)->Destroy();
            s->reset();
        }
        for (auto* z : {&gwzones, &swzones, &withdrawals}) std::vector<zoneinfo>().swap(*z);
        std::vector<double>().swap(demand);
        std::vector<float>().swap(reservoirshare);
        std::string().swap(gwstatfile);
        std::string().swap(swstatfile);
    }
    // These point to objects owned elsewhere, so they are only forgotten and not freed, whatever
    // the flow control.
    riverflow = nullptr;
    qg = nullptr;
    maxirrig = nullptr;
    maxirrigreservoirs = nullptr;
    routingtarget = nullptr;
    abfrel = nullptr;
    modelobject::ReleaseMemory();
}
