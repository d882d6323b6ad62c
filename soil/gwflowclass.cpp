/*
 * Solves groundwater heads for a stack of aquifer layers on a raster and exchanges water with the
 * soil model through the baseflow grid. Set-up reads the control file, looks up input grids and
 * registers the layer grids by address, so the layer and tracer vectors must not be resized
 * afterwards. A time step freezes leakage from the old heads, resets layer 1 to the soil's water
 * table, derives face transmissivities and equation terms, and then sweeps the layers
 * independently of one another. Fluxes, baseflow, tracer mixing and the control point record
 * follow from the stored heads, in that order. Rows, columns, layers and tracers count from 1.
 */
#include "soil/gwflowclass.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ostream>

#include "framework/EndStateMarks.h"
#include "framework/LogLine.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"
#include "framework/ZoneIndex.h"

namespace {

// Saturated thickness of a cell for head x: the whole layer above its top, negative below its
// bottom.
inline double Saturated(double x, double top, double thickness) { return x >= top ? thickness : x - top + thickness; }

// Harmonic mean of two face transmissivities; a dry side borrows the other's value when its
// conductivity is positive, else the face closes.
inline float FaceTransmissivity(double u, double v, float ku, float kv) {
    // The sides are repaired in sequence, so the second test sees the first one's result. With u =
    // -2, v = 6 and ku > 0, u becomes 6 and the face gets 6. With both negative, u becomes 0
    // first, v then finds nothing to borrow, and the face closes.
    if (u < 0) u = ku > 0 && v > 0 ? v : 0;
    if (v < 0) v = kv > 0 && u > 0 ? u : 0;
    // Sides of 2 and 6 give 2 * 12 / 8 = 3, nearer the smaller one. The test on the sum keeps two
    // zero sides from dividing 0 by 0.
    return u + v > 0 ? static_cast<float>(2 * u * v / (u + v)) : 0.0f;
}

}  // namespace

// SetUp reports its failures by throwing integer codes from inside Construct, and the caller
// learns the outcome through status, which takes Construct's return value.
gwflowclass::gwflowclass(int& status, std::ostream& logstream, std::vector<statinfo>* reg, int capacity,
                         const std::string& name, const SubmodelSettings& settings, irrigationinfo* irrigation)
    : teilmodellklasse(logstream), irrigationtable(irrigation) {
    status = 0;
    status = Construct([&] { SetUp(name, reg, capacity, settings); });
}

gwflowclass::~gwflowclass() = default;

// ---------------------------------------------------------------- parallel helpers

template <class Work>
void gwflowclass::InTeam(Work&& work) {
    // Outside a team, tasks run at once in the order they are made. A small grid is not worth
    // a team of its own.
    if (omp_in_parallel() || static_cast<long>(geometry.nrows) * geometry.ncols < minteamcells) {
        // In an existing team the work adds its tasks to that team, so no nested region is opened;
        // this is how SolveLayer, itself a task, still gets its tiles shared out.
        work();
        return;
    }
#pragma omp parallel
#pragma omp single
    // One thread runs the work and creates the tasks while the others pick them up at the barrier
    // that ends the single block. The work has therefore finished, tasks included, when the region
    // closes.
    work();
}

// Calls work(r) for the rows 1 to nrows, in no fixed order and possibly at the same time. The
// callable may write to its own row and to per-row storage, but must not read anything that
// another row's call writes.
template <class RowWork>
void gwflowclass::ForRows(RowWork&& work) {
    const long nrows = geometry.nrows;
    // Tasks copy this pointer and not the callable. The callable stays alive long enough, because
    // a taskloop waits for its tasks before InTeam returns.
    auto* w = &work;
    InTeam([&] {
#pragma omp taskloop grainsize(8) firstprivate(w)
        for (long r = 1; r <= nrows; ++r) (*w)(r);
    });
}

// ---------------------------------------------------------------- set-up

void gwflowclass::SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity, const SubmodelSettings& s) {
    // The steps depend on each other: the section head fills the geometry and flow control, the
    // settings give the layer count, the lookups supply the grids that the layer grids are
    // computed from, and the exchange needs finished heads.
    ReadSectionHead(name, reg, capacity, s);
    // Leaving here keeps the layer vector empty, which RunTimeStep, InitTracers, FlushBuffers and
    // ReleaseMemory test before they touch layer data.
    if (flowcontrol == 0 || zonecodemap == nullptr) return;
    LogLine(log) << "file gwflow, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    ReadSettings();
    if (!controlfile.Close()) {
        LogLine(log) << "Fehler beim schliessen " << controlfilepath << "\n";
        throw 11;
    }
    LookUpGrids();
    RegisterLayerGrids();
    dx = geometry.cellsize;
    dy = geometry.cellsize;
    // Heads computed from the soil's water table already agree with it. Heads read from a file may
    // not, so the difference has to be put into baseflow before the first step.
    if (readgrid == 1) StartExchange();
    CreateControlPointFile();
    status = 0;
}

// Values are taken from the control file by position, so the order of these calls is the file
// format. Moving or inserting a read shifts the meaning of everything after it.
void gwflowclass::ReadSettings() {
    ControlFile& f = controlfile;
    std::string& b = linebuffer;
    ReadValue(f, "%d", method, "method in ", b);
    ReadValue(f, "%d", maxiter, "maxiter in ", b);
    ReadValue(f, "%lf", maxerror_allowed, "maxerror_allowed in ", b);
    ReadValue(f, "%lf", alpha, "alpha in ", b);
    ReadValue(f, "%lf", sorparameter, "sor-parameter in ", b);
    // A relaxation parameter of zero or less is not used as a factor: it switches the sweeps to a
    // factor worked out per cell and sweep, and RegisterLayerGrids then allocates the extra array
    // this needs.
    adaptive = sorparameter <= 0 ? 1 : 0;
    ReadValue(f, "%d", readgrid, "grid read parameter in ", b);
    ReadValue(f, "%d", nlayers, "number of layers in ", b);
    // A model without a layer has nothing to solve.
    if (nlayers < 1) ControlFileError("number of layers in ", objectname);
    ReadTwoValues(f, "%d%d", controlrow, controlcol, "control_row/column for control point fluxes in ", b);
    ReadValue(f, "%s", controlfile_path, "name of the control point file  ", b);
    CheckControlCell();
    // The flag line may be absent, in which case the call leaves the file position where it was
    // and the next read gets the first layer's head file name.
    ReadPondFlag();

    // Sized once: the pool keeps the addresses of the layer grids.
    layers.clear();
    // One element more than there are layers, so that layer i sits at index i; element 0 stays
    // empty.
    layers.resize(static_cast<std::size_t>(nlayers) + 1);
    for (int i = 1; i <= nlayers; ++i) {
        Layer& y = layers[static_cast<std::size_t>(i)];
        ReadValue(f, "%s", y.headfile, "name of grid with hydraulic heads in ", b);
        ReadValue(f, "%d", y.headcode, "Writegrid (hydraulic heads) in ", b);
        ReadValue(f, "%s", y.xfile, "name of grid with x-transmissivities in ", b);
        ReadValue(f, "%d", y.xcode, "Writegrid x-transmissivities in ", b);
        ReadValue(f, "%s", y.yfile, "name of grid with y-transmissivities in ", b);
        ReadValue(f, "%d", y.ycode, "Writegrid y-transmissivities in ", b);
    }
}

// Row 0 passes the row test and stands for no control point: the file is not created and nothing
// is recorded.
void gwflowclass::CheckControlCell() {
    if (controlrow > geometry.nrows || controlrow < 0) {
        LogLine(log) << "in modul " << objectname << "\nrow index (" << controlrow
                     << ") for output-cell must be between " << 1 << " and " << geometry.nrows << " \n";
        throw 8;
    }
    // The row must be checked before this line, since it is the index into the row ranges. The
    // column is then held to the active span of that row, which can be narrower than the grid.
    const RowRange& range = rowrange[controlrow];
    if (controlcol < range.first || controlcol > range.last) {
        LogLine(log) << "in modul " << objectname << ":\ncolumn index (" << controlcol
                     << ") for output-cell must be between " << 1 << " and " << geometry.ncols << " \n"
                     << "all other cells in this row are nodata!\n";
        throw 9;
    }
}

