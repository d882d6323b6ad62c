#pragma once
// One station data file of a meteorological variable. Five lines describe it: a title, the
// altitudes, the x and the y coordinates (each the numbers behind the four date columns and the
// additional columns) and a heading. Then one row per step: year, month, day, hour, the
// additional columns and one value per station. The rows are read ahead into a record buffer;
// a row dated 0 0 0, the end of the file or the model's end date ends the data.

#include <iosfwd>
#include <string>
#include <vector>

#include "framework/ModelDate.h"
#include "meteo/BufferedRecordReader.h"

class StationDataFile {
public:
    // Values outside [-nodata, nodata] (NaN included) are read as missing.
    void SetValueRange(float nodata, float missing) {
        nodata_ = nodata;
        missing_ = missing;
    }
    double Value(double v) const {
        const double n = nodata_;
        return (v >= -n && v <= n) ? v : static_cast<double>(missing_);
    }
    float Value(float v) const { return (v >= -nodata_ && v <= nodata_) ? v : missing_; }

    // The description lines: stations, altitudes and coordinates. variable names the messages.
    void ReadDescription(std::ostream& log, const std::string& variable);
    // The stations, altitudes and coordinates must be those of first (the file of the values).
    void CheckSameStations(std::ostream& log, const StationDataFile& first) const;
    // Reads up to the row of the start date; its values become the current record.
    void LocateStartDate(std::ostream& log, const std::string& variable, const Date& start);
    // A read-ahead buffer of about 256 KiB of records.
    void SetUpBuffer();
    // Refills the buffer from the saved position; false when no record is left.
    bool Fill(std::ostream& log);
    // The next record becomes the current one; false when the data end (the record of the
    // end date was the last, the buffer is empty, or the next row is the end marker).
    bool Next(std::ostream& log, long enddatenumber);
    // Whether Next will give a record: a used-up buffer is refilled now.
    bool HasNext(std::ostream& log, long enddatenumber);
    // Sets allequal from the current values (every valid value equal, or none valid).
    void RecomputeAllEqual();

    std::string line;    // the section's station line as read
    std::string file;    // its first token
    int additional = 0;  // additional columns between the date and the values
    int n = 0;           // stations
    std::vector<double> altitude, x, y, distance;  // 1..n
    std::vector<double> xrotown, yrotown;          // own rotated coordinates (ratio below 1)
    const double* xr = nullptr;                    // rotated coordinates: own, or x and y
    const double* yr = nullptr;
    std::vector<double> values;  // 0..n, the current record; missing values hold -N-1
    short allequal = 0;
    Date filedate;
    BufferedRecordReader reader;

private:
    // Closes the file; a failure is error 50.
    void Close(std::ostream& log);

    float nodata_ = 0;
    float missing_ = -1;
    std::string row_;  // the row being read
};
