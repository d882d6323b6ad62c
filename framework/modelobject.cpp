/*
 * Gives model objects their shared services: reading keyed values from the control file,
 * registering and finding grids in the pool, and summing, tracking and writing those grids as the
 * run proceeds. RegisterGrid unpacks a code into an entry's modes, other objects find the entry by
 * name, and UpdateAggregates then acts on the modes using the current date. Pool entry 1 is the
 * zone grid: a cell counts only where its value there lies above nodata. File access for grids
 * goes through a GridFile built per call. Errors are logged and thrown as int codes.
 */
#include "framework/modelobject.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string_view>

#include "framework/EndOfRunFiles.h"
#include "framework/FiniteFloat.h"
#include "framework/GridFile.h"
#include "framework/LogLine.h"
#include "framework/PendingOutputs.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"

namespace {

// The reason goes behind the message's text, before its line end.
std::string WithReason(const std::string& message, const std::string& reason) {
    if (message.empty() || message.back() != '\n') return message + reason;
    return message.substr(0, message.size() - 1) + reason + "\n";
}

}  // namespace

// The stream is held by reference, as streams cannot be copied, so it must outlive the object.
modelobject::modelobject(std::ostream& logstream, const std::string& controlfilename)
    : log(logstream), controlfilepath(controlfilename) {}

modelobject::~modelobject() = default;

void modelobject::AppendToLogFile(const std::string& text) {
    AppendToLogFile(text, "error opening log file modell.log\n");
}

// Returns only on success. A failed open logs the caller's own message and throws 61, while a
// failed write goes through WriteError and throws 18, so the two can be told apart by code.
void modelobject::AppendToLogFile(const std::string& text, const std::string& openerror) {
    switch (PendingOutputs::Append("modell.log", text)) {
        case PendingOutputs::Result::kOk:
            return;
        case PendingOutputs::Result::kOpenFailed:
            LogLine(log) << WithReason(openerror, SystemReason(errno));
            throw 61;
        case PendingOutputs::Result::kWriteFailed:
            WriteError("modell.log", 18);
    }
}

void modelobject::SetEndDate(long year, long month, long day, long hour) {
    // Date takes the hour first, so the arguments are turned round here. The number is derived
    // from the date, so the two must be set together.
    enddate = Date{hour, day, month, year};
    enddatenumber = ModelDate::Number(enddate);
}

// ---------------------------------------------------------------- control file

void modelobject::ControlFileError(const std::string& key, const std::string& suffix) const {
    LogLine(log) << "error in control file, " << key << suffix << "not found!\n";
    throw 17;
}

// Throws the same code 17 as a missing entry; only the log tells the two cases apart.
void modelobject::ControlFileRangeError(const std::string& key, double value, const std::string& rule) const {
    LogLine(log) << "error in control file, " << key << objectname << ": " << value << " is out of range, it must be "
                 << rule << "!\n";
    throw 17;
}

// Reports the reason from errno, so call it directly after the failed operation, before another
// call can change errno.
void modelobject::WriteError(const std::string& path, int error) const {
    LogLine(log) << "write error " << path << SystemReason(errno) << " ! (" << error << ")\n";
    throw error;
}

void modelobject::WriteEndOfRunText(const std::string& path, const std::string& text) const {
    if (EndOfRunFiles::WriteText(path, text) != AtomicFile::Result::kOk) WriteError(path, 18);
}

void modelobject::ReadError(const std::string& path, int error) const {
    LogLine(log) << "read error " << path << " ! (" << error << ")\n";
    throw error;
}

