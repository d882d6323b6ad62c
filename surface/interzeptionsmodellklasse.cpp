/*
 * Computes how much arriving water vegetation holds back, how much of that evaporates and how much
 * passes on, for the cells of each zone and each time step. The constructor reads the control
 * file, looks up the input grids and registers storage, evaporation and throughfall for every
 * layer, with index 0 as the cell total. RunTimeStep then marks the cells outside the zones and
 * hands each zone to ComputeZone, which picks the one-layer or the layered calculation. Storage
 * carries over from step to step, and the potential transpiration grids are reduced in place.
 * InitTracers must follow a successful set-up, and ReleaseMemory ends the use.
 */
#include "surface/interzeptionsmodellklasse.h"

#include <algorithm>
#include <new>
#include <ostream>

#include "framework/EndStateMarks.h"
#include "framework/StringHelpers.h"
#include "settings/GlacierCells.h"
#include "settings/landuseinfo.h"
#include "settings/multilayerinfo.h"
#include "surface/LayerPresent.h"

namespace {

// Indexed by the quantity q, like kTitles, so both must keep the order of the Quantity values.
// With the layer number appended, layer 1 registers "throughfall1" and titles its statistic
// "throughfall_in_mm_layer_1_".
const char* const kGridNames[] = {"interception_storage", "interception_evaporation", "throughfall"};
const char* const kTitles[] = {"interception_storage_in_mm_layer_", "interception_evaporation_in_mm_layer_",
                               "throughfall_in_mm_layer_"};
// Statistics are built and written in this order.
constexpr int kStatisticOrder[] = {1, 0, 2};

// The weight of a cell in the statistics: its "RelCellArea" value, 1 without one.
double CellWeight(const float* weights, long col) {
    // A value of -9999 or below counts as missing and gives weight 1. A weight of 0 is kept: such
    // a cell still raises the cell count n but adds nothing to the weighted sums.
    if (weights != nullptr && static_cast<double>(weights[col]) > -9999.0) return weights[col];
    return 1;
}

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(int& status, std::ostream& logstream,
                                                     std::vector<statinfo>* reg, int capacity,
                                                     const std::string& name, const SubmodelSettings& settings)
    : teilmodellklasse(logstream) {
    // SetUp leaves by throwing integers such as 11 and 12; what Construct returns becomes the
    // caller's status.
    status = 0;
    status = Construct([&] { SetUp(name, reg, capacity, settings); });
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() = default;

// ---------------------------------------------------------------- set-up

void interzeptionsmodellklasse::SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity,
                                      const SubmodelSettings& s) {
    // The order matters: the section head decides whether the model runs at all, the layer count
    // sizes the vector, and the names read by ReadSettings are needed before the names per layer
    // can be formed. When this returns early, layers stays empty.
    ReadSectionHead(name, reg, capacity, s);
    if (flowcontrol == 0 || zonecodemap == nullptr) return;
    log << "file interzep, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    // Without a multilayer table, or with a code below 1 in its entry 0, there is one layer. A
    // layer count below 1 in entry 1 is raised to 1, so layers holds at least two elements, the
    // total and layer 1.
    nlayers = multilayer != nullptr && multilayer[0].code >= 1 ? std::max(multilayer[1].layercount, 1) : 1;
    layers.resize(static_cast<std::size_t>(nlayers) + 1);
    ReadSettings();
    for (int k = 1; k <= nlayers; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        for (int q = 0; q < kQuantities; ++q) {
            l.gridfiles[q] = LayerFileName(gridnames[q], k);
            l.statfiles[q] = LayerFileName(statnames[q], k);
        }
    }
    // The total keeps the file names exactly as read; only layers 1 and up get names derived by
    // LayerFileName.
    layers[0].gridfiles = gridnames;
    layers[0].statfiles = statnames;

    if (!controlfile.Close()) {
        log << "Steuerdatei " << controlfilepath << " laesst sich nicht schliessen\n";
        throw 11;
    }
    LookUpGrids();
    RegisterLayers();
    // This grid is optional: index 0 means not found, icefirn is then not set here, and a null
    // icefirn makes the time step treat no cell as glacier.
    if (const int k = FindGrid("ice_firn"); k != 0) icefirn = (*pool)[k].grid;
}

// Reads the values strictly in the order of the control file section: method, then grid name,
// write code and statistic name with code for throughfall, evaporation and storage in turn, then
// SIdicke and readgrid. Moving a call here changes the expected file format.
void interzeptionsmodellklasse::ReadSettings() {
    ControlFile& f = controlfile;
    std::string& b = linebuffer;
    ReadValue(f, "%d", method, " method for ", b);
    ReadValue(f, "%s", gridnames[kThroughfall], "Name des Abflussgrids fuer ", b);
    ReadValue(f, "%d", writecodes[kThroughfall], "Writegrid Abfluss fuer ", b);
    ReadTwoValues(f, "%s%d", statnames[kThroughfall], statcodes[kThroughfall], "Name des Qstatfiles fuer ", b);
    ReadValue(f, "%s", gridnames[kEvaporation], "Name des EIgrids fuer ", b);
    ReadValue(f, "%d", writecodes[kEvaporation], "Writegrid EI fuer ", b);
    ReadTwoValues(f, "%s%d", statnames[kEvaporation], statcodes[kEvaporation], "Name des EIstatfiles fuer ", b);
    ReadValue(f, "%s", gridnames[kStorage], "Name des SIgrids fuer ", b);
    ReadValue(f, "%d", writecodes[kStorage], "Writegrid SI fuer ", b);
    ReadTwoValues(f, "%s%d", statnames[kStorage], statcodes[kStorage], "Name des SIstatfiles fuer ", b);
    ReadValue(f, "%f", SIdicke, "SIdicke fuer ", b);
    // A negative storage per leaf area would make the storage negative and the throughfall
    // larger than the water that arrives.
    if (SIdicke < 0) ControlFileError("SIdicke fuer ", objectname);
    ReadValue(f, "%d", readgrid, "Einleseparameter fuer Speichergrids fuer ", b);
}

// Fetches the input grids once, so the time step works on stored pointers. The vectors are indexed
// by layer; land use, leaf area and cover have no total, so their element 0 stays null and must
// not be dereferenced.
void interzeptionsmodellklasse::LookUpGrids() {
    const std::size_t n = static_cast<std::size_t>(nlayers) + 1;
    landusegrids.assign(n, nullptr);
    leafareagrids.assign(n, nullptr);
    covergrids.assign(n, nullptr);
    pottranspiration.assign(n, nullptr);
    potinterception.assign(n, nullptr);
    auto grid = [&](const std::string& name) { return (*pool)[FindGridOrFail(name)].grid; };
    for (std::size_t k = 1; k < n; ++k) {
        const std::string s = std::to_string(k);
        landusegrids[k] = grid("landuse" + s);
        leafareagrids[k] = grid("leaf_area_index" + s);
        covergrids[k] = grid("vegetation_coverage_degree" + s);
    }
    // Starts at 0, unlike the loop above, because both potentials also exist as a cell total,
    // which the calculation reduces along with the layers.
    for (std::size_t k = 0; k < n; ++k) {
        const std::string s = std::to_string(k);
        pottranspiration[k] = grid("pot_transpiration" + s);
        potinterception[k] = grid("potential_InterceptionEvap" + s);
        grid("real_transpiration" + s);  // required of the evapotranspiration model
    }
    inputwater = (*pool)[FindGridOfThree("snowcover_outflow", "precipitation", "ungueltiger_Name")].grid;
    // Only the presence of the grid is required; the result is not used.
    FindGridOrFail("[elevation_model]");
}

// Creates one zone statistic with its records, nzones + 1 of them so that zone numbers 0 to nzones
// index directly. The statistic is given zones.data(), so the vector must not be resized while the
// statistic lives. A nonzero status from the constructor is thrown on to end the set-up.
std::unique_ptr<zonalstatistic> interzeptionsmodellklasse::NewStatistic(std::vector<zoneinfo>& zones, int code,
                                                                        const std::string& file,
                                                                        const std::string& title) {
    try {
        zones.assign(static_cast<std::size_t>(nzones) + 1, zoneinfo{});
    } catch (const std::bad_alloc&) {
        Fatal(1);
    }
    // Without a zone table the records keep their zero start values.
    for (int z = 0; z <= nzones && zonetable != nullptr; ++z) {
        zones[static_cast<std::size_t>(z)].zonenwert = zonetable[z].zonenwert;
        zones[static_cast<std::size_t>(z)].rel = zonetable[z].rel;
    }
    int st = 0;
    auto statistic = std::make_unique<zonalstatistic>(st, log, relcellarea, geometry.nrows, geometry.ncols,
                                                      zones.data(), nzones, code, 5, file, noutput, outputcodes);
    if (st != 0) throw st;
    statistic->WriteHeader(title, objectname, statreg, statcapacity);
    return statistic;
}

// Creates the three grids of every layer and of the total, enters them in the pool and builds
// their statistics. RegisterGrid gets the address of a matrix that lives inside layers, so that
// vector must not be resized afterwards.
void interzeptionsmodellklasse::RegisterLayers() {
    const int first = pool->FirstWithoutName();
    // The entries are taken one after another from the first unnamed one, so there must be room
    // for all of them before any is filled. With two layers that is 3 * (2 + 1) = 9 entries.
    if (first == gridpool::kFull || first + kQuantities * (nlayers + 1) > gridpool::kFull) {
        log << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridpool::kFull << " setzen!\n";
        throw 12;
    }
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    int entry = first;
    for (int k = 0; k <= nlayers; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        for (int q = 0; q < kQuantities; ++q) {
            FloatMatrix& g = l.grids[q];
            // Only storage is a state worth reading back; evaporation and throughfall are computed
            // anew in each step. The state object has to live until ReadGrid has returned, hence
            // its place in this block.
            if (readgrid == 1 && q == kStorage) {
                const EndStateMarks::StateRead state;
                ReadGrid(l.gridfiles[q], g, 1, true, true);
            } else {
                g = matrix(0, nrows, 0, ncols);
                for (long i = 1; i <= nrows; ++i) {
                    const float* zone = (*zonegrid)[i];
                    float* row = g[i];
                    // Cells in a zone start with 0, the others with nodata. For storage this is
                    // the lasting mark, since RunTimeStep rewrites only evaporation and
                    // throughfall outside the zones.
                    for (long j = 1; j <= ncols; ++j) row[j] = zone[j] == nodata ? nodata : 0.0f;
                }
            }
            RegisterGrid(entry, l.gridfiles[q], &g, nullptr, 1, kGridNames[q] + std::to_string(k), writecodes[q]);
            l.index[q] = entry++;
        }
        for (int q : kStatisticOrder)
            l.stats[q] = NewStatistic(l.zones[q], statcodes[q], l.statfiles[q], StringPrintf("%s%d_", kTitles[q], k));
    }
}

// ---------------------------------------------------------------- tracers

void interzeptionsmodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                            int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
    if (status != 0) return;
    // Collects what the cell loops need of each tracer in one compact record. Tracers count from 1
    // and links from 0, so tracer 3 is link 2. The links hold addresses inside tracerstates and a
    // copy of the decay factor: resizing tracerstates or changing a factor later requires building
    // them again.
    status = Construct([&] {
        tracerlinks.clear();
        for (int j = 1; j <= ntracers; ++j) {
            tracerstate& ts = tracerstates[static_cast<std::size_t>(j)];
            const int k = FindGridOfThree(StringPrintf("concflux_tracer_%1d_%s", j, "snow_model"),
                                          StringPrintf("concflux_tracer_%1d_%s", j, "irrigation"),
                                          StringPrintf("concflux_tracer_%1d_%s", j, "input"));
            ts.inputconc = (*pool)[k].grid;
            const tracerinfo& t = tracertable[j];
            TracerLink link;
            link.radioactive = t.radioactive == 1;
            link.evaporating = t.evaporating == 1;
            link.statistic = t.statcode > 1000;
            link.maxconc = t.max_conc;
            link.decayfactor = ts.decayfactor;
            link.storage = &ts.concstor;
            link.flux = &ts.concflux;
            link.input = ts.inputconc;
            link.zones = ts.zones.data();
            tracerlinks.push_back(link);
        }
    });
}

