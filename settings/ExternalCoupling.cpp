/*
 * Exchanges grids and zone statistics with an external model through files, using semaphore file
 * names from the control file. Read takes the set-up, and Link must follow before any exchange,
 * since it turns the configured names into the grid pointers and statistic entries the other
 * methods use. ReadGrids then imports the partner's grids, while Accumulate adds up model steps
 * until Write closes the interval and puts out values, sums or means. Zone grid 1 of the pool
 * serves as the mask throughout, and errors are logged and thrown as integers.
 */
#include "settings/ExternalCoupling.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <ostream>
#include <utility>

#include "framework/AtomicFile.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"
#include "framework/modelobject.h"
#include "settings/OutputPathCheck.h"

namespace {

const char* const kBanner = "\n-----------------error------------\n";
const char* const kPossibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block\n";
const char* const kWrongGridName = "\npossible reason: internal name of the grid is wrong (case sensitive!)\n";

// A rename that fails when the target exists (EEXIST), atomically.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two codes mean that the flag or the call is not supported. Any other error, EEXIST
    // included, goes back to the caller, who tries another name on EEXIST.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link cannot replace a file either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        // At this point the file has both names. The new one is withdrawn so that a failed move
        // leaves only the old name, and errno is saved first because the second unlink may change
        // it.
        const int e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

}  // namespace

ExternalCoupling::ExternalCoupling(modelobject& o) : owner(o) {}

// ---------------------------------------------------------------- the section

void ExternalCoupling::FormatError(const char* what) const {
    owner.GetLog() << kBanner << what << owner.GetObjectName() << kPossibleReason;
    throw 10;
}

void ExternalCoupling::Read(const std::string& path) {
    // Coupling is off until the section has been found and a non-zero mode read, so a control file
    // without the section returns normally with the switch at 0.
    couplingswitch = 0;
    ControlFile& file = owner.GetControlFile();
    if (!file.IsOpen() && !file.Open(path)) {
        owner.GetLog() << "error opening " << path << file.Reason() << "\n";
        throw 21;
    }
    if (!owner.FindSection("[ExternalCoupling]", false)) return;

    int value = 0;
    owner.ReadValue(file, "%d", value, "Coupling mode ", linebuffer);
    couplingswitch = value;
    if (couplingswitch == 0) return;

    owner.ReadValue(file, "%s", waitname, "name of the semaphore file ", linebuffer);
    owner.ReadValue(file, "%ld", waitinterval, "wait interval for scanning for external grids ", linebuffer);

    // The letter is the first character of its line.
    const std::string letterkey = "Coupling mode for external grids (I, H, D, M or Y) ";
    if (!file.ReadRestOfLine(linebuffer) || linebuffer.empty())
        owner.ControlFileError(letterkey, owner.GetObjectName());
    // Only the first character counts, so a line such as "H hourly" selects H, while a leading
    // blank is rejected.
    mode = linebuffer[0];
    if (mode != 'I' && mode != 'H' && mode != 'D' && mode != 'M' && mode != 'Y')
        FormatError("error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ");

    owner.ReadValue(file, "%d", timestep, "the external model's timestep in minutes ", linebuffer);
    ReadGroups();
    owner.ReadValue(file, "%s", informname, "semaphore file name for informing the external model ", linebuffer);
    // With one shared name, the file meant to inform the partner would also be the one that
    // ReadGrids deletes as the partner's signal.
    if (informname == waitname) {
        owner.GetLog() << "the wait and the inform semaphore file must differ: " << informname << "\n";
        throw 10;
    }
    owner.ReadValue(file, "%s", informcontent, "semaphore Content for informing the external model ", linebuffer);

    const GridGeometry& g = owner.GetGeometry();
    // Only codes that add up over steps get an accumulator, and AccumulateGrid relies on it being
    // there. The bounds from 0 leave row and column 0 unused, as the loops count from 1. The
    // geometry must be known before Read is called.
    for (WriteGrid& w : writegrids)
        if (Accumulates(w.code)) w.accumulator = owner.matrix(0, g.nrows, 0, g.ncols);
}

