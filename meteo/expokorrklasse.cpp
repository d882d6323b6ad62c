/*
 * Compares, per cell, the clear-sky direct radiation on the slope with that on a horizontal
 * surface and corrects the temperature by this factor. RunTimeStep decides whether a step
 * recomputes; if so, ComputeFactors sets the sun and the shadows of one sub-step after the other,
 * lets the rows add their radiation in parallel and finally divides by the horizontal sum. Other
 * steps reuse the factor grid and count on. Pool indices double as flags, with 0 for a grid that
 * was not made. A continued run restores counter, date and factors through ReadRecomputation
 * before its first step.
 */
#include "meteo/expokorrklasse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "framework/LogLine.h"
#include "framework/ModelDate.h"
#include "framework/ParallelErrors.h"
#include "framework/StorageNumber.h"
#include "framework/StorageReader.h"
#include "framework/StringHelpers.h"

// SetUp goes on reading in controlfile without opening it, so ReadSectionHead has to run first.
// Both run inside Construct, whose result becomes the status that the caller gets.
expokorrklasse::expokorrklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg, int capacity,
                               const std::string& name, const SubmodelSettings& settings)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        SetUp();
    });
}

// Takes the values by position, so their order here is the order in the control file. Grid names
// and write codes go back to SetUp for the registration; the settings used by later steps go into
// members.
void expokorrklasse::ReadValues(std::string& tkorrname, int& tkorrcode, std::string& exkorrname, int& exkorrcode,
                                std::string& shapename, int& shapecode) {
    ReadValue(controlfile, "%d", method, "methode of correction for ", linebuffer);
    ReadValue(controlfile, "%s", tkorrname, "name of the TKORR-Grid for", linebuffer);
    ReadValue(controlfile, "%d", tkorrcode, "Writegrid EXKORR for ", linebuffer);
    ReadValue(controlfile, "%f", spread, "spreizfaktor for Tkorr for ", linebuffer);
    ReadValue(controlfile, "%s", exkorrname, "name of the EXKORR-Grids for", linebuffer);
    ReadValue(controlfile, "%d", exkorrcode, "Writegrid EXKORR for ", linebuffer);
    ReadValue(controlfile, "%s", shapename, "name of the SHAPE-Grid for", linebuffer);
    ReadValue(controlfile, "%d", shapecode, "Writegrid SHAPE for ", linebuffer);
    ReadValue(controlfile, "%d", interval, "number if timesteps for ", linebuffer);
    ReadValue(controlfile, "%d", splittings, "number of splittings for ", linebuffer);
    // The sub-step length divides by the number of splittings.
    if (splittings <= 0) ControlFileError("number of splittings for ", objectname);
    // Numbers outside 1 to 4 fall back to 2, with terrain shadows and temperature correction: both
    // 0 and 7 become 2.
    if (method < 1 || method > 4) method = 2;
}

// Covers whole rows, while the later passes of this class keep to rowrange, so cells outside the
// range need their value from here. Row 0 and column 0 are allocated, but cells count from 1.
FloatMatrix expokorrklasse::NewAreaGrid() {
    FloatMatrix g = matrix(0, geometry.nrows, 0, geometry.ncols);
    const float nodata = geometry.nodata;
    const FloatMatrix& zone = *zonegrid;
#pragma omp parallel for schedule(runtime) if (IsLargeGrid())
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = zone[i];
        float* row = g[i];
        for (long j = 1; j <= geometry.ncols; ++j) row[j] = z[j] == nodata ? nodata : 0.0f;
    }
    return g;
}

// Looks up the first pool entry without a name and throws 12 when there is none. SetUp registers a
// grid at the index before it asks for another; two look-ups in a row could give the same entry.
int expokorrklasse::FreeEntry(const char* message) const {
    const int k = pool->FirstWithoutName();
    if (k >= gridpool::kFull) {
        log << message << gridpool::kFull << " setzen!\n";
        throw 12;
    }
    return k;
}