// Reads an optional line and decides whether ponded water counts towards the water table. Ponding
// is used when the flag is 1 and the grid exists; a flag of 1 without the grid is logged and
// treated as 0.
void gwflowclass::ReadPondFlag() {
    const std::size_t position = controlfile.Tell();
    std::string line;
    // The first character alone decides. An empty or unreadable line gives the null character and
    // falls into the branch for a missing flag.
    const char flag = controlfile.ReadRestOfLine(line) && !line.empty() ? line[0] : '\0';
    pondflag = 0;
    if (flag == '1') {
        if (FindGrid("ponding_storage") != 0) {
            pondflag = 1;
            LogLine(log) << "in modul " << objectname << ": Use-Pond-Flag is " << 1
                         << "\n POND-Grid was found --> PONDs will be used in GW-Model\n";
        } else {
            LogLine(log) << "in modul " << objectname << ": Use-Pond-Flag is " << 1
                         << "\n POND-Grid was not found --> no PONDs will be used in GW-Model\n";
        }
    } else if (flag == '0') {
        LogLine(log) << "in modul " << objectname << ": Use-Pond-Flag is " << 0
                     << "; --> no PONDs will be used in GW-Model\n";
    } else {
        // The line just read belongs to the next setting, so the position is put back. Without
        // this the first layer's head file name would be lost and the remaining reads would be off
        // by one.
        controlfile.Seek(position);
        LogLine(log) << "in modul " << objectname
                     << ": no POND-Grid will be used because Use-Pond-Flag is not present\n";
    }
}

// Fetches the input grids from the pool once, so that the step code can use plain pointers. Grids
// looked up without keeping the result are merely required to exist.
void gwflowclass::LookUpGrids() {
    elevation = (*pool)[FindGridOrFail("[elevation_model]")].grid;
    FindGridOrFail("groundwater_recharge");
    distance = (*pool)[FindGridOrFail("groundwater_distance")].grid;
    FindGridOrFail("soil_types");
    baseflow = (*pool)[FindGridOrFail("baseflow")].grid;
    // Cell sizes that vary come as a pair and become mandatory once RelCellArea exists. Otherwise
    // cellsizex stays null, which SweepLayerHeads reads as a uniform grid.
    if (FindGrid("RelCellArea") != 0) {
        cellsizex = (*pool)[FindGridOrFail("CellSizeX")].grid;
        cellsizey = (*pool)[FindGridOrFail("CellSizeY")].grid;
    }
    for (int i = 1; i <= nlayers; ++i) {
        Layer& y = layers[static_cast<std::size_t>(i)];
        y.thickness = (*pool)[FindGridOrFail(StringPrintf("aquifer_thickness_%d", i))].grid;
        y.kx = (*pool)[FindGridOrFail(StringPrintf("gw_k_x_%d", i))].grid;
        y.ky = (*pool)[FindGridOrFail(StringPrintf("gw_k_y_%d", i))].grid;
        y.storage = (*pool)[FindGridOrFail(StringPrintf("gw_storage_coeff_%d", i))].grid;
        y.fixh = (*pool)[FindGridOrFail(StringPrintf("gw_boundary_fix_h_%d", i))].grid;
        y.fixq = (*pool)[FindGridOrFail(StringPrintf("gw_boundary_fix_q_%d", i))].grid;
    }
    // The bed between layers i and i + 1 belongs to layer i, so the lowest layer has none and the
    // loop stops one short.
    for (int i = 1; i < nlayers; ++i)
        layers[static_cast<std::size_t>(i)].kolmation =
            (*pool)[FindGridOrFail(StringPrintf("gw_kolmation_%d", i))].grid;
    if (pondflag == 1) ponding = (*pool)[FindGridOrFail("ponding_storage")].grid;
    // Optional: without it ComputeBaseflow leaves cells outside this model untouched.
    if (const int k = FindGrid("zonegrid_soilmodel"); k != 0) soilzones = (*pool)[k].grid;
}

// Where the soil model has no water table (a cell outside "zonegrid_soilmodel"), the water table
// starts at the surface: the cell then keeps the heads it is solved to.
float gwflowclass::KnownDistance(long r, long c) const {
    const float d = (*distance)[r][c];
    // The distance is signed upwards from the surface: a water table 2 m down is -2, and adding it
    // to an elevation of 100 gives a head of 98.
    return d > geometry.nodata ? d : 0.0f;
}

// Head that the soil's water table implies for a cell, including ponded water. StartLayers repeats
// the same sum at each step, so a change here has to be made there too.
double gwflowclass::StartHead(long r, long c) const {
    double head = static_cast<double>((*elevation)[r][c]) + KnownDistance(r, c);
    // The raw distance is tested because KnownDistance has already turned nodata into 0. A ponding
    // value of 50 raises the head by 0.05.
    if (pondflag == 1 && (*distance)[r][c] > geometry.nodata) head += (*ponding)[r][c] / 1000.0;
    return head;
}

// Allocates, fills and registers the grids of the layers, then sizes the solver's arrays. The pool
// is asked once for a free entry and k counts on from there, so nothing else may register grids in
// between.
void gwflowclass::RegisterLayerGrids() {
    int k = pool->FirstWithoutName();
    if (k == gridpool::kFull) {
        LogLine(log) << "no free grid (gridmaxanzahl must be larger than " << gridpool::kFull << ")!\n";
        throw 12;
    }
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;

    // Heads are completed for the whole stack first and take consecutive pool entries; the second
    // loop then derives the remaining grids from them.
    for (int i = 1; i <= nlayers; ++i) {
        Layer& y = layers[static_cast<std::size_t>(i)];
        if (readgrid == 1) {
            const EndStateMarks::StateRead state;
            ReadGrid(y.headfile, y.h, 1, true, true);
        } else {
            y.h = matrix(0, nrows, 0, ncols);
            for (long r = 1; r <= nrows; ++r)
                for (long c = 1; c <= ncols; ++c) {
                    if ((*zonegrid)[r][c] == nodata) {
                        y.h[r][c] = nodata;
                        continue;
                    }
                    y.h[r][c] = static_cast<float>(StartHead(r, c));
                }
        }
        RegisterGrid(k, y.headfile, &y.h, nullptr, 1, StringPrintf("gw_head_%d", i), y.headcode);
        // The index is remembered for the aggregate updates and for giving the entry back.
        // ReleaseMemory takes 0 to mean that nothing was registered.
        y.index[HEAD] = k++;
    }

    for (int i = 1; i <= nlayers; ++i) {
        Layer& y = layers[static_cast<std::size_t>(i)];
        // The position in this array is the Entry value, because both the loops and the table
        // below index it that way. The same order is repeated in ReleaseMemory, so a new grid must
        // be added to the enumeration and to both arrays.
        FloatMatrix* grids[kEntries] = {&y.h, &y.h0, &y.h00, &y.hp, &y.tx, &y.ty, &y.fx, &y.fy, &y.leakage, &y.top};
        // Starts behind HEAD, since the head grid was already read or allocated in the first loop
        // and must not be replaced.
        for (int e = HEAD_OLD; e < kEntries; ++e) *grids[e] = matrix(0, nrows, 0, ncols);
        const Layer* above = i > 1 ? &layers[static_cast<std::size_t>(i) - 1] : nullptr;
        for (long r = 1; r <= nrows; ++r)
            for (long c = 1; c <= ncols; ++c) {
                if ((*zonegrid)[r][c] == nodata) {
                    for (int e = HEAD_OLD; e < kEntries; ++e) (*grids[e])[r][c] = nodata;
                    continue;
                }
                const float head = y.h[r][c];
                // The earlier heads start equal to the current one, so the first step finds no
                // previous change and reports no oscillation.
                y.h0[r][c] = y.h00[r][c] = y.hp[r][c] = head;
                // First estimate only: a 30 m layer with the water table 2 m down counts 28 m.
                // ComputeTransmissivities replaces both values before the first sweep.
                const float wet = (*y.thickness)[r][c] + KnownDistance(r, c);
                y.tx[r][c] = wet * (*y.kx)[r][c];
                y.ty[r][c] = wet * (*y.ky)[r][c];
                // Tops are stacked downwards: with the surface at 100 and a first layer of 30 m,
                // layer 2 starts at 70. This relies on the loop going from layer 1 down, because
                // the layer above must have its top already.
                y.top[r][c] = above == nullptr ? (*elevation)[r][c]
                                               : above->top[r][c] - (*above->thickness)[r][c];
            }
        struct Named {
            Entry entry;
            std::string name;
            const std::string* file;
            int code;
        };
        const Named named[] = {
            {HEAD_OLD, StringPrintf("gw_head_old_%d", i), nullptr, 0},
            {HEAD_OLD_OLD, StringPrintf("gw_head_old_old_%d", i), nullptr, 0},
            {HEAD_SWEEP, StringPrintf("gw_head_old_old_%d", i), nullptr, 0},
            {TRANS_X, StringPrintf("gw_transmissivity_x_%d", i), nullptr, 0},
            {TRANS_Y, StringPrintf("gw_transmissivity_y_%d", i), nullptr, 0},
            {FLOW_X, StringPrintf("gw_flow_x_%d", i), &y.xfile, y.xcode},
            {FLOW_Y, StringPrintf("gw_flow_y_%d", i), &y.yfile, y.ycode},
            {LEAKAGE, StringPrintf("gw_leakage_%d", i), nullptr, 0},
            {UPPER, StringPrintf("aquifer_upper_limit%d", i), nullptr, 0},
        };
        for (const Named& n : named) {
            // A grid with a configured output file is registered under that path; the others use
            // their own name as the file name and write code 0.
            RegisterGrid(k, n.file != nullptr ? *n.file : n.name, grids[n.entry], nullptr, 1, n.name, n.code);
            y.index[n.entry] = k++;
        }
        // The flat arrays are indexed by Cell(r, c), so one more than the last cell's index is
        // needed for it to fit.
        const std::size_t cells = Cell(nrows, ncols) + 1;
        y.kind.assign(cells, kInactive);
        y.source.assign(cells, 0.0);
        y.denominator.assign(cells, 0.0);
        y.head.assign(cells, 0.0);
        y.start.assign(cells, 0.0);
        // An empty vector doubles as the sign that relaxation is not adaptive; StartLayers and
        // StoreHeads test it that way.
        if (adaptive == 1) y.previous.assign(cells, 0.0);
    }
    tablehead.assign(Cell(nrows, ncols) + 1, 0.0);
}

