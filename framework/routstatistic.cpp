/*
 * Extends the zonal statistics table for routed subbasins: a second, observed series stands beside
 * the computed one, and tables of fit criteria follow the rows in the file. The constructor sizes
 * the observed arrays, WriteHeader registers both series and creates the file, and EndStep turns
 * the zone sums into one row whenever an interval is complete. WriteEfficiencyCriteria then
 * appends its tables to that file, and Destroy gives up the observed series before the base part.
 * A mode below 1 turns the methods that write or release into no-ops.
 */
#include "framework/routstatistic.h"

#include <algorithm>
#include <new>
#include <ostream>

#include "framework/LogLine.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"

namespace {

const char* const kSeparator = "----------------------\n";

}  // namespace

// The observed arrays exist only for a statcode above 1000 with a usable base object. relareas is
// kept as a pointer, not copied, so the array must live at least until WriteHeader has read it.
routstatistic::routstatistic(int& status, std::ostream& logstream, const FloatMatrix* wgrid, long nrows,
                             long ncols, zoneinfo* zonearray, const float* relareas, int nsub, int statcode,
                             int dec, const std::string& fname, int nlisted, const std::vector<int>& lcodes)
    : zonalstatistic(status, logstream, wgrid, nrows, ncols, zonearray, nsub, statcode, dec, fname, nlisted,
                     lcodes) {
    relarea = nullptr;
    if (statcode > 1000 && status == 0 && mode >= 1) {
        --valuecount;  // no total slot
        obscount = valuecount;
        try {
            // The routing model writes the observed value of every subbasin, whatever the mode.
            const std::size_t slots = static_cast<std::size_t>(n) + 2;
            // Zones count from 1, so n + 2 slots cover index n with one to spare. The arrays only
            // grow here; larger ones stay as they are.
            if (values.size() < slots) {
                values.resize(slots, 0.0);
                sums.resize(slots, 0.0);
                weights.resize(slots, 0.0);
                codes.resize(slots, 0);
            }
            obsvalues.assign(slots, 0.0);
            obssums.assign(slots, 0.0);
            obsweights.assign(slots, 0.0);
            obscodes.assign(slots, 0);
            obsname = "observed Runoff";
        } catch (const std::bad_alloc&) {
            LogLine(log) << "no free memory in zonalstatistik::zonalstatistik \n";
            status = 1;
            ready = 0;
            // Mode -1 makes the later calls return at once, so the half-built arrays are not used.
            mode = -1;
            return;
        }
        obsdate = RowDate{0, 0, 0, 0};
    }
    relarea = relareas;
}

int routstatistic::WriteHeader(const std::string& statname, const std::string& modulename,
                               std::vector<statinfo>* reg, int capacity) {
    if (mode < 1) return -1;
    SigintScope pause(sigint_default);

    int result = -1;
    // The smaller of capacity and the real size bounds the search, so a capacity set too high
    // cannot index past the registry.
    const int limit = reg != nullptr ? std::min(capacity, static_cast<int>(reg->size())) : 0;
    int e = -1;
    for (int k = 0; k < limit; ++k) {
        if ((*reg)[static_cast<std::size_t>(k)].IsFree()) {
            e = k;
            break;
        }
    }
    if (e >= 0) {
        FillEntry((*reg)[static_cast<std::size_t>(e)], latest, valuecount, values, sums, weights, name, codes);
        // Routed series hold one slot per subbasin and no total.
        const bool routed = !obsname.empty();
        (*reg)[static_cast<std::size_t>(e)].hastotal = !routed;
        registry = reg;
        regindex = e;
        // The observed series takes only the entry directly after the computed one. If that is
        // taken or out of range, the computed series stays registered alone and the result is -1.
        if (e + 1 < limit && (*reg)[static_cast<std::size_t>(e) + 1].IsFree()) {
            FillEntry((*reg)[static_cast<std::size_t>(e) + 1], obsdate, obscount, obsvalues, obssums, obsweights,
                      obsname, obscodes);
            (*reg)[static_cast<std::size_t>(e) + 1].hastotal = !routed;
            obsindex = e + 1;
            result = e + 1;
        }
    }

    const long columns = ColumnCount();
    std::string text = "YY\tMM\tDD\tHH";
    for (long j = 1; j <= columns; ++j) {
        const zoneinfo& z = zones[ColumnZone(j)];
        const std::size_t k = static_cast<std::size_t>(j);
        text += StringPrintf("\t\"%.0lf\"", z.zonenwert);
        values[k] = 0;
        obsvalues[k] = 0;
        codes[k] = static_cast<long>(z.zonenwert);
        obscodes[k] = codes[k];
    }
    text += "\n";

    name = statname + "_submodel:" + modulename;
    text += name + "\n";

    text += "--\t--\t--\t--";
    for (long j = 1; j <= columns; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        // Without relative areas each column gets 0 as its area and weight.
        const double area = relarea != nullptr ? static_cast<double>(relarea[ColumnZone(j)]) : 0.0;
        text += StringPrintf("\t%.7lf", area);
        weights[k] = area;
        obsweights[k] = area;
    }
    text += "\n";

    CreateFile(text);
    return result;
}

