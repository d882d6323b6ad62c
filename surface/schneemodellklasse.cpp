/*
 * Keeps a solid and a liquid snow storage per grid cell, splits precipitation into snow and rain
 * by temperature, melts or refreezes the pack and hands on the water it cannot hold. SetUp reads
 * the control file, binds the pool's input grids and registers its own. RunTimeStep sets the
 * seasonal factors, runs ComputeRow over the rows in parallel, then sums the cells per zone in
 * AddZoneSums and feeds the statistics. With an "ice_firn" grid, glacier cells take their own melt
 * path, and GlacierRunoff routes the zone means through three linear storages into Qg.
 * WriteStorageGrids must follow RunTimeStep, as it finishes the solid and total storage output.
 */
#include "surface/schneemodellklasse.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <ostream>
#include <utility>

#include "framework/EndOfRunFiles.h"
#include "framework/EndStateMarks.h"
#include "framework/LogLine.h"
#include "framework/ParallelErrors.h"
#include "framework/StorageNumber.h"
#include "framework/StorageReader.h"
#include "framework/StringHelpers.h"
#include "framework/ZoneIndex.h"
#include "settings/GlacierCells.h"
#include "settings/landuseinfo.h"
#include "settings/multilayerinfo.h"

namespace {

// Indexed by the Grid values, so the order must follow that enumeration. The two glacier names
// stand last because RegisterGrids stops at kFirnGrid when there is no glacier part.
const char* const kGridNames[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
                                  "snow_age",          "snow_rate",          "rain_rate",          "snowcover_outflow",
                                  "melt_from_snowcover", "melt_from_firn",   "melt_from_ice"};

}  // namespace

// SetUp signals an error by throwing a number. It runs inside Construct, whose result goes to
// status, so the caller has to look at status before using the object.
schneemodellklasse::schneemodellklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg,
                                       int capacity, const std::string& name, const SubmodelSettings& settings)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] { SetUp(name, reg, capacity, settings); });
}

schneemodellklasse::~schneemodellklasse() = default;

// ---------------------------------------------------------------- set-up

void schneemodellklasse::SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity,
                               const SubmodelSettings& s) {
    ReadSectionHead(name, reg, capacity, s);
    // A model that is switched off stays without grids and statistics. That is why the step,
    // tracer and exchange methods test flowcontrol before they touch a grid.
    if (flowcontrol == 0 || zonecodemap == nullptr) return;
    log << "file snowmod, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    // Taken by position and not by name: entry 2 of the pool has to be filled before this model is
    // built. The values are handed to AlbedoAtDate for snow-free cells.
    elevation = (*pool)[2].grid;
    // The layer count comes from the first entry of the multilayer table, or is 1 without such a
    // table. The vector is one longer so that index k belongs to grid "landuse<k>": 3 layers give
    // 4 elements, with element 0 left null.
    const int layers = multilayer != nullptr && multilayer[0].code >= 1 ? multilayer[1].layercount : 1;
    landusegrids.assign(static_cast<std::size_t>(std::max(layers, 1)) + 1, nullptr);

    std::array<std::string, kGrids> files;
    std::array<int, kGrids> codes{};
    std::array<std::string, kStatistics> statfiles;
    ReadSettings(files, codes, statfiles);
    // Closed here because the glacier part opens the same file again to search for its own
    // section.
    if (!controlfile.Close()) {
        log << "Fehler beim schliessen " << controlfilepath << "\n";
        throw 11;
    }

    static const char* const titles[kStatistics] = {
        "snow_melt_(effective_outflow_from_snow_cover)___", "snow_melt_only(effective_outflow_from_snow_cover)___",
        "snow_storage_in_mm___", "snow_days____", "snow_age____", "p_snow____", "p_rain____", "albedo____"};
    static const int decimals[kStatistics] = {4, 4, 3, 3, 3, 3, 3, 3};
    // All zone arrays are made before the statistics, because each statistic receives a raw
    // pointer into its array. Resizing an array afterwards would leave that pointer dangling.
    for (int k = 0; k < kStatistics; ++k) zonesums[k] = NewZoneArray();
    for (int k = 0; k < kStatistics; ++k)
        stats[k] = NewStatistic(zonesums[k], statcodes[k], decimals[k], statfiles[k], titles[k]);

    // Middle and half range of the yearly sine in SeasonalFactor. With RMFMIN 1 and RMFMAX 2 the
    // mean is 1.5 and the amplitude 0.5, so the factor swings between 1 and 2.
    rmfmean = (RMFMIN + RMFMAX) / 2;
    rmfamplitude = (RMFMAX - RMFMIN) / 2;

    albedo = (*pool)[FindGridOrFail("albedo")].grid;
    for (std::size_t k = 1; k < landusegrids.size(); ++k)
        landusegrids[k] = (*pool)[FindGridOrFail(StringPrintf("%s%d", "landuse", static_cast<int>(k)))].grid;

    // The mere presence of this grid switches the glacier part on; index 0 means it was not found.
    // The zone vectors hold nzones + 1 elements so that zone indices from 1 can be used directly.
    if (const int k = FindGrid("ice_firn"); k != 0) {
        glacierpart = true;
        icefirn = (*pool)[k].grid;
        const std::size_t n = static_cast<std::size_t>(nzones) + 1;
        glacierzone.assign(n, 0);
        icemelt.assign(n, 0.0f);
        firnmelt.assign(n, 0.0f);
        snowoutflow.assign(n, 0.0f);

        std::array<std::string, kGlacierStatistics> glacierfiles;
        if (!controlfile.Open(controlfilepath)) {
            log << "error opening " << controlfilepath << controlfile.Reason() << "\n";
            throw 28;
        }
        FindSection("[ice_firn]", true);
        // Adds the firn and ice grid names to the same files and codes arrays that ReadSettings
        // filled, so one call of RegisterGrids further down serves both sections.
        ReadGlacierSettings(files, codes, glacierfiles);
        if (!controlfile.Close()) {
            log << "Fehler beim schliessen " << controlfilepath << "\n";
            throw 11;
        }

        static const char* const glaciertitles[kGlacierStatistics] = {
            "glacier_melt_from_firn_areas__", "glacier_melt_from_ice_areas__", "glacier_melt_total(firn+ice)__"};
        for (int g = 0; g < kGlacierStatistics; ++g) glacierzonesums[g] = NewZoneArray();
        for (int g = 0; g < kGlacierStatistics; ++g)
            glacierstats[g] =
                NewStatistic(glacierzonesums[g], glacierstatcodes[g], 4, glacierfiles[g], glaciertitles[g]);

        aicemean = (Aice_min + Aice_max) / 2;
        aiceamplitude = (Aice_max - Aice_min) / 2;
        asnowmean = (Asnow_min + Asnow_max) / 2;
        asnowamplitude = (Asnow_max - Asnow_min) / 2;
        if (glaciermethod == 2) globalradiation = (*pool)[FindGridOrFail("global_radiation")].grid;
        // A storage constant of 0 passes the whole mean on in the step.
        const auto factor = [](float k) { return k > 0 ? std::exp(-1.0 / static_cast<double>(k)) : 0.0; };
        // Share of its old content a storage keeps in a step. A constant of 10 gives exp(-0.1) =
        // 0.905: the storage keeps 90.5 percent and takes 9.5 percent of the step's new mean.
        eice = factor(kice_els);
        efirn = factor(kfirn_els);
        esnow = factor(ksnow_els);
        qgindex.assign(n, 0);
        // The order matters from here: the marks need glacierzone at full size, the list is built
        // from the marks, and ReadGlacierStorages checks the stored zone codes against the list
        // and overwrites the initial contents set by ReadGlacierSettings.
        MarkGlacierZones();
        for (int z = 1; z <= nzones; ++z)
            if (glacierzone[static_cast<std::size_t>(z)] != 0) glacierzonelist.push_back(z);
        // The name hangs on that of the solid storage grid, because both describe the state at the
        // same time and are read back under the same readgrid switch.
        glacierstoragefile = files[kSolid] + ".glacier";
        if (readgrid == 1) ReadGlacierStorages();
    }

    // Fetched only for the methods that read them. For the others the pointers stay null and
    // SplitAndMelt puts 0 in their place; method 3 derives its vapour pressure from the
    // temperature instead.
    if (method > 3) vapourpressure = (*pool)[FindGridOrFail("vapor_pressure")].grid;
    if (method > 1) windspeed = (*pool)[FindGridOrFail("wind_speed")].grid;
    temperature = (*pool)[FindGridOfThree("corr_temperature", "temperature", "ungueltiger_Name")].grid;
    precipitation = (*pool)[FindGridOrFail("precipitation")].grid;
    // Steps with dt above 720 are computed in a night and a day part. For shorter steps the
    // pointer repeats the temperature grid, so ComputeRow can take a row from it without a test.
    temperaturenight = dt > 720 ? (*pool)[FindGridOrFail("temperature_night")].grid : temperature;

    // Has to come after both settings sections were read, since it needs the file names and write
    // codes of the glacier grids as well.
    RegisterGrids(files, codes);

    // From here on T0R is at least T0. Only T0R is moved: T0 = 1 with T0R = 0.5 ends as 1 and 1,
    // and equal values pass without a message.
    if (T0 > T0R) {
        const std::string dashes(71, '-');
        const std::string blanks(71, ' ');
        log << dashes << "\n"
            << blanks << "\n"
            << "   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n"
            << "   das kann nicht sein, es wurde T0R = T0 gesetzt !                    \n"
            << blanks << "\n"
            << dashes << "\n";
        T0R = T0;
    }
}

