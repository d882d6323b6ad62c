// A whole hydrological run, built in code: 500 x 500 cells of 100 m in four subbasins (the
// quadrants), 24 hourly steps from 1 March 2001 0 h; precipitation, temperature, vapour
// pressure, wind speed and global radiation from 25 stations by inverse distance weighting;
// Penman-Monteith, snow, interception, the soil model (method 2, five layers of 0.1, 0.2, 0.3,
// 0.5 and 1.0 m, three loam-like soil types with macropores) and routing of the four subbasins
// (three channels into the outlet subbasin), every statistic written every step.
//
// BM_WholeRun drives the modules in the application's order and times each module apart
// (seconds per run in the counters); BM_WholeRunApplication runs the same control file through
// the application object. Both hash, outside the timing, every statistics file written and
// every grid and stack of the pool at the end of the run: the hashes "files" and "grids" of the label must
// not depend on the thread count nor change from one version to the next. Its counters also give
// the smallest team of the run's steps and the hours that a year of 10^6 cells hourly would take
// at its speed. BM_WholeRunPlainLoop is a plain independent floating-point loop over the same
// cells, whose speed-up from 1 thread to all is what the cores of the moment allow;
// BM_WholeRunPlainBytes moves the bytes of the soil step's row loop with little arithmetic, whose
// speed-up is what the memory allows for them. The quiet case of BM_WholeRun on all threads
// gives the soil step's speed-up from 1 thread to all beside those of the two plain loops and
// their ratios, when the plain loops and the case on 1 thread ran before it in the same run.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ModellApplication.h"
#include "bench/BenchSupport.h"
#include "bench/BusyProcesses.h"
#include "framework/ParallelErrors.h"
#include "meteo/expokorrklasse.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "routing/abflussmodellklasse.h"
#include "routing/irrigationclass.h"
#include "settings/defaultini.h"
#include "settings/tracer_ini_class.h"
#include "soil/gwflowclass.h"
#include "soil/unsatzonmodellklasse.h"
#include "support/EvapotranspirationSection.h"
#include "support/MeteoFiles.h"
#include "support/SnowSections.h"
#include "support/SoilSection.h"
#include "surface/interzeptionsmodellklasse.h"
#include "surface/schneemodellklasse.h"
#include "surface/verdunstungsmodellklasse.h"

