#include "framework/OutputLocks.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"
#include "framework/TemporaryFiles.h"

namespace {

// The folder of path in its absolute form with links resolved, and the last component.
bool SplitOutput(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t dir = DirectoryPartLength(path);
    name = path.substr(dir);
    if (name.empty() || name == "." || name == "..") return false;
    std::error_code ec;
    const std::filesystem::path f = std::filesystem::canonical(dir == 0 ? "." : path.substr(0, dir), ec);
    if (ec) return false;
    folder = f.string();
    return true;
}

std::string ReadHolder(int fd) {
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

enum class Outcome { kLocked, kHeld, kNoLock };

std::function<int(OutputLocks::Kind)>& Fault() {
    static std::function<int(OutputLocks::Kind)> fault;
    return fault;
}

int Attempt(OutputLocks::Kind kind, int fd, bool processlock) {
    if (const int fault = Fault() ? Fault()(kind) : 0; fault != 0) return fault;
    if (kind == OutputLocks::Kind::kFlock) return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    // A lock of the open file (not of the process), so that no other closing of the file in this
    // process lets go of it; where the system has none, a lock of the process, for a file that
    // nothing else in this process opens.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    int error = ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
    if (error == EINVAL && processlock && ::fcntl(fd, F_SETLK, &range) == 0) error = 0;
    return error == EACCES || error == EAGAIN ? EWOULDBLOCK : error;
}

// Locks the open file fd for this run without waiting, with both kinds of advisory lock: flock
// and an fcntl lock of the whole file. On a local file system the two do not see each other,
// so a run that can take only one of them (where the other fails) still meets every run that
// holds that kind, and every run takes both where it can; a network file system that emulates
// flock by fcntl locks sees both kinds alike, and both locks of one run then belong to the same
// open file, so that they never stop each other. 0 when at least one kind is held, EWOULDBLOCK
// when another run holds either, else the reason that neither can be taken.
int LockOpenFile(int fd, bool processlock) {
    const int byflock = Attempt(OutputLocks::Kind::kFlock, fd, processlock);
    if (byflock == EWOULDBLOCK) return byflock;
    const int byfcntl = Attempt(OutputLocks::Kind::kFcntl, fd, processlock);
    if (byfcntl == EWOULDBLOCK) {
        if (byflock == 0) ::flock(fd, LOCK_UN);
        return byfcntl;
    }
    return byflock == 0 || byfcntl == 0 ? 0 : byflock;
}

// Creates or takes over the lock file and locks it; the lock counts only when the name still
// refers to the locked file (a holder that let go removes it first). A lock file that this run
// created and could not lock is removed again; reason says why there is no lock.
Outcome LockFile(const std::string& path, int& fd, std::string& holder, std::string& reason) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool created = true;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT) continue;  // let go of meanwhile
        }
        if (fd < 0) {
            reason = "its lock file " + path + " cannot be made" + SystemReason(errno);
            return Outcome::kNoLock;
        }
        const int error = LockOpenFile(fd, true);
        if (error != 0) {
            if (error == EWOULDBLOCK) {
                // The holder writes its name right after taking the lock.
                for (int wait = 0; wait < 50 && (holder = ReadHolder(fd)).empty(); ++wait) {
                    const timespec pause{0, 10000000};
                    ::nanosleep(&pause, nullptr);
                }
            } else if (created) {
                ::unlink(path.c_str());
            }
            ::close(fd);
            fd = -1;
            reason = "its lock file cannot be locked" + SystemReason(error);
            return error == EWOULDBLOCK ? Outcome::kHeld : Outcome::kNoLock;
        }
        struct stat open {};
        struct stat named {};
        if (::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino)
            return Outcome::kLocked;
        ::close(fd);
        fd = -1;
    }
    reason = "its lock file " + path + " keeps being replaced";
    return Outcome::kNoLock;
}

