#include "meteo/meteointerpol.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <new>
#include <ostream>

#include "framework/ParallelErrors.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "meteo/TSplines.h"
#include "meteo/TokenCursor.h"
#include "settings/regioninfo.h"

namespace {

constexpr double kHalfPi = 1.570796326795;
constexpr float kSplineMissing = -9999.0f;  // a spline value that could not be formed
const char* const kDashes = "-----------------------------------------------------------------------------";

bool SameDate(const Date& a, const Date& b) { return BufferedRecordReader::SameDate(a, b); }

}  // namespace

// ---------------------------------------------------------------- construction

meteointerpol::meteointerpol(int& st, std::ostream& logstream, std::vector<statinfo>* reg, int capacity,
                             const std::string& name, const globalsettings& settings, int poolindex)
    : modelobject(logstream, settings.controlfile), registry(reg), registrycapacity(capacity) {
    st = 0;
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

meteointerpol::~meteointerpol() = default;  // here, where TSplines is complete

void meteointerpol::Construct(const std::string& name, const globalsettings& settings, int poolindex) {
    log << "file meteoint, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    // The name is set before the first look-up, so that a missing grid names the variable.
    objectname = name;
    min_to_int_end = settings.min_to_int_end;
    geometry = settings.geometry;
    reportinterval = settings.reportinterval;
    noutput = settings.noutput;
    outputcodes = settings.outputcodes;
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
    interpx = coordx;
    interpy = coordy;

    const bool regions = regioncodemap != nullptr && nregions > 0;
    nsets = regions ? nregions : 1;
    if (regions) {
        static const char* const kRegionGrids[4] = {"", "regression_regions", "regression_regions2",
                                                    "regression_regions3"};
        static const char* const kWeightGrids[4] = {"", "regression_weights1", "regression_weights2",
                                                    "regression_weights3"};
        for (int s = 1; s <= 3 && s <= nsets; ++s) {
            const int kr = FindGrid(kRegionGrids[s]);
            const int kw = FindGrid(kWeightGrids[s]);
            regiongrids[s] = kr != 0 ? (*pool)[kr].grid : nullptr;
            weightgrids[s] = kw != 0 ? (*pool)[kw].grid : nullptr;
        }
    }

    stations.resize(2);
    regsets.resize(static_cast<std::size_t>(nsets) + 1);

    ReadControlSection();
    for (StationDataFile& f : stations) f.SetValueRange(nodata, missingvalue);

    result = matrix(0, geometry.nrows, 0, geometry.ncols);
    RegisterGrid(resultindex, resultfile, &result, nullptr, 1, objectname, writecode);
    resultregistered = true;
    for (long i = 1; i <= geometry.nrows; ++i)
        for (long j = 1; j <= geometry.ncols; ++j) result[i][j] = geometry.nodata;

    if (SzenUse == 1 && (SzenMeth == 5 || SzenMeth == 6)) {
        // The first free entry behind the result grid: the entry after it when the pool is filled
        // without gaps, and never an entry that another grid holds.
        const int k = pool->FirstWithoutName();
        if (k >= gridpool::kFull) {
            log << "no more free grids in memeory, (max. " << gridpool::kFull << ")!\n";
            throw 12;
        }
        scalingmonth = static_cast<int>(startdate.month);
        scalingname = "scalinggrid_" + objectname;
        const std::string& file = scalingfiles.at(static_cast<std::size_t>(scalingmonth));
        ReadGrid(file, scalinggrid, 1, true, true);
        RegisterGrid(k, file, &scalinggrid, nullptr, 1, scalingname, 0);
        scalingindex = k;
    }

    const long notadate = -nodataint - 1;
    for (StationDataFile& f : stations) f.filedate = Date{notadate, notadate, notadate, notadate};
    current = Date{notadate, notadate, notadate, notadate};
    dataend = 0;

    BuildDescription();

    int status = 0;
    statzones.assign(zonetable, zonetable + nzones + 1);
    stat = std::make_unique<zonalstatistic>(status, log, relcellarea, geometry.nrows, geometry.ncols,
                                            statzones.data(), nzones, statcode, 3, statfile, noutput, outputcodes);
    if (status != 0) throw status;
    stat->WriteHeader(description, "", registry, registrycapacity);

    if (IsStationMethod()) {
        for (int k = 0; k < nfiles; ++k) {
            ReadStationDescription(k);
            if (k >= 1) stations[static_cast<std::size_t>(k)].CheckSameStations(log, stations[0]);
            LocateStartDate(k);
            stations[static_cast<std::size_t>(k)].SetUpBuffer();
        }
        EstimateMeshOrientation();
        slope = static_cast<float>(static_cast<double>(slope) * 0.017453292519944444);
        BuildRotatedCellCoordinates();
        PrepareAnisotropy();
        ComputeStationSpacing();
        if (method == 5 || method == 6) PrepareBilinearLookup(nfiles);
        if (method == 7 || method == 8) PrepareSplineMesh(0);
        current = stations[0].filedate;
    }
    if (method == 2 || method == 3) {
        for (int r = 1; r <= nsets; ++r) {
            OpenRegressionFile(r);
            regsets[static_cast<std::size_t>(r)].SetUpBuffer();
        }
    }
    if (method == 9) {
        LocateStartDateInGridList();
        stations[0].allequal = 0;
        current = gridlist.filedate;
    }
}

void meteointerpol::MethodNotAvailable() const {
    log << "interpolation method " << method << " is not available in this version\n";
    throw 900;
}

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
        log << "error opening " << controlfilepath << "\n";
        throw 28;
    }
    FindSection("[" + objectname + "]", true);
    ReadValue(controlfile, "%d", method,
              "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 "
              "[SPLINERES] 9 [ReadGrid] for ",
              linebuffer);
    nfiles = (method == 6 || method == 8) ? 2 : 1;
    for (int k = 0; k < nfiles; ++k) ReadStationLine(k);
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
    nodataint = static_cast<long>(static_cast<int>(nodata));
    missingvalue = -nodata - 1;
    ReadValue(controlfile, "%f", idwweight, "idw-weight in ", linebuffer);
    ReadValue(controlfile, "%f", idwfraction, "fraction of idw on weighted interpolation (method 3)", linebuffer);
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
                controlfile.ReadRestOfLine(linebuffer);
            }
        } else {
            ReadValue(controlfile, "%d", SzenNum, "SzenNum in ", linebuffer);
            if (SzenNum < 0) ControlFileError("SzenNum in ", objectname);
            // The rows are collected as they are read, so that a count larger than the rows
            // present fails at the first missing one without memory taken for the count.
            std::vector<float> rows;
            for (int i = 1; i <= SzenNum; ++i) {
                float row[15] = {};
                for (int c = 1; c <= 14; ++c) {
                    double v = 0;
                    if (controlfile.ScanReal(v) != 1 || !std::isfinite(static_cast<float>(v))) {
                        log << "\nerror! scenario-data row " << i << ", column " << c << " in " << objectname
                            << ": read error!";
                        throw 48;
                    }
                    row[c - 1] = static_cast<float>(v);
                }
                controlfile.ReadRestOfLine(linebuffer);
                if (SzenMeth == 3)
                    for (int c = 3; c <= 14; ++c) row[c - 1] = row[c - 1] / 100 + 1;
                rows.insert(rows.end(), row, row + 15);
            }
            if (SzenNum > 0) {
                scenario = matrix(1, SzenNum, 1, 15);
                for (int i = 1; i <= SzenNum; ++i)
                    std::copy_n(rows.data() + static_cast<std::size_t>(i - 1) * 15, 15, scenario[i] + 1);
            }
        }
    }
    // The maximum distance is compared with squared distances wherever the weight selects 1/d^2.
    if (IdwMode(idwweight) == 2000) maxdistance = maxdistance * maxdistance;
    if (!controlfile.Close()) {
        log << "error closing " << controlfilepath << "\n";
        throw 11;
    }
}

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
        const long v = std::strtol(rest.c_str(), &stop, 10);
        // A count that is no number or below 0 would shift every value of the file.
        if (stop == rest.c_str() || TokenCursor::IsBlank(rest[0]) || v < 0 || v > std::numeric_limits<int>::max() - 4)
            ControlFileError("AdditionalColumns= in ", objectname);
        f.additional = static_cast<int>(v);
    }
}

