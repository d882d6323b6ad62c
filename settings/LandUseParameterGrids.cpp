/*
 * Keeps the grids of land use parameters per vegetation layer, computed from the land use records
 * for a given day. CreateLayerGrids splits the land use grid into one code grid per layer,
 * CreateParameterGrids registers and fills the parameter grids from these, and Update then runs
 * each step: it gathers the daily mean temperature and, at the day's end, advances the phenology
 * and recomputes the parameters. ContinueFrom recomputes them for the day in force at the start.
 * With dynamic phenology, cell states live in grids that the records reach through pointers, so
 * Release detaches the records before it frees the grids.
 */
#include "settings/LandUseParameterGrids.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <string>

#include "framework/EndOfRunFiles.h"
#include "framework/ParallelErrors.h"

namespace {

const char* const kNoFreeGrid = "no free grid found in memory (at position ";

// These two keep one start day per cell in the phenostart grids. Method 5 is dynamic as well but
// keeps a start day per sample in the starttimes stacks.
bool IsPhenologyStart(int method) { return method == 3 || method == 4; }
bool IsDynamic(int method) { return method >= 3 && method <= 5; }

// The forcing of one day above a base temperature, in forcing units.
float Sigmoid(float x) {
    // An S-shaped curve that rises towards 28.4 and passes half of it, 14.2, at x = 18.4. The
    // callers subtract the base temperature and skip the call at or below it.
    return static_cast<float>(28.4 / (1.0 + std::exp(-0.185 * (static_cast<double>(x) - 18.4))));
}

// The chilling units of a day's mean temperature between the limits o1 and o2, 1 at tc.
float ChillingUnit(float T, float o1, float tc, float o2) {
    // Rises linearly from 0 at o1 to 1 at tc and falls back to 0 at o2: with -5, 5 and 15, both 0
    // and 10 degrees give 0.5. Since T lies strictly between the limits, the branch taken cannot
    // divide by zero, even if tc equals one of them.
    if (!(T > o1 && T < o2)) return 0;
    return T <= tc ? (T - o1) / (tc - o1) : (T - o2) / (tc - o2);
}

// First and last column of a row's range, clamped to the grid.
void Columns(const RowRange* rows, long r, long ncols, long& first, long& last) {
    // Without row ranges the whole row counts. A range with first behind last makes the callers'
    // column loops run zero times.
    first = rows != nullptr ? std::max(1L, static_cast<long>(rows[r].first)) : 1;
    last = rows != nullptr ? std::min(ncols, static_cast<long>(rows[r].last)) : ncols;
}

}  // namespace

LandUseParameterGrids::LandUseParameterGrids(modelobject& o, std::vector<landuseinfo>& lu,
                                             const std::vector<multilayerinfo>& ml, int& count)
    : owner(o), landuse(lu), multilayer(ml), poolcount(count) {}

// Adds the lengths of the months before to the day: 1 March is 1 + 31 + 28 = 60 with a February of
// 28 days. Clamping the month keeps the index within 1..12.
int LandUseParameterGrids::DayOfYear(long day, long month, const int* daysPerMonth) {
    const long m = std::clamp(month, 1L, 12L);
    long d = day;
    for (long k = 1; k < m; ++k) d += daysPerMonth[k];
    return static_cast<int>(d);
}

// Creates a grid of the model's size, enters it in the pool at position k and counts it. The grid
// belongs to ownedgrids; as that holds pointers, the returned address stays valid while more grids
// are added, until Release.
FloatMatrix* LandUseParameterGrids::RegisterAt(int k, const std::string& name, FloatArray3D* stack, int layers,
                                               int code) {
    const GridGeometry& g = owner.GetGeometry();
    ownedgrids.push_back(std::make_unique<FloatMatrix>(owner.matrix(1, g.nrows, 1, g.ncols)));
    FloatMatrix* grid = ownedgrids.back().get();
    owner.RegisterGrid(k, name, grid, stack, layers, name, code);
    ++poolcount;
    return grid;
}

// Turns a code grid's value into an index of the land use table, 0 meaning no land use. With
// records 1..3 a value of 3.7 gives 3 and 4.0 gives 0. The range is tested before the cast because
// a float that does not fit an int must not be converted; NaN fails the test too.
int LandUseParameterGrids::PositionOf(float value) const {
    const float nodata = owner.GetGeometry().nodata;
    const float n = static_cast<float>(landuse.empty() ? 0 : landuse.size() - 1);
    if (!(value > nodata) || !(value >= 1 && value < n + 1)) return 0;
    return static_cast<int>(value);
}

// ---------------------------------------------------------------- layer grids

