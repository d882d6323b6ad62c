#include "app/ModellApplication.h"

#include <fcntl.h>
#include <omp.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <ctime>
#include <cstdio>
#include <iostream>
#include <new>
#include <utility>

#include "app/SignalHandlers.h"
#include "framework/AtomicFile.h"
#include "framework/EndOfRunFiles.h"
#include "framework/EndStateMarks.h"
#include "framework/ParallelErrors.h"
#include "framework/PendingOutputs.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "framework/StorageReader.h"
#include "framework/SystemReason.h"
#include "framework/TemporaryFiles.h"
#include "framework/teilmodellklasse.h"
#include "meteo/expokorrklasse.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "routing/abflussmodellklasse.h"
#include "routing/irrigationclass.h"
#include "settings/OutputPathCheck.h"
#include "settings/defaultini.h"
#include "settings/tracer_ini_class.h"
#include "soil/gwflowclass.h"
#include "soil/unsatzonmodellklasse.h"
#include "surface/interzeptionsmodellklasse.h"
#include "surface/schneemodellklasse.h"
#include "surface/verdunstungsmodellklasse.h"

namespace {

// A constructor or tracer set-up reports its failure through a status; start-up ends with it.
void Check(int status) {
    if (status != 0) throw status;
}

enum Submodel { kRadiation, kEvapotranspiration, kSnow, kInterception, kSoil, kIrrigation, kGroundwater, kRouting };

const char* const kCtrlCMenu =
    "\n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one of the above "
    "options: ";

// Hands the storage file of the end of run to routing and the soil model while it lives.
struct StorageOutputLink {
    abflussmodellklasse& routing;
    unsatzonmodellklasse& soil;
    StorageOutputLink(abflussmodellklasse& r, unsatzonmodellklasse& s, AtomicFile& file) : routing(r), soil(s) {
        routing.SetStorageOutput(&file);
        soil.SetStorageOutput(&file);
    }
    ~StorageOutputLink() {
        routing.SetStorageOutput(nullptr);
        soil.SetStorageOutput(nullptr);
    }
    StorageOutputLink(const StorageOutputLink&) = delete;
    StorageOutputLink& operator=(const StorageOutputLink&) = delete;
};

}  // namespace

// ---------------------------------------------------------------- start-up

ModellApplication::ModellApplication(std::ostream& logstream, int argc, char** argv, int index) : log(logstream) {
    // Files written during the start-up appear only when it has passed the check of the run's
    // files; a start-up that fails leaves every file as it was, but for the lines that it adds
    // to the log file and the channel tables, which tell why (none when the check failed).
    PendingOutputs::Arm();
    try {
        Init(argc, argv, index);
    } catch (int error) {
        EndStateMarks::Clear();
        if (error == kStartAgain) {
            PendingOutputs::Discard();
            throw;
        }
        PendingOutputs::DiscardFiles();
        log << "exceptions in ModellApplication::init() caught!\n" << std::flush;
        throw;
    } catch (...) {
        EndStateMarks::Clear();
        PendingOutputs::DiscardFiles();
        log << "exceptions in ModellApplication::init() caught!\n" << std::flush;
        throw 103;
    }
}

ModellApplication::~ModellApplication() {
    for (auto& t : fpetargets) t.store(nullptr);
    if (GetCurrentApplication() == this) SetCurrentApplication(nullptr);
    const int w = wakewrite.exchange(-1);
    if (w >= 0) ::close(w);
    if (wakeread >= 0) ::close(wakeread);
}

void ModellApplication::Init(int argc, char** argv, int index) {
    log << "file modapqel, compiled at " << __DATE__ << ", " << __TIME__ << "\n";
    if (argc < 2) {
        log << "\nusage: quenorkef <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n";
        throw 2;
    }
    controlfilepath = argv[index];
    try {
        pool = std::make_unique<gridpool>();
    } catch (const std::bad_alloc&) {
        log << "kein Speicher mehr fuer memory-grids (1) \n";
        throw 1;
    }
    statistics.assign(kStatinfoEntries, statinfo{});

    BuildSettings();
    BuildMeteo();
    BuildSubmodels();
    LinkSubmodels();
    defaults->LinkExternalReferences(&statistics, kStatinfoCapacity);
    try {
        CheckRunFiles();
    } catch (...) {
        PendingOutputs::Discard();
        throw;
    }
    EndStateMarks::Clear();
    std::string failed;
    if (!PendingOutputs::Commit(failed)) {
        log << "write error " << failed << SystemReason(errno) << " ! (18)\n";
        throw 18;
    }
}

