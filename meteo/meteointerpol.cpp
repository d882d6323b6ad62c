/*
 * Turns the records of one meteorological variable (station files, regression files or a list of
 * grids) into a result grid per time step. The constructor reads the control section and leaves
 * the first record in place; a step is then InterpolateTimeStep for the current record, followed
 * by AdvanceTimeStep for the next. The cell values come from the method object in cellmethod,
 * while limits, scenarios, replacement counts and zonal statistics are handled here. The date in
 * current must agree with the caller's, and dataend, once 1, stops further reading. Rows can run
 * in parallel on buffers of their own thread.
 */
#include "meteo/meteointerpol.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <new>
#include <ostream>

#include "framework/LogLine.h"
#include "framework/ParallelErrors.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "meteo/Anisotropy.h"
#include "meteo/BilinearMethod.h"
#include "meteo/GridListMethod.h"
#include "meteo/IdwMethod.h"
#include "meteo/IdwRegressionMethod.h"
#include "meteo/NearestMethod.h"
#include "meteo/RegressionMethod.h"
#include "meteo/SplineMethod.h"
#include "meteo/TokenCursor.h"

namespace {

const char* const kDashes = "-----------------------------------------------------------------------------";

bool SameDate(const Date& a, const Date& b) { return BufferedRecordReader::SameDate(a, b); }

}  // namespace

// ---------------------------------------------------------------- construction

meteointerpol::meteointerpol(int& st, std::ostream& logstream, std::vector<statinfo>* reg, int capacity,
                             const std::string& name, const globalsettings& settings, int poolindex)
    : modelobject(logstream, settings.controlfile), registry(reg), registrycapacity(capacity) {
    st = 0;
    // An object whose constructor throws gets no destructor call, while its matrices are destroyed
    // with the members: their pool entries have to be released here, or they would point to freed
    // grids. The caller gets the code both in st and as the exception, and a thrown 0 becomes 103,
    // so that a failure does not look like success.
    try {
        Construct(name, settings, poolindex);
    } catch (int e) {
        st = e != 0 ? e : 103;
        ReleasePoolEntries();
        throw st;
    } catch (const std::bad_alloc&) {
        log << "Speicherbelegungsfehler in " << objectname << " (1)\n";
        st = 1;
        ReleasePoolEntries();
        throw 1;
    } catch (...) {
        st = 103;
        ReleasePoolEntries();
        throw 103;
    }
}

meteointerpol::~meteointerpol() = default;

// Later parts rest on earlier ones: the section gives method, file names and nodata,
// BuildDescription makes sure that there is a method, station data come before meshes and rotated
// coordinates, and Bind comes last.
void meteointerpol::Construct(const std::string& name, const globalsettings& settings, int poolindex) {
    log << "file meteoint, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    // The name is set before the first look-up, so that a missing grid names the variable.
    objectname = name;
    min_to_int_end = settings.min_to_int_end;
    geometry = settings.geometry;
    reportinterval = settings.reportinterval;
    noutput = settings.noutput;
    outputcodes = settings.outputcodes;
    // Element 0 carries noutput, so the vector needs at least one element.
    if (outputcodes.empty()) outputcodes.assign(1, 0);
    outputcodes[0] = noutput;
    pool = settings.pool;
    resultindex = poolindex;
    zonecodemap = settings.zonecodemap;
    zonetable = settings.zonetable;
    rowrange = settings.rowrange;
    nzones = settings.nzones;
    maxzonecode = settings.maxzonecode;
    regiontable = settings.regiontable;
    nregions = settings.nregions;
    maxregioncode = settings.maxregioncode;
    regioncodemap = settings.regioncodemap;
    startdate = settings.start;
    SetEndDate(settings.end.year, settings.end.month, settings.end.day, settings.end.hour);
    if (pool != nullptr) {
        zonegrid = (*pool)[1].grid;
        elevation = (*pool)[2].grid;
    }

    if (FindGrid("RelCellArea") == 0) {
        log << "\n-----------------------------------------------------------\nQuenor-VAK no longer works without a "
               "RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso please "
               "contact the author.\n-----------------------------------------------------------\n\n";
        throw 74;
    }
    relcellarea = (*pool)[FindGridOrFail("RelCellArea")].grid;
    coordx = (*pool)[FindGridOrFail("CoordX")].grid;
    coordy = (*pool)[FindGridOrFail("CoordY")].grid;
    // Unrotated cell coordinates by default; with an anisotropy ratio below 1
    // BuildRotatedCellCoordinates points them to grids of its own.
    interpx = coordx;
    interpy = coordy;

    const bool regions = regioncodemap != nullptr && nregions > 0;
    // One regression set per region, or a single set without regions. Sets count from 1, so
    // regsets gets an unused element 0.
    nsets = regions ? nregions : 1;
    if (regions) {
        static const char* const kRegionGrids[4] = {"", "regression_regions", "regression_regions2",
                                                    "regression_regions3"};
        static const char* const kWeightGrids[4] = {"", "regression_weights1", "regression_weights2",
                                                    "regression_weights3"};
        // Region and weight grids have names for the first three sets; a grid that is not in the
        // pool leaves a null pointer.
        for (int s = 1; s <= 3 && s <= nsets; ++s) {
            const int kr = FindGrid(kRegionGrids[s]);
            const int kw = FindGrid(kWeightGrids[s]);
            regiongrids[s] = kr != 0 ? (*pool)[kr].grid : nullptr;
            weightgrids[s] = kw != 0 ? (*pool)[kw].grid : nullptr;
        }
    }

    // Two entries even when the method reads one file: the description and the scratch size look
    // at both.
    stations.resize(2);
    regsets.resize(static_cast<std::size_t>(nsets) + 1);

    ReadControlSection();
    // Has to follow ReadControlSection, which reads nodata and derives missingvalue from it.
    for (StationDataFile& f : stations) f.SetValueRange(nodata, missingvalue);

    result = matrix(0, geometry.nrows, 0, geometry.ncols);
    RegisterGrid(resultindex, resultfile, &result, nullptr, 1, objectname, writecode);
    // From here on a failure has to release the entry, which ReleasePoolEntries knows by this
    // flag.
    resultregistered = true;
    // Rows in parallel: each thread touches its rows' pages first.
    const long nrows = geometry.nrows;
    const bool large = static_cast<double>(nrows) * geometry.ncols >= 65536;
#pragma omp parallel for schedule(runtime) if (large)
    for (long i = 1; i <= nrows; ++i) std::fill(result[i] + 1, result[i] + geometry.ncols + 1, geometry.nodata);

    if (SzenUse == 1 && (SzenMeth == 5 || SzenMeth == 6)) {
        // The first free entry behind the result grid: the entry after it when the pool is filled
        // without gaps, and never an entry that another grid holds.
        const int k = pool->FirstWithoutName();
        if (k >= gridpool::kFull) {
            log << "no more free grids in memeory, (max. " << gridpool::kFull << ")!\n";
            throw 12;
        }
        // The grid of the starting month is loaded now; UpdateScenario compares later months with
        // scalingmonth and reloads on a change.
        scalingmonth = static_cast<int>(startdate.month);
        scalingname = "scalinggrid_" + objectname;
        const std::string& file = scalingfiles.at(static_cast<std::size_t>(scalingmonth));
        ReadGrid(file, scalinggrid, 1, true, true);
        RegisterGrid(k, file, &scalinggrid, nullptr, 1, scalingname, 0);
        scalingindex = k;
    }

    // Marks no date: with nodata 9999 each part becomes -10000, which matches no step until a
    // start date has been located.
    const long notadate = -nodataint - 1;
    for (StationDataFile& f : stations) f.filedate = Date{notadate, notadate, notadate, notadate};
    current = Date{notadate, notadate, notadate, notadate};
    dataend = 0;

    // Throws 53 when CreateMethod made no method, so the code below may use cellmethod without a
    // test.
    BuildDescription();

    int status = 0;
    // Holds nzones + 1 entries, index 0 included. The statistic gets a pointer to this copy, and
    // ReleaseMemory clears it after the statistic is gone.
    statzones.assign(zonetable, zonetable + nzones + 1);
    stat = std::make_unique<zonalstatistic>(status, log, relcellarea, geometry.nrows, geometry.ncols,
                                            statzones.data(), nzones, statcode, 3, statfile, noutput, outputcodes);
    if (status != 0) throw status;
    stat->WriteHeader(description, "", registry, registrycapacity);

    if (IsStationMethod()) {
        // Each file goes through the same order: stations, comparison with the first file, start
        // date, buffer. The station counts and coordinates read here are used by the preparations
        // that follow the loop.
        for (int k = 0; k < nfiles; ++k) {
            ReadStationDescription(k);
            if (k >= 1) stations[static_cast<std::size_t>(k)].CheckSameStations(log, stations[0]);
            LocateStartDate(k);
            stations[static_cast<std::size_t>(k)].SetUpBuffer();
        }
        EstimateMeshOrientation();
        // Degrees to radians: 45 becomes 0.785. The rotated grids and the stations are prepared
        // with the angle in radians, so the conversion has to come before them.
        slope = static_cast<float>(static_cast<double>(slope) * 0.017453292519944444);
        BuildRotatedCellCoordinates();
        PrepareAnisotropy();
        CheckIdwWeight();
        ComputeStationSpacing();
        const InterpolationMethod::Mesh m = cellmethod->StationsAsMesh();
        if (m == InterpolationMethod::Mesh::kBilinearMesh) PrepareBilinearLookup(nfiles);
        if (m == InterpolationMethod::Mesh::kSplineMesh) PrepareSplineMesh(0);
        // The first file sets the date; AdvanceTimeStep compares the others with it.
        current = stations[0].filedate;
    }
    if (cellmethod->RegressionSets() != InterpolationMethod::Sets::kNoSets) {
        for (int r = 1; r <= nsets; ++r) {
            OpenRegressionFile(r);
            regsets[static_cast<std::size_t>(r)].SetUpBuffer();
        }
    }
    if (cellmethod->ReadsGrids()) {
        LocateStartDateInGridList();
        // A grid list fills no station file; 0 keeps InterpolateTimeStep from looking for a shared
        // station value.
        stations[0].allequal = 0;
        current = gridlist.filedate;
    }
    // Bound last, when grids, files and coordinates have their final state.
    cellmethod->Bind(Inputs());
}

