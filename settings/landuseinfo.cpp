/*
 * Evaluates the seasonal series of a land-use class for one cell and one day. A date is first
 * turned into a day of the year, then the sample days are shifted for the cell's elevation or
 * phenological start, the interval holding the day is found, and the value is interpolated between
 * its two ends. Method 5 takes its sample days from per-cell grids when these are linked, and the
 * resistances of one-line entries go by month instead. The sample days, counts and series must be
 * filled before a value is asked for. Failures are thrown as integer codes, or as ReadFailure
 * while reading.
 */
#include "settings/landuseinfo.h"

#include <cmath>
#include <sstream>

#include "framework/ErrorNote.h"
#include "framework/ModelDate.h"
#include "framework/modelobject.h"
#include "settings/TableBlock.h"

namespace {

bool IsPhenologyStart(int method) { return method == 3 || method == 4; }

// The per-layer grid of a link, or null when the link or its layer is missing.
template <class G>
const G* LayerOf(const std::vector<G*>* link, int layer) {
    // Layers count from 1, so position 0 is refused like an index past the end. The entry itself
    // may also be null, so callers test the result either way.
    if (link == nullptr || layer < 1 || static_cast<std::size_t>(layer) >= link->size()) return nullptr;
    return (*link)[static_cast<std::size_t>(layer)];
}

int FebruaryOf(long year) { return ModelDate::IsLeapYear(year) ? 29 : 28; }

}  // namespace

void landuseinfo::read_key_series(const std::string& text, const std::string& key, std::vector<float>& series,
                                  int n) const {
    // The series must already be sized by the caller: position 0 is reserved, so n values need at
    // least n + 1 elements. The size is taken once and checked against samplecount too, because
    // the last line reads that position.
    const std::size_t size = series.size();
    if (n < 0 || samplecount < 0 || size <= static_cast<std::size_t>(n) || size <= static_cast<std::size_t>(samplecount))
        throw TableBlock::ReadFailure{};
    const std::vector<float> values = TableBlock::ReadValues<float>(TableBlock::ValueText(text, key), n);
    for (std::size_t i = 0; i < values.size(); ++i) series[i + 1] = values[i];
    // Position 0 stands for the last sample of the year before. Interpolation between the years
    // starts from it, so it has to equal the value at samplecount.
    series[0] = series[static_cast<std::size_t>(samplecount)];
}

// ---------------------------------------------------------------- days

int landuseinfo::JulianDayFromDate(long day, long month, long year) const {
    // Bounding the day first keeps the sum below small. Negative days are let in here and count
    // only if the month lengths bring the total back to 0 or more.
    if (day > 366 || day < -366) throw 150;
    // A month below 1 adds no month lengths, so a day of the year passed with month 0 comes back
    // unchanged.
    const long m = month < 1 ? 1 : (month > 12 ? 12 : month);
    long j = day;
    // Adds the full months before the date: 1 March gives 1 + 31 + 29 = 61 in a leap year and 60
    // otherwise.
    for (long k = 1; k < m; ++k) j += k == 2 ? FebruaryOf(year) : kMonthLength[k];
    if (j > 366 || j < 0) throw 150;
    return static_cast<int>(j);
}