// The values are read one after another in the order of the section, so the sequence of these
// calls is the file format. Exchanging two calls, or inserting one, would put all later values
// concerned into the wrong fields. A statistic's file name and its code are read together.
void schneemodellklasse::ReadSettings(std::array<std::string, kGrids>& files, std::array<int, kGrids>& codes,
                                      std::array<std::string, kStatistics>& statfiles) {
    ControlFile& f = controlfile;
    std::string& b = linebuffer;
    ReadValue(f, "%d", method, "Methode fuer ", b);
    // A method below 1 names no melt formula.
    if (method <= 0) ControlFileError("Methode fuer ", objectname);
    ReadValue(f, "%f", transzone, "transzone fuer ", b);
    ReadValue(f, "%f", T0R, "T0R fuer ", b);
    ReadValue(f, "%f", T0, "T0 fuer ", b);
    ReadValue(f, "%f", CWH, "CWH fuer ", b);
    ReadValue(f, "%f", CRFR, "CRFR fuer ", b);
    ReadValue(f, "%f", C0, "C0 fuer ", b);
    ReadValue(f, "%f", C1, "C1 fuer ", b);
    ReadValue(f, "%f", C2, "C2 fuer ", b);
    ReadValue(f, "%f", z0, "z0 fuer ", b);
    ReadValue(f, "%f", RMFMIN, "RMFMIN fuer ", b);
    ReadValue(f, "%f", RMFMAX, "RMFMAX fuer ", b);
    ReadValue(f, "%f", ALBsnow_min, "ALBsnow_min fuer ", b);
    ReadValue(f, "%f", ALBsnow_max, "ALBsnow_max fuer ", b);
    ReadValue(f, "%s", files[kRainRate], "Name des Regen-Grid fuer ", b);
    ReadValue(f, "%d", codes[kRainRate], "Writegrid des Regen-Grid fuer ", b);
    ReadTwoValues(f, "%s%d", statfiles[kRainfall], statcodes[kRainfall], "Name der Regenstatistik fuer ", b);
    ReadValue(f, "%s", files[kSnowRate], "Name des Schnee-Grid fuer ", b);
    ReadValue(f, "%d", codes[kSnowRate], "Writegrid des Schnee-Grid fuer ", b);
    ReadTwoValues(f, "%s%d", statfiles[kSnowfall], statcodes[kSnowfall], "Name der Schneestatistik fuer ", b);
    ReadValue(f, "%s", files[kDaysSnow], "Name des Schnee-Tage-Grid fuer ", b);
    ReadValue(f, "%d", codes[kDaysSnow], "Writegrid des Schnee-Tage-Grid fuer ", b);
    ReadTwoValues(f, "%s%d", statfiles[kSnowDays], statcodes[kSnowDays], "Name der Schnee-Tage-Statistik fuer ", b);
    ReadValue(f, "%s", files[kAge], "Name des Schneealter-Grid fuer ", b);
    ReadValue(f, "%d", codes[kAge], "Writegrid des Schneealter-Grid fuer ", b);
    ReadTwoValues(f, "%s%d", statfiles[kSnowAge], statcodes[kSnowAge], "Name der Schneealter-Statistik fuer ", b);
    ReadTwoValues(f, "%s%d", statfiles[kAlbedoStat], statcodes[kAlbedoStat], "Albedo-Statistik fuer ", b);
    ReadValue(f, "%s", files[kOutflowGrid], "Name des Schneeabflussgrids fuer ", b);
    ReadValue(f, "%d", codes[kOutflowGrid], "Writegrid Ausfluss fuer ", b);
    ReadTwoValues(f, "%s%d", statfiles[kOutflow], statcodes[kOutflow], "Name der Schneeausflussstatistik fuer ", b);
    ReadValue(f, "%s", files[kMeltGrid], "Name des Schneeabflussgrids fuer ", b);
    ReadValue(f, "%d", codes[kMeltGrid], "Writegrid Ausfluss fuer ", b);
    ReadTwoValues(f, "%s%d", statfiles[kMelt], statcodes[kMelt], "Name der Schneeausflussstatistik fuer ", b);
    ReadValue(f, "%s", files[kSolid], "Name des SSNOWgrids  fuer ", b);
    ReadValue(f, "%d", codes[kSolid], "Writegrid Ausfluss fuer ", b);
    ReadValue(f, "%s", files[kLiquid], "Name des SLIQgrids   fuer ", b);
    ReadValue(f, "%d", codes[kLiquid], "Writegrid Ausfluss fuer ", b);
    ReadTwoValues(f, "%s%d", statfiles[kStorage], statcodes[kStorage], "Name des Schneespeichergrids fuer ", b);
    ReadValue(f, "%s", files[kTotal], "name of the SSTOgrid for ", b);
    ReadValue(f, "%d", codes[kTotal], "Writegrid snow storage solid and liquid for ", b);
    // With 1 the start state comes from files: RegisterGrids reads the grids up to kRainRate and
    // SetUp reads the glacier storages. Any other value starts the grids at 0 and the glacier
    // storages at their initial values.
    ReadValue(f, "%d", readgrid, "Einleseparameter fuer Speichergrids fuer ", b);
}

