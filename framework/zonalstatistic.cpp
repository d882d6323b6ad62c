/*
 * Condenses cell values into a mean per zone and an area-weighted total, and writes them as rows
 * of a tab-separated text file. In each step StartStep clears the zone records, AddCell or AddRuns
 * fills them and EndStep evaluates them; with an interval of 2 or more the sums are carried along
 * and a row is made only at the interval's end. Rows wait in a buffer until it is full or Destroy
 * is called. WriteHeader creates the file and enters the series in a register that points into
 * this object's vectors, so Destroy has to release that entry before freeing them. A mode of -1
 * marks a statistic that is off, failed or destroyed.
 */
#include "framework/zonalstatistic.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <ostream>

#include "framework/LogLine.h"
#include "framework/PendingOutputs.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"

namespace {

template <class T>
void FreeVector(std::vector<T>& v) {
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<T>().swap(v);
}

}  // namespace

zonalstatistic::zonalstatistic(int& status, std::ostream& logstream, const FloatMatrix* wgrid, long nrows,
                               long ncols, zoneinfo* zonearray, int nzones, int statcode, int dec,
                               const std::string& fname, int nlisted, const std::vector<int>& lcodes)
    : log(logstream) {
    status = 0;
    // A code up to 1000 switches the statistic off. That is no error: status stays 0 and later
    // calls return early on the mode.
    if (statcode <= 1000) {
        mode = -1;
        ready = 1;
        return;
    }
    // The code holds two numbers: 2024 means mode 2 and one row every 24 steps.
    mode = statcode / 1000;
    interval = statcode % 1000;
    weightgrid = wgrid;
    gridrows = nrows;
    gridcols = ncols;
    zones = zonearray;
    n = std::max(nzones, 0);
    decimals = dec;
    filename = fname;
    // Element 0 of the code list is not a code, so a vector of 5 elements offers 4. With nlisted =
    // 5 and 3 zones, listed becomes 3.
    const long given = lcodes.empty() ? 0 : static_cast<long>(lcodes.size()) - 1;
    listed = static_cast<int>(std::max(0L, std::min({static_cast<long>(nlisted), static_cast<long>(n), given})));

    try {
        listedcodes.assign(static_cast<std::size_t>(listed) + 1, 0);
        listedindex.assign(static_cast<std::size_t>(listed) + 1, 0);
        // The output list and the zones are both in ascending code order, so the zone of the
        // j-th listed code lies at index j or above.
        for (int j = 1; j <= listed; ++j) {
            const long code = lcodes[static_cast<std::size_t>(j)];
            listedcodes[static_cast<std::size_t>(j)] = code;
            int found = 0;
            for (int k = j; k <= n; ++k) {
                if (zones[k].zonenwert == static_cast<double>(code)) {
                    found = k;
                    break;
                }
            }
            // A listed code without a zone would leave a column with no source, so the statistic
            // is switched off and the caller gets status 1.
            if (found == 0) {
                LogLine(log)
                    << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
                    << code << ")"
                    << "\n";
                status = 1;
                mode = -1;
                return;
            }
            listedindex[static_cast<std::size_t>(j)] = found;
        }

        long slots = 0;
        if (mode == 1 || mode == 3) {
            rowcapacity = kTotalOnlyRows;
            slots = 2;
        } else {
            const long v = AllZones() ? n : listed;
            // A buffered row is reckoned as 4 bytes per value, total included, plus 32 for the
            // date: 99 columns take 100 * 4 + 32 = 432 bytes. At least one row is kept, however
            // wide it is.
            rowcapacity = std::max(1L, kBufferBytes / ((v + 1) * 4 + 32));
            slots = v + 2;
        }
        // Slot 0 of the value arrays stays unused, so a buffered row is one shorter than they are.
        rowstride = slots - 1;
        if (AllZones())
            valuecount = n + 1;
        else if (ListedZones())
            valuecount = listed + 1;
        else
            valuecount = 2;

        rowdates.assign(static_cast<std::size_t>(rowcapacity), RowDate{0, 0, 0, 0});
        rowvalues.assign(static_cast<std::size_t>(rowcapacity * rowstride), 0.0f);
        values.assign(static_cast<std::size_t>(slots), 0.0);
        sums.assign(static_cast<std::size_t>(slots), 0.0);
        weights.assign(static_cast<std::size_t>(slots), 0.0);
        codes.assign(static_cast<std::size_t>(slots), 0);
        // Record 0 is cleared as well, so the caller's array must hold n + 1 records.
        for (int i = 0; i <= n; ++i) {
            zones[i].n = 0;
            zones[i].sx = 0;
            zones[i].RelCellSum = 0;
        }
        // The carry arrays exist only for intervals of 2 or more. AddCarry and SaveCarry index
        // them unchecked, so their callers have to test the interval.
        if (interval >= 2) {
            carry_n.assign(static_cast<std::size_t>(n) + 1, 0.0);
            carry_sx.assign(static_cast<std::size_t>(n) + 1, 0.0);
            carry_rel.assign(static_cast<std::size_t>(n) + 1, 0.0);
        }
    } catch (const std::bad_alloc&) {
        // Lack of memory is reported through the status rather than thrown, and the mode keeps
        // later calls away from the half-sized arrays.
        LogLine(log) << "no free memory in zonalstatistik::zonalstatistik \n";
        status = 1;
        mode = -1;
        return;
    }
    ready = 1;
}

