#pragma once
// An input series read step by step (station data, regression and grid-list files): the file
// is opened only while it is read and reopened at its saved position for the next refill, and
// its records are buffered, each a date and a fixed number of float values. The data end at
// the end of the file, at a row dated 0 0 0 (the end marker) or at the model's end date.

#include <cstddef>
#include <fstream>
#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ModelDate.h"

class BufferedRecordReader {
public:
    // What a row reader reports for one row of a refill.
    enum class Row { kRecord, kEndMarker, kEndOfFile };

    void SetFile(const std::string& path) { path_ = path; }
    const std::string& Path() const { return path_; }

    // ---------------------------------------------------------------- the file
    // Opens the file at its first byte; false when it cannot be opened, is a folder or is a
    // named pipe.
    bool Open();
    // The system's reason for the last failed opening, as a message puts it behind the name.
    std::string Reason() const;
    // Opens the file at the saved position; false when it cannot be opened.
    bool OpenAtSavedPosition();
    bool IsOpen() const { return in_.is_open(); }
    // False when closing fails.
    bool Close();
    // The next line without its line end; false at the end of the file. A line longer than
    // LineReader's bound is an unreadable row (error 47).
    bool ReadLine(std::string& line, std::ostream& log);
    // The next data row. Blank lines count only at the end of the file: a blank line with
    // more text behind it is an unreadable row. False at the end of the file.
    bool ReadDataLine(std::string& line, std::ostream& log);
    // Raw bytes of a binary record; returns the number read.
    std::size_t ReadBytes(void* target, std::size_t count);
    // Keeps the position of the next unread byte for the next opening.
    void SavePosition();
    // Back to the saved position of the open file (after a look ahead); false when it fails.
    bool ReturnToSavedPosition();
    long SavedOffset() const { return static_cast<long>(savedoffset_); }
    // Number of the line last read (1 = the first line of the file).
    long LineNumber() const { return row_; }
    // "error reading <file> in row <row>", error 47.
    [[noreturn]] void RowError(std::ostream& log, long row) const;
    [[noreturn]] void RowError(std::ostream& log) const { RowError(log, row_); }

    static bool SameDate(const Date& a, const Date& b) {
        return a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
    }
    // A row dated 0 0 0 ends the data.
    static bool IsEndMarker(long year, long month, long day) { return year == 0 && month == 0 && day == 0; }
    // The date of a data row as written in the file (ModelDate::IsRowDate); years up to 99 are
    // completed with 1900 unless the file's reader says otherwise.
    static bool IsRowDate(long year, long month, long day, long hour, long shortyears = 99) {
        return ModelDate::IsRowDate(year, month, day, hour, shortyears);
    }

    // ---------------------------------------------------------------- the record buffer
    // Records 1..capacity of width values each; the first NextRecord needs a refill.
    void SetUpBuffer(long width, long capacity);
    long Capacity() const { return capacity_; }
    long Position() const { return position_; }
    long Width() const { return width_; }
    bool UsedUp() const { return position_ > capacity_; }
    // Fills the buffer from the open file: read (date, values) parses one row into the record.
    // At the end of the file (or behind an end marker) the buffer shrinks to the records read,
    // for the rest of the run. Returns the number of records read; the position is then 1
    // (0 when the buffer is empty).
    template <class ReadRow>
    long Fill(ReadRow&& read);
    const Date& RecordDate() const { return dates_[static_cast<std::size_t>(position_)]; }
    // The row (line, or record of a binary file) that the current record was read from.
    long RecordRow() const { return rows_[static_cast<std::size_t>(position_)]; }
    // A binary record was read: it counts as a row.
    void CountRecord() { ++row_; }
    const float* RecordValues() const {
        return values_.data() + static_cast<std::size_t>(position_) * static_cast<std::size_t>(width_);
    }
    void Advance() { ++position_; }
    // Whether a record follows the current one (not the end marker): a used-up buffer of a file
    // that may hold more is refilled first (refill gives false when no record is left).
    template <class Refill>
    bool HasNextRecord(Refill&& refill) {
        if (capacity_ == 0 || (UsedUp() && (ended_ || !refill()))) return false;
        const Date& d = RecordDate();
        return !IsEndMarker(d.year, d.month, d.day);
    }
    // As HasNextRecord, for a look ahead before the step: a refill (given the log) that fails,
    // a row that cannot be read, say, is left to the read of the record, which reports it in its
    // own step; true then.
    template <class Refill>
    bool LookAhead(std::ostream& log, Refill&& refill) {
        std::ostringstream said;
        bool failed = false;
        const bool next = HasNextRecord([&] {
            try {
                return refill(said);
            } catch (int) {
                failed = true;
                Close();
                return false;
            }
        });
        if (!failed) log << said.str();
        return next || failed;
    }
    void ReleaseBuffer();

    // ---------------------------------------------------------------- the time step
    // The rows of a series follow each other by one time step, which the first two dates
    // handed out give: next (read from row) must be previous plus that step. Otherwise the
    // file, the row and both dates are printed and the error is 52.
    void CheckTimeStep(std::ostream& log, const Date& previous, const Date& next, long row);

private:
    std::string path_;
    std::ifstream in_;
    static constexpr int kNotRegular = -1;  // a named pipe or a socket
    int error_ = 0;  // errno of the last failed opening, or kNotRegular
    std::streamoff savedoffset_ = 0;
    long savedrow_ = 0;
    long row_ = 0;

    long width_ = 0;
    long capacity_ = 0;
    long position_ = 1;
    std::vector<Date> dates_;     // records 0..capacity (0 unused)
    std::vector<long> rows_;      // the row of each record
    std::vector<float> values_;   // width values per record
    long step_ = 0;               // hours between two rows; 0 until the first pair
    bool ended_ = false;          // a refill reached the end of the file or the end marker
};

template <class ReadRow>
long BufferedRecordReader::Fill(ReadRow&& read) {
    long count = 0;
    bool ended = false;
    while (count < capacity_) {
        const std::size_t k = static_cast<std::size_t>(count + 1);
        const Row r = read(dates_[k], values_.data() + k * static_cast<std::size_t>(width_));
        if (r == Row::kEndOfFile) {
            ended = true;
            break;
        }
        ++count;
        rows_[k] = row_;
        if (r == Row::kEndMarker) {
            ended = true;
            break;
        }
    }
    ended_ = ended;
    if (ended) {
        capacity_ = count;
        dates_.resize(static_cast<std::size_t>(count) + 1);
        rows_.resize(static_cast<std::size_t>(count) + 1);
        values_.resize((static_cast<std::size_t>(count) + 1) * static_cast<std::size_t>(width_));
        dates_.shrink_to_fit();
        rows_.shrink_to_fit();
        values_.shrink_to_fit();
    }
    position_ = capacity_ > 0 ? 1 : 0;
    return count;
}
