#pragma once
// Output files held by one run for itself, so that two runs started at the same time never
// write into one file. Each output has a lock file beside it (".<name>.lock", holding the
// process number and the control file of its holder) with an advisory lock that dies with the
// process: a run that was killed leaves no file blocked, and the next run takes its lock file
// over. Each lock is taken twice, with flock and with fcntl, and either kind held by another run
// stops a run: so two runs meet whichever kind each of them can take. The lock files are removed when the run lets go of them. Where no lock file can be made
// (a folder that takes no new file, whose files are written in place) the output's own file is
// locked; where neither can be locked (a file system without locks) the output is named among
// the unlocked ones, and a lock file that the run made for it is removed at once.

#include <functional>
#include <string>
#include <utility>
#include <vector>

class OutputLocks {
public:
    OutputLocks() = default;
    ~OutputLocks() { Release(); }
    OutputLocks(const OutputLocks&) = delete;
    OutputLocks& operator=(const OutputLocks&) = delete;

    // Takes the lock of every output, in one order for every run so that of two runs that want
    // the same files one gets them all. False when a live run holds one: file is that output
    // and holder says who holds it ("process 123, control file /data/run.cntrl"); the locks
    // taken are then given back. An output that is no regular file (a device, a pipe, a link:
    // written in place) is not locked.
    bool Acquire(const std::vector<std::string>& outputs, const std::string& controlfile, std::string& file,
                 std::string& holder);
    void Release();
    // The outputs that could not be locked, each with the reason.
    const std::vector<std::pair<std::string, std::string>>& Unlocked() const { return unlocked; }
    enum class Kind { kFlock, kFcntl };
    // For tests only: a result other than 0 makes each attempt to lock a file with that kind of
    // lock fail with that error number.
    static void SetTestHook(std::function<int(Kind)> fault);

    // Removes, in the folders of the locked outputs and of the shared ones (files that runs side
    // by side write alike), their temporary files (".<name>.<pid>.<n>") left behind by processes
    // that no longer live. A shared file's temporary goes only once it is a day old: no lock
    // holds it, and its writer may be a live run on another machine whose process number means
    // nothing here. A report's (a shared file that a run leaves as it was when it cannot put
    // its own in place: a channel table) goes as soon as its process no longer lives here.
    void RemoveStaleTemporaries(const std::vector<std::string>& shared = {},
                                const std::vector<std::string>& reports = {}) const;

private:
    struct Lock {
        std::string output;  // as the run names it
        std::string folder;  // absolute
        std::string name;    // last path component of the output
        std::string path;    // the lock file (empty: the output itself is locked)
        int fd;
    };
    std::vector<Lock> locks;
    std::vector<std::pair<std::string, std::string>> unlocked;
};