void expokorrklasse::SetUp() {
    if (zonecodemap == nullptr) return;
    const bool on = flowcontrol != 0;
    std::string tkorrname;
    std::string exkorrname;
    std::string shapename;
    int tkorrcode = 0;
    int exkorrcode = 0;
    int shapecode = 0;
    if (on) {
        log << "file expokorr, compiled at " << __DATE__ << ", " << __TIME__ << "\n";
        ReadValues(tkorrname, tkorrcode, exkorrname, exkorrcode, shapename, shapecode);
        if (!controlfile.Close()) {
            log << "error closing control file " << controlfilepath << "\n";
            throw 11;
        }
        // These three grids must exist, whereas the sunshine duration is optional and its pointer
        // may stay null. The members point to grids of the pool, so ReleaseMemory does not free
        // them.
        elevation = (*pool)[FindGridOrFail("[elevation_model]")].grid;
        aspect = (*pool)[FindGridOrFail("slope_aspect")].grid;
        slope = (*pool)[FindGridOrFail("slope_angle")].grid;
        if (const int k = FindGrid("sunshine_duration"); k != 0) sunshine = (*pool)[k].grid;
    }
    if (const int k = FindGrid("temperature"); k != 0) temperature = (*pool)[k].grid;

    if (on) {
        const int k = FreeEntry("kein freies Grid mehr, gridmaxanzahl hoeher als ");
        radiationcorrection = NewAreaGrid();
        shadow = NewAreaGrid();
        RegisterGrid(k, exkorrname, &radiationcorrection, nullptr, 1, "radiation_correction", exkorrcode);
        kradcorr = k;
        RegisterGrid(k + 1, shapename, &shadow, nullptr, 1, "Shadow", shapecode);
        kshadow = k + 1;

        // With the counter at the interval, the first step that has a date recomputes.
        stepcounter = interval;
        // Highest elevation among the cells with a zone, handed to TerrainShading below. The
        // shadow grid has to be allocated before that as well, since Cast later works on it
        // without being given it again.
        emax = -1e10f;
        for (long i = 1; i <= geometry.nrows; ++i) {
            const float* z = (*zonegrid)[i];
            const float* e = (*elevation)[i];
            for (long j = 1; j <= geometry.ncols; ++j)
                if (z[j] != geometry.nodata && e[j] > emax) emax = e[j];
        }
        shading = TerrainShading(*elevation, *zonegrid, shadow, rowrange, geometry, emax);
        PrepareSlopeTerms();

        if ((method == 2 || method == 4) && temperature != nullptr) {
            const int kt = FreeEntry("kein freies Grid mehr fuer Tkorr, gridmaxanzahl hoeher als ");
            corrtemperature = NewAreaGrid();
            RegisterGrid(kt, tkorrname, &corrtemperature, nullptr, 1, "corr_temperature", tkorrcode);
            kcorrtemp = kt;
        }
    }

    // A step of 1440 minutes gets a grid of its own, copied at each step; at 60 or 720 minutes
    // temperaturenight just points to the temperature grid, or is null when there is none.
    if (HasTemperatureNight()) {
        const int k = FreeEntry("kein freies Grid mehr fuer Tnacht, gridmaxanzahl hoeher als ");
        temperaturenightgrid = NewAreaGrid();
        RegisterGrid(k, "$$temperature_night$$", &temperaturenightgrid, nullptr, 1, "temperature_night", 0);
        ktempnight = k;
        temperaturenight = &temperaturenightgrid;
    } else {
        temperaturenight = temperature;
    }
}

// A first column of 0 is raised to 1, and a row whose range is empty is passed over. Cells without
// a zone keep their nodata.
void expokorrklasse::FillArea(FloatMatrix& grid, float value) {
    const float nodata = geometry.nodata;
    const FloatMatrix& zone = *zonegrid;
#pragma omp parallel for schedule(runtime) if (IsLargeGrid())
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = zone[i];
        float* row = grid[i];
        for (long j = std::max(rowrange[i].first, 1); j <= rowrange[i].last; ++j)
            if (z[j] != nodata) row[j] = value;
    }
}

