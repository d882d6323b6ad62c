#pragma once
// Base of the submodels: keeps the model-wide settings, reads the head of the module's
// control-file section (flow control parameter and time step), prints the progress line and
// reports floating-point errors; supplies the solar geometry (sun position, sunrise and sunset,
// the night and day parts of a step).
//
// Construction never fails: the constructor only takes the log stream. A derived constructor
// reads its section through Construct, which turns a thrown error number into its status and
// any other exception into 103, so no submodel constructor ever throws.

#include <algorithm>
#include <array>
#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/SubmodelSettings.h"
#include "framework/ZoneRuns.h"
#include "framework/modelobject.h"
#include "framework/statinfo.h"
#include "framework/tracerinfo.h"
#include "framework/tracerstate.h"

class teilmodellklasse : public modelobject {
public:
    explicit teilmodellklasse(std::ostream& log) noexcept;
    ~teilmodellklasse() override;

    virtual int GetFlowControl() const { return flowcontrol; }
    // The time step in minutes, truncated to a whole number.
    virtual int GetTimeStepMinutes() const { return static_cast<int>(dt); }
    // Called in cell loops: after a floating-point error the first cell visited is reported once.
    virtual void ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                          double a5);

    // Solar geometry. Angles are radians unless degrees are named; times are decimal hours of
    // the local clock (standard time of the reference meridian). A month outside 1..12 gives NaN.
    // Declination in degrees.
    virtual double SolarDeclination(long day, int month) const;
    // Equation of time in hours.
    virtual double EquationOfTime(long day, int month) const;
    // Azimuth (from north over east) and elevation (negative below the horizon) of the sun.
    virtual void SolarPosition(long day, int month, double& azimuth, double& elevation, double latitude,
                               double longitude, double hour) const;
    // Cosine of the angle between two directions given by azimuth and zenith angle.
    virtual double CosAngleBetween(double azimuth1, double zenith1, double azimuth2, double zenith2) const;
    // Local hours of sunrise and sunset (possibly outside 0..24); both -1 in polar day and night.
    virtual void SunriseSunset(long day, int month, double& sunrise, double& sunset, double latitude,
                               double longitude) const;
    // Night and day fractions of the current step, hours of night before sunrise and after
    // sunset, and the night-step flag.
    virtual void ComputeDaylightFractions();

    // Base tracer set-up: decay factors, per-tracer concentration statistics and the "concstor"
    // and "concflux" grids in the pool. Reports failure through the status, never throws.
    virtual void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity);
    virtual double WeightedMean(double a, double b, double wa, double wb) const;
    virtual void ReleaseTracers();
    // Base step: stores the date and prints the progress line when it is due.
    virtual void RunTimeStep(long hour, long day, long month, long year);
    // Whether the module's progress line is due after the step of this date.
    bool IsProgressDue(const Date& date) const;

    // Set by the floating-point signal handler; only lock-free atomic operations.
    void RaiseFloatingPointFlag() noexcept { fpeflag.store(1); }
    int GetFloatingPointFlag() const noexcept { return fpeflag.load(); }
    float GetStepsPerDay() const { return stepsperday; }
    float GetDayFraction() const { return dayfraction; }
    float GetNightFraction() const { return nightfraction; }
    float GetNightBeforeSunrise() const { return nightbeforesunrise; }
    float GetNightAfterSunset() const { return nightaftersunset; }
    int GetNightStep() const { return nightstep; }
    double GetSunrise() const { return sunrise; }
    double GetSunset() const { return sunset; }

    // The progress line: label right-aligned in 20 columns, the date and "(time of meteo data)",
    // then tags (a module's method tags) before the line end.
    static void WriteProgressLine(std::ostream& log, const std::string& label, long hour, long day, long month,
                                  long year, const std::string& tags = std::string());

    static constexpr int kNotAvailable = 900;