// Read heads continue a run: the exchange due at its next step is the distance of layer 1's
// head from the soil's water table, as the step that wrote the heads left it.
void gwflowclass::StartExchange() {
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    const double step = StepSeconds();
    const Layer& y = layers[1];
    for (long r = 1; r <= geometry.nrows; ++r) {
        const RowRange range = rowrange[r];
        for (long c = 1; c <= ncols; ++c) {
            // Writing the distance test as a negated comparison also skips a cell whose distance
            // is not a number.
            if (c < range.first || c > range.last || !Active(r, c) || !((*distance)[r][c] > nodata)) continue;
            // A fixed head does not follow the soil's water table, so its start exchange is zero.
            // Elsewhere a table at 98.0 over a head of 97.9 with storage 0.1 and a step of 86400 s
            // gives 0.01 / 86400, about 1.16e-7 m/s.
            const bool fixed = (*y.fixh)[r][c] != nodata;
            (*baseflow)[r][c] =
                fixed ? 0.0f : static_cast<float>((StartHead(r, c) - y.h[r][c]) * (*y.storage)[r][c] / step);
        }
    }
}

void gwflowclass::CreateControlPointFile() {
    if (controlrow <= 0) return;
    // Six values per layer, matching the slots that RecordControlPoint fills.
    controlpoints.Allocate(6 * nlayers, 24L * nlayers + 36);
    std::string header = StringPrintf("YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", controlrow, controlcol);
    for (int k = 1; k <= nlayers; ++k)
        header += StringPrintf("[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t",
                               k, k, k, k, k, k);
    header += "\n";
    // Creating the file with its header during set-up makes a bad path or missing rights stop the
    // run here and not at the first full buffer.
    if (!ControlPointBuffer::Create(controlfile_path, header)) {
        LogLine(log) << "error opening file for gw-fluxes (single point)" << SystemReason(errno) << " \n-> check disk space or user rights\n";
        throw 61;
    }
}

// ---------------------------------------------------------------- tracers

void gwflowclass::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg, int capacity) {
    // Sets up concentrations, statistics and output grids per tracer and layer. It needs the
    // finished layers, and it reports failure through status and not by an exception.
    status = 0;
    if (flowcontrol == 0 || layers.empty()) return;
    statreg = reg;
    statcapacity = capacity;
    try {
        // A negative count is treated as no tracers, so the loops and the step code see 0.
        ntracers = count > 0 ? count : 0;
        if (ntracers == 0) return;
        tracertable = table;
        const long nrows = geometry.nrows;
        const long ncols = geometry.ncols;
        const float nodata = geometry.nodata;
        // Sized once: the pool keeps the addresses of the grids.
        tracers.clear();
        tracers.resize(static_cast<std::size_t>(ntracers) + 1);
        // Element 0 is sized like the others although tracers start at 1; the loops over tracers
        // begin at index 1 and skip it.
        for (Tracer& tr : tracers) tr.layers.resize(static_cast<std::size_t>(nlayers) + 1);
        tracervolume.assign(Cell(nrows, ncols) + 1, 0.0);

        int last = 0;
        for (int j = 1; j <= ntracers; ++j) {
            tracerinfo& t = table[j];
            Tracer& tr = tracers[static_cast<std::size_t>(j)];
            for (int m = 1; m <= nlayers; ++m) {
                TracerLayer& tl = tr.layers[static_cast<std::size_t>(m)];
                if (t.radioactive == 1) {
                    // The constant is 1 / ln 2, so the factor equals 2 to the power of -(dt /
                    // 1440) / half_time. With dt = 1440 and a half-time of 10 it is about 0.933.
                    // StartLayers applies it once per step.
                    tr.decayfactor = std::exp(-(dt / 1440.0) / (1.442695041111 * t.half_time));
                    t.decayfactor = tr.decayfactor;
                }
                // Each layer has its own zone records, entries 0 to nzones, because the sums
                // differ by layer. The statistic below is given a pointer to them, so the vector
                // must keep its size from here on.
                tl.zones.assign(static_cast<std::size_t>(nzones) + 1, zoneinfo{});
                for (int z = 0; z <= nzones && zonetable != nullptr; ++z) {
                    tl.zones[static_cast<std::size_t>(z)].zonenwert = zonetable[z].zonenwert;
                    tl.zones[static_cast<std::size_t>(z)].rel = zonetable[z].rel;
                }
                // The name is the path, three characters of the tracer name, four of the object
                // name, the layer number and the extension. The grid file further down has the
                // layer number before the object name, so the two patterns are not
                // interchangeable.
                tl.statfile = StringPrintf("%s%.3s%.4s%.1d.%s", t.path.c_str(), t.name.c_str(), objectname.c_str(),
                                           m, t.statext.c_str());
                int st = 0;
                tl.statistic = std::make_unique<zonalstatistic>(st, log, relcellarea, nrows, ncols, tl.zones.data(),
                                                                nzones, t.statcode, 99, tl.statfile, noutput,
                                                                outputcodes);
                // The statistic hands its failure back as a code; throwing it leaves both loops
                // and lands in the handler that copies it to status.
                if (st != 0) throw st;
                tl.statistic->WriteHeader(
                    StringPrintf("tracer concentration for tracer %d in layer %d (%s) ", j, m, t.name.c_str()),
                    objectname, reg, capacity);

                const int l = pool->FirstWithoutName();
                if (l == gridpool::kFull) {
                    LogLine(log) << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridpool::kFull
                                 << " setzen!\n";
                    throw 12;
                }
                tl.gridfile = StringPrintf("%s%.3s%.1d%.4s.%s", t.path.c_str(), t.name.c_str(), m,
                                           objectname.c_str(), t.gridext.c_str());
                if (readgrid == 1) {
                    const EndStateMarks::StateRead state;
                    ReadGrid(tl.gridfile, tl.conc, 1, true, true);
                } else {
                    // Every layer holds concentrations and starts at the groundwater's start value.
                    tl.conc = matrix(0, nrows, 0, ncols);
                    // The start value goes to active and inactive zones alike, except where the
                    // zone grid is nodata; those cells carry nodata so that output shows them as
                    // empty.
                    const float start = static_cast<float>(t.gwini);
                    for (long r = 1; r <= nrows; ++r)
                        for (long c = 1; c <= ncols; ++c) tl.conc[r][c] = (*zonegrid)[r][c] == nodata ? nodata : start;
                }
                RegisterGrid(l, tl.gridfile, &tl.conc, nullptr, 1,
                             StringPrintf("concstor_tracer_%d_layer_%d_%s", j, m, objectname.c_str()), t.gridcode);
                tl.index = l;
                last = l;
            }
            // One work grid per tracer serves its layers in turn: the mixing writes new
            // concentrations here while neighbouring cells still read the old ones.
            tr.scratch = matrix(0, nrows, 0, ncols);
            const std::string name = StringPrintf("concflux_tracer_%d_%s", j, objectname.c_str());
            RegisterGrid(last + 1, name, &tr.scratch, nullptr, 1, name, 0);
            tr.index = last + 1;
        }
    } catch (int e) {
        // Integer codes reach the caller unchanged; other exceptions, such as a failed allocation,
        // become 103.
        status = e;
    } catch (...) {
        status = 103;
    }
}