// Cells without slope or aspect keep zero; accumulate_slope_radiation leaves them out by the same
// HasSlope test, so these zeros do not enter a sum.
void expokorrklasse::PrepareSlopeTerms() {
    // Zero-filled grids whose pages the row loop touches first, each on its own thread.
    aspectradians = matrixd(0, geometry.nrows, 0, geometry.ncols);
    cosslope = matrixd(0, geometry.nrows, 0, geometry.ncols);
    sinslope = matrixd(0, geometry.nrows, 0, geometry.ncols);
#pragma omp parallel for schedule(runtime) if (IsLargeGrid())
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* asp = (*aspect)[i];
        const float* sl = (*slope)[i];
        double* a = aspectradians[i];
        double* cz = cosslope[i];
        double* sz = sinslope[i];
        for (long j = std::max(rowrange[i].first, 1); j <= rowrange[i].last; ++j) {
            if (!HasSlope(asp[j], sl[j])) continue;
            // Degrees to radians: a slope of 30 gives the cosine 0.866 and the sine 0.5; an aspect
            // of 90 gives 1.571.
            const double z = sl[j] * pi / 180;
            a[j] = asp[j] * pi / 180;
            cz[j] = std::cos(z);
            sz[j] = std::sin(z);
        }
    }
}

void expokorrklasse::CopyTemperatureNight() {
    const FloatMatrix& source = *temperature;
#pragma omp parallel for schedule(runtime) if (IsLargeGrid())
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* t = source[i];
        float* row = temperaturenightgrid[i];
        for (long j = std::max(rowrange[i].first, 1); j <= rowrange[i].last; ++j) row[j] = t[j];
    }
}

// Adds spread * ln(factor) * sunshine duration to the temperature. A factor of 1 changes nothing;
// with spread 2 and sunshine 0.5 a factor of 2 warms by 0.69 and one of 0.5 cools by as much. The
// bound at 0.2 also keeps a factor of 0 (shade or night) away from the logarithm. Without a
// sunshine grid the temperature is passed on unchanged.
void expokorrklasse::FormCorrectedTemperature() {
    const float nodata = geometry.nodata;
    const FloatMatrix& zone = *zonegrid;
    const FloatMatrix& temp = *temperature;
    const bool correct = sunshine != nullptr;
#pragma omp parallel for schedule(runtime) if (IsLargeGrid())
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = zone[i];
        const float* t = temp[i];
        const float* f = radiationcorrection[i];
        const float* ssd = correct ? (*sunshine)[i] : nullptr;
        float* row = corrtemperature[i];
        for (long j = std::max(rowrange[i].first, 1); j <= rowrange[i].last; ++j) {
            if (z[j] == nodata) {
                row[j] = nodata;
                continue;
            }
            const float temperatureofcell = t[j];
            if (!correct) {
                row[j] = temperatureofcell;
            } else if (f[j] > 0.2f) {
                row[j] = temperatureofcell + spread * std::log(f[j]) * ssd[j];
            } else {
                // ln 0.2: darker cells are corrected as if they had the factor 0.2.
                row[j] = static_cast<float>(temperatureofcell + spread * -1.6094 * ssd[j]);
            }
        }
    }
}

// Adds one sub-step to the running sum of each cell in the row. ComputeFactors has to clear the
// sums before the first sub-step and to set sun and shadow before each call. A call writes just
// its own row, so rows can run in parallel.
void expokorrklasse::accumulate_slope_radiation(long row) {
    const float nodata = geometry.nodata;
    const float* z = (*zonegrid)[row];
    const float* shaded = shadow[row];
    const float* asp = (*aspect)[row];
    const float* sl = (*slope)[row];
    const float* ssd = sunshine != nullptr ? (*sunshine)[row] : nullptr;
    float* rc = radiationcorrection[row];
    // Bounds the gain at a low sun: with coszenith 0.1 a cell facing the sun counts with 0.5
    // instead of up to 1. From coszenith 0.2 upwards the bound has no effect, since a cosine does
    // not exceed 1.
    const double limit = kLargestFactor * coszenith;
    // The angle between the cell's normal and the sun: the cell's terms formed at start-up, the
    // sun's once per sub-step, combined in the order of CosAngleBetween.
    const double* a1 = aspectradians[row];
    const double* cz1 = cosslope[row];
    const double* sz1 = sinslope[row];
    const double cz2 = std::cos(sunzenith);
    const double sz2 = std::sin(sunzenith);
    for (long j = std::max(rowrange[row].first, 1); j <= rowrange[row].last; ++j) {
        if (z[j] == nodata || !HasSlope(asp[j], sl[j])) continue;
        double c = 0;
        // Shaded cells and cells turned away from the sun add nothing. The test for a negative
        // cosine comes before the overcast rule, so a cell facing away stays at 0 even with little
        // sunshine.
        if (!nightsubstep && shaded[j] < 0.5f) {
            // A slope of 30 degrees facing a sun at 60 degrees zenith gives 0.866 * 0.5 + 1 * 0.5
            // * 0.866 = 0.866, against 0.5 on the horizontal.
            c = cz1[j] * cz2 + std::cos(sunazimuth - a1[j]) * sz1[j] * sz2;
            if (c <= 0)
                c = 0;
            else if (ssd != nullptr && ssd[j] < 0.1f)
                c = coszenith;  // overcast: counts as horizontal
        }
        c = std::min(c, limit);
        rc[j] = static_cast<float>(rc[j] + substepradiation * c);
    }
}

