#include "routing/irrigationclass.h"

#include <algorithm>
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
    if (weights != nullptr && static_cast<double>(weights[col]) > -9999.0) return weights[col];
    return 1;
}

// One cell value into a zone record, as a statistic adds it.
void Add(zoneinfo& z, double weight, double value) {
    z.n += 1;
    z.RelCellSum += weight;
    z.sx += weight * value;
}

void ClearSums(std::vector<zoneinfo>& zones, std::size_t from = 0) {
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
    status = Construct([&] { SetUp(name, reg, capacity, settings, irrigation); });
}

irrigationclass::~irrigationclass() = default;

// ---------------------------------------------------------------- set-up

void irrigationclass::SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity,
                            const SubmodelSettings& s, irrigationinfo* irrigation) {
    ReadSectionHead(name, reg, capacity, s);
    if (flowcontrol == 0 || zonecodemap == nullptr) return;
    LogLine(log) << "file irrigate, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    irrigationtable = irrigation;
    ntypes = irrigation != nullptr ? std::max(irrigation[0].code, 0) : 0;
    ReadTwoValues(controlfile, "%s%d", gwstatfile, gwstatcode, "name of the groundwater irrigation statfile in ",
                  linebuffer);
    ReadTwoValues(controlfile, "%s%d", swstatfile, swstatcode, "name of the surface water irrigation statfile in ",
                  linebuffer);
    if (!controlfile.Close()) {
        LogLine(log) << "Fehler beim schliessen " << controlfilepath << "\n";
        throw 11;
    }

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
        withdrawals.assign(static_cast<std::size_t>(nzones) + 1, zoneinfo{});
        demand.assign(static_cast<std::size_t>(nzones) + 1, 0.0);
        reservoirshare.assign(static_cast<std::size_t>(nzones) + 1, 0.0f);
    } catch (const std::bad_alloc&) {
        Fatal(1);
    }
    for (int z = 0; z <= nzones && zonetable != nullptr; ++z) {
        withdrawals[static_cast<std::size_t>(z)].zonenwert = zonetable[z].zonenwert;
        withdrawals[static_cast<std::size_t>(z)].rel = zonetable[z].rel;
    }
}