void ModellApplication::BuildSettings() {
    int status = 0;
    defaults = std::make_unique<defaultini>(status, log, controlfilepath, 2, pool.get());
    Check(status);
    bool done = false;
    // Once the control file is compiled, before any state file is read: the end state that a
    // run left while putting it in place is completed (nothing has been read of it yet).
    defaults->RunInitStep(done);
    int readgrid = 0;
    std::string storage;
    if (unsatzonmodellklasse::ReadStorageNames(defaults->GetControlFilePath(), "unsatzon_model", readgrid, storage))
        TakeEndState(storage, readgrid);
    while (!done) defaults->RunInitStep(done);
    defaults->GetSettings(settings);
    defaults->SetStatus(1);
}

void ModellApplication::BuildMeteo() {
    const int n = settings.nmeteo > 0 ? settings.nmeteo : 0;
    meteo.clear();
    meteo.resize(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) {
        const int k = pool->FirstWithoutName();
        if (k >= gridpool::kFull) {
            log << "no more if () free grids in memeory, (max. " << gridpool::kFull << ")!\n";
            throw 12;
        }
        const std::string& name = settings.meteonames.at(static_cast<std::size_t>(i));
        int status = 0;
        auto variable = std::make_unique<meteointerpol>(status, log, &statistics, kStatinfoCapacity, name, settings, k);
        Check(status);
        variable->SetWarningFlag(settings.warnings);
        variable->SetTimeShiftHours(settings.min_to_int_end / 60.0f);
        if (name.find("irrigation_amounts") != std::string::npos) variable->SetWarningFlag(0);
        variable->SetStatus(1);
        meteo[static_cast<std::size_t>(i)] = std::move(variable);
    }

    int status = 0;
    tracers = std::make_unique<tracer_ini_class>(status, log, settings.controlfile, ntracers, tracertable);
    Check(status);
    tracers->SetStatus(1);

    precicorr = std::make_unique<precicorrclass>(status, log, meteo, settings.meteonames, settings.controlfile, n,
                                                 settings.nregions);
    Check(status);
    precicorr->SetMaxElevation(defaults->GetMaxElevation());
    precicorr->SetStatus(1);
}

void ModellApplication::BuildSubmodels() {
    int status = 0;
    std::vector<statinfo>* reg = &statistics;
    const int cap = kStatinfoCapacity;

    radiation = std::make_unique<expokorrklasse>(status, log, reg, cap, "radiation_correction", settings);
    Check(status);
    fpetargets[kRadiation].store(radiation.get());
    radiation->SetStatus(1);

    evapotranspiration = std::make_unique<verdunstungsmodellklasse>(status, log, reg, cap, "evapotranspiration",
                                                                    settings);
    Check(status);
    fpetargets[kEvapotranspiration].store(evapotranspiration.get());
    evapotranspiration->SetCorrectionGrid(radiation->GetCorrectionGrid());

    snow = std::make_unique<schneemodellklasse>(status, log, reg, cap, "snow_model", settings);
    Check(status);
    fpetargets[kSnow].store(snow.get());
    snow->SetCorrectionGrid(radiation->GetCorrectionGrid());
    evapotranspiration->SetSolidSnowStorage(snow->GetSolidSnowStorage());
    evapotranspiration->SetStatus(1);

    interception = std::make_unique<interzeptionsmodellklasse>(status, log, reg, cap, "interception_model", settings);
    Check(status);
    fpetargets[kInterception].store(interception.get());

    unsatzon = std::make_unique<unsatzonmodellklasse>(status, log, reg, cap, "unsatzon_model", settings,
                                                      settings.irrigation);
    Check(status);
    fpetargets[kSoil].store(unsatzon.get());
    unsatzon->ComputeMaxPumping();

    // Irrigation, groundwater and routing work on the soil model's zones.
    SubmodelSettings soilzones = settings;
    soilzones.zonecodemap = unsatzon->GetZoneCodeMap();
    soilzones.zonetable = unsatzon->GetZoneTable();
    soilzones.nzones = unsatzon->GetZoneCount();
    soilzones.maxzonecode = unsatzon->GetMaxZoneCode();

    irrigation = std::make_unique<irrigationclass>(status, log, reg, cap, "irrigation", soilzones, settings.irrigation);
    Check(status);
    fpetargets[kIrrigation].store(irrigation.get());

    groundwater = std::make_unique<gwflowclass>(status, log, reg, cap, "groundwater_flow", soilzones,
                                                settings.irrigation);
    Check(status);
    fpetargets[kGroundwater].store(groundwater.get());
    unsatzon->SetGroundwaterSwitch(groundwater->GetFlowControl() != 0 ? 1 : 0);

    irrigation->InitTracers(status, ntracers, tracertable, reg, cap);
    Check(status);
    snow->InitTracers(status, ntracers, tracertable, reg, cap);
    Check(status);
    interception->InitTracers(status, ntracers, tracertable, reg, cap);
    Check(status);
    interception->SetStatus(1);
    groundwater->InitTracers(status, ntracers, tracertable, reg, cap);
    Check(status);
    unsatzon->InitTracers(status, ntracers, tracertable, reg, cap);
    Check(status);
    unsatzon->SetStatus(1);

    // Routing keeps the start date of the period in the places of the end date.
    SubmodelSettings routingset = soilzones;
    routingset.end = settings.start;
    routingset.runend = settings.end;
    routing = std::make_unique<abflussmodellklasse>(status, log, reg, cap, "routing_model", routingset, ntracers,
                                                    tracertable);
    Check(status);
    fpetargets[kRouting].store(routing.get());
}