void expokorrklasse::ComputeFactors(long hour, long day, long month) {
    const int m = static_cast<int>(month);
    const float w = 1.0f / static_cast<float>(splittings);
    sumhorizontal = 0;
    SunriseSunset(day, m, sunrise, sunset, latitude, longitude);
    const DayKind kind = KindOfDay(day, m, latitude);
    // Up to the last loop this grid holds radiation sums, not factors; those of the previous
    // recomputation must go before the sub-steps add to it.
    FillArea(radiationcorrection, 0.0f);

    const double steplength = dt / 60.0;
    const float h = static_cast<float>(steplength / splittings);
    const double end = static_cast<double>(hour) + timeshift_hours + datatimeshift;
    // Middle of the first sub-step; the given hour is the end of the step. With a step of 1 h and
    // 4 splittings h is 0.25 and t starts at end - 0.875, the middle of the first quarter.
    float t = static_cast<float>(end - steplength * (1 - 0.5 / splittings));
    for (int i = 0; i < splittings; ++i) {
        sunrise = std::fmod(sunrise + 24, 24.0);
        sunset = std::fmod(sunset + 24, 24.0);
        const float lo = static_cast<float>(t - h / 2.0);
        const float hi = static_cast<float>(t + h / 2.0);
        const NightHours n = NightWithin(sunrise, sunset, lo, hi, h, kind);
        // Moves the sun's time into the daylit part: in a sub-step from 6 to 7 with sunrise at 6.4
        // it is 0.4, the day part is 0.6, and SolarPosition gets 6.5 - 0.2 + 0.4 = 6.7, the middle
        // of 6.4 to 7.
        const float before = static_cast<float>(n.beforesunrise);
        // Share of the sub-step without sun: 0.1 h before sunrise in a sub-step of 0.25 h gives
        // 0.4. A share above 1 is lowered by 1.
        float night = static_cast<float>((n.beforesunrise + n.aftersunset) / h);
        if (night > 1) night -= 1;
        float daypart = 1 - night;
        nightsubstep = false;
        // Less than a twentieth of daylight is dropped and the sub-step counts as night: a share
        // of 0.96 becomes 1.
        if (night > 0.95f) {
            night = 1;
            daypart = 0;
            nightsubstep = true;
        } else if (daypart < 0.05f) {
            nightsubstep = true;
        }
        // Overwritten by each sub-step; after the loop they describe the last one.
        nightfraction = night;
        dayfraction = daypart;
        nightbeforesunrise = before;
        nightaftersunset = static_cast<float>(n.aftersunset);
        nightstep = nightsubstep ? 1 : 0;

        if (nightsubstep) {
            substepradiation = 0;
            sunazimuth = 0;
            sunzenith = 0;
            coszenith = 1;
        } else {
            // The sun in the middle of the sub-step's daylit part.
            SolarPosition(day, m, sunazimuth, sunelevation, latitude, longitude,
                          static_cast<double>(t) + h * 0.5 * (daypart - 1.0) + before);
            sunzenith = 0.5 * pi - sunelevation;
            coszenith = std::cos(sunzenith);
            const float daylight = h * daypart;
            // Up to 0.017 rad, about 1 degree, the radiation is 0, which also keeps coszenith in
            // the exponent away from 0 and negative values. At coszenith 0.5 a full hour gives
            // 1367 * 0.86^1.8, about 1042 Wh/m^2.
            substepradiation =
                sunelevation > 0.017 ? static_cast<float>(static_cast<double>(daylight) * 1367 * std::pow(0.86, 0.9 / coszenith))
                                      : 0.0f;
        }
        sumhorizontal = static_cast<float>(sumhorizontal + substepradiation * coszenith);

        // Shadows belong to one position of the sun, so the grid is cleared at each sub-step. With
        // methods 3 and 4 it stays 0 and no cell is shaded.
        FillArea(shadow, 0.0f);
        if (!nightsubstep && (method == 1 || method == 2)) shading.Cast(sunazimuth, sunelevation);

        // An exception may not leave an OpenMP loop, so it is kept per row and thrown again behind
        // the loop. Rows count from 1, hence the extra slot.
        ParallelErrors errors(static_cast<std::size_t>(geometry.nrows) + 1);
#pragma omp parallel for schedule(runtime)
        for (long r = 1; r <= geometry.nrows; ++r)
            errors.Run(static_cast<std::size_t>(r), [this, r] { accumulate_slope_radiation(r); });
        errors.Rethrow();

        // Each sub-step's shadows are aggregated at the step's date, and written under an hour
        // number of their own.
        substep = i;
        try {
            if (!replaying) UpdateGridinfoAggregates(kshadow);
        } catch (...) {
            substep = -1;
            throw;
        }
        substep = -1;
        t = static_cast<float>(static_cast<double>(t) + static_cast<double>(w) * steplength);
    }

    const float nodata = geometry.nodata;
    // From sums to factors: 433 on the slope against 250 on the horizontal gives 1.73. With a
    // horizontal sum of 0, as in a night step, the factor is 0, which the temperature correction
    // then treats as 0.2.
    const float sum = sumhorizontal;
#pragma omp parallel for schedule(runtime) if (IsLargeGrid())
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*zonegrid)[i];
        const float* asp = (*aspect)[i];
        const float* sl = (*slope)[i];
        float* rc = radiationcorrection[i];
        for (long j = std::max(rowrange[i].first, 1); j <= rowrange[i].last; ++j) {
            if (z[j] == nodata) continue;
            // A cell without slope or aspect is not corrected.
            if (!HasSlope(asp[j], sl[j]))
                rc[j] = 1.0f;
            else
                rc[j] = sum > 0 ? rc[j] / sum : 0.0f;
        }
    }
}