// Undoes InitTracers and has to run while the geometry still holds the sizes used for allocation.
// The body of ReleaseMemory does not touch the tracers, so this call is needed in addition to it.
void gwflowclass::ReleaseTracers() {
    if (flowcontrol == 0) return;
    for (std::size_t j = 1; j < tracers.size(); ++j) {
        Tracer& tr = tracers[j];
        for (std::size_t m = 1; m < tr.layers.size(); ++m) {
            TracerLayer& tl = tr.layers[m];
            FreeFloatMatrix(tl.conc, 0, geometry.nrows, 0, geometry.ncols);
            if (tl.index != 0) ReleaseGridinfoEntry(tl.index);
            // The statistic works on the zone records held next to it, so it is destroyed before
            // the vector of tracers is cleared.
            if (tl.statistic) tl.statistic->Destroy();
            tl.statistic.reset();
        }
        FreeFloatMatrix(tr.scratch, 0, geometry.nrows, 0, geometry.ncols);
        if (tr.index != 0) ReleaseGridinfoEntry(tr.index);
    }
    tracers.clear();
    // Swapping with an empty vector gives the memory back, which clear() alone would not do.
    std::vector<double>().swap(tracervolume);
    // With the count at 0 RunTimeStep skips the mixing, so later steps can run without tracers.
    ntracers = 0;
    tracertable = nullptr;
}

void gwflowclass::SetRiverflowTable(riverflow_table* table) {
    if (flowcontrol == 0) return;
    // The table stays the caller's property: ReleaseMemory drops the pointer and frees nothing.
    riverflow = table;
}

void gwflowclass::SetTotalRunoffArrays(Qg* runoff) {
    if (flowcontrol == 0) return;
    qg = runoff;
}

// ---------------------------------------------------------------- time step

void gwflowclass::RunTimeStep(long hour, long day, long month, long year) {
    // Covers both a model that is switched off and one whose memory has been released.
    if (flowcontrol == 0 || layers.empty()) return;
    // Printing is for a step that runs on its own; inside the driver's sections the driver
    // prints the progress line.
    const bool inregion = omp_in_parallel() != 0;
    if (inregion)
        current = Date{hour, day, month, year};
    else
        teilmodellklasse::RunTimeStep(hour, day, month, year);
    const bool report = !inregion && IsProgressDue(hour);

    for (std::size_t j = 1; j < tracers.size(); ++j)
        for (std::size_t m = 1; m < tracers[j].layers.size(); ++m) tracers[j].layers[m].statistic->StartStep();

    // Has to come before StartLayers, which overwrites layer 1's heads with the soil's water
    // table; leakage is meant to use the heads as the last step left them.
    ComputeLeakage();
    // The next two calls read what this one writes: the heads for the saturated thickness and the
    // start heads for the storage term.
    StartLayers();
    ComputeTransmissivities();
    PrepareSweepTerms();
    // The layers are independent within a step: each uses its own arrays and the leakage of
    // the step start.
    InTeam([&] {
        for (int L = 1; L <= nlayers; ++L) {
#pragma omp task firstprivate(L)
            // The layer number is copied into the task, since the loop moves on before the task
            // may run. SolveLayer creates further tasks for its tiles and rows within the same
            // team.
            SolveLayer(L);
        }
#pragma omp taskwait
    });
    if (report) {
        for (int L = 1; L <= nlayers; ++L) {
            const Layer& y = layers[static_cast<std::size_t>(L)];
            // The mean factor is that of the last sweep, because SweepLayerHeads resets the sums
            // each time. The test on the count avoids dividing by zero in a layer without solved
            // cells.
            const double sor = adaptive == 1 ? (y.sorcount > 0 ? y.sorsum / static_cast<double>(y.sorcount) : 0.0)
                                             : sorparameter;
            const double mean = y.oscillations > 0 ? y.oscsum / static_cast<double>(y.oscillations) : 0.0;
            LogLine(log, true) << "GWlevel " << L << ", Steps " << y.sweeps << " err " << y.error << ", SOR " << sor
                               << ", osc. at " << y.oscillations << " points (av: " << mean << ", max " << y.oscmax
                               << ")\n";
        }
    }
    // Works on the stored heads, and the tracer mixing below needs its fluxes, so it has to stay
    // ahead of that.
    ComputeGroundwaterFluxes();
    ComputeBaseflow();
    if (ntracers > 0) MixTracers();
    if (controlrow > 0) RecordControlPoint(hour, day, month, year);

    for (int i = 1; i <= nlayers; ++i) {
        const Layer& y = layers[static_cast<std::size_t>(i)];
        // Aggregates are refreshed last, when heads, flows and concentrations have their final
        // values for the step.
        UpdateGridinfoAggregates(y.index[HEAD]);
        UpdateGridinfoAggregates(y.index[FLOW_X]);
        UpdateGridinfoAggregates(y.index[FLOW_Y]);
        for (std::size_t j = 1; j < tracers.size(); ++j) {
            TracerLayer& tl = tracers[j].layers[static_cast<std::size_t>(i)];
            UpdateGridinfoAggregates(tl.index);
            tl.statistic->EndStep(year, month, day, hour);
        }
    }
}

void gwflowclass::ComputeLeakage() {
    // A single layer has nothing beneath it to exchange with.
    if (nlayers < 2) return;
    const long ncols = geometry.ncols;
    ForRows([&](long r) {
        for (int i = 1; i < nlayers; ++i) {
            Layer& y = layers[static_cast<std::size_t>(i)];
            const float* upper = y.h[r];
            const float* lower = layers[static_cast<std::size_t>(i) + 1].h[r];
            const float* kol = (*y.kolmation)[r];
            float* leak = y.leakage[r];
            for (long c = 1; c <= ncols; ++c) {
                if (!Active(r, c)) {
                    leak[c] = 0;
                    continue;
                }
                // Positive leakage flows upwards, from layer i + 1 into layer i. The head
                // difference is capped at 1 either way, so with heads of 95 below and 98 above the
                // -3 becomes -1 and the leakage is the negative kolmation value.
                const double rise = std::clamp(static_cast<double>(lower[c]) - upper[c], -1.0, 1.0);
                leak[c] = static_cast<float>(kol[c] * rise);
            }
        }
    });
}

