#pragma once
// The rows of a single-point detail file, buffered in memory and appended to the file in blocks:
// per row the date (year, month, day, hour) and a fixed number of float values. The buffer holds
// as many rows as fit into the 262143-byte budget at the caller's row size (at least one), or a
// fixed number of rows.

#include <iosfwd>
#include <string>
#include <vector>

class ControlPointBuffer {
public:
    static constexpr long kBudget = 262143;

    // values: float values per row (addressed 1..values); rowbytes: the size of one row that the
    // capacity and the byte note count.
    void Allocate(int values, long rowbytes);
    // capacity rows of values 0..values; notebytes: the row size that the byte note counts.
    void AllocateRows(int values, long capacity, long notebytes);
    void Release();

    long Capacity() const { return capacity_; }
    long Count() const { return count_; }
    bool Full() const { return count_ >= capacity_; }
    int Values() const { return values_; }

    // Starts the next row with its date; returns its values (index 0..Values(), index 0 written
    // only by AllocateRows' callers). The buffer must not be full.
    float* AddRow(long year, long month, long day, long hour);
    float Value(long row, int k) const { return data_[static_cast<std::size_t>(row * (values_ + 1) + k)]; }

    // Creates the file ("wt") with its header line; false when it cannot be created or written.
    static bool Create(const std::string& path, const std::string& header);
    // With rows buffered: prints "write " and the path (followed by pathend), appends the rows
    // with the values first..Values() ("a+") with Ctrl-C held back, prints the byte note and
    // empties the buffer. A file that cannot be opened or written prints "\nerror opening file "
    // and the path and throws 61.
    void Write(std::ostream& log, const std::string& path, int first = 1, const char* pathend = "");

private:
    struct RowDate {
        long year, month, day, hour;
    };
    int values_ = 0;
    long rowbytes_ = 0;
    long capacity_ = 0;
    long count_ = 0;
    std::vector<RowDate> dates_;
    std::vector<float> data_;  // capacity * (values + 1); element 0 of a row unused
};
