// The soil model's periphery: the single-point detail files of the control cell, the external
// groundwater table that a coupled model delivers, and the pumping capacity of the columns.

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ostream>

#include "framework/StringHelpers.h"
#include "settings/soilinfo.h"
#include "framework/SystemReason.h"
#include "framework/tracerinfo.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// Rows of the otherdata buffer, whatever the layer count.
constexpr long kOtherRows = 2621;
// The 16 values match the 16 column titles from QD to ROOT that CreatePointFiles writes and the
// entries o[1] to o[16] that AddCellPointRows fills. A new column needs a change in all three
// places.
constexpr int kOtherValues = 16;
// A layer without water in a tracer file.
constexpr float kDryConcentration = 1000000000.0f;

}  // namespace

// ---------------------------------------------------------------- single-point files

void unsatzonmodellklasse::CreatePointFiles() {
    // More layers give fewer buffered rows: with 20 layers the budget is divided by 21 * 4 + 32 =
    // 116. The division drops fractions, so the lower limit of 1 keeps room for one row when the
    // profile is very deep.
    const long rows = std::max(1L, ControlPointBuffer::kBudget / ((NL + 1) * 4L + 32));
    const long note = NL * 4L + 32;
    for (int k = 0; k < kPointFiles; ++k) {
        // This file has a fixed set of columns, so its buffer does not depend on NL as the layer
        // files' buffers do.
        if (k == OTHERFILE)
            pointbuffers[k].AllocateRows(kOtherValues, kOtherRows, note);
        else
            pointbuffers[k].AllocateRows(NL, rows, note);
    }
    const std::string cell = StringPrintf("[%d][%d]", control_row, control_col);
    // Builds the tail of a header line: with NL = 3, layers(1) gives [1], [2] and [3], each
    // followed by a tab. The quantity name and the cell stand before the first layer only. The
    // evaporation file starts at 0 because its rows carry an entry 0.
    const auto layers = [&](int from) {
        std::string s;
        for (int l = from; l <= NL; ++l) s += StringPrintf("[%d]\t", l);
        return s + "\n";
    };
    const std::string date = "YY\tMM\tDD\tHH\t";
    struct File {
        PointKey key;
        const char* subject;
        std::string header;
    };
    const File files[] = {
        {HHYDFILE, "hydraulic head", date + "hhyd" + cell + layers(1)},
        {OTHERFILE, "other detail data",
         date + "otherdata" + cell +
             "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\t"
             "ROOT\n"},
        {THETAFILE, "soil theta", date + "theta" + cell + layers(1)},
        {QBOTTOMFILE, "vertical flux q_bottom", date + "q_bottom" + cell + layers(1)},
        {ETRFILE, "transpiration/evaporation per layer",
         date + "etr" + cell + "(etr[0] is evaporation from first layer)" + layers(0)},
        {INTERFLOWFILE, "interflow", date + "interflow_per_layer" + cell + layers(1)},
    };
    // The first file that cannot be created ends the loop with exception 61, so the files after it
    // are not attempted.
    for (const File& f : files)
        if (!ControlPointBuffer::Create(pointfiles[f.key], f.header)) {
            log << "error opening file for " << f.subject << " (single point)" << SystemReason(errno) << " \n-> check disk space or user rights\n";
            throw 61;
        }
}

