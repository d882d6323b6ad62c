/*
 * Gives submodels their shared groundwork: settings and section head, progress line, sun geometry
 * of a step and the records kept per tracer. ReadSectionHead has to run first, because the step,
 * solar and tracer methods use the time step, location, zone table and grid size it stores; it
 * reports failure by throwing an int. In each step RunTimeStep stores the date, from which
 * ComputeDaylightFractions then derives sunrise, sunset and the night share. InitTracers builds a
 * statistic and two pool grids per tracer, and ReleaseTracers hands them back.
 */
#include "framework/EndStateMarks.h"
#include "framework/teilmodellklasse.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <memory>
#include <ostream>

#include "framework/LogLine.h"
#include "framework/StringHelpers.h"
#include "framework/ZoneIndex.h"

teilmodellklasse::teilmodellklasse(std::ostream& logstream) noexcept : modelobject(logstream, std::string()) {}

teilmodellklasse::~teilmodellklasse() = default;

void teilmodellklasse::ReadSectionHead(const std::string& name, std::vector<statinfo>* reg, int capacity,
                                       const SubmodelSettings& s) {
    controlfilepath = s.controlfile;
    statreg = reg;
    statcapacity = capacity;
    // Without a zone code map the set-up ends here: no control file is opened and flowcontrol
    // keeps its initial 0, with which RunTimeStep does nothing.
    if (s.zonecodemap == nullptr) return;

    reportinterval = s.reportinterval;
    min_to_int_end = s.min_to_int_end;
    noutput = s.noutput;
    outputcodes = s.outputcodes;
    // Codes count from element 1, so a list of the single element 0 means that no zone is listed.
    if (outputcodes.empty()) outputcodes.assign(1, 0);
    pool = s.pool;
    // Pool entry 1 is taken as the zone grid, so it must be registered before the submodel reads
    // its section.
    zonegrid = pool != nullptr ? (*pool)[1].grid : nullptr;
    zonecodemap = s.zonecodemap;
    zonetable = s.zonetable;
    rowrange = s.rowrange;
    nzones = s.nzones;
    maxzonecode = s.maxzonecode;
    geometry = s.geometry;
    startdate = s.start;
    SetEndDate(s.end.year, s.end.month, s.end.day, s.end.hour);
    datatimeshift = s.timeshift;
    landuse = s.landuse;
    soil = s.soil;
    multilayer = s.multilayer;
    // The grid of relative cell areas is optional: index 0 from FindGrid means it is not in the
    // pool, and relcellarea is then left as it was.
    if (FindGrid("RelCellArea") != 0) relcellarea = (*pool)[FindGridOrFail("RelCellArea")].grid;
    latitude = s.latitude;
    longitude = s.longitude;
    meridian = s.meridian;

    objectname = name;
    LogLine(log) << "initializing module " << name << "\n";

    if (!controlfile.Open(controlfilepath)) {
        LogLine(log) << "error opening " << controlfilepath << controlfile.Reason() << "\n";
        throw 28;
    }
    FindSection("[" + name + "]", true);
    // The values are read in the order in which they stand in the section, so a derived class
    // continues with the line behind the time step.
    ReadValue(controlfile, "%d", flowcontrol, "flow control parameter for ", linebuffer);
    ReadValue(controlfile, "%f", dt, "time interval for ", linebuffer);
    // An active module cannot step with a time step of 0 or less.
    if (flowcontrol != 0 && dt <= 0) ControlFileError("time interval for ", objectname);

    timeshift_hours = min_to_int_end / 60.0f;
    // Both sides are in hours, and the small margin leaves room for float rounding. A shift of
    // 1440 minutes with a 60-minute step compares 24 with 1 and stops the start-up; with a
    // 1440-minute step it passes. The test also applies to a module with flow control 0.
    if (timeshift_hours > dt / 60.0f + 0.00001f) {
        LogLine(log) << "\n-------- error --------\n\nthe time step " << dt
                     << " minutes as given in the section for the module " << objectname
                     << " \nis shorter than the parameter min_to_int_end with " << min_to_int_end
                     << " minutes\nfrom the [program_output]-section which gives the shift from \n"
                        "the hour entry of meteo-data to the time step end\n"
                        "this parameter (the 4-th in the section [program_output])\n"
                        "should be set to 0 if the hour markes the end of the time step\n"
                        "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
                        "and it should set to the variable $time, if the hour marks the time step start\n"
                        "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n\n"
                        "-------- error --------\n";
        throw 63;
    }
    // A 60-minute step gives 24 steps per day. An inactive module may have a time step of 0, which
    // gives 0 here instead of a division by zero.
    stepsperday = dt > 0 ? 1440.0f / dt : 0.0f;

    if (flowcontrol == 0 && !controlfile.Close()) {
        LogLine(log) << "error closing " << controlfilepath << "\n";
        throw 11;
    }
}

