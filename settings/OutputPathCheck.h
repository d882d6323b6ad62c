#pragma once
// The start-up check of the files a run will write: each must be creatable in a folder that
// exists and can take it, no two outputs may be one file, and no output may be an input of the
// run. Paths are compared as the file system sees them: by device and inode where both files
// exist, else by their absolute form with ".", ".." and symbolic links resolved. A file that
// exists and may be written passes also in a folder that takes no new file, since the writers
// then write it in place. The check creates nothing: it looks at the folders and files with
// stat and access.

#include <iosfwd>
#include <string>
#include <vector>

#include "framework/ModelDate.h"
#include "framework/gridpool.h"
#include "framework/statinfo.h"

class OutputPathCheck {
public:
    // Owner of an input that no output may replace.
    static constexpr int kNoOwner = 0;
    // The error number of the grid writers' open failure and of the statistics writers'.
    static constexpr int kGridOpenError = 26;
    static constexpr int kStatisticOpenError = 15;
    // Overlapping paths are a fault of the control file.
    static constexpr int kOverlapError = 17;
    // The error of an output whose writer only reports a failure: it must not be another output
    // or an input, but one that cannot be created does not stop the run.
    static constexpr int kReportOnly = 0;

    // A file that owner writes; error: the number its writer gives when it cannot create it.
    // One owner may name the same file more than once (a grid and its stack).
    void AddOutput(const std::string& path, int error, int owner);
    // As AddOutput, for a file that every run of the basin writes alike (a grid derived from the
    // inputs, a land-use parameter grid, a channel table, the log that runs add to): checked as
    // any output, but runs side by side may share it.
    void AddSharedOutput(const std::string& path, int error, int owner);
    // A file the run reads. An output of the same owner may replace it (a state that the next
    // run reads again); with kNoOwner none may.
    void AddInput(const std::string& path, int owner = kNoOwner);
    // A fresh owner, apart from the pool entries' indices.
    int NewOwner() { return nextowner++; }

    // Every file that the entries of the pool will write, owned by their indices; dated names
    // are formed for date.
    void AddPoolOutputs(const gridpool& pool, const Date& date);
    // The files of the statistics in the register, one owner per statistic.
    void AddStatistics(const std::vector<statinfo>& reg);

    // Prints the first fault found and throws its number: the writer's number for an output
    // that cannot be created, kOverlapError for an output that is another output or an input.
    void Check(std::ostream& log) const;

    // Every output added, in the order added; without the shared ones when exclusive.
    std::vector<std::string> Outputs(bool exclusive = false) const;

    // Empty when a file can be created or replaced at path, else the system's reason.
    static std::string WriteProblem(const std::string& path);

private:
    struct File {
        std::string path;
        int error;
        int owner;
        bool shared = false;
    };
    std::vector<File> outputs;
    std::vector<File> inputs;
    int nextowner = gridpool::kEntries;
};