std::unique_ptr<zonalstatistic> irrigationclass::NewStatistic(std::vector<zoneinfo>& zones, int code,
                                                              const std::string& file, const std::string& title) {
    try {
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
    return flowcontrol == 0 || withdrawals.empty() ? nullptr : withdrawals.data();
}

void irrigationclass::SetRiverflowTable(riverflow_table* table) {
    if (flowcontrol == 0) return;
    riverflow = table;
}

void irrigationclass::SetMaxIrrigArrays(ZoneArrays* irrig, ZoneArrays* fromreservoirs) {
    if (flowcontrol == 0) return;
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
    if (!(code >= 1.0f && static_cast<double>(code) < ntypes + 1.0)) return 0;
    return static_cast<int>(code);
}

void irrigationclass::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    for (int t = 1; t <= ntracers; ++t) tracerstates[static_cast<std::size_t>(t)].statistic->StartStep();
    gwstat->StartStep();
    swstat->StartStep();

    ComputeDemand();
    if (nzones >= 1) SupplySurfaceWater();
    AddToPrecipitation();

    // The surface-water statistic reports the withdrawal table's sums.
    for (std::size_t z = 0; z < withdrawals.size(); ++z) {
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

void irrigationclass::ComputeDemand() {
    ClearSums(gwzones);
    ClearSums(withdrawals);
    const float nodata = geometry.nodata;
    const long ncols = geometry.ncols;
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
        const float* weights = relcellarea != nullptr ? (*relcellarea)[i] : nullptr;
        float* I = (*amounts)[i];
        for (long j = first; j <= last; ++j) {
            if (!(zone[j] > nodata)) {
                I[j] = nodata;
                continue;
            }
            const std::size_t z = static_cast<std::size_t>(ZoneIndex(zonecodemap, maxzonecode, zone[j]));
            const double w = CellWeight(weights, j);
            const int p = TypeOf(code[j]);
            if (p == 0 || irrigationtable[p].method < 1) {
                I[j] = 0;
                Add(gwzones[z], w, 0);
                Add(withdrawals[z], w, 0);
                continue;
            }
            const irrigationinfo& type = irrigationtable[p];
            float a = I[j];
            if (type.method == 3) {
                if (s[j] < lo[j]) {
                    if (a == 0) a = (hi[j] - s[j]) * root[j] * 1000.0f * dt / 1440.0f;
                } else if (dt >= 1440 || s[j] >= hi[j]) {
                    a = 0;
                }
            } else if (type.method == 1 || type.method == 2) {
                a = 0;
                const int rows = std::min(type.tabcnt, static_cast<int>(type.month.size()) - 1);
                for (int k = 1; k <= rows; ++k)
                    if (type.month[static_cast<std::size_t>(k)] == current.month &&
                        type.day[static_cast<std::size_t>(k)] == current.day) {
                        a = static_cast<float>(type.amount[static_cast<std::size_t>(k)] * dt / 1440);
                        break;
                    }
            }
            if (type.origin == 1) {
                if (a > pump[j]) a = pump[j];
                Add(gwzones[z], w, a);
                Add(withdrawals[z], w, 0);
            } else if (type.origin == 2) {
                Add(gwzones[z], w, 0);
                Add(withdrawals[z], w, a);
            }
            I[j] = a;
        }
    }
}

void irrigationclass::SupplySurfaceWater() {
    if (maxirrig == nullptr || maxirrigreservoirs == nullptr || maxirrig->empty() || maxirrigreservoirs->empty())
        return;
    const int n = nzones;
    std::vector<float>& mi = (*maxirrig)[0];
    std::vector<float>& mr = (*maxirrigreservoirs)[0];
    if (static_cast<int>(mi.size()) <= n || static_cast<int>(mr.size()) <= n) return;
    auto at = [](int k) { return static_cast<std::size_t>(k); };

    // Demand and reservoir share.
    for (int m = 1; m <= n; ++m) {
        const zoneinfo& w = withdrawals[at(m)];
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
        const double D = std::max(0.0, std::min(need, static_cast<double>(mi[at(u)])));
        if (riverflow != nullptr) LowerRiverflow(u, D, u);
        // A chain never has more links than subbasins.
        int links = 0;
        for (int d = below(u); d > 0 && d <= n && links < n; d = below(d), ++links) {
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
        if (withdrawals[at(m)].sx > 0 && need > 1e-8f) ratio = mi[at(m)] / need;
        if (ratio >= 1) ratio = 1;
        mi[at(m)] = ratio;
        if (ratio < 1 || demand[at(m)] > mr[at(m)]) shortofwater = true;
    }
    if (shortofwater) RescaleSurfaceWater();

    for (int m = 1; m <= n; ++m) mr[at(m)] = reservoirshare[at(m)];
}

void irrigationclass::LowerRiverflow(int entry, double D, int u) {
    riverflow_table& e = riverflow[entry];
    if (e.routing_index == 0) return;
    e.flowm3s -= D * withdrawals[0].rel * withdrawals[static_cast<std::size_t>(u)].rel / (0.06 * dt);
    e.flow_mm[0] = e.flowm3s / e.area * dt * 0.06;
    if (e.flow_mm[0] < 0) {
        e.flow_mm[0] = 0;
        e.flowm3s = 0;
    }
}

void irrigationclass::RescaleSurfaceWater() {
    const std::vector<float>& mi = (*maxirrig)[0];
    const std::vector<float>& mr = (*maxirrigreservoirs)[0];
    ClearSums(withdrawals);
    const long ncols = geometry.ncols;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const long first = std::max(1L, static_cast<long>(rowrange[i].first));
        const long last = std::min(ncols, static_cast<long>(rowrange[i].last));
        const float* zone = (*zonegrid)[i];
        const float* code = (*codes)[i];
        const float* weights = relcellarea != nullptr ? (*relcellarea)[i] : nullptr;
        float* I = (*amounts)[i];
        for (long j = first; j <= last; ++j) {
            if (!(zone[j] > 0)) continue;
            const std::size_t z = static_cast<std::size_t>(ZoneIndex(zonecodemap, maxzonecode, zone[j]));
            const double w = CellWeight(weights, j);
            const int p = TypeOf(code[j]);
            // Only surface water is short: groundwater cells keep their amounts and, like cells
            // without irrigation, count 0.
            const int origin = p != 0 && irrigationtable[p].method >= 1 ? irrigationtable[p].origin : 0;
            if (origin != 2) {
                if (p == 0 || origin == 1 || irrigationtable[p].method < 1) Add(withdrawals[z], w, 0);
                continue;
            }
            const float r = mi[z];
            const float R = mr[z];
            const double f = R > 0 ? std::min(1.0, reservoirshare[z] / static_cast<double>(R)) : 0.0;
            const double weight = R + r > 0 ? static_cast<double>(R) / (R + r) : 0.0;
            const double a = I[j];
            I[j] = static_cast<float>(weight * a * f + (1 - weight) * a * r);
            Add(withdrawals[z], w, I[j]);
        }
    }
}

void irrigationclass::AddToPrecipitation() {
    const long ncols = geometry.ncols;
    const int nt = ntracers;
    std::vector<float*> flux(static_cast<std::size_t>(nt) + 1), stor(static_cast<std::size_t>(nt) + 1);
    std::vector<const float*> input(static_cast<std::size_t>(nt) + 1), source(static_cast<std::size_t>(nt) + 1);
    for (long i = 1; i <= geometry.nrows; ++i) {
        const long first = std::max(1L, static_cast<long>(rowrange[i].first));
        const long last = std::min(ncols, static_cast<long>(rowrange[i].last));
        const float* zone = (*zonegrid)[i];
        const float* code = (*codes)[i];
        const float* I = (*amounts)[i];
        const float* weights = relcellarea != nullptr ? (*relcellarea)[i] : nullptr;
        float* P = (*precipitation)[i];
        for (std::size_t k = 1; k <= static_cast<std::size_t>(nt); ++k) {
            tracerstate& ts = tracerstates[k];
            flux[k] = ts.concflux[i];
            stor[k] = ts.concstor[i];
            input[k] = ts.inputconc != nullptr ? (*ts.inputconc)[i] : nullptr;
            const FloatMatrix* sc = k < soilconc.size() ? soilconc[k] : nullptr;
            source[k] = sc != nullptr ? (*sc)[i] : nullptr;
        }
        for (long j = first; j <= last; ++j) {
            if (!(zone[j] > 0)) continue;
            const int p = TypeOf(code[j]);
            if (p == 0) continue;
            const float a = I[j];
            if (nt > 0) {
                const int z = ZoneIndex(zonecodemap, maxzonecode, zone[j]);
                const int origin = irrigationtable[p].origin;
                const double w = weights != nullptr ? static_cast<double>(weights[j]) : 1.0;
                for (int t = 1; t <= nt; ++t) {
                    const std::size_t k = static_cast<std::size_t>(t);
                    const float in = input[k] != nullptr ? input[k][j] : 0.0f;
                    float& c = flux[k][j];
                    if (a > 0) {
                        if (origin == 1) {
                            const float from = source[k] != nullptr ? source[k][j] : 0.0f;
                            c = static_cast<float>(WeightedMean(in, from, P[j], a));
                        } else if (origin == 2) {
                            const float from = maxirrig != nullptr && k < maxirrig->size()
                                                   ? (*maxirrig)[k][static_cast<std::size_t>(z)]
                                                   : 0.0f;
                            c = static_cast<float>(WeightedMean(in, from, P[j], a));
                        }
                    } else {
                        c = P[j] > 0 ? in : 0.0f;
                    }
                    stor[k][j] = c;
                    if (tracertable[t].statcode <= 1000) continue;
                    zoneinfo& acc = tracerstates[k].zones[static_cast<std::size_t>(z)];
                    const double Q = static_cast<double>(a) + P[j];
                    acc.sx += w * c * Q;
                    acc.n += Q;
                    acc.RelCellSum += w * Q;
                }
            }
            P[j] += a;
        }
    }
}

// ---------------------------------------------------------------- output and end of run

void irrigationclass::FlushBuffers() {
    if (flowcontrol == 0) return;
    if (gwstat) gwstat->FlushRows();
    if (swstat) swstat->FlushRows();
    for (std::size_t t = 1; t < tracerstates.size(); ++t)
        if (tracerstates[t].statistic) tracerstates[t].statistic->FlushRows();
}

void irrigationclass::ReleaseMemory() {
    if (flowcontrol != 0) {
        for (auto* s : {&gwstat, &swstat}) {
            if (*s) (*s)->Destroy();
            s->reset();
        }
        for (auto* z : {&gwzones, &swzones, &withdrawals}) std::vector<zoneinfo>().swap(*z);
        std::vector<double>().swap(demand);
        std::vector<float>().swap(reservoirshare);
        std::string().swap(gwstatfile);
        std::string().swap(swstatfile);
    }
    riverflow = nullptr;
    qg = nullptr;
    maxirrig = nullptr;
    maxirrigreservoirs = nullptr;
    routingtarget = nullptr;
    abfrel = nullptr;
    modelobject::ReleaseMemory();
}