// Reads the glacier section in its fixed order and gives the three runoff storages their initial
// contents. It needs nzones, and it has to run before ReadGlacierStorages, which replaces these
// contents with stored ones.
void schneemodellklasse::ReadGlacierSettings(std::array<std::string, kGrids>& files, std::array<int, kGrids>& codes,
                                             std::array<std::string, kGlacierStatistics>& statfiles) {
    ControlFile& f = controlfile;
    std::string& b = linebuffer;
    // A negative storage constant would give a factor exp(-1/k) above 1: the storage would grow
    // without bound. 0 empties the storage in every step.
    const auto storageconstant = [&](float& k, const char* key) {
        ReadValue(f, "%f", k, key, b);
        if (k < 0) ControlFileError(key, objectname);
    };
    ReadValue(f, "%d", glaciermethod, "Glacier-Method for ", b);
    ReadValue(f, "%f", DDFice, "DDFice  for ", b);
    ReadValue(f, "%f", DDFfirn, "DDFfirn for ", b);
    ReadValue(f, "%f", DDFsnow, "DDFsnow for ", b);
    ReadValue(f, "%f", MF, "MF  for ", b);
    ReadValue(f, "%f", Aice_min, "Aice_min for ", b);
    ReadValue(f, "%f", Aice_max, "Aice_max for ", b);
    ReadValue(f, "%f", Asnow_min, "Asnow_min for ", b);
    ReadValue(f, "%f", Asnow_max, "Asnow_max for ", b);
    storageconstant(kice_els, "kice_els for ");
    storageconstant(kfirn_els, "kfirn_els ");
    storageconstant(ksnow_els, "ksnow_els for ");
    float iceinitial = 0;
    float firninitial = 0;
    float snowinitial = 0;
    ReadValue(f, "%f", iceinitial, "initial Qice_els for ", b);
    ReadValue(f, "%f", firninitial, "initial Qfirn_els ", b);
    ReadValue(f, "%f", snowinitial, "initial Qsnow_els for ", b);
    ReadValue(f, "%s", files[kFirnGrid], "name of the firn grid for ", b);
    ReadValue(f, "%d", codes[kFirnGrid], "write code for firn grid for ", b);
    ReadTwoValues(f, "%s%d", statfiles[kFirnMelt], glacierstatcodes[kFirnMelt],
                  "name of the qfirn-statistic-file for ", b);
    ReadValue(f, "%s", files[kIceGrid], "name of the ice grid for ", b);
    ReadValue(f, "%d", codes[kIceGrid], "write code for ice grid for ", b);
    ReadTwoValues(f, "%s%d", statfiles[kIceMelt], glacierstatcodes[kIceMelt], "name of the qice-statistic-file for ",
                  b);
    ReadTwoValues(f, "%s%d", statfiles[kGlacierRunoff], glacierstatcodes[kGlacierRunoff],
                  "name of the qglac-statistic-file for ", b);
    // GlacierCell tests for 1 alone and takes the radiation formula otherwise, so any other number
    // has to be stopped here. Method 2 also makes SetUp fetch the radiation grid.
    if (glaciermethod != 1 && glaciermethod != 2) {
        log << "error: method for glacier melt must be 1 (t-index)\n or 2 (t-index with correction by radiation)\n";
        throw 70;
    }
    // One initial content for every zone.
    const std::size_t n = static_cast<std::size_t>(nzones) + 1;
    Qice_els.assign(n, iceinitial);
    Qfirn_els.assign(n, firninitial);
    Qsnow_els.assign(n, snowinitial);
}

// Makes one record per zone index, 0 included, and copies the zone's code and relative share from
// the zone table. Without a table the records keep their default contents. Running out of memory
// is reported through Fatal.
std::vector<zoneinfo> schneemodellklasse::NewZoneArray() {
    try {
        std::vector<zoneinfo> zones(static_cast<std::size_t>(nzones) + 1);
        for (int z = 0; z <= nzones && zonetable != nullptr; ++z) {
            zones[static_cast<std::size_t>(z)].zonenwert = zonetable[z].zonenwert;
            zones[static_cast<std::size_t>(z)].rel = zonetable[z].rel;
        }
        return zones;
    } catch (const std::bad_alloc&) {
        Fatal(1);
    }
    return {};
}

std::unique_ptr<zonalstatistic> schneemodellklasse::NewStatistic(std::vector<zoneinfo>& zones, int code,
                                                                 int decimals, const std::string& file,
                                                                 const std::string& title) {
    // The constructor of the statistic reports through st. A value other than 0 is thrown on as a
    // number, so it ends the set-up like the other errors there, and no header is written for a
    // statistic that could not be made.
    int st = 0;
    auto statistic = std::make_unique<zonalstatistic>(st, log, relcellarea, geometry.nrows, geometry.ncols,
                                                      zones.data(), nzones, code, decimals, file, noutput,
                                                      outputcodes);
    if (st != 0) throw st;
    statistic->WriteHeader(title, objectname, statreg, statcapacity);
    return statistic;
}

void schneemodellklasse::MarkGlacierZones() {
    // A zone is a glacier zone when it holds a glacier cell (1 to 2 in "ice_firn"); other
    // values, 0 among them, leave the zone ordinary.
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* zone = (*zonegrid)[i];
        const float* ice = (*icefirn)[i];
        for (long j = std::max<long>(rowrange[i].first, 1); j <= rowrange[i].last; ++j) {
            // The negated comparison also skips a zone code that is not a number. Cells without a
            // zone must not reach ZoneIndex, because its result is used directly as an index.
            if (!(zone[j] > nodata) || !IsGlacierCell(ice[j])) continue;
            glacierzone[static_cast<std::size_t>(ZoneIndex(zonecodemap, maxzonecode, zone[j]))] = 1;
        }
    }
}

void schneemodellklasse::RegisterGrids(const std::array<std::string, kGrids>& files,
                                       const std::array<int, kGrids>& codes) {
    // The grids take consecutive pool entries from the first one without a name: with first = 40,
    // grid k goes to entry 40 + k.
    const int first = pool->FirstWithoutName();
    if (first == gridpool::kFull) {
        log << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridpool::kFull << " setzen!\n";
        throw 12;
    }
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    // Without glaciers the loop ends before kFirnGrid. The two glacier grids then keep gridindex
    // 0, which the later loops read as "not registered" and skip.
    const int count = glacierpart ? kGrids : kFirnGrid;
    for (int k = 0; k < count; ++k) {
        FloatMatrix& g = grids[static_cast<std::size_t>(k)];
        // Storages, snow days, age and the two rates can be read as start state. Outflow and melt
        // are set anew for each cell in a step, so they need no stored values. The StateRead
        // object lives just as long as this read.
        if (readgrid == 1 && k <= kRainRate) {
            const EndStateMarks::StateRead state;
            ReadGrid(files[k], g, 1, true, true);
        } else {
            // Start state: nodata where the zone grid has none inside the row ranges, else 0.
            g = matrix(0, nrows, 0, ncols);
            for (long i = 1; i <= nrows; ++i) {
                const float* zone = (*zonegrid)[i];
                float* row = g[i];
                for (long j = std::max<long>(rowrange[i].first, 1); j <= rowrange[i].last; ++j)
                    if (zone[j] == nodata) row[j] = nodata;
            }
        }
        RegisterGrid(first + k, files[k], &g, nullptr, 1, kGridNames[k], codes[k]);
        gridindex[static_cast<std::size_t>(k)] = first + k;
    }
}

// ---------------------------------------------------------------- exchange with other modules

void schneemodellklasse::SetCorrectionGrid(FloatMatrix* grid) {
    if (flowcontrol == 0) return;
    // The pointer itself is kept, so the grid must live as long as steps are computed. With null,
    // SplitAndMelt works with a correction of 1.
    correctiongrid = grid;
}

// Gives access to the live storage and not to a copy: what the receiver changes enters the next
// step. Null comes back when the model is off or the grid is not registered, which is also the
// state after ReleaseMemory.
FloatMatrix* schneemodellklasse::GetSolidSnowStorage() {
    if (flowcontrol == 0 || gridindex[kSolid] == 0) return nullptr;
    return &grids[kSolid];
}

