/*
 * Prepares a model run from the control file: compiles its symbols, reads settings, tables and
 * grids, and derives zone ranks, cell sizes, coordinates, slope, aspect and region weights.
 * RunInitStep does this one step per call until done is set, and later steps rely on members
 * filled by earlier ones. Grids belong to ownedgrids, while the shared pool holds plain pointers
 * to them under the same index. Failures are thrown as int error numbers. GetSettings then hands
 * out the results, partly as pointers into this object, and ReleaseMemory ends their life.
 */
#include "settings/defaultini.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <span>

#include "framework/ErrorNote.h"
#include "framework/FiniteFloat.h"
#include "framework/StringHelpers.h"
#include "framework/ZoneIndex.h"
#include "settings/CodeGridCheck.h"
#include "settings/ExternalCoupling.h"
#include "settings/RegressionRegions.h"
#include "settings/IrrigationTableReader.h"
#include "settings/LandUseTableReader.h"
#include "settings/MultiLayerTableReader.h"
#include "settings/OutputPathCheck.h"
#include "settings/SoilTableReader.h"
#include "settings/SymbolCompiler.h"
#include "settings/ZoneGridReader.h"

namespace {

// The code that logs this text appends the pool limit and the closing bracket.
const char* const kNoFreeGrid = "no free grid found in memory (at position ";

const char* const kOutputListOrder =
    "\nError in control file: order of subbasin codes in output_list!\n"
    "if output should be written for a specified set of subbasins,\n"
    "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
    "than the codes has to be arranged in ascendend order\n"
    ".look in [output_list]\n";

const char* const kGlacierZones =
    "error in subbasin codes with respect to the codes in the ice_firn_grid:\n"
    "glaciers (which have the codes 1 for ice and 2 for firn) have to be defined \n"
    "as an own subbasin (each glacier may ba a single subbasin or several \n"
    "glaciers may form a subbasin, this is free). It is not allowed that a \n"
    "glacier-subbasin (defined within the zone-grid!) has codes in the \n"
    "ice_firn_grid which are different from 1 (for ice) or 2 (for firn).\n"
    "It is also not allowed, that ice or firn in the glacier grid are somewhere\n"
    "outside of a glacier-subbasin (e.g., the matching cells in the zone grid and\n"
    "in the ice_firn_grid have to coincide).\n";

// Turns the radians that atan returns into degrees.
constexpr double kDegrees = 57.29577951307855;

// Refuses a value outside the range of int and then leaves target alone, so callers can keep a
// default.
bool ToInt(long long v, int& target) {
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    target = static_cast<int>(v);
    return true;
}

bool ReadIntToken(ControlFile& file, int& target) {
    long long v = 0;
    return file.ScanInteger(v) == 1 && ToInt(v, target);
}

bool ReadFloatToken(ControlFile& file, float& target) {
    double v = 0;
    // The range is tested on the double, before the cast to float, and target changes only on
    // success.
    if (file.ScanReal(v) != 1 || !IsFiniteFloat(v)) return false;
    target = static_cast<float>(v);
    return true;
}

// The next line of the file that holds anything but blanks, as a file of its own, so that the
// values of one entry never come from the line behind it.
ControlFile NextEntryLine(ControlFile& file) {
    std::string line;
    // ReadLine is tested first, so the end of the file also ends the search for a filled line.
    while (file.ReadLine(line) && line.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
    }
    ControlFile entry;
    entry.OpenText(line);
    return entry;
}

}  // namespace

defaultini::defaultini(int& status, std::ostream& logstream, const std::string& controlfile, int mode,
                       gridpool* poolref)
    : modelobject(logstream, controlfile) {
    // Errors do not leave the constructor: a thrown int becomes the status and anything else
    // becomes 103. The object exists either way, so the caller has to look at status before using
    // it.
    status = 0;
    try {
        log << "file defltqel, compiled at " << __DATE__ << ", " << __TIME__ << "\n";
        objectname = "defaults";
        tablemode = mode;
        pool = poolref;
        // One slot per pool entry, so that a grid has the same index in ownedgrids and in the
        // pool. The slots stay empty until OwnedGrid is asked for them.
        ownedgrids.resize(gridpool::kEntries);
        coupling = std::make_unique<ExternalCoupling>(*this);
        landuseparameters = std::make_unique<LandUseParameterGrids>(*this, landusetable, multilayertable, nfilled);
        step = 0;
    } catch (int e) {
        status = e;
    } catch (...) {
        status = 103;
    }
}

// Without ReleaseMemory (a start-up that failed), the pool is still left without references to
// the grids that go with this object.
defaultini::~defaultini() {
    if (!released) ReleasePoolEntries();
}

std::string defaultini::DerivedFileName(const std::string& source, const std::string& suffix) {
    const std::size_t dir = DirectoryPartLength(source);
    // The dot counts only behind the directory part. "grids/zone.asc" with ".$csx" gives
    // "grids/zone.$csx", while "run.1/zone" keeps its directory and becomes "run.1/zone.$csx".
    const std::size_t dot = source.find_last_of('.');
    if (dot != std::string::npos && dot >= dir) return source.substr(0, dot) + suffix;
    return source + suffix;
}

// ---------------------------------------------------------------- initialisation steps