namespace {

namespace fs = std::filesystem;

constexpr int kN = 500;
constexpr double kCell = 100.0;
constexpr int kSteps = 24;
constexpr int kStationSide = 5;
const char* const kVariables[] = {"precipitation", "temperature", "vapor_pressure", "wind_speed", "global_radiation"};

double Elevation(int i, int j) {
    const double x = (j - 0.5) * kCell, y = (kN - i + 0.5) * kCell;
    return 1200 + 600 * std::sin(x / 9000) * std::cos(y / 13000) + 200 * std::sin(x / 2100 + y / 3700);
}

std::string Grid(double (*value)(int, int)) {
    std::vector<std::vector<double>> rows(kN, std::vector<double>(kN));
    for (int i = 1; i <= kN; ++i)
        for (int j = 1; j <= kN; ++j) rows[i - 1][j - 1] = value(i, j);
    return ControlFileFixture::AsciiGrid(rows, 0, 0, kCell);
}

double ZoneOf(int i, int j) { return 1 + (i > kN / 2 ? 2 : 0) + (j > kN / 2 ? 1 : 0); }
double SoilTypeOf(int i, int j) { return 1 + (i / 7 + j / 11) % 3; }
double LandUseOf(int i, int j) { return 1 + (i / 13 + j / 17) % 2; }
double SlopeOf(int i, int j) { return 2 + 10 * std::fabs(std::sin(i / 37.0 + j / 23.0)); }
double OneOf(int, int) { return 1; }

// A station value of variable v at station k in step s.
double StationValue(int v, int k, int s) {
    const double phase = 0.7 * k + 0.26 * s;
    switch (v) {
        case 0: return std::max(0.0, 1.5 + 2.0 * std::sin(phase));            // mm per hour
        case 1: return 1 + 5 * std::sin(0.3 * k + 0.26 * (s - 6));              // degrees C
        case 2: return 6 + 1.5 * std::sin(phase);                               // mbar
        case 3: return 2.5 + 1.5 * std::cos(phase);                             // m/s
        default: return std::max(0.0, 400 * std::sin(3.14159 * (s - 6) / 12)); // Wh/m2 per hour
    }
}

std::string StationFile(int v) {
    std::vector<double> alt, xs, ys;
    for (int k = 0; k < kStationSide * kStationSide; ++k) {
        xs.push_back((k % kStationSide + 0.5 + 0.2 * std::sin(k)) * kN * kCell / kStationSide);
        ys.push_back((k / kStationSide + 0.5 + 0.2 * std::cos(k)) * kN * kCell / kStationSide);
        alt.push_back(1000);
    }
    std::vector<std::string> rows;
    for (int s = 0; s < kSteps; ++s) {
        std::ostringstream r;
        r << "2001 3 1 " << s + 1;
        for (std::size_t k = 0; k < xs.size(); ++k) r << " " << StationValue(v, static_cast<int>(k), s);
        rows.push_back(r.str());
    }
    return StationFileText(alt, xs, ys, rows);
}

std::string LandUse(int code, const char* name, const char* lai, const char* root, const char* cap) {
    return std::to_string(code) + " " + name +
           " method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n JulDays = 100, 200, 300;\n"
           " Albedo = 0.2 0.2 0.2; rsc = 70 70 70; LAI = " + lai + "; Z0 = 0.1 0.1 0.1;\n VCF = 0.8 0.8 0.8;"
           " RootDepth = " + root + "; AltDep = 0 0 0;\n rs_interception = 10 10 10; rs_evaporation = 150 150 150;\n"
           " IntercepCap = " + cap + ";\n}\n";
}

std::string SoilType(int code, const char* ksat, const char* sat, const char* alpha, const char* n) {
    return std::to_string(code) + " loam" + std::to_string(code) +
           " MultipleHorizons {\n layers = 1 1 1 1 1;\n ksat = " + ksat + ";\n theta_sat = " + sat +
           ";\n theta_res = 0.05 0.05 0.05 0.05 0.05;\n alpha = " + alpha + ";\n Par_n = " + n +
           ";\n thickness = 0.1 0.2 0.3 0.5 1.0;\n PMacroThresh = 0.5; MacroCapacity = 4; MacroDepth = 0.8;"
           " CapacityRedu = 0.5;\n maxratio = 1000;\n}\n";
}

std::string InterceptionBody() {
    return "1   flow control\n60   time step\n1   method\nthrough.grd\n0\nthrough.sta 2001\nei.grd\n0\nei.sta "
           "2001\nsi.grd\n0\nsi.sta 2001\n0.25   SIdicke\n0   read switch\n";
}

std::string RoutingBody() {
    const std::string ch = "(kh = 1, kv = 1, bm = 10, bf = 50, tm = 5, ksm = 30, ksf = 20, slope = 0.001, "
                           "length = 20000, area = 250)";
    return "1       flow control parameter for routing_model\n60    time interval for routing_model in minutes\n"
           "1 1000 10 1   qmin, qmax, intervals, sub-intervals\nqstat.sta 2001   routed discharge statistic\n"
           "observed.txt   observed discharge\n0       column descriptors\n0       offset of the efficiency sums\n"
           "TG 4 (area = 625, factor = 1)\nOL 1 " + ch + "\nOL 2 " + ch + "\nOL 3 " + ch +
           "\nend of the descriptions\n";
}

// The input files of the case in a folder of their own, written once.
struct Case {
    bench::BenchFolder folder{"qk_wholerun"};
    std::vector<std::string> inputs;

