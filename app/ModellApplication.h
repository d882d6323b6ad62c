#pragma once
// One model run of one control file: the construction builds and links every model object
// (init), run drives the time steps with the coupling handshake and the Ctrl-C menu, and
// ClearMemory flushes, releases and deletes everything at the end of a normal run.

#include <array>
#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/EndOfRunFiles.h"
#include "framework/ModelDate.h"
#include "framework/OutputLocks.h"
#include "framework/TeamSize.h"
#include "framework/gridpool.h"
#include "framework/memory_handling.h"
#include "framework/statinfo.h"
#include "framework/tracerinfo.h"
#include "settings/globalsettings.h"

class defaultini;
class meteointerpol;
class tracer_ini_class;
class precicorrclass;
class teilmodellklasse;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class unsatzonmodellklasse;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;

class ModellApplication : public memory_handling {
public:
    // Ctrl-C states.
    static constexpr int kCtrlCNone = 0;
    static constexpr int kCtrlCPressed = 1;
    static constexpr int kCancelAtStepEnd = 99;
    static constexpr int kCancelNow = 98;  // exit status of "cancel now"
    // An output of the run is written by another run at the same time.
    static constexpr int kOutputInUse = 19;
    // Thrown by the construction when it has completed an end state that it had begun to read:
    // the caller builds the run anew (no error number).
    static constexpr int kStartAgain = -1;

    // init: builds every object of the run from the control file argv[index].
    ModellApplication(std::ostream& log, int argc, char** argv, int index);
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // The time loop; returns the Ctrl-C state (0 normal end, 99 cancelled, 1 Ctrl-C in the last step).
    virtual int run();
    virtual void ClearMemory();
    // Spins until the process has used at least ticks of processor time.
    virtual void BusyWait(long ticks);
    // Polls for the file every interval ticks; a Ctrl-C brings up the short prompt. Returns 1.
    virtual int WaitForFile(const std::string& filename, long interval);
    // Writes the partner's semaphore file through a temporary file and a rename.
    void write_semaphore_file(const std::string& target, const std::string& content);

    // For the signal handlers: lock-free atomics only.
    // Ctrl-C: 0 becomes 1; true when this press changed the state.
    bool NoteCtrlC() noexcept;
    // What a stop signal does: the first ends the run after the next step as "cancel with next
    // interval" does, a second one ends it at once (a SIGTERM, or a SIGHUP after a SIGTERM).
    enum class Stop { kFirst, kAgain, kNone };
    // A stop signal (SIGTERM); *aftersighup tells whether a hangup came before it.
    Stop NoteTermination(bool* aftersighup = nullptr) noexcept;
    // A hangup (SIGHUP, the terminal closed): a stop signal as SIGTERM is. Only the first hangup
    // counts: a closing terminal may send more than one.
    Stop NoteHangup() noexcept;
    // Flags a floating-point error in every submodel unless the soil model's flag is set
    // already; true when the flags were set (and the line is to be written).
    bool NoteFloatingPointError() noexcept;

    int GetCtrlCState() const { return ctrlc.load(); }
    bool TerminationRequested() const { return terminations.load() != 0 || hangups.load() != 0; }
    // Meteorological variable i (1..number of variables).
    const meteointerpol* GetMeteoVariable(std::size_t i) const { return i < meteo.size() ? meteo[i].get() : nullptr; }
    // The eight submodels in the order radiation correction, evapotranspiration, snow,
    // interception, unsaturated zone, irrigation, groundwater, routing (none once deleted).
    std::array<teilmodellklasse*, 8> GetSubmodels() const;

protected:
    std::ostream& LogStream() const override { return log; }

private:
    void Init(int argc, char** argv, int index);
    void BuildSettings();
    void BuildMeteo();
    void BuildSubmodels();
    void LinkSubmodels();
    // Stops start-up when a file the run will write cannot be created, is written twice or is an
    // input of the run.
    void CheckRunFiles();
    // Before the modules read their state: takes the locks of the storage content file, its
    // commit record and the files that the record lists, completes the commit that the record
    // holds, and loads the marks of the end state.
    EndOfRunFiles::Completion TakeEndState(const std::string& storage, int readgrid);
    // Files beside the storage content file that carry what it does not hold (empty: none).
    std::string BesideStorage(const std::string& suffix) const;
    std::string SunshineRecordPath() const;
    std::string RecomputationPath() const;