// Runs while the section is read, before result is allocated and before mesh and splines are
// built, so a method's constructor may not use their contents yet. Methods 5 and 6 share a class,
// as do 7 and 8; the last argument tells them apart.
void meteointerpol::CreateMethod() {
    switch (method) {
        case 1:
            cellmethod = std::make_unique<IdwMethod>();
            break;
        case 2:
            cellmethod = std::make_unique<RegressionMethod>();
            break;
        case 3:
            cellmethod = std::make_unique<IdwRegressionMethod>();
            break;
        case 4:
            cellmethod = std::make_unique<NearestMethod>(nearest);
            break;
        case 5:
        case 6:
            cellmethod = std::make_unique<BilinearMethod>(mesh, method == 6);
            break;
        case 7:
        case 8:
            cellmethod = std::make_unique<SplineMethod>(spline, geometry, result, spline2, method == 8);
            break;
        case 9:
            cellmethod = std::make_unique<GridListMethod>(result, geometry.nodata);
            break;
        default:
            // Reported with the description, after the rest of the section has been read.
            cellmethod.reset();
            break;
    }
}

void meteointerpol::MethodNotAvailable() const {
    log << "interpolation method " << method << " is not available in this version\n";
    throw 900;
}

// Cleans up after a failed construction. An entry is released just where one was taken, and
// indices and flag are reset, so a second call does nothing. The pool may still be null when the
// failure came early.
void meteointerpol::ReleasePoolEntries() {
    if (pool == nullptr) return;
    if (scalingindex > 0) ReleaseGridinfoEntry(scalingindex);
    if (resultregistered) ReleaseGridinfoEntry(resultindex);
    if (rotxindex > 0) ReleaseGridinfoEntry(rotxindex);
    if (rotyindex > 0) ReleaseGridinfoEntry(rotyindex);
    scalingindex = rotxindex = rotyindex = -1;
    resultregistered = false;
}

// ---------------------------------------------------------------- the section