void interzeptionsmodellklasse::ReleaseTracers() {
    if (flowcontrol == 0) return;
    // The links point into the tracer states, so they go before the base class releases those.
    tracerlinks.clear();
    teilmodellklasse::ReleaseTracers();
}

// ---------------------------------------------------------------- time step

void interzeptionsmodellklasse::RowPointers(long i, CellRows& r) {
    const std::size_t n = static_cast<std::size_t>(nlayers) + 1;
    r.zone = (*zonegrid)[i];
    r.input = (*inputwater)[i];
    r.icefirn = icefirn != nullptr ? (*icefirn)[i] : nullptr;
    r.weight = relcellarea != nullptr ? (*relcellarea)[i] : nullptr;
    r.landuse.resize(n);
    r.leafarea.resize(n);
    r.cover.resize(n);
    r.pt.resize(n);
    r.pe.resize(n);
    r.storage.resize(n);
    r.evaporation.resize(n);
    r.throughfall.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        // The total has no land use, leaf area or cover; these pointers stay null for index 0.
        if (k >= 1) {
            r.landuse[k] = (*landusegrids[k])[i];
            r.leafarea[k] = (*leafareagrids[k])[i];
            r.cover[k] = (*covergrids[k])[i];
        }
        r.pt[k] = (*pottranspiration[k])[i];
        r.pe[k] = (*potinterception[k])[i];
        r.storage[k] = layers[k].grids[kStorage][i];
        r.evaporation[k] = layers[k].grids[kEvaporation][i];
        r.throughfall[k] = layers[k].grids[kThroughfall][i];
    }
    // At most nine tracers are handled in the cell loops. The same bound stands in AddTracerCell,
    // SingleLayerRow and ComputeZone and must be changed in all of them together.
    const int nt = std::min(static_cast<int>(tracerlinks.size()), 9);
    for (int t = 0; t < nt; ++t) {
        r.G[t] = (*tracerlinks[t].storage)[i];
        r.F[t] = (*tracerlinks[t].flux)[i];
        r.I[t] = (*tracerlinks[t].input)[i];
    }
}