void meteointerpol::BuildDescription() {
    const std::string& zonefile = (*pool)[1].filename;
    const std::string& cf = controlfilepath;
    const StationDataFile& f0 = stations[0];
    const StationDataFile& f1 = stations[1];
    const double shown =
        IdwMode(idwweight) == 2000 ? std::sqrt(static_cast<double>(maxdistance)) : static_cast<double>(maxdistance);
    const std::string weight = StringPrintf("%4.1f", static_cast<double>(idwweight));
    const std::string distance = StringPrintf("%8.0f", shown);
    const std::string a0 = std::to_string(f0.additional);
    const std::string a1 = std::to_string(f1.additional);
    std::string& d = description;
    switch (method) {
        case 1:
            d = objectname + " interpolated with idw from " + f0.file + ", zones from " + zonefile + ", weighting = " +
                weight + ",  maxentf = " + distance + ", control file " + cf + ", additional columns: " + a0;
            break;
        case 2:
            d = objectname + " interpolated with regression from ";
            for (int r = 1; r <= nsets; ++r) d += " " + regsets[static_cast<std::size_t>(r)].file + ",";
            d += " zones from " + zonefile + ", control file: " + cf;
            break;
        case 3:
            d = objectname + " interpolated with idh+regression from " + f0.file + ", zones from " + zonefile +
                ",weighting = " + weight + ", fraction distance: = " +
                StringPrintf("%4.1f", static_cast<double>(idwfraction)) + " max distance = " + distance +
                ", control file " + cf + ", additional columns: " + a0;
            break;
        case 4:
            d = objectname + " interpolated with Thiessen from " + f0.file + ", zones from " + zonefile +
                ", control file " + cf + ", additional columns: " + a0;
            break;
        case 5:
            d = objectname + " interpolated with bilinear interpolation from " + f0.file + ", zones from " + zonefile +
                ", control file " + cf + ", additional columns: " + a0;
            break;
        case 6:
        case 8:
            // The value of the first file is added to the elevation times the value of the second.
            d = objectname + " interpolated with " +
                (method == 6 ? "bilinear interpolation" : "bicubic spline interpolation") + " of residuals (" +
                f0.file + ", add. col.: " + a0 + ") and gradients (" + f1.file + ", add. col.: " + a1 +
                "), linearly combined, zones from " + zonefile + ", control file " + cf;
            break;
        case 7:
            d = objectname + " interpolated with bicubic spline interpolation (" + f0.file + ", add. col.: " + a0 +
                "), zones from " + zonefile + ", control file " + cf;
            break;
        case 9:
            d = objectname + " read in from grids containing already interpolated data (" + f0.file +
                ", add. col.: " + a0 + ") zones from " + zonefile + ", control file " + cf;
            break;
        default:
            log << "error! interpolation method has to range from 1..9 (here: " << method << ")\n";
            throw 53;
    }
}

// ---------------------------------------------------------------- station data files

void meteointerpol::ReadStationDescription(int k) { stations[static_cast<std::size_t>(k)].ReadDescription(log, objectname); }

void meteointerpol::LocateStartDate(int k) {
    stations[static_cast<std::size_t>(k)].LocateStartDate(log, objectname, startdate);
}

void meteointerpol::FillStationBuffer(int k) {
    if (!stations[static_cast<std::size_t>(k)].Fill(log)) dataend = 1;
}

void meteointerpol::NextStationRecord(int k) {
    if (dataend != 0) return;
    if (!stations[static_cast<std::size_t>(k)].Next(log, enddatenumber)) dataend = 1;
}

// ---------------------------------------------------------------- inputs of later methods




int meteointerpol::RegressionSetOfCell(long row, long col) const {
    if (regiongrids[1] == nullptr || regioncodemap == nullptr) return 1;
    const float code = (*regiongrids[1])[row][col];
    if (!(code >= 0 && code <= static_cast<float>(maxregioncode))) return 1;
    const int g = regioncodemap[static_cast<int>(code)];
    return (g >= 1 && g <= nsets) ? g : 1;
}

// ---------------------------------------------------------------- regression files and grid lists

void meteointerpol::OpenRegressionFile(int r) {
    RegressionFile& s = regsets[static_cast<std::size_t>(r)];
    s.SetMissingValue(missingvalue);
    current = s.LocateStartDate(log, objectname, startdate);
}

void meteointerpol::FillRegressionBuffer(int r) {
    if (!regsets[static_cast<std::size_t>(r)].Fill(log)) dataend = 1;
}

void meteointerpol::NextRegressionRecord(int r) {
    // Method 3 leaves the end to the station files.
    if (r == 1 && method == 2 && ModelDate::Number(current) >= enddatenumber) {
        dataend = 1;
        return;
    }
    if (dataend != 0) return;
    if (!regsets[static_cast<std::size_t>(r)].Next(log, current)) dataend = 1;
}

void meteointerpol::LocateStartDateInGridList() {
    gridlist.SetFile(stations[0].file, stations[0].additional);
    gridlist.LocateStartDate(log, objectname, startdate);
}

void meteointerpol::ReadNextGridName() {
    if (dataend != 0) return;
    if (!gridlist.Next(log, enddatenumber)) dataend = 1;
}

// ---------------------------------------------------------------- elevation regression