zonalstatistic::~zonalstatistic() {
    // Buffered rows are not written here; Destroy must be called before if they are to reach the
    // file.
    if (file != nullptr) std::fclose(file);
}

// ---------------------------------------------------------------- file

void zonalstatistic::OpenFile(const std::string& openmode) {
    std::string m;
    for (char c : openmode)
        if (c != 't') m += c;  // text mode is the only mode here
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    file = std::fopen(filename.c_str(), m.c_str());
    if (file == nullptr) {
        LogLine(log) << "error opening " << filename << SystemReason(errno) << "\n";
        throw 15;
    }
}

void zonalstatistic::CloseFile() {
    if (file == nullptr) return;
    const int rc = std::fclose(file);
    // errno is saved at once, before other calls can change it. The pointer is cleared even when
    // closing fails, because the stream is gone either way and the destructor must not close it
    // again.
    const int error = errno;
    file = nullptr;
    if (rc != 0) {
        LogLine(log) << "Fehler beim Schliessen " << filename << SystemReason(error) << "\n";
        throw 16;
    }
}

void zonalstatistic::WriteText(const std::string& text) {
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) WriteFailure();
}

void zonalstatistic::CreateFile(const std::string& text) {
    switch (PendingOutputs::Create(filename, text)) {
        case PendingOutputs::Result::kOk:
            return;
        case PendingOutputs::Result::kOpenFailed:
            LogLine(log) << "error opening " << filename << SystemReason(errno) << "\n";
            throw 15;
        case PendingOutputs::Result::kWriteFailed:
            WriteFailure();
    }
}

void zonalstatistic::FinishFile() {
    // Flushing before the close makes a failure to write the last data show up as write error 18
    // and not as close error 16.
    if (file == nullptr || std::fflush(file) != 0) WriteFailure();
    CloseFile();
}

void zonalstatistic::WriteFailure() {
    // The error number is kept before fclose can overwrite it, and the file is closed before the
    // throw so that no open stream is left behind.
    const int error = errno;
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    LogLine(log) << "write error " << filename << SystemReason(error) << " ! (" << 18 << ")\n";
    throw 18;
}

// ---------------------------------------------------------------- register

void zonalstatistic::FillEntry(statinfo& e, const RowDate& date, long cnt, std::vector<double>& vals, std::vector<double>& sm,
                               std::vector<double>& wt, const std::string& nm, std::vector<long>& cd) const {
    e.year = date.year;
    e.month = date.month;
    e.day = date.day;
    e.hour = date.hour;
    e.count = cnt;
    // The entry receives addresses, not copies, so these vectors must neither grow nor be freed
    // while the entry is in the register.
    e.values = vals.data();
    e.sums = sm.data();
    e.weights = wt.data();
    e.name = &nm;
    e.codes = cd.data();
    e.file = &filename;
}