    Case() {
        ControlFileFixture f;
        f.File("zones.asc", Grid(ZoneOf))
            .File("dem.asc", Grid(Elevation))
            .File("soiltypes.asc", Grid(SoilTypeOf))
            .File("landuse.asc", Grid(LandUseOf))
            .File("slope.asc", Grid(SlopeOf))
            .File("one.asc", Grid(OneOf))
            .File("observed.txt", "observed\nmm\n-\nYY MM DD HH obs\n2001 3 1 0 1\n");
        f.Period(1, 1, 3, 2001, 24, 1, 3, 2001).OutputInterval(1000, 0, 0, "0");
        std::vector<std::string> names;
        for (int v = 0; v < 5; ++v) {
            const std::string name = kVariables[v];
            f.File(name + ".txt", StationFile(v));
            MeteoSection s;
            s.stationline = name + ".txt";
            s.resultgrid = name + ".grd";
            s.statline = name + ".sta 2001";
            s.maxdistance = "100000";
            f.Set(name, s.Body());
            names.push_back(name);
        }
        f.Variables(names);
        f.Set("standard_grids", "5       number of standard grids\nzones.asc zonegrid_soilmodel 0\n"
                                "soiltypes.asc soil_types 0\nslope.asc slope_angle 0\nlanduse.asc landuse 0\n"
                                "one.asc albedo 0\n");
        f.Set("landuse_table", "2\n" + LandUse(1, "meadow", "2 3 2", "0.6 0.6 0.6", "0.5") +
                                   LandUse(2, "forest", "5 6 5", "1.2 1.2 1.2", "1.5"));
        f.Set("soil_table", "3\n" + SoilType(1, "2e-5 1.5e-5 1e-5 6e-6 3e-6", "0.45 0.44 0.43 0.42 0.40",
                                              "2 2 1.8 1.6 1.5", "1.5 1.5 1.45 1.4 1.4") +
                                SoilType(2, "5e-5 3e-5 2e-5 1e-5 5e-6", "0.43 0.42 0.41 0.40 0.38",
                                         "3.5 3 3 2.5 2", "1.6 1.6 1.55 1.5 1.5") +
                                SoilType(3, "8e-6 6e-6 4e-6 2e-6 1e-6", "0.48 0.47 0.46 0.45 0.44",
                                         "1.2 1.2 1 1 0.8", "1.35 1.35 1.3 1.3 1.3"));
        EvapotranspirationSection et;
        et.method = 1;
        et.etpstat = "etp.sta 2001";
        et.etrstat = "etr.sta 2001";
        f.Set("evapotranspiration", et.Body(1, "60"));
        SnowSection snow;
        snow.Statistics(2001);
        f.Set("snow_model", snow.Body());
        f.Set("interception_model", InterceptionBody());
        SoilSection soil;
        soil.codes = "1 4";
        soil.parameters = {"2 2 2 2", "10 10 10 10", "1 1 1 1", "50 50 50 50", "0.5 0.5 0.5 0.5", "0.2 0.2 0.2 0.2"};
        for (int& c : soil.statcodes) c = 2001;
        f.Set("unsatzon_model", soil.Text());
        f.Set("routing_model", RoutingBody());
        f.Write(folder.path());
        for (const auto& e : fs::directory_iterator(folder.path())) inputs.push_back(e.path().filename().string());
    }

    // Removes what a run wrote, so that every run starts from the inputs alone.
    void Clean() const {
        for (const auto& e : fs::directory_iterator(folder.path()))
            if (std::find(inputs.begin(), inputs.end(), e.path().filename().string()) == inputs.end())
                fs::remove_all(e.path());
    }
};

Case& TheCase() {
    static Case c;
    return c;
}

// FNV-1a over bytes, 32 bits (a counter holds it exactly).
std::uint32_t Hash(std::uint32_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < size; ++k) h = (h ^ p[k]) * 16777619u;
    return h;
}

// Every file that a run wrote (modell.log and the compiled control file aside), in name order.
std::uint32_t HashOfFiles(const Case& c) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(c.folder.path())) {
        const std::string name = e.path().filename().string();
        if (std::find(c.inputs.begin(), c.inputs.end(), name) == c.inputs.end() && name != "modell.log" &&
            e.path().extension() != ".$$$" && e.is_regular_file())
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::uint32_t h = 2166136261u;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = f.filename().string();
        h = Hash(h, name.data(), name.size());
        h = Hash(h, bytes.data(), bytes.size());
    }
    return h;
}

// Every grid and stack of the pool, by entry.
std::uint32_t HashOfPool(const gridpool& pool) {
    std::uint32_t h = 2166136261u;
    for (int k = 1; k < gridpool::kFull; ++k) {
        const gridinfo& e = pool[k];
        if (!e.HasName()) continue;
        h = Hash(h, e.name.data(), e.name.size());
        if (e.grid != nullptr && *e.grid)
            for (int i = 1; i <= kN; ++i) h = Hash(h, (*e.grid)[i] + 1, sizeof(float) * kN);
        if (e.stack != nullptr && *e.stack)
            for (int i = 1; i <= kN; ++i)
                for (int j = 1; j <= kN; ++j)
                    h = Hash(h, (*e.stack)[i][j], sizeof(float) * static_cast<std::size_t>(e.layers + 1));
    }
    return h;
}

// A hash as a label: counters show only six digits.
std::string Hex(const char* name, std::uint32_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "%s=%08x", name, h);
    return text;
}

void Check(int status) {
    if (status != 0) throw status;
}

// Seconds per module over a run.
enum Module { kSetUp, kMeteo, kLandUse, kRadiation, kPotentialEt, kIrrigation, kSnow, kSnowEvap, kInterception,
              kSoil, kPumping, kSections, kGrids, kAdvance, kEndCheck, kRelease, kModules };
const char* const kModuleNames[] = {"setup_s", "meteo_s", "landuse_s", "radiation_s", "potet_s", "irrigation_s",
                                    "snow_s", "snowevap_s", "interception_s", "soil_s", "pumping_s", "sections_s",
                                    "grids_s", "advance_s", "enddata_s", "release_s"};