void LandUseParameterGrids::CreateLayerGrids(std::vector<FloatMatrix*>& layers) {
    // The values of the "landuse" grid are positions in the multilayer table; each layer grid
    // receives the land use code that the entry names for its layer.
    gridpool& pool = *owner.GetGridPool();
    const int kl = owner.FindGrid("landuse");
    FloatMatrix* source = kl != 0 ? pool[kl].grid : nullptr;
    // The first entry decides how many layer grids exist for the whole table.
    const int n = multilayer.size() > 1 ? multilayer[1].layercount : 1;
    layers.assign(static_cast<std::size_t>(n) + 1, nullptr);
    layers[0] = source;
    // Without a source grid the layer pointers stay null, which CreateParameterGrids takes as the
    // sign to do nothing.
    if (source == nullptr) return;

    const int first = pool.FirstWithoutFileName();
    if (first >= gridpool::kFull) {
        owner.GetLog() << kNoFreeGrid << gridpool::kFull << ")\n";
        throw 12;
    }
    const GridGeometry& g = owner.GetGeometry();
    const float nodata = g.nodata;
    const FloatMatrix& zone = *pool[1].grid;
    const float entries = static_cast<float>(multilayer.size() - 1);
    for (int k = 1; k <= n; ++k) {
        FloatMatrix* grid = RegisterAt(first + k - 1, "landuse" + std::to_string(k));
        layers[static_cast<std::size_t>(k)] = grid;
        for (long r = 1; r <= g.nrows; ++r) {
            const float* z = zone[r];
            const float* s = (*source)[r];
            float* out = (*grid)[r];
            for (long c = 1; c <= g.ncols; ++c) {
                // A multilayer position outside the table leaves the cell without land use.
                if (!(z[c] > nodata) || !(s[c] >= 1 && s[c] < entries + 1)) {
                    out[c] = nodata;
                    continue;
                }
                const multilayerinfo& m = multilayer[static_cast<std::size_t>(s[c])];
                // An entry with fewer layers than the first one gets -9999 in the rest. PositionOf
                // turns that into 0, so such a layer has no land use in the cell.
                out[c] = k <= m.layercount && static_cast<std::size_t>(k) < m.layercodes.size()
                             ? static_cast<float>(m.layercodes[static_cast<std::size_t>(k)])
                             : -9999.0f;
            }
        }
    }
}

// ---------------------------------------------------------------- parameter grids at start-up

