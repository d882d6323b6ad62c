/*
 * Reads a text file of station measurements: a description with the altitude and position of each
 * station, then one dated row of values per time step. ReadDescription sets the station count n on
 * which the rest depends; LocateStartDate loads the start row and saves the file position behind
 * it, and SetUpBuffer sizes the read-ahead. From then on Next delivers one row per call, calling
 * Fill whenever the buffer is used up. The file is closed again after each of these reads, and
 * allequal follows each new row of values.
 */
#include "meteo/StationDataFile.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "meteo/TokenCursor.h"

void StationDataFile::Close(std::ostream& log) {
    if (!reader.Close()) {
        log << "error closing " << file << "\n";
        throw 50;
    }
}

void StationDataFile::ReadDescription(std::ostream& log, const std::string& variable) {
    log << "reading station description for " << variable << " from " << file << " ...";
    BufferedRecordReader& rd = reader;
    rd.SetFile(file);
    if (!rd.Open()) {
        log << "\nerror opening " << file << rd.Reason() << "\n";
        throw 49;
    }
    // Four date tokens and the additional columns stand before the first station, as in the data
    // rows.
    const long leading = 4L + additional;
    std::string& text = row_;
    if (!rd.ReadLine(text, log)) rd.RowError(log, 1);

    // Lines 2 to 4: the numbers behind the leading tokens, up to the first token that is none.
    // The altitudes give the station count; the coordinate lines must hold as many numbers,
    // and every one must be finite.
    auto numbers = [&](std::vector<double>& target) {
        if (!rd.ReadLine(text, log)) rd.RowError(log, rd.LineNumber() + 1);
        // Slot 0 is a placeholder, so that stations count from 1; a line of three altitudes gives
        // size 4 and n = 3.
        target.assign(1, 0.0);
        TokenCursor cursor(text);
        double v = 0;
        if (cursor.Skip(leading))
            while (cursor.NextDouble(v)) {
                if (!std::isfinite(v)) rd.RowError(log);
                target.push_back(v);
            }
    };
    numbers(altitude);
    n = static_cast<int>(altitude.size()) - 1;
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    distance.assign(size, 0.0);
    values.assign(size, static_cast<double>(missing_));
    log << " (" << n << ") Stationen \n";
    for (std::vector<double>* target : {&x, &y}) {
        numbers(*target);
        if (target->size() != size) rd.RowError(log);
    }
    Close(log);
}

void StationDataFile::CheckSameStations(std::ostream& log, const StationDataFile& first) const {
    const StationDataFile& a = *this;
    const StationDataFile& b = first;
    const char* const head = "\n\n------- Error 73 in Interpolation input data ---------\n";
    const char* const tail = "------- Program terminated due to input data error ---------\n\n";
    if (a.n != b.n) {
        log << head << "meteorological station files " << a.file << " \nand " << b.file
            << " contain a different number of stations \n(" << a.n << " and " << b.n << ", resp.)\n"
            << "these data has to be identical in both files for interpolation method 6\n"
            << tail;
        throw 73;
    }
    for (int i = 1; i <= a.n; ++i) {
        const std::size_t s = static_cast<std::size_t>(i);
        // The comparison is exact and goes by index: station i has to be the same place in both
        // files.
        if (a.altitude[s] == b.altitude[s] && a.x[s] == b.x[s] && a.y[s] == b.y[s]) continue;
        log << head << "Altitude and/or coordinates of station " << i << " are different in\nmeteorological station files "
            << a.file << "\nH: " << a.altitude[s] << ",\tX: " << a.x[s] << "\tY: " << a.y[s] << "\nand\n"
            << b.file << "\nH: " << b.altitude[s] << ",\tX: " << b.x[s] << "\tY: " << b.y[s] << "\n"
            << "These data has to be identical in both files for interpolation method 6\n"
            << tail;
        throw 73;
    }
}

void StationDataFile::LocateStartDate(std::ostream& log, const std::string& variable, const Date& start) {
    const Date& s = start;
    log << "looking for starting date " << s.day << "." << s.month << "." << s.year << " for " << variable << " in "
        << file << "\n";
    BufferedRecordReader& rd = reader;
    if (!rd.Open()) {
        log << "\nerror opening file " << file << rd.Reason() << "\n";
        throw 49;
    }
    for (int i = 1; i <= n; ++i) values[static_cast<std::size_t>(i)] = missing_;

    std::string& text = row_;
    bool found = false;
    // Five header lines come before the data; in a shorter file LineNumber stays below 5 and the
    // search ends as not found.
    for (int skip = 0; skip < 5 && rd.ReadLine(text, log); ++skip) {
    }
    while (!found && rd.LineNumber() >= 5 && rd.ReadDataLine(text, log)) {
        TokenCursor cursor(text);
        long yy = 0, m = 0, d = 0, h = 0;
        if (!cursor.NextLong(yy) || !cursor.NextLong(m) || !cursor.NextLong(d)) rd.RowError(log);
        // The end marker is tested before the hour is read, so a marker row needs no more than
        // three numbers.
        if (BufferedRecordReader::IsEndMarker(yy, m, d)) break;
        if (!cursor.NextLong(h) || !BufferedRecordReader::IsRowDate(yy, m, d, h)) rd.RowError(log);
        // Two-digit years belong to the 1900s: 95 becomes 1995. The start date has to carry the
        // full year to match.
        if (yy <= 99) yy += 1900;
        filedate = Date{h, d, m, yy};
        if ((h == 0 || h > 23) && d == 1) log << ".";
        // Values of other dates are not parsed; filedate already holds the row's date and after a
        // match serves Next as the previous date.
        if (!BufferedRecordReader::SameDate(filedate, s)) continue;
        if (!cursor.Skip(additional)) rd.RowError(log);
        // Read as every later row is, so that the first step equals the same date inside a longer run.
        for (int i = 1; i <= n; ++i) {
            float v = 0;
            if (!cursor.NextFloat(v)) rd.RowError(log);
            values[static_cast<std::size_t>(i)] = Value(v);
        }
        found = true;
    }
    if (!found) {
        log << "\nfile " << file << " dosnt contain date " << s.day << "." << s.month << "." << s.year << ", hour "
            << s.hour << "(feof)!\n";
        throw 51;
    }
    RecomputeAllEqual();
    // A start row without a value has no earlier grid to keep: the method gives its missing
    // value, which the limits then see.
    if (std::none_of(values.begin() + 1, values.end(), [this](double v) { return v >= -static_cast<double>(nodata_); }))
        allequal = 0;
    log << "\n";
    // Saved before closing, so that Fill goes on with the row after the start date.
    rd.SavePosition();
    Close(log);
}