// The application's start-up, time loop and end, in its order, with a clock around every module.
struct Driver {
    TeamSize team;  // first, so that it sees the start-up as well
    std::ostringstream log;
    std::unique_ptr<gridpool> pool = std::make_unique<gridpool>();
    std::vector<statinfo> statistics = std::vector<statinfo>(kStatinfoEntries);
    globalsettings settings;
    int ntracers = 0;
    tracerinfo* tracertable = nullptr;
    std::unique_ptr<defaultini> defaults;
    std::vector<std::unique_ptr<meteointerpol>> meteo;
    std::unique_ptr<tracer_ini_class> tracers;
    std::unique_ptr<precicorrclass> precicorr;
    std::unique_ptr<expokorrklasse> radiation;
    std::unique_ptr<verdunstungsmodellklasse> et;
    std::unique_ptr<schneemodellklasse> snow;
    std::unique_ptr<interzeptionsmodellklasse> interception;
    std::unique_ptr<unsatzonmodellklasse> soil;
    std::unique_ptr<irrigationclass> irrigation;
    std::unique_ptr<gwflowclass> groundwater;
    std::unique_ptr<abflussmodellklasse> routing;
    std::vector<double>& times;
    int smallest = 0;  // the smallest team of the run's steps

    explicit Driver(std::vector<double>& t) : times(t) {
        int status = 0;
        defaults = std::make_unique<defaultini>(status, log, "run.cntrl", 2, pool.get());
        Check(status);
        bool done = false;
        while (!done) defaults->RunInitStep(done);
        defaults->GetSettings(settings);
        defaults->SetStatus(1);
        std::vector<statinfo>* reg = &statistics;
        const int cap = kStatinfoCapacity;
        meteo.resize(static_cast<std::size_t>(settings.nmeteo) + 1);
        for (int i = 1; i <= settings.nmeteo; ++i) {
            auto v = std::make_unique<meteointerpol>(status, log, reg, cap, settings.meteonames[static_cast<std::size_t>(i)],
                                                     settings, pool->FirstWithoutName());
            Check(status);
            v->SetWarningFlag(settings.warnings);
            v->SetTimeShiftHours(settings.min_to_int_end / 60.0f);
            v->SetStatus(1);
            meteo[static_cast<std::size_t>(i)] = std::move(v);
        }
        tracers = std::make_unique<tracer_ini_class>(status, log, settings.controlfile, ntracers, tracertable);
        Check(status);
        tracers->SetStatus(1);
        precicorr = std::make_unique<precicorrclass>(status, log, meteo, settings.meteonames, settings.controlfile,
                                                     settings.nmeteo, settings.nregions);
        Check(status);
        precicorr->SetMaxElevation(defaults->GetMaxElevation());
        precicorr->SetStatus(1);

        radiation = std::make_unique<expokorrklasse>(status, log, reg, cap, "radiation_correction", settings);
        Check(status);
        radiation->SetStatus(1);
        et = std::make_unique<verdunstungsmodellklasse>(status, log, reg, cap, "evapotranspiration", settings);
        Check(status);
        et->SetCorrectionGrid(radiation->GetCorrectionGrid());
        snow = std::make_unique<schneemodellklasse>(status, log, reg, cap, "snow_model", settings);
        Check(status);
        snow->SetCorrectionGrid(radiation->GetCorrectionGrid());
        et->SetSolidSnowStorage(snow->GetSolidSnowStorage());
        et->SetStatus(1);
        interception = std::make_unique<interzeptionsmodellklasse>(status, log, reg, cap, "interception_model", settings);
        Check(status);
        soil = std::make_unique<unsatzonmodellklasse>(status, log, reg, cap, "unsatzon_model", settings,
                                                      settings.irrigation);
        Check(status);
        soil->ComputeMaxPumping();
        SubmodelSettings zones = settings;
        zones.zonecodemap = soil->GetZoneCodeMap();
        zones.zonetable = soil->GetZoneTable();
        zones.nzones = soil->GetZoneCount();
        zones.maxzonecode = soil->GetMaxZoneCode();
        irrigation = std::make_unique<irrigationclass>(status, log, reg, cap, "irrigation", zones, settings.irrigation);
        Check(status);
        groundwater = std::make_unique<gwflowclass>(status, log, reg, cap, "groundwater_flow", zones,
                                                    settings.irrigation);
        Check(status);
        soil->SetGroundwaterSwitch(groundwater->GetFlowControl() != 0 ? 1 : 0);
        irrigation->InitTracers(status, ntracers, tracertable, reg, cap);
        Check(status);
        snow->InitTracers(status, ntracers, tracertable, reg, cap);
        Check(status);
        interception->InitTracers(status, ntracers, tracertable, reg, cap);
        Check(status);
        interception->SetStatus(1);
        groundwater->InitTracers(status, ntracers, tracertable, reg, cap);
        Check(status);
        soil->InitTracers(status, ntracers, tracertable, reg, cap);
        Check(status);
        soil->SetStatus(1);
        SubmodelSettings routingset = zones;
        routingset.end = settings.start;
        routing = std::make_unique<abflussmodellklasse>(status, log, reg, cap, "routing_model", routingset, ntracers,
                                                        tracertable);
        Check(status);

        routing->SetTotalRunoffArrays(soil->GetTotalRunoffArrays());
        routing->RouteInitialDischarges();
        routing->LinkWithdrawalTable(irrigation->GetWithdrawalTable());
        groundwater->SetRiverflowTable(soil->GetRiverflowTable());
        routing->SetRiverflowTable(soil->GetRiverflowTable());
        routing->ReadRoutingStorage(soil->GetStorageFilePath(), soil->GetReadGridMode());
        routing->SetStatus(1);
        irrigation->SetRiverflowTable(soil->GetRiverflowTable());
        irrigation->SetTotalRunoffArrays(soil->GetTotalRunoffArrays());
        irrigation->LookUpTracerStorageGrids();
        irrigation->SetMaxIrrigArrays(routing->GetMaxIrrig(), routing->GetMaxIrrigFromReservoirs());
        irrigation->SetRoutingTarget(routing->GetRoutingTarget());
        irrigation->SetAbfrel(routing->GetAbfrel());
        irrigation->SetStatus(1);
        groundwater->SetTotalRunoffArrays(soil->GetTotalRunoffArrays());
        groundwater->SetStatus(1);
        snow->SetTotalRunoffArrays(soil->GetTotalRunoffArrays(), soil->GetZoneCodeMap(), soil->GetMaxZoneCode());
        snow->SetStatus(1);
        defaults->LinkExternalReferences(&statistics, kStatinfoCapacity);
    }