void defaultini::RunInitStep(bool& done) {
    // Runs the current step and advances at the end, so a step that throws before that point keeps
    // its number. Steps 15 and 21 set the next number themselves and return early.
    done = false;
    if (step > kInitSteps) {
        done = true;
        return;
    }
    switch (step) {
        case 0:
            compiledname = controlfilepath;
            // The source is passed as a copy because the result is stored in controlfilepath
            // itself. From here on that member names the compiled file, for example "run.$$$" for
            // "run.ctl", and the later steps open that one.
            CompileSymbols(std::string(controlfilepath), controlfilepath);
            compiledname = controlfilepath;
            ReadOutputAndCoordinates(controlfilepath);
            // Minutes to hours: 30 gives 0.5.
            timeshift_hours = min_to_int_end / 60.0f;
            break;
        case 1:
            // The control file stays open from this step until the end of step 5, and the section
            // readers in between depend on that. Step 0 opened and closed it for itself.
            if (!controlfile.Open(controlfilepath)) {
                log << "Fehler beim Oeffnen " << controlfilepath << controlfile.Reason() << "\n";
                throw 28;
            }
            ReadGridSections();
            break;
        case 2:
            // Must come before the irrigation table of step 5, which is given days_per_month with
            // the February length set here.
            ReadModelTime();
            break;
        case 3:
            ReadMultiLayerLandUseTable();
            ReadLandUseTable();
            break;
        case 4:
            ReadSoilTable();
            break;
        case 5:
            irrigationswitch = 0;
            ReadIrrigationTable();
            ReadRadiationCorrection();
            CloseControlFile("Fehler beim schliessen ");
            break;
        case 6:
            // The grid pointers start as null, since several of them are filled only if the
            // control file supplies the grid or a later step derives it.
            zonegrid = elevation = soilstorage = nullptr;
            cellsizex = cellsizey = relcellarea = nullptr;
            // The header of this grid sets geometry, which the allocation of later grids and the
            // loops over their cells use.
            ReadZoneGrid();
            zonegrid = (*pool)[1].grid;
            break;
        case 7:
            // Entry 2 is the elevation model and the standard grids follow from 3. The pool gets
            // its pointer after the read, so a failed read leaves no pointer to a partly read
            // grid.
            for (int k = 2; k <= nstandard + 2; ++k) {
                gridinfo& e = (*pool)[k];
                FloatMatrix& grid = OwnedGrid(k);
                ReadGrid(e.filename, grid, e.fillcode, true, true);
                e.grid = &grid;
            }
            ReadVariableGrids();
            break;
        case 8: {
            const int k = FindGrid("RelCellArea");
            // Has to be noted before step 10, which registers a RelCellArea grid of its own when
            // none was supplied. After that the pool no longer tells the two cases apart.
            relcellareagiven = k != 0;
            relcellareaindex = k;
            relcellarea = k != 0 ? (*pool)[k].grid : nullptr;
            break;
        }
        case 9:
            // Ranking comes before the cell sizes are derived, so the weights are the supplied
            // RelCellArea or, with a null pointer, 1 for each cell.
            RankZones(relcellarea);
            break;
        case 10:
            DeriveCellSizes();
            break;
        case 11:
            CreateCoordinateGrids();
            break;
        case 12:
            elevation = (*pool)[2].grid;
            maxelevation = GetGridMaximum(2);
            break;
        case 13: {
            const int k = FindGrid("landuse");
            if (k == 0) break;  // no land-use grid: no layers to set up
            // Also sets landusegrid, which step 14 tests; without a land-use grid it is left alone
            // and step 14 does nothing.
            CheckLandUseCodes(k);
            if (!multilayertable.empty()) {
                CreateLandUseLayerGrids();
                // Position 0 of the table is not an entry, so the first entry, at 1, decides the
                // number of layers for the whole grid set.
                nlayers = multilayertable.size() > 1 ? multilayertable[1].layercount : 1;
            } else {
                // Layers are numbered from 1. Without a multi-layer table the land-use grid itself
                // serves as the only layer, and its pool entry is renamed to "landuse1" to match.
                landuselayers.assign(2, (*pool)[k].grid);
                (*pool)[k].name = StringPrintf("%s1", "landuse");
                nlayers = 1;
            }
            break;
        }
        case 14:
            if (landusegrid != nullptr) CreateLandUseParameterGrids(nlayers);
            break;
        case 15:
            // The next number is set before the work because this case returns without reaching
            // the increment below.
            step = 16;
            if (irrigationswitch != 0) {
                CheckIrrigationCodes(FindGrid("irrigation_codes"));
            } else {
                irrigationtable.clear();
                // Remembers that the table was emptied, so that LinkExternalReferences does not
                // check the irrigation grid against it.
                irrigationdropped = true;
            }
            return;
        case 16:
            CheckSoilCodes(FindGrid("soil_types"));
            break;
        case 17:
            break;
        case 18:
            ComputeSlopeAspect();
            break;
        case 19:
            // Needs the code map and the number of zones from step 9.
            CheckGlacierSubbasins();
            break;
        case 20:
            ReadRegionTransitionDistance();
            break;
        case 21:
            step = 22;
            return;
        case 22:
            ReadExternalCoupling();
            break;
        default:
            // Closes the control file only if a step has left it open, because closing failures
            // end the run with error 11.
            if (controlfile.IsOpen()) CloseControlFile("error closing ");
            reportinterval = 1;
            done = true;
            break;
    }
    ++step;
}

void defaultini::CloseControlFile(const char* message) {
    if (!controlfile.Close()) {
        log << message << controlfilepath << "\n";
        throw 11;
    }
}

// Hands over the results of the start-up. Table and zone pointers lead into vectors of this
// object, so they hold only until ReleaseMemory or a resize of those vectors. An empty table is
// passed as null.
void defaultini::GetSettings(globalsettings& out) {
    out.controlfile = controlfilepath;
    // The report interval passed on is outputcontrol, not the member reportinterval that the last
    // step sets to 1.
    out.reportinterval = outputcontrol;
    out.warnings = warnings;
    out.dischargeunit = dischargeunit;
    out.min_to_int_end = min_to_int_end;
    out.nmeteo = nmeteo;
    out.latitude = latitude;
    out.longitude = longitude;
    out.meridian = meridian;
    out.timeshift = datatimeshift;
    out.meteonames = meteonames;
    out.noutput = noutput;
    out.outputcodes = outputcodes;
    out.nfilled = nfilled;
    out.pool = pool;
    out.zonecodemap = zonecodemap;
    out.zonetable = zonetable;
    out.rowrange = rowrange;
    out.nzones = nzones;
    out.maxzonecode = maxzonecode;
    out.regiontable = regions.Table();
    out.nregions = regions.Count();
    out.maxregioncode = regions.MaxCode();
    out.regioncodemap = regions.CodeMap();
    out.geometry = geometry;
    out.start = startdate;
    out.end = enddate;
    out.landuse = landusetable.empty() ? nullptr : landusetable.data();
    out.soil = soiltable.empty() ? nullptr : soiltable.data();
    // Irrigation is passed on only in table mode 2, with the switch on and at least one element in
    // the table; otherwise the receiver gets null.
    out.irrigation =
        tablemode == 2 && irrigationswitch != 0 && !irrigationtable.empty() ? irrigationtable.data() : nullptr;
    out.multilayer = multilayertable.empty() ? nullptr : multilayertable.data();
    compiledname.clear();
    compiledname.shrink_to_fit();
}

// ---------------------------------------------------------------- symbols, time, output

void defaultini::CompileSymbols(const std::string& source, std::string& compiled) {
    compiled = SymbolCompiler::CompileSymbols(log, source);
}

// Reads a value that may be missing. The rest of the line is skipped in both cases, so a line
// without a usable number still counts as the line of this value. On false the target is
// unchanged.
bool defaultini::ReadOptional(int& target) {
    const bool ok = ReadIntToken(controlfile, target);
    controlfile.ReadRestOfLine(linebuffer);
    return ok;
}

bool defaultini::ReadOptional(float& target) {
    const bool ok = ReadFloatToken(controlfile, target);
    controlfile.ReadRestOfLine(linebuffer);
    return ok;
}

void defaultini::ReadOutputAndCoordinates(const std::string& path) {
    if (!controlfile.Open(path)) {
        log << "Fehler beim Oeffnen " << path << controlfile.Reason() << "\n";
        throw 28;
    }

    FindSection("[output_interval]", true);
    ReadValue(controlfile, "%d", outputcontrol, "output control", linebuffer);
    // The three values behind the output control are optional. Warnings fall back to 0 and the
    // minutes to 0, while dischargeunit keeps what it held before.
    warnings = 0;
    int value = 0;
    if (ReadOptional(value)) warnings = value == 0 ? 0 : 1;
    if (ReadOptional(value)) dischargeunit = value == 1 ? 1 : 0;
    float minutes = 0;
    // Zero and negative minutes count as not given.
    min_to_int_end = ReadOptional(minutes) && minutes > 0 ? minutes : 0;

    // The count's line is not skipped: a first code may stand behind the count.
    FindSection("[output_list]", true);
    int count = 0;
    // A count that cannot be read as a plain integer is read again from the same position by
    // ReadValue, in the way the other values are read.
    const std::size_t at = controlfile.Tell();
    if (!ReadIntToken(controlfile, count)) {
        controlfile.Seek(at);
        ReadValue(controlfile, "%d", count, "number of subbasins in output list", linebuffer);
    }
    // A negative count is taken as an empty list.
    noutput = count > 0 ? count : 0;
    // The codes are kept as they are read, so a count larger than the list fails at the first
    // missing code without taking memory for the count.
    outputcodes.assign(1, noutput);
    for (int i = 1; i <= noutput; ++i) {
        int code = 0;
        ReadValue(controlfile, "%d", code, "codes in output-list", linebuffer);
        outputcodes.push_back(code);
    }
    for (int i = 1; i < noutput; ++i) {
        // Equal neighbours fail too, so the list is strictly ascending: 3, 7, 9 passes and 3, 7, 7
        // ends with error 97. Position 0 holds the count and is not compared.
        if (outputcodes[static_cast<std::size_t>(i)] >= outputcodes[static_cast<std::size_t>(i) + 1]) {
            log << kOutputListOrder;
            throw 97;
        }
    }

    FindSection("[coordinates]", true);
    ReadValue(controlfile, "%f", latitude, "geographic latitude", linebuffer);
    ReadValue(controlfile, "%f", longitude, "geographic longitude", linebuffer);
    ReadValue(controlfile, "%f", meridian, "reference meridian", linebuffer);
    ReadValue(controlfile, "%f", datatimeshift, "time shift of data time to lokal time", linebuffer);

    FindSection("[meteo_data_count]", true);
    int m = 0;
    ReadValue(controlfile, "%d", m, "number of meteorological variables", linebuffer);
    nmeteo = m > 0 ? m : 0;
    FindSection("[meteo_names]", true);
    // Position 0 is a placeholder, so that the names are numbered from 1 to nmeteo.
    meteonames.assign(1, std::string());
    for (int i = 1; i <= nmeteo; ++i) {
        std::string name;
        ReadValue(controlfile, "%s", name, "name of meteorological variable ", linebuffer);
        meteonames.push_back(name);
    }

    if (!controlfile.Close()) {
        log << "error closing " << path << "\n";
        throw 11;
    }
}