int landuseinfo::EffectiveSampleDay(int i, int startday, float elevation) const {
    const std::size_t n = static_cast<std::size_t>(samplecount);
    // Always counts back 366 days, in leap years or not, matching the 366 that SeriesAtDay
    // subtracts after the last sample.
    if (i == 0) return JulDays[n] - 366;
    const std::size_t k = static_cast<std::size_t>(i);
    if (method == 5) return JulDays[k];
    double day = 0;
    // At the dynamic sample the start day replaces the table's day. The sample after it holds a
    // number of days since the start, so the start day is added. The remaining samples move with
    // elevation relative to 400 m, cut towards zero: day 100 with AltDep 0.025 at 1010 m shifts by
    // 15.25 and becomes 115.
    if (IsPhenologyStart(method) && i == dynamicsample)
        day = startday;
    else if (IsPhenologyStart(method) && i == dynamicsample + 1)
        day = static_cast<double>(JulDays[k]) + startday;
    else
        day = JulDays[k] + std::trunc(static_cast<double>(AltDep[k]) * (static_cast<double>(elevation) - 400.0));
    // Written as a negated range so that a NaN from the elevation or AltDep also ends here. The
    // lower limit is -1 because that is the start day when none is known.
    if (!(day >= -1 && day <= 366)) {
        std::ostringstream note;
        note << "land use " << code << ": sample day " << i << " shifted by elevation " << elevation << " m to day "
             << day << ", outside -1..366\n";
        ErrorNote::Set(note.str());
        throw 152;
    }
    return static_cast<int>(day);
}

// Stores the shifted days in the record for one start day and elevation. The value functions don't
// read effdays; they work out each day anew for their own cell.
void landuseinfo::ShiftSampleDays(int startday, float elevation) {
    if (method == 5) return;
    for (int i = 1; i <= samplecount; ++i)
        effdays[static_cast<std::size_t>(i)] = EffectiveSampleDay(i, startday, elevation);
    effdays[0] = EffectiveSampleDay(0, startday, elevation);
}

// Takes the first sample that lies on or after the day, so a day equal to a sample belongs to the
// interval ending there. With samples at 100 and 200, day 150 gives 2 and day 250 gives 3, one
// past the last sample.
int landuseinfo::FindSampleInterval(int day, int startday, float elevation) const {
    if (samplecount < 1) return 1;
    int found = 0;
    for (int i = 1; i <= samplecount; ++i) {
        // The loop runs on after a hit so that a later sample out of range still throws 152,
        // whatever day is asked for.
        const int e = EffectiveSampleDay(i, startday, elevation);  // every day is checked
        if (found != 0) continue;
        // A negative sample day, such as an unknown start, ends the search: the samples after it
        // can't be reached yet.
        if (i == 1 ? (day <= e || e < 0) : (e >= day || e < 0)) found = i;
    }
    return found != 0 ? found : samplecount + 1;
}

// For methods 3 and 4 each call sets dormant; the date decides only whether the offset changes.
// With a latest start of 150 and 20 days to the sample after the dynamic one, the offset becomes
// 130.
void landuseinfo::UpdateDormancy(long day, long month, long year) {
    if (!IsPhenologyStart(method)) return;
    dormant = true;
    if (JulianDayFromDate(day, month, year) > maxStartJDforDP1)
        startdayoffset = maxStartJDforDP1 - JulDays[static_cast<std::size_t>(dynamicsample + 1)];
}

int landuseinfo::CellStartDay(int layer, int row, int col) const {
    if (!IsPhenologyStart(method)) return -1;
    const FloatMatrix* grid = LayerOf(phenostart, layer);
    if (grid == nullptr) return -1;
    const float v = (*grid)[row][col];
    // Converting a NaN or a float beyond the int range is undefined in C++, so such cells count as
    // having no known start.
    if (!(v > -2.0e9f && v < 2.0e9f)) return -1;
    return static_cast<int>(v);
}

// ---------------------------------------------------------------- values