void ModellApplication::LinkSubmodels() {
    routing->SetTotalRunoffArrays(unsatzon->GetTotalRunoffArrays());
    routing->RouteInitialDischarges();
    routing->LinkWithdrawalTable(irrigation->GetWithdrawalTable());
    groundwater->SetRiverflowTable(unsatzon->GetRiverflowTable());
    routing->SetRiverflowTable(unsatzon->GetRiverflowTable());
    // A storage content file that the section names otherwise than its lines read at first give
    // (a list of values over more than one line): its end state is completed now, and what has
    // been read of it so far is read again.
    if (const std::string storage = BesideStorage(""); !storage.empty() && storage != statestorage &&
        TakeEndState(storage, unsatzon->GetReadGridMode()) == EndOfRunFiles::Completion::kPutInPlace) {
        log << "the start-up begins again\n";
        throw kStartAgain;
    }
    routing->ReadRoutingStorage(unsatzon->GetStorageFilePath(), unsatzon->GetReadGridMode());
    routing->SetStatus(1);
    // Read switch 1 or 3 continues a stored run.
    const int readmode = unsatzon->GetReadGridMode();
    if (unsatzon->GetFlowControl() > 0 && (readmode == 1 || readmode == 3)) {
        if (const std::string f = SunshineRecordPath(); !f.empty()) evapotranspiration->ReadSunshineRecord(f);
        if (const std::string f = RecomputationPath(); !f.empty()) radiation->ReadRecomputation(f);
        defaults->ContinueLandUseParameters();
    }

    irrigation->SetRiverflowTable(unsatzon->GetRiverflowTable());
    irrigation->SetTotalRunoffArrays(unsatzon->GetTotalRunoffArrays());
    irrigation->LookUpTracerStorageGrids();
    irrigation->SetMaxIrrigArrays(routing->GetMaxIrrig(), routing->GetMaxIrrigFromReservoirs());
    irrigation->SetRoutingTarget(routing->GetRoutingTarget());
    irrigation->SetAbfrel(routing->GetAbfrel());
    irrigation->SetStatus(1);

    groundwater->SetTotalRunoffArrays(unsatzon->GetTotalRunoffArrays());
    groundwater->SetStatus(1);
    // Qg is indexed by the soil model's zones: the snow model finds its glacier zones there by code.
    snow->SetTotalRunoffArrays(unsatzon->GetTotalRunoffArrays(), unsatzon->GetZoneCodeMap(),
                               unsatzon->GetMaxZoneCode());
    snow->SetStatus(1);
}

void ModellApplication::CheckRunFiles() {
    OutputPathCheck check;
    check.AddInput(controlfilepath);
    check.AddInput(settings.controlfile);
    defaults->AddRunFiles(check);
    check.AddPoolOutputs(*pool, settings.start);
    check.AddStatistics(statistics);

    // A module's further files, with the number its writer gives when one cannot be created.
    const auto add = [&check](const auto& module, int error) {
        std::vector<std::string> written;
        std::vector<std::string> read;
        module.ListRunFiles(written, read);
        for (const std::string& f : written) check.AddOutput(f, error, check.NewOwner());
        for (const std::string& f : read) check.AddInput(f);
    };
    for (std::size_t i = 1; i < meteo.size(); ++i) add(*meteo[i], 0);  // reads only
    add(*unsatzon, 61);
    add(*groundwater, 61);
    add(*routing, 37);
    // The log file that the modules have added to, and the channel tables (a table that cannot
    // be written is only reported).
    if (PendingOutputs::Holds("modell.log")) check.AddSharedOutput("modell.log", 61, check.NewOwner());
    std::vector<std::string> tables;
    routing->ListTableFiles(tables);
    for (const std::string& f : tables) check.AddSharedOutput(f, OutputPathCheck::kReportOnly, check.NewOwner());

    // The storage file: routing's part first (its own name when the soil model gives none),
    // then the soil model's.
    const int storage = check.NewOwner();
    const std::string* soilstorage = unsatzon->GetFlowControl() > 0 ? unsatzon->GetStorageFilePath() : nullptr;
    if (routing->GetFlowControl() > 0)
        check.AddOutput(soilstorage != nullptr && !soilstorage->empty() ? *soilstorage : "storage.ftz", 61, storage);
    if (soilstorage != nullptr) check.AddOutput(*soilstorage, 61, storage);
    if (routing->GetFlowControl() > 0)
        check.AddOutput(abflussmodellklasse::DelayPositionFile(soilstorage != nullptr ? *soilstorage : ""), 18,
                        check.NewOwner());
    // The commit record and the marks of the end state are written at the end as well (a folder
    // that takes no new file must hold them already).
    for (const std::string& f : {SunshineRecordPath(), RecomputationPath(), BesideStorage(".commit"),
                                 BesideStorage(".state")})
        if (!f.empty()) check.AddOutput(f, 18, check.NewOwner());

    check.Check(log);

    // Another run at the same time must not write into the same files. The locks of the end
    // state are given up only now, and a run that takes one of them in between stops this one.
    for (OutputLocks& l : statelocks) l.Release();
    std::string file;
    std::string holder;
    if (!locks.Acquire(check.Outputs(true), controlfilepath, file, holder)) {
        log << "output file " << file << " is written by another run at the same time (" << holder << ")\n";
        throw kOutputInUse;
    }
    for (const auto& [output, reason] : locks.Unlocked())
        log << "output file " << output << " cannot be locked (" << reason
            << "): a run into it at the same time is not stopped\n";
    // A channel table's leftover goes once its process is gone: a run whose table temporary went
    // only keeps the table as it was, which every run of the basin writes alike.
    locks.RemoveStaleTemporaries(check.Outputs(), tables);
}