// ComputeCell calls this from inside the parallel loops, for the control cell alone. It therefore
// just fills memory; AddStepPointRows writes full buffers to disk later, in the serial part of the
// step. With normal = false the entries that depend on the work struct become nodata.
void unsatzonmodellklasse::AddCellPointRows(long i, long j, const SoilColumnWork& w, bool normal) {
    ControlPointBuffer& other = pointbuffers[OTHERFILE];
    ControlPointBuffer& etr = pointbuffers[ETRFILE];
    ControlPointBuffer& inter = pointbuffers[INTERFLOWFILE];
    // A control row of 0 or less means that there is no control cell. Testing the three buffers
    // together makes a step add a row to all of them or to none.
    if (control_row <= 0 || other.Full() || etr.Full() || inter.Full()) return;
    const float nodata = geometry.nodata;
    // Grids of options that are switched off are empty; their columns then show nodata instead of
    // being indexed.
    const auto value = [&](const FloatMatrix& g) { return g.empty() ? nodata : g[i][j]; };

    // Values count from 1 here; entry 0 is left unset, and the file is written from entry 1 on.
    float* o = other.AddRow(current.year, current.month, current.day, current.hour);
    o[1] = directflow[i][j];
    o[2] = interflow[i][j];
    o[3] = baseflow[i][j];
    // The sign is turned, so the QINF column is positive where q_down at index 0 is negative.
    o[4] = normal ? static_cast<float>(-q_down[i][j][0] * w.f) : nodata;
    o[5] = value(river_infiltration);
    o[6] = value(river_exfiltration);
    o[7] = groundwater_recharge[i][j];
    o[8] = Capillar_Uprise[i][j];
    o[9] = Percolation[i][j];
    o[10] = value(macropore_infiltration);
    o[11] = value(drainage_flow);
    o[12] = value(ponding_storage);
    o[13] = infiltration_excess[i][j];
    o[14] = groundwater_distance[i][j];
    o[15] = groundwater_level[i][j];
    o[16] = ROOTgrid[i][j];

    // A glacier cell runs no column: its work arrays belong to another cell.
    float* e = etr.AddRow(current.year, current.month, current.day, current.hour);
    float* q = inter.AddRow(current.year, current.month, current.day, current.hour);
    // Both rows are filled from 0, but entry 0 reaches a file for the evaporation buffer alone,
    // since the interflow file is written from entry 1.
    for (int l = 0; l <= NL; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        e[l] = normal ? static_cast<float>(w.f * w.A[L]) : nodata;
        q[l] = normal ? static_cast<float>(w.f * w.I[L]) : nodata;
    }
}

// Runs serially after the cells are computed. It adds the control cell's layer rows, empties
// whichever buffers are full, including the three that AddCellPointRows filled, and then handles
// the tracers, each with its own buffer and file.
void unsatzonmodellklasse::AddStepPointRows() {
    if (control_row <= 0) return;
    const long r = control_row;
    const long c = control_col;
    const Date& d = current;
    struct Layers {
        PointKey key;
        const float* values;
    };
    for (const Layers& s : {Layers{QBOTTOMFILE, q_down[r][c]}, Layers{THETAFILE, theta[r][c]},
                            Layers{HHYDFILE, hydraulic_heads[r][c]}}) {
        ControlPointBuffer& b = pointbuffers[s.key];
        // A full buffer takes no further row, so this step would be missing from it rather than
        // written past its end.
        if (b.Full()) continue;
        float* v = b.AddRow(d.year, d.month, d.day, d.hour);
        for (int l = 1; l <= NL; ++l) v[l] = s.values[l];
    }
    // The evaporation file is written from entry 0, matching its header; the others start at layer
    // 1.
    for (int k = 0; k < kPointFiles; ++k)
        if (pointbuffers[k].Full()) WritePointBuffer(pointbuffers[k], pointfiles[k], k == ETRFILE ? 0 : 1);

    const soilinfo& st = soil[SoilPosition((*soiltypes)[r][c], soil[0].code)];
    const float* th = theta[r][c];
    for (int t = 1; t <= ntracers; ++t) {
        const std::size_t T = static_cast<std::size_t>(t);
        ControlPointBuffer& b = tracerpoints[T];
        const float* stored = tracerstacks[T][r][c];
        float* v = b.AddRow(d.year, d.month, d.day, d.hour);
        for (int l = 1; l <= NL; ++l) {
            // An evaporating tracer is stored as a concentration and is copied. Other tracers are
            // stored as an amount, which is divided by the layer's water in mm: an amount of 60 at
            // theta 0.3 and thickness 0.1 gives 60 / 30 = 2. At a theta of 0.00001 or less the
            // fixed dry value avoids dividing by almost nothing.
            if (tracertable[t].evaporating != 0)
                v[l] = stored[l];
            else
                v[l] = th[l] > 0.00001f
                           ? static_cast<float>(stored[l] / (th[l] * 1000 * st.thickness[static_cast<std::size_t>(l)]))
                           : kDryConcentration;
        }
        // The AddRow above has no Full test before it, so it relies on this write making room for
        // the next step.
        if (b.Full()) WritePointBuffer(b, tracerpointfiles[T], 1);
    }
}

void unsatzonmodellklasse::WritePointBuffer(ControlPointBuffer& buffer, const std::string& path, int first) {
    buffer.Write(log, path, first, "\n");
}