void schneemodellklasse::SetTotalRunoffArrays(Qg* runoff, const int* soilcodemap, int soilmaxcode) {
    if (flowcontrol == 0) return;
    qg = runoff;
    // Without glaciers nothing is written to Qg, so no mapping is needed. With a null runoff array
    // the glacier runoff goes to its statistic alone.
    if (!glacierpart || qg == nullptr) return;
    // Qg holds the soil model's zones: a glacier zone's runoff goes to the soil zone of its code.
    const long soilzones = qg->empty() ? 0 : static_cast<long>((*qg)[0].size()) - 1;
    for (int z = 1; z <= nzones; ++z) {
        if (glacierzone[static_cast<std::size_t>(z)] == 0) continue;
        const long code = static_cast<long>(zonetable[z].zonenwert);
        int index = 0;
        // The index stays 0 when there is no map or the code lies outside it, and 0 is rejected
        // below. Valid indices run from 1 to soilzones: a Qg row of 6 elements admits 1 to 5.
        if (soilcodemap != nullptr && code >= 0 && code <= soilmaxcode) index = soilcodemap[code];
        if (index < 1 || index > soilzones) {
            log << "glacier zone " << code
                << " is not a zone of zonegrid_soilmodel: its glacier runoff cannot enter Qg\n";
            // This method has no status argument, so the number reaches the caller as an
            // exception.
            throw 59;
        }
        qgindex[static_cast<std::size_t>(z)] = index;
    }
}

// ---------------------------------------------------------------- tracers

void schneemodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                     int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    // The base class comes first, because the links below point into the tracer states it
    // prepares.
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
    if (status != 0) return;
    status = Construct([&] {
        // Cleared first, so that a second call does not append the tracers twice. Tracer j of the
        // table, counted from 1, ends at position j - 1.
        tracerlinks.clear();
        for (int j = 1; j <= ntracers; ++j) {
            tracerstate& ts = tracerstates[static_cast<std::size_t>(j)];
            const int k = FindGridOfThree(StringPrintf("concflux_tracer_%1d_%s", j, "irrigation"),
                                          StringPrintf("concflux_tracer_%1d_%s", j, "input"), "ungueltiger_Name");
            ts.inputconc = (*pool)[k].grid;
            const tracerinfo& t = tracertable[j];
            TracerLink link;
            link.radioactive = t.radioactive == 1;
            link.evaporating = t.evaporating == 1;
            // A code above 1000 switches a statistic on, the same test AddZoneSums makes for the
            // snow and glacier statistics.
            link.statistic = t.statcode > 1000;
            link.maxconc = t.max_conc;
            link.decayfactor = ts.decayfactor;
            // These are pointers into the tracer state, so tracerstates must not be resized while
            // the links are in use.
            link.storage = &ts.concstor;
            link.flux = &ts.concflux;
            link.input = ts.inputconc;
            link.zones = &ts.zones;
            tracerlinks.push_back(link);
        }
    });
}

void schneemodellklasse::ReleaseTracers() {
    if (flowcontrol == 0) return;
    // The links go first, as they point into the states that the base class releases next.
    tracerlinks.clear();
    teilmodellklasse::ReleaseTracers();
}

// ---------------------------------------------------------------- seasonal factors

float schneemodellklasse::SeasonalFactor(long day, long month, float mean, float amplitude) const {
    // Day of the year from the days of the months before. 15 February gives 15 + 31 = 46. The
    // bound of 12 keeps the index within the twelve months.
    long d = day;
    for (long m = 1; m < month && m <= 12; ++m) d += days_per_month[m];
    // The result stays within mean plus or minus amplitude. The phase shifts the sine along the
    // year, and kSeasonPerDay turns days into its angle.
    return mean + amplitude * std::sin((static_cast<float>(d) + kSeasonPhase) * kSeasonPerDay);
}

float schneemodellklasse::SeasonalRadiationMeltFactor(long day, long month) {
    return SeasonalFactor(day, month, rmfmean, rmfamplitude);
}

float schneemodellklasse::SeasonalIceRadiationFactor(long day, long month) {
    return SeasonalFactor(day, month, aicemean, aiceamplitude);
}

float schneemodellklasse::SeasonalSnowRadiationFactor(long day, long month) {
    return SeasonalFactor(day, month, asnowmean, asnowamplitude);
}

float schneemodellklasse::SaturationVapourPressureIceOf(float t) {
    // Magnus formula over ice, with t in degrees Celsius. At 0 the exponent vanishes and the
    // result is 6.1078; at -10 it is about 2.6.
    return static_cast<float>(6.1078 * std::exp(21.874 * t / (t + 265.5)));
}

float schneemodellklasse::SaturationVapourPressureIce(float t) { return SaturationVapourPressureIceOf(t); }

// ---------------------------------------------------------------- precipitation and melt of a cell

schneemodellklasse::CellRow schneemodellklasse::RowOf(long row) {
    // Gathers the row pointers SplitAndMelt works on. Wind, vapour pressure and correction are
    // optional and stay null when their grid is not there, so a reader of these three has to test
    // them.
    CellRow r{};
    r.precipitation = (*precipitation)[row];
    r.wind = windspeed != nullptr ? (*windspeed)[row] : nullptr;
    r.vapour = vapourpressure != nullptr ? (*vapourpressure)[row] : nullptr;
    r.correction = correctiongrid != nullptr ? (*correctiongrid)[row] : nullptr;
    r.solid = grids[kSolid][row];
    r.liquid = grids[kLiquid][row];
    r.snowrate = grids[kSnowRate][row];
    r.rainrate = grids[kRainRate][row];
    return r;
}

// Gives the melt of one step before any limit by the snow that is there. The factors hold for a
// day and are divided by the steps per day: method 1 with C0 = 4, t 3 degrees above T0 and 4 steps
// a day gives 3 * 4 / 4 = 3. Methods 1 and 2 return without a lower bound, so the caller asks only
// when t is above T0.
float schneemodellklasse::PotentialMelt(float t, float p, float u, float e, float k) const {
    const float s = stepsperday;
    if (method == 1) return (t - T0) * C0 / s;
    if (method == 2) return (C1 + C2 * u) * (t - T0) / s;
    float melt = 0;
    // From method 3 on, the precipitation of the step chooses the formula. The threshold shrinks
    // with the step: 2.4 for one step a day, 0.1 for 24. Drier steps melt with the seasonal factor
    // and the cell's correction.
    if (static_cast<double>(p) > 2.4 / static_cast<double>(s)) {
        // Rain on snow: heat of the rain, turbulent exchange and condensation, with t itself.
        const float vapour = method == 3 ? SaturationVapourPressureIceOf(t) : e;
        const float rain = static_cast<float>(1.2 * t / s);
        const float turbulent = (C1 + C2 * u) * t / s;
        const float condensation = static_cast<float>((C1 + C2 * u) * (vapour - 6.11) / (0.662 * s));
        const float heat = static_cast<float>(0.0125 * p * t);
        melt = rain + turbulent + condensation + heat;
    } else {
        melt = (t - T0) * rmf * k / s;
    }
    // Below 0 C or in dry air the sum can fall below 0; a pack does not grow by melting.
    return std::max(melt, 0.0f);
}

float schneemodellklasse::SnowFraction(float t) const {
    // Linear change around T0R. With T0R = 0.5 and transzone = 1 everything above 1.5 is rain,
    // everything up to -0.5 is snow, and 0 gives (1.5 - 0) / 2 = 0.75 snow. With transzone 0 the
    // two tests already cover every temperature, so the division by 0 is not reached.
    if (t > T0R + transzone) return 0;
    if (t <= T0R - transzone) return 1;
    return (T0R + transzone - t) / (2 * transzone);
}

