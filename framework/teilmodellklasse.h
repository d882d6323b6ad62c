#pragma once
// Base of the submodels: keeps the model-wide settings, reads the head of the module's
// control-file section (flow control parameter and time step), prints the progress line and
// reports floating-point errors.
//
// Construction never fails: the constructor only takes the log stream. A derived constructor
// reads its section through Construct, which turns a thrown error number into its status and
// any other exception into 103, so no submodel constructor ever throws.

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/SubmodelSettings.h"
#include "framework/modelobject.h"
#include "framework/statinfo.h"
#include "framework/tracerinfo.h"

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
    // Base tracer set-up: keeps the tracer count and table.
    virtual void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity);
    virtual double WeightedMean(double a, double b, double wa, double wb) const;
    virtual void ReleaseTracers();
    // Base step: stores the date and prints the progress line when it is due.
    virtual void RunTimeStep(long hour, long day, long month, long year);

    // Set by the floating-point signal handler; only lock-free atomic operations.
    void RaiseFloatingPointFlag() noexcept { fpeflag.store(1); }
    int GetFloatingPointFlag() const noexcept { return fpeflag.load(); }
    float GetStepsPerDay() const { return stepsperday; }

    // The progress line: label right-aligned in 20 columns, the date and "(time of meteo data)".
    static void WriteProgressLine(std::ostream& log, const std::string& label, long hour, long day, long month,
                                  long year);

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
    bool IsProgressDue(long hour) const;

    // Settings from the driver.
    std::vector<statinfo>* statreg = nullptr;
    int statcapacity = 0;
    int noutput = 0;
    std::vector<int> outputcodes = std::vector<int>(1, 0);
    const FloatMatrix* zonegrid = nullptr;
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

    // Tracers.
    int ntracers = 0;
    tracerinfo* tracertable = nullptr;

    static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");
};
