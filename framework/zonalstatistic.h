#pragma once
// A time series per zone of a grid variable, written as a tab-separated text file.
// Every step the owner calls StartStep, AddCell for every valid cell and EndStep with the date;
// at the end of each aggregation interval one row of zone means (or sums) and the area-weighted
// total is buffered and written when the buffer is full, on FlushRows and on Destroy.
//
// Statistics code: up to 1000 switches the statistic off (every operation does nothing);
// otherwise mode = code / 1000 and interval = code % 1000 steps per row:
//   1 total only, mean       2 every zone + total, mean     3 total only, sum
//   4 every zone + total, sum 5 listed zones + total, mean   6 listed zones + total, sum
// (any higher mode writes the total only, summed).
//
// The statistic works in place on the caller's zone array (records 0..n): only zonenwert and
// rel are inputs; n, sx and RelCellSum are overwritten every step, so each statistic needs an
// array of its own.

#include <algorithm>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/ZoneRuns.h"
#include "framework/statinfo.h"
#include "framework/zoneinfo.h"

class zonalstatistic {
public:
    static constexpr long kBufferBytes = 262143;
    static constexpr long kTotalOnlyRows = 6553;

    // status: 0 on success, 1 on failure (message printed; the statistic then does nothing).
    // weightgrid: cell weights (the "RelCellArea" grid) or null, with its rows and columns.
    // listedcodes: the output list, codes in elements 1..nlisted (element 0 is not read).
    zonalstatistic(int& status, std::ostream& log, const FloatMatrix* weightgrid, long nrows, long ncols,
                   zoneinfo* zones, int nzones, int statcode, int decimals, const std::string& filename,
                   int nlisted, const std::vector<int>& listedcodes);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // Opens the statistics file with a printf-style mode ("wt", "a+"); failure throws 15.
    virtual void OpenFile(const std::string& mode);
    // Closes the statistics file; failure throws 16.
    virtual void CloseFile();
    // Appends the buffered rows to the file; a failed write throws 18.
    virtual void FlushRows();
    // One cell value of the current step for zone index 1..n (indices outside 0..n are
    // ignored). Cells outside the weight grid, or of weight -9999 or below, count with weight 1.
    virtual void AddCell(long row, long col, int zone, double value);
    // Adding apart, for one thread per zone: the caller copies the zone's record, adds its cells
    // to the copy with AddTo and puts the sums back with PutZone, so that threads of
    // neighbouring zones write no shared cache line cell by cell. The sums are AddCell's.
    bool AddsZone(int zone) const { return mode >= 1 && zone >= 0 && zone <= n; }
    const zoneinfo& Zone(int zone) const { return zones[zone]; }
    void AddTo(zoneinfo& z, long row, long col, double value) const;
    void PutZone(int zone, const zoneinfo& z) { PutSums(zones[zone], z); }
    // AddCell for the cells of every zone of runs (built with this statistic's zone count), each
    // zone's cells in row order: the zones are summed side by side on a large grid, which
    // changes no sum.
    void AddRuns(const ZoneRuns& runs, const FloatMatrix& values);
    virtual void StartStep();
    virtual void EndStep(long year, long month, long day, long hour);
    // Creates the file with its three header lines and registers the series in the first free
    // register entry below capacity (a null register registers nothing). Returns that entry's
    // index, or -1 when the statistic is off or nothing was registered.
    virtual int WriteHeader(const std::string& statname, const std::string& modulename,
                            std::vector<statinfo>* reg, int capacity);
    // Writes the remaining rows, frees the buffers and frees the register entries of the
    // series; call it while the register still exists. Afterwards the statistic does nothing.
    virtual void Destroy();

    bool IsReady() const { return ready == 1; }
    long GetRowCapacity() const { return rowcapacity; }
    long GetBufferedRows() const { return rows; }

protected:
    struct RowDate {
        long year, month, day, hour;
    };

    bool AllZones() const { return mode == 2 || mode == 4; }
    bool ListedZones() const { return mode == 5 || mode == 6; }
    // Modes whose rows are means: counts and weights are carried over the whole interval.
    bool CarriesAll() const { return mode == 1 || mode == 2 || mode == 5; }
    // Number of zone columns and the zone index of column j (1-based).
    long ColumnCount() const;
    int ColumnZone(long j) const;

    // Row buffer.
    void BeginRow(long year, long month, long day, long hour);
    void PutValue(double v);
    std::string FormatValue(double v) const;

    // Carried accumulations over the records from..n.
    void AddCarry(int from);
    void SaveCarry();
    void ClearCarry();

    // Writes text to the open file; a short write closes the file and throws 18.
    void WriteText(const std::string& text);
    // The file with its header, kept back while the start-up is checked.
    void CreateFile(const std::string& text);
    // Flushes (failure 18) and closes (failure 16) the open file.
    void FinishFile();
    [[noreturn]] void WriteFailure();
    // Fills a register entry with the ten words of a series.
    void FillEntry(statinfo& e, const RowDate& date, long cnt, std::vector<double>& vals, std::vector<double>& sm,
                   std::vector<double>& wt, const std::string& nm, std::vector<long>& cd) const;
    // Frees register entry k when it still belongs to the given values array.
    void ReleaseEntry(int k, const std::vector<double>& vals);

    int ready = 0;
    std::ostream& log;
    zoneinfo* zones = nullptr;

    // Row buffer: capacity rows (index 0..capacity-1) of a date and rowstride values.
    std::vector<RowDate> rowdates;
    std::vector<float> rowvalues;
    long rowstride = 0;

    // Date of the latest row.
    RowDate latest{0, 0, 0, 0};

    // The series as registered: value count, current values, sums, weights, name, codes.
    long valuecount = 0;
    std::vector<double> values;
    std::vector<double> sums;
    std::vector<double> weights;
    std::string name;
    std::vector<long> codes;

    long rowcapacity = 0;
    long rows = 0;
    long rowcount = 0;  // values in the current row

    const FloatMatrix* weightgrid = nullptr;
    long gridrows = 0;
    long gridcols = 0;
    static constexpr double kWeightThreshold = -9999.0;

    int n = 0;
    int decimals = 0;
    int mode = -1;
    int interval = 0;
    int listed = 0;
    std::vector<long> listedcodes;  // 1..listed
    std::vector<int> listedindex;   // 1..listed: zone index of each listed code

    std::string filename;
    std::FILE* file = nullptr;

    int steps = 0;
    std::vector<double> carry_n;  // 0..n, only when the interval is at least 2
    std::vector<double> carry_sx;
    std::vector<double> carry_rel;

    std::vector<statinfo>* registry = nullptr;
    int regindex = -1;
};