void LandUseParameterGrids::CreateParameterGrids(int n, const std::vector<FloatMatrix*>& layers, const Date& start,
                                                 const Frame& frame) {
    std::ostream& log = owner.GetLog();
    log << "1\n";
    startfiles.clear();
    // Leaves before ready is set, so that Update and ContinueFrom do not touch parameter grids
    // that were not created.
    if (layers.size() < 2 || layers[1] == nullptr || n < 1) return;
    // No more layers than there are code grids. The arrays get one element more, so that layer k
    // is element k and element 0 stays unused.
    nlayers = std::min(n, static_cast<int>(layers.size()) - 1);
    layergrids = layers;
    const std::size_t size = static_cast<std::size_t>(nlayers) + 1;
    for (std::vector<FloatMatrix*>* a : {&rootdepth, &cover, &leafarea, &canopy, &interception, &roughness})
        a->assign(size, nullptr);

    maxn = 0;
    dynamic = dynamic3 = false;
    // One record is enough to switch a feature on for the whole grid: methods 3 to 5 need the
    // state grids, method 5 also the stacks. All stacks share the depth of the record with the
    // most samples.
    for (std::size_t i = 1; i < landuse.size(); ++i) {
        maxn = std::max(maxn, landuse[i].samplecount);
        dynamic = dynamic || IsDynamic(landuse[i].method);
        dynamic3 = dynamic3 || landuse[i].method == 5;
    }
    // Has to come before FillLayer, which may clear the dormant flag again for cells with a known
    // chilling sum.
    for (std::size_t i = 1; i < landuse.size(); ++i)
        if (IsPhenologyStart(landuse[i].method)) landuse[i].UpdateDormancy(start.day, start.month, start.year);
    if (dynamic)
        for (std::vector<FloatMatrix*>* a : {&forcingsum, &phenostart, &chilling, &forcingthreshold})
            a->assign(size, nullptr);
    if (dynamic3) starttimes.assign(size, nullptr);

    gridpool& pool = *owner.GetGridPool();
    // The albedo is the one parameter grid not created here: it must be in the pool already and is
    // written in place.
    const int ka = owner.FindGrid("albedo");
    if (ka == 0 || pool[ka].grid == nullptr) {
        log << "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
               "variable grid (there, it can be created automatically)";
        throw 12;
    }
    albedo = pool[ka].grid;
    starttimesindex = 0;
    starttimesfile.clear();

    // The running pool position for the grids registered below, so their order in the pool follows
    // the order of these calls.
    int p = pool.FirstWithoutFileName();
    if (p >= gridpool::kFull) {
        log << kNoFreeGrid << gridpool::kFull << ")\n";
        throw 12;
    }
    evaporation = RegisterAt(p++, "SurfaceEvaporationResistance");
    if (dynamic) temperatureavg = RegisterAt(p++, "TemperatureAVG");

    const GridGeometry& g = owner.GetGeometry();
    // The start day counted in the frame's calendar; it decides which sample days of method 5
    // already lie behind the start.
    const int D0 = DayOfYear(start.day, start.month, frame.daysPerMonth);
    for (int k = 1; k <= nlayers; ++k) {
        const std::size_t K = static_cast<std::size_t>(k);
        const auto named = [k](const char* base) { return base + std::to_string(k); };
        rootdepth[K] = RegisterAt(p++, named("root_depth"));
        cover[K] = RegisterAt(p++, named("vegetation_coverage_degree"));
        leafarea[K] = RegisterAt(p++, named("leaf_area_index"));
        canopy[K] = RegisterAt(p++, named("SurfaceCanopyResistance"));
        interception[K] = RegisterAt(p++, named("SurfaceIntercepResistance"));
        roughness[K] = RegisterAt(p++, named("RoughnessLength"));

        if (dynamic) {
            // A state grid read as a standard or variable grid is taken as it is.
            // A created one starts at its value for "unknown": 0 for the sums, -1 for the start day
            // and the threshold, so that the record's start rule and F* apply.
            struct State {
                std::vector<FloatMatrix*>* array;
                const char* base;
                float unknown;
            };
            const State state[] = {{&forcingsum, "SumOfForcingUnits", 0.0f},
                                   {&phenostart, "Pheno_start", -1.0f},
                                   {&chilling, "SumOfChillingUnits", 0.0f},
                                   {&forcingthreshold, "FStar_ForcingThreshold", -1.0f}};
            for (const State& st : state) {
                const std::string name = named(st.base);
                // A grid found in the pool is shared, not owned. Its values are kept, which lets a
                // run go on from stored states; FillLayer replaces only the negative ones.
                const int kf = owner.FindGrid(name);
                if (kf != 0 && pool[kf].grid != nullptr) {
                    (*st.array)[K] = pool[kf].grid;
                    continue;
                }
                FloatMatrix* grid = RegisterAt(p++, name);
                // Columns count from 1, so the end pointer lies one behind column ncols.
                for (long r = 1; r <= g.nrows; ++r) std::fill((*grid)[r] + 1, (*grid)[r] + g.ncols + 1, st.unknown);
                (*st.array)[K] = grid;
            }
        }

        int stackindex = 0;
        if (dynamic3) {
            const std::string name = named("MultipleStartTimes");
            stackindex = owner.FindGrid(name);
            // A stack that was read in is checked but not refilled, so the start days it brings
            // remain in force. A new one is filled from the records.
            if (stackindex != 0) {
                starttimes[K] = FindStartTimes(stackindex, name);
            } else {
                // Element 0 of a cell holds the forcing threshold last reached, elements 1..maxn
                // the start days of the samples; hence maxn + 1 layers.
                ownedstacks.push_back(
                    std::make_unique<FloatArray3D>(owner.Alloc3DFloat(0, g.nrows, 0, g.ncols, maxn + 1)));
                starttimes[K] = ownedstacks.back().get();
                stackindex = p++;
                RegisterAt(stackindex, name, starttimes[K], maxn + 1, 3);
                // Only a layer 1 stack created here is remembered, and EndStackFile names a file
                // only for that one.
                if (k == 1) {
                    starttimesindex = stackindex;
                    starttimesfile = name;
                }
                FillStartTimes(k, D0);
            }
        }

        // The records get the addresses of the arrays, not of single grids, so one assignment
        // serves all layers, including those whose grids are added in later passes. This object
        // must therefore stay in place until Release. It is done before the first FillLayer, which
        // calls the records' day functions.
        if (k == 1) {
            for (std::size_t i = 1; i < landuse.size(); ++i) {
                landuseinfo& r = landuse[i];
                if (!IsDynamic(r.method)) continue;
                r.phenostart = &phenostart;
                r.forcingthreshold = &forcingthreshold;
                r.forcingsum = &forcingsum;
                r.starttimes = dynamic3 ? &starttimes : nullptr;
                r.maxn = maxn;
            }
        }

        // The state grids of this layer must exist by now, since their values are read and
        // completed here.
        FillLayer(k, start);

        const auto write = [&](const std::string& file, FloatMatrix& grid) {
            // The name is noted before the file is written, so startfiles also holds a file whose
            // writing fails.
            startfiles.push_back(file);
            owner.WriteFloatGrid(file, grid);
        };
        write(named("root_depth"), *rootdepth[K]);
        write(named("vegetation_coverage_degree"), *cover[K]);
        write(named("leaf_area_index"), *leafarea[K]);
        write(named("SurfaceCanopyResistance"), *canopy[K]);
        write(named("SurfaceIntercepResistance"), *interception[K]);
        if (dynamic3) {
            startfiles.push_back(pool[stackindex].filename + "_Start");
            owner.WriteStackGrid(startfiles.back(), *starttimes[K], maxn + 1);
        }
        if (k == 1) write("SurfaceEvaporationResistance", *evaporation);
        write(named("RoughnessLength"), *roughness[K]);
    }
    // Set last: an error thrown above leaves the grids unused by the later steps.
    ready = true;
}