void meteointerpol::ReadControlSection() {
    if (!controlfile.Open(controlfilepath)) {
        log << "error opening " << controlfilepath << controlfile.Reason() << "\n";
        throw 28;
    }
    FindSection("[" + objectname + "]", true);
    ReadValue(controlfile, "%d", method,
              "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 "
              "[SPLINERES] 9 [ReadGrid] for ",
              linebuffer);
    CreateMethod();
    // The method is read first because it decides how many station lines follow. An unknown number
    // still takes one line, so that the section can be read to its end before BuildDescription
    // reports it.
    nfiles = cellmethod ? cellmethod->StationFiles() : 1;
    for (int k = 0; k < nfiles; ++k) ReadStationLine(k);
    // One file name per set is expected whatever the method, even if it uses no regression.
    for (int r = 1; r <= nsets; ++r)
        ReadValue(controlfile, "%s", regsets[static_cast<std::size_t>(r)].file, "name of the regression file in ",
                  linebuffer);
    ReadValue(controlfile, "%s", resultfile, "name of the result grid in ", linebuffer);
    ReadValue(controlfile, "%d", writecode, "grid write code for result grid in ", linebuffer);
    ReadValue(controlfile, "%f", scaling, "scaling factor for ", linebuffer);
    ReadTwoValues(controlfile, "%s%d", statfile, statcode, "name of the statistic result file in ", linebuffer);
    ReadValue(controlfile, "%f", nodata, "nodata value in ", linebuffer);
    // The integer part marks dates that are none; it must exist as an integer.
    if (!(std::fabs(nodata) < 2147483647.0f)) ControlFileError("nodata value in ", objectname);
    // The check above is written as a negation so that NaN is refused as well; converting a value
    // outside the range of int would be undefined.
    nodataint = static_cast<long>(static_cast<int>(nodata));
    // Just outside the valid range: with nodata 9999 it is -10000, while station values count as
    // valid from -9999 upwards.
    missingvalue = -nodata - 1;
    ReadValue(controlfile, "%f", idwweight, "idw-weight in ", linebuffer);
    ReadValue(controlfile, "%f", idwfraction, "fraction of idw on weighted interpolation (method 3)", linebuffer);
    // In mode 2000 this becomes a square at the end of the section: 5000 turns into 25000000.
    // CheckIdwWeight and BuildDescription take the root to get the distance back.
    ReadValue(controlfile, "%f", maxdistance, "maximum distance in ", linebuffer);
    ReadValue(controlfile, "%f", slope, "slope of the main axis of the anisotropy ellipse in ", linebuffer);
    ReadValue(controlfile, "%f", ratio, "anisotropy b/a in ", linebuffer);
    ReadValue(controlfile, "%f", lowerlimit, "lower limit of results in ", linebuffer);
    ReadValue(controlfile, "%f", lowerreplace, "lower replacement for limit-exceeding results in ", linebuffer);
    ReadValue(controlfile, "%f", upperlimit, "upper limit of results in ", linebuffer);
    ReadValue(controlfile, "%f", upperreplace, "upper replacement for limit-exceeding results in ", linebuffer);
    ReadValue(controlfile, "%d", SzenUse, "SzenUse in ", linebuffer);
    if (SzenUse == 1) {
        ReadValue(controlfile, "%d", SzenMeth, "SzenMeth in ", linebuffer);
        if (SzenMeth == 5 || SzenMeth == 6) {
            // Thirteen strings, so that the month is the index; element 0 stays empty.
            scalingfiles.assign(13, std::string());
            for (int m = 1; m <= 12; ++m) {
                std::string& file = scalingfiles[static_cast<std::size_t>(m)];
                // The names end with the section: a section head is no name.
                if (controlfile.ScanString(file) != 1 || file.front() == '[') {
                    log << "error in the control file: scenariogrid for month " << m << " in " << objectname
                        << " not found!\nThere have to be exactly 12 filenames after the sceario application "
                           "mode\nreferring to each of the 12 months if using scenario method 5.\nHowever, if "
                           "methods 0..4 are used, NO FILENAMES are allowed there\n (for backwards compatibility "
                           "reasons)\n";
                    throw 17;
                }
                // Leaves the line, so that a remark behind the name is not taken for the next
                // month's file.
                controlfile.ReadRestOfLine(linebuffer);
            }
        } else {
            ReadValue(controlfile, "%d", SzenNum, "SzenNum in ", linebuffer);
            if (SzenNum < 0) ControlFileError("SzenNum in ", objectname);
            scenariotable.Read(controlfile, log, *this, objectname, SzenNum, SzenMeth);
        }
    }
    // The maximum distance is compared with squared distances wherever the weight selects 1/d^2.
    if (IdwMode(idwweight) == 2000) maxdistance = maxdistance * maxdistance;
    if (!controlfile.Close()) {
        log << "error closing " << controlfilepath << "\n";
        throw 11;
    }
}

// Refuses exponents whose weights leave single precision. With D = 100000 m a weight of 8 gives
// 1e-40 at the far end, below FLT_MIN (about 1.18e-38), and throws 17; the highest weight accepted
// there is about 7.6. It needs the station coordinates, so it runs after ReadStationDescription.
void meteointerpol::CheckIdwWeight() const {
    if (!cellmethod->WeighsDistances()) return;
    // The distances run from 1 m (a station on the point) to the diagonal of the box that holds
    // the grid and every station, or the maximum distance where that is shorter.
    double x0 = geometry.xll, y0 = geometry.yll;
    double x1 = x0 + static_cast<double>(geometry.ncols) * geometry.cellsize;
    double y1 = y0 + static_cast<double>(geometry.nrows) * geometry.cellsize;
    int n = 0;
    for (int k = 0; k < nfiles; ++k) {
        const StationDataFile& f = stations[static_cast<std::size_t>(k)];
        n = std::max(n, f.n);
        for (int i = 1; i <= f.n; ++i) {
            x0 = std::min(x0, f.x[static_cast<std::size_t>(i)]);
            x1 = std::max(x1, f.x[static_cast<std::size_t>(i)]);
            y0 = std::min(y0, f.y[static_cast<std::size_t>(i)]);
            y1 = std::max(y1, f.y[static_cast<std::size_t>(i)]);
        }
    }
    const int mode = IdwMode(idwweight);
    const double reach = mode == 2000 ? std::sqrt(static_cast<double>(maxdistance)) : maxdistance;
    const double D = std::max(1.0, std::min(std::hypot(x1 - x0, y1 - y0), reach));
    // Exponent of the distance: 2 and 1 for the two special modes, otherwise the weight itself.
    const double e = mode == 2000 ? 2.0 : mode == 1000 ? 1.0 : static_cast<double>(idwweight);
    // At a distance of 1 the weight is 1 whatever the exponent, and without stations there is
    // nothing to check.
    if (D <= 1 || n < 1) return;
    // The farthest station's weight keeps the sum normal; the nearest ones' sum stays finite.
    const double far = std::pow(D, -e);
    // A positive exponent makes far weights tiny, a negative one makes them large: then the sum of
    // n stations at that distance, n * D^-e, must stay within FLT_MAX.
    if ((e <= 0 || far >= FLT_MIN) && (e >= 0 || n * far <= FLT_MAX)) return;
    const double lowest = -std::log(FLT_MAX / n) / std::log(D);
    const double highest = std::log(1 / FLT_MIN) / std::log(D);
    log << "idw-weight in " << objectname << ": " << idwweight
        << " gives weights beyond single precision over the distances of 1 m to " << D
        << " m of the grid and its stations; accepted here: " << lowest << " to " << highest << "\n";
    throw 17;
}