// Adds the precipitation, weighted with w, to the two storages and returns the potential melt.
// That melt is not yet taken from S: the caller limits it and moves it to L. Refreezing, in
// contrast, is carried out here. f returns the snow fraction at temperature t.
float schneemodellklasse::SplitAndMelt(const CellRow& r, long col, float& f, float t, float w) const {
    const float p = r.precipitation[col];
    f = SnowFraction(t);
    r.snowrate[col] = f * p;
    r.rainrate[col] = (1 - f) * p;
    float& S = r.solid[col];
    float& L = r.liquid[col];
    // The weight is the share of the step this call stands for. The weights of the calls for one
    // step have to add up to 1, or precipitation would be lost or counted twice.
    S += f * p * w;
    L += (1 - f) * p * w;
    if (t > T0) {
        // Tested after the new snow was added, so snow that fell in this very step can melt.
        if (S <= 0) return 0;
        const float u = r.wind != nullptr ? r.wind[col] : 0.0f;
        const float e = r.vapour != nullptr ? r.vapour[col] : 0.0f;
        // Halves the distance of the correction from 1: a grid value of 1.4 acts as 1.2, and 1
        // changes nothing.
        const float k = r.correction != nullptr ? (r.correction[col] + 1) / 2 : 1.0f;
        return PotentialMelt(t, p, u, e, k) * w;
    }
    if (method > 2) {
        // t is at or below T0 here, so the difference is not positive and the absolute value makes
        // it an amount. With CRFR 0.02, rmf 2, 5 degrees below T0 and one step a day it is 0.2; if
        // L holds just 0.15, all of it freezes and L becomes 0.
        const float refreezing = std::fabs(CRFR * rmf * (t - T0) / stepsperday) * w;
        if (L >= refreezing) {
            L -= refreezing;
            S += refreezing;
        } else {
            S += L;
            L = 0;
        }
    }
    return 0;
}

float schneemodellklasse::SplitPrecipitationAndMelt(long row, long col, float& snowfraction, float temperature,
                                                    float weight) {
    if (flowcontrol == 0) return 0;
    // Changes the storages and rates of the cell as ComputeRow does, so it is no mere query. The
    // caller has to limit the returned melt and move it from S to L.
    return SplitAndMelt(RowOf(row), col, snowfraction, temperature, weight);
}

// ---------------------------------------------------------------- time step

float schneemodellklasse::GlacierCell(float icefirnvalue, float t, float p, float g, float& S, float& L,
                                      float& outflow, float& melt, float& firn, float& ice) const {
    // The whole step at the day temperature; rain stays in L, nothing refreezes.
    const float f = SnowFraction(t);
    S += f * p;
    L += (1 - f) * p;
    outflow = 0;
    melt = 0;
    firn = 0;
    ice = 0;
    // At or below T0 the cell only stores its precipitation, and the four output amounts stay 0.
    if (!(t > T0)) return f;
    // Exact comparison: a glacier cell with another value counts as neither. Its snow still melts,
    // but once it is bare it yields no ice or firn melt.
    const bool icecell = icefirnvalue == 1.0f;
    const bool firncell = icefirnvalue == 2.0f;
    const float s = stepsperday;
    // Melt amounts below 0 (negative factors or radiation) would feed the storages from nothing.
    if (S > 0) {
        // Method 1 uses a degree-day factor divided by the steps per day. Method 2 adds a
        // radiation term, with the seasonal factor asnow times g, to the melt factor.
        const float M = glaciermethod == 1 ? (t - T0) * DDFsnow / s : (MF / s + asnow * g) * (t - T0);
        float m = std::trunc(std::max(M, 0.0f));
        if (m > S) m = std::trunc(S);
        L += m;
        S -= m;
        const float H = std::trunc(S * CWH);
        if (L > H) {
            outflow = L - H;
            // Outflow counts as melt only when snow melted in this step. Water pushed out by rain
            // alone appears in outflow but not in melt.
            if (m > 0) melt = L - H;
            L = H;
        }
        // The snow outflow of firn goes to the firn storage.
        if (firncell) {
            // Moved and not copied: the zone means of firn melt and snow outflow are routed
            // separately, so leaving the amount in outflow would count it twice in the runoff.
            firn = outflow;
            outflow = 0;
            melt = 0;
        }
        return f;
    }
    // Bare ice or firn; firn melts with the snow's radiation coefficient.
    if (icecell) {
        // Reached only with no solid snow left, because the branch above returns. Ice and firn
        // under snow therefore do not melt.
        const float M = glaciermethod == 1 ? (t - T0) * DDFice / s : (MF / s + aice * g) * (t - T0);
        ice = std::trunc(std::max(M, 0.0f));
    } else if (firncell) {
        const float M = glaciermethod == 1 ? (t - T0) * DDFfirn / s : (MF / s + asnow * g) * (t - T0);
        firn = std::trunc(std::max(M, 0.0f));
    }
    return f;
}

