/*
 * Keeps a table of positions with twelve monthly changes and answers which change holds at a place
 * on the current day. Read fills columns 1 to 14 once, Update then writes the day's blend into
 * column 15, and ValueAt reads only that column besides the position. Update therefore has to run
 * before the lookups of each step; until its first call column 15 is 0.
 */
#include "meteo/ScenarioTable.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "framework/ControlFile.h"
#include "framework/FiniteFloat.h"
#include "framework/memory_handling.h"

void ScenarioTable::Read(ControlFile& controlfile, std::ostream& log, memory_handling& alloc,
                         const std::string& variable, int count, int method) {
    // The rows are collected as they are read, so that a count larger than the rows present
    // fails at the first missing one without memory taken for the count.
    std::vector<float> rows;
    std::string rest;
    for (int i = 1; i <= count; ++i) {
        float row[15] = {};
        for (int c = 1; c <= 14; ++c) {
            double v = 0;
            if (controlfile.ScanReal(v) != 1 || !IsFiniteFloat(v)) {
                log << "\nerror! scenario-data row " << i << ", column " << c << " in " << variable << ": read error!";
                throw 48;
            }
            row[c - 1] = static_cast<float>(v);
        }
        controlfile.ReadRestOfLine(rest);
        // Percentages become factors, so -20 turns into 0.8; columns 1 and 2 hold the position and
        // stay as read.
        if (method == 3)
            for (int c = 3; c <= 14; ++c) row[c - 1] = row[c - 1] / 100 + 1;
        rows.insert(rows.end(), row, row + 15);
    }
    count_ = count;
    if (count > 0) {
        table_ = alloc.matrix(1, count, 1, 15);
        for (int i = 1; i <= count; ++i)
            std::copy_n(rows.data() + static_cast<std::size_t>(i - 1) * 15, 15, table_[i] + 1);
    }
}

void ScenarioTable::Update(long month, long day, const int* dayspermonth) {
    const long m = month;
    const float d = static_cast<float>(day);
    for (int r = 1; r <= count_; ++r) {
        float* row = table_[r];
        // Month m sits in column m + 2, and the two weights add up to 1. On January 1, with 31
        // days in December, January counts 16/31 and December 15/31; on the 15th it is 30/31 and
        // 1/31.
        if (day <= 15) {
            const long q = m == 1 ? 12 : m - 1;
            const float t = static_cast<float>(dayspermonth[q]);
            row[15] = (t - 16 + d) / t * row[m + 2] + (16 - d) / t * row[q + 2];
        } else {
            // From day 16 the length of the current month counts: on January 16 February gets 1/31
            // and January 30/31.
            const long s = m == 12 ? 1 : m + 1;
            const float t = static_cast<float>(dayspermonth[m]);
            row[15] = (d - 15) / t * row[s + 2] + (t + 15 - d) / t * row[m + 2];
        }
    }
}

float ScenarioTable::ValueAt(double x, double y) const {
    float best = 1e15f;
    float change = 0;
    for (int r = 1; r <= count_; ++r) {
        const double dx = static_cast<double>(table_[r][1]) - x;
        const double dy = static_cast<double>(table_[r][2]) - y;
        const float d2 = static_cast<float>(dx * dx + dy * dy);
        if (d2 <= best) {
            best = d2;
            change = table_[r][15];
        }
    }
    return change;
}
