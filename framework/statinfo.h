#pragma once
// One entry of the statistics register: a series registered by a statistics writer, read by
// name by the external coupling. The arrays belong to the statistic that registered the series;
// the register only points at them. An entry is free while its values pointer is null.
//
// The register itself is a std::vector<statinfo> of kStatinfoEntries entries, filled from
// entry 0 upwards and used up to kStatinfoCapacity entries.

#include <string>

struct statinfo {
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    long count = 0;                     // value count of the series
    double* values = nullptr;           // current values, slot by slot (slot 0 unused)
    double* sums = nullptr;             // accumulated by the external coupling
    double* weights = nullptr;          // area fraction per zone column
    const std::string* name = nullptr;  // "<statistic>_submodel:<module>"
    long* codes = nullptr;              // zone code per zone column
    bool hastotal = true;               // the last slot holds the total (not so in routed discharges)
    const std::string* file = nullptr;  // the statistics file the series is written to

    bool IsFree() const { return values == nullptr; }
};

inline constexpr int kStatinfoCapacity = 100;
inline constexpr int kStatinfoEntries = kStatinfoCapacity + 1;