float meteointerpol::LayeredRegressionValue(int k, double x, double y, double z) const {
    const RegressionFile& s = regsets[static_cast<std::size_t>(k)];
    const float n = nodata;
    if (!(s.b[1] >= -n)) return missingvalue;
    const int layer = z > static_cast<double>(s.h2) ? 3 : (z < static_cast<double>(s.h1) ? 1 : 2);
    const double b1 = s.b[1];
    const double a = s.a[layer];
    double v = 0;
    if (s.c0 >= -n) {
        const double t = static_cast<double>(s.c0) + static_cast<double>(s.cx) * x + static_cast<double>(s.cy) * y;
        v = layer == 1 ? t + a * z : t - b1 + static_cast<double>(s.b[layer]) + a * z;
    } else {
        v = static_cast<double>(s.b[layer]) + a * z;
    }
    return static_cast<float>(v);
}

float meteointerpol::RegressionValueAt(int row, int col, double x, double y, double z) const {
    if (regiongrids[1] == nullptr || regioncodemap == nullptr || nsets < 1) return LayeredRegressionValue(1, x, y, z);
    const bool inside = row >= 1 && row <= geometry.nrows && col >= 1 && col <= geometry.ncols;
    const float c = inside ? (*regiongrids[1])[row][col] : 0.0f;
    int nearest = 0;
    if (!(c > 0)) {
        // No region here: the regions at the centroid cell of the nearest region's centroid.
        double best = 1e20;
        for (int i = 1; i <= nsets; ++i) {
            const regioninfo& e = regiontable[i];
            const double dc = static_cast<double>(col) - e.col_mean;
            const double dr = static_cast<double>(row) - e.row_mean;
            const double d2 = dc * dc + dr * dr;
            if (d2 < best) {
                best = d2;
                nearest = i;
            }
        }
        if (nearest == 0) return missingvalue;
        row = regiontable[nearest].row;
        col = regiontable[nearest].col;
        if (row < 1 || row > geometry.nrows || col < 1 || col > geometry.ncols)
            return LayeredRegressionValue(nearest, x, y, z);
    }
    float m = 0;
    bool any = false;
    for (int j = 1; j <= 3 && j <= nsets; ++j) {
        if (regiongrids[j] == nullptr || weightgrids[j] == nullptr) continue;
        const float w = (*weightgrids[j])[row][col];
        if (!(w > 0)) continue;
        const float code = (*regiongrids[j])[row][col];
        // A code the map does not know is a missing set.
        if (!(code >= 0 && code <= static_cast<float>(maxregioncode))) return missingvalue;
        const int k = regioncodemap[static_cast<int>(code)];
        if (k < 1 || k > nsets) return missingvalue;
        const float v = LayeredRegressionValue(k, x, y, z);
        if (!(v >= -nodata)) return missingvalue;
        m = m + w * v;
        any = true;
    }
    if (!any && nearest != 0) return LayeredRegressionValue(nearest, x, y, z);
    return m;
}

// ---------------------------------------------------------------- interpolation set-up

int meteointerpol::IdwMode(float weight) {
    const double m = std::floor(static_cast<double>(weight) * 1000);
    if (!(m > -2147483648.0 && m < 2147483647.0)) return 0;
    return static_cast<int>(m);
}

void meteointerpol::RotateOffset(double dx, double dy, double& rho, double& xr, double& yr) const {
    rho = std::sqrt(dx * dx + dy * dy);
    double phi = 0;
    if (dx == 0)
        phi = dy > 0 ? kHalfPi : -kHalfPi;
    else
        phi = std::atan2(dy, dx);
    const double turned = phi - static_cast<double>(slope);
    xr = rho * std::cos(turned);
    yr = rho * std::sin(turned);
}

void meteointerpol::BuildRotatedCellCoordinates() {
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
        RegisterGrid(k, name, &g, nullptr, 1, name, 0);
        (axis == 0 ? rotxindex : rotyindex) = k;
    }
    const float xll = geometry.xll;
    const float yll = geometry.yll;
    const float nod = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* cx = (*coordx)[i];
        const float* cy = (*coordy)[i];
        float* rx = rotx[i];
        float* ry = roty[i];
        for (long j = 1; j <= geometry.ncols; ++j) {
            if (cx[j] == nod) {
                rx[j] = nod;
                ry[j] = nod;
                continue;
            }
            const double dx = static_cast<float>(cx[j] - xll);
            const double dy = static_cast<float>(cy[j] - yll);
            double rho = 0, xr = 0, yr = 0;
            RotateOffset(dx, dy, rho, xr, yr);
            rx[j] = static_cast<float>(xr + xll);
            ry[j] = static_cast<float>(yr + yll);
        }
    }
    interpx = &rotx;
    interpy = &roty;
}

void meteointerpol::PrepareAnisotropy() {
    idwmode = IdwMode(idwweight);
    for (int k = 0; k < static_cast<int>(stations.size()); ++k) {
        StationDataFile& f = stations[static_cast<std::size_t>(k)];
        f.xr = nullptr;
        f.yr = nullptr;
        if (k >= nfiles || !IsStationMethod()) continue;
        // Written so that NaN fails the tests.
        if (!(slope >= -kHalfPi && slope <= kHalfPi)) {
            log << "anisotropy slope has to range from -90 to +90 degree \n";
            throw 54;
        }
        if (!(ratio > 0 && ratio <= 1)) {
            log << "ratio of anisotropy has to range from +1 to >0 liegen\n";
            throw 54;
        }
        if (!(ratio < 1)) {
            f.xr = f.x.data();
            f.yr = f.y.data();
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(f.n) + 1;
        f.xrotown.assign(size, 0.0);
        f.yrotown.assign(size, 0.0);
        const double xll = geometry.xll;
        const double yll = geometry.yll;
        for (int i = 1; i <= f.n; ++i) {
            const std::size_t s = static_cast<std::size_t>(i);
            double xr = 0, yr = 0;
            RotateOffset(f.x[s] - xll, f.y[s] - yll, f.distance[s], xr, yr);
            f.xrotown[s] = xr + xll;
            f.yrotown[s] = yr + yll;
        }
        f.xr = f.xrotown.data();
        f.yr = f.yrotown.data();
    }
}

void meteointerpol::ComputeStationSpacing() {
    tolerance = 0.25;
    log << "calculating average horizontal and vertical distance to the next station...\n";
    const StationDataFile& f = stations[0];
    const int n = f.n;
    std::vector<double> east(static_cast<std::size_t>(n) + 1, -9999.0);
    std::vector<double> north(static_cast<std::size_t>(n) + 1, -9999.0);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = f.xr[j] - f.xr[i];
            const double dy = f.yr[j] - f.yr[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            if (std::fabs(dy) > std::fabs(dx)) {
                if (dy > 0 && (d < north[static_cast<std::size_t>(i)] || north[static_cast<std::size_t>(i)] < -1000))
                    north[static_cast<std::size_t>(i)] = d;
            } else if (dx > 0 && (d < east[static_cast<std::size_t>(i)] || east[static_cast<std::size_t>(i)] < -1000)) {
                east[static_cast<std::size_t>(i)] = d;
            }
        }
    }
    auto mean = [n](const std::vector<double>& a) {
        double sum = 0;
        int count = 0;
        for (int i = 1; i <= n; ++i)
            if (a[static_cast<std::size_t>(i)] > -1000) {
                sum += a[static_cast<std::size_t>(i)];
                ++count;
            }
        return count > 0 ? sum / count : -9999.0;
    };
    spacingH = mean(east);
    spacingV = mean(north);
    log << "avg. horizontal distance: " << spacingH << " m\n";
    log << "avg. vertical   distance: " << spacingV << " m\n";
}

