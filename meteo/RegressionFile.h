#pragma once
// One regression file of a meteorological variable (one per regression region): per step the
// parameters of an elevation regression in three layers and of a plane. A text file begins
// with "jr mo" and holds one row per step (year, month, day, hour and eleven values); a binary
// file holds records of four 64-bit date fields and eleven float32 values. The records are read
// ahead into a buffer; a record dated 0 0 0 or the end of the file ends the data.

#include <iosfwd>
#include <string>

#include "framework/ModelDate.h"
#include "meteo/BufferedRecordReader.h"

class RegressionFile {
public:
    // Values that are not finite are read as missing.
    void SetMissingValue(float missing) { missing_ = missing; }

    // Opens the file, tells text from binary, and reads up to the record of the start date,
    // whose parameters become the current ones. Returns that record's date.
    Date LocateStartDate(std::ostream& log, const std::string& variable, const Date& start);
    // A read-ahead buffer of 3276 records.
    void SetUpBuffer() { reader.SetUpBuffer(12, 3276); }
    // Refills the buffer from the saved position; false when no record is left.
    bool Fill(std::ostream& log);
    // The next record's parameters become the current ones and date its date; false when the
    // data end (date is then the end marker's, or unchanged when no record is left).
    bool Next(std::ostream& log, Date& date);
    // Whether Next will give a record: a used-up buffer is refilled now.
    bool HasNext(std::ostream& log) {
        return reader.LookAhead(log, [&](std::ostream& out) { return Fill(out); });
    }

    std::string file;
    int text = 0;  // 1: a text file
    BufferedRecordReader reader;
    // The parameters of the current record.
    float b[4] = {0, 0, 0, 0};  // intercepts 1..3
    float a[4] = {0, 0, 0, 0};  // slopes 1..3
    float h1 = 0, h2 = 0;       // layer limits
    float c0 = 0, cx = 0, cy = 0;
    Date filedate;     // the date of the current record

private:
    // The next record into date and values[1..11]; false at the end of the file (a binary record
    // cut short included). An end marker gives the date 0 0 0.
    bool ReadRecord(std::ostream& log, Date& date, float* values);
    void SetParameters(const float* values);
    void Close(std::ostream& log);

    float missing_ = -1;
    std::string row_;  // the row being read
};