void routstatistic::EndStep(long y, long m, long d, long h) {
    if (mode < 1) return;
    // Steps that are not due put their sums aside with SaveCarry, and AddCarry brings them in
    // again at the next call, so a row covers the whole interval.
    const bool due = steps == interval;
    if (interval >= 2) AddCarry(1);
    if (due) {
        BeginRow(y, m, d, h);
        obsdate = latest;
        for (int i = 1; i <= n; ++i) {
            const zoneinfo& z = zones[i];
            // The count cancels out, leaving sx / RelCellSum: sx 6, n 4 and RelCellSum 2 give 1.5
            // * 2 = 3. Empty zones yield 0 instead of a division by zero.
            const double v = (z.n > 0 && z.RelCellSum != 0) ? (z.sx / z.n) * (z.n / z.RelCellSum) : 0.0;
            if (AllZones()) {
                PutValue(v);
            } else if (ListedZones() && rowcount < listed &&
                       z.zonenwert == static_cast<double>(listedcodes[static_cast<std::size_t>(rowcount) + 1])) {
                PutValue(v);
            }
        }
        if (interval >= 2) ClearCarry();
        steps = 0;
        if (rows >= rowcapacity) FlushRows();
    } else if (interval >= 2) {
        SaveCarry();
    }
}

// Returns 1 - e / vo, with vo the variance of the second series. With variance set, e is taken
// about the mean, so a constant offset does not count. For counts of 3, sumo 6, sumo2 14, sumd 3
// and sumd2 3.5, vo is 1 and e is 0.25, giving 0.75; without variance e is 1.75, giving -0.75.
// Counts of 2 or less leave a term at 0, and the result is 1.0.
double routstatistic::Criterion(const std::vector<double>& acc, int sub, bool variance) {
    const std::size_t base = 6 * static_cast<std::size_t>(sub);
    // Each subbasin owns six consecutive slots, so subbasin 2 reads 12 to 17; slots beyond the end
    // count as 0.
    auto at = [&](std::size_t k) { return base + k < acc.size() ? acc[base + k] : 0.0; };
    const double nd = at(0), sumd = at(1), sumd2 = at(2), no = at(3), sumo = at(4), sumo2 = at(5);
    // Variances below 0 come from rounding only and count as 0.
    double vo = 0;
    if (no > 2) vo = std::max(0.0, (sumo2 - sumo * sumo / no) / (no - 1));
    double e = 0;
    if (nd > 2) {
        e = variance ? (sumd2 - sumd * sumd / nd) / (nd - 1) : sumd2 / (nd - 1);
        e = std::max(0.0, e);
    }
    if (vo == 0 || e == 0) return 1.0;
    return 1.0 - e / vo;
}

// Gives one line per time shift, from -10 at s = 0 upwards; shift 0 at s = 10 carries label0 so
// that it stands out.
std::string routstatistic::CriteriaBlock(const Accumulators& table, const char* label, const char* label0,
                                         bool variance, bool store) {
    std::string text;
    const long columns = ColumnCount();
    for (int s = 0; s < kShifts; ++s) {
        const std::vector<double>& acc = table[static_cast<std::size_t>(s)];
        if (s == 10)
            text += StringPrintf("%s\t%d", label0, 0);
        else
            text += StringPrintf("%s\t%d", label, s - 10);
        for (long j = 1; j <= columns; ++j)
            text += StringPrintf("\t%.*lf", decimals - 1, Criterion(acc, ColumnZone(j), variance));
        text += "\n";
        if (store && s == 10) {
            for (int i = 1; i <= n; ++i) {
                // A count of 1 makes sx / n return the criterion itself. All n zones are set, not
                // just the listed columns, and their step sums are lost.
                zones[i].n = 1;
                zones[i].sx = Criterion(acc, i, variance);
            }
        }
    }
    return text;
}

void routstatistic::WriteEfficiencyCriteria(const Accumulators& lin, const Accumulators& logarithmic) {
    if (mode < 1) return;
    // Buffered rows must reach the file first, or they would land behind the tables.
    FlushRows();
    SigintScope pause(sigint_default);
    OpenFile("a+");
    std::string text = kSeparator;
    text += CriteriaBlock(lin, "lin. R-square", "LIN. R-SQUARE", false, false);
    text += kSeparator;
    text += CriteriaBlock(logarithmic, "log. R-square", "LOG. R-SQUARE", false, false);
    text += kSeparator;
    // Only this block stores, so the zones end up holding the linear coefficient at shift 0.
    text += CriteriaBlock(lin, "coeff.var.lin", "COEFF.VAR.LIN", true, true);
    text += kSeparator;
    text += CriteriaBlock(logarithmic, "coeff.var.log", "COEFF.VAR.LOG", true, false);
    text += kSeparator;
    WriteText(text);
    FinishFile();
}

void routstatistic::Destroy() {
    if (mode < 1) return;
    // The registry entry is released while obsvalues still has its storage. Swapping with an empty
    // vector then frees the memory, which clear() would keep.
    ReleaseEntry(obsindex, obsvalues);
    obsindex = -1;
    std::vector<double>().swap(obsvalues);
    std::vector<double>().swap(obssums);
    std::vector<double>().swap(obsweights);
    std::vector<long>().swap(obscodes);
    std::string().swap(obsname);
    zonalstatistic::Destroy();
}