int meteointerpol::FindStationInWindow(double x, double y, double dx0, double dx1, double dy0, double dy1) const {
    const StationDataFile& f = stations[0];
    if (f.xr == nullptr) return 0;
    for (int i = 1; i <= f.n; ++i)
        if (x + dx0 < f.xr[i] && f.xr[i] < x + dx1 && y + dy0 < f.yr[i] && f.yr[i] < y + dy1) return i;
    return 0;
}

bool meteointerpol::AnyStationLeft(const int* a, int n) const {
    for (int i = 1; i <= n; ++i)
        if (a[i] != 0) return true;
    return false;
}

// ---------------------------------------------------------------- values at a point

namespace {

// Inverse distance weighting over n stations at (xs, ys) with values v; with Stretched the
// difference in x is multiplied by rx. S is kept in single precision.
template <int Mode, bool Stretched>
float WeightedMean(int n, const double* v, const double* xs, const double* ys, double* s, double x, double y,
                   double rx, double maxdist, double weight, double minvalid, float missing) {
    float S = 0;
    for (int i = 1; i <= n; ++i) {
        if (!(v[i] >= minvalid)) {
            s[i] = 0;
            continue;
        }
        const double ex = Stretched ? rx * (xs[i] - x) : xs[i] - x;
        const double ey = ys[i] - y;
        double d2 = ex * ex + ey * ey;
        if constexpr (Mode == 2000) {
            if (d2 == 0) d2 = 1;
            if (d2 <= maxdist) {
                s[i] = 1 / d2;
                S += s[i];
            } else {
                s[i] = 0;
            }
        } else if constexpr (Mode == 1000) {
            const double d = d2 == 0 ? 1 : std::sqrt(d2);
            if (d <= maxdist) {
                s[i] = 1 / d;
                S += s[i];
            } else {
                s[i] = 0;
            }
        } else {
            const double d = d2 <= 0 ? 1 : std::sqrt(d2);
            if (d <= maxdist) {
                s[i] = std::pow(d, -weight);
                S += s[i];
            } else {
                s[i] = 0;
            }
        }
    }
    if (S == 0) return missing;
    double Q = 0;
    for (int i = 1; i <= n; ++i)
        if (s[i] > 0) Q += s[i] * v[i];
    return static_cast<float>(Q / S);
}

template <bool Stretched>
float WeightedMeanByMode(int mode, int n, const double* v, const double* xs, const double* ys, double* s, double x,
                         double y, double rx, double maxdist, double weight, double minvalid, float missing) {
    if (mode == 2000)
        return WeightedMean<2000, Stretched>(n, v, xs, ys, s, x, y, rx, maxdist, weight, minvalid, missing);
    if (mode == 1000)
        return WeightedMean<1000, Stretched>(n, v, xs, ys, s, x, y, rx, maxdist, weight, minvalid, missing);
    return WeightedMean<0, Stretched>(n, v, xs, ys, s, x, y, rx, maxdist, weight, minvalid, missing);
}

}  // namespace

float meteointerpol::IdwValue(int k, double* s, double x, double y) const {
    const StationDataFile& f = stations[static_cast<std::size_t>(k)];
    if (f.n < 1) return missingvalue;
    return WeightedMeanByMode<false>(idwmode, f.n, f.values.data(), f.x.data(), f.y.data(), s, x, y, 1.0, maxdistance,
                              idwweight, -static_cast<double>(nodata), missingvalue);
}

float meteointerpol::IdwValueAnisotropic(int k, double* s, double x, double y) const {
    const StationDataFile& f = stations[static_cast<std::size_t>(k)];
    if (f.n < 1 || f.xr == nullptr) return missingvalue;
    return WeightedMeanByMode<true>(idwmode, f.n, f.values.data(), f.xr, f.yr, s, x, y, static_cast<double>(ratio),
                              maxdistance, idwweight, -static_cast<double>(nodata), missingvalue);
}

float meteointerpol::NearestStationValue(int k, double* s, double x, double y) const {
    const StationDataFile& f = stations[static_cast<std::size_t>(k)];
    double result = missingvalue;
    float best = 1e20f;
    const double minvalid = -static_cast<double>(nodata);
    for (int i = 1; i <= f.n; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        if (!(f.values[p] >= minvalid)) continue;
        const double dx = f.x[p] - x;
        const double dy = f.y[p] - y;
        const double d2 = dx * dx + dy * dy;
        s[i] = d2;
        if (d2 <= static_cast<double>(best)) {
            result = f.values[p];
            best = static_cast<float>(d2);
        }
    }
    return static_cast<float>(result);
}

float meteointerpol::ScenarioValueAt(int row, int col, double x, double y) const {
    if (SzenMeth == 5 || SzenMeth == 6) return scalinggrid[row][col];
    float best = 1e15f;
    float change = 0;
    for (int r = 1; r <= SzenNum; ++r) {
        const double dx = static_cast<double>(scenario[r][1]) - x;
        const double dy = static_cast<double>(scenario[r][2]) - y;
        const float d2 = static_cast<float>(dx * dx + dy * dy);
        if (d2 <= best) {
            best = d2;
            change = scenario[r][15];
        }
    }
    return change;
}

bool meteointerpol::CombineRegressionAndIdw(float r, float w, float f, float nodata, float& result) {
    const bool rvalid = r >= -nodata;
    const bool wvalid = w >= -nodata;
    if (rvalid && wvalid)
        result = r * (1 - f) + f * w;
    else if (rvalid)
        result = r;
    else if (wvalid)
        result = w;
    else
        return false;
    return true;
}

// ---------------------------------------------------------------- the time step

void meteointerpol::SetWarningFlag(int flag) { warningflag = flag; }

void meteointerpol::SetTimeShiftHours(float hours) { timeshift_hours = hours; }

void meteointerpol::GetCurrentDate(long& hour, long& day, long& month, long& year) const {
    hour = current.hour;
    day = current.day;
    month = current.month;
    year = current.year;
}

void meteointerpol::StopAtCurrentDate() { SetEndDate(current.year, current.month, current.day, current.hour); }

void meteointerpol::FlushBuffers() {
    if (stat) stat->FlushRows();
}