// Largest storage of a layer, or -1 when the land-use value points to no table entry. The fraction
// is cut off: with 5 entries, 5.9 still selects entry 5 and 6 is outside. A negative capacity in
// the table means that SIdicke applies, so a leaf area of 4 with SIdicke 0.3 gives 1.2. Callers
// take every negative result as no vegetation, which also covers a negative leaf area times a
// positive capacity.
float interzeptionsmodellklasse::Capacity(float position, float leafarea) const {
    const float entries = landuse != nullptr ? static_cast<float>(landuse[0].code) : 0.0f;
    if (!(position >= 1 && position < entries + 1)) return -1;
    const float cap = landuse[static_cast<int>(position)].GetIntercepCap();
    return cap >= 0 ? leafarea * cap : leafarea * SIdicke;
}

// Adds one cell value to the zone's local sums. The index k * 3 + q matches activezones, where
// null marks a statistic that is switched off.
void interzeptionsmodellklasse::Add(ZoneRecords& sums, int k, Quantity q, double weight, double value) const {
    const std::size_t at = static_cast<std::size_t>(k * kQuantities + q);
    if (activezones[at] == nullptr) return;
    zoneinfo& z = sums.stats[at];
    z.n += 1;
    z.RelCellSum += weight;
    z.sx += weight * value;
}