// Computes all cells of row i. Apart from its own row of the grids it only reads shared values,
// which lets the rows run on different threads. For an ordinary cell the order is tracer input,
// split and melt, outflow, age and albedo, then tracer outflow.
void schneemodellklasse::ComputeRow(long i, long day, long month, long year) {
    const long first = std::max<long>(rowrange[i].first, 1);
    const long last = rowrange[i].last;
    // A row without cells of the model has its last column before its first.
    if (last < first) return;
    const CellRow r = RowOf(i);
    const float nodata = geometry.nodata;
    const float* zone = (*zonegrid)[i];
    const float* T = (*temperature)[i];
    const float* Tn = (*temperaturenight)[i];
    const float* landuserow = (*landusegrids[1])[i];
    const float* elevationrow = (*elevation)[i];
    float* albedorow = (*albedo)[i];
    float* total = grids[kTotal][i];
    float* days = grids[kDaysSnow][i];
    float* age = grids[kAge][i];
    float* outflow = grids[kOutflowGrid][i];
    float* melt = grids[kMeltGrid][i];
    const float* icerow = glacierpart ? (*icefirn)[i] : nullptr;
    // The two glacier rows are null without a glacier part. They are used only behind the test of
    // the glacier flag, which needs the ice row.
    float* firnrow = glacierpart ? grids[kFirnGrid][i] : nullptr;
    float* icemeltrow = glacierpart ? grids[kIceGrid][i] : nullptr;
    const float* radiationrow = globalradiation != nullptr ? (*globalradiation)[i] : nullptr;
    const bool nightandday = dt > 720;
    const float wn = nightfraction;
    const float wd = dayfraction;
    const float perstep = 1 / stepsperday;
    const float freshsnow = T0R + transzone;
    // Element 0 of the table carries the number of land uses. Without a table the bound is 0, so
    // no position passes the test further down and the table is not accessed.
    const float landuses = landuse != nullptr ? static_cast<float>(landuse[0].code) : 0.0f;

    // At most nine tracers.
    const int nt = std::min(static_cast<int>(tracerlinks.size()), 9);
    std::array<float*, 9> G{};
    std::array<float*, 9> F{};
    std::array<const float*, 9> I{};
    for (int t = 0; t < nt; ++t) {
        G[t] = (*tracerlinks[t].storage)[i];
        F[t] = (*tracerlinks[t].flux)[i];
        I[t] = (*tracerlinks[t].input)[i];
    }

    for (long j = first; j <= last; ++j) {
        if (zone[j] == nodata) continue;
        const float P = r.precipitation[j];
        float& S = r.solid[j];
        float& L = r.liquid[j];
        // Glacier cells keep their own balance and take no part in the tracer steps.
        const bool glacier = icerow != nullptr && IsGlacierCell(icerow[j]);

        if (glacier) {
            const float f = GlacierCell(icerow[j], T[j], P, radiationrow != nullptr ? radiationrow[j] : 0.0f, S, L,
                                        outflow[j], melt[j], firnrow[j], icemeltrow[j]);
            r.snowrate[j] = f * P;
            r.rainrate[j] = (1 - f) * P;
        } else {
            // Has to run before the precipitation is split, because SplitAndMelt adds it to S and
            // L, while the mixing needs the old pack. Decay comes before the new input, so the
            // input of this step does not decay yet.
            for (int t = 0; t < nt; ++t) {
                const TracerLink& link = tracerlinks[t];
                float& g = G[t][j];
                if (link.radioactive) g = static_cast<float>(g * link.decayfactor);
                if (P > 0) {
                    // The pack before this step's precipitation.
                    if (link.evaporating)
                        g = static_cast<float>(teilmodellklasse::WeightedMean(g, I[t][j], S + L, P));
                    else
                        g = g + I[t][j] * P;
                }
            }

            outflow[j] = 0;
            melt[j] = 0;
            float f = 0;
            float M = 0;
            if (!nightandday) {
                M = SplitAndMelt(r, j, f, T[j], 1);
            } else {
                // The night part goes first, so its snow is already in S when the day part tests
                // for snow. The night's melt has not left S by then; the limit to the available
                // snow is applied once, to the sum of both parts.
                const float night = SplitAndMelt(r, j, f, Tn[j], wn);
                const float daytime = SplitAndMelt(r, j, f, T[j], wd);
                M = std::trunc(night) + daytime;
            }
            // Traced with S = 20, L = 1, M = 3.7 and CWH = 0.1: m is 3, so L becomes 4 and S 17. H
            // is 1, the truncated 1.7, so 3 flow out and L keeps 1.
            float m = std::trunc(M);
            if (m > S) m = std::trunc(S);
            L += m;
            S -= m;
            const float H = std::trunc(S * CWH);
            if (L > H) {
                outflow[j] = L - H;
                // As on glacier cells, outflow without melt in the step is not entered as melt.
                if (m > 0) melt[j] = L - H;
                L = H;
            }
            r.snowrate[j] = f * P;
            r.rainrate[j] = (1 - f) * P;
        }

        const float stored = S + L;
        const bool pack = stored > 5;
        // A step adds its part of a day, 1/24 with 24 steps, so the sum over a day with a lasting
        // pack is 1.
        days[j] = pack ? perstep : 0.0f;
        // The age returns to 0 only if three things meet: it is cold enough for snow, more than 1
        // has fallen, and a pack lies. In all other steps it grows, also on bare ground, so it is
        // meaningful only together with a pack.
        if (T[j] <= freshsnow && P > 1 && pack)
            age[j] = 0;
        else
            age[j] += perstep;
        if (pack) {
            const double a = T[j] > 0 ? 0.05 : 0.12;
            // A fresh pack of age 0 has exactly ALBsnow_max. With growing age the exponential
            // falls towards 0 and the albedo approaches ALBsnow_min without passing it.
            albedorow[j] = static_cast<float>(ALBsnow_min + (ALBsnow_max - ALBsnow_min) * std::exp(-a * age[j]));
        } else {
            // Cells without a land use of the table keep the albedo they have.
            const float position = std::trunc(landuserow[j]);
            // Keeps the table index between 1 and the number of land uses; position 0 is not a
            // land use, since that element holds the count.
            if (position >= 1 && position <= landuses)
                albedorow[j] = landuse[static_cast<int>(position)].AlbedoAtDate(
                    day, month, year, 1, static_cast<int>(i), static_cast<int>(j), elevationrow[j]);
        }

        if (!glacier) {
            const float O = outflow[j];
            for (int t = 0; t < nt; ++t) {
                const TracerLink& link = tracerlinks[t];
                float& g = G[t][j];
                if (link.evaporating) {
                    // Here g is a concentration: the outflow leaves with that of the pack, and the
                    // remaining pack keeps it unchanged.
                    F[t][j] = g;
                    continue;
                }
                // The outflow takes its share of the pack's amount, at most max_conc per mm.
                const float W = O + L + S;
                // O has already left S and L, so it is added back to get the water the amount g
                // belongs to. With O = 2, L = 1, S = 7 and g = 50 the share is 10; a maximum of 4
                // per mm caps it at 8, so g becomes 42 and the flux concentration 4.
                const float share = W > 0 ? O * g / W : 0.0f;
                const double X = std::min(O * link.maxconc, static_cast<double>(share));
                g = static_cast<float>(g - X);
                F[t][j] = O > 0 ? static_cast<float>(X / O) : 0.0f;
            }
        }
        // Valid at the end of the row loop; WriteStorageGrids forms the sum again before the grid
        // is put out.
        total[j] = S + L;
    }
}

// Must be called from inside a parallel region, whose threads share the loop; nowait leaves the
// waiting to the end of that region. An exception may not leave an OpenMP loop, so each row runs
// through errors.Run, which receives the row number, and the caller rethrows.
void schneemodellklasse::compute_snow_rows(long day, long month, long year, ParallelErrors& errors) {
    const long nrows = geometry.nrows;
#pragma omp for schedule(runtime) nowait
    for (long i = 1; i <= nrows; ++i)
        errors.Run(static_cast<std::size_t>(i), [&] { ComputeRow(i, day, month, year); });
}