// Searches from the start of the file each time, so sections may be asked for in another order
// than they stand in. Only the first token of a line is compared, and the rest of the matching
// line is consumed too, which leaves the next read on the line below the heading.
bool modelobject::FindSection(const std::string& text, bool mustexist) {
    controlfile.Rewind();
    std::string token;
    std::string rest;
    bool lastread = true;
    while (token != text && !controlfile.AtEnd() && lastread) {
        lastread = controlfile.ReadToken(token);
        controlfile.ReadRestOfLine(rest);
    }
    // Tested after the loop, so a heading with nothing behind it counts as missing as well. With
    // mustexist that ends in ControlFileError, otherwise the caller gets false and can fall back.
    if (controlfile.AtEnd()) {
        if (mustexist) ControlFileError(text, "(EOF)");
        return false;
    }
    return true;
}

// Returns 1 when a value was stored, and otherwise leaves target alone. The number is read wide
// first, so that 3000000000 is refused with 0 instead of wrapping round in the cast.
int modelobject::ScanOne(ControlFile& file, int& target, int base) {
    long long v = 0;
    const int r = file.ScanInteger(v, base);
    if (r != 1) return r;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return 0;
    target = static_cast<int>(v);
    return 1;
}

int modelobject::ScanOne(ControlFile& file, long& target) {
    long long v = 0;
    const int r = file.ScanInteger(v);
    if (r == 1) target = static_cast<long>(v);
    return r;
}

int modelobject::ScanOne(ControlFile& file, float& target) {
    double v = 0;
    const int r = file.ScanReal(v);
    if (r != 1) return r;
    // A number that IsFiniteFloat refuses counts as not read, and target keeps its old value; the
    // narrowing cast runs only on accepted numbers.
    if (!IsFiniteFloat(v)) return 0;
    target = static_cast<float>(v);
    return 1;
}

int modelobject::ScanOne(ControlFile& file, double& target) { return file.ScanReal(target); }

int modelobject::ScanOne(ControlFile& file, std::string& target) { return file.ScanString(target); }

// Logs the state of a failed read and ends it with code 17. In the calls from ReadNumber and
// ReadValue, linebuf has not been refilled yet, so it still shows what an earlier read left there,
// not the failing line.
void modelobject::ReadValueFailure(ControlFile& file, const char* format, int count, const void* target,
                                   const std::string& key, const std::string& linebuf) {
    LogLine(log) << "--> In .\n";
    LogLine(log) << " Status of read statement: " << count << "\n";
    LogLine(log) << "        Format of input read: " << format << "\n";
    LogLine(log) << "                                  string: "
                 << (linebuf.empty() ? std::string() : linebuf.substr(0, 1)) << "\n";
    LogLine(log) << "                                    &val: " << static_cast<const void*>(&target)
                 << " or direct as var: " << target << "\n\n";
    // Takes one more token from the file to show where reading stopped. This moves the position
    // on, so the failed read cannot be resumed afterwards.
    std::string next;
    file.ReadToken(next);
    LogLine(log) << "  Next line in Quenor control file: " << next << "\n\n\n";
    ControlFileError(key, objectname);
    throw 17;  // an override that returns still ends the read
}

// Reads one value and then the rest of its line into linebuf, so a remark behind the value is
// skipped and the next read begins on a new line. The target's type decides how the text is read;
// format appears only in the failure message.
template <class T>
int modelobject::ReadNumber(ControlFile& file, const char* format, T& target, const std::string& key,
                            std::string& linebuf) {
    const int count = ScanOne(file, target);
    if (count != 1) ReadValueFailure(file, format, count, &target, key, linebuf);
    file.ReadRestOfLine(linebuf);
    return 1;
}