void defaultini::ReadModelTime() {
    FindSection("[model_time]", true);
    Date end;
    // The values stand in the order hour, day, month, year, first for the start and then for the
    // end.
    ReadValue(controlfile, "%ld", startdate.hour, "starting hour in ", linebuffer);
    ReadValue(controlfile, "%ld", startdate.day, "starting day in ", linebuffer);
    ReadValue(controlfile, "%ld", startdate.month, "starting month in ", linebuffer);
    ReadValue(controlfile, "%ld", startdate.year, "starting year in ", linebuffer);
    ReadValue(controlfile, "%ld", end.hour, "end hour in ", linebuffer);
    ReadValue(controlfile, "%ld", end.day, "and day in ", linebuffer);
    ReadValue(controlfile, "%ld", end.month, "end month in ", linebuffer);
    ReadValue(controlfile, "%ld", end.year, "end year in ", linebuffer);

    // Years beyond four digits and hours that would overflow the date number are read errors.
    if (startdate.year < 0 || startdate.year > 9999) ControlFileError("starting year in ", objectname);
    if (end.year < 0 || end.year > 9999) ControlFileError("end year in ", objectname);
    // Half the range of long leaves room for adding the hours of the days to the hour without
    // overflow.
    constexpr long kHourLimit = std::numeric_limits<long>::max() / 2;
    if (startdate.hour < -kHourLimit || startdate.hour > kHourLimit) ControlFileError("starting hour in ", objectname);
    if (end.hour < -kHourLimit || end.hour > kHourLimit) ControlFileError("end hour in ", objectname);

    for (Date* d : {&startdate, &end}) {
        // Years up to 999 count from 1900, so 98 becomes 1998. The end year must be complete
        // before the leap-year test below.
        if (d->year <= 999) d->year += 1900;
        // The month is brought into 1 to 12 before it serves as an index of days_per_month.
        d->month = std::clamp(d->month, 1L, 12L);
    }
    // The end year alone decides February for the whole run.
    days_per_month[2] = ModelDate::IsLeapYear(end.year) ? 29 : 28;
    // Days are limited last, when the length of February is known. With a start on 29 February
    // 1996 and an end in 1997 the start day becomes 28.
    for (Date* d : {&startdate, &end}) d->day = std::clamp(d->day, 1L, static_cast<long>(days_per_month[d->month]));
    SetEndDate(end.year, end.month, end.day, end.hour);
}

void defaultini::ReadRadiationCorrection() {
    FindSection("[radiation_correction]", true);
    // Without a readable value the correction stays off, and ComputeSlopeAspect then returns at
    // once.
    topography = 0;
    if (!ReadOptional(topography)) topography = 0;
}

// ---------------------------------------------------------------- tables and code grids

void defaultini::ReadMultiLayerLandUseTable() {
    multilayertable = MultiLayerTableReader::ReadMultiLayerLandUseTable(*this, tablemode);
}

void defaultini::ReadLandUseTable() { landusetable = LandUseTableReader::ReadLandUseTable(*this, tablemode); }

void defaultini::ReadSoilTable() { soiltable = SoilTableReader::ReadSoilTable(*this, tablemode); }

void defaultini::ReadIrrigationTable() {
    irrigationtable = IrrigationTableReader::ReadIrrigationTable(*this, tablemode,
                                                                 std::span<const int, 13>(days_per_month),
                                                                 irrigationswitch);
}

void defaultini::CheckLandUseCodes(int k) {
    // A missing grid, given as 0, is no error: landusegrid then keeps its value and nothing is
    // checked.
    if (k == 0) return;
    gridinfo& e = (*pool)[k];
    landusegrid = e.grid;
    // The check gets the table as well as the zone grid and the row ranges, so zones must have
    // been ranked before.
    CodeGridCheck::CheckLandUseCodes(log, CodeGridCheck::Grid{*e.grid, e.filename, e.name, *zonegrid, rowrange, geometry},
                                     landusetable, multilayertable);
}

void defaultini::CheckSoilCodes(int k) {
    if (k == 0) return;
    gridinfo& e = (*pool)[k];
    // The pointer is kept for LinkExternalReferences, which later needs the grid together with the
    // size of its table.
    soilgrid = e.grid;
    CodeGridCheck::CheckSoilCodes(log, CodeGridCheck::Grid{*e.grid, e.filename, e.name, *zonegrid, rowrange, geometry},
                                  soiltable);
}

void defaultini::CheckIrrigationCodes(int k) {
    if (k == 0) return;
    gridinfo& e = (*pool)[k];
    // Set only when irrigation is on, since step 15 skips this method otherwise.
    irrigationgrid = e.grid;
    CodeGridCheck::CheckIrrigationCodes(
        log, CodeGridCheck::Grid{*e.grid, e.filename, e.name, *zonegrid, rowrange, geometry}, irrigationtable);
}

void defaultini::CreateLandUseLayerGrids() { landuseparameters->CreateLayerGrids(landuselayers); }

void defaultini::CreateLandUseParameterGrids(int layers) {
    try {
        landuseparameters->CreateParameterGrids(layers, landuselayers, startdate, LandUseFrame());
    } catch (int) {
        // The note about the failure is collected elsewhere and written to the log here; the error
        // number travels on unchanged to the caller.
        log << ErrorNote::Take();
        throw;
    }
}

void defaultini::UpdateLandUseParameters(long hour, long day, long month, long year, int minutes) {
    try {
        landuseparameters->Update(Date{hour, day, month, year}, minutes, LandUseFrame(), current);
    } catch (int) {
        log << ErrorNote::Take();
        throw;
    }
}

void defaultini::ContinueLandUseParameters() {
    // Tolerates an object whose constructor failed before the land-use parameters were created.
    if (!landuseparameters) return;
    try {
        landuseparameters->ContinueFrom(LandUseFrame());
    } catch (int) {
        log << ErrorNote::Take();
        throw;
    }
}

LandUseParameterGrids::Frame defaultini::LandUseFrame() const {
    // Built anew for each call, so that it carries the current row ranges and dates. Before
    // RankZones has run there are no row ranges to pass.
    return LandUseParameterGrids::Frame{rowrange, days_per_month, outputcontrol, timeshift_hours, startdate};
}