// Turns the finished grids of the step into sums per zone, for the statistics and for the glacier
// runoff. All rows must be complete before it runs.
void schneemodellklasse::AddZoneSums() {
    // Per zone one block of the eight weighted sums, the cell count and the summed weights, and
    // of the glacier cells' firn and ice melt, in row order; the statistics that are on take
    // their sums afterwards. Counts and weights are the same for all eight snow statistics.
    zoneblocks.assign(static_cast<std::size_t>(nzones + 1) * kBlock, 0.0);
    std::array<const TracerLink*, 9> tracers{};
    int ntracerstats = 0;
    for (const TracerLink& link : tracerlinks)
        if (link.statistic && ntracerstats < 9) tracers[ntracerstats++] = &link;

    // Zone by zone, each in cell order, with the zone's sums in copies put back at its end.
    const ZoneRuns& runs = ZoneCellRuns();
    runs.ForEachZone(0, [&](int z) {
        const std::size_t Z = static_cast<std::size_t>(z);
        std::array<double, kBlock> b{};
        std::array<zoneinfo, 9> records{};
        // A copy of the tracer's record, so the cells add to local values; PutSums writes them
        // back when the zone is done.
        for (int t = 0; t < ntracerstats; ++t) records[t] = (*tracers[t]->zones)[Z];
        for (const ZoneRuns::Run* run = runs.begin(z); run != runs.end(z); ++run) {
            const long i = run->row;
            const float* weights = relcellarea != nullptr ? (*relcellarea)[i] : nullptr;
            const float* S = grids[kSolid][i];
            const float* L = grids[kLiquid][i];
            const float* O = grids[kOutflowGrid][i];
            const float* M = grids[kMeltGrid][i];
            const float* D = grids[kDaysSnow][i];
            const float* A = grids[kAge][i];
            const float* snow = grids[kSnowRate][i];
            const float* rain = grids[kRainRate][i];
            const float* alb = (*albedo)[i];
            const float* ice = glacierpart ? (*icefirn)[i] : nullptr;
            const float* firnmeltrow = glacierpart ? grids[kFirnGrid][i] : nullptr;
            const float* icemeltrow = glacierpart ? grids[kIceGrid][i] : nullptr;
            std::array<const float*, 9> G{};
            for (int t = 0; t < ntracerstats; ++t) G[t] = (*tracers[t]->storage)[i];
            for (long j = run->first; j <= run->last; ++j) {
                // The weight of the statistics: the cell's "RelCellArea" value, 1 without one.
                double w = 1;
                // A missing weight, -9999 or lower, counts as 1, like a run without the weight
                // grid.
                if (weights != nullptr && static_cast<double>(weights[j]) > -9999.0) w = weights[j];
                const float stored = S[j] + L[j];
                b[kOutflow] += w * O[j];
                b[kMelt] += w * M[j];
                b[kStorage] += w * stored;
                b[kSnowDays] += w * D[j];
                b[kSnowAge] += w * A[j];
                b[kSnowfall] += w * snow[j];
                b[kRainfall] += w * rain[j];
                b[kAlbedoStat] += w * alb[j];
                b[kCellCount] += 1;
                b[kCellWeights] += w;
                if (ice != nullptr && IsGlacierCell(ice[j])) {
                    b[kFirnSum] += w * firnmeltrow[j];
                    b[kIceSum] += w * icemeltrow[j];
                    b[kGlacierCount] += 1;
                    b[kGlacierWeights] += w;
                    continue;  // no tracers on glacier cells
                }

                const float wf = static_cast<float>(w);
                for (int t = 0; t < ntracerstats; ++t) {
                    zoneinfo& record = records[t];
                    const float g = G[t][j];
                    if (tracers[t]->evaporating) {
                        // Concentrations are averaged over the stored water and not over the
                        // cells. With cell weights of 1, a pack of 10 at concentration 2 and one
                        // of 30 at 6 give 20 + 180 = 200 over 40, so 5. A cell without snow adds
                        // nothing.
                        record.sx += g * stored * wf;
                        record.n += stored;
                        record.RelCellSum += stored * wf;
                    } else {
                        record.sx += g * wf;
                        record.n += 1;
                        record.RelCellSum += wf;
                    }
                }
            }
        }
        std::copy(b.begin(), b.end(), zoneblocks.begin() + static_cast<std::ptrdiff_t>(Z * kBlock));
        for (int t = 0; t < ntracerstats; ++t) PutSums((*tracers[t]->zones)[Z], records[t]);
    });
    for (int k = 0; k < kStatistics; ++k) {
        if (statcodes[k] <= 1000) continue;  // a statistic that is off keeps its array untouched
        zoneinfo* a = zonesums[k].data();
        for (int z = 0; z <= nzones; ++z) {
            const double* b = &zoneblocks[static_cast<std::size_t>(z) * kBlock];
            a[z].n += b[kCellCount];
            // A block is addressed here with the Statistic value itself, so its first entries have
            // to stand in the order of that enumeration.
            a[z].sx += b[k];
            a[z].RelCellSum += b[kCellWeights];
        }
    }
    if (!glacierpart) return;
    // Just firn and ice melt are sums over cells. The third glacier statistic, the runoff, is a
    // value per zone and is filled by GlacierRunoff.
    static constexpr std::pair<GlacierStatistic, ZoneBlock> kMeltSums[] = {{kFirnMelt, kFirnSum},
                                                                          {kIceMelt, kIceSum}};
    for (const auto& [g, sum] : kMeltSums) {
        if (glacierstatcodes[g] <= 1000) continue;
        zoneinfo* a = glacierzonesums[g].data();
        for (int z = 0; z <= nzones; ++z) {
            const double* b = &zoneblocks[static_cast<std::size_t>(z) * kBlock];
            a[z].n += b[kGlacierCount];
            a[z].sx += b[sum];
            a[z].RelCellSum += b[kGlacierWeights];
        }
    }
    // The glacier zones' means of the step come from these sums, whatever the statistics keep:
    // ice and firn melt over the glacier cells, the snow outflow over every cell of the zone.
    const auto mean = [](double sum, double weights) {
        // A zone whose weights add up to 0 gets a mean of 0 and no division.
        return weights > 0 ? static_cast<float>(sum / weights) : 0.0f;
    };
    for (int z = 1; z <= nzones; ++z) {
        const std::size_t k = static_cast<std::size_t>(z);
        if (glacierzone[k] == 0) continue;
        const double* b = &zoneblocks[k * kBlock];
        icemelt[k] = mean(b[kIceSum], b[kGlacierWeights]);
        firnmelt[k] = mean(b[kFirnSum], b[kGlacierWeights]);
        snowoutflow[k] = mean(b[kOutflow], b[kCellWeights]);
    }
}

// Runs once per step after AddZoneSums, as it advances the storages with that step's means. It has
// to come before EndStep of the glacier statistics, because it fills the runoff record.
void schneemodellklasse::GlacierRunoff() {
    // Each glacier zone's three means of the step (AddZoneSums) pass through their storages.
    zoneinfo* runoff = glacierzonesums[kGlacierRunoff].data();
    // Without the soil model there is no Qg; the runoff still goes to its statistic.
    float* q0 = qg != nullptr ? (*qg)[0].data() : nullptr;
    // The storages of every zone, in loops without branches that vectorise: zones without
    // glacier have means of 0, and their storages are never read.
    const std::size_t n = static_cast<std::size_t>(nzones) + 1;
    const auto update = [n](std::vector<float>& storage, const std::vector<float>& mean, double e) {
        float* s = storage.data();
        const float* m = mean.data();
        // Linear storage: with e = 0.9, content 10 and mean 20 the new content is 9 + 2 = 11.
        // Under a constant mean the content approaches that mean.
        for (std::size_t k = 1; k < n; ++k) s[k] = static_cast<float>(e * s[k] + (1 - e) * m[k]);
    };
    update(Qice_els, icemelt, eice);
    update(Qfirn_els, firnmelt, efirn);
    update(Qsnow_els, snowoutflow, esnow);
    const float* qi = Qice_els.data();
    const float* qf = Qfirn_els.data();
    const float* qs = Qsnow_els.data();
    for (const int z : glacierzonelist) {
        const float Q = qi[z] + qf[z] + qs[z];
        // A count and weight of 1 make the zone's mean equal to Q itself. The values are assigned
        // and not added, since the runoff exists once per zone and step.
        runoff[z].n = 1;
        runoff[z].sx = Q;
        runoff[z].RelCellSum = 1;
        // qgindex translates this model's zone into the soil model's zone and is filled by
        // SetTotalRunoffArrays together with qg. The entry in row 0 is overwritten, not added to.
        if (q0 != nullptr) q0[qgindex[static_cast<std::size_t>(z)]] = Q;
    }
}

void schneemodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    // Without a calendar date (a run without meteorological input) there are no seasons.
    if (!ModelDate::IsCalendarDate(day, month, year)) {
        log << "snow model skipped: no valid date\n" << std::flush;
        return;
    }
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    // The three seasonal factors are set once here, before the threads start; the row loop only
    // reads them.
    rmf = SeasonalRadiationMeltFactor(day, month);
    asnow = SeasonalSnowRadiationFactor(day, month);
    aice = SeasonalIceRadiationFactor(day, month);
    ComputeDaylightFractions();

    static constexpr Statistic kStepOrder[kStatistics] = {kStorage, kOutflow,  kMelt,     kSnowDays,
                                                          kSnowAge, kSnowfall, kRainfall, kAlbedoStat};
    for (Statistic k : kStepOrder) stats[k]->StartStep();
    for (auto& g : glacierstats)
        if (g) g->StartStep();
    for (int j = 1; j <= ntracers; ++j) tracerstates[static_cast<std::size_t>(j)].statistic->StartStep();

    // One more than the number of rows, because the rows are numbered from 1.
    ParallelErrors errors(static_cast<std::size_t>(geometry.nrows) + 1);
#pragma omp parallel
    compute_snow_rows(day, month, year, errors);
    // Stands after the parallel region and before the sums, so a step with a failed row adds
    // nothing to the statistics.
    errors.Rethrow();

    AddZoneSums();
    for (Statistic k : kStepOrder) stats[k]->EndStep(year, month, day, hour);
    if (glacierpart) {
        // The glacier statistics are closed after the snow statistics, because the runoff has to
        // be computed first and enters the third of them.
        GlacierRunoff();
        for (auto& g : glacierstats) g->EndStep(year, month, day, hour);
    }

    static constexpr Grid kOutputOrder[] = {kLiquid,   kDaysSnow,    kAge,      kSnowRate, kRainRate,
                                            kOutflowGrid, kMeltGrid, kFirnGrid, kIceGrid};
    for (Grid k : kOutputOrder)
        if (gridindex[k] != 0) UpdateGridinfoAggregates(gridindex[k]);
    // Liquid storage is updated in the loop above, solid and total storage are not: the mark
    // leaves them to WriteStorageGrids, which can then include changes made after this method.
    storagedue = true;
    for (int j = 1; j <= ntracers; ++j) {
        tracerstate& ts = tracerstates[static_cast<std::size_t>(j)];
        ts.statistic->EndStep(year, month, day, hour);
        UpdateGridinfoAggregates(ts.concstorindex);
    }
}