int modelobject::ReadValue(ControlFile& file, const char* format, int& target, const std::string& key,
                           std::string& linebuf) {
    // In scanf, %i takes the number's base from its prefix while %d is always decimal. So only
    // this format passes base 0, and the others keep ScanOne's default.
    if (std::string_view(format) != "%i") return ReadNumber(file, format, target, key, linebuf);
    const int count = ScanOne(file, target, 0);
    if (count != 1) ReadValueFailure(file, format, count, &target, key, linebuf);
    file.ReadRestOfLine(linebuf);
    return 1;
}
int modelobject::ReadValue(ControlFile& file, const char* format, long& target, const std::string& key,
                           std::string& linebuf) {
    return ReadNumber(file, format, target, key, linebuf);
}
int modelobject::ReadValue(ControlFile& file, const char* format, float& target, const std::string& key,
                           std::string& linebuf) {
    return ReadNumber(file, format, target, key, linebuf);
}
int modelobject::ReadValue(ControlFile& file, const char* format, double& target, const std::string& key,
                           std::string& linebuf) {
    return ReadNumber(file, format, target, key, linebuf);
}
int modelobject::ReadValue(ControlFile& file, const char* format, std::string& target, const std::string& key,
                           std::string& linebuf) {
    return ReadNumber(file, format, target, key, linebuf);
}

// ---------------------------------------------------------------- grid pool

void modelobject::RegisterGrid(int k, const std::string& filename, FloatMatrix* grid, FloatArray3D* stack,
                               int layers, const std::string& name, int code) {
    // The pool's searches for a free entry return 500 when there is none, so a full pool is caught
    // here before anything is changed.
    if (k < 1 || k >= gridpool::kFull) {
        LogLine(log) << "no free grid in memory,(max. " << gridpool::kFull << ")!\n";
        throw 12;
    }
    gridinfo& e = (*pool)[k];
    e.filename = filename;
    e.name = name;
    // Only the pointers are kept. The owner must release the entry before it destroys the grid or
    // stack, or later updates would follow dangling pointers.
    e.grid = grid;
    e.stack = stack;
    e.layers = layers;
    // The decimal digits of code are separate settings: units for writing, tens for summing,
    // hundreds for minimum (1), maximum (2) or both (3). Code 341 writes at every update, sums by
    // day and tracks both extremes. Higher digits are ignored.
    e.writemode = code % 10;
    e.summode = (code % 100) / 10;
    const int h = (code % 1000) / 100;
    e.minflag = (h == 1 || h == 3) ? 1 : 0;
    e.maxflag = (h == 2 || h == 3) ? 1 : 0;
    e.nsteps = 0;
    // Makes the next update take the grid's values as the first minimum and maximum instead of
    // comparing with the new grids' contents.
    e.minmaxinit = 0;
    if (e.summode != 0) {
        // The matrix comes zeroed from matrixd, so the sum needs no clearing here. The geometry
        // must be known by now, as it sets the size.
        e.sumgrid = matrixd(0, geometry.nrows, 0, geometry.ncols);
        e.sumfilename = filename;
    }
    if (e.minflag == 1) {
        e.mingrid = matrix(0, geometry.nrows, 0, geometry.ncols);
        e.minfilename = filename;
    }
    if (e.maxflag == 1) {
        e.maxgrid = matrix(0, geometry.nrows, 0, geometry.ncols);
        e.maxfilename = filename;
    }
}

// Clearing the name makes the entry free for the next registration, and the null grid makes
// UpdateAggregates pass over it. The modes are still needed below to tell which of the pool's own
// matrices exist.
void modelobject::ReleaseGridinfoEntry(int k) {
    if (k < 1 || k > gridpool::kFull) return;
    gridinfo& e = (*pool)[k];
    e.filename.clear();
    e.name.clear();
    e.writemode = 0;
    e.layers = 0;
    e.grid = nullptr;
    e.stack = nullptr;
    e.nsteps = 0;
    if (e.summode != 0) {
        FreeDoubleMatrix(e.sumgrid, 0, geometry.nrows, 0, geometry.ncols);
        e.sumfilename.clear();
    }
    if (e.minflag == 1) {
        FreeFloatMatrix(e.mingrid, 0, geometry.nrows, 0, geometry.ncols);
        e.minfilename.clear();
    }
    if (e.maxflag == 1) {
        FreeFloatMatrix(e.maxgrid, 0, geometry.nrows, 0, geometry.ncols);
        e.maxfilename.clear();
    }
}