void zonalstatistic::ReleaseEntry(int k, const std::vector<double>& vals) {
    if (registry == nullptr || k < 0 || k >= static_cast<int>(registry->size())) return;
    statinfo& e = (*registry)[static_cast<std::size_t>(k)];
    // The entry is cleared only if it still points at this series, so a slot that has since been
    // given to another one is left alone. An empty vector never matches.
    if (!vals.empty() && e.values == vals.data()) e = statinfo{};
}

// ---------------------------------------------------------------- columns and rows

long zonalstatistic::ColumnCount() const {
    if (AllZones()) return n;
    if (ListedZones()) return listed;
    return 0;
}

int zonalstatistic::ColumnZone(long j) const {
    // With all zones written, column and zone number coincide; otherwise the index found in the
    // constructor leads from the listed column to its zone.
    return AllZones() ? static_cast<int>(j) : listedindex[static_cast<std::size_t>(j)];
}

void zonalstatistic::BeginRow(long y, long m, long d, long h) {
    // The flush uses rowcount as the width of the finished rows, so it must come before the reset
    // below.
    if (rows >= rowcapacity) FlushRows();
    rowdates[static_cast<std::size_t>(rows)] = RowDate{y, m, d, h};
    ++rows;
    latest = RowDate{y, m, d, h};
    rowcount = 0;
}

void zonalstatistic::PutValue(double v) {
    // Values beyond the row width are dropped, which protects both the row buffer and the slots.
    if (rowcount >= rowstride) return;
    rowvalues[static_cast<std::size_t>((rows - 1) * rowstride + rowcount)] = static_cast<float>(v);
    ++rowcount;
    // rowcount has already been raised, so column j lands in slot j. The register sees the full
    // double, while the file row holds only a float.
    values[static_cast<std::size_t>(rowcount)] = v;
}

std::string zonalstatistic::FormatValue(double v) const {
    // Fewer than 99 decimals give a fixed format, otherwise six significant digits are printed:
    // 12.345678 appears as 12.35 with 2 decimals and as 12.3457 with 99.
    if (decimals < 99) return StringPrintf("\t%.*f", decimals, v);
    return StringPrintf("\t%.6g", v);
}

void zonalstatistic::AddCarry(int from) {
    for (int i = from; i <= n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        // Carrying everything yields the mean over the interval, carrying only sx a sum of step
        // means. For two steps with sx = 6 and RelCellSum = 3 each, the first gives 12 / 6 = 2 and
        // the second 12 / 3 = 4.
        if (CarriesAll()) {
            zones[i].n += carry_n[k];
            zones[i].sx += carry_sx[k];
            zones[i].RelCellSum += carry_rel[k];
        } else {
            zones[i].sx += carry_sx[k];
        }
    }
}

void zonalstatistic::SaveCarry() {
    for (int i = 0; i <= n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        // AddCarry has already added the earlier steps, so these are running sums that replace the
        // old carry and are not added to it.
        carry_n[k] = zones[i].n;
        carry_sx[k] = zones[i].sx;
        carry_rel[k] = zones[i].RelCellSum;
    }
}

void zonalstatistic::ClearCarry() {
    std::fill(carry_n.begin(), carry_n.end(), 0.0);
    std::fill(carry_sx.begin(), carry_sx.end(), 0.0);
    std::fill(carry_rel.begin(), carry_rel.end(), 0.0);
}

// ---------------------------------------------------------------- operations