void ExternalCoupling::ReadGroups() {
    ControlFile& file = owner.GetControlFile();
    auto count = [&](const std::string& key) {
        int n = 0;
        owner.ReadValue(file, "%d", n, key, linebuffer);
        if (n < 0) owner.ControlFileError(key, owner.GetObjectName());
        return n;
    };
    auto integer = [&](int& target) {
        long long v = 0;
        // The range is tested on the wide value before it is narrowed, so an oversized number
        // counts as a format error and does not wrap.
        if (file.ScanInteger(v) != 1 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return false;
        target = static_cast<int>(v);
        return true;
    };
    auto text = [&](std::string& target) { return file.ScanString(target) == 1; };

    // Entries are added as their groups are read, so a count larger than the list fails on the
    // first missing group.
    const int nread = count("number external grids (to read)");
    readgrids.clear();
    for (int k = 0; k < nread; ++k) {
        ReadGrid r;
        // The short-circuit chain also fixes the field order in the control file: file name,
        // internal name, fill code, rename code.
        if (!text(r.file) || !text(r.name) || !integer(r.fillcode) || !integer(r.renamecode))
            FormatError("error reading external (read) grid name/entity/fill code/rename code ");
        readgrids.push_back(std::move(r));
    }
    // The scans stop within the last entry's line, and its remainder is dropped before the next
    // count is read. Without entries there is no partly read line, and reading on would swallow
    // the next count.
    if (nread > 0) file.ReadRestOfLine(linebuffer);

    const int nwrite = count("number external grids (to write)");
    writegrids.clear();
    for (int k = 0; k < nwrite; ++k) {
        WriteGrid w;
        if (!text(w.file) || !text(w.name) || !text(w.code))
            FormatError("error reading external (write) grid name/entity/Writecode");
        writegrids.push_back(std::move(w));
    }
    if (nwrite > 0) file.ReadRestOfLine(linebuffer);

    const int nstat = count("number external Stats (to write)");
    statistics.clear();
    for (int k = 0; k < nstat; ++k) {
        Statistic s;
        if (!text(s.file) || !text(s.name) || !text(s.code))
            FormatError("error reading external (write) Statfile name/entity/writecode");
        statistics.push_back(std::move(s));
    }
    if (nstat > 0) file.ReadRestOfLine(linebuffer);
}

bool ExternalCoupling::HasGWTableExtern() const {
    for (const ReadGrid& r : readgrids)
        if (r.name == "GWTableExtern") return true;
    return false;
}

// ---------------------------------------------------------------- links

// The last slot handed over: every slot but the total, or every slot of a series without one.
long ExternalCoupling::LastSlot(const statinfo& e) { return e.hastotal ? e.count - 1 : e.count; }

// Grid files and statistics are resolved here once, and ReadGrids, Accumulate and Write use the
// stored pointers without testing the grids again. The pool must therefore be filled before this
// call and its grids must outlive the coupling's use of them.
void ExternalCoupling::Link(std::vector<statinfo>* reg, int capacity, int zones,
                            const std::vector<PositionGrid>& positions) {
    registry = reg;
    registrycapacity = capacity;
    nzones = zones;
    std::ostream& log = owner.GetLog();
    gridpool& pool = *owner.GetGridPool();

    for (ReadGrid& r : readgrids) {
        const int k = owner.FindGrid(r.name);
        if (k == 0 || pool[k].grid == nullptr) {
            log << kBanner << "error looking for internal grid to read from " << r.file << ", with internal name \""
                << r.name << "\"" << kWrongGridName;
            throw 1004;
        }
        // Pool index 1 is the zone grid that masks every check and sum in this class.
        if (k == 1) {
            log << kBanner << "external grid " << r.file << " cannot be read into the zone grid \"" << r.name
                << "\"\npossible reason: zones and row ranges are fixed at start-up\n";
            throw 1004;
        }
        r.target = pool[k].grid;
        r.positions = false;
        for (const PositionGrid& p : positions) {
            // Position rules are matched by the grid's address, not its name, and the first match
            // is copied. A grid without a rule is checked only for finite values.
            if (p.grid == r.target) {
                r.rule = p;
                r.positions = true;
                break;
            }
        }
    }

    for (WriteGrid& w : writegrids) {
        const int k = owner.FindGrid(w.name);
        if (k == 0 || pool[k].grid == nullptr) {
            log << kBanner << "error looking for internal grid to write to " << w.file << " with internal name \""
                << w.name << "\"" << kWrongGridName;
            throw 1004;
        }
        w.source = pool[k].grid;
    }

    for (Statistic& s : statistics) {
        const statinfo* found = nullptr;
        // The scan is bounded by both the stated capacity and the vector's size, and it ends at
        // the first free entry, so entries behind a gap are not seen. A null registry gives a
        // limit of 0, and then any configured statistic fails with 1004.
        const int limit = reg != nullptr ? std::min(capacity, static_cast<int>(reg->size())) : 0;
        for (int k = 0; k < limit && !(*reg)[static_cast<std::size_t>(k)].IsFree(); ++k) {
            const statinfo& e = (*reg)[static_cast<std::size_t>(k)];
            if (e.name == nullptr) continue;
            std::string name = *e.name;
            for (char& c : name)
                if (c == ' ') c = '_';
            // A partial, case-sensitive match is enough and the first hit wins: "snow_depth" finds
            // an entry named "mean snow depth in mm", whose blanks were turned into underscores in
            // the copy. A short configured name can thus pick an earlier entry than intended.
            if (name.find(s.name) != std::string::npos) {
                found = &e;
                break;
            }
        }
        if (found == nullptr) {
            log << kBanner << "error looking for zozanl statistic with internal name \"" << s.name
                << "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)\n";
            throw 1004;
        }
        // The entry is copied, but its value pointer still leads to the live numbers. One sum more
        // than the count is allocated because slot 0 stays unused, so a count of 6 gives 7 sums.
        s.entry = *found;
        s.sums.assign(static_cast<std::size_t>(std::max(0L, s.entry.count)) + 1, 0.0);
    }
}

// ---------------------------------------------------------------- the partner's grids

std::string ExternalCoupling::ArchiveName(const std::string& file, long year, long month, long day, long hour,
                                          long clock) {
    // For "gw.grd" on 7 March 2001, hour 5, with clock 120000 the name is
    // gw.grd_2001_03_07_05_120000. The clock is processor time, so it can repeat in another run;
    // RenameWithoutReplacing deals with names already taken.
    return file + StringPrintf("_%.4ld_%.2ld_%.2ld_%.2ld_%ld", year, month, day, hour, clock);
}

std::string ExternalCoupling::RenameWithoutReplacing(const std::string& from, const std::string& name) {
    constexpr int kAttempts = 1000;
    // Tries the plain name first and then the suffixes _1 to _999. Only an existing target leads
    // to another try; any other error ends the loop, and an empty result tells the caller that
    // nothing was renamed.
    for (int n = 0; n < kAttempts; ++n) {
        const std::string to = n == 0 ? name : name + StringPrintf("_%d", n);
        const int e = RenameNoReplace(from, to);
        if (e == 0) return to;
        if (e != EEXIST) break;
    }
    return std::string();
}

// Runs on the freshly read grid and looks only at cells inside the zones, so fill values outside
// them do no harm.
void ExternalCoupling::CheckValues(const ReadGrid& g) const {
    const GridGeometry& geo = owner.GetGeometry();
    const FloatMatrix& zone = *(*owner.GetGridPool())[1].grid;
    const float nodata = geo.nodata;
    bool ok = true;
    for (long i = 1; i <= geo.nrows && ok; ++i) {
        const float* z = zone[i];
        const float* v = (*g.target)[i];
        for (long j = 1; j <= geo.ncols; ++j) {
            if (!(z[j] > nodata)) continue;
            const float x = v[j];
            if (!std::isfinite(x)) {
                ok = false;
                break;
            }
            // Values up to freeupto need not be positions. With freeupto = 0 and count = 5, a cell
            // of 5.9 truncates to 5 and passes, 0.4 truncates to 0 and fails, 6 fails, and -1 is
            // not examined. Comparing as double keeps a large count from being rounded to float.
            if (g.positions && x > g.rule.freeupto) {
                const float p = std::trunc(x);
                if (p < 1.0f || static_cast<double>(p) > static_cast<double>(g.rule.count)) {
                    ok = false;
                    break;
                }
            }
        }
    }
    if (!ok) {
        owner.GetLog() << "Fehler beim Einlesen von externem Grid " << g.file << "\n";
        throw 1001;
    }
}

void ExternalCoupling::ReadGrids(long year, long month, long day, long hour) {
    std::ostream& log = owner.GetLog();
    // The signal is removed before the first grid is read, and if that fails no grid is touched.
    if (std::remove(waitname.c_str()) != 0) {
        log << "Fehler beim L\xF6schen der Semaphor-Datei " << waitname << "\n";
        throw 1001;
    }
    for (ReadGrid& g : readgrids) {
        try {
            // The read would end with the default action; the time loop keeps the handler.
            SigintScope pause(sigint_arm);
            owner.ReadGrid(g.file, *g.target, g.fillcode, false, true);
        } catch (int) {
            // Integer codes thrown by the reader keep their meaning; anything else is reported as
            // 1001.
            throw;
        } catch (...) {
            log << "Fehler beim Einlesen von externem Grid " << g.file << "\n";
            throw 1001;
        }
        // The values are checked before the file is renamed or deleted, so a rejected file stays
        // under its own name.
        CheckValues(g);

        // Code 1 archives the file and code 0 deletes it. With any other code it remains where it
        // is.
        if (g.renamecode == 1) {
            const std::string name = ArchiveName(g.file, year, month, day, hour, static_cast<long>(std::clock()));
            if (RenameWithoutReplacing(g.file, name).empty()) {
                log << "Fehler beim Umbenennen von externem Grid " << g.file << " nach " << name << "\n";
                throw 1002;
            }
        } else if (g.renamecode == 0) {
            if (std::remove(g.file.c_str()) != 0) {
                log << "Fehler beim L\xF6schen von externem Grid " << g.file << "\n";
                throw 1002;
            }
        }
    }
}

// ---------------------------------------------------------------- outputs

void ExternalCoupling::AccumulateGrid(WriteGrid& w) {
    const GridGeometry& geo = owner.GetGeometry();
    const FloatMatrix& zone = *(*owner.GetGridPool())[1].grid;
    const float nodata = geo.nodata;
    for (long i = 1; i <= geo.nrows; ++i) {
        const float* z = zone[i];
        const float* src = (*w.source)[i];
        float* acc = w.accumulator[i];
        for (long j = 1; j <= geo.ncols; ++j) {
            // Cells outside the zones are set to nodata on each pass, so they never gather sums
            // and carry nodata in the output file.
            if (z[j] == nodata)
                acc[j] = nodata;
            else
                acc[j] += src[j];
        }
    }
}

// Meant for steps that do not end in Write, which adds its own step and counts it. Calling both
// for the same step would count that step twice.
void ExternalCoupling::Accumulate() {
    for (WriteGrid& w : writegrids)
        if (Accumulates(w.code)) AccumulateGrid(w);
    for (Statistic& s : statistics) {
        if (!Accumulates(s.code) || s.entry.values == nullptr) continue;
        for (long j = 1; j <= LastSlot(s.entry); ++j) s.sums[static_cast<std::size_t>(j)] += s.entry.values[j];
    }
    ++intervalsteps;
}

void ExternalCoupling::Commit(AtomicFile& file, const std::string& target) {
    // The name is fetched before the commit so that it is at hand for the message if the renaming
    // fails.
    const std::string temporary = file.TemporaryName();
    switch (file.Commit()) {
        case AtomicFile::Result::kOk:
            return;
        case AtomicFile::Result::kWriteFailed:
            owner.WriteError(target, 18);
            throw 18;  // an override that returns still ends the write
        case AtomicFile::Result::kRenameFailed:
            owner.GetLog() << "error renaming " << temporary << " to " << target << SystemReason(errno) << "\n";
            throw 1002;
    }
}

void ExternalCoupling::WriteGridFile(const std::string& target, FloatMatrix& grid) {
    AtomicFile file(target);
    // Opening and closing at once creates the temporary file, which the grid writer then fills by
    // name. The target itself is replaced only in Commit, after the writer has returned.
    if (!file.Open() || !file.Close()) {
        owner.GetLog() << "error opening " << target << SystemReason(errno) << "\n";
        throw 26;
    }
    // The grid writer fills the temporary file, which then takes the target's name.
    owner.WriteFloatGrid(file.TemporaryName(), grid);
    Commit(file, target);
}

std::string ExternalCoupling::StatisticsHeader(const std::string& name, int zones) {
    constexpr std::size_t kNameCut = 100;
    // A name of exactly 100 characters is written whole. A longer one keeps its first 100 followed
    // by "...", and the header then ends in "Gebiete" where the short form has "zones", so a
    // reader of these files meets both.
    if (name.size() > kNameCut) return name.substr(0, kNameCut) + "...; " + std::to_string(zones) + " Gebiete\n";
    return name + "; " + std::to_string(zones) + " zones\n";
}

void ExternalCoupling::WriteStatisticFile(Statistic& s, int steps) {
    const statinfo& e = s.entry;
    std::string text = StatisticsHeader(e.name != nullptr ? *e.name : std::string(), nzones);
    for (long j = 1; j <= LastSlot(e); ++j) {
        const double current = e.values != nullptr ? e.values[j] : 0.0;
        double& sum = s.sums[static_cast<std::size_t>(j)];
        double value = current;
        // The stored sums cover the earlier steps, and the current one is added here. With 3 and 4
        // stored and 5 current, Sum writes 12 and starts again at 0, SumTotal writes 12 and keeps
        // it, and Mean writes 12 / 3 = 4 and starts again. Other codes write the current 5.
        if (IsSum(s.code)) {
            sum += current;
            value = sum;
            sum = 0;
        } else if (IsSumTotal(s.code)) {
            sum += current;
            value = sum;
        } else if (IsMean(s.code)) {
            sum += current;
            value = sum / steps;
            sum = 0;
        }
        const unsigned code = e.codes != nullptr ? static_cast<unsigned>(e.codes[j]) : 0u;
        text += StringPrintf("%u\t%g\n", code, value);
    }

    SigintScope pause(sigint_arm);
    // The text is complete before the file is opened, so only the write and the rename remain
    // while it is open.
    AtomicFile file(s.file);
    if (!file.Open()) {
        owner.GetLog() << "error opening " << s.file << SystemReason(errno) << "\n";
        throw 61;
    }
    if (std::fwrite(text.data(), 1, text.size(), file.File()) != text.size()) {
        owner.WriteError(s.file, 18);
        throw 18;
    }
    Commit(file, s.file);
}

void ExternalCoupling::Write(long day, long month, long year, bool dayended, bool monthended, bool yearended) {
    // Counting the current step first makes steps at least 1, so the means below can divide by it
    // without a test.
    const int steps = ++intervalsteps;
    const GridGeometry& geo = owner.GetGeometry();
    const FloatMatrix& zone = *(*owner.GetGridPool())[1].grid;
    const float nodata = geo.nodata;

    for (WriteGrid& w : writegrids) {
        if (IsSum(w.code) || IsSumTotal(w.code)) {
            AccumulateGrid(w);
            WriteGridFile(w.file, w.accumulator);
            if (IsSumTotal(w.code)) {
                // The period prefix goes between directory and file name: "out/gw.grd", split
                // behind the slash, gives out/SumTotal_EndOf_Day_2001_03_07_gw.grd. These dated
                // copies come in addition to the file just written under its plain name.
                const std::size_t dir = DirectoryPartLength(w.file);
                const std::string head = w.file.substr(0, dir);
                const std::string rest = w.file.substr(dir);
                const std::string& c = w.code;
                // The letters in the code choose the copies: SumTotal_DMY gets day, month and year
                // files, SumTotal_MY only month and year. Day and month are matched by prefix,
                // while the year needs one of three exact codes.
                if (dayended && c.starts_with("SumTotal_D"))
                    WriteGridFile(head + StringPrintf("SumTotal_EndOf_Day_%.04ld_%.02ld_%.02ld_", year, month, day) +
                                      rest,
                                  w.accumulator);
                if (monthended && (c.starts_with("SumTotal_M") || c.starts_with("SumTotal_DM")))
                    WriteGridFile(head + StringPrintf("SumTotal_EndOf_Month_%.04ld_%.02ld_", year, month) + rest,
                                  w.accumulator);
                if (yearended && (c == "SumTotal_Y" || c == "SumTotal_MY" || c == "SumTotal_DMY"))
                    WriteGridFile(head + StringPrintf("SumTotal_EndOf_Year_%.04ld_", year) + rest, w.accumulator);
            }
        } else if (IsMean(w.code)) {
            // The mean replaces the sum within the accumulator, so the reset further down is
            // needed before the next interval adds to it.
            for (long i = 1; i <= geo.nrows; ++i) {
                const float* z = zone[i];
                const float* src = (*w.source)[i];
                float* acc = w.accumulator[i];
                for (long j = 1; j <= geo.ncols; ++j)
                    acc[j] = z[j] != nodata ? (acc[j] + src[j]) / static_cast<float>(steps) : nodata;
            }
            WriteGridFile(w.file, w.accumulator);
        } else {
            WriteGridFile(w.file, *w.source);
        }

        // Sum and mean grids start the next interval at zero. SumTotal grids are left out, so
        // their totals run on across intervals.
        if (IsSum(w.code) || IsMean(w.code)) {
            for (long i = 1; i <= geo.nrows; ++i) {
                const float* z = zone[i];
                float* acc = w.accumulator[i];
                for (long j = 1; j <= geo.ncols; ++j) acc[j] = z[j] != nodata ? 0.0f : nodata;
            }
        }
    }

    for (Statistic& s : statistics) WriteStatisticFile(s, steps);
    // The counter is cleared only after the statistics, whose means divide by the same number of
    // steps as the grids.
    intervalsteps = 0;
}

// Drops the lists together with their pointers into the pool and the registry. A new Read and Link
// are needed before the next exchange.
void ExternalCoupling::Release() {
    readgrids.clear();
    writegrids.clear();
    statistics.clear();
    waitname.clear();
    informname.clear();
    informcontent.clear();
    registry = nullptr;
    registrycapacity = 0;
    intervalsteps = 0;
}

void ExternalCoupling::AddRunFiles(OutputPathCheck& check) const {
    if (!IsOn()) return;
    // The numbers 26 and 61 are the codes that WriteGridFile and WriteStatisticFile throw when a
    // file cannot be opened, so the path check is given the same ones. Each file is entered under
    // an owner of its own.
    for (const WriteGrid& g : writegrids) check.AddOutput(g.file, 26, check.NewOwner());
    for (const Statistic& s : statistics) check.AddOutput(s.file, 61, check.NewOwner());
}