// Shifts the head history by one step, imposes the soil's water table on layer 1 and loads the
// double arrays that the sweeps work on.
void gwflowclass::StartLayers() {
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    // The lookup happens on the first step and is not repeated; a grid registered later than that
    // is not noticed.
    if (!shortfallsought) {
        shortfallsought = true;
        if (const int k = FindGrid("_baseflow_shortfall_"); k != 0) shortfall = (*pool)[k].grid;
    }
    ForRows([&](long r) {
        for (int i = 1; i <= nlayers; ++i) {
            Layer& y = layers[static_cast<std::size_t>(i)];
            float* h = y.h[r];
            float* h0 = y.h0[r];
            float* h00 = y.h00[r];
            float* hp = y.hp[r];
            for (long c = 1; c <= ncols; ++c) {
                if (!Active(r, c)) continue;
                const std::size_t k = Cell(r, c);
                // Must precede the assignment to h0 at the end of the loop body, or the head of
                // two steps ago would be lost and CountOscillations would compare a step with
                // itself.
                h00[c] = h0[c];
                double head = h[c];
                if (i == 1) {
                    // Where the soil model has no water table the layer keeps its head.
                    const float d = (*distance)[r][c];
                    if (d > nodata) {
                        // The soil's water table replaces the head that layer 1 was solved to. The
                        // float sum is formed in double so that no precision is lost before the
                        // solver starts.
                        head = static_cast<double>((*elevation)[r][c]) + d;
                        if (pondflag == 1) head += (*ponding)[r][c] / 1000.0;
                        // Stored before the shortfall is taken off. ComputeBaseflow measures from
                        // this value, so the missing water shows up in the exchange once more.
                        tablehead[k] = head;
                        // What the column could not drain stays missing from the layer.
                        const float owed = shortfall != nullptr ? (*shortfall)[r][c] : 0.0f;
                        const double S = (*y.storage)[r][c];
                        // The shortfall is turned into a head drop through the storage
                        // coefficient: 10 owed at a storage of 0.1 lowers the head by 10 / 1000 /
                        // 0.1 = 0.1 m. The storage test keeps a zero from dividing.
                        if (owed != 0 && owed > nodata && S > 0) head -= owed / 1000.0 / S;
                        h[c] = static_cast<float>(head);
                    } else {
                        // The table equals the layer's own head here, so baseflow reflects nothing
                        // but the change made by this step's solution.
                        tablehead[k] = head;
                    }
                }
                // The solver starts from the unrounded head; the float grids take the rounded one.
                y.head[k] = y.start[k] = head;
                // Equal previous and current heads make the first sweep use a relaxation factor of
                // 1.
                if (!y.previous.empty()) y.previous[k] = head;
                h0[c] = hp[c] = h[c];
                for (std::size_t j = 1; j < tracers.size(); ++j)
                    if (tracertable[j].radioactive == 1) {
                        float& conc = tracers[j].layers[static_cast<std::size_t>(i)].conc[r][c];
                        conc = static_cast<float>(conc * tracers[j].decayfactor);
                    }
            }
        }
    });
}

// Computes tx for the face between columns c and c + 1 and ty for the face between rows r and r +
// 1. One value per face serves both cells, so what leaves one side enters the other.
void gwflowclass::ComputeTransmissivities() {
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    ForRows([&](long r) {
        for (int i = 1; i <= nlayers; ++i) {
            Layer& y = layers[static_cast<std::size_t>(i)];
            const float* h = y.h[r];
            const float* top = y.top[r];
            const float* th = (*y.thickness)[r];
            const float* kx = (*y.kx)[r];
            const float* ky = (*y.ky)[r];
            const float* hs = r < nrows ? y.h[r + 1] : nullptr;
            const float* tops = r < nrows ? y.top[r + 1] : nullptr;
            const float* ths = r < nrows ? (*y.thickness)[r + 1] : nullptr;
            const float* kys = r < nrows ? (*y.ky)[r + 1] : nullptr;
            float* tx = y.tx[r];
            float* ty = y.ty[r];
            for (long c = 1; c <= ncols; ++c) {
                if (!Active(r, c)) {
                    // A closed face on inactive cells lets the sweeps read a west or north value
                    // without asking whether that neighbour is active.
                    tx[c] = ty[c] = 0;
                    continue;
                }
                // A head below the layer's bottom gives a negative thickness, and that sign is how
                // FaceTransmissivity recognises a dry side.
                const double b = Saturated(h[c], top[c], th[c]);
                const double u = b * kx[c];
                const bool east = c < ncols && Active(r, c + 1);
                const double v = east ? Saturated(h[c + 1], top[c + 1], th[c + 1]) * kx[c + 1] : 0.0;
                // Without an active neighbour the other side is passed as zero, which leads to a
                // closed face whether this cell is wet or dry. The grid's edge is therefore
                // impermeable.
                tx[c] = FaceTransmissivity(u, v, kx[c], east ? kx[c + 1] : 0.0f);
                const double G = b * ky[c];
                const bool south = r < nrows && Active(r + 1, c);
                const double H = south ? Saturated(hs[c], tops[c], ths[c]) * kys[c] : 0.0;
                ty[c] = FaceTransmissivity(G, H, ky[c], south ? kys[c] : 0.0f);
            }
        }
    });
}

// Collects the parts of each cell's equation that do not change during the step, so that the
// sweeps add just the neighbour terms. Depends on the start heads, leakage and transmissivities of
// the same step.
void gwflowclass::PrepareSweepTerms() {
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    const double step = StepSeconds();
    const double theta = alpha;
    ForRows([&](long r) {
        const Layer& first = layers[1];
        for (int L = 1; L <= nlayers; ++L) {
            Layer& y = layers[static_cast<std::size_t>(L)];
            const float* leakbelow = y.leakage[r];
            const float* leakabove = L > 1 ? layers[static_cast<std::size_t>(L) - 1].leakage[r] : nullptr;
            for (long c = 1; c <= ncols; ++c) {
                const std::size_t k = Cell(r, c);
                if (!Active(r, c)) {
                    y.kind[k] = kInactive;
                    continue;
                }
                if ((*y.fixh)[r][c] != nodata) {
                    y.kind[k] = kFixedHead;
                    continue;
                }
                const double cx = CellSizeX(r, c);
                const double cy = CellSizeY(r, c);
                const double A = cx * cy;
                const double h0 = y.start[k];
                // The state is judged from the start head and held for the whole step. A head at
                // or above the layer's top uses the layer's own storage coefficient, a lower one
                // uses that of layer 1.
                const bool confined = h0 >= y.top[r][c];
                const double S = confined ? (*y.storage)[r][c] : (*first.storage)[r][c];
                const double q = (*y.fixq)[r][c] > nodata ? (*y.fixq)[r][c] : 0.0;
                // Net vertical gain: leakage from below comes in, and leakage through the upper
                // bed is subtracted because positive values leave the layer upwards. With 2e-9
                // below and 5e-10 above, the cell gains 1.5e-9.
                const double V = L == 1 ? static_cast<double>(leakbelow[c])
                                        : static_cast<double>(leakbelow[c]) - static_cast<double>(leakabove[c]);
                // A north face is stored with the cell to the north and a west face with the cell
                // to the west. Conductance is transmissivity times face width over distance, hence
                // the ratio of the cell sizes.
                const double CN = r > 1 ? cx / cy * y.ty[r - 1][c] : 0.0;
                const double CS = cx / cy * y.ty[r][c];
                const double CE = cy / cx * y.tx[r][c];
                const double CW = c > 1 ? cy / cx * y.tx[r][c - 1] : 0.0;
                const double sumC = CN + CS + CE + CW;
                // For a 100 m by 100 m cell with storage 0.1, a step of 86400 s and four faces of
                // 0.002, this is 0.008 + 1000 / 86400 = 0.0196 at theta 1.
                const double den = theta * sumC + S * A / step;
                y.source[k] = A * (S * h0 / step + V + q);
                y.denominator[k] = den;
                // A cell without storage and without open faces has no equation: it keeps its head.
                y.kind[k] = !(den > 0) || !std::isfinite(den) ? kFrozen : confined ? kConfined : kFree;
            }
        }
    });
}