    template <class Body>
    void Timed(Module m, Body body) {
        const double t0 = omp_get_wtime();
        body();
        times[m] += omp_get_wtime() - t0;
    }

    // The time loop until every input is at its end; false when a step failed.
    void Run() {
        for (;;) {
            team.Update();
            smallest = smallest == 0 ? team.Team() : std::min(smallest, team.Team());
            long h = 0, d = 0, m = 0, y = 0;
            meteo[1]->GetCurrentDate(h, d, m, y);
            Timed(kMeteo, [&] {
                precicorr->CorrectPrecipitation();
                for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->InterpolateTimeStep(h, d, m, y);
            });
            Timed(kLandUse, [&] {
                defaults->UpdateLandUseParameters(h, d, m, y, et->GetFlowControl() != 0 ? et->GetTimeStepMinutes() : 1440);
            });
            Timed(kRadiation, [&] { radiation->RunTimeStep(h, d, m, y); });
            Timed(kPotentialEt, [&] { et->ComputePotentialEvapotranspiration(h, d, m, y); });
            Timed(kIrrigation, [&] { irrigation->RunTimeStep(h, d, m, y); });
            Timed(kSnow, [&] { snow->RunTimeStep(h, d, m, y); });
            Timed(kSnowEvap, [&] { et->ComputeSnowEvaporation(h, d, m, y); });
            Timed(kInterception, [&] { interception->RunTimeStep(h, d, m, y); });
            Timed(kSoil, [&] { soil->RunTimeStep(h, d, m, y); });
            Timed(kPumping, [&] { soil->ComputeMaxPumping(); });
            Timed(kSections, [&] {
                ParallelErrors errors(3);
#pragma omp parallel sections
                {
#pragma omp section
                    errors.Run(0, [&] { et->SumRealEvapotranspiration(h, d, m, y); });
#pragma omp section
                    errors.Run(1, [&] { groundwater->RunTimeStep(h, d, m, y); });
#pragma omp section
                    errors.Run(2, [&] { routing->RunTimeStep(h, d, m, y); });
                }
                errors.Rethrow(log);
            });
            Timed(kGrids, [&] { defaults->WriteVariableGrids(h, d, m, y); });
            Timed(kAdvance, [&] {
                for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->AdvanceTimeStep();
            });
            bool end = true;
            Timed(kEndCheck, [&] {
                for (std::size_t i = 1; i < meteo.size(); ++i) end = end && meteo[i]->IsDataEnd();
            });
            if (end) return;
        }
    }