void expokorrklasse::RunTimeStep(long hour, long day, long month, long year) {
    // Comes before the early returns, since the night temperature is needed with the module off
    // and without a date too.
    if (ktempnight != 0) CopyTemperatureNight();
    if (flowcontrol == 0) return;
    // Without a date (a run without meteorological input) there is no sun to follow.
    if (!ModelDate::IsCalendarDate(day, month, year)) {
        log << "radiation correction skipped: no valid date\n";
        return;
    }
    // With an interval of 3 the steps 1, 4 and 7 recompute: the counter starts at 3, is set to 1,
    // and grows to 2 and 3 in the two steps between. Steps without a date leave it as it is. An
    // interval of 1 or less recomputes at each dated step.
    const bool recompute = stepcounter >= interval;
    if (recompute) {
        stepcounter = 1;
        teilmodellklasse::RunTimeStep(hour, day, month, year);
        ComputeFactors(hour, day, month);
        lastrecomputation = Date{hour, day, month, year};
    } else {
        ++stepcounter;
        current = Date{hour, day, month, year};
    }
    // The corrected temperature follows the temperature of every step, with the factors of
    // the last recomputation.
    if (HasCorrectedTemperature()) FormCorrectedTemperature();

    current.hour = hour;
    if (recompute) UpdateGridinfoAggregates(kradcorr);
    if (HasCorrectedTemperature()) UpdateGridinfoAggregates(kcorrtemp);
    // Once more for the whole step, with substep back at -1; the grid now holds the shadows of the
    // last sub-step.
    if (recompute) UpdateGridinfoAggregates(kshadow);
}

