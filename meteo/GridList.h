#pragma once
// The grid list of a variable read from grids (method 9): five heading lines, then one row per
// step of year, month, day, hour, the additional columns and the name of the grid that holds
// the step's values. The list stays open between steps; a row dated 0 0 0, the end of the file
// or the model's end date ends the data.

#include <iosfwd>
#include <string>

#include "framework/ModelDate.h"
#include "meteo/BufferedRecordReader.h"

class GridList {
public:
    void SetFile(const std::string& name, int additionalcolumns) {
        file = name;
        additional = additionalcolumns;
    }
    // Reads up to the row of the start date, whose grid becomes the current one.
    void LocateStartDate(std::ostream& log, const std::string& variable, const Date& start);
    // The next row's grid becomes the current one; false when the data end (the list is then
    // closed).
    bool Next(std::ostream& log, long enddatenumber);
    // Whether Next would find a row: only looks, and leaves a row that cannot be read to Next,
    // which reports it in its step as ever.
    bool HasNext(long enddatenumber);

    std::string file;
    int additional = 0;    // additional columns between the date and the grid name
    Date filedate;         // date of the current row
    std::string gridname;  // grid of the current row

private:
    // The next row: its date and grid name; false at the end of the data.
    bool ReadRow(std::ostream& log, Date& date, std::string& name);
    void Close(std::ostream& log);

    BufferedRecordReader reader;
    std::string row_;  // the row being read
};