// Accepts a stack from the pool only if all later accesses fit: exactly maxn + 1 layers, and
// enough rows, columns and elements per cell for the indices up to nrows, ncols and maxn. The
// tests run in an order that looks into the stack only after it is known to exist; a misfit is
// error 33.
FloatArray3D* LandUseParameterGrids::FindStartTimes(int k, const std::string& name) {
    const gridinfo& e = (*owner.GetGridPool())[k];
    const GridGeometry& g = owner.GetGeometry();
    bool fits = e.stack != nullptr && e.layers == maxn + 1 && e.stack->nh() >= g.nrows;
    for (long r = 1; fits && r <= g.nrows; ++r)
        fits = (*e.stack)[r].nrh() >= g.ncols && (*e.stack)[r].nch() >= maxn + 1;
    if (!fits) {
        owner.GetLog() << "the grid " << name << " in memory is not a stack of the layers 0 to " << maxn + 1
                       << " of the sample days for the dynamic phenology\n";
        throw 33;
    }
    return e.stack;
}

// Gives each sample of a cell its start day, or -1 when the day has still to be found by the
// forcing sum, or nodata beyond the record's own samples. D0 is the day of the year at the start.
void LandUseParameterGrids::FillStartTimes(int k, int D0) {
    const gridpool& pool = *owner.GetGridPool();
    const GridGeometry& g = owner.GetGeometry();
    const float nodata = g.nodata;
    const FloatMatrix& zone = *pool[1].grid;
    const FloatMatrix& dem = *pool[2].grid;
    const FloatMatrix& lay = *layergrids[static_cast<std::size_t>(k)];
    FloatArray3D& stack = *starttimes[static_cast<std::size_t>(k)];
    for (long r = 1; r <= g.nrows; ++r) {
        const float* z = zone[r];
        const float* el = dem[r];
        const float* l = lay[r];
        const FloatMatrix& cells = stack[r];
        for (long c = 1; c <= g.ncols; ++c) {
            float* q = cells[c];
            const int p = z[c] > nodata ? PositionOf(l[c]) : 0;
            if (p == 0) {
                for (int s = 1; s <= maxn; ++s) q[s] = nodata;
                continue;
            }
            const landuseinfo& rec = landuse[static_cast<std::size_t>(p)];
            const bool forced = rec.method == 5;
            q[0] = 0;
            for (int s = 1; s <= maxn; ++s) {
                if (s > rec.samplecount) {
                    q[s] = nodata;
                    continue;
                }
                const std::size_t S = static_cast<std::size_t>(s);
                // Only samples of method 5 that have a threshold and lie behind the start are left
                // open. The others get the table day shifted by altitude: day 110 with AltDep 0.25
                // at 443 m gives 0.25 * 43 = 10.75, cut to 10, hence day 120. Below 400 m a
                // positive AltDep makes the day earlier.
                if (forced && rec.ForcingThreshold[S] >= 0 && rec.JulDays[S] > D0)
                    q[s] = -1;
                else
                    q[s] = static_cast<float>(
                        rec.JulDays[S] +
                        std::trunc(static_cast<double>(rec.AltDep[S]) * (static_cast<double>(el[c]) - 400.0)));
                // Samples are visited in ascending order, so the threshold of the last one reached
                // by the start day remains.
                if (forced && rec.JulDays[S] <= D0 && rec.ForcingThreshold[S] > 0) q[0] = rec.ForcingThreshold[S];
            }
        }
    }
}