void meteointerpol::UpdateScenario() {
    if (SzenUse != 1) return;
    if (SzenMeth == 5 || SzenMeth == 6) {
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
    const long m = current.month;
    const float d = static_cast<float>(current.day);
    for (int r = 1; r <= SzenNum; ++r) {
        float* row = scenario[r];
        if (current.day <= 15) {
            const long q = m == 1 ? 12 : m - 1;
            const float t = static_cast<float>(days_per_month[q]);
            row[15] = (t - 16 + d) / t * row[m + 2] + (16 - d) / t * row[q + 2];
        } else {
            const long s = m == 12 ? 1 : m + 1;
            const float t = static_cast<float>(days_per_month[m]);
            row[15] = (d - 15) / t * row[s + 2] + (t + 15 - d) / t * row[m + 2];
        }
    }
}

float meteointerpol::Idw(int k, double* s, double x, double y) const {
    return ratio < 1 ? IdwValueAnisotropic(k, s, x, y) : IdwValue(k, s, x, y);
}

void meteointerpol::InterpolateRow(long i, double* s, unsigned char* warnings, int& nwarnings) const {
    const long first = rowrange[i].first;
    const long last = rowrange[i].last;
    if (last < first) return;
    const float nod = geometry.nodata;
    const float* zone = (*zonegrid)[i];
    const float* ix = (*interpx)[i];
    const float* iy = (*interpy)[i];
    const float* mx = (*coordx)[i];
    const float* my = (*coordy)[i];
    const float* elev = elevation != nullptr ? (*elevation)[i] : nullptr;
    const float* second = spline2 ? spline2[i] : nullptr;
    float* res = result[i];
    const bool allequal = stations[0].allequal != 0 && method != 2;
    const bool warn = warningflag != 0 && warnings != nullptr;
    const bool scenarios = SzenUse == 1;
    const bool adds = SzenMeth == 1 || SzenMeth == 6;

    for (long j = first; j <= last; ++j) {
        if (zone[j] == nod) {
            res[j] = nod;
            continue;
        }
        const double x = ix[j];
        const double y = iy[j];
        const double z = elev != nullptr ? elev[j] : 0.0;
        float value = 0;
        if (method == 2) {
            const int g = RegressionSetOfCell(i, j);
            if (!(regsets[static_cast<std::size_t>(g)].b[1] >= -nodata)) continue;
            value = RegressionValueAt(static_cast<int>(i), static_cast<int>(j), mx[j], my[j], z);
        } else if (method == 3) {
            const int g = RegressionSetOfCell(i, j);
            const float r = regsets[static_cast<std::size_t>(g)].b[1] >= -nodata
                                ? RegressionValueAt(static_cast<int>(i), static_cast<int>(j), mx[j], my[j], z)
                                : missingvalue;
            float w = 0;
            if (stations[0].allequal != 0) {
                w = allequalvalue;
            } else {
                w = Idw(0, s, x, y);
                if (warn && !(w >= -nodata)) {
                    warnings[j] = 1;
                    ++nwarnings;
                }
            }
            if (!CombineRegressionAndIdw(r, w, idwfraction, nodata, value)) continue;
        } else if (allequal) {
            if (!(allequalvalue >= -nodata)) continue;
            value = allequalvalue;
            if (method == 6 || method == 8) {
                // The elevation term stays: the second file is interpolated by its method.
                float g = 0;
                if (method == 6)
                    g = BilinearValueAt(1, static_cast<int>(i), static_cast<int>(j), s, x, y);
                else
                    g = (second[j] == nod || second[j] == kSplineMissing) ? Idw(1, s, x, y) : second[j];
                value = g >= -nodata ? value + static_cast<float>(z) * g : missingvalue;
            }
        } else {
            switch (method) {
                case 1:
                    value = Idw(0, s, x, y);
                    if (warn && !(value >= -nodata)) {
                        warnings[j] = 1;
                        ++nwarnings;
                    }
                    break;
                case 4:
                    value = NearestStationValue(0, s, mx[j], my[j]);
                    break;
                case 5:
                    value = BilinearValueAt(0, static_cast<int>(i), static_cast<int>(j), s, x, y);
                    break;
                case 6: {
                    const float a = BilinearValueAt(0, static_cast<int>(i), static_cast<int>(j), s, x, y);
                    const float b = BilinearValueAt(1, static_cast<int>(i), static_cast<int>(j), s, x, y);
                    value = (a >= -nodata && b >= -nodata) ? a + static_cast<float>(z) * b : missingvalue;
                    break;
                }
                case 7:
                    value = (res[j] == nod || res[j] == kSplineMissing) ? Idw(0, s, x, y) : res[j];
                    break;
                case 8:
                    if (res[j] == nod || res[j] == kSplineMissing || second[j] == nod || second[j] == kSplineMissing) {
                        const float a = Idw(0, s, x, y);
                        const float b = Idw(1, s, x, y);
                        value = (a >= -nodata && b >= -nodata) ? a + static_cast<float>(z) * b : missingvalue;
                    } else {
                        value = res[j] + static_cast<float>(z) * second[j];
                    }
                    break;
                default:  // 9: the grid read for the step; a value that is not finite is missing
                    value = std::isfinite(res[j]) ? res[j] : missingvalue;
                    break;
            }
        }
        float v = value * scaling;
        if (v < lowerlimit)
            v = lowerreplace;
        else if (v > upperlimit)
            v = upperreplace;
        if (scenarios) {
            const float sc = ScenarioValueAt(static_cast<int>(i), static_cast<int>(j), mx[j], my[j]);
            v = adds ? v + sc : v * sc;
        }
        res[j] = v;
    }
}

void meteointerpol::WriteWarnings(const std::vector<int>& counts) {
    const std::size_t stride = static_cast<std::size_t>(geometry.ncols) + 1;
    const char* const lead = method == 3 ? "x=" : "bei x=";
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
    if (ModelDate::IsReportDue(hour, timeshift_hours, reportinterval)) {
        log << std::setw(20) << objectname << " " << day << "." << month << "." << year << " " << hour << ". h "
            << (SzenUse == 1 ? "using scenarios!" : "") << "\n"
            << std::flush;
    }
    UpdateScenario();
    if (method == 7 || method == 8) {
        // With all values of file 0 equal or missing the cell loop takes no spline of them, and
        // cells that keep their values must not be overwritten by one.
        if (stations[0].allequal == 0) RunSplines(0, result);
        if (method == 8) RunSplines(1, spline2);
    }
    if (method == 9 && gridstate != kGridRead) ReadCurrentGrid();

    // Everything the rows need is in place before the parallel loop.
    const StationDataFile& f0 = stations[0];
    allequalvalue = missingvalue;
    if (f0.allequal != 0)
        for (int i = 1; i <= f0.n; ++i)
            if (f0.values[static_cast<std::size_t>(i)] >= -static_cast<double>(nodata)) {
                allequalvalue = static_cast<float>(f0.values[static_cast<std::size_t>(i)]);
                break;
            }
    const int threads = std::max(1, omp_get_max_threads());
    scratchstride = static_cast<std::size_t>(std::max(stations[0].n, stations[1].n)) + 1;
    if (scratch.size() < scratchstride * static_cast<std::size_t>(threads))
        scratch.assign(scratchstride * static_cast<std::size_t>(threads), 0.0);
    const bool warn = warningflag != 0 && (method == 1 || method == 3);
    const std::size_t stride = static_cast<std::size_t>(geometry.ncols) + 1;
    if (warn && warnflags.empty()) warnflags.assign((static_cast<std::size_t>(geometry.nrows) + 1) * stride, 0);
    std::vector<int> warncounts(static_cast<std::size_t>(geometry.nrows) + 1, 0);
    ParallelErrors errors(static_cast<std::size_t>(geometry.nrows) + 1);

    if (stat) stat->StartStep();
    const long nrows = geometry.nrows;
    // A small grid is not worth a thread team; the cells are the same either way.
    const bool threaded = static_cast<double>(nrows) * geometry.ncols * static_cast<double>(scratchstride) >= 65536;
#pragma omp parallel for schedule(runtime) num_threads(threads) if (threaded)
    for (long i = 1; i <= nrows; ++i) {
        errors.Run(static_cast<std::size_t>(i), [&] {
            double* s = scratch.data() + static_cast<std::size_t>(omp_get_thread_num()) * scratchstride;
            unsigned char* w = warn ? warnflags.data() + static_cast<std::size_t>(i) * stride : nullptr;
            InterpolateRow(i, s, w, warncounts[static_cast<std::size_t>(i)]);
        });
    }
    errors.Rethrow();
    if (warn) WriteWarnings(warncounts);

    if (stat) {
        const float nod = geometry.nodata;
        for (long i = 1; i <= nrows; ++i) {
            const float* zone = (*zonegrid)[i];
            const float* res = result[i];
            for (long j = rowrange[i].first; j <= rowrange[i].last; ++j) {
                const float z = zone[j];
                if (z == nod) continue;
                const int index = (z >= 0 && z <= static_cast<float>(maxzonecode)) ? zonecodemap[static_cast<int>(z)] : -1;
                stat->AddCell(i, j, index, static_cast<double>(res[j]));
            }
        }
        stat->EndStep(year, month, day, hour);
    }
    if (method == 9) gridstate = kGridInterpolated;
    UpdateGridinfoAggregates(resultindex);
}

void meteointerpol::ReadCurrentGrid() {
    // The read ends with the default action; the time loop needs the handler back.
    SigintScope guard(sigint_arm);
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
    if (method == 2 || method == 3) {
        Date saved = current;
        for (int r = 1; r <= nsets; ++r) {
            NextRegressionRecord(r);
            // Once the data end (a station file or any set at its end), no date is compared.
            if (dataend == 0 && (method == 3 || r >= 2) && !SameDate(current, saved))
                RegressionDateError(method == 3 ? stations[0].file : regsets[static_cast<std::size_t>(r)].file,
                                    saved, r);
            saved = current;
        }
    }
    if (method == 9) {
        ReadNextGridName();
        current = gridlist.filedate;
        gridstate = kGridNotRead;
    }
}

// ---------------------------------------------------------------- end of the run

void meteointerpol::ReleaseMemory() {
    if (SzenUse == 1) {
        if (SzenMeth == 5 || SzenMeth == 6) {
            std::vector<std::string>().swap(scalingfiles);
            std::string().swap(scalingname);
            scalinggrid.reset();
            if (scalingindex > 0) ReleaseGridinfoEntry(scalingindex);
            scalingindex = -1;
        } else {
            scenario.reset();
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
    interpx = coordx;
    interpy = coordy;
    if (stat) {
        stat->Destroy();
        stat.reset();
    }
    std::vector<zoneinfo>().swap(statzones);
    spline2.reset();
    splines.reset();
    for (std::vector<int>& g : corners) std::vector<int>().swap(g);
    MS.reset();
    MV.reset();
    MD.reset();
    MX.reset();
    MY.reset();
    meshrows = meshcols = 0;
    std::vector<StationDataFile>().swap(stations);
    std::vector<RegressionFile>().swap(regsets);
    std::vector<double>().swap(scratch);
    std::vector<unsigned char>().swap(warnflags);
    std::string().swap(description);
    gridlist = GridList();
    modelobject::ReleaseMemory();
}

// ---------------------------------------------------------------- station mesh

namespace {
constexpr double kPi = 3.14159265359;
}  // namespace

void meteointerpol::EstimateMeshOrientation() {
    if (method < 5 || method > 8) return;
    const StationDataFile& f = stations[0];
    const int n = f.n;
    slope = 0;
    ratio = 1;
    if (n < 1) return;
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    std::vector<int> nn(size, -9999);
    std::vector<double> d(size, -9999.0);
    std::vector<double> direction(size, 0.0);
    std::vector<int> bin(size, -1);
    std::vector<double> count(37, 0.0);
    for (int i = 1; i <= n; ++i) {
        int c = 0;
        double dc = 0;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = f.x[static_cast<std::size_t>(j)] - f.x[static_cast<std::size_t>(i)];
            const double dy = f.y[static_cast<std::size_t>(j)] - f.y[static_cast<std::size_t>(i)];
            const double delta = dx * dx + dy * dy;
            double& di = d[static_cast<std::size_t>(i)];
            if (di < 0 || delta < di) {
                c = j;
                dc = delta;
                // A station does not pair back with one that chose it, unless that is clearly nearer.
                if (nn[static_cast<std::size_t>(j)] != i) {
                    di = delta;
                    nn[static_cast<std::size_t>(i)] = j;
                }
            }
        }
        double& di = d[static_cast<std::size_t>(i)];
        if (di > 0) {
            if (di > 1.01 * dc) {
                di = dc;
                nn[static_cast<std::size_t>(i)] = c;
            }
            di = std::sqrt(di);
        }
    }
    for (int i = 1; i <= n; ++i) {
        const int j = nn[static_cast<std::size_t>(i)];
        // A station that every other one chose first has no direction of its own.
        if (j < 1) continue;
        double phi = std::atan2(f.y[static_cast<std::size_t>(j)] - f.y[static_cast<std::size_t>(i)],
                                f.x[static_cast<std::size_t>(j)] - f.x[static_cast<std::size_t>(i)]);
        if (phi > kHalfPi) phi -= kPi;
        if (phi < -kHalfPi) phi += kPi;
        const double D = phi * 180 / kPi;
        const int b = static_cast<int>(std::fmod(static_cast<int>(std::fmod(D + 365, 360) / 10), 18));
        direction[static_cast<std::size_t>(i)] = D;
        bin[static_cast<std::size_t>(i)] = b;
        count[static_cast<std::size_t>(b)] += 1;
    }
    int B = 0;
    for (int b = 1; b < 18; ++b)
        if (count[static_cast<std::size_t>(b)] > count[static_cast<std::size_t>(B)]) B = b;
    double sum = 0;
    int counted = 0;
    for (int i = 1; i <= n; ++i) {
        if (bin[static_cast<std::size_t>(i)] != B) continue;
        double fd = std::fmod(direction[static_cast<std::size_t>(i)] + 360, 180);
        if (B == 0 && fd > 5) fd -= 180;
        if (fd < B * 10 - 5 || fd > B * 10 + 5) continue;
        sum += fd;
        ++counted;
    }
    if (counted == 0) return;
    slope = static_cast<float>(sum / counted);
    if (slope > 45) slope -= 90;
    if (std::fabs(slope) > 0.001f) {
        ratio = 0.995f;
    } else {
        slope = 0;
        ratio = 1;
    }
}

void meteointerpol::PrepareBilinearLookup(int files) {
    const long nrows = geometry.nrows;
    const std::size_t stride = static_cast<std::size_t>(geometry.ncols) + 1;
    // Every station file of a variable lists the same stations at the same places, so the
    // corners of the first file serve them all.
    for (std::vector<int>& g : corners) g.assign((static_cast<std::size_t>(nrows) + 1) * stride, 0);
    log << "choosing look-up-stations...";
    const StationDataFile& f = stations[0];
    const double w = tolerance;
    const double H = spacingH;
    const double V = spacingV;
    auto east = [&](int s) {
        return s == 0 ? 0 : FindStationInWindow(f.xr[s], f.yr[s], (1 - w) * H, (1 + w) * H, -w * V, w * V);
    };
    auto west = [&](int s) {
        return s == 0 ? 0 : FindStationInWindow(f.xr[s], f.yr[s], -(1 + w) * H, -(1 - w) * H, -w * V, w * V);
    };
    auto north = [&](int s) {
        return s == 0 ? 0 : FindStationInWindow(f.xr[s], f.yr[s], -w * H, w * H, (1 - w) * V, (1 + w) * V);
    };
    auto south = [&](int s) {
        return s == 0 ? 0 : FindStationInWindow(f.xr[s], f.yr[s], -w * H, w * H, -(1 + w) * V, -(1 - w) * V);
    };
    const float nod = geometry.nodata;
    for (int file = 0; file < files; ++file) {
        for (long r = 1; r <= nrows; ++r) {
            if (file == 0 && f.n >= 1 && f.xr != nullptr) {
                const float* zone = (*zonegrid)[r];
                const float* ix = (*interpx)[r];
                const float* iy = (*interpy)[r];
                for (long c = rowrange[r].first; c <= rowrange[r].last; ++c) {
                    if (zone[c] == nod) continue;
                    int t = 0;
                    double best = 1e30;
                    for (int i = 1; i <= f.n; ++i) {
                        const double dx = f.xr[i] - ix[c];
                        const double dy = f.yr[i] - iy[c];
                        const double dd = std::sqrt(dx * dx + dy * dy);
                        if (dd < best) {
                            best = dd;
                            t = i;
                        }
                    }
                    if (t == 0) continue;
                    const double dx = f.xr[t] - ix[c];
                    const double dy = f.yr[t] - iy[c];
                    int nw = 0, ne = 0, sw = 0, se = 0;
                    if (dx > 0 && dy > 0) {
                        ne = t;
                        nw = west(t);
                        sw = south(nw);
                        se = south(t);
                    } else if (dx > 0) {
                        se = t;
                        sw = west(t);
                        nw = north(sw);
                        ne = north(t);
                    } else if (dy <= 0) {
                        sw = t;
                        nw = north(t);
                        ne = east(nw);
                        se = east(t);
                    } else {
                        nw = t;
                        sw = south(t);
                        se = east(sw);
                        ne = east(t);
                    }
                    const std::size_t p = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
                    corners[0][p] = nw;
                    corners[1][p] = ne;
                    corners[2][p] = sw;
                    corners[3][p] = se;
                }
            }
            log << ".";
        }
        log << "\n";
    }
}

float meteointerpol::BilinearValueAt(int k, int row, int col, double* s, double x, double y) const {
    const StationDataFile& f = stations[static_cast<std::size_t>(k)];
    if (corners[0].empty() || f.xr == nullptr) return IdwValueAnisotropic(k, s, x, y);
    const std::size_t p =
        static_cast<std::size_t>(row) * (static_cast<std::size_t>(geometry.ncols) + 1) + static_cast<std::size_t>(col);
    int c[4];
    const double minvalid = -static_cast<double>(nodata);
    for (int q = 0; q < 4; ++q) {
        c[q] = corners[q][p];
        if (c[q] < 0 || c[q] > f.n || (c[q] != 0 && !(f.values[static_cast<std::size_t>(c[q])] >= minvalid)))
            c[q] = 0;
    }
    const int nw = c[0], ne = c[1], sw = c[2], se = c[3];
    if (nw == ne && nw == sw && nw == se) {
        if (nw != 0) return static_cast<float>(f.values[static_cast<std::size_t>(nw)]);
        return IdwValueAnisotropic(k, s, x, y);
    }
    if (nw == 0 || ne == 0 || sw == 0 || se == 0) return IdwValueAnisotropic(k, s, x, y);
    const double dx = f.xr[ne] - f.xr[nw];
    const double dy = f.yr[sw] - f.yr[nw];
    if (dx == 0 || dy == 0) return IdwValueAnisotropic(k, s, x, y);
    const double u = (x - f.xr[nw]) / dx;
    const double v = (y - f.yr[nw]) / dy;
    const double* val = f.values.data();
    return static_cast<float>((1 - u) * (1 - v) * val[nw] + u * (1 - v) * val[ne] + (1 - u) * v * val[sw] +
                              u * v * val[se]);
}

void meteointerpol::PrepareSplineMesh(int k) {
    const StationDataFile& f = stations[static_cast<std::size_t>(k)];
    const int n = f.n;
    const double w = tolerance;
    const double H = spacingH;
    const double V = spacingV;
    std::vector<int> unplaced(static_cast<std::size_t>(n) + 1, 1);
    unplaced[0] = 0;
    std::vector<std::vector<int>> columns;
    while (n >= 1 && AnyStationLeft(unplaced.data(), n)) {
        int m = 0;
        for (int i = 1; i <= n; ++i)
            if (unplaced[static_cast<std::size_t>(i)] != 0 && (m == 0 || f.xr[i] < f.xr[m])) m = i;
        std::vector<int> column;
        int s = m;
        do {
            unplaced[static_cast<std::size_t>(s)] = 0;
            column.push_back(s);
            s = FindStationInWindow(f.xr[s], f.yr[s], -w * H, w * H, -(1 + w) * V, -(1 - w) * V);
        } while (s != 0 && unplaced[static_cast<std::size_t>(s)] != 0);
        s = FindStationInWindow(f.xr[m], f.yr[m], -w * H, w * H, (1 - w) * V, (1 + w) * V);
        while (s != 0 && unplaced[static_cast<std::size_t>(s)] != 0) {
            column.insert(column.begin(), s);
            unplaced[static_cast<std::size_t>(s)] = 0;
            s = FindStationInWindow(f.xr[s], f.yr[s], -w * H, w * H, (1 - w) * V, (1 + w) * V);
        }
        columns.push_back(std::move(column));
    }
    for (std::size_t j = 1; j < columns.size(); ++j)
        if (columns[j].size() != columns[j - 1].size()) {
            log << "Error converting the station coordinates into a grid:\nThe actual version of Quenor-VAK accepts "
                   "only station meshs\nwith an equal number of more or less equally spaced stations\nin each column, "
                   "whereas the total number of both, rows \nand columns, are each virtually unlimited\n\n";
            throw 70;
        }
    meshcols = static_cast<int>(columns.size());
    meshrows = columns.empty() ? 0 : static_cast<int>(columns[0].size());
    const long nr = meshrows;
    const long nc = meshcols;
    MS = matrix(0, nr + 1, 0, nc + 1);
    MV = matrix(0, nr + 1, 0, nc + 1);
    MD = matrix(0, nr + 1, 0, nc + 1);
    MX = matrix(0, nr + 1, 0, nc + 1);
    MY = matrix(0, nr + 1, 0, nc + 1);
    for (long j = 1; j <= nc; ++j)
        for (long i = 1; i <= nr; ++i) {
            const int st = columns[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
            MS[i][j] = static_cast<float>(st);
            MX[i][j] = static_cast<float>(f.xr[st]);
            MY[i][j] = static_cast<float>(f.yr[st]);
        }
    if (method == 8) {
        spline2 = matrix(0, geometry.nrows, 0, geometry.ncols);
        for (long i = 1; i <= geometry.nrows; ++i)
            for (long j = 1; j <= geometry.ncols; ++j) spline2[i][j] = geometry.nodata;
    }
    // A mesh of one row has no column spline; its cells are left to inverse distance.
    if (nr < 2 || nc < 1) return;
    // The working raster covers the stations; stations far outside the model grid would make
    // it larger than memory.
    const TSplines::Raster raster =
        TSplines::WorkingRaster(MX, MY, meshrows, meshcols, MX[nr][1], MY[nr][1], geometry.cellsize);
    const double cells = static_cast<double>(geometry.nrows) * static_cast<double>(geometry.ncols);
    if (!(raster.rows < TSplines::kLongLimit && raster.cols < TSplines::kLongLimit && raster.rows * raster.cols <= 4 * cells)) {
        log << StringPrintf("spline raster of %.0f x %.0f cells for ", raster.rows, raster.cols) << objectname
            << " is too large: stations lie far outside the model grid\n";
        throw 1;
    }
    splines = std::make_unique<TSplines>(log, MX, MY, *interpx, *interpy, meshrows, meshcols, MX[nr][1], MY[nr][1],
                                         spacingH, spacingV, kSplineMissing, geometry.xll, geometry.yll,
                                         geometry.cellsize, geometry.nrows, geometry.ncols, geometry.nodata,
                                         static_cast<double>(slope), 1.0, 0, *zonegrid);
}

void meteointerpol::RunSplines(int k, FloatMatrix& target) {
    if (!splines) {
        for (long i = 1; i <= geometry.nrows; ++i)
            for (long j = 1; j <= geometry.ncols; ++j) target[i][j] = geometry.nodata;
        return;
    }
    const StationDataFile& f = stations[static_cast<std::size_t>(k)];
    const double minvalid = -static_cast<double>(nodata);
    for (int i = 1; i <= meshrows; ++i)
        for (int j = 1; j <= meshcols; ++j) {
            const double v = f.values[static_cast<std::size_t>(MS[i][j])];
            // Missing values enter the spline as its own missing marker, whatever the nodata value.
            MV[i][j] = v >= minvalid ? static_cast<float>(v) : kSplineMissing;
        }
    splines->BuildRowSplines(MV, MD);
    splines->BuildMeshSplines(MV, MD, target);
}

void meteointerpol::RecomputeAllEqual(int k) { stations[static_cast<std::size_t>(k)].RecomputeAllEqual(); }

float meteointerpol::ValueAtPoint(double* s, float x, float y, float z) {
    // The table rows follow the current date; a monthly scaling grid is changed by the step.
    if (SzenUse == 1 && SzenMeth != 5 && SzenMeth != 6) UpdateScenario();
    const double xll = geometry.xll;
    const double yll = geometry.yll;
    double xr = x, yr = y;
    if (ratio < 1) {
        const double dx = static_cast<double>(x) - xll;
        const double dy = static_cast<double>(y) - yll;
        const double rho = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        double phi = 0;
        if (dx == 0)
            phi = dy > 0 ? kHalfPi : -kHalfPi;
        else
            phi = std::atan2(dy, dx);
        const double turned = phi - static_cast<double>(slope);
        xr = rho * std::cos(turned) + xll;
        yr = rho * std::sin(turned) + yll;
    }
    // The cell that holds the point, clamped to the grid before it becomes an index.
    const float cs = geometry.cellsize;
    float fr = static_cast<float>(geometry.nrows) - std::trunc((y - geometry.yll) / cs);
    float fc = std::trunc((x - geometry.xll) / cs) + 1;
    if (!(fr >= 1)) fr = 1;
    if (fr > static_cast<float>(geometry.nrows)) fr = static_cast<float>(geometry.nrows);
    if (!(fc >= 1)) fc = 1;
    if (fc > static_cast<float>(geometry.ncols)) fc = static_cast<float>(geometry.ncols);
    const int row = static_cast<int>(fr);
    const int col = static_cast<int>(fc);

    float v = missingvalue;
    switch (method) {
        case 1:
            v = Idw(0, s, ratio < 1 ? xr : x, ratio < 1 ? yr : y);
            break;
        case 2:
            v = RegressionValueAt(row, col, x, y, z);
            break;
        case 3: {
            const float i = Idw(0, s, ratio < 1 ? xr : x, ratio < 1 ? yr : y);
            const float g = RegressionValueAt(row, col, x, y, z);
            if (!CombineRegressionAndIdw(g, i, idwfraction, nodata, v)) return i;
            break;
        }
        case 4:
            v = NearestStationValue(0, s, x, y);
            break;
        case 5:
            v = BilinearValueAt(0, row, col, s, xr, yr);
            break;
        case 6: {
            const float a = BilinearValueAt(0, row, col, s, xr, yr);
            const float b = BilinearValueAt(1, row, col, s, xr, yr);
            v = (a >= -nodata && b >= -nodata) ? a + z * b : missingvalue;
            break;
        }
        case 7:
        case 8:
            // The stations' map coordinates are compared with the point's.
            v = NearestStationValue(0, s, x, y);
            break;
        default: {
            // 9: the cell of the current row's grid, read now when the step has not read it yet.
            if (gridstate == kGridNotRead) ReadCurrentGrid();
            const float g = result[row][col];
            if (!std::isfinite(g) || g == geometry.nodata) return missingvalue;
            // After the step the cell holds the finished value.
            if (gridstate == kGridInterpolated) return g;
            v = g;
            break;
        }
    }
    if (v < -nodata) return v;
    v = v * scaling;
    if (v < lowerlimit)
        v = lowerreplace;
    else if (v > upperlimit)
        v = upperreplace;
    if (SzenUse == 1) {
        const float c = ScenarioValueAt(row, col, x, y);
        v = (SzenMeth == 1 || SzenMeth == 6) ? v + c : v * c;
    }
    return v;
}