// The file of the evapotranspiration's zone sunshine beside the storage content file, when the
// model keeps one (empty: none).
std::string ModellApplication::SunshineRecordPath() const {
    return evapotranspiration && evapotranspiration->CarriesSunshine() ? BesideStorage(".sunshine") : "";
}

// The same for the radiation correction's last recomputation.
std::string ModellApplication::RecomputationPath() const {
    return radiation && radiation->CarriesRecomputation() ? BesideStorage(".radiation") : "";
}

EndOfRunFiles::Completion ModellApplication::TakeEndState(const std::string& storage, int readgrid) {
    statestorage = storage;
    const std::string record = storage + ".commit";
    // Never while the run that writes it lives: every run that writes it holds these.
    const auto take = [this](OutputLocks& l, const std::vector<std::string>& files) {
        std::string file;
        std::string holder;
        if (l.Acquire(files, controlfilepath, file, holder)) return;
        log << "output file " << file << " is written by another run at the same time (" << holder << ")\n";
        throw kOutputInUse;
    };
    take(statelocks[0], {storage, record});
    std::vector<std::string> recorded = EndOfRunFiles::RecordedFiles(record);
    std::erase_if(recorded, [&](const std::string& f) { return AbsolutePath(f) == AbsolutePath(storage); });
    take(statelocks[1], recorded);
    const EndOfRunFiles::Completion done = EndOfRunFiles::Complete(record, log);
    struct stat st {};
    if (!EndStateMarks::Load(storage + ".state", log) && (readgrid == 1 || readgrid == 3) &&
        ::stat(storage.c_str(), &st) == 0)
        log << "no end state files " << storage
            << ".state: the state grids are read without the check that they belong to its state\n";
    return done;
}

std::string ModellApplication::BesideStorage(const std::string& suffix) const {
    if (!unsatzon || unsatzon->GetFlowControl() == 0) return "";
    const std::string* storage = unsatzon->GetStorageFilePath();
    return storage != nullptr && !storage->empty() ? *storage + suffix : "";
}

// ---------------------------------------------------------------- signal side

bool ModellApplication::NoteCtrlC() noexcept {
    int expected = kCtrlCNone;
    return ctrlc.compare_exchange_strong(expected, kCtrlCPressed);
}

namespace {
// Ends a wait for standard input (the pipe does not block, a full one is awake already).
void WakeUp(const std::atomic<int>& fd) noexcept {
    const int w = fd.load();
    if (w < 0) return;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(w, "s", 1);
    errno = saved;
}
}  // namespace

ModellApplication::Stop ModellApplication::NoteTermination(bool* aftersighup) noexcept {
    const bool again = terminations.fetch_add(1) != 0;
    if (aftersighup != nullptr) *aftersighup = !again;
    const Stop stop = stops.fetch_add(1) == 0 ? Stop::kFirst : Stop::kAgain;
    WakeUp(wakewrite);
    return stop;
}

ModellApplication::Stop ModellApplication::NoteHangup() noexcept {
    if (hangups.fetch_add(1) != 0) return Stop::kNone;
    const Stop stop = stops.fetch_add(1) == 0 ? Stop::kFirst : Stop::kAgain;
    WakeUp(wakewrite);
    return stop;
}