void teilmodellklasse::StopNotAvailable() {
    // The control file is closed before the throw, since the derived constructor reads no further.
    // Run through Construct, the thrown number becomes the status 900.
    controlfile.Close();
    LogLine(log) << "module " << objectname << " is not available in this version\n";
    throw kNotAvailable;
}

bool teilmodellklasse::IsProgressDue(const Date& date) const {
    return ModelDate::IsReportDue(date, timeshift_hours, reportinterval, startdate, dt / 60.0);
}

bool teilmodellklasse::IsProgressDue(long hour) const {
    // Only the hour comes from the caller; day, month and year are those of the stored step, so
    // current must be set before.
    return IsProgressDue(Date{hour, current.day, current.month, current.year});
}

const ZoneRuns& teilmodellklasse::ZoneCellRuns() {
    // The first call fills the member and needs the zone grid and code map from ReadSectionHead.
    // It has to be finished before several threads share the result.
    if (!zonecellruns.IsBuilt())
        BuildZoneRuns(zonecellruns, [this](float code) { return ZoneIndex(zonecodemap, maxzonecode, code); });
    return zonecellruns;
}

void teilmodellklasse::WriteProgressLine(std::ostream& out, const std::string& label, long hour, long day,
                                         long month, long year, const std::string& tags) {
    LogLine(out, true) << std::setw(20) << label << " " << day << "." << month << "." << year << " " << hour
                       << ". h (time of meteo data)" << tags << "\n";
}

void teilmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    // The date is stored before the test below, which reads day, month and year from it. An
    // inactive module leaves above and keeps its old date.
    current = Date{hour, day, month, year};
    if (IsProgressDue(hour)) WriteProgressLine(log, objectname, hour, day, month, year);
}

void teilmodellklasse::ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                                double a4, double a5) {
    if (fpeflag.load(std::memory_order_relaxed) == 0) return;  // the common case, without a locked operation
    int raised = 1;
    // The flag is 0 when idle, 1 when raised and 2 once reported. The exchange from 1 to 2
    // succeeds for one caller only, so cell loops running in parallel print a single report.
    if (fpeflag.compare_exchange_strong(raised, 2)) {
        LogLine(log, true) << "fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
                           << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5
                           << " \n";
        return;
    }
    // The report is done: clear the flag so that a later error is reported again.
    int reported = 2;
    // The exchange expects 2, so an error raised again in the meantime (flag 1) is not wiped out
    // but reported by a later call.
    fpeflag.compare_exchange_strong(reported, 0);
}

// ---------------------------------------------------------------- solar geometry

double teilmodellklasse::SolarDeclination(long day, int month) const {
    if (month < 1 || month > 12) return std::numeric_limits<double>::quiet_NaN();
    long dayofyear = day;
    for (int m = 1; m < month; ++m) dayofyear += days_per_month[m];
    // The divisor is 365 / (2 pi), so the cosine has a period of 365 days. Day 355 gives cos(2 pi)
    // = 1 and the minimum of -23.4 degrees; day 172 gives nearly +23.4.
    return -23.4 * std::cos((static_cast<double>(dayofyear) + 10) / 58.09155423);
}

double teilmodellklasse::EquationOfTime(long day, int month) const {
    if (month < 1 || month > 12) return std::numeric_limits<double>::quiet_NaN();
    const double n = days_per_month[month];
    const double d = static_cast<double>(day);
    // Interpolates linearly between the first of this month and the first of the next, which is
    // why the table goes on to index 13 for December. For 16 January the weights are 16/31 and
    // 15/31: (16 * -3.2 + 15 * -13.6) / 31 = -8.23 minutes, or -0.137 hours.
    return (n - d + 1) / n * equationoftime[static_cast<std::size_t>(month)] / 60 +
           (d - 1) / n * equationoftime[static_cast<std::size_t>(month) + 1] / 60;
}