// ---------------------------------------------------------------- grid sections

FloatMatrix& defaultini::OwnedGrid(int k) {
    std::unique_ptr<FloatMatrix>& owned = ownedgrids[static_cast<std::size_t>(k)];
    // Created on first use. The matrix lives on the heap, so its address stays the same and the
    // pool can hold a plain pointer to it.
    if (!owned) owned = std::make_unique<FloatMatrix>();
    return *owned;
}

void defaultini::WriteDerivedGrid(int k) {
    // The name is remembered so that AddRunFiles can report the file as an output of the run.
    startfiles.push_back((*pool)[k].filename);
    WriteEntryOnce(k);
}

// Takes the first free pool entry for a grid that the program works out itself, allocates it and
// returns its index. The zone grid must have been read, since geometry gives the size. The caller
// fills the cells and then writes the grid with WriteDerivedGrid.
int defaultini::RegisterDerivedGrid(const std::string& filename, const std::string& name, const char* nofree) {
    const int k = pool->FirstWithoutFileName();
    if (k >= gridpool::kFull) {
        log << nofree << gridpool::kFull << ")\n";
        throw 12;
    }
    RegisterGrid(k, filename, nullptr, nullptr, 1, name, 0);
    // Counted before the allocation, so ReleasePoolEntries reaches the entry even if the
    // allocation fails.
    ++nfilled;
    FloatMatrix& grid = OwnedGrid(k);
    grid = matrix(1, geometry.nrows, 1, geometry.ncols);
    (*pool)[k].grid = &grid;
    return k;
}

void defaultini::ReadGridSections() {
    std::string name;
    FindSection("[zone_grid]", true);
    ReadValue(controlfile, "%s", name, " Name fuer ", linebuffer);
    // Entries 1 and 2 are fixed for the zone grid and the elevation model and are not counted in
    // nfilled, which is why ReleasePoolEntries adds 2.
    RegisterGrid(1, name, nullptr, nullptr, 1, "[zone_grid]", 0);
    FindSection("[elevation_model]", true);
    ReadValue(controlfile, "%s", name, " Name fuer ", linebuffer);
    RegisterGrid(2, name, nullptr, nullptr, 1, "[elevation_model]", 0);

    const std::string countkey = "Anzahl der Grids fuer ";
    FindSection("[standard_grids]", true);
    int n = 0;
    ReadValue(controlfile, "%d", n, countkey, linebuffer);
    if (n < 0) ControlFileError(countkey, objectname);
    // Tested before the first entry is registered, so j + 2 stays below the pool limit throughout
    // the loop.
    if (n + 2 >= gridpool::kFull) {
        log << kNoFreeGrid << gridpool::kFull << ")\n";
        throw 12;
    }
    for (int j = 1; j <= n; ++j) {
        std::string file;
        std::string id;
        int fillcode = 0;
        ControlFile entry = NextEntryLine(controlfile);
        // The three items are read from left to right, and the first one missing ends the reading
        // and makes the entry an error.
        const bool ok = entry.ScanString(file) == 1 && entry.ScanString(id) == 1 && ReadIntToken(entry, fillcode);
        if (!ok)
            ControlFileError(
                StringPrintf("\nFehler beim Lesen des Standard-Gridnamens oder des Groessenbezeichners %d in\n", j),
                objectname);
        // Only the description is stored now; the cells are read in step 7, when the zone grid has
        // set the geometry.
        RegisterGrid(j + 2, file, nullptr, nullptr, 1, id, 0);
        (*pool)[j + 2].fillcode = fillcode;
        ++nfilled;
    }
    nstandard = n;
}

void defaultini::ReadZoneGrid() {
    FloatMatrix& grid = OwnedGrid(1);
    // The reader fills both the matrix and geometry, and the pool gets its pointer only after it
    // has returned without an error.
    ZoneGridReader::Read(log, *this, (*pool)[1].filename, grid, geometry);
    (*pool)[1].grid = &grid;
}

void defaultini::ReadVariableGrids() {
    // Step 5 closed the control file, so it is opened again for this one section and closed at the
    // end.
    if (!controlfile.Open(controlfilepath)) {
        log << "error opening " << controlfilepath << controlfile.Reason() << "\n";
        throw 21;
    }
    const std::string countkey = " number of variable grids ";
    FindSection("[variable_grids]", true);
    int v = 0;
    ReadValue(controlfile, "%d", v, countkey, linebuffer);
    if (v < 0) ControlFileError(countkey, objectname);
    if (v > 0) {
        // Entries 1 to nstandard + 2 are filled at this point, so the variable grids start behind
        // them. Without variable grids the member is not set, and the loop over nvariable does not
        // use it.
        firstvariable = pool->FirstWithoutFileName();
        if (firstvariable >= gridpool::kFull || nstandard + 2 + v >= gridpool::kFull) {
            log << "no free grid found in memory (an Position " << gridpool::kFull << ")\n";
            throw 12;
        }
    }
    // Numbered from 1 like the variable grids themselves, with position 0 unused.
    variableread.assign(static_cast<std::size_t>(v) + 1, 0);
    const float nodata = geometry.nodata;
    for (int j = 1; j <= v; ++j) {
        const int k = nstandard + 2 + j;
        std::string file;
        std::string id;
        int fillcode = 0;
        float defaultvalue = 0;
        ControlFile entry = NextEntryLine(controlfile);
        const bool ok = entry.ScanString(file) == 1 && entry.ScanString(id) == 1 && ReadIntToken(entry, fillcode) &&
                        ReadFloatToken(entry, defaultvalue);
        if (!ok)
            ControlFileError(StringPrintf("\nfile for vargrid %d or the identifier or the fillcode or the defaultvalue "
                                          "(which is new in version 7.7) in ",
                                          j),
                             objectname);
        int writecode = 0;
        int readflag = 0;
        ReadValue(controlfile, "%d", writecode, "Writegrid for a variable grid ", linebuffer);
        ReadValue(controlfile, "%d", readflag, "Readgrid for a variable grid ", linebuffer);

        RegisterGrid(k, file, nullptr, nullptr, 1, id, writecode);
        // Counted as soon as the entry is registered, so that a failure further down still leads
        // to its release.
        ++nfilled;
        (*pool)[k].fillcode = fillcode;
        variableread[static_cast<std::size_t>(j)] = readflag;
        FloatMatrix& grid = OwnedGrid(k);
        // Only the flag 1 reads the file. With another flag the grid starts with the default value
        // inside the zones and with nodata outside.
        if (readflag == 1) {
            ReadGrid(file, grid, fillcode, true, true);
        } else {
            grid = matrix(1, geometry.nrows, 1, geometry.ncols);
            for (long r = 1; r <= geometry.nrows; ++r) {
                const float* z = (*zonegrid)[r];
                float* g = grid[r];
                for (long c = 1; c <= geometry.ncols; ++c) g[c] = z[c] > nodata ? defaultvalue : nodata;
            }
        }
        (*pool)[k].grid = &grid;
        // This grid is remembered by its identifier, because its position depends on the order in
        // the control file.
        if (id == "soil_storage") soilstorage = &grid;
    }
    nvariable = v;
    if (!controlfile.Close()) {
        log << "error closing " << controlfilepath << "\n";
        throw 11;
    }
}

void defaultini::WriteVariableGrids(long hour, long day, long month, long year) {
    current = Date{hour, day, month, year};
    // The variable grids lie next to each other in the pool, from firstvariable on.
    for (int j = 0; j < nvariable; ++j) UpdateGridinfoAggregates(firstvariable + j);
}