void unsatzonmodellklasse::WritePointFiles() {
    // Writes the buffers whether or not they are full, so rows that have not yet filled a buffer
    // also reach their files.
    for (int k = 0; k < kPointFiles; ++k) WritePointBuffer(pointbuffers[k], pointfiles[k], k == ETRFILE ? 0 : 1);
}

// ---------------------------------------------------------------- external groundwater table

float unsatzonmodellklasse::MoveToExternalTable(long i, long j, float H) {
    // Shifts the cell's table from its present head T to H, changes theta to match and returns the
    // water gained by the column in mm, negative when it drains. The heads p fall with depth: p[0]
    // is the top of the profile, and layer l lies between p[l - 1] and p[l].
    const int type = SoilPosition((*soiltypes)[i][j], soil[0].code);
    const soilinfo& st = soil[type];
    const double* dz = st.thickness.data();
    const double* ts = st.theta_sat.data();
    const std::vector<double>& fc = columntables[static_cast<std::size_t>(type)].theta345s;
    // Without field capacities no storage change can be worked out. The return comes before any
    // write, so theta, level and distance keep their values.
    if (fc.empty()) return 0;
    float* th = theta[i][j];
    const float* p = geodetic_heads[i][j];
    // The layer number is kept in a float grid; the clamp holds it within 1..NL before it is used
    // as an index.
    const int f = std::clamp(static_cast<int>(groundwater_level[i][j]), 1, NL);
    const double T = static_cast<double>(groundwater_distance[i][j]) + p[0];
    const double h = H;
    // Water released per metre of falling table: with saturation 0.40 and field capacity 0.25 this
    // is 0.15.
    const auto drainable = [&](int l) { return ts[l] - fc[static_cast<std::size_t>(l)]; };
    double moved = 0;
    int level = f;

    if (h < T) {
        // In the last layer there is no deeper one to search, so a table below the profile is
        // handled in the else branch.
        if (h < p[f] && f < NL) {
            // The table falls below layer f: the search ends at the last layer.
            int l = f + 1;
            while (l < NL && !(p[l] <= h)) ++l;
            // Layer f drains from the old table down to its lower edge. If T is 0.15 m above p[f]
            // and 0.2 is drainable, W is 0.03 m; in a layer 0.2 m thick theta falls by 0.15.
            double W = (T - p[f]) * drainable(f);
            th[f] = static_cast<float>(th[f] - W / dz[f]);
            // Layers that the table passes completely give up their whole drainable share. The
            // loop is empty when the table ends in the next layer.
            for (int m = f + 1; m <= l - 1; ++m) {
                th[m] = static_cast<float>(th[m] - drainable(m));
                W += dz[m] * drainable(m);
            }
            double V = (p[l - 1] - h) * drainable(l);
            // Below the profile the last layer gives at most its water above field capacity.
            if (p[l] > h) V = std::min(V, std::max(0.0, (th[l] - fc[static_cast<std::size_t>(l)]) * dz[l]));
            th[l] = static_cast<float>(th[l] - V / dz[l]);
            moved = -(W + V);
            level = l;
        } else {
            // The fall ends within layer f. A head below p[f] gets here only for f = NL, where the
            // amount is capped by the water above field capacity.
            double V = (T - h) * drainable(f);
            if (h < p[f]) V = std::min(V, std::max(0.0, (th[f] - fc[static_cast<std::size_t>(f)]) * dz[f]));
            th[f] = static_cast<float>(th[f] - V / dz[f]);
            moved = -V;
        }
    } else if (f >= 2 && h > p[f - 1]) {
        // The table rises above layer f: every layer it passes fills up.
        int o = f - 1;
        while (o > 1 && !(h <= p[o - 1])) --o;
        // Layer f is filled by its real deficit rather than by the drainable share, as it may be
        // drier or wetter than field capacity.
        double W = dz[f] * (ts[f] - th[f]);
        th[f] = static_cast<float>(ts[f]);
        for (int m = f - 1; m >= o + 1; --m) {
            W += dz[m] * (ts[m] - th[m]);
            th[m] = static_cast<float>(ts[m]);
        }
        // The layer in which the table ends takes a share of its deficit by height: 0.04 m of
        // water table in a layer 0.1 m thick, with theta 0.2 and saturation 0.4, gives V = 0.008 m
        // and a new theta of 0.28.
        const float before = th[o];
        double V = (h - p[o]) * (ts[o] - before);
        th[o] = static_cast<float>(before + V / dz[o]);
        // With a table above the surface the share exceeds the whole layer. Theta is then cut to
        // saturation and V is recomputed, so that the reported water equals the water really
        // stored.
        if (th[o] > ts[o]) {
            th[o] = static_cast<float>(ts[o]);
            V = dz[o] * (ts[o] - before);
        }
        moved = W + V;
        level = o;
    } else {
        // The table rises without reaching a higher layer. An unchanged head gives V = 0 and moves
        // no water.
        const double V = (h - T) * (ts[f] - th[f]);
        th[f] = static_cast<float>(th[f] + V / dz[f]);
        moved = V;
    }
    // Level, distance and theta must change together, since the next call derives T and f from
    // them. The distance is negative below the surface.
    groundwater_level[i][j] = static_cast<float>(level);
    baseflow[i][j] = 0;
    groundwater_distance[i][j] = static_cast<float>(h - p[0]);
    return static_cast<float>(1000 * moved);
}