void interzeptionsmodellklasse::AddTracerCell(const CellRows& r, long j, ZoneRecords& sums, double weight, float S) {
    const int nt = std::min(static_cast<int>(tracerlinks.size()), 9);
    const float w = static_cast<float>(weight);
    for (int t = 0; t < nt; ++t) {
        const TracerLink& link = tracerlinks[t];
        if (!link.statistic) continue;
        zoneinfo& record = sums.tracers[static_cast<std::size_t>(t)];
        const float g = r.G[t][j];
        // For an evaporating tracer g is a concentration, so cells are weighted by their stored
        // water S as well and a dry cell counts for nothing. For the others g is an amount, for
        // which the area weight is enough.
        if (link.evaporating) {
            record.sx += w * g * S;
            record.n += S;
            record.RelCellSum += w * S;
        } else {
            record.sx += w * g;
            record.n += 1;
            record.RelCellSum += w;
        }
    }
}

// On ice the vegetation is ignored: all storage and evaporation become 0 and the input passes
// straight to the total throughfall. The throughfall of the single layers is not written, and
// ComputeZone and SingleLayerRow count such a cell in the total only.
void interzeptionsmodellklasse::GlacierCell(const CellRows& r, long j, ZoneRecords& sums, double weight) {
    for (int k = 0; k <= nlayers; ++k) {
        r.evaporation[k][j] = 0;
        r.storage[k][j] = 0;
    }
    r.throughfall[0][j] = r.input[j];
    AddTracerCell(r, j, sums, weight, r.storage[0][j]);
}