protected:
    // Runs the set-up of a derived constructor: 0, the thrown error number, or 103.
    template <class SetUp>
    static int Construct(SetUp&& setup) noexcept {
        try {
            setup();
            return 0;
        } catch (int e) {
            return e;
        } catch (...) {
            return 103;
        }
    }

    // Stores the settings and reads the section head "[name]"; with flow control 0 the control
    // file is closed again, otherwise it stays open behind the time step's line.
    void ReadSectionHead(const std::string& name, std::vector<statinfo>* reg, int capacity,
                         const SubmodelSettings& settings);
    // Stops the start-up of a module whose computation this version does not hold.
    [[noreturn]] void StopNotAvailable();
    // The same for the hour of the stored step's day.
    bool IsProgressDue(long hour) const;
    // The cells of each zone of the zone grid (their code through ZoneIndex) as runs in row
    // order, found on the first call: the zone grid does not change during a run.
    const ZoneRuns& ZoneCellRuns();
    // Builds runs over the zone grid's cells within each row's range, a cell's zone being
    // zoneof(code) of its code (-1 leaves it out); nodata cells are left out.
    template <class ZoneOf>
    void BuildZoneRuns(ZoneRuns& runs, ZoneOf zoneof) const {
        std::vector<RowRange> rows(static_cast<std::size_t>(std::max(geometry.nrows, 0)) + 1);
        for (long i = 1; i <= geometry.nrows; ++i)
            rows[static_cast<std::size_t>(i)] = RowRange{std::max(rowrange[i].first, 1), rowrange[i].last};
        const float nodata = geometry.nodata;
        runs.Build(geometry.nrows, rows.data(), nzones, [&](long i, long j) {
            const float code = (*zonegrid)[i][j];
            return code == nodata ? -1 : zoneof(code);
        });
    }

    // Whether the sun rises and sets on a day, or stays above (polar day) or below (polar
    // night) the horizon all day. A latitude or day that gives no answer counts as Normal.
    enum class DayKind { Normal, PolarDay, PolarNight };
    DayKind KindOfDay(long day, int month, double latitude) const;
    // Night hours of the interval [begin, end] of the given length, with sunrise and sunset
    // already brought into 0..24: before sunrise and after sunset. A polar night is night
    // throughout, a polar day has none.
    struct NightHours {
        double beforesunrise = 0;
        double aftersunset = 0;
    };
    static NightHours NightWithin(double sunrise, double sunset, double begin, double end, double length,
                                  DayKind kind);

    // Settings from the driver.
    std::vector<statinfo>* statreg = nullptr;
    int statcapacity = 0;
    int noutput = 0;
    std::vector<int> outputcodes = std::vector<int>(1, 0);
    const FloatMatrix* zonegrid = nullptr;
    ZoneRuns zonecellruns;
    float datatimeshift = 0;  // hours from data time to local time
    double latitude = 0;
    double longitude = 0;
    double meridian = 0;
    landuseinfo* landuse = nullptr;
    soilinfo* soil = nullptr;
    multilayerinfo* multilayer = nullptr;

    // Section head and module state.
    int flowcontrol = 0;
    int readgrid = 0;  // read-initial-states switch, set by the derived class
    int method = 0;
    std::atomic<int> fpeflag{0};
    float dt = 0;           // time step in minutes
    float stepsperday = 0;  // 1440 / dt

    double pi = 3.141592653;
    double rad = 57.29577952383886;  // 180 / pi

    // Solar results.
    float dayfraction = 0;
    float nightfraction = 0;
    float nightbeforesunrise = 0;  // hours
    float nightaftersunset = 0;    // hours
    int nightstep = 0;
    double sunrise = 0;
    double sunset = 0;
    // Equation of time in minutes at the first of each month (1..12) and of the next January.
    std::array<double, 14> equationoftime = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                             -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};

    // Tracers.
    int ntracers = 0;
    tracerinfo* tracertable = nullptr;
    std::vector<tracerstate> tracerstates;  // records 1..ntracers

    static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");
};