// Performs one relaxation sweep over a layer and returns the largest head change, which SolveLayer
// compares with the allowed error.
double gwflowclass::SweepLayerHeads(int L) {
    Layer& y = layers[static_cast<std::size_t>(L)];
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    // Rounds up, so a partly filled tile at the edge is included: 100 rows in tiles of 32 make 4.
    const long ti = (nrows + tilerows - 1) / tilerows;
    const long tj = (ncols + tilecols - 1) / tilecols;
    // A result slot per tile means that tasks share no counter, and adding the slots up in a fixed
    // order afterwards gives the same sums for any number of threads.
    std::vector<SweepResult> results(static_cast<std::size_t>(ti * tj));
    // The two conditions hold for the whole layer, so they are decided here once and compiled into
    // the tile loop instead of being tested per cell.
    const bool uniform = cellsizex == nullptr;
    const bool thetaone = alpha == 1;
    auto tile = [&](long I, long J) {
        SweepResult& res = results[static_cast<std::size_t>(I * tj + J)];
        if (uniform && thetaone)
            SweepTile<true, true>(y, I, J, res);
        else if (uniform)
            SweepTile<true, false>(y, I, J, res);
        else if (thetaone)
            SweepTile<false, true>(y, I, J, res);
        else
            SweepTile<false, false>(y, I, J, res);
    };

    // Tiles in a wavefront: a diagonal after the one before it, so every tile runs after its
    // north and west neighbours and before its south and east ones, which gives exactly the
    // iterates of the natural row order.
    auto* run = &tile;
    InTeam([&] {
        for (long d = 0; d <= ti + tj - 2; ++d) {
            const long first = std::max(0L, d - (tj - 1));
            const long last = std::min(ti - 1, d);
#pragma omp taskloop grainsize(1) firstprivate(run, d)
            // The taskloop waits for its tiles before the next diagonal starts. Adding nogroup to
            // it would break the sweep order described above.
            for (long I = first; I <= last; ++I) (*run)(I, d - I);
        }
    });

    // A confined change counts a fiftieth; the largest of those is divided once (the division
    // keeps the order of its operands).
    double error = 0;
    double confined = 0;
    y.sorsum = 0;
    y.sorcount = 0;
    for (const SweepResult& res : results) {
        error = std::max(error, res.error);
        confined = std::max(confined, res.confined);
        y.sorsum += res.sum;
        y.sorcount += res.count;
    }
    // A confined change of 0.05 m counts as 0.001, so it weighs no more than a 0.001 m change in a
    // free cell.
    return std::max(error, confined / 50);
}

// Solves the cells of one tile in row order, overwriting heads as it goes: north and west
// neighbours already have this sweep's values, south and east ones still the last sweep's. The
// template flags drop work that is not needed for equal cell sizes or for theta 1; the four
// variants must otherwise stay alike.
template <bool kUniform, bool kThetaOne>
void gwflowclass::SweepTile(Layer& y, long I, long J, SweepResult& res) const {
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const double theta = alpha;
    const double keep = 1 - theta;
    const double sor = sorparameter;
    const bool relaxadaptive = adaptive == 1;
    // With equal cell sizes the ratios are the same for every cell.
    const double rxy = dx / dy;
    const double ryx = dy / dx;
    // Tiles count from 0 and cells from 1, so with 32 rows per tile tile 0 covers rows 1 to 32;
    // the last tile is cut at the grid's edge.
    const long r1 = I * tilerows + 1, r2 = std::min(nrows, (I + 1) * tilerows);
    const long c1 = J * tilecols + 1, c2 = std::min(ncols, (J + 1) * tilecols);
    // Must match the spacing of Cell(r, c) from one row to the next, since the rows above and
    // below are reached by pointer steps.
    const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
    // A neighbour's head weighted in time; with theta 1 that is its current head, exactly.
    auto weighted = [&](double old, double now) {
        if constexpr (kThetaOne)
            return now;
        else
            return keep * old + theta * now;
    };
    for (long r = r1; r <= r2; ++r) {
        const std::size_t row = Cell(r, 0);
        double* h = &y.head[row];
        double* h0 = &y.start[row];
        double* hp = relaxadaptive ? &y.previous[row] : nullptr;
        // In row 1 this points at the unused row 0, and the tests on r > 1 below keep it from
        // being read as a neighbour.
        const double* hn = h - stride;
        const double* h0n = h0 - stride;
        const double* hs = r < nrows ? h + stride : nullptr;
        const double* h0s = r < nrows ? h0 + stride : nullptr;
        const float* tx = y.tx[r];
        const float* ty = y.ty[r];
        const float* tyn = y.ty[r - 1];
        const float* fix = (*y.fixh)[r];
        const std::uint8_t* kind = &y.kind[row];
        const double* source = &y.source[row];
        const double* den = &y.denominator[row];
        for (long c = c1; c <= c2; ++c) {
            const std::uint8_t what = kind[c];
            if (what == kInactive) continue;
            if (what == kFixedHead) {
                // A fixed head that is new to the cell is a change like any other: the sweep
                // that imposes it has not converged.
                res.error = std::max(res.error, std::fabs(static_cast<double>(fix[c]) - h[c]));
                // The start head is set as well, so neighbours that weight heads in time see the
                // fixed value at both ends of the step. In the next sweep the difference is 0 and
                // the cell no longer holds up convergence.
                h[c] = h0[c] = fix[c];
                continue;
            }
            const double hstar = h[c];
            // A frozen cell skips the equation and keeps this value, so its change is 0 and its
            // denominator is not used.
            double hg = hstar;
            if (what != kFrozen) {
                double ratioxy = rxy, ratioyx = ryx;
                if constexpr (!kUniform) {
                    const double cx = (*cellsizex)[r][c];
                    const double cy = (*cellsizey)[r][c];
                    ratioxy = cx / cy;
                    ratioyx = cy / cx;
                }
                const double CN = r > 1 ? ratioxy * tyn[c] : 0.0;
                const double CS = ratioxy * ty[c];
                const double CE = ratioyx * tx[c];
                const double CW = c > 1 ? ratioyx * tx[c - 1] : 0.0;
                // At the grid's edge the cell's own head stands in for the missing one; the
                // conductance there is 0, so the value has no effect and merely avoids reading
                // outside the arrays.
                const double hN = r > 1 ? weighted(h0n[c], hn[c]) : hstar;
                const double hS = r < nrows ? weighted(h0s[c], hs[c]) : hstar;
                const double hE = c < ncols ? weighted(h0[c + 1], h[c + 1]) : hstar;
                const double hW = c > 1 ? weighted(h0[c - 1], h[c - 1]) : hstar;
                double num = source[c] + CN * hN + CS * hS + CE * hE + CW * hW;
                // With theta 1 the start-of-step term is 0 and subtracting it changes nothing.
                if constexpr (!kThetaOne) num = num - keep * h0[c] * (CN + CS + CE + CW);
                hg = num / den[c];
            }
            h[c] = hg;
            // Convergence is judged by the change before relaxation, so a damped or stretched step
            // does not alter the error that is reported.
            const double d = std::fabs(hg - hstar);
            if (what == kConfined)
                res.confined = std::max(res.confined, d);
            else
                res.error = std::max(res.error, d);
            if (relaxadaptive) {
                double w = 1;
                // Equal heads would divide by zero, as in the first sweep of a step; the factor is
                // then 1.
                if (hstar != hp[c]) {
                    // The factor grows with the ratio of this change to the last. Going from 9 to
                    // 10 with 10.5 proposed gives 1.5 and a head of 10.75; with 9.5 proposed it is
                    // 0.5 and the head 9.75. A ratio at or below zero falls back to 1, and 2 is
                    // the ceiling.
                    const double rho = (hg - hstar) / (hstar - hp[c]) + 1;
                    w = rho <= 0 ? 1.0 : std::min(rho, 2.0);
                }
                h[c] = hstar + w * (hg - hstar);
                // Keeps the head from before this update, which the next sweep uses as its
                // previous value.
                hp[c] = hstar;
                res.sum += w;
                res.count += 1;
            } else if (sor != 1) {
                h[c] = hstar + sor * (hg - hstar);
            }
        }
    }
}

