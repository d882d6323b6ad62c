#pragma once
// Output files held by one run for itself, so that two runs started at the same time never
// write into one file. Each output has a lock file beside it (".<name>.lock", holding the
// process number and the control file of its holder) with an advisory lock that dies with the
// process: a run that was killed leaves no file blocked, and the next run takes its lock file
// over. The lock files are removed when the run lets go of them.

#include <string>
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
    // taken are then given back. An output whose folder takes no lock file, or that is no
    // regular file (a device, a pipe, a link: written in place), is not locked.
    bool Acquire(const std::vector<std::string>& outputs, const std::string& controlfile, std::string& file,
                 std::string& holder);
    void Release();

    // Removes, in the folders of the locked outputs and of the shared ones (files that runs side
    // by side write alike), their temporary files (".<name>.<pid>.<n>") left behind by processes
    // that no longer live. A shared file's temporary goes only once it is a day old: no lock
    // holds it, and its writer may be a live run on another machine whose process number means
    // nothing here.
    void RemoveStaleTemporaries(const std::vector<std::string>& shared = {}) const;

private:
    struct Lock {
        std::string output;  // as the run names it
        std::string folder;  // absolute
        std::string name;    // last path component of the output
        std::string path;    // the lock file
        int fd;
    };
    std::vector<Lock> locks;
};