FloatMatrix* expokorrklasse::GetCorrectionGrid() {
    return flowcontrol == 1 && kradcorr != 0 ? &radiationcorrection : nullptr;
}

// A nonzero index shows that a grid exists and is registered; it is set back to 0, so a second
// call does not free the grid again. The bounds must be those used at allocation, 0 to nrows and 0
// to ncols.
void expokorrklasse::ReleaseMemory() {
    const long nr = geometry.nrows;
    const long nc = geometry.ncols;
    if (ktempnight != 0) {
        FreeFloatMatrix(temperaturenightgrid, 0, nr, 0, nc);
        ReleaseGridinfoEntry(ktempnight);
        ktempnight = 0;
    }
    temperaturenight = nullptr;
    if (kcorrtemp != 0) {
        FreeFloatMatrix(corrtemperature, 0, nr, 0, nc);
        ReleaseGridinfoEntry(kcorrtemp);
        kcorrtemp = 0;
    }
    if (kshadow != 0) {
        FreeFloatMatrix(shadow, 0, nr, 0, nc);
        ReleaseGridinfoEntry(kshadow);
        kshadow = 0;
    }
    FreeDoubleMatrix(aspectradians, 0, nr, 0, nc);
    FreeDoubleMatrix(cosslope, 0, nr, 0, nc);
    FreeDoubleMatrix(sinslope, 0, nr, 0, nc);
    if (kradcorr != 0) {
        FreeFloatMatrix(radiationcorrection, 0, nr, 0, nc);
        ReleaseGridinfoEntry(kradcorr);
        kradcorr = 0;
    }
    modelobject::ReleaseMemory();
}

// ---------------------------------------------------------------- the recomputation of a restart

void expokorrklasse::WriteRecomputation(const std::string& path, const std::string& mark) const {
    // ReadRecomputation takes the same order back: counter, hour, day, month, year, then the
    // factors over the same row ranges. A change in one needs the same change in the other.
    const Date& d = lastrecomputation;
    std::string text = "radiation correction: steps since the last recomputation, its hour, day, month, year" + mark +
                       "\n" +
                       StringPrintf("%d\t%ld\t%ld\t%ld\t%ld\n", stepcounter, d.hour, d.day, d.month, d.year);
    // With the sunshine duration the factors depend on its grid of that step, which a continued
    // run does not have before its first step: they are carried themselves.
    if (sunshine != nullptr) {
        text += "factors of the cells with a zone, row by row\n";
        const float nodata = geometry.nodata;
        for (long i = 1; i <= geometry.nrows; ++i) {
            const float* z = (*zonegrid)[i];
            const float* rc = radiationcorrection[i];
            bool any = false;
            for (long j = std::max(rowrange[i].first, 1); j <= rowrange[i].last; ++j) {
                if (z[j] == nodata) continue;
                if (any) text += ' ';
                AppendStorageNumber(text, rc[j]);
                any = true;
            }
            if (any) text += '\n';
        }
    }
    WriteEndOfRunText(path, text);
}