bool ModellApplication::NoteFloatingPointError() noexcept {
    teilmodellklasse* soil = fpetargets[kSoil].load();
    if (soil != nullptr && soil->GetFloatingPointFlag() != 0) return false;
    for (auto& target : fpetargets) {
        teilmodellklasse* m = target.load();
        if (m != nullptr) m->RaiseFloatingPointFlag();
    }
    return true;
}

std::array<teilmodellklasse*, 8> ModellApplication::GetSubmodels() const {
    std::array<teilmodellklasse*, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = fpetargets[i].load();
    return out;
}

// ---------------------------------------------------------------- time loop

void ModellApplication::ReadCurrentDate() {
    if (meteo.size() > 1)
        meteo[1]->GetCurrentDate(current.hour, current.day, current.month, current.year);
    else
        current = Date{-9999, -9999, -9999, -9999};
}

int ModellApplication::run() {
    // The files of the run's end are put in place together by ClearMemory.
    EndOfRunFiles::Arm(BesideStorage(".commit"));
    try {
        for (;;) {
            if (hangups.load() != 0) LeaveHungUpTerminal();
            // A log stream that can no longer be written ends the run (main reports it).
            if (!log) throw 18;
            if (stopflag.load() != 0) {
                const int result = TerminationRequested() ? kCancelAtStepEnd : ctrlc.load();
                if (result == kCancelAtStepEnd) ReportCancelledStep();
                return result;
            }
            // A stop signal answers the menu with option 1 in place of the user.
            if (TerminationRequested()) {
                if (ctrlc.load() != kCancelAtStepEnd) CancelWithNextInterval();
            } else if (ctrlc.load() == kCtrlCPressed) {
                CtrlCMenu();
            }
            team.Update();
            ReadCurrentDate();
            previousstep = laststep;
            laststep = current;
            ++steps;
            if (IsLastStepOfData()) EndWithDataEnd();
            const bool coupled = defaults->IsExternalCouplingOn();

            if (coupled) {
                couplingmode = defaults->GetExternalGridMode();
                const bool begins = couplingmode == 'I' || (couplingmode == 'H' && current.hour != coupling.hour) ||
                                    (couplingmode == 'D' && current.day != coupling.day) ||
                                    (couplingmode == 'M' && current.month != coupling.month) ||
                                    (couplingmode == 'Y' && current.year != coupling.year);
                if (begins) {
                    WaitForFile(defaults->GetWaitSemaphoreName(), defaults->GetExternalWaitInterval());
                    coupling = current;
                    defaults->ReadExternalGrids(current.year, current.month, current.day, current.hour);
                    if (defaults->HasGWTableExtern())
                        unsatzon->ApplyExternalGroundwaterTable(defaults->GetExternalTimeStep());
                }
            }

            const long h = current.hour;
            const long d = current.day;
            const long m = current.month;
            const long y = current.year;
            precicorr->CorrectPrecipitation();
            for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->InterpolateTimeStep(h, d, m, y);

            const int steplength =
                evapotranspiration->GetFlowControl() != 0 ? evapotranspiration->GetTimeStepMinutes() : 1440;
            defaults->UpdateLandUseParameters(h, d, m, y, steplength);

            radiation->RunTimeStep(h, d, m, y);
            evapotranspiration->ComputePotentialEvapotranspiration(h, d, m, y);
            irrigation->RunTimeStep(h, d, m, y);
            snow->RunTimeStep(h, d, m, y);
            evapotranspiration->ComputeSnowEvaporation(h, d, m, y);
            snow->WriteStorageGrids();
            interception->RunTimeStep(h, d, m, y);
            unsatzon->RunTimeStep(h, d, m, y);
            unsatzon->ComputeMaxPumping();

            run_parallel_sections();

            defaults->WriteVariableGrids(h, d, m, y);
            for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->AdvanceTimeStep();

            stopflag.store(1);
            run_end_of_data_check();

            if (!coupled) continue;
            if (meteo.size() > 1) meteo[1]->GetCurrentDate(current.hour, current.day, current.month, current.year);
            couplingmode = defaults->GetExternalGridMode();
            const bool stop = stopflag.load() != 0;
            const bool ends = couplingmode == 'I' || stop || (couplingmode == 'H' && current.hour != coupling.hour) ||
                              (couplingmode == 'D' && current.day != coupling.day) ||
                              (couplingmode == 'M' && current.month != coupling.month) ||
                              (couplingmode == 'Y' && current.year != coupling.year);
            if (!ends) {
                defaults->AccumulateExternalOutputs();
            } else {
                defaults->WriteExternalOutputs(coupling.day, coupling.month, coupling.year,
                                               current.day != coupling.day || stop,
                                               current.month != coupling.month || stop,
                                               current.year != coupling.year || stop);
                write_semaphore_file(defaults->GetInformSemaphoreName(), defaults->GetInformSemaphoreContent());
            }
        }
    } catch (int) {
        log << "Exception in Modellapplication::run() caught!\n" << std::flush;
        EndOfRunFiles::Discard();
        FlushAfterError();
        throw;
    } catch (...) {
        log << "Exception in Modellapplication::run() caught!\n" << std::flush;
        EndOfRunFiles::Discard();
        FlushAfterError();
        throw 103;
    }
}