    void Release() {
        for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->FlushBuffers();
        et->FlushBuffers();
        snow->FlushBuffers();
        interception->FlushBuffers();
        irrigation->FlushBuffers();
        soil->FlushBuffers();
        groundwater->FlushBuffers();
        routing->FlushBuffers();
        for (std::size_t i = meteo.size(); i-- > 1;) meteo[i]->ReleaseMemory();
        snow->ReleaseTracers();
        interception->ReleaseTracers();
        irrigation->ReleaseTracers();
        groundwater->ReleaseTracers();
        routing->ReleaseMemory();
        soil->ReleaseMemory();
        interception->ReleaseMemory();
        irrigation->ReleaseMemory();
        snow->ReleaseMemory();
        et->ReleaseMemory();
        radiation->ReleaseMemory();
        precicorr->ReleaseMemory();
        groundwater->ReleaseMemory();
        tracers->ReleaseMemory();
        defaults->ReleaseMemory();
    }
};

// The counters of a case run beside busy processes: their number and the load average at its end.
void CountBusy(benchmark::State& state, const bench::BusyProcesses& busy) {
    state.counters["busy"] = busy.Count();
    state.counters["load1"] = bench::LoadAverage();
}

// Seconds of the plain loops and of the soil step on 1 thread ([0]) and on all ([1]), quiet, as
// the cases of this run left them: the speed-ups and their ratios go into the counters of the
// last case that completes a pair.
struct Scaling {
    double plain[2] = {0, 0};
    double bytes[2] = {0, 0};
    double soil[2] = {0, 0};
};
Scaling& TheScaling() {
    static Scaling s;
    return s;
}
// Slot 0 for 1 thread, 1 for all, -1 for another count or a busy machine.
int ScalingSlot(int threads, long busy) {
    if (busy != 0) return -1;
    return threads == 1 ? 0 : threads == omp_get_num_procs() ? 1 : -1;
}
void CountScaling(benchmark::State& state) {
    const Scaling& s = TheScaling();
    const auto speedup = [](const double* t) { return t[0] > 0 && t[1] > 0 ? t[0] / t[1] : 0.0; };
    const double soil = speedup(s.soil), plain = speedup(s.plain), bytes = speedup(s.bytes);
    if (soil > 0) state.counters["soil_x"] = soil;
    if (plain > 0) state.counters["plain_x"] = plain;
    if (bytes > 0) state.counters["bytes_x"] = bytes;
    if (soil > 0 && plain > 0) state.counters["soil_per_plain"] = soil / plain;
    if (soil > 0 && bytes > 0) state.counters["soil_per_bytes"] = soil / bytes;
}