void interzeptionsmodellklasse::SingleLayerRow(const CellRows& r, long first, long last, ZoneRecords& sums) {
    const float* in = r.input;
    const float* lu = r.landuse[1];
    const float* lai = r.leafarea[1];
    const float* cover = r.cover[1];
    float* pt1 = r.pt[1];
    float* pt0 = r.pt[0];
    float* S1 = r.storage[1];
    float* E1 = r.evaporation[1];
    float* T1 = r.throughfall[1];
    float* S0 = r.storage[0];
    float* E0 = r.evaporation[0];
    float* T0 = r.throughfall[0];
    const int nt = std::min(static_cast<int>(tracerlinks.size()), 9);
    const float entries = landuse != nullptr ? static_cast<float>(landuse[0].code) : 0.0f;
    // The zone sums of the six statistics, none for those that are off.
    zoneinfo* stats[2][kQuantities] = {};
    for (int k = 0; k < 2; ++k)
        for (int q = 0; q < kQuantities; ++q) {
            const std::size_t at = static_cast<std::size_t>(k * kQuantities + q);
            if (activezones[at] != nullptr) stats[k][q] = &sums.stats[at];
        }
    auto add = [](zoneinfo* z, double weight, double value) {
        if (z == nullptr) return;
        z->n += 1;
        z->RelCellSum += weight;
        z->sx += weight * value;
    };
    for (long j = first; j <= last; ++j) {
        const double weight = CellWeight(r.weight, j);
        if (r.icefirn != nullptr && IsGlacierCell(r.icefirn[j])) {
            GlacierCell(r, j, sums, weight);
        } else {
            const float P = in[j];
            float S = S1[j];
            float pt = pt1[j];
            float E = 0;
            float T = P;
            const float position = lu[j];
            float SImax = -1;
            // The same rule as in Capacity, written out in the loop; keep the two alike. SImax
            // stays -1 when no table entry fits.
            if (position >= 1 && position < entries + 1) {
                const float cap = landuse[static_cast<int>(position)].GetIntercepCap();
                SImax = cap >= 0 ? lai[j] * cap : lai[j] * SIdicke;
            }
            if (SImax < 0) {
                // No land use of the table: no vegetation, the water passes and the storage stays.
                for (int t = 0; t < nt; ++t) {
                    const TracerLink& link = tracerlinks[t];
                    float& g = r.G[t][j];
                    if (link.radioactive) g = static_cast<float>(g * link.decayfactor);
                    r.F[t][j] = r.I[t][j];
                }
            } else {
                const float vc = cover[j];
                T = (1 - vc) * P;
                // This must run before S grows, since the mixing needs the old storage. For an
                // evaporating tracer, storage and flux hold concentrations; for the others both
                // hold amounts at this point, split in the same ratio as the water.
                for (int t = 0; t < nt; ++t) {
                    const TracerLink& link = tracerlinks[t];
                    float& g = r.G[t][j];
                    const float cin = r.I[t][j];
                    if (link.radioactive) g = static_cast<float>(g * link.decayfactor);
                    if (link.evaporating) {
                        r.F[t][j] = cin;
                        g = static_cast<float>(WeightedMean(g, cin, S, vc * P));
                    } else {
                        r.F[t][j] = cin * T;
                        g += cin * vc * P;
                    }
                }
                S += vc * P;
                // What exceeds the capacity drips off and takes tracer with it. The loop needs S
                // before it is cut and T while it is still the direct part alone, so both are
                // updated after it.
                if (S > SImax) {
                    const float X = S - SImax;
                    for (int t = 0; t < nt; ++t) {
                        const TracerLink& link = tracerlinks[t];
                        float& g = r.G[t][j];
                        float& f = r.F[t][j];
                        if (link.evaporating) {
                            f = static_cast<float>(WeightedMean(g, f, X, T));
                        } else {
                            // The overflow takes its share of the stored amount, but no more than
                            // its water can carry at maxconc. With S 9, X 7, g 18 and maxconc 1.5
                            // the share is 14 and the limit 10.5, so 10.5 moves and 7.5 stays
                            // behind.
                            const float moved =
                                S > 0 ? static_cast<float>(std::min(static_cast<double>(X / S * g), X * link.maxconc))
                                      : 0.0f;
                            g -= moved;
                            f += moved;
                        }
                    }
                    T += X;
                    S = SImax;
                }
                // Turns the collected amount back into a concentration now that T is final;
                // without throughfall it is 0.
                for (int t = 0; t < nt; ++t)
                    if (!tracerlinks[t].evaporating) r.F[t][j] = T > 0 ? r.F[t][j] / T : 0.0f;
                // Evaporation is the smaller of potential and storage. The unused potential goes
                // back into the grids below, so water evaporated here is not available again as
                // potential transpiration. Tracers are left alone: a stored concentration stays
                // the same, and a stored amount ends up in less water.
                if (pt < S) {
                    E = pt;
                    pt = 0;
                    S -= E;
                } else {
                    E = S;
                    pt -= S;
                    S = 0;
                }
            }
            // Comes after evaporation so that the weight is the storage left at the end of the
            // step. GlacierCell makes this call for its own cells.
            if (nt > 0) AddTracerCell(r, j, sums, weight, S);
            S1[j] = S;
            pt1[j] = pt;
            E1[j] = E;
            T1[j] = T;
            E0[j] = E;
            pt0[j] = pt;
            S0[j] = S;
            T0[j] = T;
            add(stats[1][kEvaporation], weight, E);
            add(stats[1][kStorage], weight, S);
            add(stats[1][kThroughfall], weight, T);
        }
        // Outside the branch, so glacier cells enter the total too.
        add(stats[0][kEvaporation], weight, E0[j]);
        add(stats[0][kStorage], weight, S0[j]);
        add(stats[0][kThroughfall], weight, T0[j]);
    }
}