// Without a lock file: the output's own file, written in place where its folder takes no new
// file, locked in the same way (the lock of the open file holds while the run writes the file
// through other openings of it).
Outcome LockOutputItself(const std::string& output, int& fd, std::string& reason) {
    fd = ::open(output.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Outcome::kNoLock;
    const int error = LockOpenFile(fd, false);
    if (error == 0) return Outcome::kLocked;
    ::close(fd);
    fd = -1;
    if (error == EWOULDBLOCK) return Outcome::kHeld;
    reason += ", nor the file itself" + SystemReason(error);
    return Outcome::kNoLock;
}

// True for "<pid>.<n>" with digits only; pid receives the first number.
bool TemporarySuffix(const std::string& s, long& pid) {
    const std::size_t dot = s.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == s.size()) return false;
    const auto digits = [](const std::string& t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string first = s.substr(0, dot);
    if (!digits(first) || !digits(s.substr(dot + 1)) || first.size() > 9) return false;
    pid = std::strtol(first.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool OutputLocks::Acquire(const std::vector<std::string>& outputs, const std::string& controlfile, std::string& file,
                          std::string& holder) {
    unlocked.clear();
    std::map<std::string, Lock> wanted;  // by lock file: one order for every run
    for (const std::string& o : outputs) {
        // A device, a pipe or a link is written in place, not replaced: nothing to hold.
        struct stat st {};
        if (::lstat(o.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
        Lock l{o, "", "", "", -1};
        if (!SplitOutput(o, l.folder, l.name)) continue;
        l.path = l.folder + (l.folder.ends_with('/') ? "." : "/.") + l.name + ".lock";
        wanted.emplace(l.path, l);
    }
    const std::string me = StringPrintf("process %ld, control file ", static_cast<long>(::getpid())) +
                           AbsolutePath(controlfile) + "\n";
    for (auto& [path, l] : wanted) {
        std::string reason;
        Outcome got = LockFile(path, l.fd, holder, reason);
        const bool ownfile = got == Outcome::kNoLock;
        if (ownfile) {
            got = LockOutputItself(l.output, l.fd, reason);
            if (got == Outcome::kHeld) holder = "a lock on the file itself";
        }
        if (got == Outcome::kNoLock) {
            unlocked.emplace_back(l.output, reason);
            continue;
        }
        if (got == Outcome::kHeld) {
            file = l.output;
            if (holder.empty()) holder = "lock file " + path;
            Release();
            return false;
        }
        if (ownfile) {
            l.path.clear();
            locks.push_back(l);
            continue;
        }
        TemporaryFiles::Note(path);
        locks.push_back(l);
        // The name of the run that holds it, for a run that finds it held.
        if (::ftruncate(l.fd, 0) != 0 || ::pwrite(l.fd, me.data(), me.size(), 0) < 0) {
            // The lock holds all the same; the other run then names the lock file.
        }
    }
    return true;
}

void OutputLocks::Release() {
    // Removed while still locked, so that no run can take a lock file that is going away.
    for (const Lock& l : locks) {
        if (!l.path.empty()) {
            ::unlink(l.path.c_str());
            TemporaryFiles::Forget(l.path);
        }
        ::close(l.fd);
    }
    locks.clear();
}

void OutputLocks::SetTestHook(std::function<int(Kind)> fault) { Fault() = std::move(fault); }

void OutputLocks::RemoveStaleTemporaries(const std::vector<std::string>& shared,
                                         const std::vector<std::string>& reports) const {
    // Per folder: the prefix of each output's temporaries, true for a shared output that waits
    // a day.
    std::map<std::string, std::map<std::string, bool>> byfolder;
    for (const Lock& l : locks) byfolder[l.folder]["." + l.name + "."] = false;
    const auto add = [&byfolder](const std::vector<std::string>& outputs, bool waits) {
        for (const std::string& o : outputs) {
            struct stat st {};
            if (::lstat(o.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
            std::string folder, name;
            if (SplitOutput(o, folder, name)) byfolder[folder].emplace("." + name + ".", waits);
        }
    };
    add(reports, false);
    add(shared, true);
    const long self = static_cast<long>(::getpid());
    const std::time_t dayago = std::time(nullptr) - 24 * 3600;
    for (const auto& [folder, prefixes] : byfolder) {
        DIR* d = ::opendir(folder.c_str());
        if (d == nullptr) continue;
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(d)) {
            const std::string entry = e->d_name;
            for (const auto& [prefix, isshared] : prefixes) {
                long pid = 0;
                if (!entry.starts_with(prefix) || !TemporarySuffix(entry.substr(prefix.size()), pid)) continue;
                // Only another process's file, and only when that process is gone.
                if (pid == self || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) break;
                struct stat st {};
                if (isshared && (::lstat((folder + "/" + entry).c_str(), &st) != 0 || st.st_mtime > dayago)) break;
                stale.push_back(folder + "/" + entry);
                break;
            }
        }
        ::closedir(d);
        for (const std::string& s : stale) ::unlink(s.c_str());
    }
}