// Fills Balance with the water in mm that each cell gained or lost by taking over the partner's
// table. Cells outside the zones get nodata, and cells without a usable table get 0.
void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int) {
    if (flowcontrol == 0) return;
    // From now on the external model owns the base flow.
    externaltable = true;
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        const float* H = GWTableExtern[i];
        float* b = Balance[i];
        for (long j = 1; j <= geometry.ncols; ++j) {
            // Written as a negated comparison so that a NaN zone also counts as outside.
            if (!(z[j] > nodata)) {
                b[j] = baseflow[i][j] = groundwater_distance[i][j] = nodata;
                continue;
            }
            // No table of the partner for this cell: it stays as it is.
            if (H[j] == nodata || !std::isfinite(H[j])) {
                b[j] = 0;
                continue;
            }
            b[j] = MoveToExternalTable(i, j, H[j]);
        }
    }
}

// ---------------------------------------------------------------- pumping capacity

void unsatzonmodellklasse::ComputeMaxPumping() {
    // Looks up each cell's capacity in a table with one row per soil position and nl + 1 entries
    // per row, one for each groundwater layer from 0 to nl.
    if (flowcontrol == 0 || irrigationtable == nullptr || Max_Pumping.empty()) return;
    const float nodata = geometry.nodata;
    const int nl = NL;
    const long nrows = geometry.nrows;
    const float* table = pumpingtable.data();
    // The soil table positions 1..count, as SoilPosition finds them, compared in float (exact).
    const float types1 = static_cast<float>(soil[0].code) + 1.0f;
    const float top = static_cast<float>(nl);
#pragma omp parallel for schedule(runtime) if (Threaded())
    for (long i = 1; i <= nrows; ++i) {
        const float* z = (*soilzonegrid)[i];
        const float* types = (*soiltypes)[i];
        const float* level = groundwater_level[i];
        float* out = Max_Pumping[i];
        const long last = LastColumn(i);
        for (long j = FirstColumn(i); j <= last; ++j) {
            if (z[j] == nodata) {
                out[j] = nodata;
                continue;
            }
            const float t = types[j];
            const float f = level[j];
            // Start of the soil's table row: type 3 with 20 layers starts at 3 * 21 = 63. A type
            // outside the soil table, or NaN, uses row 0.
            const int p = t >= 1.0f && t < types1 ? static_cast<int>(t) * (nl + 1) : 0;
            // The level is limited to 0..nl so that it cannot run into the next soil's row: with
            // 20 layers, level 25 reads entry 20. NaN fails the comparison and reads entry 0.
            out[j] = table[p + static_cast<int>(f >= 0.0f ? std::min(f, top) : 0.0f)];
        }
    }
}

void unsatzonmodellklasse::ListRunFiles(std::vector<std::string>& written, std::vector<std::string>&) const {
    if (flowcontrol == 0 || control_row <= 0) return;
    for (const std::string& f : pointfiles) written.push_back(f);
    // Tracers count from 1, and entries without a file name are left out of the list.
    for (const std::string& f : tracerpointfiles)
        if (!f.empty()) written.push_back(f);
}