float landuseinfo::SeriesAtDay(const std::vector<float>& series, int day, int layer, int row, int col,
                               float elevation) const {
    const FloatArray3D* stack = method == 5 ? LayerOf(starttimes, layer) : nullptr;
    const FloatMatrix* sums = method == 5 ? LayerOf(forcingsum, layer) : nullptr;
    // Without both grids, or with a stack too short for the samples, method 5 falls through to the
    // table's unshifted sample days.
    if (stack != nullptr && sums != nullptr && (*stack)[row].nch() >= samplecount) {
        // Per-cell sample days; where a threshold is given the value follows the forcing sum.
        const float* q = (*stack)[row][col];
        const int n = samplecount;
        int i = 1;
        // Picks the first interval whose end lies after the day. A sample day of 0 or less also
        // ends the search, and if none qualifies the last interval is used. Here a day equal to a
        // sample falls into the following interval, unlike in FindSampleInterval.
        if (!(day < q[1] || n <= 1 || q[1] <= 0)) {
            i = n;
            for (int k = 2; k <= n; ++k)
                if (q[k] > day || q[k] <= 0) {
                    i = k;
                    break;
                }
        }
        const std::size_t k = static_cast<std::size_t>(i);
        // With a threshold the position in the interval is the cell's forcing sum between q[0] and
        // the threshold, not the day. Without one, q[0] serves the first interval as its starting
        // day.
        if (ForcingThreshold[k] > 0)
            return static_cast<float>(
                modelobject::Interpolate(q[0], series[k - 1], ForcingThreshold[k], series[k], (*sums)[row][col]));
        return static_cast<float>(modelobject::Interpolate(q[k - 1], series[k - 1], q[k], series[k], day));
    }

    const int start = CellStartDay(layer, row, col);
    int i = FindSampleInterval(day, start, elevation);
    double x = day;
    if (i == samplecount + 1) {  // after the last sample: towards the first one of the next year
        // Moves the day to the scale of sample 0. With samples at 30 and 330, day 348 becomes -18,
        // which lies between -36 (330 - 366) and 30.
        x = day - 366.0;
        i = 1;
    }
    const std::size_t k = static_cast<std::size_t>(i);
    // Until the phenological start the previous sample's value holds. This also keeps an unknown
    // start of -1 from being used as the end of an interpolation.
    if (IsPhenologyStart(method) && i == dynamicsample) return series[k - 1];
    return static_cast<float>(modelobject::Interpolate(EffectiveSampleDay(i - 1, start, elevation), series[k - 1],
                                                       EffectiveSampleDay(i, start, elevation), series[k], x));
}

float landuseinfo::SeriesAtDate(const std::vector<float>& series, long day, long month, long year, int layer,
                                int row, int col, float elevation) const {
    return SeriesAtDay(series, JulianDayFromDate(day, month, year), layer, row, col, elevation);
}

// Monthly values hold on the 15th of their month and are interpolated by days in between.
float landuseinfo::Monthly(const std::vector<float>& values, long day, long month, int february) {
    // The values need positions 0 to 13: early January reads the one before it and late December
    // the one after it.
    if (month < 1 || month > 12) throw 154;
    const auto length = [february](long m) { return m == 2 ? february : kMonthLength[m]; };
    const std::size_t m = static_cast<std::size_t>(month);
    if (day >= 15) return static_cast<float>(modelobject::Interpolate(15, values[m], length(month) + 15, values[m + 1], day));
    // In the first half of a month the day is counted from the start of the previous month: 5
    // March after a 28-day February is 33, between 15 and 43.
    const int before = length(month - 1);
    return static_cast<float>(modelobject::Interpolate(15, values[m - 1], before + 15, values[m], day + before));
}

float landuseinfo::ResistanceAtDay(const std::vector<float>& values, int day, int layer, int row, int col,
                                   float elevation) const {
    if (method > 1) return SeriesAtDay(values, day, layer, row, col, elevation);
    // Days beyond 365 wrap round, so 366 is treated as 1 January.
    long d = day > 365 ? day % 365 : day;
    if (d < 0) throw 153;
    // Splits the day of the year into month and day with a 28-day February: day 60 is 1 March,
    // even in a leap year.
    long m = 1;
    while (m <= 12 && d > kMonthLength[m]) d -= kMonthLength[m++];
    if (m > 12) throw 153;
    // Day 0 is read as 1 January.
    if (d == 0) d = 1;
    return Monthly(values, d, m, kMonthLength[2]);
}