// Returns 0 for not found, which is unambiguous because entry 0 is never used. The search ends at
// the first following entry without a grid pointer, so it relies on the entries being filled
// without gaps.
int modelobject::FindGrid(const std::string& name) const {
    if (pool == nullptr) return 0;
    for (int i = 1; i < gridpool::kFull; ++i) {
        if ((*pool)[i].name == name) return i;
        if (i + 1 == gridpool::kFull || (*pool)[i + 1].grid == nullptr) return 0;
    }
    return 0;
}

// Like FindGrid, but the end of the filled part is recognised by a missing name instead of a
// missing grid, so entries that hold only a stack are found and passed over too. An empty name
// never matches.
int modelobject::ScanPoolFor(const std::string& name) const {
    if (pool == nullptr) return 0;
    for (int i = 1; i < gridpool::kFull; ++i) {
        if ((*pool)[i].HasName() && (*pool)[i].name == name) return i;
        if (i + 1 == gridpool::kFull || !(*pool)[i + 1].HasName()) return 0;
    }
    return 0;
}

int modelobject::FindGridOrFail(const std::string& name) const {
    const int k = ScanPoolFor(name);
    if (k != 0) return k;
    LogLine(log) << "\n---------------- !!! ERROR !!!  --------------------------\n"
                 << name << " not found in memory,\nThese data are needed within " << objectname
                 << " \nif they are interpolated data, please specify an interpolator for\n"
                 << name << " in the control file or read it in as a standardfile,\n"
                 << "-----------------------------------------------------------\n\n";
    throw 33;
}

// The order of the arguments is the order of preference: p is taken when present, even if q stands
// earlier in the pool. Throws 33 when none is there.
int modelobject::FindGridOfThree(const std::string& p, const std::string& q, const std::string& r) const {
    for (const std::string* n : {&p, &q, &r}) {
        const int k = ScanPoolFor(*n);
        if (k != 0) return k;
    }
    LogLine(log) << "\n---------------- !!! ERROR !!!  ------------------------------------\n"
                 << "Wether " << p << ", " << q << " or " << r << " \nwhere found in memory,\n"
                 << "One of these data sets has to be present within " << objectname << " \n"
                 << "If the data are to be interpolated, please specify an interpolatior for\n"
                 << p << ", " << q << " or " << r << " in the control file,\n"
                 << "or read it as a standard grid \n"
                 << "-----------------------------------------------------------------------\n\n";
    throw 33;
}

int modelobject::FindGridOfFour(const std::string& p, const std::string& q, const std::string& r,
                                const std::string& s) const {
    for (const std::string* n : {&p, &q, &r, &s}) {
        const int k = ScanPoolFor(*n);
        if (k != 0) return k;
    }
    LogLine(log) << "\n---------------- !!! ERROR !!!  ------------------------------------\n"
                 << "Wether " << p << ", " << q << ", " << r << " or " << s << " \nwhere found in memory,\n"
                 << "One of these data sets has to be present within " << objectname << " \n"
                 << "If the data are to be interpolated, please specify an interpolatior for\n"
                 << p << ", " << q << ", " << r << " or " << s << " in the control file,\n"
                 << "or read it as a standard grid \n"
                 << "-----------------------------------------------------------------------\n\n";
    throw 33;
}

// ---------------------------------------------------------------- grid files

GridFile modelobject::MakeGridFile() {
    // Static, so that its address stays good after the return. The GridFile is made anew for each
    // call and so sees entry 1 as it is now; before a zone grid is registered it gets a null
    // pointer.
    static const std::string kNoName;
    const FloatMatrix* zonegrid = nullptr;
    const std::string* zonefile = &kNoName;
    if (pool != nullptr) {
        zonegrid = (*pool)[1].grid;
        zonefile = &(*pool)[1].filename;
    }
    return GridFile(GridFileContext{log, objectname, geometry, zonegrid, *zonefile, rowrange, relcellarea, *this});
}

