#pragma once
// The statistics file of the routed discharge: a zone statistic over the subbasins without a
// total column, whose third header line holds each subbasin's relative area, which registers a
// second series for the observed discharge, and which ends with R-square and
// coefficient-of-variation tables for time shifts of -10 to +10 steps.
//
// The routing model feeds the subbasin records of the zone array itself (n, sx, RelCellSum)
// between StartStep and EndStep, and writes the observed discharge of subbasin i into slot i of
// the observed series' values (the register entry whose index WriteHeader returns); every
// value array has slots 0..n + 1 in every mode.

#include <array>
#include <vector>

#include "framework/zonalstatistic.h"

class routstatistic : public zonalstatistic {
public:
    // One table per kind of value (linear, logarithmic): index s = 0..20 for the time shift
    // s - 10, each holding six values per subbasin j at positions 6j..6j+5: the count of
    // compared pairs, the sum of the differences (simulated - observed), the sum of their
    // squares, the count of observed values, their sum and the sum of their squares.
    // Positions beyond a vector's end count as 0.
    static constexpr int kShifts = 21;
    using Accumulators = std::array<std::vector<double>, kShifts>;

    // relareas: relative area per subbasin 1..n (element 0 not read), read when the header is
    // written; null writes 0.
    routstatistic(int& status, std::ostream& log, const FloatMatrix* weightgrid, long nrows, long ncols,
                  zoneinfo* zones, const float* relareas, int nsub, int statcode, int decimals,
                  const std::string& filename, int nlisted, const std::vector<int>& listedcodes);

    void EndStep(long year, long month, long day, long hour) override;
    // Registers the routed series at the first free entry e and the observed series at e + 1.
    // Returns e + 1, or -1 when the statistic is off or the observed series was not registered.
    int WriteHeader(const std::string& statname, const std::string& modulename, std::vector<statinfo>* reg,
                    int capacity) override;
    void Destroy() override;
    // Appends the efficiency tables; the linear coefficient of variation at shift 0 of every
    // subbasin i is also stored in zone record i (n = 1, sx = the value).
    virtual void WriteEfficiencyCriteria(const Accumulators& lin, const Accumulators& logarithmic);

private:
    std::string CriteriaBlock(const Accumulators& table, const char* label, const char* label0, bool variance,
                              bool store);
    static double Criterion(const std::vector<double>& acc, int sub, bool variance);

    const float* relarea = nullptr;

    // The observed series as registered.
    RowDate obsdate{0, 0, 0, 0};
    long obscount = 0;
    std::vector<double> obsvalues;
    std::vector<double> obssums;
    std::vector<double> obsweights;
    std::string obsname;
    std::vector<long> obscodes;
    int obsindex = -1;
};