// Each cell takes the float just below or just above its solved head, whichever leaves the
// smaller water (storage times area times the rounding) for the cells after it to make up, so
// the block's rounding stays within one cell's half float step instead of adding up over
// cells and steps.
void gwflowclass::StoreHeads(Layer& y, long r1, long r2) const {
    const long ncols = geometry.ncols;
    const Layer& first = layers[1];
    // Starts at zero for each block of rows. SolveLayer cuts the blocks by a fixed row count, so
    // the stored heads do not depend on the number of threads.
    double owed = 0;  // m3 that the stored heads hold too much
    for (long r = r1; r <= r2; ++r) {
        const std::size_t row = Cell(r, 0);
        const double* head = &y.head[row];
        const std::uint8_t* kind = &y.kind[row];
        float* h = y.h[r];
        for (long c = 1; c <= ncols; ++c) {
            const std::uint8_t what = kind[c];
            if (what == kInactive) continue;
            if (what == kFixedHead) {
                // The three head grids get the same value, so a fixed cell shows neither an
                // oscillation nor, in ComputeBaseflow, a difference to exchange.
                h[c] = y.h0[r][c] = y.h00[r][c] = (*y.fixh)[r][c];
                continue;
            }
            const double x = head[c];
            const float nearest = static_cast<float>(x);
            const double below = nearest - x;
            // An exact head needs no choice, and a frozen cell stays out of the balance.
            if (below == 0 || what == kFrozen) {
                h[c] = nearest;
                continue;
            }
            // Steps away from the nearest float towards the solved head, so the two candidates lie
            // on either side of it.
            const float other = std::nextafter(nearest, below > 0 ? -INFINITY : INFINITY);
            const double S = what == kConfined ? (*y.storage)[r][c] : (*first.storage)[r][c];
            const double capacity = S * CellSizeX(r, c) * CellSizeY(r, c);
            // With 0.004 m3 owed and a capacity of 1000 m2, a nearest float 3e-6 too high leaves
            // 0.007, while the other one, 4.6e-6 too low, leaves -0.0006. The other one is stored
            // and -0.0006 is carried on.
            const double a = owed + capacity * below;
            const double b = owed + capacity * (other - x);
            if (std::fabs(b) < std::fabs(a)) {
                h[c] = other;
                owed = b;
            } else {
                h[c] = nearest;
                owed = a;
            }
        }
        if (!y.previous.empty())
            for (long c = 1; c <= ncols; ++c)
                if (kind[c] != kInactive && kind[c] != kFixedHead) y.hp[r][c] = static_cast<float>(y.previous[row + c]);
    }
}

long gwflowclass::CountOscillations(const FloatMatrix& h, const FloatMatrix& h0, const FloatMatrix& h00,
                                    double& sum, double& largest) {
    sum = 0;
    largest = 0;
    long count = 0;
    const double eps = maxerror_allowed;
    for (long r = 1; r <= geometry.nrows; ++r)
        for (long c = 1; c <= geometry.ncols; ++c) {
            if (!Active(r, c)) continue;
            const double before = static_cast<double>(h0[r][c]) - h00[r][c];
            const double now = static_cast<double>(h[r][c]) - h0[r][c];
            if ((before > eps && now < -eps) || (before < -eps && now > eps)) {
                ++count;
                sum += std::fabs(now);
                largest = std::max(largest, std::fabs(now));
            }
        }
    return count;
}

// Sweeps one layer until it converges and then writes the heads back to the float grid. It touches
// nothing but its own layer, which lets RunTimeStep run the layers at the same time.
void gwflowclass::SolveLayer(int L) {
    Layer& y = layers[static_cast<std::size_t>(L)];
    y.sweeps = 0;
    y.sorsum = 0;
    y.sorcount = 0;
    double e = 0;
    // At least one sweep is made whatever maxiter says. Reaching the limit is not treated as a
    // failure: the last heads are stored and the remaining error appears in the log line.
    do {
        ++y.sweeps;
        e = SweepLayerHeads(L);
    } while (y.sweeps < maxiter && e > maxerror_allowed);
    y.error = e;
    const long nrows = geometry.nrows;
    const long blocks = (nrows + kStoreRows - 1) / kStoreRows;
    Layer* layer = &y;
    InTeam([&] {
#pragma omp taskloop grainsize(1) firstprivate(layer)
        for (long b = 0; b < blocks; ++b) StoreHeads(*layer, b * kStoreRows + 1, std::min(nrows, (b + 1) * kStoreRows));
    });
    // Needs the stored heads, so it has to wait for the blocks above.
    y.oscillations = CountOscillations(y.h, y.h0, y.h00, y.oscsum, y.oscmax);
}

// Darcy flux per unit of face area, positive towards the east and the south. A drop of 0.5 m over
// 100 m at a conductivity of 1e-4 gives 5e-7. Thickness is left out here and multiplied in by
// MixTracerLayer.
void gwflowclass::ComputeGroundwaterFluxes() {
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    ForRows([&](long r) {
        for (int i = 1; i <= nlayers; ++i) {
            Layer& y = layers[static_cast<std::size_t>(i)];
            const float* h = y.h[r];
            const float* hs = r < nrows ? y.h[r + 1] : nullptr;
            const float* kx = (*y.kx)[r];
            const float* ky = (*y.ky)[r];
            float* fx = y.fx[r];
            float* fy = y.fy[r];
            for (long c = 1; c <= ncols; ++c) {
                const bool here = Active(r, c);
                // The last column has no east face and is not written; readers have to check the
                // column before they use the value.
                if (c < ncols)
                    fx[c] = here && Active(r, c + 1)
                                ? static_cast<float>((static_cast<double>(h[c]) - h[c + 1]) * kx[c] / CellSizeX(r, c))
                                : nodata;
                if (r < nrows)
                    fy[c] = here && Active(r + 1, c)
                                ? static_cast<float>((static_cast<double>(h[c]) - hs[c]) * ky[c] / CellSizeY(r, c))
                                : nodata;
            }
        }
    });
}

// Turns the head change of layer 1 into the exchange rate that the soil model reads. A positive
// value means that the layer ended below the water table it started from.
void gwflowclass::ComputeBaseflow() {
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    const double step = StepSeconds();
    const Layer& y = layers[1];
    ForRows([&](long r) {
        float* q = (*baseflow)[r];
        const RowRange range = rowrange[r];
        for (long c = 1; c <= ncols; ++c) {
            if (c >= range.first && c <= range.last && Active(r, c)) {
                // Measured from the soil's water table: a layer left short by the column asks
                // for the missing water again.
                const bool fixed = (*y.fixh)[r][c] != nodata;
                // A fixed cell is measured from its own start head, which StoreHeads made equal to
                // the final one, so its exchange is 0 whatever the soil's water table says.
                const double from = fixed ? static_cast<double>(y.h0[r][c]) : tablehead[Cell(r, c)];
                q[c] = static_cast<float>((from - y.h[r][c]) * (*y.storage)[r][c] / step);
            } else if (soilzones != nullptr && (*soilzones)[r][c] > nodata) {
                // A soil cell outside this model's cells exchanges nothing (m/s, as the soil model reads it).
                q[c] = 0;
            }
        }
    });
}

// Moves tracers with the step's fluxes, one layer after another from the top. Layer 1 has its new
// concentrations when layer 2 reads them through the upper bed, whereas the layer below still has
// the old ones, so the order of the outer loop affects the result.
void gwflowclass::MixTracers() {
    const long ncols = geometry.ncols;
    for (int j = 1; j <= nlayers; ++j)
        for (int t = 1; t <= ntracers; ++t) {
            Tracer& tr = tracers[static_cast<std::size_t>(t)];
            TracerLayer& tl = tr.layers[static_cast<std::size_t>(j)];
            // Mixing and copying back are separate passes because a cell reads its neighbours'
            // concentrations: written in place, rows would see a mixture of old and new values
            // that depends on timing.
            ForRows([&](long r) { MixTracerLayer(t, j, r); });
            ForRows([&](long r) {
                const RowRange range = rowrange[r];
                for (long c = range.first; c <= range.last; ++c)
                    if (c >= 1 && Active(r, c)) tl.conc[r][c] = tr.scratch[r][c];
            });
            if (tracertable[t].statcode <= 1000) continue;
            // Zone sums in row order, whatever the thread count.
            for (long r = 1; r <= geometry.nrows; ++r) {
                const RowRange range = rowrange[r];
                for (long c = std::max<long>(range.first, 1); c <= range.last && c <= ncols; ++c) {
                    if (!Active(r, c)) continue;
                    // Maps the zone code to a record number; a code outside 0 to nzones is left
                    // out of the sums.
                    const int z = ZoneIndex(zonecodemap, maxzonecode, (*zonegrid)[r][c]);
                    if (z < 0 || z > nzones) continue;
                    const double w = relcellarea != nullptr ? static_cast<double>((*relcellarea)[r][c]) : 1.0;
                    zoneinfo& rec = tl.zones[static_cast<std::size_t>(z)];
                    rec.sx += w * tl.conc[r][c];
                    // The volume array is shared by the tracers and layers and holds the values of
                    // the mixing just done, so the sums must be taken before the next pass
                    // overwrites it.
                    rec.n += w * tracervolume[Cell(r, c)];
                    rec.RelCellSum += w;
                }
            }
        }
}