int modelobject::ReadStackGrid(const std::string& path, FloatArray3D& target) {
    return MakeGridFile().ReadStackGrid(path, target);
}

void modelobject::ReadGrid(const std::string& path, FloatMatrix& target, int fillmode, bool allocate,
                           bool verbose) {
    MakeGridFile().ReadGrid(path, target, fillmode, allocate, verbose);
}

void modelobject::WriteStackGrid(const std::string& path, const FloatArray3D& stack, int layers) {
    MakeGridFile().WriteStackGrid(path, stack, layers);
}

void modelobject::WriteFloatGrid(const std::string& path, FloatMatrix& grid) {
    MakeGridFile().WriteFloatGrid(path, grid);
}

void modelobject::WriteDoubleGrid(const std::string& path, DoubleMatrix& grid) {
    MakeGridFile().WriteDoubleGrid(path, grid);
}

// ---------------------------------------------------------------- aggregation

double modelobject::Interpolate(double x0, double y0, double x1, double y1, double x) {
    // Two points at the same x would divide by zero, so y0 is used. Outside the two points the
    // line is extended, not clamped: through (0, 10) and (10, 20), x = 5 gives 15 and x = 15 gives
    // 25.
    if (x1 - x0 == 0) return y0;
    return y1 * (x - x0) / (x1 - x0) + y0 * (x1 - x) / (x1 - x0);
}

bool modelobject::IsValidCell(long row, long col) const {
    if (pool == nullptr || (*pool)[1].grid == nullptr) return false;
    // The row must be checked before it is used as an index into rowrange. Without row ranges the
    // full width of the grid counts.
    if (row < 1 || row > geometry.nrows) return false;
    const int first = rowrange != nullptr ? rowrange[row].first : 1;
    const int last = rowrange != nullptr ? rowrange[row].last : geometry.ncols;
    if (col < first || col > last) return false;
    return (*(*pool)[1].grid)[row][col] > geometry.nodata;
}

// Modes 1 and 2 write at every update, 3 at the end of the run, 4 and 5 at the end of a day. Modes
// 2 and 5 differ from the rest by a dated file name, chosen where the file is written.
bool modelobject::IsOutputDue(const gridinfo& e) const {
    switch (e.writemode) {
        case 1:
        case 2:
            return true;
        case 3:
            return IsEndOfRun();
        case 4:
        case 5:
            return ModelDate::IsEndOfDay(current.hour, timeshift_hours);
        default:
            return false;
    }
}

// Keeps the directory, drops the extension and lets pattern add the new ending: out/temp.grd with
// the minimum pattern gives out/temp.min. A pattern must begin with %.*s for the cut base name; it
// may use fewer of a, b and c, since printf ignores surplus arguments.
std::string modelobject::AggregateFileName(const std::string& registered, const char* pattern, long a, long b,
                                           long c, int maxcut) {
    const std::size_t dir = DirectoryPartLength(registered);
    std::string base = registered.substr(dir);
    // Leading dots belong to the base (".temp.grd" gives ".temp"), so that such names stay apart.
    const std::size_t lead = std::min(base.find_first_not_of('.'), base.size());
    std::size_t dot = base.find('.', lead);
    if (dot == std::string::npos) {
        dot = base.size();
        base += ".";
    }
    int cut = static_cast<int>(dot);
    // A negative maxcut keeps the whole base name.
    if (maxcut >= 0 && cut > maxcut) cut = maxcut;
    return registered.substr(0, dir) + StringPrintf(pattern, cut, base.c_str(), a, b, c);
}

// For temp.grd on 7 March at hour 12 this gives temp_0307.012.
std::string modelobject::DatedGridName(const std::string& filename, long month, long day, long hour) {
    return AggregateFileName(filename, "%.*s_%02ld%02ld.%03ld", month, day, hour);
}