int zonalstatistic::WriteHeader(const std::string& statname, const std::string& modulename,
                                std::vector<statinfo>* reg, int capacity) {
    if (mode < 1) return -1;
    SigintScope pause(sigint_default);

    int index = -1;
    // The search stays within both the agreed capacity and the real size of the register. If no
    // entry is free the index stays -1, but the file is still created.
    const int limit = reg != nullptr ? std::min(capacity, static_cast<int>(reg->size())) : 0;
    for (int k = 0; k < limit; ++k) {
        if ((*reg)[static_cast<std::size_t>(k)].IsFree()) {
            index = k;
            break;
        }
    }
    if (index >= 0) {
        // The name is still empty at this point; since the entry holds its address, the text
        // assigned below is seen through the register too.
        FillEntry((*reg)[static_cast<std::size_t>(index)], latest, valuecount, values, sums, weights, name, codes);
        registry = reg;
        regindex = index;
    }

    const long columns = ColumnCount();
    std::string text = "YY\tMM\tDD\tHH";
    for (long j = 1; j <= columns; ++j) {
        // ColumnZone picks the zone for each column, so the codes here, the areas in the third
        // line and the later row values keep the same order.
        const zoneinfo& z = zones[ColumnZone(j)];
        text += StringPrintf("\t\"%.0lf\"", z.zonenwert);
        values[static_cast<std::size_t>(j)] = 0;
        sums[static_cast<std::size_t>(j)] = 0;
        codes[static_cast<std::size_t>(j)] = static_cast<long>(z.zonenwert);
    }
    text += "\ttot_average\n";

    name = statname + "_submodel:" + modulename;
    text += name + "\n";

    text += "--\t--\t--\t--";
    for (long j = 1; j <= columns; ++j) {
        const zoneinfo& z = zones[ColumnZone(j)];
        text += StringPrintf("\t%.7lf", z.rel);
        weights[static_cast<std::size_t>(j)] = z.rel;
    }
    text += "\t1.0000\n";
    // The total follows the last zone column, with code 0 and weight 1. Without zone columns it
    // sits in slot 1.
    const std::size_t total = static_cast<std::size_t>(columns) + 1;
    values[total] = 0;
    sums[total] = 0;
    codes[total] = 0;
    weights[total] = 1;

    CreateFile(text);
    return index;
}

void zonalstatistic::StartStep() {
    if (mode < 1) return;
    // EndStep compares this count with the interval, so StartStep must be called exactly once per
    // step.
    ++steps;
    for (int i = 0; i <= n; ++i) {
        zones[i].n = 0;
        zones[i].sx = 0;
        zones[i].RelCellSum = 0;
    }
}

void zonalstatistic::AddCell(long row, long col, int zone, double value) {
    if (AddsZone(zone)) AddTo(zones[zone], row, col, value);
}

void zonalstatistic::AddTo(zoneinfo& z, long row, long col, double value) const {
    z.n += 1;
    if (weightgrid != nullptr && row >= 1 && row <= gridrows && col >= 1 && col <= gridcols &&
        row <= weightgrid->nrh() && col <= weightgrid->nch()) {
        const double w = (*weightgrid)[row][col];
        // Weights at or below the threshold, and cells outside the weight grid, count as 1. A
        // weight of 0.25 with a value of 8 adds 0.25 to the area and 2 to the sum.
        if (w > kWeightThreshold) {
            z.RelCellSum += w;
            z.sx += w * value;
            return;
        }
    }
    z.RelCellSum += 1;
    z.sx += value;
}

// Adds whole runs of cells with the same weighting as AddTo, on top of what the records already
// hold. The parameter values hides the member of that name within this method.
void zonalstatistic::AddRuns(const ZoneRuns& runs, const FloatMatrix& values) {
    if (mode < 1) return;
    const bool weighted = weightgrid != nullptr;
    const long wrows = weighted ? std::min(gridrows, weightgrid->nrh()) : 0;
    const long wcols = weighted ? std::min(gridcols, weightgrid->nch()) : 0;
    runs.ForEachZone(0, [&](int zone) {
        // The runs may have been built for more zones than the record array covers.
        if (zone > n) return;
        zoneinfo& z = zones[zone];
        double cn = z.n, crel = z.RelCellSum, csx = z.sx;
        for (const ZoneRuns::Run* r = runs.begin(zone); r != runs.end(zone); ++r) {
            const float* v = values[r->row];
            // Cells within the weight grid take their weight, the others weigh 1.
            const bool rowweighted = weighted && r->row >= 1 && r->row <= wrows;
            const float* w = rowweighted ? (*weightgrid)[r->row] : nullptr;
            // Last column that can have a weight. For a run from 8 to 12 and a weight grid of 10
            // columns, 8 to 10 go through the first loop and 11 and 12 through the second. Without
            // weights the limit lies before the run, so the first loop is skipped.
            const long wlast = rowweighted ? std::min(r->last, wcols) : r->first - 1;
            long col = r->first;
            for (; col <= wlast; ++col) {
                const double value = v[col];
                cn += 1;
                if (col >= 1) {
                    const double weight = w[col];
                    if (weight > kWeightThreshold) {
                        crel += weight;
                        csx += weight * value;
                        continue;
                    }
                }
                crel += 1;
                csx += value;
            }
            for (; col <= r->last; ++col) {
                cn += 1;
                crel += 1;
                csx += static_cast<double>(v[col]);
            }
        }
        // The sums are kept in locals during the loops and stored once per zone.
        z.n = cn;
        z.RelCellSum = crel;
        z.sx = csx;
    });
}