void schneemodellklasse::WriteStorageGrids() {
    if (flowcontrol == 0 || !storagedue) return;
    // Cleared at once, so a second call before the next step does nothing and the aggregates take
    // each step a single time.
    storagedue = false;
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* zone = (*zonegrid)[i];
        const float* solid = grids[kSolid][i];
        const float* liquid = grids[kLiquid][i];
        float* total = grids[kTotal][i];
        for (long j = std::max<long>(rowrange[i].first, 1); j <= rowrange[i].last; ++j)
            if (zone[j] != nodata) total[j] = solid[j] + liquid[j];
    }
    for (Grid k : {kTotal, kSolid})
        if (gridindex[k] != 0) UpdateGridinfoAggregates(gridindex[k]);
    if (glacierpart && gridindex[kSolid] != 0) {
        const gridinfo& solid = (*pool)[gridindex[kSolid]];
        const bool ownname = solid.writemode == 1 || solid.writemode == 3 || solid.writemode == 4;
        // The glacier storages are written exactly when the solid storage grid is due, so that
        // both files hold the state of the same time and can be read back together.
        if (ownname && IsOutputDue(solid)) {
            const EndOfRunFiles::Scope keep(IsEndOfRun());
            WriteGlacierStorages();
        }
    }
}

// One line per glacier zone: its code and the contents of its ice, firn and snow storages.
void schneemodellklasse::WriteGlacierStorages() const {
    // ReadGlacierStorages skips exactly one line, so the heading must stay a single line.
    std::string text = "glacier runoff storages: zone code, Qice_els, Qfirn_els, Qsnow_els (mm per step)\n";
    for (const int z : glacierzonelist) {
        const std::size_t k = static_cast<std::size_t>(z);
        // The zone's code is stored and not its index, so the file can still be matched if the
        // zones are numbered differently in the next run.
        text += std::to_string(static_cast<long>(zonetable[z].zonenwert));
        for (const float v : {Qice_els[k], Qfirn_els[k], Qsnow_els[k]}) {
            text += "\t";
            AppendStorageNumber(text, v);
        }
        text += "\n";
    }
    WriteEndOfRunText(glacierstoragefile, text);
}

// Every glacier zone must be stored once, with three finite values: a file of another zone set
// disagrees with the control file.
void schneemodellklasse::ReadGlacierStorages() {
    StorageReader in;
    if (!in.OpenState(glacierstoragefile, log, "glacier storages")) {
        // A missing file is no error: the storages keep the initial values ReadGlacierSettings
        // gave them.
        LogLine(log) << "no glacier storages " << glacierstoragefile << ": they start from [ice_firn]\n";
        return;
    }
    const auto fail = [&](const std::string& what) {
        LogLine(log) << "error reading glacier storages " << glacierstoragefile << ": " << what << "\n";
        // Leaves by an exception, so the code after a call of fail does not go on with values that
        // were not read.
        throw 71;
    };
    in.SkipLine();
    std::vector<int> seen(static_cast<std::size_t>(nzones) + 1, 0);
    // Reads as many records as there are glacier zones. As each code must belong to a glacier zone
    // and none may come twice, a loop that runs through has covered all of them.
    for (std::size_t n = 0; n < glacierzonelist.size(); ++n) {
        int code = 0;
        float v[3] = {0, 0, 0};
        if (!in.ReadInt(code)) {
            const std::string found = in.PeekToken();
            if (found.empty())
                fail(std::to_string(glacierzonelist.size()) + " glacier zones expected, " + std::to_string(n) +
                     " found");
            fail("zone code expected, found \"" + found + "\"");
        }
        // Infinite or undefined values are refused as well, because the recursion in GlacierRunoff
        // would carry them through all following steps.
        for (float& x : v)
            if (!in.ReadFloat(x) || !std::isfinite(x)) fail("storage of zone " + std::to_string(code) + " unreadable");
        const auto at = std::find_if(glacierzonelist.begin(), glacierzonelist.end(),
                                     [&](int z) { return static_cast<long>(zonetable[z].zonenwert) == code; });
        if (at == glacierzonelist.end()) fail("zone " + std::to_string(code) + " is no glacier zone");
        const std::size_t k = static_cast<std::size_t>(*at);
        // Compares the old value and then marks the zone, so the first record of a zone passes and
        // a second one fails.
        if (seen[k]++ != 0) fail("zone " + std::to_string(code) + " stored twice");
        Qice_els[k] = v[0];
        Qfirn_els[k] = v[1];
        Qsnow_els[k] = v[2];
    }
    int extra = 0;
    // The count above would not notice surplus records, so a further zone code after the last
    // expected one is an error too.
    if (in.ReadInt(extra)) fail("more zones than the glacier zones (" + std::to_string(glacierzonelist.size()) + ")");
}

// ---------------------------------------------------------------- end of run

void schneemodellklasse::FlushBuffers() {
    if (flowcontrol == 0) return;
    // The pointers are tested because a set-up that ended early, or a model without glaciers,
    // leaves some statistics unmade.
    for (auto& s : stats)
        if (s) s->FlushRows();
    for (auto& g : glacierstats)
        if (g) g->FlushRows();
    for (int j = 1; j <= ntracers; ++j) {
        tracerstate& ts = tracerstates[static_cast<std::size_t>(j)];
        if (ts.statistic) ts.statistic->FlushRows();
    }
}

void schneemodellklasse::ReleaseMemory() {
    for (int k = 0; k < kStatistics; ++k) {
        // The statistic is destroyed before its zone array is given up, as it was built on a
        // pointer into that array.
        if (stats[k]) stats[k]->Destroy();
        stats[k].reset();
        std::vector<zoneinfo>().swap(zonesums[k]);
    }
    static constexpr Grid kReleaseOrder[] = {kSolid, kDaysSnow,    kAge,      kSnowRate, kRainRate, kLiquid,
                                             kTotal, kOutflowGrid, kMeltGrid, kFirnGrid, kIceGrid};
    for (Grid k : kReleaseOrder) {
        FreeFloatMatrix(grids[k], 0, geometry.nrows, 0, geometry.ncols);
        // Index 0 marks grids that were not registered, such as the glacier grids in a run without
        // glaciers. Setting it back to 0 keeps a later call from releasing the entry again and
        // makes GetSolidSnowStorage return null.
        if (gridindex[k] != 0) ReleaseGridinfoEntry(gridindex[k]);
        gridindex[k] = 0;
    }
    // The glacier statistics were flushed by FlushBuffers; Destroy frees their register entries.
    for (int g = 0; g < kGlacierStatistics; ++g) {
        if (glacierstats[g]) glacierstats[g]->Destroy();
        glacierstats[g].reset();
        std::vector<zoneinfo>().swap(glacierzonesums[g]);
    }
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
    for (std::vector<float>* v : {&Qice_els, &Qfirn_els, &Qsnow_els, &icemelt, &firnmelt, &snowoutflow})
        std::vector<float>().swap(*v);
    std::vector<int>().swap(glacierzone);
    std::vector<int>().swap(qgindex);
    std::vector<int>().swap(glacierzonelist);
    landusegrids.clear();
    tracerlinks.clear();
    // Grid and runoff array belong to others, so the pointers are only dropped and nothing is
    // freed.
    correctiongrid = nullptr;
    qg = nullptr;
    // The base class comes last, because the steps above still use its geometry and pool entries.
    modelobject::ReleaseMemory();
}