// range(0): threads (0 = all), range(1): busy processes beside the run.
void BM_WholeRun(benchmark::State& state) {
    Case& c = TheCase();
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const bench::BusyProcesses busy(static_cast<int>(state.range(1)));
    const bench::InFolder in(c.folder.path());
    std::vector<double> times(kModules, 0.0);
    std::uint32_t grids = 0, files = 0;
    int team = 0;
    double stepping = 0;  // seconds of the runs less their set-up
    for (auto _ : state) {
        state.PauseTiming();
        c.Clean();
        state.ResumeTiming();
        try {
            const double t0 = omp_get_wtime();
            Driver run(times);
            const double t1 = omp_get_wtime();
            times[kSetUp] += t1 - t0;
            run.Run();
            stepping += omp_get_wtime() - t1;
            team = team == 0 ? run.smallest : std::min(team, run.smallest);
            state.PauseTiming();
            grids = HashOfPool(*run.pool);
            state.ResumeTiming();
            const double t2 = omp_get_wtime();
            run.Release();
            const double t3 = omp_get_wtime();
            times[kRelease] += t3 - t2;
            stepping += t3 - t2;
            if (run.log.str().find("Exception") != std::string::npos) throw 1;
        } catch (int e) {
            state.SkipWithError(("the run failed with " + std::to_string(e)).c_str());
            return;
        }
        state.PauseTiming();
        files = HashOfFiles(c);
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    for (int m = 0; m < kModules; ++m) state.counters[kModuleNames[m]] = times[static_cast<std::size_t>(m)] / runs;
    state.counters["threads"] = bench::ThreadsOf(state);
    state.counters["team"] = team;
    // A year of 10^6 cells hourly at this speed, in hours: the run less its set-up, per step and
    // per cell.
    state.counters["year_1e6_h"] = stepping / runs / kSteps * (1e6 / (kN * kN)) * 8760 / 3600;
    const int slot = ScalingSlot(bench::ThreadsOf(state), state.range(1));
    if (slot >= 0) TheScaling().soil[slot] = times[kSoil] / runs;
    if (slot == 1) CountScaling(state);
    CountBusy(state, busy);
    state.SetLabel(Hex("files", files) + " " + Hex("grids", grids));
}

// One run of the control file through the application object: start-up, time loop and end.
// False (the benchmark skipped with the log) when the run failed.
bool RunApplication(benchmark::State& state, std::string name) {
    std::ostringstream log;
    char program[] = "quenorkef";
    char* argv[] = {program, name.data(), nullptr};
    try {
        ModellApplication app(log, 2, argv, 1);
        app.run();
        app.ClearMemory();
    } catch (int e) {
        state.SkipWithError(("the run failed with " + std::to_string(e) + "\n" + log.str()).c_str());
        return false;
    }
    return true;
}

// The same control file through the application object: start-up, time loop and end.
void BM_WholeRunApplication(benchmark::State& state) {
    Case& c = TheCase();
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const bench::InFolder in(c.folder.path());
    std::uint32_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        c.Clean();
        state.ResumeTiming();
        if (!RunApplication(state, "run.cntrl")) return;
        state.PauseTiming();
        files = HashOfFiles(c);
        state.ResumeTiming();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
    state.SetLabel(Hex("files", files));
}

// A plain independent floating-point loop over the cells of the case: per cell 24 square roots
// and divisions, rows in parallel.
void BM_WholeRunPlainLoop(benchmark::State& state) {
    const int threads = bench::ThreadsOf(state);
    std::vector<float> out(static_cast<std::size_t>(kN) * kN);
    const double t0 = omp_get_wtime();
    for (auto _ : state) {
        for (int rep = 0; rep < 200; ++rep) {
#pragma omp parallel for schedule(static) num_threads(threads)
            for (long i = 0; i < kN; ++i)
                for (long j = 0; j < kN; ++j) {
                    double acc = 0;
                    for (int k = 1; k <= 24; ++k) {
                        const double dx = j * kCell - 1000.0 * k - rep, dy = i * kCell - 700.0 * k;
                        acc += 1 / std::sqrt(dx * dx + dy * dy + 1);
                    }
                    out[static_cast<std::size_t>(i * kN + j)] = static_cast<float>(acc);
                }
        }
        benchmark::ClobberMemory();
    }
    const int slot = ScalingSlot(threads, 0);
    if (slot >= 0) TheScaling().plain[slot] = (omp_get_wtime() - t0) / static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
}

// A plain loop that moves the bytes of the soil step's row loop in this case (5 layers, one
// vegetation layer, no groundwater model) with little arithmetic: per cell the four stacks of
// 6 floats ("geodetic_heads" read, "theta", "hydraulic_heads" and "q_down" read and written),
// 11 grids read (zones, soil types, input water, solid snow, potential evaporation, slope,
// land use, root depth, cover, two potential transpirations), 8 read and written (groundwater
// distance, level and water content, base flow, its last value, two real transpirations, real
// evaporation) and 11 written (the step's runoff, recharge and root-zone grids); one array per
// grid as in the pool, rows in parallel, 24 steps. Its speed-up from 1 thread to all is what
// the memory of the moment allows for those bytes.
constexpr int kStackFloats = 6;
constexpr int kReadGrids = 11;
constexpr int kReadWriteGrids = 8;
constexpr int kWriteGrids = 11;

struct PlainBytes {
    std::vector<std::vector<float>> stacks = std::vector<std::vector<float>>(4);
    std::vector<std::vector<float>> grids = std::vector<std::vector<float>>(kReadGrids + kReadWriteGrids + kWriteGrids);
    PlainBytes() {
        const std::size_t cells = static_cast<std::size_t>(kN) * kN;
        for (std::size_t s = 0; s < stacks.size(); ++s) stacks[s].assign(cells * kStackFloats, 0.1f * static_cast<float>(s + 1));
        for (std::size_t g = 0; g < grids.size(); ++g) grids[g].assign(cells, 0.01f * static_cast<float>(g + 1));
    }
    void Step(int threads) {
        float* z = stacks[0].data();
        float* theta = stacks[1].data();
        float* h = stacks[2].data();
        float* q = stacks[3].data();
        std::vector<float*> g(grids.size());
        for (std::size_t k = 0; k < grids.size(); ++k) g[k] = grids[k].data();
#pragma omp parallel for schedule(runtime) num_threads(threads)
        for (long i = 0; i < kN; ++i)
            for (long j = 0; j < kN; ++j) {
                const std::size_t c = static_cast<std::size_t>(i * kN + j);
                const std::size_t at = c * kStackFloats;
                float in = 0;
                for (int k = 0; k < kReadGrids; ++k) in += g[static_cast<std::size_t>(k)][c];
                for (int l = 0; l < kStackFloats; ++l) {
                    const std::size_t L = at + static_cast<std::size_t>(l);
                    const float d = 1e-6f * (z[L] + in);
                    theta[L] += d;
                    h[L] -= d;
                    q[L] = d;
                }
                for (int k = kReadGrids; k < kReadGrids + kReadWriteGrids; ++k) g[static_cast<std::size_t>(k)][c] += in;
                for (int k = kReadGrids + kReadWriteGrids; k < static_cast<int>(g.size()); ++k)
                    g[static_cast<std::size_t>(k)][c] = in * static_cast<float>(k);
            }
    }
};

void BM_WholeRunPlainBytes(benchmark::State& state) {
    const int threads = bench::ThreadsOf(state);
    PlainBytes b;
    const double t0 = omp_get_wtime();
    for (auto _ : state) {
        for (int s = 0; s < kSteps; ++s) b.Step(threads);
        benchmark::ClobberMemory();
    }
    const int slot = ScalingSlot(threads, 0);
    if (slot >= 0) TheScaling().bytes[slot] = (omp_get_wtime() - t0) / static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["bytes_per_cell"] = 4.0 * (4 * kStackFloats + 3 * kStackFloats + kReadGrids + 2 * kReadWriteGrids + kWriteGrids);
}

// The plain loop of the run's shape: its cells and steps, beside the same busy processes.
void BM_WholeRunPlainSteps(benchmark::State& state) {
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const bench::BusyProcesses busy(static_cast<int>(state.range(1)));
    std::vector<float> in, out;
    for (auto _ : state) benchmark::DoNotOptimize(bench::PlainSteps(kN, kN, kSteps, in, out));
    state.counters["threads"] = bench::ThreadsOf(state);
    CountBusy(state, busy);
}

// The example basin of examples/ (60 x 60 cells of 200 m, every submodel but groundwater and
// irrigation) over its first ten days, 240 hourly steps, through the application object.
constexpr int kExampleCells = 60;
constexpr int kExampleSteps = 240;

struct ExampleCase {
    bench::BenchFolder folder{"qk_example"};
    bool ready = false;

    ExampleCase() {
        const fs::path source = fs::path(QK_SOURCE_DIR) / "examples";
        std::ifstream in(source / "basin.cntrl");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"\n11      end day", "\n10      end day"},
                                       {"\n4       end month", "\n3       end month"}}) {
            const std::size_t p = text.find(from);
            if (p == std::string::npos) return;
            text.replace(p, from.size(), to);
        }
        std::error_code ec;
        fs::create_directory_symlink(source / "basin", folder.path() / "basin", ec);
        fs::create_directory(folder.path() / "output", ec);
        std::ofstream(folder.path() / "basin10.cntrl") << text;
        ready = !ec;
    }
};