void ModellApplication::run_parallel_sections() {
    const Date d = current;
    ParallelErrors errors(3);
    // Inside an active parallel region the first section to start prints the three modules'
    // progress lines under the process-wide lock, in the order in which they print their own
    // outside one, so that the screen does not depend on which section a thread takes first.
    bool announced = false;
    auto announce = [&] {
        if (!omp_in_parallel()) return;
#pragma omp critical
        {
            if (!announced) {
                announced = true;
                const std::pair<const teilmodellklasse*, std::string> modules[] = {
                    {evapotranspiration.get(), "real evapotranspir."},
                    {groundwater.get(), groundwater->GetObjectName()},
                    {routing.get(), routing->GetObjectName()}};
                for (const auto& [module, label] : modules)
                    if (module->GetFlowControl() != 0 && module->IsProgressDue(d))
                        teilmodellklasse::WriteProgressLine(log, label, d.hour, d.day, d.month, d.year);
            }
        }
    };
    // A team is formed only when it has more than one module to run, of the run's team of the
    // moment: with one thread the modules print their own progress lines, the same lines.
    const int active = (evapotranspiration->GetFlowControl() != 0) + (groundwater->GetFlowControl() != 0) +
                       (routing->GetFlowControl() != 0);
    const int threads = team.Team();
#pragma omp parallel sections if (active > 1) num_threads(threads)
    {
#pragma omp section
        errors.Run(0, [&] {
            announce();
            evapotranspiration->SumRealEvapotranspiration(d.hour, d.day, d.month, d.year);
        });
#pragma omp section
        errors.Run(1, [&] {
            announce();
            groundwater->RunTimeStep(d.hour, d.day, d.month, d.year);
        });
#pragma omp section
        errors.Run(2, [&] {
            announce();
            routing->RunTimeStep(d.hour, d.day, d.month, d.year);
        });
    }
    errors.Rethrow(log);
}

void ModellApplication::run_end_of_data_check() {
    const int n = static_cast<int>(meteo.size()) - 1;
    ParallelErrors errors(meteo.size());
    // A flag per variable: far less work than forming a team costs.
    for (int i = 1; i <= n; ++i)
        errors.Run(static_cast<std::size_t>(i), [&] {
            if (!meteo[static_cast<std::size_t>(i)]->IsDataEnd()) stopflag.store(0);
        });
    errors.Rethrow(log);
}

bool ModellApplication::WaitForInput() {
    if (wakeread < 0) {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            wakeread = fds[0];
            wakewrite.store(fds[1]);
        }
    }
    // A signal that came before the pipe existed has set its flag.
    while (!TerminationRequested()) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeread, POLLIN, 0}};
        const int ready = ::poll(fds, wakeread >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Readable, at its end, in error or closed: the read tells which.
        if (ready <= 0 || fds[0].revents != 0) return true;
    }
    return false;
}

int ModellApplication::ReadMenuAnswer(bool stoppable) {
    log << std::flush;
    std::cout << std::flush;
    // Read byte by byte, so that nothing behind the answer is taken from the input.
    for (;;) {
        if (stoppable && !WaitForInput()) return 0;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return 0;
        if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
        return c >= '0' && c <= '9' ? c - '0' : 0;
    }
}

void ModellApplication::LeaveHungUpTerminal() {
    if (hungup) return;
    hungup = true;
    // A terminal that has hung up fails every request with EIO; a live one or a file stays.
    termios mode{};
    if (::tcgetattr(STDOUT_FILENO, &mode) == 0 || errno != EIO) return;
    log << std::flush;
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    std::clearerr(stdout);
    log.clear();
}

void ModellApplication::ReportCancelledStep() {
    if (steps == 0 || meteo.size() <= 1) return;
    long hours = steps >= 2 ? ModelDate::HoursBetween(previousstep, laststep) : 0;
    // A run of one step: the time step of the first submodel that computes.
    if (hours <= 0)
        for (teilmodellklasse* m : GetSubmodels())
            if (m != nullptr && m->GetFlowControl() != 0) {
                hours = m->GetTimeStepMinutes() / 60;
                break;
            }
    if (hours <= 0) hours = 24;
    const Date next = ModelDate::HoursLater(laststep, hours, settings.min_to_int_end / 60.0f);
    log << "run stopped after the step of " << ModelDate::Text(laststep) << "; continue with " << ModelDate::Text(next)
        << "\n"
        << std::flush;
}