// The base is cut to four characters and has no underscore: temperature.grd on 7 March at hour 12
// gives temp0307.012. Stacks in one directory must therefore differ within their first four
// characters to get separate files.
std::string modelobject::DatedStackName(const std::string& filename, long month, long day, long hour) {
    return AggregateFileName(filename, "%.*s%02ld%02ld.%03ld", month, day, hour, 4);
}

std::string modelobject::MinimumFileName(const std::string& filename) {
    return AggregateFileName(filename, "%.*s.min", 0, 0, 0);
}

std::string modelobject::MaximumFileName(const std::string& filename) {
    return AggregateFileName(filename, "%.*s.max", 0, 0, 0);
}

// Modes 1 to 4 name sums over the run, year, month and day, 5 to 8 the means over the same
// periods. For temp.grd on 24 March 1998 (yy = 98), mode 2 gives temp_9800.sum, mode 3
// temp_9803.sum and mode 8 temp_9803.24m.
std::string modelobject::SumFileName(const std::string& filename, int summode, long yy, long month, long day) {
    switch (summode) {
        case 1:
        case 5:
            return AggregateFileName(filename, summode == 1 ? "%.*s.sum" : "%.*s.mit", 0, 0, 0);
        case 2:
        case 6:
            return AggregateFileName(filename, summode == 2 ? "%.*s_%02ld00.sum" : "%.*s_%02ld00.mit", yy, 0, 0);
        case 3:
        case 7:
            return AggregateFileName(filename, summode == 3 ? "%.*s_%02ld%02ld.sum" : "%.*s_%02ld%02ld.mit", yy, month,
                                     0);
        case 4:
        case 8:
            return AggregateFileName(filename, summode == 4 ? "%.*s_%02ld%02ld.%02lds" : "%.*s_%02ld%02ld.%02ldm", yy,
                                     month, day);
        default:
            return std::string();
    }
}

void modelobject::UpdateGridinfoAggregates(int k) { UpdateAggregates(k, false); }

