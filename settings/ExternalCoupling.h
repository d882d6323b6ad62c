#pragma once
// File exchange with an external model that runs beside this one. The section
// [ExternalCoupling] names the partner's semaphore file and grids, the grids and statistics
// this model delivers and its own semaphore file. Per coupling interval the partner's grids
// are read into pool grids (and then archived, deleted or kept), the outputs are accumulated
// step by step and written at the interval's end. Every file the partner waits for is written
// through AtomicFile, so it appears complete or not at all.

#include <limits>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/statinfo.h"

class AtomicFile;
class modelobject;
class OutputPathCheck;

class ExternalCoupling {
public:
    // A code grid whose valid cells hold table positions after start-up: a value read from the
    // partner must truncate to a position 1..count; values not above freeupto pass unchecked.
    struct PositionGrid {
        const FloatMatrix* grid = nullptr;
        long count = 0;
        float freeupto = -std::numeric_limits<float>::infinity();
    };

    // owner: the settings object, whose control file, log, grid pool and grid files are used.
    explicit ExternalCoupling(modelobject& owner);
    ExternalCoupling(const ExternalCoupling&) = delete;
    ExternalCoupling& operator=(const ExternalCoupling&) = delete;

    // Opens the compiled control file at path (left open) and reads [ExternalCoupling].
    void Read(const std::string& path);
    // Resolves the exchanged grids in the pool and the statistics in the register.
    void Link(std::vector<statinfo>* reg, int capacity, int nzones, const std::vector<PositionGrid>& positions);
    // Start of an interval: deletes the partner's semaphore, reads the partner's grids.
    void ReadGrids(long year, long month, long day, long hour);
    // End of a step inside an interval.
    void Accumulate();
    // End of an interval's last step; the date is that of the interval's start.
    void Write(long day, long month, long year, bool dayended, bool monthended, bool yearended);
    void Release();

    bool IsOn() const { return couplingswitch == 1; }
    const std::string& WaitSemaphoreName() const { return waitname; }
    const std::string& InformSemaphoreName() const { return informname; }
    const std::string& InformSemaphoreContent() const { return informcontent; }
    long WaitInterval() const { return waitinterval; }
    char GridMode() const { return mode; }
    int ExternalTimeStep() const { return timestep; }
    bool HasGWTableExtern() const;
    // The grid and statistics files it writes to the partner, when the coupling is on.
    void AddRunFiles(OutputPathCheck& check) const;

    // Write codes: "Sum" and "Mean" exactly, "SumTotal" as a prefix.
    static bool IsSum(const std::string& code) { return code == "Sum"; }
    static bool IsMean(const std::string& code) { return code == "Mean"; }
    static bool IsSumTotal(const std::string& code) { return code.starts_with("SumTotal"); }
    static bool Accumulates(const std::string& code) { return IsSum(code) || IsMean(code) || IsSumTotal(code); }
    static long LastSlot(const statinfo& e);

    // The statistics file text of a series: header line and one line per slot 1..count-1.
    static std::string StatisticsHeader(const std::string& name, int nzones);
    // The dated name that a read grid is archived under.
    static std::string ArchiveName(const std::string& file, long year, long month, long day, long hour, long clock);
    // Renames from to name, never replacing a file: when name exists, a counter ("_1", "_2", ...)
    // is added to it. Returns the name given, or an empty text on failure.
    static std::string RenameWithoutReplacing(const std::string& from, const std::string& name);

private:
    struct ReadGrid {
        std::string file;
        std::string name;
        int fillcode = 0;
        int renamecode = 0;
        FloatMatrix* target = nullptr;
        PositionGrid rule;     // the rule of the target's code grid, when it is one
        bool positions = false;
    };
    struct WriteGrid {
        std::string file;
        std::string name;
        std::string code;
        FloatMatrix* source = nullptr;
        FloatMatrix accumulator;
    };
    struct Statistic {
        std::string file;
        std::string name;
        std::string code;
        statinfo entry;             // copy of the register entry; its arrays belong to the statistic
        std::vector<double> sums;   // this statistic's own sums, slots 0..count
    };

    [[noreturn]] void FormatError(const char* what) const;
    void ReadGroups();
    void AccumulateGrid(WriteGrid& g);
    void CheckValues(const ReadGrid& g) const;
    void WriteGridFile(const std::string& target, FloatMatrix& grid);
    void WriteStatisticFile(Statistic& s, int steps);
    void Commit(AtomicFile& file, const std::string& target);

    modelobject& owner;
    std::string linebuffer;

    int couplingswitch = 0;
    std::string waitname;
    long waitinterval = 100;
    char mode = 'I';
    int timestep = 0;
    std::vector<ReadGrid> readgrids;
    std::vector<WriteGrid> writegrids;
    std::vector<Statistic> statistics;
    std::string informname;
    std::string informcontent;
    int intervalsteps = 0;
    int nzones = 0;
    std::vector<statinfo>* registry = nullptr;
    int registrycapacity = 0;
};