void StationDataFile::SetUpBuffer() {
    // A record is counted as n + 1 floats and 32 bytes for its date, and the buffer stays below
    // 256 KiB unless a single record is larger: 9 stations need 72 bytes, which gives 3640
    // records.
    const long capacity = std::max(1L, 262143L / ((static_cast<long>(n) + 1) * 4 + 32));
    reader.SetUpBuffer(static_cast<long>(n) + 1, capacity);
}

bool StationDataFile::Fill(std::ostream& log) {
    BufferedRecordReader& rd = reader;
    if (!rd.OpenAtSavedPosition()) {
        log << "\nerror opening file " << file << rd.Reason() << "\n";
        throw 49;
    }
    std::string& text = row_;
    const long count = rd.Fill([&](Date& date, float* record) {
        if (!rd.ReadDataLine(text, log)) return BufferedRecordReader::Row::kEndOfFile;
        TokenCursor cursor(text);
        long yy = 0, m = 0, d = 0, h = 0;
        if (!cursor.NextLong(yy) || !cursor.NextLong(m) || !cursor.NextLong(d)) rd.RowError(log);
        if (BufferedRecordReader::IsEndMarker(yy, m, d)) {
            // The zero date is what Next recognises as the end of the data.
            date = Date{0, 0, 0, 0};
            return BufferedRecordReader::Row::kEndMarker;
        }
        if (!cursor.NextLong(h) || !BufferedRecordReader::IsRowDate(yy, m, d, h) || !cursor.Skip(additional))
            rd.RowError(log);
        date = Date{h, d, m, yy};
        for (int i = 1; i <= n; ++i) {
            float v = 0;
            if (!cursor.NextFloat(v)) rd.RowError(log);
            record[i] = Value(v);
        }
        return BufferedRecordReader::Row::kRecord;
    });
    rd.SavePosition();
    Close(log);
    return count != 0;
}

bool StationDataFile::Next(std::ostream& log, long enddatenumber) {
    // At the end date the call returns before touching the reader, so values and filedate stay as
    // they are.
    if (ModelDate::Number(filedate) >= enddatenumber) return false;
    if (reader.UsedUp() && !Fill(log)) return false;
    const Date previous = filedate;
    const Date& d = reader.RecordDate();
    filedate = d;
    // At the end marker filedate has already taken the zero date, but values still holds the last
    // row.
    if (BufferedRecordReader::IsEndMarker(d.year, d.month, d.day)) return false;
    if (filedate.year == 0)
        filedate.year = 1900;
    else if (filedate.year <= 99)
        filedate.year += 1900;
    reader.CheckTimeStep(log, previous, filedate, reader.RecordRow());
    const float* v = reader.RecordValues();
    float lo = 0, hi = 0;
    bool any = false;
    for (int i = 1; i <= n; ++i) {
        values[static_cast<std::size_t>(i)] = v[i];
        if (!(v[i] >= -nodata_)) continue;
        if (!any || v[i] < lo) lo = v[i];
        if (!any || v[i] > hi) hi = v[i];
        any = true;
    }
    // Values 2, missing, 2 give 1, and so does a row with nothing valid; 2 and 3 give 0.
    allequal = (!any || lo == hi) ? 1 : 0;
    // This comes last, since v points into the record that Advance leaves.
    reader.Advance();
    return true;
}

bool StationDataFile::HasNext(std::ostream& log, long enddatenumber) {
    if (ModelDate::Number(filedate) >= enddatenumber) return false;
    return reader.LookAhead(log, [&](std::ostream& out) { return Fill(out); });
}

// Applies the rule of Next to whatever values holds now, for use when they were set outside it.
void StationDataFile::RecomputeAllEqual() {
    double lo = 0, hi = 0;
    bool any = false;
    for (int i = 1; i <= n; ++i) {
        const double v = values[static_cast<std::size_t>(i)];
        if (!(v >= -static_cast<double>(nodata_))) continue;
        if (!any || v < lo) lo = v;
        if (!any || v > hi) hi = v;
        any = true;
    }
    allequal = (!any || lo == hi) ? 1 : 0;
}