// Passes the water of one cell down through the layers, from 1 to nlayers, and sums evaporation
// and storage into the total. Tracers are not mixed here. Example: 10 arrives, layer 1 has cover
// 0.6, capacity 2 and an empty store; 4 falls through directly, 6 is caught, 4 of it overflows, so
// 8 reaches the next present layer.
void interzeptionsmodellklasse::MultiLayerCell(const CellRows& r, long j, ZoneRecords& sums, double weight) {
    const float nodata = geometry.nodata;
    float E0 = 0;
    float S0 = 0;
    float& pt0 = r.pt[0][j];
    // The water reaching a layer: the throughfall of the nearest present layer above it.
    float water = r.input[j];
    for (int k = 1; k <= nlayers; ++k) {
        float& Ek = r.evaporation[k][j];
        float& Sk = r.storage[k][j];
        float& Tk = r.throughfall[k][j];
        // An absent layer loses its storage and leaves water untouched for the next one. It still
        // counts in the statistics with 0, so its zone sums cover the same cells and weights as
        // those of a present layer.
        if (!LayerPresent(r.landuse[k][j], nodata)) {
            Ek = 0;
            Tk = 0;
            Sk = 0;
            Add(sums, k, kEvaporation, weight, 0);
            Add(sums, k, kStorage, weight, 0);
            Add(sums, k, kThroughfall, weight, 0);
            continue;
        }
        const float P = water;
        const float SImax = Capacity(r.landuse[k][j], r.leafarea[k][j]);
        if (SImax < 0) {
            // No land use of the table: no vegetation, the water passes and the storage stays.
            Tk = P;
            Ek = 0;
        } else {
            const float vc = r.cover[k][j];
            Tk = (1 - vc) * P;
            Sk += vc * P;
            if (Sk > SImax) {
                Tk += Sk - SImax;
                Sk = SImax;
            }
            float& pt = r.pt[k][j];
            // Method 1 evaporates against the potential transpiration of the layer. The total
            // potential falls by the same amount, so it must be reduced before pt or Sk is set to
            // 0.
            if (method == 1) {
                if (pt < Sk) {
                    Ek = pt;
                    pt0 -= pt;
                    pt = 0;
                    Sk -= Ek;
                } else {
                    Ek = Sk;
                    pt -= Sk;
                    pt0 -= Ek;
                    Sk = 0;
                }
            } else if (method == 2) {
                // Method 2 evaporates against the separate interception potential, and d limits
                // the cut in transpiration to what pt still holds. With Sk 2, pe 1.5 and pt 1,
                // evaporation is 1.5, d is 1, pt drops to 0 rather than below it, and 0.5 stays
                // stored.
                const float pe = r.pe[k][j];
                float d = 0;
                if (pe < Sk) {
                    Ek = pe;
                    d = std::min(pe, pt);
                    Sk -= Ek;
                } else {
                    Ek = Sk;
                    d = std::min(Sk, pt);
                    Sk = 0;
                }
                pt -= d;
                pt0 -= d;
            } else {
                // Any other method fills and drains the storage but evaporates nothing.
                Ek = 0;
            }
        }
        Add(sums, k, kEvaporation, weight, Ek);
        Add(sums, k, kStorage, weight, Sk);
        Add(sums, k, kThroughfall, weight, Tk);
        E0 += Ek;
        S0 += Sk;
        water = Tk;
    }
    r.evaporation[0][j] = E0;
    r.storage[0][j] = S0;
    // What passed the lowest present layer reaches the ground (all of it on a cell without one).
    r.throughfall[0][j] = water;
}