float defaultini::GetGridMaximum(int k) const {
    const FloatMatrix& grid = *(*pool)[k].grid;
    // The start value is also the result when no cell within the row ranges is larger.
    float maximum = -9999.0f;
    for (long r = 1; r <= geometry.nrows; ++r) {
        const RowRange& range = rowrange[r];
        // A row without a valid zone cell has the range 0 to -1 and is passed over.
        if (range.last < range.first) continue;
        const float* g = grid[r];
        for (long c = range.first; c <= range.last; ++c)
            if (g[c] > maximum) maximum = g[c];
    }
    return maximum;
}

// ---------------------------------------------------------------- zones and cell geometry

void defaultini::RankZones(const FloatMatrix* weights) {
    // Numbers the zones by code and sums up their cells in two passes: the first finds row ranges
    // and codes, the second adds the weights. The pointers that other methods use are set only at
    // the end, when nothing can fail any more.
    const std::string& zonefile = (*pool)[1].filename;
    log << "ranking zones from " << zonefile << " for " << objectname << "\n";
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    const FloatMatrix& zone = *zonegrid;

    // First pass: row ranges and the distinct codes in order of appearance.
    std::vector<int> seen(static_cast<std::size_t>(kMaxZoneCode) + 1, 0);
    std::vector<int> codes;
    // A row starts as empty, with the last column below the first, so that loops over the range do
    // nothing.
    rows.assign(static_cast<std::size_t>(nrows) + 1, RowRange{0, -1});
    rows[0] = RowRange{0, 0};
    int highest = 0;
    for (long r = 1; r <= nrows; ++r) {
        const float* z = zone[r];
        RowRange& range = rows[static_cast<std::size_t>(r)];
        for (long c = 1; c <= ncols; ++c) {
            if (z[c] == nodata) continue;
            if (range.first == 0) range.first = static_cast<int>(c);
            range.last = static_cast<int>(c);
            // Fractions are cut: 12.7 belongs to zone code 12.
            const float code = std::trunc(z[c]);
            // Written as a negation so that NaN fails too. The test must come before the cast and
            // the use as an index.
            if (!(code >= 0 && code <= static_cast<float>(kMaxZoneCode))) {
                log << "invalid zone code in " << zonefile << "!\n (codes has to be between 0 and " << kMaxZoneCode
                    << ")!\n";
                throw 3;
            }
            const int value = static_cast<int>(code);
            if (seen[static_cast<std::size_t>(value)] != 0) continue;
            if (static_cast<int>(codes.size()) >= kMaxZones) {
                log << "too much zones in " << zonefile << ", (max. " << kMaxZones << ")!\n";
                throw 4;
            }
            seen[static_cast<std::size_t>(value)] = 1;
            codes.push_back(value);
            highest = std::max(highest, value);
        }
    }

    // Zones 1..z in ascending order of their codes.
    std::sort(codes.begin(), codes.end());
    const int count = static_cast<int>(codes.size());
    zones.assign(static_cast<std::size_t>(count) + 1, zoneinfo{});
    codemap.assign(static_cast<std::size_t>(highest) + 1, 0);
    for (int k = 1; k <= count; ++k) {
        const int code = codes[static_cast<std::size_t>(k) - 1];
        zones[static_cast<std::size_t>(k)].zonenwert = code;
        codemap[static_cast<std::size_t>(code)] = k;
    }

    // Counting: every valid cell adds 1 and its weight.
    const std::string* weightfile = relcellareaindex != 0 ? &(*pool)[relcellareaindex].filename : &zonefile;
    for (long r = 1; r <= nrows; ++r) {
        const float* z = zone[r];
        const float* w = weights != nullptr ? (*weights)[r] : nullptr;
        for (long c = 1; c <= ncols; ++c) {
            if (z[c] == nodata) continue;
            // The lookup cannot miss, because the first pass has entered the code of each cell
            // that is not nodata.
            zoneinfo& record = zones[static_cast<std::size_t>(codemap[static_cast<std::size_t>(std::trunc(z[c]))])];
            float weight = 1.0f;
            if (w != nullptr) {
                weight = w[c];
                // The negation also catches NaN, so neither it nor a value of zero or below gets
                // into the sums.
                if (!(weight > 0)) {
                    log << "relative cell area is not above zero at row " << r << ", column " << c
                        << ",\nread from file " << *weightfile << "\n";
                    throw 64;
                }
            }
            record.sx += 1;
            record.n += weight;
            record.RelCellSum += weight;
        }
    }

    float sum = 0;
    for (int k = 1; k <= count; ++k) sum = static_cast<float>(sum + zones[static_cast<std::size_t>(k)].n);
    // Must be excluded before the division by sum that follows.
    if (count == 0 || sum == 0) {
        log << "all cells in the zone grid " << zonefile << " are NODATA!\n";
        throw 7;
    }
    for (int k = 1; k <= count; ++k) zones[static_cast<std::size_t>(k)].rel = zones[static_cast<std::size_t>(k)].n / sum;
    // Position 0 describes the whole area. With 400 cells of weight 1 and a cell size of 500 the
    // area is 100000000, stored as 100.
    const float area = geometry.cellsize * (sum * geometry.cellsize);
    zones[0].rel = static_cast<double>(area) / 1000000.0;

    // The pointers lead into the vectors, which therefore must not change their size while the
    // pointers are in use.
    zonetable = zones.data();
    zonecodemap = codemap.data();
    rowrange = rows.data();
    nzones = count;
    maxzonecode = highest;
}