// Takes the grid's present values into its sum, minimum and maximum, then writes whatever is due.
// Each call counts as one step, so calling it twice for the same step would add the values twice.
// With asstack the caller writes the stack itself afterwards.
void modelobject::UpdateAggregates(int k, bool asstack) {
    if (k < 1 || k > gridpool::kFull || pool == nullptr) return;
    gridinfo& e = (*pool)[k];
    // The files of the run's last step are put in place together at its end.
    const EndOfRunFiles::Scope keep(IsEndOfRun());
    if ((e.writemode == 0 && e.summode == 0 && e.minflag == 0 && e.maxflag == 0) || e.grid == nullptr) return;
    // Counts the updates since the last sum output, substeps included; the mean modes divide by
    // it.
    e.nsteps += 1;

    const FloatMatrix* zone = (*pool)[1].grid;
    const float nodata = geometry.nodata;
    // For a stack, index 1 of its last dimension is copied into the grid first, so that the
    // aggregates describe that layer. Setting nostackcopy leaves the grid as its owner filled it.
    const bool refresh = e.stack != nullptr && e.nostackcopy == 0 && (e.summode > 0 || e.minflag > 0 || e.maxflag > 0);
    const bool sum = e.summode != 0;
    const bool firstminmax = e.minmaxinit == 0;
    const bool domin = e.minflag == 1;
    const bool domax = e.maxflag == 1;
    if (zone != nullptr && (refresh || sum || domin || domax)) {
        FloatMatrix& g = *e.grid;
        const std::uint64_t nodatabits = std::bit_cast<std::uint64_t>(static_cast<double>(nodata));
        // Rows are independent; large grids are shared among threads unless the caller already
        // runs inside a parallel region (the time loop's sections).
        const bool threaded = !omp_in_parallel() && static_cast<long long>(geometry.nrows) * geometry.ncols >= 65536;
#pragma omp parallel for schedule(static) if (threaded)
        for (long i = 1; i <= geometry.nrows; ++i) {
            const long first = rowrange != nullptr ? rowrange[i].first : 1;
            const long last = rowrange != nullptr ? rowrange[i].last : geometry.ncols;
            if (last < first) continue;
            const float* z = (*zone)[i];
            float* gr = g[i];
            if (refresh) {
                const FloatMatrix& srow = (*e.stack)[i];
                for (long j = first; j <= last; ++j)
                    if (z[j] > nodata) gr[j] = srow[j][1];
            }
            // Every value is loaded and computed unconditionally and the result selected, so that
            // the loops vectorise; the selected values are those of the branches. The sum selects
            // by bit mask: a select between float and double lanes does not vectorise. The grid value
            // is the first operand, so that of two NaN operands the grid's propagates, as it did.
            if (sum) {
                double* s = e.sumgrid[i];
                for (long j = first; j <= last; ++j) {
                    const double added = static_cast<double>(gr[j]) + s[j];
                    // All bits are set for a valid cell and none for an invalid one, so the next
                    // line keeps either the new sum or nodata. A zone value that is NaN compares
                    // false and gives nodata.
                    const std::uint64_t valid = 0 - static_cast<std::uint64_t>(z[j] > nodata);
                    s[j] = std::bit_cast<double>((std::bit_cast<std::uint64_t>(added) & valid) | (nodatabits & ~valid));
                }
            }
            if (domin) {
                float* m = e.mingrid[i];
                // The first update copies the values. Comparing with a zeroed grid instead would
                // leave the minimum of 5, 3, 7 at 0; this way it goes 5, 3, 3.
                if (firstminmax) {
                    for (long j = first; j <= last; ++j) {
                        const float v = gr[j];
                        m[j] = z[j] > nodata ? v : nodata;
                    }
                } else {
                    for (long j = first; j <= last; ++j) {
                        const float v = gr[j];
                        const float old = m[j];
                        // Invalid cells keep the nodata set by the first update, and a NaN value
                        // compares false and leaves the old minimum.
                        m[j] = ((z[j] > nodata) & (v < old)) ? v : old;
                    }
                }
            }
            if (domax) {
                float* m = e.maxgrid[i];
                // As for the minimum, the first values are copied: a series of negative values
                // would otherwise never exceed a starting 0.
                if (firstminmax) {
                    for (long j = first; j <= last; ++j) {
                        const float v = gr[j];
                        m[j] = z[j] > nodata ? v : nodata;
                    }
                } else {
                    for (long j = first; j <= last; ++j) {
                        const float v = gr[j];
                        const float old = m[j];
                        m[j] = ((z[j] > nodata) & (v > old)) ? v : old;
                    }
                }
            }
        }
    }
    // Set after the loop, because all rows must see the same first-update state.
    if (domin || domax) e.minmaxinit = 1;

    if (IsOutputDue(e)) {
        // Dated names are written for stacks too, since the stack's dated name has another form.
        // Under the plain name the grid is left out when the caller writes the stack, as both
        // would go to the same file.
        if (e.writemode == 2 || e.writemode == 5)
            WriteFloatGrid(DatedGridName(e.filename, current.month, current.day, DatedNameHour()), *e.grid);
        else if (!asstack || e.stack == nullptr)
            WriteFloatGrid(e.filename, *e.grid);
    }
    const bool endofrun = IsEndOfRun();
    // The extremes cover the whole run, so they are written once, at its end, and are not
    // restarted.
    if (domin && endofrun) WriteFloatGrid(MinimumFileName(e.minfilename), e.mingrid);
    if (domax && endofrun) WriteFloatGrid(MaximumFileName(e.maxfilename), e.maxgrid);

    // Substeps add to the sum above, but the period's file waits for an update with a negative
    // substep, so that a period is closed only once.
    if (!sum || substep >= 0) return;
    const long yy = current.year % 100;
    const bool endofday = ModelDate::IsEndOfDay(current.hour, timeshift_hours);
    bool due = false;
    // Modes n and n + 4 share a period; they differ only in the division below.
    switch (e.summode) {
        case 1:
        case 5:
            due = endofrun;
            break;
        case 2:
        case 6:
            due = ModelDate::IsEndOfYear(current.hour, current.day, current.month, timeshift_hours);
            break;
        case 3:
        case 7:
            due = ModelDate::IsEndOfMonth(current.hour, current.day, current.month, current.year, timeshift_hours);
            break;
        case 4:
        case 8:
            due = endofday;
            break;
        default:
            break;
    }
    if (!due) return;
    const std::string name = SumFileName(e.sumfilename, e.summode, yy, current.month, current.day);
    // The mean is formed in place, which is possible because the sum is restarted after writing: a
    // sum of 48 over 24 steps becomes 2. The count is at least 1 here, as this call has raised it.
    // Nodata cells are not divided, or they would turn into ordinary numbers.
    const bool mean = e.summode >= 5;
    if (zone != nullptr) {
        for (long i = 1; i <= geometry.nrows; ++i) {
            const long first = rowrange != nullptr ? rowrange[i].first : 1;
            const long last = rowrange != nullptr ? rowrange[i].last : geometry.ncols;
            const float* z = (*zone)[i];
            double* s = e.sumgrid[i];
            if (mean)
                for (long j = first; j <= last; ++j)
                    if (z[j] > nodata) s[j] /= e.nsteps;
        }
    }
    WriteDoubleGrid(name, e.sumgrid);
    // Count and sum must restart together, and only after the file is written, or the next mean
    // would mix two periods.
    e.nsteps = 0;
    if (zone != nullptr) {
        for (long i = 1; i <= geometry.nrows; ++i) {
            const long first = rowrange != nullptr ? rowrange[i].first : 1;
            const long last = rowrange != nullptr ? rowrange[i].last : geometry.ncols;
            const float* z = (*zone)[i];
            double* s = e.sumgrid[i];
            for (long j = first; j <= last; ++j)
                if (z[j] > nodata) s[j] = 0;
        }
    }
}