// Runs one step: opens the statistics, computes all zones, then closes the statistics and updates
// the grid aggregates. The closing part must wait until every zone has written back its sums.
void interzeptionsmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    for (Layer& l : layers)
        for (int q : kStatisticOrder) l.stats[q]->StartStep();
    for (int j = 1; j <= ntracers; ++j) tracerstates[static_cast<std::size_t>(j)].statistic->StartStep();
    // Rebuilt in each step as a flat table, k * 3 + q, of the record arrays. Only codes above 1000
    // get a pointer; null makes the cell loops skip the statistic.
    activezones.assign(layers.size() * kQuantities, nullptr);
    for (std::size_t k = 0; k < layers.size(); ++k)
        for (int q = 0; q < kQuantities; ++q)
            if (statcodes[q] > 1000) activezones[k * kQuantities + q] = layers[k].zones[q].data();

    // Cells outside the zones first, row by row; then zone by zone, each in cell order.
    const float nodata = geometry.nodata;
#pragma omp parallel for schedule(static)
    // Each pass writes only its own row, which lets the rows run in parallel. Storage is left out
    // because it is a state and is not recomputed here.
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* zone = (*zonegrid)[i];
        for (long j = std::max<long>(rowrange[i].first, 1); j <= rowrange[i].last; ++j) {
            if (zone[j] != nodata) continue;
            for (int k = 0; k <= nlayers; ++k) {
                layers[static_cast<std::size_t>(k)].grids[kEvaporation][i][j] = nodata;
                layers[static_cast<std::size_t>(k)].grids[kThroughfall][i][j] = nodata;
            }
        }
    }
    ZoneCellRuns().ForEachZone(0, [this](int zone) { ComputeZone(zone); });

    for (Layer& l : layers) {
        // EndStep takes the date from year down to hour, the reverse of this method's own
        // parameters.
        for (int q : kStatisticOrder) l.stats[q]->EndStep(year, month, day, hour);
        UpdateGridinfoAggregates(l.index[kThroughfall]);
        UpdateGridinfoAggregates(l.index[kEvaporation]);
        UpdateGridinfoAggregates(l.index[kStorage]);
    }
    for (int j = 1; j <= ntracers; ++j) {
        tracerstate& ts = tracerstates[static_cast<std::size_t>(j)];
        ts.statistic->EndStep(year, month, day, hour);
        UpdateGridinfoAggregates(ts.concstorindex);
    }
}