// Completes the three grids CellSizeX, CellSizeY and RelCellArea from those supplied, using X * Y
// = c * c * R with the mean cell size c. Supplied grids are checked, and derived ones are
// registered and written.
void defaultini::DeriveCellSizes() {
    const std::string& zonefile = (*pool)[1].filename;
    cellsizexindex = FindGrid("CellSizeX");
    cellsizeyindex = FindGrid("CellSizeY");
    cellsizexgiven = cellsizexindex != 0;
    cellsizeygiven = cellsizeyindex != 0;
    const bool xgiven = cellsizexgiven;
    const bool ygiven = cellsizeygiven;
    const bool rgiven = relcellareagiven;
    // One size alone leaves two unknowns in the equation, so the area grid is needed with it.
    if (xgiven != ygiven && !rgiven) {
        log << "only the grid " << (xgiven ? "CellSizeX" : "CellSizeY")
            << " is given and no RelCellArea: the other cell size cannot be derived\n";
        throw 64;
    }
    if (pool->FirstWithoutFileName() >= gridpool::kFull) {
        log << kNoFreeGrid << gridpool::kFull << ")\n";
        throw 12;
    }
    // The flags were taken before this, since the index members are no longer 0 once a derived
    // grid is registered.
    if (!xgiven) cellsizexindex = RegisterDerivedGrid(DerivedFileName(zonefile, ".$csx"), "CellSizeX", kNoFreeGrid);
    if (!ygiven) cellsizeyindex = RegisterDerivedGrid(DerivedFileName(zonefile, ".$csy"), "CellSizeY", kNoFreeGrid);
    if (!rgiven) relcellareaindex = RegisterDerivedGrid(DerivedFileName(zonefile, ".$rca"), "RelCellArea", kNoFreeGrid);
    cellsizex = (*pool)[cellsizexindex].grid;
    cellsizey = (*pool)[cellsizeyindex].grid;
    relcellarea = (*pool)[relcellareaindex].grid;

    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    const float c = geometry.cellsize;
    const FloatMatrix& zone = *zonegrid;
    // With nothing supplied the relative area is 1, and the last branch below then gives cells of
    // the uniform size.
    if (!rgiven && !xgiven && !ygiven) {
        for (long r = 1; r <= nrows; ++r) {
            const float* z = zone[r];
            float* R = (*relcellarea)[r];
            for (long j = 1; j <= ncols; ++j) R[j] = z[j] != nodata ? 1.0f : nodata;
        }
    }

    log << "Checking cell sizes for variable Cells...\n";
    const std::string& xfile = (*pool)[cellsizexindex].filename;
    const std::string& yfile = (*pool)[cellsizeyindex].filename;
    const std::string& rfile = (*pool)[relcellareaindex].filename;
    for (long r = 1; r <= nrows; ++r) {
        const float* z = zone[r];
        float* X = (*cellsizex)[r];
        float* Y = (*cellsizey)[r];
        float* R = (*relcellarea)[r];
        for (long j = 1; j <= ncols; ++j) {
            if (z[j] == nodata) {
                // Nodata of the zone grid is carried into all three grids, supplied ones included,
                // so that they cover the same cells.
                X[j] = Y[j] = R[j] = nodata;
                continue;
            }
            if (xgiven && !(X[j] > 0)) {
                log << "cell size in x direction is zero at row " << r << ", column " << j << ",\nread from file "
                    << xfile << "\n";
                throw 64;
            }
            if (ygiven && !(Y[j] > 0)) {
                log << "cell size in y direction is zero at row " << r << ", column " << j << ",\nread from file "
                    << yfile << "\n";
                throw 64;
            }
            if (xgiven && ygiven) {
                // Sizes of 50 and 200 with a mean size of 100 give a relative area of 1.
                const float derived = X[j] * Y[j] / (c * c);
                if (!rgiven) {
                    R[j] = derived;
                } else if (std::fabs(R[j] - derived) > 0.00001f) {
                    log << "Cell size Y (" << Y[j] << ", from " << yfile << ") times\ncell size X (" << X[j]
                        << ", from " << xfile << ") \ndivided by the mean cell area is " << derived
                        << " and differs from \nthe relative grid cell size " << R[j] << " (from " << rfile
                        << ") by more than 0.001%%\n";
                }
            } else if (xgiven) {
                // With c = 100, a relative area of 1 and a width of 50, the height is 200.
                Y[j] = c * (c * R[j]) / X[j];
            } else if (ygiven) {
                X[j] = c * (c * R[j]) / Y[j];
            } else {
                // Without either size the cell is taken as square: c = 100 and a relative area of
                // 0.25 give 50 for both.
                X[j] = std::sqrt(c * c * R[j]);
                Y[j] = X[j];
            }
        }
    }

    // Written only after the loop has filled them; supplied grids are not written back.
    if (!rgiven) WriteDerivedGrid(relcellareaindex);
    if (!xgiven) WriteDerivedGrid(cellsizexindex);
    if (!ygiven) WriteDerivedGrid(cellsizeyindex);
}

// ---------------------------------------------------------------- coordinates, slope, aspect

void defaultini::CreateCoordinateGrids() {
    const std::string& zonefile = (*pool)[1].filename;
    coordxindex = RegisterDerivedGrid(DerivedFileName(zonefile, ".$cx"), "CoordX", kNoFreeGrid);
    coordyindex = RegisterDerivedGrid(DerivedFileName(zonefile, ".$cy"), "CoordY", kNoFreeGrid);
    coordx = (*pool)[coordxindex].grid;
    coordy = (*pool)[coordyindex].grid;

    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    const float cellsize = geometry.cellsize;
    const float xll = geometry.xll;
    const float yll = geometry.yll;
    FloatMatrix& X = *coordx;
    FloatMatrix& Y = *coordy;
    for (long r = 1; r <= nrows; ++r) {
        float* x = X[r];
        float* y = Y[r];
        // Rows are numbered from the top, so the last row lies at yll. With 3 rows, a cell size of
        // 100 and yll = 0, row 1 gets 200 and row 3 gets 0.
        const float rowy = static_cast<float>(nrows - r) * cellsize + yll;
        for (long c = 1; c <= ncols; ++c) {
            x[c] = static_cast<float>(c - 1) * cellsize + xll;
            y[c] = rowy;
        }
    }

    // Variable cell sizes: coordinates accumulate from the bottom row and the first column.
    if (FindGrid("RelCellArea") != 0) {
        auto size = [&](const FloatMatrix* grid, long r, long c) {
            if (grid == nullptr) return cellsize;
            const float v = (*grid)[r][c];
            // A cell without a size counts with the uniform one, so the sums run on across gaps.
            return v > nodata ? v : cellsize;
        };
        const int first = rowrange[nrows].first;
        // In the bottom row the sums start at the first valid cell, whose regular coordinate is
        // the anchor. The columns left of it, and a bottom row without valid cells, keep the
        // regular values.
        if (first >= 1) {
            float* x = X[nrows];
            for (long c = first + 1; c <= ncols; ++c) x[c] = x[c - 1] + size(cellsizex, nrows, c - 1);
        }
        // Goes upwards because each row needs the finished y values of the row below: a cell at y
        // = 0 that is 50 high puts the one above it at 50.
        for (long r = nrows - 1; r >= 1; --r) {
            float* x = X[r];
            float* y = Y[r];
            const float* below = Y[r + 1];
            x[1] = xll;
            for (long c = 2; c <= ncols; ++c) x[c] = x[c - 1] + size(cellsizex, r, c - 1);
            for (long c = 1; c <= ncols; ++c) y[c] = below[c] + size(cellsizey, r + 1, c);
        }
    }

    // Nodata is entered last. Entered earlier, it would be added into the coordinates of the cells
    // above.
    const FloatMatrix& zone = *zonegrid;
    for (long r = 1; r <= nrows; ++r) {
        const float* z = zone[r];
        float* x = X[r];
        float* y = Y[r];
        for (long c = 1; c <= ncols; ++c)
            if (z[c] == nodata) x[c] = y[c] = nodata;
    }
    WriteDerivedGrid(coordxindex);
    WriteDerivedGrid(coordyindex);
}