void teilmodellklasse::SolarPosition(long day, int month, double& azimuth, double& elevation, double lat,
                                     double lon, double hour) const {
    lat = std::fmod(lat, 360.0);
    lon = std::fmod(lon, 360.0);
    const double eot = EquationOfTime(day, month);
    const double decl = SolarDeclination(day, month) * pi / 180;
    const double phi = lat * pi / 180;
    // Turns clock time into solar time at 15 degrees per hour. With the meridian at 15 and a
    // longitude of 9 the sun runs 0.4 hours behind the clock. Adding 24 before fmod brings
    // slightly negative hours back into the day.
    const double solartime = std::fmod((meridian - lon) / -15 + hour + eot + 24, 24.0);
    // The hour angle is 0 at solar noon (cosine 1) and a quarter turn at 6 and 18 hours (cosine
    // 0).
    const double cosomega = std::cos((12 - solartime) / 12 * pi);
    double cosz = std::sin(phi) * std::sin(decl) + std::cos(phi) * std::cos(decl) * cosomega;
    // Rounding may carry the cosine just beyond 1 with the sun in the zenith.
    if (cosz > 1) cosz = 1;
    if (cosz < -1) cosz = -1;
    const double sinz = std::sqrt(1 - cosz * cosz);
    const double z = std::acos(cosz);
    elevation = pi / 2 - z;
    const double c = (std::sin(decl) * std::cos(phi) - std::sin(phi) * std::cos(decl) * cosomega) / sinz;
    // With the sun in the zenith sinz is 0, so the quotient can be NaN or infinite. NaN is taken
    // as south, and values beyond the range of acos are cut to south or north.
    if (c <= -1 || std::isnan(c))
        azimuth = 3.14159265359;
    else if (c >= 1)
        azimuth = 0;
    else
        azimuth = std::acos(c);
    // acos covers only the eastern half, 0 to pi. After solar noon the angle is mirrored to the
    // west: 1.2 becomes 2 pi - 1.2 = 5.08.
    if (solartime > 12) azimuth = 6.28318530718 - azimuth;
}

double teilmodellklasse::CosAngleBetween(double a1, double z1, double a2, double z2) const {
    // Spherical law of cosines: equal directions give 1, directions at right angles 0, and an
    // angle of more than 90 degrees a negative value.
    return std::cos(z1) * std::cos(z2) + std::cos(a2 - a1) * std::sin(z1) * std::sin(z2);
}

teilmodellklasse::DayKind teilmodellklasse::KindOfDay(long day, int month, double lat) const {
    const double phi = std::fmod(lat, 360.0) * pi / 180;
    // The sun crosses the horizon only while this product lies within -1..1. At latitude 70 a
    // declination of 23.4 degrees gives 2.75 * 0.433 = 1.19, a polar day, and -23.4 degrees a
    // polar night. NaN fails both comparisons and ends as Normal.
    const double x = std::tan(phi) * std::tan(SolarDeclination(day, month) * pi / 180);
    if (x > 1) return DayKind::PolarDay;
    if (x < -1) return DayKind::PolarNight;
    return DayKind::Normal;
}

void teilmodellklasse::SunriseSunset(long day, int month, double& rise, double& set, double lat, double lon) const {
    const double eot = EquationOfTime(day, month);
    const double decl = SolarDeclination(day, month) * pi / 180;
    const double phi = std::fmod(lat, 360.0) * pi / 180;
    lon = std::fmod(lon, 360.0);
    const double x = std::tan(phi) * std::tan(decl);
    // Written as a negated comparison so that NaN, from an invalid month for example, also ends in
    // the -1 pair.
    if (!(std::fabs(x) <= 1)) {
        rise = -1;
        set = -1;
        return;
    }
    // h is half the night in hours: x = 0.5 gives acos = pi / 3 and h = 4, so the sun is up from 4
    // to 20 hours solar time. The branch for 0 yields exactly 6, free of the rounding in pi.
    const double h = x == 0 ? 6.0 : 12 / pi * std::acos(x);
    // The longitude enters in degrees: 15 degrees per hour from the reference meridian.
    rise = (meridian - lon) / 15 + h - eot;
    // The equation of time is subtracted and the longitude term has the opposite sign to
    // SolarPosition, because here solar time is turned back into clock time.
    set = (meridian - lon) / 15 + 24 - h - eot;
}