void ModellApplication::CancelNow() {
    log << std::flush;
    std::cout << std::flush;
    TemporaryFiles::RemoveAll();
    std::_Exit(kCancelNow);
}

void ModellApplication::FlushAll() {
    for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->FlushBuffers();
    evapotranspiration->FlushBuffers();
    snow->FlushBuffers();
    interception->FlushBuffers();
    irrigation->FlushBuffers();
    unsatzon->FlushBuffers();
    groundwater->FlushBuffers();
    routing->FlushBuffers();
}

void ModellApplication::FlushAfterError() noexcept {
    if (released) return;
    // A failed flush empties its buffer, so each new attempt goes on past the buffers that fail.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        try {
            FlushAll();
            routing->FlushRowFiles();
            break;
        } catch (...) {
        }
    }
    log << std::flush;
}

bool ModellApplication::IsLastStepOfData() {
    if (meteo.size() <= 1 || ModelDate::Number(current) >= defaults->GetEndDateNumber()) return false;
    for (std::size_t i = 1; i < meteo.size(); ++i)
        if (!meteo[i]->DataEndAfterStep()) return false;
    return true;
}

void ModellApplication::EndWithDataEnd() {
    log << "the data end before the end date: the run ends with its last step, " << current.day << "."
        << current.month << "." << current.year << " " << current.hour << ". h\n"
        << std::flush;
    for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->StopAtCurrentDate();
    for (modelobject* o : std::initializer_list<modelobject*>{
             radiation.get(), evapotranspiration.get(), snow.get(), interception.get(), irrigation.get(),
             unsatzon.get(), groundwater.get(), routing.get(), precicorr.get(), defaults.get()})
        o->SetEndDate(current.year, current.month, current.day, current.hour);
}

void ModellApplication::CancelWithNextInterval() {
    for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->StopAtCurrentDate();
    if (meteo.size() > 1) meteo[1]->GetCurrentDate(current.hour, current.day, current.month, current.year);
    for (modelobject* o : std::initializer_list<modelobject*>{radiation.get(), evapotranspiration.get(), snow.get(),
                                                              interception.get(), irrigation.get(), unsatzon.get(),
                                                              groundwater.get(), defaults.get()})
        o->SetEndDate(current.year, current.month, current.day, current.hour);
    ctrlc.store(kCancelAtStepEnd);
}

void ModellApplication::CtrlCMenu() {
    ctrlc.store(kCtrlCNone);
    log << kCtrlCMenu;
    int answer = ReadMenuAnswer(true);
    if (answer > 3) answer = 0;
    // A stop signal while the menu waits answers it as option 1.
    if (TerminationRequested() && answer != 2) answer = 1;
    ctrlc.store(answer);
    switch (answer) {
        case 1:
            CancelWithNextInterval();
            break;
        case 2:
            CancelNow();
        case 3:
            FlushAll();
            ctrlc.store(kCtrlCNone);
            break;
        default:
            break;
    }
    sigint_arm();
}

// ---------------------------------------------------------------- coupling handshake

void ModellApplication::BusyWait(long ticks) {
    const std::clock_t start = std::clock();
    if (start == static_cast<std::clock_t>(-1)) return;  // no processor clock: poll without waiting
    while (static_cast<long>(std::clock() - start) < ticks) {
    }
}

int ModellApplication::WaitForFile(const std::string& filename, long interval) {
    try {
        log << "waiting for external synchronisation file " << filename << "..." << std::flush;
        for (;;) {
            if (std::FILE* f = std::fopen(filename.c_str(), "rb")) {
                std::fclose(f);
                log << "found it! \n" << std::flush;
                return 1;
            }
            // Only a fresh Ctrl-C brings up the prompt; a pending "cancel with next interval" stays.
            int pressed = kCtrlCPressed;
            if (ctrlc.compare_exchange_strong(pressed, kCtrlCNone)) {
                log << "\n\nCtrl-C pressed while waiting for " << filename
                    << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose "
                       "one of the above options: ";
                if (ReadMenuAnswer(false) == 2) CancelNow();
                sigint_arm();
            }
            BusyWait(interval);
            sigint_arm();
        }
    } catch (int) {
        log << "Exception in Modellapplication::WaitForFile() caught!\n" << std::flush;
        throw;
    } catch (...) {
        log << "Exception in Modellapplication::WaitForFile() caught!\n" << std::flush;
        throw 103;
    }
}

void ModellApplication::write_semaphore_file(const std::string& target, const std::string& content) {
    switch (AtomicFile::WriteText(target, content, "Quenor_VAK_temporary_semaphore.file")) {
        case AtomicFile::Result::kOk:
            return;
        case AtomicFile::Result::kWriteFailed:
            log << "error writing semaphore file " << target << SystemReason(errno) << "\n";
            throw 61;
        case AtomicFile::Result::kRenameFailed:
            log << "error renaming semaphore file to " << target << SystemReason(errno) << "\n";
            throw 1002;
    }
}