// Gives the cell the mean of its valid neighbours among the eight around it, so 10 and 20 give 15.
// Neighbours outside the grid or with nodata are left out, and without a valid one the cell keeps
// its value.
void defaultini::FillCellFromNeighbours(long row, long col, FloatMatrix& grid) {
    static constexpr int kSteps[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
    const float nodata = geometry.nodata;
    float sum = 0;
    int count = 0;
    for (const auto& s : kSteps) {
        const long r = row + s[0];
        const long c = col + s[1];
        if (r < 1 || r > geometry.nrows || c < 1 || c > geometry.ncols) continue;
        const float v = grid[r][c];
        if (v == nodata) continue;
        sum += v;
        ++count;
    }
    if (count > 0) grid[row][col] = sum / static_cast<float>(count);
}

void defaultini::ComputeSlopeAspect() {
    if (topography == 0) return;
    // This is the name under which ReadGridSections registers entry 2.
    const int ke = FindGrid("[elevation_model]");
    if (ke == 0) return;
    aspectindex = FindGrid("slope_aspect");
    slopeindex = FindGrid("slope_angle");
    const bool doslope = slopeindex == 0;
    const bool doaspect = aspectindex == 0;
    // If both grids are supplied they are only linked. If one is supplied, just the other is
    // calculated and the supplied one is left unchanged.
    if (!doslope && !doaspect) {
        slopeangle = (*pool)[slopeindex].grid;
        slopeaspect = (*pool)[aspectindex].grid;
        return;
    }
    const std::string& demfile = (*pool)[ke].filename;
    if (doslope)
        slopeindex = RegisterDerivedGrid(DerivedFileName(demfile, ".$sl"), "slope_angle",
                                         "no free grid found in memeory (at position ");
    if (doaspect)
        aspectindex = RegisterDerivedGrid(DerivedFileName(demfile, ".$ex"), "slope_aspect",
                                          "Kein freies Grid mehr in <gridinfo> gefunden (an Position ");
    slopeangle = (*pool)[slopeindex].grid;
    slopeaspect = (*pool)[aspectindex].grid;
    log << "calculating the lokal topography (aspect, slope ...).. \n";

    const FloatMatrix& z = *(*pool)[ke].grid;
    const long nrows = geometry.nrows;
    const long ncols = geometry.ncols;
    const float nodata = geometry.nodata;
    FloatMatrix* computed[2] = {doslope ? slopeangle : nullptr, doaspect ? slopeaspect : nullptr};
    for (FloatMatrix* g : computed) {
        if (g == nullptr) continue;
        // The differences below need a neighbour on each side, so the border is marked as nodata
        // here and filled from its neighbours at the end.
        for (long c = 1; c <= ncols; ++c) (*g)[1][c] = (*g)[nrows][c] = nodata;
        for (long r = 1; r <= nrows; ++r) (*g)[r][1] = (*g)[r][ncols] = nodata;
    }

    // Opposite neighbours are two cells apart, so their height difference is divided by twice the
    // cell size.
    const float d = geometry.cellsize + geometry.cellsize;
    for (long r = 2; r < nrows; ++r) {
        const float* north = z[r - 1];
        const float* here = z[r];
        const float* south = z[r + 1];
        float* S = doslope ? (*slopeangle)[r] : nullptr;
        float* A = doaspect ? (*slopeaspect)[r] : nullptr;
        for (long c = 2; c < ncols; ++c) {
            if (north[c] == nodata || here[c - 1] == nodata || here[c + 1] == nodata || south[c] == nodata) {
                if (S != nullptr) S[c] = nodata;
                if (A != nullptr) A[c] = nodata;
                continue;
            }
            // Positive gx means rising to the right, and positive gy, in the next line, rising to
            // the top of the grid.
            const float gx = (here[c + 1] - here[c - 1]) / d;
            const float gy = (north[c] - south[c]) / d;
            if (S != nullptr) {
                if (gx == 0 && gy == 0) {
                    S[c] = 0;
                } else {
                    // A gradient of 1 gives a slope of 45 degrees.
                    const float rise = std::atan(std::sqrt(gy * gy + gx * gx));
                    S[c] = static_cast<float>(static_cast<double>(rise) * kDegrees);
                }
            }
            if (A != nullptr) {
                if (gx == 0) {
                    // Treated apart because the quotient below would divide by zero. Ground rising
                    // to the top faces the other way, hence 180; level ground gets 0.
                    A[c] = gy > 0 ? 180.0f : 0.0f;
                } else {
                    const float angle = std::atan(gy / gx);
                    const float side = gx / std::fabs(gx);
                    // The side adds or takes 90 degrees because atan cannot tell left from right.
                    // Ground rising to the right gives 0 + 180 + 90 = 270, ground rising to the
                    // left 90, and gx = gy > 0 gives -45 + 180 + 90 = 225.
                    A[c] = static_cast<float>(static_cast<double>(angle) * -kDegrees + 180.0 +
                                              static_cast<double>(side) * 90.0);
                }
            }
        }
    }

    // Border cells and gaps next to missing elevations, closed from the top left.
    for (long r = 1; r <= nrows; ++r) {
        const float* here = z[r];
        for (long c = 1; c <= ncols; ++c) {
            if (here[c] == nodata) continue;
            // Filled in place, so a value closed here counts for the cells that follow. The order
            // of the loops is therefore part of the result.
            if (doaspect && (*slopeaspect)[r][c] == nodata) FillCellFromNeighbours(r, c, *slopeaspect);
            if (doslope && (*slopeangle)[r][c] == nodata) FillCellFromNeighbours(r, c, *slopeangle);
        }
    }

    if (doaspect) WriteDerivedGrid(aspectindex);
    if (doslope) WriteDerivedGrid(slopeindex);
}

// ---------------------------------------------------------------- regression regions

void defaultini::ReadRegionTransitionDistance() {
    // Cleared before the search, so that without a region grid no old regions or pointers remain.
    regions.Reset();
    regiongrid = nullptr;
    for (int s = 0; s < 4; ++s) regiongrids[s] = weightgrids[s] = nullptr;
    const int k = FindGrid("regression_regions");
    if (k == 0) return;

    if (!controlfile.Open(controlfilepath)) {
        log << "error opening " << controlfilepath << controlfile.Reason() << "\n";
        throw 21;
    }
    FindSection("[region_transition_distance]", true);
    ReadValue(controlfile, "%lf", transitiondistance, "transition distance (if using a region grid) ", linebuffer);
    CloseControlFile("error closing ");

    // The number of regions is known only after ranking, and it decides how many grids are created
    // below.
    RankRegions(k);
    const int n = regions.Count();
    const std::string& file = (*pool)[k].filename;
    std::vector<int> created;
    // A grid the control file already supplies under the derived name is used as supplied:
    // the weights are then worked out in a scratch grid that is neither kept nor written.
    FloatMatrix scratch[5];
    int nscratch = 0;
    auto derive = [&](const char* suffix, const char* name) {
        if (FindGrid(name) != 0) {
            FloatMatrix& g = scratch[nscratch++];
            g = matrix(1, geometry.nrows, 1, geometry.ncols);
            return &g;
        }
        const int e = RegisterDerivedGrid(DerivedFileName(file, suffix), name, kNoFreeGrid);
        created.push_back(e);
        return (*pool)[e].grid;
    };
    weightgrids[1] = derive(".$w1", "regression_weights1");
    // At most three pairs of region and weight are kept. The first region grid is the one
    // supplied, so only its weights are derived; two regions add one pair and three or more add
    // two.
    if (n > 1) {
        regiongrids[2] = derive(".$r2", "regression_regions2");
        weightgrids[2] = derive(".$w2", "regression_weights2");
    }
    if (n > 2) {
        regiongrids[3] = derive(".$r3", "regression_regions3");
        weightgrids[3] = derive(".$w3", "regression_weights3");
    }
    ComputeRegionWeights();
    // The files are written after the weights have been calculated, and only for the grids
    // registered here.
    for (int e : created) WriteDerivedGrid(e);
}

void defaultini::RankRegions(int k) {
    const gridinfo& e = (*pool)[k];
    regiongrid = e.grid;
    regions.Rank(log, *regiongrid, e.filename, objectname, *zonegrid, geometry);
}

void defaultini::ComputeRegionWeights() {
    // Does nothing until a region grid is ranked and the first weight grid exists.
    if (regiongrid == nullptr || weightgrids[1] == nullptr) return;
    regions.ComputeWeights(log, transitiondistance, *regiongrid, regiongrids, weightgrids, *zonegrid, rowrange,
                           geometry);
}

void defaultini::CheckGlacierSubbasins() {
    int k = 1;
    while (k < gridpool::kFull && !(*pool)[k].filename.empty() && (*pool)[k].name != "ice_firn") ++k;
    if (k >= gridpool::kFull || (*pool)[k].filename.empty()) {
        // A run without an ice grid is allowed: the message is logged and the check is left out.
        log << "ice-grid not found in memory (at position " << k << ")\n";
        return;
    }
    icefirn = (*pool)[k].grid;
    const FloatMatrix& ice = *icefirn;
    const FloatMatrix& zone = *zonegrid;
    const float nodata = geometry.nodata;
    auto zoneof = [&](float value) { return ZoneIndex(codemap.data(), maxzonecode, value); };
    // Two passes are needed, since the first glacier cell of a zone may come after cells of the
    // same zone without ice. This pass marks the zones that hold a cell with ice or firn.
    std::vector<char> glacier(static_cast<std::size_t>(nzones) + 1, 0);
    for (long r = 1; r <= geometry.nrows; ++r) {
        const float* z = zone[r];
        const float* g = ice[r];
        for (long c = 1; c <= geometry.ncols; ++c)
            if (z[c] > nodata && g[c] > 0) glacier[static_cast<std::size_t>(zoneof(z[c]))] = 1;
    }
    for (long r = 1; r <= geometry.nrows; ++r) {
        const float* z = zone[r];
        const float* g = ice[r];
        for (long c = 1; c <= geometry.ncols; ++c) {
            if (!(z[c] > nodata) || glacier[static_cast<std::size_t>(zoneof(z[c]))] == 0) continue;
            // Each cell of a marked zone must hold a code from 1 to 2. A zone with one cell of 2
            // and another of 0 ends the run with error 59.
            if (!(g[c] >= 1 && g[c] <= 2)) {
                log << kGlacierZones;
                throw 59;
            }
        }
    }
}

// ---------------------------------------------------------------- end of run

void defaultini::ReleaseMemory() {
    // The partner's side and the end stack are dealt with first, while grids and tables still
    // exist. Clearing a table before WriteEndStack would take data away from objects that were
    // given it.
    coupling->Release();
    landuseparameters->WriteEndStack();
    multilayertable.clear();
    landusetable.clear();
    soiltable.clear();
    irrigationtable.clear();
    landuselayers.clear();
    variableread.clear();

    ReleasePoolEntries();
    landuseparameters->Release();
    zonegrid = elevation = soilstorage = nullptr;
    cellsizex = cellsizey = relcellarea = nullptr;
    coordx = coordy = slopeangle = slopeaspect = icefirn = nullptr;
    landusegrid = soilgrid = irrigationgrid = nullptr;

    rows.clear();
    codemap.clear();
    regions.Reset();
    regiongrid = nullptr;
    for (int s = 0; s < 4; ++s) regiongrids[s] = weightgrids[s] = nullptr;
    zones.clear();
    zonecodemap = nullptr;
    zonetable = nullptr;
    rowrange = nullptr;
    modelobject::ReleaseMemory();
    // Set last, so that if a step above throws, the destructor still releases the pool entries.
    released = true;
}

// Every grid this object put into the pool is freed once, here.
void defaultini::ReleasePoolEntries() {
    // nfilled leaves out entries 1 and 2, so 5 standard, 2 variable and 3 derived grids reach up
    // to entry 12. The limit keeps the index below the full mark of the pool.
    const int last = std::min(nfilled + 2, gridpool::kFull - 1);
    for (int k = 1; k <= last && pool != nullptr; ++k) {
        // The matrix is freed first and the pointer in the pool is cleared right after, so no
        // entry keeps pointing to freed memory. An empty slot is no problem for reset.
        ownedgrids[static_cast<std::size_t>(k)].reset();
        (*pool)[k].grid = nullptr;
        ReleaseGridinfoEntry(k);
    }
}

// ---------------------------------------------------------------- external coupling

void defaultini::ReadExternalCoupling() { coupling->Read(controlfilepath); }

// This and the following queries pass straight on to coupling without a null test, so they need an
// object whose constructor gave status 0.
bool defaultini::IsExternalCouplingOn() const { return coupling->IsOn(); }
std::string defaultini::GetWaitSemaphoreName() const { return coupling->WaitSemaphoreName(); }
std::string defaultini::GetInformSemaphoreName() const { return coupling->InformSemaphoreName(); }
std::string defaultini::GetInformSemaphoreContent() const { return coupling->InformSemaphoreContent(); }
long defaultini::GetExternalWaitInterval() const { return coupling->WaitInterval(); }
char defaultini::GetExternalGridMode() const { return coupling->GridMode(); }
bool defaultini::HasGWTableExtern() const { return coupling->HasGWTableExtern(); }
int defaultini::GetExternalTimeStep() const { return coupling->ExternalTimeStep(); }

// The code grids hold table positions from start-up on; the partner's values in them are checked
// against the same tables.
void defaultini::LinkExternalReferences(std::vector<statinfo>* reg, int capacity) {
    // Position 0 of the tables is not an entry, so a table of 5 elements allows positions up to 4.
    auto entries = [](const auto& table) { return table.empty() ? 0L : static_cast<long>(table.size()) - 1; };
    std::vector<ExternalCoupling::PositionGrid> positions;
    auto add = [&](const FloatMatrix* grid, long count, float freeupto) {
        if (grid == nullptr) return;
        // A grid is entered once, with the limits of its first mention. Without a multi-layer
        // table layer 1 is the land-use grid itself and is skipped here the second time.
        for (const ExternalCoupling::PositionGrid& p : positions)
            if (p.grid == grid) return;
        positions.push_back(ExternalCoupling::PositionGrid{grid, count, freeupto});
    };
    // Below any finite value, so no position in these grids is exempt from the check.
    const float none = -std::numeric_limits<float>::infinity();
    // With a multi-layer table the land-use grid holds positions of that table, and the layer
    // grids further down hold those of the land-use table.
    add(landusegrid, multilayertable.empty() ? entries(landusetable) : entries(multilayertable), none);
    add(soilgrid, entries(soiltable), none);
    // Positions up to 0 are exempt here, unlike in the land-use and soil grids.
    if (irrigationswitch != 0 && !irrigationdropped) add(irrigationgrid, entries(irrigationtable), 0.0f);
    // In the vegetation layer grids a position not above nodata is a cell without that layer.
    for (std::size_t k = 1; k < landuselayers.size(); ++k)
        add(landuselayers[k], entries(landusetable), geometry.nodata);
    coupling->Link(reg, capacity, nzones, positions);
}

void defaultini::ReadExternalGrids(long year, long month, long day, long hour) {
    coupling->ReadGrids(year, month, day, hour);
}

void defaultini::AccumulateExternalOutputs() { coupling->Accumulate(); }

void defaultini::WriteExternalOutputs(long day, long month, long year, bool dayended, bool monthended,
                                      bool yearended) {
    coupling->Write(day, month, year, dayended, monthended, yearended);
}

// Reports the files of the run to the check, inputs as well as outputs. It relies on the finished
// start-up, because the grid counts and the names of the derived files are collected there.
void defaultini::AddRunFiles(OutputPathCheck& check) const {
    for (int k = 1; k <= nstandard + 2; ++k) check.AddInput((*pool)[k].filename);
    for (int j = 1; j <= nvariable; ++j) {
        const int k = nstandard + 2 + j;
        // A variable grid is an input only if it was read from its file; one started from the
        // default value is left out.
        if (variableread[static_cast<std::size_t>(j)] == 1) check.AddInput((*pool)[k].filename, k);
    }
    if (coupling) coupling->AddRunFiles(check);
    // The grids written once at start-up.
    for (const std::string& f : startfiles)
        check.AddSharedOutput(f, OutputPathCheck::kGridOpenError, check.NewOwner());
    if (landuseparameters) {
        for (const std::string& f : landuseparameters->StartFiles())
            check.AddSharedOutput(f, OutputPathCheck::kGridOpenError, check.NewOwner());
        const std::string end = landuseparameters->EndStackFile();
        // An empty name means that no end stack is to be written.
        if (!end.empty()) check.AddOutput(end, OutputPathCheck::kGridOpenError, check.NewOwner());
    }
}