teilmodellklasse::NightHours teilmodellklasse::NightWithin(double rise, double set, double b, double e,
                                                           double length, DayKind kind) {
    NightHours n;
    if (kind == DayKind::PolarDay) return n;
    if (kind == DayKind::PolarNight) {
        n.aftersunset = length;
        return n;
    }
    // Counts only when sunrise falls inside the step; a step that lies wholly in the night is
    // booked under aftersunset below, even in the early morning.
    if (b <= rise && rise < e) n.beforesunrise = rise - b;
    if (set > rise) {
        // With sunrise at 6 and sunset at 18, a step from 0 to 24 has 6 hours before sunrise and
        // 24 - 18 = 6 after sunset. A step from 2 to 3 reaches the last branch and counts in full.
        if (rise < e && e < set)
            n.aftersunset = 0;
        else if (b < set && set < e)
            n.aftersunset = e - set;
        else
            n.aftersunset = length;  // ends by sunrise, starts after sunset, or ends at sunset
    } else {
        // The day spans midnight on the clock.
        if (set > e)
            n.aftersunset = 0;
        else if (set > b)
            n.aftersunset = e - set;
        else if (rise > e)
            n.aftersunset = length;
        else
            n.aftersunset = 0;
    }
    return n;
}

void teilmodellklasse::ComputeDaylightFractions() {
    const int month = static_cast<int>(current.month);
    // Uses the date stored by RunTimeStep, which therefore has to run first in the step.
    SunriseSunset(current.day, month, sunrise, sunset, latitude, longitude);
    const DayKind kind = KindOfDay(current.day, month, latitude);
    // Steps longer than a day are looked at over their last 24 hours.
    const double window = dt > 1440 ? 24.0 : dt / 60.0;
    // The step ends at the data hour plus the shift: hour 0 with a shift of 24 hours gives the
    // interval 0 to 24.
    const double e = static_cast<double>(current.hour) + timeshift_hours;
    const double b = e - window;
    // fmod keeps the sign, so 24 is added first: -0.5 becomes 23.5. The -1 of a polar day or night
    // becomes 23, which is why NightWithin is told the kind of day and does not judge by the
    // hours.
    sunrise = std::fmod(sunrise + 24, 24.0);
    sunset = std::fmod(sunset + 24, 24.0);
    const NightHours n = NightWithin(sunrise, sunset, b, e, window, kind);
    nightbeforesunrise = static_cast<float>(n.beforesunrise);
    nightaftersunset = static_cast<float>(n.aftersunset);
    nightfraction = static_cast<float>((n.beforesunrise + n.aftersunset) / window);
    // When sunset falls after midnight, a full-day step counts part of the day twice. With sunset
    // at 1 and sunrise at 6 the parts are 6 and 23 hours, 29 / 24 = 1.208; less 1 that is 0.208,
    // the 5 hours of real night.
    if (nightfraction > 1) nightfraction -= 1;
    // A step that is more than 95 % night is treated as full night, while the hours before sunrise
    // and after sunset keep their computed values.
    if (nightfraction > 0.95f) {
        nightfraction = 1;
        dayfraction = 0;
        nightstep = 1;
    } else {
        dayfraction = 1 - nightfraction;
        nightstep = dayfraction < 0.05f ? 1 : 0;
    }
}

// ---------------------------------------------------------------- tracers

void teilmodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                   int capacity) {
    status = 0;
    statreg = reg;
    statcapacity = capacity;
    try {
        ntracers = count > 0 ? count : 0;
        if (ntracers == 0) return;
        tracertable = table;
        // Sized once: the pool keeps the addresses of the grids.
        tracerstates.clear();
        tracerstates.resize(static_cast<std::size_t>(ntracers) + 1);
        const float nodata = geometry.nodata;
        for (int i = 1; i <= ntracers; ++i) {
            tracerinfo& t = table[i];
            tracerstate& ts = tracerstates[static_cast<std::size_t>(i)];
            if (t.radioactive == 1) {
                // The constant is 1 / ln 2, so the factor is 0.5 to the power of step length over
                // half-life, both in days: a daily step with a half-life of one day gives 0.5.
                ts.decayfactor = std::exp(-(dt / 60.0 / 24.0) / (1.442695041111 * t.half_time));
                t.decayfactor = ts.decayfactor;
            }

            // The statistic clears and fills the records it is given, so each tracer gets its own
            // set and takes only code and area share from the zone table. The statistic keeps a
            // pointer to them, so the vector must not be resized afterwards.
            ts.zones.assign(static_cast<std::size_t>(nzones) + 1, zoneinfo{});
            for (int z = 0; z <= nzones && zonetable != nullptr; ++z) {
                ts.zones[static_cast<std::size_t>(z)].zonenwert = zonetable[z].zonenwert;
                ts.zones[static_cast<std::size_t>(z)].rel = zonetable[z].rel;
            }
            // At most three characters of the tracer name, five of the module name and three of
            // the extension enter the file name: "trc", "soilmodel" and "dat" give "trcsoilm.dat".
            // Modules that agree in their first five characters share a name.
            ts.statfilename = StringPrintf("%s%.3s%.5s.%.3s", t.path.c_str(), t.name.c_str(), objectname.c_str(),
                                           t.statext.c_str());
            int st = 0;
            // The 99 makes FormatValue print six significant digits instead of fixed decimals, so
            // that very small concentrations do not turn into 0.
            ts.statistic = std::make_unique<zonalstatistic>(st, log, relcellarea, geometry.nrows, geometry.ncols,
                                                            ts.zones.data(), nzones, t.statcode, 99, ts.statfilename,
                                                            noutput, outputcodes);
            if (st != 0) throw st;
            ts.statistic->WriteHeader(StringPrintf("tracer concentration for tracer %d (%s) ", i, t.name.c_str()),
                                      objectname, reg, capacity);

            const int l = pool->FirstWithoutName();
            if (l == gridpool::kFull) {
                LogLine(log) << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridpool::kFull << " setzen!\n";
                throw 12;
            }
            ts.gridfilename = StringPrintf("%s%.3s%.5s.%.3s", t.path.c_str(), t.name.c_str(), objectname.c_str(),
                                           t.gridext.c_str());
            // The storage starts either from a saved grid or at 0, with nodata wherever the zone
            // grid has nodata.
            if (readgrid == 1) {
                const EndStateMarks::StateRead state;
                ReadGrid(ts.gridfilename, ts.concstor, 1, true, true);
            } else {
                ts.concstor = matrix(0, geometry.nrows, 0, geometry.ncols);
                for (long r = 1; r <= geometry.nrows && zonegrid != nullptr; ++r) {
                    const float* zrow = (*zonegrid)[r];
                    float* crow = ts.concstor[r];
                    for (long c = 1; c <= geometry.ncols; ++c) crow[c] = zrow[c] == nodata ? nodata : 0.0f;
                }
            }
            RegisterGrid(l, ts.gridfilename, &ts.concstor, nullptr, 1,
                         StringPrintf("concstor_tracer_%d_%s", i, objectname.c_str()), t.gridcode);
            // An index is stored only after its grid is registered. ReleaseTracers takes 0 as not
            // registered, so it can also undo a set-up that stopped halfway.
            ts.concstorindex = l;
            ts.concflux = matrix(0, geometry.nrows, 0, geometry.ncols);
            RegisterGrid(l + 1, ts.gridfilename, &ts.concflux, nullptr, 1,
                         StringPrintf("concflux_tracer_%d_%s", i, objectname.c_str()), 0);
            ts.concfluxindex = l + 1;
        }
    } catch (int e) {
        // The tracers finished before the error keep their grids and register entries until
        // ReleaseTracers is called.
        status = e;
    } catch (...) {
        status = 103;
    }
}

double teilmodellklasse::WeightedMean(double a, double b, double wa, double wb) const {
    // Two zero weights, such as two empty storages, give 0 instead of a division by zero.
    // Otherwise 2 and 5 with weights 1 and 3 give 17 / 4 = 4.25.
    if (wa + wb == 0) return 0;
    return (wa * a + wb * b) / (wa + wb);
}

void teilmodellklasse::ReleaseTracers() {
    for (std::size_t i = 1; i < tracerstates.size(); ++i) {
        tracerstate& ts = tracerstates[i];
        FreeFloatMatrix(ts.concstor, 0, geometry.nrows, 0, geometry.ncols);
        if (ts.concstorindex != 0) ReleaseGridinfoEntry(ts.concstorindex);
        FreeFloatMatrix(ts.concflux, 0, geometry.nrows, 0, geometry.ncols);
        if (ts.concfluxindex != 0) ReleaseGridinfoEntry(ts.concfluxindex);
        // Destroy writes the rows still buffered and takes the series out of the register, so it
        // must come before the records are cleared. Clearing them makes a second call do nothing.
        if (ts.statistic) ts.statistic->Destroy();
    }
    tracerstates.clear();
    ntracers = 0;
    tracertable = nullptr;
}