    void run_parallel_sections();
    void run_end_of_data_check();
    void CtrlCMenu();
    // One character of standard input, leading white space skipped, as a digit (anything else
    // and the end of the input give 0). When stoppable, a stop signal ends the wait with 0.
    int ReadMenuAnswer(bool stoppable);
    // Waits until standard input can be read (true) or a stop signal has come (false).
    bool WaitForInput();
    // After a hangup: output to a terminal that has gone is dropped, so that the run can end.
    void LeaveHungUpTerminal();
    // The line that a cancelled run ends with: its last step and the start of a continuing run.
    void ReportCancelledStep();
    void FlushAll();
    // After an error: every buffered row of every module to its file; a further failure is
    // reported by its writer and does not stop the others.
    void FlushAfterError() noexcept;
    // Menu option 1: this step is the last.
    void CancelWithNextInterval();
    // True when every meteorological input ends with the current step, before the end date.
    bool IsLastStepOfData();
    // Makes the current step the last, as the end date would: the line that says so, then the
    // end date of every object.
    void EndWithDataEnd();
    void ReadCurrentDate();
    [[noreturn]] void CancelNow();

    std::ostream& log;
    TeamSize team;  // first, so that it sees the start-up as well
    OutputLocks locks;  // the run's outputs, held until every module is gone
    // The storage content file with its record, and the files of the record, held from before
    // the first state file is read until locks holds every output.
    std::array<OutputLocks, 2> statelocks;
    std::string statestorage;  // the storage content file whose end state was taken
    Date coupling{-1, -1, -1, -1};  // date at which the current coupling interval began
    char couplingmode = 'I';
    std::atomic<int> ctrlc{kCtrlCNone};
    std::atomic<short> stopflag{0};
    std::atomic<int> terminations{0};  // SIGTERMs received
    std::atomic<int> hangups{0};       // SIGHUPs received
    std::atomic<int> stops{0};         // stop signals that count: the SIGTERMs and the first SIGHUP
    bool hungup = false;               // the hangup has been taken care of
    // A pipe that a stop signal writes to, so that a wait for standard input ends.
    std::atomic<int> wakewrite{-1};
    int wakeread = -1;
    Date previousstep, laststep;  // the dates of the last two steps begun
    long steps = 0;
    bool released = false;             // the end of run has begun to release the modules
    std::string controlfilepath;
    Date current;

    globalsettings settings;
    std::unique_ptr<gridpool> pool;
    std::vector<statinfo> statistics;
    int ntracers = 0;
    tracerinfo* tracertable = nullptr;

    std::unique_ptr<defaultini> defaults;
    std::vector<std::unique_ptr<meteointerpol>> meteo;  // 1..nmeteo; index 0 stays empty
    std::unique_ptr<precicorrclass> precicorr;
    std::unique_ptr<schneemodellklasse> snow;
    std::unique_ptr<interzeptionsmodellklasse> interception;
    std::unique_ptr<unsatzonmodellklasse> unsatzon;
    std::unique_ptr<irrigationclass> irrigation;
    std::unique_ptr<abflussmodellklasse> routing;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
    std::unique_ptr<expokorrklasse> radiation;
    std::unique_ptr<gwflowclass> groundwater;
    std::unique_ptr<tracer_ini_class> tracers;

    // What the floating-point handler may reach: set when a submodel is built, cleared
    // before it is deleted.
    std::array<std::atomic<teilmodellklasse*>, 8> fpetargets{};

    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<short>::is_always_lock_free &&
                      std::atomic<teilmodellklasse*>::is_always_lock_free,
                  "the signal handlers need lock-free atomics");
};