// Computes the start values of one layer over the full width of the grid, without the row ranges
// that the daily update uses. Unknown phenology states are completed first, because the records'
// day functions are called for the same cell right after.
void LandUseParameterGrids::FillLayer(int k, const Date& start) {
    const gridpool& pool = *owner.GetGridPool();
    const GridGeometry& g = owner.GetGeometry();
    const float nodata = g.nodata;
    const std::size_t K = static_cast<std::size_t>(k);
    const FloatMatrix& zone = *pool[1].grid;
    const FloatMatrix& dem = *pool[2].grid;
    const FloatMatrix& lay = *layergrids[K];
    // Rows side by side: each cell's values depend on that cell alone. With dynamic phenology a
    // cell may wake its land use's record, so those rows keep their order.
    ParallelErrors errors(static_cast<std::size_t>(std::max(g.nrows, 0)) + 1);
#pragma omp parallel for schedule(static) if (!dynamic)
    for (long r = 1; r <= g.nrows; ++r) errors.Run(static_cast<std::size_t>(r), [&] {
        const float* z = zone[r];
        const float* el = dem[r];
        const float* l = lay[r];
        float* rd = (*rootdepth[K])[r];
        float* vc = (*cover[K])[r];
        float* lai = (*leafarea[K])[r];
        float* rc = (*canopy[K])[r];
        float* ri = (*interception[K])[r];
        float* z0 = (*roughness[K])[r];
        // Evaporation resistance and albedo exist once for all layers and come from layer 1; for
        // the other layers the pointers stay null and guard the writes below. The state pointers
        // are null without dynamic phenology in the same way.
        float* ev = k == 1 ? (*evaporation)[r] : nullptr;
        float* al = k == 1 ? (*albedo)[r] : nullptr;
        float* F = dynamic ? (*forcingsum[K])[r] : nullptr;
        float* P = dynamic ? (*phenostart[K])[r] : nullptr;
        float* Kc = dynamic ? (*chilling[K])[r] : nullptr;
        float* Fs = dynamic ? (*forcingthreshold[K])[r] : nullptr;
        for (long c = 1; c <= g.ncols; ++c) {
            const int p = z[c] > nodata ? PositionOf(l[c]) : 0;
            if (p == 0) {
                rd[c] = vc[c] = lai[c] = rc[c] = ri[c] = z0[c] = nodata;
                if (ev != nullptr) ev[c] = nodata;
                if (dynamic) F[c] = P[c] = Kc[c] = Fs[c] = nodata;
                continue;
            }
            landuseinfo& rec = landuse[static_cast<std::size_t>(p)];
            const float e = el[c];
            const int row = static_cast<int>(r);
            const int col = static_cast<int>(c);
            // A negative state counts as unknown and is replaced by the record's default: the
            // start offset for the start day, FStar for the threshold, 0 for the sums. A chilling
            // sum that is known clears the dormant flag, which belongs to the record and so acts
            // on all cells of that land use.
            if (dynamic && IsPhenologyStart(rec.method)) {
                if (F[c] < 0) F[c] = 0;
                if (P[c] < 0) P[c] = static_cast<float>(rec.startdayoffset);
                if (Kc[c] < 0)
                    Kc[c] = 0;
                else
                    rec.dormant = false;
                if (Fs[c] < 0) Fs[c] = rec.FStar;
            }
            const int J0 = rec.JulianDayFromDate(start.day, start.month, start.year);
            rd[c] = rec.RootDepthAtDay(J0, k, row, col, e);
            lai[c] = rec.LeafAreaIndexAtDay(J0, k, row, col, e);
            vc[c] = rec.VegetationCoverAtDay(J0, k, row, col, e);
            rc[c] = rec.CanopyResistanceAtDate(start.day, start.month, start.year, k, row, col, e);
            ri[c] = rec.InterceptionResistanceAtDate(start.day, start.month, start.year, k, row, col, e);
            z0[c] = rec.RoughnessAtDay(J0, k, row, col, e);
            if (k == 1) {
                ev[c] = rec.EvaporationResistanceAtDate(start.day, start.month, start.year, 1, row, col, e);
                al[c] = rec.AlbedoAtDay(J0, 1, row, col, e);
            }
            // Limits what the tables and the altitude dependence may yield: at least 0.01 for root
            // depth, a cover of 0 to 1, no negative leaf area or resistance, and a roughness above
            // 0.
            if (rd[c] < 0.01f) rd[c] = 0.01f;
            vc[c] = std::clamp(vc[c], 0.0f, 1.0f);
            if (lai[c] < 0) lai[c] = 0;
            if (rc[c] < 0) rc[c] = 0;
            if (ri[c] < 0) ri[c] = 0;
            if (ev != nullptr && ev[c] < 0) ev[c] = 0;
            if (z0[c] <= 0) z0[c] = 0.01f;
        }
    });
    // An exception must not leave the body of an OpenMP loop, so the rows run through errors.Run
    // and a failure is raised here, behind the loop.
    errors.Rethrow(owner.GetLog());
}

// ---------------------------------------------------------------- every step

void LandUseParameterGrids::Update(const Date& date, int minutes, const Frame& frame, Date& current) {
    const gridpool& pool = *owner.GetGridPool();
    const GridGeometry& g = owner.GetGeometry();
    const float nodata = g.nodata;
    std::ostream& log = owner.GetLog();
    // The temperature sum is needed every step, the rest of this method only at a day's end.
    const bool phenology = ready && dynamic;
    if (phenology) {
        // Looked up at the first step that needs it and kept until Release. A missing temperature
        // grid is error 33.
        if (temperature == nullptr) {
            const int kt = owner.FindGrid("temperature");
            if (kt == 0 || pool[kt].grid == nullptr) {
                log << "could not find grid with label \"" << "temperature" << "\". \nThis grid must be present "
                    << "(either by interpolating " << "or by reading or as standard grid) for using dynamic phenology"
                    << "\n";
                throw 33;
            }
            temperature = pool[kt].grid;
            // This grid is optional: without it suction stays null and dry soil does not slow the
            // forcing.
            if (owner.FindGrid("MeanThetaInRootZone") != 0)
                suction = pool[owner.FindGridOrFail("MeanThetaInRootZone")].grid;
        }
        const FloatMatrix& zone = *pool[1].grid;
        // Weights each step by its share of the day, so that the sum at the day's end is the daily
        // mean: 24 steps of 60 minutes at 12 degrees add 0.5 each and give 12.
        const float m = static_cast<float>(minutes);
        for (long r = 1; r <= g.nrows; ++r) {
            long first = 0;
            long last = 0;
            Columns(frame.rows, r, g.ncols, first, last);
            const float* z = zone[r];
            const float* T = (*temperature)[r];
            float* sum = (*temperatureavg)[r];
            for (long c = first; c <= last; ++c)
                if (z[c] > nodata)
                    sum[c] = static_cast<float>(static_cast<double>(sum[c]) + static_cast<double>(m * T[c]) / 1440.0);
        }
    }

    // Everything below runs once per day, at the step that ends it in the shifted time of the
    // frame.
    if (!ModelDate::IsEndOfDay(date.hour, frame.timeshift)) return;
    if (frame.reportinterval <= 1) {
        log << std::setw(20) << "actual parameters" << " " << date.day << "." << date.month << "." << date.year << " "
            << date.hour << ". h\n"
            << std::flush;
    } else if (ModelDate::IsReportDue(date, frame.timeshift, frame.reportinterval, frame.start, minutes / 60.0)) {
        log << std::setw(20) << "actual parameters" << " " << date.day << "." << date.month << "." << date.year << " "
            << date.hour << ". h (time of meteo data)\n"
            << std::flush;
    }

    if (ready) {
        // Tells the caller for which date the grids now hold.
        current = date;
        // Phenology goes first, so that the parameters of this day are computed with the start
        // days and sums it has just updated. It also has to run before the temperature sum is
        // cleared below.
        if (dynamic) UpdateDynamicPhenology(DayOfYear(date.day, date.month, frame.daysPerMonth), frame);
        UpdateLayers(date, frame);
    }

    // The mean has been used; the next day starts from 0.
    if (phenology) {
        const FloatMatrix& zone = *pool[1].grid;
        for (long r = 1; r <= g.nrows; ++r) {
            long first = 0;
            long last = 0;
            Columns(frame.rows, r, g.ncols, first, last);
            const float* z = zone[r];
            float* sum = (*temperatureavg)[r];
            for (long c = first; c <= last; ++c)
                if (z[c] > nodata) sum[c] = 0;
        }
    }
}