// Checks the whole text before it changes a member, so a refused state leaves counter, date and
// factors alone. Then it sets them and, unless the next step recomputes anyway, repeats the
// recomputation to regain the sun's position and the factors.
void expokorrklasse::ReadRecomputation(const std::string& path) {
    StorageReader in;
    if (!in.OpenBeside(path, log, "radiation correction state")) {
        LogLine(log) << "no radiation correction state " << path << ": the factors are recomputed at the first step\n";
        return;
    }
    int counter = 0;
    int date[4] = {0, 0, 0, 0};  // hour, day, month, year
    bool ok = in.ReadInt(counter);
    for (int& v : date) ok = ok && in.ReadInt(v);
    const auto refuse = [&](const std::string& value, const std::string& note = "") {
        LogLine(log) << "error reading radiation correction state " << path << ": line " << in.Line() << ": "
                     << value << " is none that a run writes" << note << "\n";
        throw 71;
    };
    // A number with more behind it on its line ("1.5" is no year, nor "2001 5") is none that a run
    // writes; named as it stands.
    if (ok && !in.AtLineEnd()) {
        const std::string glued = in.TokenAsItStands();
        const bool one = glued != in.Token();
        std::string value = "\"";
        value += one ? glued : in.PeekToken();
        value += one ? "\"" : "\" behind the year";
        refuse(value);
    }
    if (ok) {
        // The counter runs from 1 (the step that recomputed) to the interval, where the next step
        // recomputes; a run that never recomputed (no step with a date) keeps the interval and
        // stores no date.
        if (counter < 1 || counter > interval)
            refuse(StringPrintf("step count %d", counter), StringPrintf(" (1 to %d)", interval));
        const bool nodate = date[0] == 0 && date[1] == 0 && date[2] == 0 && date[3] == 0;
        // Recomputed only at a step with a calendar date, whose year an input row gives (0..9999)
        // and whose hour lies in 0..24.
        if (nodate ? counter != interval
                   : !(ModelDate::IsCalendarDate(date[1], date[2], date[3]) && date[3] >= 0 && date[3] <= 9999 &&
                       date[0] >= 0 && date[0] <= 24))
            refuse(StringPrintf("recomputation date %d.%d.%d %d h", date[1], date[2], date[3], date[0]));
        // The recomputation is a step of the state: not after its last step.
        const Date& last = in.StateDate();
        const Date recomputed{date[0], date[1], date[2], date[3]};
        if (!nodate && ModelDate::IsCalendarDate(last.day, last.month, last.year) &&
            ModelDate::HourCount(recomputed) > ModelDate::HourCount(last))
            refuse(StringPrintf("recomputation date %d.%d.%d %d h", date[1], date[2], date[3], date[0]),
                   " in a state whose last step is " + ModelDate::Text(last));
    }
    // Kept apart from radiationcorrection, which ComputeFactors clears and fills again further
    // down.
    std::vector<float> factors;
    if (ok && sunshine != nullptr) {
        in.SkipLine();
        in.SkipLine();
        // Each sub-step adds at most 5 times its horizontal radiation to a cell; the float sums
        // of the sub-steps round by at most one unit each.
        const double largest = kLargestFactor * (1 + 3.0 * (splittings + 1) * std::numeric_limits<float>::epsilon());
        const float nodata = geometry.nodata;
        for (long i = 1; ok && i <= geometry.nrows; ++i) {
            const float* z = (*zonegrid)[i];
            for (long j = std::max(rowrange[i].first, 1); ok && j <= rowrange[i].last; ++j) {
                if (z[j] == nodata) continue;
                float f = 0;
                ok = in.ReadFloat(f);
                if (ok && !(std::isfinite(f) && f >= 0 && f <= largest))
                    refuse("factor " + in.Token(), StringPrintf(" (0 to %g)", kLargestFactor));
                factors.push_back(f);
            }
        }
    }
    int extra = 0;
    if (!ok || in.ReadInt(extra)) {
        LogLine(log) << "error reading radiation correction state " << path
                     << ": steps, hour, day, month and year expected"
                     << (sunshine != nullptr ? ", then the factor of every cell with a zone" : "") << "\n";
        throw 71;
    }
    stepcounter = counter;
    lastrecomputation = Date{date[0], date[1], date[2], date[3]};
    // A state without a date ends here as well, since the check above ties it to a counter equal
    // to the interval; ComputeFactors therefore gets a valid date.
    if (stepcounter >= interval) return;  // the first step recomputes
    // Keeps the shadows of the replay out of the aggregates; it is reset even when the replay
    // throws, or later steps would lose theirs.
    replaying = true;
    try {
        ComputeFactors(lastrecomputation.hour, lastrecomputation.day, lastrecomputation.month);
    } catch (...) {
        replaying = false;
        throw;
    }
    replaying = false;
    if (sunshine == nullptr) return;
    // The sun's position of that step is set again; its factors are the carried ones.
    std::size_t k = 0;
    const float nodata = geometry.nodata;
    // Same order and same zone test as in the reading loop, so that k meets the factor of each
    // cell.
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*zonegrid)[i];
        float* rc = radiationcorrection[i];
        for (long j = std::max(rowrange[i].first, 1); j <= rowrange[i].last; ++j)
            if (z[j] != nodata) rc[j] = factors[k++];
    }
}