void gwflowclass::MixTracerLayer(int t, int j, long r) {
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    const double step = StepSeconds();
    const Layer& y = layers[static_cast<std::size_t>(j)];
    const Layer& first = layers[1];
    Tracer& tr = tracers[static_cast<std::size_t>(t)];
    const FloatMatrix& conc = tr.layers[static_cast<std::size_t>(j)].conc;
    const FloatMatrix* concabove = j > 1 ? &tr.layers[static_cast<std::size_t>(j) - 1].conc : nullptr;
    const FloatMatrix* concbelow = j < nlayers ? &tr.layers[static_cast<std::size_t>(j) + 1].conc : nullptr;
    const RowRange range = rowrange[r];
    auto wet = [&](long rr, long cc, double x) {
        // Limits the thickness to between 0 and the layer's own, so a head below the bottom counts
        // as no water and not as a negative volume.
        return std::max(0.0, Saturated(x, y.top[rr][cc], (*y.thickness)[rr][cc]));
    };
    for (long c = std::max<long>(range.first, 1); c <= range.last && c <= ncols; ++c) {
        if (!Active(r, c)) continue;
        const double cx = CellSizeX(r, c);
        const double cy = CellSizeY(r, c);
        const double A = cx * cy;
        // The old thickness comes from the head at the start of the step and the new one from the
        // stored solution; the volume before the exchange is built on the former.
        const double bold = wet(r, c, y.h0[r][c]);
        const double bnew = wet(r, c, y.h[r][c]);
        const bool north = r > 1 && Active(r - 1, c);
        const bool east = c < ncols && Active(r, c + 1);
        const bool south = r < nrows && Active(r + 1, c);
        const bool west = c > 1 && Active(r, c - 1);
        const double bN = north ? wet(r - 1, c, y.h[r - 1][c]) : bnew;
        const double bE = east ? wet(r, c + 1, y.h[r][c + 1]) : bnew;
        const double bS = south ? wet(r + 1, c, y.h[r + 1][c]) : bnew;
        const double bW = west ? wet(r, c - 1, y.h[r][c - 1]) : bnew;
        const double S1 = (*first.storage)[r][c];
        const double own = conc[r][c];
        const double Vold = A * S1 * bold;
        const double M = own * Vold;

        double WN = 0, WE = 0, WS = 0, WW = 0, WU = 0, WD = 0;
        double mN = 0, mE = 0, mS = 0, mW = 0, mU = 0, mD = 0;
        if (north && y.fy[r - 1][c] > nodata) {
            const double f = y.fy[r - 1][c];
            // Volume over the step is flux times face width times seconds times the mean wet
            // thickness of the two cells. Gains are positive: a southward flux enters through the
            // north face, hence no minus sign, unlike the east and south faces.
            WN = f * cx * step * (bN + bnew) / 2;
            // Water carries the concentration of the cell it comes from, so the sign of the flux
            // picks the neighbour or the cell itself.
            mN = WN * (f > 0 ? static_cast<double>(conc[r - 1][c]) : own);
        }
        if (east && y.fx[r][c] > nodata) {
            const double f = y.fx[r][c];
            WE = -f * cy * step * (bE + bnew) / 2;
            mE = WE * (f > 0 ? own : static_cast<double>(conc[r][c + 1]));
        }
        if (south && y.fy[r][c] > nodata) {
            const double f = y.fy[r][c];
            WS = -f * cx * step * (bS + bnew) / 2;
            mS = WS * (f > 0 ? own : static_cast<double>(conc[r + 1][c]));
        }
        if (west && y.fx[r][c - 1] > nodata) {
            const double f = y.fx[r][c - 1];
            WW = f * cy * step * (bW + bnew) / 2;
            mW = WW * (f > 0 ? static_cast<double>(conc[r][c - 1]) : own);
        }
        if (concabove != nullptr) {
            const double l = layers[static_cast<std::size_t>(j) - 1].leakage[r][c];
            // Positive leakage through the upper bed rises out of this layer, so it counts as a
            // loss; negative leakage brings in water with the concentration of the layer above.
            WU = -l * A * step;
            mU = WU * (l < 0 ? static_cast<double>((*concabove)[r][c]) : own);
        }
        if (concbelow != nullptr) {
            const double l = y.leakage[r][c];
            WD = l * A * step;
            mD = WD * (l < 0 ? own : static_cast<double>((*concbelow)[r][c]));
        }
        const double W = Vold + WN + WE + WS + WW + WU + WD;
        // Scales the balance so that the new volume matches the stored head. When the balance is
        // not positive the factor stays 1, which avoids a division by zero or a negative scale.
        const double g = W > 0 ? A * S1 * bnew / W : 1.0;
        const double Vnew = g * W;
        const double Mnew = M + g * (mN + mE + mS + mW + mU + mD);
        // A cell left without water gets concentration 0 instead of a quotient by zero.
        tr.scratch[r][c] = static_cast<float>(Vnew > 0 ? Mnew / Vnew : 0.0);
        tracervolume[Cell(r, c)] = Vnew;
        ReportFloatingPointError(static_cast<int>(r), static_cast<int>(c), t, j, mN, mE, mS, mW, mU);
    }
}

void gwflowclass::RecordControlPoint(long hour, long day, long month, long year) {
    const long r = controlrow;
    const long c = controlcol;
    float* row = controlpoints.AddRow(year, month, day, hour);
    for (int k = 1; k <= nlayers; ++k) {
        const FloatMatrix& h = layers[static_cast<std::size_t>(k)].h;
        // Slots run from 1 to 6 within a layer, so layer 1 fills row[1] to row[6] and layer 2
        // row[7] to row[12].
        float* v = row + (k - 1) * 6;
        v[1] = h[r][c];
        // -8888 marks a neighbour beyond the grid's edge; a neighbour inside the grid is written
        // with whatever its head grid holds.
        v[2] = r > 1 ? h[r - 1][c] : -8888.0f;
        v[3] = c < geometry.ncols ? h[r][c + 1] : -8888.0f;
        v[4] = r < geometry.nrows ? h[r + 1][c] : -8888.0f;
        v[5] = c > 1 ? h[r][c - 1] : -8888.0f;
        // There is one baseflow grid, so this value repeats for every layer.
        v[6] = (*baseflow)[r][c];
    }
    // The buffer is emptied as soon as it is full, so the next step finds room for its row.
    if (controlpoints.Full()) WriteControlPointBuffer();
}

// ---------------------------------------------------------------- buffers and release

void gwflowclass::WriteControlPointBuffer() { controlpoints.Write(log, controlfile_path); }

// Writes out rows still held in memory and keeps the buffers in use; the run can go on afterwards.
void gwflowclass::FlushBuffers() {
    if (flowcontrol == 0 || layers.empty()) return;
    for (std::size_t j = 1; j < tracers.size(); ++j)
        for (std::size_t m = 1; m < tracers[j].layers.size(); ++m) tracers[j].layers[m].statistic->FlushRows();
    if (controlrow > 0) WriteControlPointBuffer();
}

void gwflowclass::ReleaseMemory() {
    if (flowcontrol != 0 && !layers.empty()) {
        if (controlrow > 0) {
            if (status == 1) WriteControlPointBuffer();
            controlpoints.Release();
        }
        for (std::size_t i = 1; i < layers.size(); ++i) {
            Layer& y = layers[i];
            // The order must be the same as in RegisterLayerGrids, because y.index is addressed by
            // the same position.
            FloatMatrix* grids[kEntries] = {&y.h,  &y.h0, &y.h00, &y.hp,      &y.tx,
                                            &y.ty, &y.fx, &y.fy,  &y.leakage, &y.top};
            for (int e = 0; e < kEntries; ++e) {
                FreeFloatMatrix(*grids[e], 0, geometry.nrows, 0, geometry.ncols);
                if (y.index[e] != 0) ReleaseGridinfoEntry(y.index[e]);
            }
        }
        // With the layers gone, a second call skips this block and later steps return at once.
        layers.clear();
        std::vector<double>().swap(tablehead);
    }
    // These point to memory that belongs to others, so they are dropped and not freed.
    shortfall = nullptr;
    riverflow = nullptr;
    qg = nullptr;
    modelobject::ReleaseMemory();
}

// Names the control point file as an output of the run, under the same condition on which
// CreateControlPointFile creates it.
void gwflowclass::ListRunFiles(std::vector<std::string>& written, std::vector<std::string>&) const {
    if (flowcontrol != 0 && controlrow > 0) written.push_back(controlfile_path);
}