// Takes the first token as the file name and keeps the whole line without its line end. The key
// AdditionalColumns= may stand anywhere in the line; without it the count is 0.
void meteointerpol::ReadStationLine(int k) {
    StationDataFile& f = stations[static_cast<std::size_t>(k)];
    std::string line;
    controlfile.ReadLine(line);
    TokenCursor cursor(line);
    std::string_view token;
    if (!cursor.Next(token)) {
        log << "error reading station data file name nr. " << k << " for interpolation of " << objectname << "\n";
        throw 49;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    f.line = line;
    f.file = std::string(token);
    f.additional = 0;
    static const std::string kKey = "AdditionalColumns=";
    const std::size_t at = line.find(kKey);
    if (at != std::string::npos) {
        const std::string rest = line.substr(at + kKey.size());
        char* stop = nullptr;
        // strtol would skip blanks behind the equals sign, hence the test of rest[0] below. An
        // overflowing number comes back as the largest long and is refused too; the bound leaves
        // room to add 4 in an int.
        const long v = std::strtol(rest.c_str(), &stop, 10);
        // A count that is no number or below 0 would shift every value of the file.
        if (stop == rest.c_str() || TokenCursor::IsBlank(rest[0]) || v < 0 || v > std::numeric_limits<int>::max() - 4)
            ControlFileError("AdditionalColumns= in ", objectname);
        f.additional = static_cast<int>(v);
    }
}

void meteointerpol::BuildDescription() {
    if (!cellmethod) {
        log << "error! interpolation method has to range from 1..9 (here: " << method << ")\n";
        throw 53;
    }
    const double shown =
        IdwMode(idwweight) == 2000 ? std::sqrt(static_cast<double>(maxdistance)) : static_cast<double>(maxdistance);
    MethodDescription d;
    d.name = objectname;
    d.zonefile = (*pool)[1].filename;
    d.controlfile = controlfilepath;
    for (int k = 0; k < 2; ++k) {
        d.files[k] = stations[static_cast<std::size_t>(k)].file;
        d.additional[k] = std::to_string(stations[static_cast<std::size_t>(k)].additional);
    }
    d.weight = StringPrintf("%4.1f", static_cast<double>(idwweight));
    d.distance = StringPrintf("%8.0f", shown);
    d.fraction = StringPrintf("%4.1f", static_cast<double>(idwfraction));
    for (int r = 1; r <= nsets; ++r) d.sets.push_back(regsets[static_cast<std::size_t>(r)].file);
    description = cellmethod->Describe(d);
}

// ---------------------------------------------------------------- station data files

void meteointerpol::NextStationRecord(int k) {
    // Once the end has been found, no file is read further and the last record stays in place.
    if (dataend != 0) return;
    if (!stations[static_cast<std::size_t>(k)].Next(log, enddatenumber)) dataend = 1;
}

// ---------------------------------------------------------------- regression files and grid lists

void meteointerpol::OpenRegressionFile(int r) {
    RegressionFile& s = regsets[static_cast<std::size_t>(r)];
    s.SetMissingValue(missingvalue);
    // The date found becomes the current one; where station files are in use as well, it replaces
    // theirs.
    current = s.LocateStartDate(log, objectname, startdate);
}

void meteointerpol::NextRegressionRecord(int r) {
    // Method 3 leaves the end to the station files.
    if (r == 1 && cellmethod->RegressionSets() == InterpolationMethod::Sets::kLeadingSets &&
        ModelDate::Number(current) >= enddatenumber) {
        dataend = 1;
        return;
    }
    if (dataend != 0) return;
    // Next gets current to update it, which is how AdvanceTimeStep sees the date of the set.
    if (!regsets[static_cast<std::size_t>(r)].Next(log, current)) dataend = 1;
}

void meteointerpol::ReadNextGridName() {
    if (dataend != 0) return;
    if (!gridlist.Next(log, enddatenumber)) dataend = 1;
}

// ---------------------------------------------------------------- interpolation set-up

void meteointerpol::BuildRotatedCellCoordinates() {
    // A ratio of 1 or more (or NaN) means no rotation here, and the plain coordinates stay in use.
    if (!(ratio < 1) || !IsStationMethod()) return;
    // Each grid takes the first free entry, so that neither overwrites a grid of the pool.
    const std::string xname = "CoordXRot_" + objectname;
    const std::string yname = "CoordYRot_" + objectname;
    for (int axis = 0; axis < 2; ++axis) {
        const int k = pool->FirstWithoutName();
        if (k >= gridpool::kFull) {
            log << "no more free grids in memeory, (max. " << gridpool::kFull << ")!\n";
            throw 12;
        }
        FloatMatrix& g = axis == 0 ? rotx : roty;
        g = matrix(0, geometry.nrows, 0, geometry.ncols);
        const std::string& name = axis == 0 ? xname : yname;
        // Registered before the next pass asks for a free entry; otherwise both axes could get the
        // same one.
        RegisterGrid(k, name, &g, nullptr, 1, name, 0);
        (axis == 0 ? rotxindex : rotyindex) = k;
    }
    Anisotropy(static_cast<double>(slope), geometry).RotateCells(*coordx, *coordy, rotx, roty);
    // The interpolation now measures in rotated coordinates, whereas coordx and coordy still serve
    // the scenarios and the nearest-station lookup.
    interpx = &rotx;
    interpy = &roty;
}

// Clears the rotated coordinates of both files first, so that a file which is not prepared holds
// null. Needs the stations already read and slope in radians.
void meteointerpol::PrepareAnisotropy() {
    idwmode = IdwMode(idwweight);
    for (int k = 0; k < static_cast<int>(stations.size()); ++k) {
        StationDataFile& f = stations[static_cast<std::size_t>(k)];
        f.xr = nullptr;
        f.yr = nullptr;
        if (k < nfiles && IsStationMethod()) Anisotropy::PrepareStations(log, f, slope, ratio, geometry);
    }
}

// ---------------------------------------------------------------- the time step

void meteointerpol::UpdateScenario() {
    if (SzenUse != 1) return;
    if (SzenMeth == 5 || SzenMeth == 6) {
        // A month is read once: going from March to April frees the old grid and loads the next
        // one into the same pool entry, while further April steps return here.
        if (current.month == scalingmonth) return;
        scalingmonth = static_cast<int>(current.month);
        FreeFloatMatrix(scalinggrid, 1, geometry.nrows, 1, geometry.ncols);
        ReleaseGridinfoEntry(scalingindex);
        const std::string& file = scalingfiles.at(static_cast<std::size_t>(scalingmonth));
        {
            // The read ends with the default action; the time loop needs the handler back.
            SigintScope guard(sigint_arm);
            ReadGrid(file, scalinggrid, 1, true, true);
        }
        RegisterGrid(scalingindex, file, &scalinggrid, nullptr, 1, scalingname, 0);
        return;
    }
    scenariotable.Update(current.month, current.day, days_per_month);
}

// Brings the station lookups up to date before the parallel loop. The part that depends on the
// cells is set up once, at the first use; the values of the stations change with each record and
// are passed in by Update.
void meteointerpol::PrepareStationLookups() {
    const double minvalid = -static_cast<double>(nodata);
    if (cellmethod->UsesIdwTiles()) {
        if (idwtiles.size() < static_cast<std::size_t>(nfiles)) idwtiles.resize(static_cast<std::size_t>(nfiles));
        const InverseDistance idw = Weighting();
        for (int k = 0; k < nfiles; ++k) {
            StationTiles& t = idwtiles[static_cast<std::size_t>(k)];
            if (!t.IsSetUp()) t.SetUp(*interpx, *interpy, *zonegrid, rowrange, geometry);
            t.Update(stations[static_cast<std::size_t>(k)], idw, minvalid, ratio < 1);
        }
    }
    gathernearest = false;
    if (!cellmethod->UsesNearestStations() || stations[0].allequal != 0) return;
    if (!nearest.IsSetUp()) nearest.SetUp(*coordx, *coordy, *zonegrid, rowrange, geometry);
    nearest.Update(stations[0], nodata);
    // Scenarios can differ from cell to cell, so one finished value per station does not fit them,
    // and the rows go through InterpolateRow instead.
    gathernearest = SzenUse != 1;
    if (!gathernearest) return;
    // The value of a cell depends on its station only: scaled and limited once per code.
    NearestStations::FinishedValues(stations[0], missingvalue, Limits(), geometry.nodata, nearesttable);
    // Which limit replaced the value of each code, for the counts of the step.
    const StationDataFile& f = stations[0];
    const ValueLimits limits = Limits();
    // Codes run from 1 to n + 1: code 1 stands for a missing value and code c for station c - 1.
    // With 3 stations that makes codes 1 to 4, with element 0 unused.
    nearestlimits.assign(static_cast<std::size_t>(f.n) + 2, 0);
    for (int c = 1; c <= f.n + 1; ++c) {
        LimitCounts one;
        limits.Apply(c >= 2 ? static_cast<float>(f.values[static_cast<std::size_t>(c - 1)]) : missingvalue, one);
        // -1 for the lower limit, 1 for the upper, 0 for a value left as it was.
        nearestlimits[static_cast<std::size_t>(c)] = one.lower != 0 ? -1 : one.upper != 0 ? 1 : 0;
    }
}

// Asks the method for one row of values, then applies limits and scenario and stores the results.
// It writes to the given buffers and to row i of result, so different rows can run at the same
// time if each thread brings its own buffers.
void meteointerpol::InterpolateRow(long i, double* s, double* weights, float* values, unsigned char* answers,
                                   unsigned char* warnings, int& nwarnings, LimitCounts& limited) const {
    MethodRow row;
    row.i = i;
    row.first = rowrange[i].first;
    row.last = rowrange[i].last;
    if (row.last < row.first) return;
    row.nod = geometry.nodata;
    row.zone = (*zonegrid)[i];
    row.ix = (*interpx)[i];
    row.iy = (*interpy)[i];
    row.mx = (*coordx)[i];
    row.my = (*coordy)[i];
    row.elev = elevation != nullptr ? (*elevation)[i] : nullptr;
    row.result = result[i];
    row.allequal = stations[0].allequal != 0;
    row.shared = allequalvalue;
    row.s = s;
    row.weights = weights;
    const float nod = geometry.nodata;
    const float* zone = row.zone;
    float* res = result[i];
    if (row.allequal && !(allequalvalue >= -nodata) && cellmethod->TakesSharedValue()) {
        // No valid station: every cell keeps its value.
        for (long j = row.first; j <= row.last; ++j)
            if (zone[j] == nod) res[j] = nod;
        return;
    }
    // The method fills values and, per cell, answer bits: one says that there is a value, the
    // other that no station was reached.
    cellmethod->Row(row, values, answers);

    const float* mx = row.mx;
    const float* my = row.my;
    const bool warn = warnings != nullptr;
    const bool scenarios = SzenUse == 1;
    const bool adds = SzenMeth == 1 || SzenMeth == 6;
    const ValueLimits limits = Limits();
    for (long j = row.first; j <= row.last; ++j) {
        if (zone[j] == nod) {
            res[j] = nod;
            continue;
        }
        const unsigned char answer = answers[j];
        if (warn && (answer & InterpolationMethod::kUnreached) != 0) {
            warnings[j] = 1;
            ++nwarnings;
        }
        // Without a value the cell keeps what result already holds.
        if ((answer & InterpolationMethod::kValue) == 0) continue;
        // Limits come first and the scenario is not limited again: a value cut to 100 with an
        // additive scenario of 5 ends at 105.
        float v = limits.Apply(values[j], limited);
        if (scenarios) {
            const float sc = ScenarioValueAt(static_cast<int>(i), static_cast<int>(j), mx[j], my[j]);
            v = adds ? v + sc : v * sc;
        }
        res[j] = v;
    }
}

// Runs after the parallel loop, so the messages come in the order of rows and columns. The flags
// are cleared on the way, because interpolate_rows allocates them once and relies on zeros at the
// next step.
void meteointerpol::WriteWarnings(const std::vector<int>& counts) {
    const std::size_t stride = static_cast<std::size_t>(geometry.ncols) + 1;
    const char* const lead = cellmethod->WarningLead();
    for (long i = 1; i <= geometry.nrows; ++i) {
        if (counts[static_cast<std::size_t>(i)] == 0) continue;
        unsigned char* flags = warnflags.data() + static_cast<std::size_t>(i) * stride;
        const float* ix = (*interpx)[i];
        const float* iy = (*interpy)[i];
        for (long j = rowrange[i].first; j <= rowrange[i].last; ++j) {
            if (flags[j] == 0) continue;
            flags[j] = 0;
            log << lead << static_cast<double>(ix[j]) << ", y=" << static_cast<double>(iy[j])
                << " no station within the specified search radius!\n";
        }
    }
}

// Sets up one buffer slice per thread, runs the rows and returns the number of warnings per row.
// Buffers grow when needed and are otherwise kept from step to step. Thread t works from t *
// stride on: with a stride of 101, thread 2 begins at element 202.
std::vector<int> meteointerpol::interpolate_rows(bool warn) {
    const int threads = std::max(1, omp_get_max_threads());
    // Stations count from 1, so the larger of the two counts plus one slot is enough for either
    // file.
    scratchstride = static_cast<std::size_t>(std::max(stations[0].n, stations[1].n)) + 1;
    if (scratch.size() < scratchstride * static_cast<std::size_t>(threads))
        scratch.assign(scratchstride * static_cast<std::size_t>(threads), 0.0);
    const std::size_t stride = static_cast<std::size_t>(geometry.ncols) + 1;
    if (cellmethod->UsesIdwTiles()) {
        batchstride = static_cast<std::size_t>(InverseDistance::kBatch) * scratchstride;
        if (batchweights.size() < batchstride * static_cast<std::size_t>(threads))
            batchweights.assign(batchstride * static_cast<std::size_t>(threads), 0.0);
    }
    if (rowvalues.size() < stride * static_cast<std::size_t>(threads)) {
        rowvalues.assign(stride * static_cast<std::size_t>(threads), 0.0f);
        rowanswers.assign(stride * static_cast<std::size_t>(threads), 0);
    }
    if (warn && warnflags.empty()) warnflags.assign((static_cast<std::size_t>(geometry.nrows) + 1) * stride, 0);
    std::vector<int> warncounts(static_cast<std::size_t>(geometry.nrows) + 1, 0);
    ParallelErrors errors(static_cast<std::size_t>(geometry.nrows) + 1);
    rowlimits.assign(static_cast<std::size_t>(geometry.nrows) + 1, LimitCounts());
    const long nrows = geometry.nrows;
    // A small grid is not worth a thread team; the cells are the same either way.
    const bool threaded = static_cast<double>(nrows) * geometry.ncols * static_cast<double>(scratchstride) >= 65536;
#pragma omp parallel for schedule(runtime) num_threads(threads) if (threaded)
    for (long i = 1; i <= nrows; ++i) {
        // Exceptions must not leave the OpenMP loop: they are kept per row and thrown by Rethrow
        // behind it.
        errors.Run(static_cast<std::size_t>(i), [&] {
            const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
            double* s = scratch.data() + t * scratchstride;
            const long first = rowrange[i].first;
            const long last = rowrange[i].last;
            // Counted apart from the other rows' records, which other threads write.
            LimitCounts limited;
            // Short way for nearest stations: the finished values are gathered by station code,
            // and side tells which limit had replaced each. Cells with a code below 1 are not
            // counted.
            if (gathernearest) {
                nearest.GatherRow(i, first, last, nearesttable.data(), result[i]);
                const signed char* side = nearestlimits.data();
                nearest.WithRow(i, [&](const auto* codes) {
                    for (long j = first; j <= last; ++j) {
                        if (codes[j] < 1) continue;
                        ++limited.values;
                        limited.lower += side[codes[j]] < 0 ? 1 : 0;
                        limited.upper += side[codes[j]] > 0 ? 1 : 0;
                    }
                });
                rowlimits[static_cast<std::size_t>(i)] = limited;
                return;
            }
            double* weights = batchweights.empty() ? nullptr : batchweights.data() + t * batchstride;
            unsigned char* w = warn ? warnflags.data() + static_cast<std::size_t>(i) * stride : nullptr;
            InterpolateRow(i, s, weights, rowvalues.data() + t * stride, rowanswers.data() + t * stride, w,
                           warncounts[static_cast<std::size_t>(i)], limited);
            rowlimits[static_cast<std::size_t>(i)] = limited;
        });
    }
    errors.Rethrow();
    return warncounts;
}

// Works on the record already in place; reading the next one is left to AdvanceTimeStep. The given
// date has to equal current, otherwise error 52 is thrown, because the data would belong to
// another step.
void meteointerpol::InterpolateTimeStep(long hour, long day, long month, long year) {
    const Date given{hour, day, month, year};
    if (!SameDate(given, current)) {
        log << kDashes << "\nerror in date columns of " << objectname
            << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
            << day << "." << month << "." << year << " " << hour << ". h\n\nbut in " << objectname << ":\n"
            << current.day << "." << current.month << "." << current.year << " " << current.hour << ". h\n\n"
            << kDashes << "\n";
        throw 52;
    }
    // Taken before previousstep is overwritten in the next line.
    const double stephours = static_cast<double>(ModelDate::HoursBetween(previousstep, given));
    previousstep = given;
    if (ModelDate::IsReportDue(given, timeshift_hours, reportinterval, startdate, stephours)) {
        log << std::setw(20) << objectname << " " << day << "." << month << "." << year << " " << hour << ". h "
            << (SzenUse == 1 ? "using scenarios!" : "") << "\n"
            << std::flush;
    }
    UpdateScenario();
    const StationDataFile& f0 = stations[0];
    // When the record is marked allequal, its first valid value becomes the shared one: with
    // nodata 9999 and the values -10000 and 12.5 it is 12.5. Without a valid value missingvalue
    // stays, which InterpolateRow recognises.
    allequalvalue = missingvalue;
    if (f0.allequal != 0)
        for (int i = 1; i <= f0.n; ++i)
            if (f0.values[static_cast<std::size_t>(i)] >= -static_cast<double>(nodata)) {
                allequalvalue = static_cast<float>(f0.values[static_cast<std::size_t>(i)]);
                break;
            }
    cellmethod->PrepareStep(f0.allequal != 0, allequalvalue);
    // ValueAtPoint may have read this grid already. In the state kGridInterpolated it is read
    // again, since limits and scenarios were written into the same grid and would otherwise be
    // applied twice.
    if (cellmethod->ReadsGrids() && gridstate != kGridRead) ReadCurrentGrid();

    // Everything the rows need is in place before the parallel loop.
    PrepareStationLookups();
    if (stat) stat->StartStep();
    const bool warn = warningflag != 0 && cellmethod->WarnsUnreached();
    const std::vector<int> warncounts = interpolate_rows(warn);
    if (warn) WriteWarnings(warncounts);
    CountReplacements(hour, day, month, year);

    if (stat) {
        if (!zoneruns.IsBuilt()) {
            // The zone grid does not change during a run: its runs are found once.
            const float nod = geometry.nodata;
            const float maxcode = static_cast<float>(maxzonecode);
            const int* codemap = zonecodemap;
            const FloatMatrix& zone = *zonegrid;
            zoneruns.Build(geometry.nrows, rowrange, nzones, [&zone, nod, maxcode, codemap](long i, long j) {
                const float z = zone[i][j];
                if (z == nod) return -1;
                // The range test comes before the cast, since the code serves as an index into the
                // map. Cells without a zone and codes beyond the map both give -1.
                return (z >= 0 && z <= maxcode) ? codemap[static_cast<int>(z)] : -1;
            });
        }
        stat->AddRuns(zoneruns, result);
        stat->EndStep(year, month, day, hour);
    }
    // From now on result holds finished values, which ValueAtPoint returns as they are.
    if (cellmethod->ReadsGrids()) gridstate = kGridInterpolated;
    UpdateGridinfoAggregates(resultindex);
}

void meteointerpol::ReadCurrentGrid() {
    // The read ends with the default action; the time loop needs the handler back.
    SigintScope guard(sigint_arm);
    // Reads straight into result, so the raw values stand there until the rows replace them by the
    // finished ones.
    ReadGrid(gridlist.gridname, result, 1, false, false);
    gridstate = kGridRead;
}

void meteointerpol::RegressionDateError(const std::string& savedfrom, const Date& saved, int r) const {
    const Date& c = current;
    log << kDashes << "\nerror in date column of " << objectname << " for IDW*Regress \n\nDate from station/regress file "
        << savedfrom << ":\n"
        << saved.day << "." << saved.month << "." << saved.year << " " << saved.hour
        << " h\n\nbut date from regres file " << regsets[static_cast<std::size_t>(r)].file << ":\n"
        << c.day << "." << c.month << "." << c.year << " " << c.hour << " h\n\n"
        << kDashes << "\n";
    throw 52;
}

// Reads the next record of each input and leaves its date in current for the next
// InterpolateTimeStep. Station files come first, because regression sets may be compared with
// their date. Of a grid list just the next name is taken; the grid itself is read when it is
// needed.
void meteointerpol::AdvanceTimeStep() {
    if (IsStationMethod()) {
        NextStationRecord(0);
        current = stations[0].filedate;
        for (int k = 1; k < nfiles; ++k) NextStationRecord(k);
        // The end of any file (its end marker, its last row, the end date) ends the data of the
        // variable; the dates of the other files are not compared then.
        bool same = true;
        for (int k = 0; k < nfiles; ++k) same = same && SameDate(stations[static_cast<std::size_t>(k)].filedate, current);
        if (!same && dataend == 0) {
            log << "error reading date from stationfiles:\n";
            for (int k = 0; k < nfiles; ++k) {
                const StationDataFile& f = stations[static_cast<std::size_t>(k)];
                log << "file " << f.file << ": YYYY=" << f.filedate.year << ", MM=" << f.filedate.month
                    << ", DD=" << f.filedate.day << ", HH=" << f.filedate.hour << "\n";
            }
            throw 73;
        }
    }
    const InterpolationMethod::Sets sets = cellmethod->RegressionSets();
    if (sets != InterpolationMethod::Sets::kNoSets) {
        // Leading sets are compared with the first set, following ones with the station files.
        const bool leading = sets == InterpolationMethod::Sets::kLeadingSets;
        // Each set is compared with the date before it; for leading sets the first has none.
        // NextRegressionRecord changes current, so the date to compare with must be saved first.
        Date saved = current;
        for (int r = 1; r <= nsets; ++r) {
            NextRegressionRecord(r);
            // Once the data end (a station file or any set at its end), no date is compared.
            if (dataend == 0 && (!leading || r >= 2) && !SameDate(current, saved))
                RegressionDateError(leading ? regsets[static_cast<std::size_t>(r)].file : stations[0].file, saved, r);
            saved = current;
        }
    }
    if (cellmethod->ReadsGrids()) {
        ReadNextGridName();
        current = gridlist.filedate;
        gridstate = kGridNotRead;
    }
}

// Adds up the row records, which the threads wrote separately. The note about a fully replaced
// step appears once per run: with 400 values, 400 replacements set it off and 399 do not.
void meteointerpol::CountReplacements(long hour, long day, long month, long year) {
    LimitCounts step;
    for (const LimitCounts& row : rowlimits) step += row;
    replacedcells.lower += step.lower;
    replacedcells.upper += step.upper;
    replacedsteps.lower += step.lower > 0 ? 1 : 0;
    replacedsteps.upper += step.upper > 0 ? 1 : 0;
    if (allreplacednoted || step.values == 0 || step.lower + step.upper < step.values) return;
    allreplacednoted = true;
    LogLine(log) << objectname << ": all " << step.values << " values of " << day << "." << month << "." << year
                 << ", " << hour << ". h were beyond the limits of results and replaced\n";
}

// Tells whether the next AdvanceTimeStep would meet the end of the data, without taking the next
// record. The conditions follow those of the functions that read on and have to change together
// with them.
bool meteointerpol::DataEndAfterStep() {
    if (dataend != 0) return true;
    if (IsStationMethod())
        for (int k = 0; k < nfiles; ++k)
            if (!stations[static_cast<std::size_t>(k)].HasNext(log, enddatenumber)) return true;
    const InterpolationMethod::Sets sets = cellmethod->RegressionSets();
    if (sets != InterpolationMethod::Sets::kNoSets) {
        for (int r = 1; r <= nsets; ++r) {
            if (r == 1 && sets == InterpolationMethod::Sets::kLeadingSets &&
                ModelDate::Number(current) >= enddatenumber)
                return true;
            if (!regsets[static_cast<std::size_t>(r)].HasNext(log)) return true;
        }
    }
    if (cellmethod->ReadsGrids() && !gridlist.HasNext(enddatenumber)) return true;
    return false;
}

// ---------------------------------------------------------------- end of the run

void meteointerpol::ReportReplacements() {
    // A limit that replaced no value stays silent. Steps are counted separately for each limit, so
    // one step can appear in both messages.
    if (replacedcells.lower > 0)
        LogLine(log) << objectname << ": lower limit " << lowerlimit << " replaced " << replacedcells.lower
                     << " values in " << replacedsteps.lower << " steps by " << lowerreplace << "\n";
    if (replacedcells.upper > 0)
        LogLine(log) << objectname << ": upper limit " << upperlimit << " replaced " << replacedcells.upper
                     << " values in " << replacedsteps.upper << " steps by " << upperreplace << "\n";
}

// The method object goes first, as it was made with members that are released below. Vectors and
// strings are swapped with empty ones, since clear() would keep their memory. Indices are set to
// -1, so that no pool entry is released twice.
void meteointerpol::ReleaseMemory() {
    cellmethod.reset();
    if (SzenUse == 1) {
        if (SzenMeth == 5 || SzenMeth == 6) {
            std::vector<std::string>().swap(scalingfiles);
            std::string().swap(scalingname);
            scalinggrid.reset();
            if (scalingindex > 0) ReleaseGridinfoEntry(scalingindex);
            scalingindex = -1;
        } else {
            scenariotable.Release();
        }
    }
    if (resultregistered) ReleaseGridinfoEntry(resultindex);
    resultregistered = false;
    result.reset();
    if (rotxindex > 0) ReleaseGridinfoEntry(rotxindex);
    if (rotyindex > 0) ReleaseGridinfoEntry(rotyindex);
    rotxindex = rotyindex = -1;
    rotx.reset();
    roty.reset();
    // rotx and roty are gone now, so these must not point to them any longer.
    interpx = coordx;
    interpy = coordy;
    if (stat) {
        stat->Destroy();
        stat.reset();
    }
    std::vector<zoneinfo>().swap(statzones);
    zoneruns = ZoneRuns();
    spline2.reset();
    spline.Release();
    mesh.Release();
    std::vector<StationDataFile>().swap(stations);
    std::vector<RegressionFile>().swap(regsets);
    std::vector<double>().swap(scratch);
    std::vector<double>().swap(batchweights);
    std::vector<float>().swap(rowvalues);
    std::vector<unsigned char>().swap(rowanswers);
    std::vector<unsigned char>().swap(warnflags);
    std::vector<StationTiles>().swap(idwtiles);
    nearest = NearestStations();
    std::vector<float>().swap(nearesttable);
    std::string().swap(description);
    gridlist = GridList();
    modelobject::ReleaseMemory();
}

// ---------------------------------------------------------------- station mesh and splines

void meteointerpol::PrepareSplineMesh(int k) {
    // The mesh of the stations has to exist before the splines are prepared on it. With two files
    // a second grid of the model's size is made in between and starts as nodata.
    spline.BuildMesh(log, *this, stations[static_cast<std::size_t>(k)], tolerance, spacingH, spacingV);
    if (nfiles == 2) {
        spline2 = matrix(0, geometry.nrows, 0, geometry.ncols);
        for (long i = 1; i <= geometry.nrows; ++i)
            for (long j = 1; j <= geometry.ncols; ++j) spline2[i][j] = geometry.nodata;
    }
    spline.PrepareSplines(log, objectname, geometry, *interpx, *interpy, *zonegrid, static_cast<double>(slope), spacingH,
                          spacingV);
}

// Gives the value at one point under the same limits and scenario as the cells. It can be called
// before or after InterpolateTimeStep for the current record: gridstate tells whether a listed
// grid is unread, raw or finished. A value below -nodata counts as missing and is returned without
// limits or scenario.
float meteointerpol::ValueAtPoint(double* s, float x, float y, float z) {
    // The table rows follow the current date; a monthly scaling grid is changed by the step.
    if (SzenUse == 1 && SzenMeth != 5 && SzenMeth != 6) UpdateScenario();
    double xr = x, yr = y;
    if (ratio < 1) Anisotropy(static_cast<double>(slope), geometry).RotatePoint(x, y, xr, yr);
    // The cell that holds the point, clamped to the grid before it becomes an index.
    const float cs = geometry.cellsize;
    // Rows count from the top: with 10 rows, cell size 100 and the lower left corner at 0, y = 250
    // gives 10 - 2 = row 8, and x = 250 gives column 3.
    float fr = static_cast<float>(geometry.nrows) - std::trunc((y - geometry.yll) / cs);
    float fc = std::trunc((x - geometry.xll) / cs) + 1;
    // Negated so that NaN ends in row 1 too; a float out of range may not be cast to int.
    if (!(fr >= 1)) fr = 1;
    if (fr > static_cast<float>(geometry.nrows)) fr = static_cast<float>(geometry.nrows);
    if (!(fc >= 1)) fc = 1;
    if (fc > static_cast<float>(geometry.ncols)) fc = static_cast<float>(geometry.ncols);
    const int row = static_cast<int>(fr);
    const int col = static_cast<int>(fc);

    // A grid of the list is read now when the step has not read it yet.
    const bool grids = cellmethod->ReadsGrids();
    if (grids && gridstate == kGridNotRead) ReadCurrentGrid();
    float v = missingvalue;
    if (!cellmethod->PointValue(s, row, col, x, y, xr, yr, z, v)) return v;
    // After the step the grid's cell holds the finished value.
    if (grids && gridstate == kGridInterpolated) return v;
    if (v < -nodata) return v;
    v = Limits().Apply(v);
    if (SzenUse == 1) {
        const float c = ScenarioValueAt(row, col, x, y);
        v = (SzenMeth == 1 || SzenMeth == 6) ? v + c : v * c;
    }
    return v;
}

// Adds the input files to read; the first list is left as it is. Empty names are passed over, such
// as element 0 of regsets and scalingfiles or a second station file that the method does not use.
void meteointerpol::ListRunFiles(std::vector<std::string>&, std::vector<std::string>& read) const {
    for (const StationDataFile& s : stations)
        if (!s.file.empty()) read.push_back(s.file);
    for (const RegressionFile& r : regsets)
        if (!r.file.empty()) read.push_back(r.file);
    if (!gridlist.file.empty()) read.push_back(gridlist.file);
    for (const std::string& f : scalingfiles)
        if (!f.empty()) read.push_back(f);
}