void LandUseParameterGrids::ContinueFrom(const Frame& frame) {
    // Brings the parameter grids to the day that was in force when the run starts, since Update
    // changes them only at a day's end. The albedo is left as it stands, and so are the phenology
    // states.
    if (!ready) return;
    const Date& s = frame.start;
    // The start hour in shifted time. At exactly 24 the first step does the update itself; above
    // 24 the day's end of the start date has passed, so that date applies; below 24 it is the day
    // before.
    const long shifted = s.hour + static_cast<long>(frame.timeshift);
    if (shifted >= 24) {
        // The first step ends a day, or the day's end lies before it on the same date.
        if (shifted > 24) UpdateLayers(s, frame, false);
        return;
    }
    // One day back, with the month and year borrowed when needed: 1 January becomes 31 December of
    // the year before.
    Date before = s;
    if (--before.day < 1) {
        if (--before.month < 1) {
            before.month = 12;
            --before.year;
        }
        before.day = ModelDate::DaysInMonth(before.month, before.year);
    }
    UpdateLayers(before, frame, false);
}

// Recomputes all layers for one date within the row ranges. The records are only read here, which
// is what allows the rows to run side by side even with dynamic phenology; anything that changes a
// record or a state belongs in UpdateDynamicPhenology. With withalbedo false the albedo grid is
// not written at all.
void LandUseParameterGrids::UpdateLayers(const Date& date, const Frame& frame, bool withalbedo) {
    const gridpool& pool = *owner.GetGridPool();
    const GridGeometry& g = owner.GetGeometry();
    const float nodata = g.nodata;
    const FloatMatrix& zone = *pool[1].grid;
    const FloatMatrix& dem = *pool[2].grid;
    const long d = date.day;
    const long m = date.month;
    const long y = date.year;
    // Rows side by side: each cell's values depend on that cell alone.
    ParallelErrors errors(static_cast<std::size_t>(std::max(g.nrows, 0)) + 1);
#pragma omp parallel for schedule(static)
    for (long r = 1; r <= g.nrows; ++r) errors.Run(static_cast<std::size_t>(r), [&] {
        long first = 0;
        long last = 0;
        Columns(frame.rows, r, g.ncols, first, last);
        const float* z = zone[r];
        const float* el = dem[r];
        const int row = static_cast<int>(r);
        for (int k = 1; k <= nlayers; ++k) {
            const std::size_t K = static_cast<std::size_t>(k);
            const float* l = (*layergrids[K])[r];
            float* rd = (*rootdepth[K])[r];
            float* vc = (*cover[K])[r];
            float* lai = (*leafarea[K])[r];
            float* rc = (*canopy[K])[r];
            float* ri = (*interception[K])[r];
            float* z0 = (*roughness[K])[r];
            float* ev = k == 1 ? (*evaporation)[r] : nullptr;
            float* al = k == 1 ? (*albedo)[r] : nullptr;
            for (long c = first; c <= last; ++c) {
                if (!(z[c] > nodata)) continue;
                const int p = PositionOf(l[c]);
                if (p == 0) {
                    // The code is checked again each time, so a cell whose code no longer points
                    // into the table loses its old values.
                    rd[c] = lai[c] = vc[c] = ri[c] = rc[c] = z0[c] = nodata;
                    if (k == 1) ev[c] = nodata;
                    if (k == 1 && withalbedo) al[c] = nodata;
                    continue;
                }
                const landuseinfo& rec = landuse[static_cast<std::size_t>(p)];
                const float e = el[c];
                const int col = static_cast<int>(c);
                // The day number comes from the record itself, and it feeds the functions that
                // take a day; the resistances take the date.
                const int J = rec.JulianDayFromDate(d, m, y);
                if (k == 1) {
                    if (withalbedo) al[c] = rec.AlbedoAtDay(J, 1, row, col, e);
                    ev[c] = rec.EvaporationResistanceAtDate(d, m, y, 1, row, col, e);
                }
                rd[c] = rec.RootDepthAtDay(J, k, row, col, e);
                lai[c] = rec.LeafAreaIndexAtDay(J, k, row, col, e);
                vc[c] = rec.VegetationCoverAtDay(J, k, row, col, e);
                rc[c] = rec.CanopyResistanceAtDate(d, m, y, k, row, col, e);
                ri[c] = rec.InterceptionResistanceAtDate(d, m, y, k, row, col, e);
                z0[c] = rec.RoughnessAtDay(J, k, row, col, e);
                // The day functions may go outside the valid range, so these limits have to be
                // applied after each recomputation and not just at the start.
                if (rd[c] < 0.01f) rd[c] = 0.01f;
                vc[c] = std::clamp(vc[c], 0.0f, 1.0f);
                if (lai[c] < 0) lai[c] = 0;
                if (ri[c] < 0) ri[c] = 0;
                // As at start-up: a roughness length must stay above 0.
                if (z0[c] <= 0) z0[c] = 0.01f;
            }
        }
    });
    errors.Rethrow(owner.GetLog());
}