// ---------------------------------------------------------------- end of run

void ModellApplication::ClearMemory() {
    try {
        for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->ReportReplacements();
        log << "reached end of simulation sucessfully\n"
            << "if () free memory ..." << std::flush;

        FlushAll();
        released = true;

        for (std::size_t i = meteo.size(); i-- > 1;) {
            meteo[i]->ReleaseMemory();
            settings.meteonames[i].clear();
        }
        settings.meteonames.clear();

        snow->ReleaseTracers();
        interception->ReleaseTracers();
        irrigation->ReleaseTracers();
        groundwater->ReleaseTracers();

        // Routing begins the storage file, the soil model adds its part; then it waits with the
        // other end-of-run files, so a failure or a kill before leaves the previous files whole.
        // The routing's delay positions, the zone sunshine and the radiation correction's
        // recomputation go beside it and wait with it.
        const std::string sunshinerecord = SunshineRecordPath();
        const std::string recomputation = RecomputationPath();
        const std::string storagepath = BesideStorage("");
        bool stored = false;
        std::string besidemark;
        {
            auto storage = std::make_unique<AtomicFile>();
            storage->StageInPlace();
            {
                const StorageOutputLink link(*routing, *unsatzon, *storage);
                routing->ReleaseMemory();
                unsatzon->ReleaseMemory();
            }
            stored = storage->IsOpen();
            if (storage->IsOpen()) {
                // The files beside it name the state they belong to by its last step and the content.
                std::string content;
                if (storage->Close() && storage->ReadBack(content))
                    besidemark = StorageReader::BesideMark(content, ModelDate::Text(laststep));
                const auto failed = [this, target = storage->Target()] {
                    log << "write error " << target << SystemReason(errno) << " ! (18)\n";
                    throw 18;
                };
                if (!storage->Close() || !EndOfRunFiles::Keep(std::move(storage))) failed();
            }
        }
        if (stored) {
            const EndOfRunFiles::Scope keep(true);
            routing->WriteDelayPositionFile(besidemark);
            if (!sunshinerecord.empty()) evapotranspiration->WriteSunshineRecord(sunshinerecord, besidemark);
            if (!recomputation.empty()) radiation->WriteRecomputation(recomputation, besidemark);
            // Every other file of the end state by its content, tied to the storage content file.
            if (!storagepath.empty() && !besidemark.empty())
                EndOfRunFiles::MarkState(storagepath + ".state", besidemark, storagepath);
        }
        interception->ReleaseMemory();
        irrigation->ReleaseMemory();
        snow->ReleaseMemory();
        evapotranspiration->ReleaseMemory();
        radiation->ReleaseMemory();
        precicorr->ReleaseMemory();
        groundwater->ReleaseMemory();
        tracers->ReleaseMemory();
        defaults->ReleaseMemory();
        EndOfRunFiles::Commit(log);
        // A second stop signal during the commit waited for its end.
        if (EndOfRunFiles::StopWaits()) CancelNow();

        pool.reset();
        controlfilepath.clear();
        settings.controlfile.clear();
        if (settings.noutput > 0) settings.outputcodes.assign(1, 0);
        settings.noutput = 0;

        log << "o.k.\n\n"
            << "deleting modules..." << std::flush;

        for (std::size_t i = meteo.size(); i-- > 1;) meteo[i].reset();
        meteo.clear();
        settings.nmeteo = 0;

        tracers.reset();
        fpetargets[kRouting].store(nullptr);
        routing.reset();
        fpetargets[kGroundwater].store(nullptr);
        groundwater.reset();
        fpetargets[kIrrigation].store(nullptr);
        irrigation.reset();
        fpetargets[kSoil].store(nullptr);
        unsatzon.reset();
        fpetargets[kInterception].store(nullptr);
        interception.reset();
        fpetargets[kSnow].store(nullptr);
        snow.reset();
        fpetargets[kEvapotranspiration].store(nullptr);
        evapotranspiration.reset();
        fpetargets[kRadiation].store(nullptr);
        radiation.reset();
        precicorr.reset();
        defaults.reset();

        statistics.clear();
        statistics.shrink_to_fit();
    } catch (int) {
        log << "Exception in Modellapplication::ClearMemory() caught!\n" << std::flush;
        EndOfRunFiles::Discard();
        FlushAfterError();
        throw;
    } catch (...) {
        log << "Exception in Modellapplication::ClearMemory() caught!\n" << std::flush;
        EndOfRunFiles::Discard();
        FlushAfterError();
        throw 103;
    }
}