void modelobject::WriteGridinfoStack(int k) {
    // Comes first so that the aggregates are up to date even when no stack output is due; the call
    // returns quietly on a bad index, so the checks are repeated below.
    UpdateAggregates(k, true);
    if (k < 1 || k > gridpool::kFull || pool == nullptr) return;
    gridinfo& e = (*pool)[k];
    if (e.writemode == 0 || e.stack == nullptr || !IsOutputDue(e)) return;
    // The scope inside UpdateAggregates ended with that call, so the stack's file needs its own.
    const EndOfRunFiles::Scope keep(IsEndOfRun());
    if (e.writemode == 2 || e.writemode == 5)
        WriteStackGrid(DatedStackName(e.filename, current.month, current.day, DatedNameHour()), *e.stack, e.layers);
    else
        WriteStackGrid(e.filename, *e.stack, e.layers);
}

// Forces one output under the registered name by borrowing mode 1. Afterwards the entry has mode
// 0, whatever it had before, and no longer writes by itself. The update also feeds any sum or
// extremes the entry has. The pool must exist and k be valid, since the entry is used before any
// check.
void modelobject::WriteEntryOnce(int k) {
    gridinfo& e = (*pool)[k];
    e.writemode = 1;
    UpdateGridinfoAggregates(k);
    e.writemode = 0;
}

// Empties only the strings; pool entries stay registered until ReleaseGridinfoEntry. Messages
// logged after this carry no object name.
void modelobject::ReleaseMemory() {
    objectname.clear();
    controlfilepath.clear();
    linebuffer.clear();
    linebuffer2.clear();
}