// ---------------------------------------------------------------- dynamic phenology

void LandUseParameterGrids::UpdateDynamicPhenology(int D, const Frame& frame) {
    // Advances the cell states by one day, D being the day of the year. It expects the finished
    // daily mean in temperatureavg, so it has to run once per day. The rows run one after the
    // other.
    if (!ready || !dynamic) return;
    // Ends the dormancy of a method 4 record on its own day, before the cells are visited, so that
    // all cells of the land use change to the chilling rules on the same day.
    for (std::size_t i = 1; i < landuse.size(); ++i)
        if (landuse[i].method == 4 && landuse[i].DP2_t0_dorm == D) landuse[i].dormant = false;

    const gridpool& pool = *owner.GetGridPool();
    const GridGeometry& g = owner.GetGeometry();
    const float nodata = g.nodata;
    const float Df = static_cast<float>(D);
    const FloatMatrix& zone = *pool[1].grid;
    for (long r = 1; r <= g.nrows; ++r) {
        long first = 0;
        long last = 0;
        Columns(frame.rows, r, g.ncols, first, last);
        const float* z = zone[r];
        const float* Tavg = (*temperatureavg)[r];
        const float* psi = suction != nullptr ? (*suction)[r] : nullptr;
        for (int k = 1; k <= nlayers; ++k) {
            const std::size_t K = static_cast<std::size_t>(k);
            const float* l = (*layergrids[K])[r];
            float* F = (*forcingsum[K])[r];
            float* P = (*phenostart[K])[r];
            float* Kc = (*chilling[K])[r];
            float* Fs = (*forcingthreshold[K])[r];
            const FloatMatrix* stack = dynamic3 ? &(*starttimes[K])[r] : nullptr;
            for (long c = first; c <= last; ++c) {
                if (!(z[c] > nodata)) continue;
                const int p = PositionOf(l[c]);
                if (p == 0) continue;
                landuseinfo& rec = landuse[static_cast<std::size_t>(p)];
                const float T = Tavg[c];

                // Dry soil slows the forcing: f runs from 0 at HReduDry to 1 at a suction of 150.
                float f = 1;
                const float H = rec.HReduDry;
                if (psi != nullptr && H < 150 && psi[c] >= H)
                    f = static_cast<float>((static_cast<double>(psi[c]) - H) / (150.0 - H));
                // The stress factor also switches the soil reduction on: at 0 or below the plain
                // unit is added and f has no effect. With a factor of 2, f = 0.5 and a unit of 3
                // the sum grows by 3.
                const float s = rec.StressFactorDynPhen;
                const auto force = [&](float u) { F[c] += s > 0 ? s * (u * f) : u; };

                // A dormant record of method 4 is handled here as well: until it wakes it uses the
                // fixed threshold FStar instead of one derived from chilling.
                if (rec.method == 3 || rec.dormant) {
                    // A negative start day means that the start is still open. The sum grows only
                    // that long, and the day on which it exceeds the threshold becomes the start
                    // day.
                    if (P[c] < 0 && D >= rec.DP1_t1_dorm) {
                        force(T > rec.DP1_T_Bf ? Sigmoid(T - rec.DP1_T_Bf) : 0.0f);
                        if (F[c] > rec.FStar) P[c] = Df;
                    }
                    // Comes after the start test, so on the reset day the reset wins and the next
                    // season begins with an open start and an empty sum.
                    if (D == rec.JDReset_TStart) {
                        F[c] = 0;
                        P[c] = -1;
                    }
                } else if (rec.method == 4) {
                    if (P[c] < 0 && D >= rec.DP2_t1_dorm) {
                        force(T > rec.DP2_T_Bf ? Sigmoid(T - rec.DP2_T_Bf) : 0.0f);
                        // The threshold is the cell's own, derived from its chilling sum, unlike
                        // the FStar of the branch above.
                        if (F[c] > Fs[c]) P[c] = Df;
                    }
                    // The chilling period spans the turn of the year. With t0 = 305 and t1 = 32 it
                    // covers day 305 to the year's end and days 1 to 31.
                    if (D >= rec.DP2_t0_dorm || D < rec.DP2_t1_dorm)
                        Kc[c] += ChillingUnit(T, rec.DP2_Offset_1, rec.DP2_T_Bc, rec.DP2_Offset_2);
                    if (D == rec.JDReset_TStart) {
                        F[c] = 0;
                        P[c] = -1;
                    }
                    // The sum is cleared on the day before the period opens, after that day's own
                    // addition, so the new period starts from 0.
                    if (D == rec.DP2_t0_dorm - 1) Kc[c] = 0;
                    // Set on the last day of chilling, after its unit was added, and thus ready
                    // when the forcing starts the day after. A chilling sum of 0 gives DP2_Par_a
                    // itself; a negative DP2_Par_b lowers the threshold as chilling grows.
                    if (D == rec.DP2_t1_dorm - 1) Fs[c] = rec.DP2_Par_a * std::exp(rec.DP2_Par_b * Kc[c]);
                } else if (rec.method == 5 && stack != nullptr) {
                    float* S = (*stack)[c];
                    const int n = rec.samplecount;
                    // The first sample whose day has not passed or is still to be found; the walk
                    // stays within the record's samples.
                    int i = 1;
                    // With start days 90, 120 and -1 on day 130 the walk passes 90 and 120 and
                    // stops at the third sample, which is still open. If all days have passed, it
                    // ends at the last sample. The comparison with nodata + 1 stops it at elements
                    // without a sample.
                    if (S[1] > 0 && S[1] < Df) {
                        while (i < n && S[i + 1] > nodata + 1) {
                            ++i;
                            if (S[i] >= Df || S[i] <= 0) break;
                        }
                    }
                    const std::size_t I = static_cast<std::size_t>(i);
                    // The table day acts as the latest start: once it has come, a sample with a
                    // positive threshold takes it, even when the forcing sum falls short. For a
                    // record without samples i is still 1, and i <= n keeps the sample arrays from
                    // being used.
                    if (i <= n && rec.JulDays[I] <= D && rec.ForcingThreshold[I] > 0) {
                        S[i] = static_cast<float>(rec.JulDays[I]);
                        S[0] = rec.ForcingThreshold[I];
                    }
                    // Method 5 sums plain degrees above the base temperature, not the sigmoid
                    // units of the other methods, so its thresholds are in degree days.
                    force(T > rec.DP1_T_Bf ? T - rec.DP1_T_Bf : 0.0f);
                    // The forcing got there before the table day: today becomes the sample's start
                    // day, and its threshold is noted as reached.
                    if (i <= n && S[i] < 0 && F[c] >= rec.ForcingThreshold[I]) {
                        S[i] = Df;
                        S[0] = rec.ForcingThreshold[I];
                    }
                    // A new year empties the sum and reopens the samples. Those with a negative
                    // threshold keep their table day, as do those due by day 1; the others wait at
                    // -1 for the forcing.
                    if (D == 1) {
                        F[c] = 0;
                        for (int q = 1; q <= n; ++q) {
                            const std::size_t Q = static_cast<std::size_t>(q);
                            S[q] = rec.ForcingThreshold[Q] < 0 || rec.JulDays[Q] <= 1
                                       ? static_cast<float>(rec.JulDays[Q])
                                       : -1.0f;
                        }
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------- end of run

std::string LandUseParameterGrids::EndStackFile() const {
    // An empty name tells that there is nothing to write: no stack was created for layer 1, or
    // Release has already run.
    if (starttimesindex == 0 || starttimes.size() < 2 || starttimes[1] == nullptr) return std::string();
    return starttimesfile + "_End";
}

void LandUseParameterGrids::WriteEndStack() {
    const std::string file = EndStackFile();
    // Put in place with the other files of the run's end.
    const EndOfRunFiles::Scope keep(true);
    // A name is returned only while the stack of layer 1 exists, so the test also guards the
    // access to starttimes[1].
    if (!file.empty()) owner.WriteStackGrid(file, *starttimes[1], maxn + 1);
}

// The records are detached first, because they point at the arrays cleared next. Grids found in
// the pool, such as the albedo and the temperature, are only forgotten, while those made by
// RegisterAt are destroyed, including the layer grids that CreateLayerGrids handed out; its caller
// must not use them afterwards.
void LandUseParameterGrids::Release() {
    for (landuseinfo& r : landuse) {
        r.phenostart = r.forcingthreshold = r.forcingsum = nullptr;
        r.starttimes = nullptr;
    }
    for (std::vector<FloatMatrix*>* a : {&layergrids, &rootdepth, &cover, &leafarea, &canopy, &interception,
                                         &roughness, &forcingsum, &phenostart, &chilling, &forcingthreshold})
        a->clear();
    starttimes.clear();
    evaporation = albedo = temperatureavg = nullptr;
    temperature = suction = nullptr;
    ownedstacks.clear();
    ownedgrids.clear();
    nlayers = 0;
    starttimesindex = 0;
    // Turns Update and ContinueFrom away from the freed grids until CreateParameterGrids has run
    // again.
    ready = false;
}