void zonalstatistic::EndStep(long y, long m, long d, long h) {
    if (mode < 1) return;
    const bool due = steps == interval;
    // The carry must be added before the means are formed, so that a due row covers the whole
    // interval and not just its last step.
    if (interval >= 2) AddCarry(0);
    if (due) BeginRow(y, m, d, h);

    double total = 0;
    for (int i = 1; i <= n; ++i) {
        const zoneinfo& z = zones[i];
        // A zone without cells or without area gets 0 instead of a division by zero, and so adds
        // nothing to the total.
        const double mean = (z.n > 0 && z.RelCellSum != 0) ? z.sx / z.RelCellSum : 0.0;
        // The total runs over zones 1 to n, whether or not they have a column: means of 2 and 6
        // with shares of 0.25 and 0.75 give 0.5 + 4.5 = 5.
        total += mean * z.rel;
        if (!due) continue;
        // For listed zones rowcount also serves as the cursor in the code list. With codes 3 and 7
        // listed, zone 3 fills column 1 and zone 7 column 2; this works only because both lists
        // ascend. The test against listed keeps the index inside the list once it is used up.
        if (AllZones()) {
            PutValue(mean);
        } else if (ListedZones() && rowcount < listed &&
                   z.zonenwert == static_cast<double>(listedcodes[static_cast<std::size_t>(rowcount) + 1])) {
            PutValue(mean);
        }
    }
    if (interval >= 2) SaveCarry();
    if (due) {
        PutValue(total);
        // Clearing has to follow SaveCarry, otherwise the finished interval would leak into the
        // next one.
        if (interval >= 2) ClearCarry();
        steps = 0;
        if (rows >= rowcapacity) FlushRows();
    }
}

void zonalstatistic::FlushRows() {
    if (mode < 1 || rows == 0) return;
    SigintScope pause(sigint_arm);
    std::string text;
    for (long r = 0; r < rows; ++r) {
        const RowDate& dt = rowdates[static_cast<std::size_t>(r)];
        text += StringPrintf("%2ld\t%2ld\t%2ld\t%2ld", dt.year, dt.month, dt.day, dt.hour);
        const float* v = rowvalues.data() + r * rowstride;
        // One rowcount serves every buffered row, which relies on each row having been filled with
        // the same number of values.
        for (long k = 0; k < rowcount; ++k) text += FormatValue(v[k]);
        text += "\n";
    }
    // The buffer is emptied also when the write fails: a later flush never appends rows twice.
    const long bytes = (rowcount * 4 + 32) * rows;
    rows = 0;
    rowcount = 0;
    // Append mode puts the rows behind the header and the rows of earlier flushes.
    OpenFile("a+");
    WriteText(text);
    FinishFile();
    LogLine(log) << "write " << filename << "(" << bytes << " of " << kBufferBytes << " buffer-bytes)\n";
}

void zonalstatistic::Destroy() {
    if (mode < 1) return;
    // Has to be the first step, since the flush needs the buffers and a mode of at least 1.
    if (rows > 0 && ready == 1) FlushRows();
    // The entry is recognised by the address of values, so it must be released before that vector
    // is freed; otherwise the register would keep a dangling pointer.
    ReleaseEntry(regindex, values);
    regindex = -1;
    FreeVector(rowdates);
    FreeVector(rowvalues);
    FreeVector(values);
    FreeVector(sums);
    FreeVector(weights);
    FreeVector(codes);
    std::string().swap(name);
    FreeVector(listedcodes);
    FreeVector(listedindex);
    FreeVector(carry_n);
    FreeVector(carry_sx);
    FreeVector(carry_rel);
    rows = 0;
    rowcount = 0;
    // With this mode a second Destroy and later step calls return at once and do not touch the
    // freed arrays.
    mode = -1;
}