float landuseinfo::ResistanceAtDate(const std::vector<float>& values, long day, long month, long year, int layer,
                                    int row, int col, float elevation) const {
    // One-line entries skip the conversion to a day of the year, so 29 February keeps its own
    // place here, unlike in the day form.
    if (method > 1) return SeriesAtDate(values, day, month, year, layer, row, col, elevation);
    return Monthly(values, day, month, FebruaryOf(year));
}

float landuseinfo::AlbedoAtDay(int day, int layer, int row, int col, float elevation) const {
    return SeriesAtDay(Albedo, day, layer, row, col, elevation);
}
float landuseinfo::RootDepthAtDay(int day, int layer, int row, int col, float elevation) const {
    return SeriesAtDay(RootDepth, day, layer, row, col, elevation);
}
float landuseinfo::VegetationCoverAtDay(int day, int layer, int row, int col, float elevation) const {
    return SeriesAtDay(VCF, day, layer, row, col, elevation);
}
float landuseinfo::LeafAreaIndexAtDay(int day, int layer, int row, int col, float elevation) const {
    return SeriesAtDay(LAI, day, layer, row, col, elevation);
}
float landuseinfo::RoughnessAtDay(int day, int layer, int row, int col, float elevation) const {
    return SeriesAtDay(Z0, day, layer, row, col, elevation);
}
// The three resistances go through ResistanceAtDay because one-line entries hold them by month,
// not by sample day.
float landuseinfo::EvaporationResistanceAtDay(int day, int layer, int row, int col, float elevation) const {
    return ResistanceAtDay(rs_evaporation, day, layer, row, col, elevation);
}
float landuseinfo::InterceptionResistanceAtDay(int day, int layer, int row, int col, float elevation) const {
    return ResistanceAtDay(rs_interception, day, layer, row, col, elevation);
}
float landuseinfo::CanopyResistanceAtDay(int day, int layer, int row, int col, float elevation) const {
    return ResistanceAtDay(rsc, day, layer, row, col, elevation);
}

// The date forms of the sampled series differ from the day forms only in the conversion, which can
// throw 150.
float landuseinfo::AlbedoAtDate(long day, long month, long year, int layer, int row, int col, float elevation) const {
    return SeriesAtDate(Albedo, day, month, year, layer, row, col, elevation);
}
float landuseinfo::RootDepthAtDate(long day, long month, long year, int layer, int row, int col,
                                   float elevation) const {
    return SeriesAtDate(RootDepth, day, month, year, layer, row, col, elevation);
}
float landuseinfo::VegetationCoverAtDate(long day, long month, long year, int layer, int row, int col,
                                         float elevation) const {
    return SeriesAtDate(VCF, day, month, year, layer, row, col, elevation);
}
float landuseinfo::LeafAreaIndexAtDate(long day, long month, long year, int layer, int row, int col,
                                       float elevation) const {
    return SeriesAtDate(LAI, day, month, year, layer, row, col, elevation);
}
float landuseinfo::RoughnessAtDate(long day, long month, long year, int layer, int row, int col,
                                   float elevation) const {
    return SeriesAtDate(Z0, day, month, year, layer, row, col, elevation);
}
// For one-line entries layer, cell and elevation have no effect on a resistance; only the date
// counts.
float landuseinfo::EvaporationResistanceAtDate(long day, long month, long year, int layer, int row, int col,
                                               float elevation) const {
    return ResistanceAtDate(rs_evaporation, day, month, year, layer, row, col, elevation);
}
float landuseinfo::InterceptionResistanceAtDate(long day, long month, long year, int layer, int row, int col,
                                                float elevation) const {
    return ResistanceAtDate(rs_interception, day, month, year, layer, row, col, elevation);
}
float landuseinfo::CanopyResistanceAtDate(long day, long month, long year, int layer, int row, int col,
                                          float elevation) const {
    return ResistanceAtDate(rsc, day, month, year, layer, row, col, elevation);
}
