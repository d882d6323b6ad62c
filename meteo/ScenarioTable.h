#pragma once
// The scenario table of a variable (scenario methods 0 to 4): rows of a position x, y and
// twelve monthly changes; each step the changes are interpolated between the middles of two
// months, and a cell takes the change of the nearest row. Methods 1 and 6 add the change,
// the others multiply by it; method 3 gives the changes in percent.

#include <iosfwd>
#include <string>

#include "framework/BlockMatrix.h"

class ControlFile;
class memory_handling;

class ScenarioTable {
public:
    // Reads count rows of 14 numbers, each row up to the end of its line, growing the table as
    // the rows are read; a row that cannot be read is error 48.
    void Read(ControlFile& controlfile, std::ostream& log, memory_handling& alloc, const std::string& variable, int count,
              int method);
    // Column 15 of each row becomes the change of the day: the month's change blended with the
    // previous (days 1..15) or the next month's by the day in days per month.
    void Update(long month, long day, const int* dayspermonth);
    // The change of the row nearest to (x, y) (the last of equally near ones); 0 without rows.
    float ValueAt(double x, double y) const;

    int Count() const { return count_; }
    float Entry(int row, int col) const { return table_[row][col]; }
    void Release() { table_.reset(); }

private:
    int count_ = 0;
    FloatMatrix table_;  // rows 1..count, columns 1..15
};