// Computes all cells of one zone. The zone's records are copied into local sums, which the cell
// methods add to, and are written back once at the end. The cells come in the fixed order of the
// runs, so rounding in the sums does not depend on when other zones are computed.
void interzeptionsmodellklasse::ComputeZone(int zone) {
    const std::size_t Z = static_cast<std::size_t>(zone);
    const int nt = std::min(static_cast<int>(tracerlinks.size()), 9);
    ZoneRecords sums;
    sums.stats.resize(activezones.size());
    for (std::size_t at = 0; at < activezones.size(); ++at)
        if (activezones[at] != nullptr) sums.stats[at] = activezones[at][Z];
    for (int t = 0; t < nt; ++t)
        if (tracerlinks[static_cast<std::size_t>(t)].statistic)
            sums.tracers[static_cast<std::size_t>(t)] = tracerlinks[static_cast<std::size_t>(t)].zones[Z];

    CellRows r;
    const ZoneRuns& runs = ZoneCellRuns();
    for (const ZoneRuns::Run* run = runs.begin(zone); run != runs.end(zone); ++run) {
        RowPointers(run->row, r);
        // SingleLayerRow adds to the statistics itself, including the total, so the run must not
        // reach the Add calls below.
        if (nlayers == 1) {
            SingleLayerRow(r, run->first, run->last, sums);
            continue;
        }
        for (long j = run->first; j <= run->last; ++j) {
            const double weight = CellWeight(r.weight, j);
            if (r.icefirn != nullptr && IsGlacierCell(r.icefirn[j]))
                GlacierCell(r, j, sums, weight);
            else
                MultiLayerCell(r, j, sums, weight);
            Add(sums, 0, kEvaporation, weight, r.evaporation[0][j]);
            Add(sums, 0, kStorage, weight, r.storage[0][j]);
            Add(sums, 0, kThroughfall, weight, r.throughfall[0][j]);
        }
    }

    for (std::size_t at = 0; at < activezones.size(); ++at)
        if (activezones[at] != nullptr) PutSums(activezones[at][Z], sums.stats[at]);
    for (int t = 0; t < nt; ++t)
        if (tracerlinks[static_cast<std::size_t>(t)].statistic)
            PutSums(tracerlinks[static_cast<std::size_t>(t)].zones[Z], sums.tracers[static_cast<std::size_t>(t)]);
}

// ---------------------------------------------------------------- end of run

void interzeptionsmodellklasse::FlushBuffers() {
    if (flowcontrol == 0) return;
    for (Layer& l : layers)
        for (auto& s : l.stats)
            if (s) s->FlushRows();
    for (int j = 1; j <= ntracers; ++j) {
        tracerstate& ts = tracerstates[static_cast<std::size_t>(j)];
        if (ts.statistic) ts.statistic->FlushRows();
    }
}

// Gives everything back in the reverse sense of the set-up. Each statistic is destroyed before its
// zone records, because it was built on their address. The null checks and the index test let this
// work after a set-up that stopped halfway.
void interzeptionsmodellklasse::ReleaseMemory() {
    if (flowcontrol > 0) {
        for (Layer& l : layers) {
            for (int q : {kThroughfall, kEvaporation, kStorage}) {
                if (l.stats[q]) l.stats[q]->Destroy();
                l.stats[q].reset();
                std::vector<zoneinfo>().swap(l.zones[q]);
            }
        }
        for (Layer& l : layers) {
            for (int q : {kThroughfall, kEvaporation, kStorage}) {
                // The bounds must be those used when the matrix was created, 0 to nrows and 0 to
                // ncols. An index of 0 means that the grid was not registered; resetting it
                // prevents a second release.
                FreeFloatMatrix(l.grids[q], 0, geometry.nrows, 0, geometry.ncols);
                if (l.index[q] != 0) ReleaseGridinfoEntry(l.index[q]);
                l.index[q] = 0;
            }
        }
        // Comes last, since the pool entries were registered with addresses of matrices inside
        // layers.
        layers.clear();
        tracerlinks.clear();
    }
    modelobject::ReleaseMemory();
}
