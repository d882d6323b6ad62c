/*
 * Collects the paths a run will write and read, each with an owner, and tests them before any is
 * opened. The Add methods only fill the two lists; Check then walks them, first asking
 * WriteProblem about each output whose failure matters, then comparing outputs with one another
 * and with the inputs. The owner decides which matches are allowed: paths of one owner may
 * coincide, those of different owners may not. The first fault is logged and thrown as an int, so
 * everything must be added before Check is called.
 */
#include "settings/OutputPathCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "framework/modelobject.h"

namespace {

// What the file system says about a path: its absolute form with ".", ".." and the links of
// its existing part resolved, and, for a file that exists, its device and inode.
struct Identity {
    std::string canonical;
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

Identity IdentityOf(const std::string& path) {
    namespace fs = std::filesystem;
    Identity id;
    // An empty path keeps an empty canonical form, which SameFile never matches, not even with
    // another empty path.
    if (path.empty()) return id;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    const fs::path canonical = ec ? fs::path(path) : fs::weakly_canonical(absolute, ec);
    // When the links cannot be resolved, the absolute path is tidied by its text alone.
    id.canonical = (ec ? absolute.lexically_normal() : canonical).string();
    struct stat st {};
    // stat follows symbolic links, so a link carries the device and inode of its target.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.regular = S_ISREG(st.st_mode);
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

// Two paths of one file. Devices and pipes that exist (such as /dev/null) may take any number
// of outputs.
bool SameFile(const Identity& a, const Identity& b) {
    if (a.canonical.empty() || b.canonical.empty()) return false;
    // Hard links match here although their names differ. Testing one side for a regular file is
    // enough, since equal device and inode mean the same file.
    if (a.exists && b.exists) return a.regular && a.device == b.device && a.inode == b.inode;
    return a.canonical == b.canonical;
}

}  // namespace

void OutputPathCheck::AddOutput(const std::string& path, int error, int owner) {
    outputs.push_back(File{path, error, owner});
}

void OutputPathCheck::AddSharedOutput(const std::string& path, int error, int owner) {
    outputs.push_back(File{path, error, owner, true});
}

void OutputPathCheck::AddInput(const std::string& path, int owner) { inputs.push_back(File{path, 0, owner}); }

// The pool index k is the owner, so a grid and its stack may share one undated name without
// counting as an overlap.
void OutputPathCheck::AddPoolOutputs(const gridpool& pool, const Date& date) {
    const long yy = date.year % 100;
    for (int k = 1; k < gridpool::kFull; ++k) {
        const gridinfo& e = pool[k];
        if (!e.HasName() || (e.grid == nullptr && e.stack == nullptr)) continue;
        const auto add = [&](const std::string& path) { AddOutput(path, kGridOpenError, k); };
        if (e.writemode >= 1 && e.writemode <= 5) {
            // Modes 2 and 5 put month, day and hour into the name, so the path checked is the one
            // for the given date.
            const bool dated = e.writemode == 2 || e.writemode == 5;
            if (e.grid != nullptr)
                add(dated ? modelobject::DatedGridName(e.filename, date.month, date.day, date.hour) : e.filename);
            if (e.stack != nullptr)
                add(dated ? modelobject::DatedStackName(e.filename, date.month, date.day, date.hour) : e.filename);
        }
        // Minimum, maximum and sums are formed from the grid only.
        if (e.grid == nullptr) continue;
        if (e.minflag == 1) add(modelobject::MinimumFileName(e.minfilename));
        if (e.maxflag == 1) add(modelobject::MaximumFileName(e.maxfilename));
        if (e.summode >= 1 && e.summode <= 8)
            add(modelobject::SumFileName(e.sumfilename, e.summode, yy, date.month, date.day));
    }
}

void OutputPathCheck::AddStatistics(const std::vector<statinfo>& reg) {
    // The entries of one statistic (routed and observed discharge) name its file alike.
    const std::string* previous = nullptr;
    int owner = kNoOwner;
    for (const statinfo& e : reg) {
        if (e.IsFree() || e.file == nullptr) continue;
        // The pointers are compared, not the texts. Neighbouring entries that point to one string
        // share an owner; two strings with equal text get different owners, and Check reports them
        // as an overlap.
        if (e.file != previous) owner = NewOwner();
        previous = e.file;
        AddOutput(*e.file, kStatisticOpenError, owner);
    }
}

// Works in two stages: an existing path is judged by itself, and only a path that does not exist
// is judged by its folder.
std::string OutputPathCheck::WriteProblem(const std::string& path) {
    if (path.empty()) return std::strerror(ENOENT);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
        // A file that may be written is replaced, or written in place where its folder takes no
        // new file; a device or pipe is written in place.
        return std::string();
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    const std::size_t slash = path.find_last_of('/');
    // The folder of "out/a.grd" is "out", that of "a.grd" is "." and that of "/a.grd" is "/".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    // Creating a file in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return std::string();
}

std::vector<std::string> OutputPathCheck::Outputs(bool exclusive) const {
    std::vector<std::string> out;
    out.reserve(outputs.size());
    for (const File& o : outputs)
        if (!exclusive || !o.shared) out.push_back(o.path);
    return out;
}

void OutputPathCheck::Check(std::ostream& log) const {
    for (const File& o : outputs) {
        // Skipped in this loop only; the comparisons below still cover such outputs.
        if (o.error == kReportOnly) continue;
        const std::string problem = WriteProblem(o.path);
        if (!problem.empty()) {
            log << "output file " << o.path << " cannot be written: " << problem << "\n";
            throw o.error;
        }
    }

    // Identities are formed once per output, so the pairwise loop does not go back to the file
    // system.
    std::vector<Identity> out;
    out.reserve(outputs.size());
    for (const File& o : outputs) out.push_back(IdentityOf(o.path));
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (outputs[i].owner != outputs[j].owner && SameFile(out[i], out[j])) {
                log << "output files " << outputs[j].path << " and " << outputs[i].path << " are the same file\n";
                throw kOverlapError;
            }

    for (const File& in : inputs) {
        const Identity id = IdentityOf(in.path);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            // kNoOwner on both sides does not count as the same owner, so an input without an
            // owner is protected from every output.
            const bool own = in.owner != kNoOwner && in.owner == outputs[i].owner;
            if (!own && SameFile(id, out[i])) {
                log << "output file " << outputs[i].path << " would overwrite the input file " << in.path << "\n";
                throw kOverlapError;
            }
        }
    }
}