void BM_ExampleBasin(benchmark::State& state) {
    static ExampleCase c;
    if (!bench::Built(state, c.ready, "the example basin could not be set up")) return;
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const bench::BusyProcesses busy(static_cast<int>(state.range(1)));
    const fs::path output = c.folder.path() / "output";
    const bench::InFolder in(output);
    std::uint32_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& e : fs::directory_iterator(output)) fs::remove_all(e.path());
        state.ResumeTiming();
        if (!RunApplication(state, "../basin10.cntrl")) return;
        state.PauseTiming();
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(output))
            if (e.path().extension() == ".stat") names.push_back(e.path());
        std::sort(names.begin(), names.end());
        files = 2166136261u;
        for (const auto& f : names) {
            std::ifstream file(f, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            files = Hash(files, bytes.data(), bytes.size());
        }
        state.ResumeTiming();
    }
    state.counters["threads"] = bench::ThreadsOf(state);
    CountBusy(state, busy);
    state.SetLabel(Hex("stat", files));
}

void BM_ExampleBasinPlainSteps(benchmark::State& state) {
    const bench::ThreadCount threads(bench::ThreadsOf(state));
    const bench::BusyProcesses busy(static_cast<int>(state.range(1)));
    std::vector<float> in, out;
    for (auto _ : state) benchmark::DoNotOptimize(bench::PlainSteps(kExampleCells, kExampleCells, kExampleSteps, in, out));
    state.counters["threads"] = bench::ThreadsOf(state);
    CountBusy(state, busy);
}

// Threads 1 and all, each quiet and beside 4 and 8 busy processes.
void ThreadsAndBusy(benchmark::internal::Benchmark* b) {
    for (int busy : {0, 4, 8})
        for (int threads : {1, 0}) b->Args({threads, busy});
}

}  // namespace

// The plain loops first, so that the whole run's case on all threads can set its speed-up beside theirs.
BENCHMARK(BM_WholeRunPlainLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeRunPlainBytes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeRun)->Apply(ThreadsAndBusy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WholeRunApplication)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WholeRunPlainSteps)->Apply(ThreadsAndBusy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExampleBasin)->Apply(ThreadsAndBusy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExampleBasinPlainSteps)->Apply(ThreadsAndBusy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
