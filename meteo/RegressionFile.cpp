/*
 * Reads dated records of eleven regression coefficients from a text or binary file.
 * LocateStartDate comes first: it finds out the form, scans to the start date and saves the
 * position behind that record. Next then hands out one buffered record per call and lets Fill
 * reopen the file at the saved position when the buffer is used up. Both paths decode through
 * ReadRecord, and the file is closed again after the search and after each refill.
 */
#include "meteo/RegressionFile.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>

#include "meteo/TokenCursor.h"

namespace {

// Four 64-bit integers (year, month, day, hour), followed by eleven 4-byte floats: 76 bytes per
// record.
constexpr std::size_t kRegressionDateBytes = 32;
constexpr std::size_t kRegressionValueBytes = 44;

}  // namespace

void RegressionFile::Close(std::ostream& log) {
    if (!reader.Close()) {
        log << "error closing " << file << "\n";
        throw 50;
    }
}

// False means the data ended; an end marker returns true with an all-zero date and leaves values
// untouched. values needs 12 elements, as index 0 is not used.
bool RegressionFile::ReadRecord(std::ostream& log, Date& date, float* values) {
    BufferedRecordReader& rd = reader;
    long y = 0, m = 0, d = 0, h = 0;
    if (text != 0) {
        std::string& line = row_;
        if (!rd.ReadDataLine(line, log)) return false;
        TokenCursor cursor(line);
        if (!cursor.NextLong(y) || !cursor.NextLong(m) || !cursor.NextLong(d)) rd.RowError(log);
        // Tested before the hour is read, so a marker line needs neither an hour nor coefficients.
        if (BufferedRecordReader::IsEndMarker(y, m, d)) {
            date = Date{0, 0, 0, 0};
            return true;
        }
        if (!cursor.NextLong(h) || !BufferedRecordReader::IsRowDate(y, m, d, h, 999)) rd.RowError(log);
        for (int i = 1; i <= 11; ++i)
            if (!cursor.NextFloat(values[i])) rd.RowError(log);
    } else {
        // A record cut short by the end of the file ends the data and is not used.
        std::int64_t head[4] = {0, 0, 0, 0};
        float body[11] = {};
        if (rd.ReadBytes(head, kRegressionDateBytes) != kRegressionDateBytes) return false;
        if (rd.ReadBytes(body, kRegressionValueBytes) != kRegressionValueBytes) return false;
        // The record's number is the reader's row, kept with the saved position, so a record that
        // a look ahead read and the step reads again keeps its number.
        rd.CountRecord();
        // Where long has 32 bits, the casts below would cut a larger number to a plausible one:
        // 4294967297 would become 1.
        const auto inrange = [](std::int64_t v) {
            return v >= std::numeric_limits<long>::min() && v <= std::numeric_limits<long>::max();
        };
        if (!inrange(head[0]) || !inrange(head[1]) || !inrange(head[2]) || !inrange(head[3]))
            rd.RowError(log);
        y = static_cast<long>(head[0]);
        m = static_cast<long>(head[1]);
        d = static_cast<long>(head[2]);
        h = static_cast<long>(head[3]);
        if (BufferedRecordReader::IsEndMarker(y, m, d)) {
            date = Date{0, 0, 0, 0};
            return true;
        }
        if (!BufferedRecordReader::IsRowDate(y, m, d, h, 999)) rd.RowError(log);
        for (int i = 1; i <= 11; ++i) values[i] = body[i - 1];
    }
    // Values that are not finite count as missing.
    for (int i = 1; i <= 11; ++i)
        if (!std::isfinite(values[i])) values[i] = missing_;
    // Date takes the hour first, the reverse of the record's order.
    date = Date{h, d, m, y};
    return true;
}

// The record interleaves its columns: b, a and h for the first two pairs, b and a alone for the
// third, then c0, cx and cy.
void RegressionFile::SetParameters(const float* v) {
    b[1] = v[1];
    a[1] = v[2];
    h1 = v[3];
    b[2] = v[4];
    a[2] = v[5];
    h2 = v[6];
    b[3] = v[7];
    a[3] = v[8];
    c0 = v[9];
    cx = v[10];
    cy = v[11];
}

Date RegressionFile::LocateStartDate(std::ostream& log, const std::string& variable, const Date& start) {
    log << "looking for starting date " << start.day << "." << start.month << "." << start.year << " for " << variable
        << " in " << file << "\n";
    BufferedRecordReader& rd = reader;
    rd.SetFile(file);
    text = 0;
    if (!rd.Open()) {
        log << "\nerror opening file " << file << rd.Reason() << "\n";
        throw 49;
    }
    char head[5] = {0, 0, 0, 0, 0};
    const std::size_t got = rd.ReadBytes(head, sizeof head);
    // The third byte is not compared, and a file shorter than five bytes counts as binary.
    if (got == sizeof head && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o') text = 1;
    // Back to byte 0; the text heading line is skipped whole.
    if (!rd.Open()) {
        log << "\nerror opening file " << file << rd.Reason() << "\n";
        throw 49;
    }
    if (text != 0) rd.ReadLine(row_, log);

    Date current{0, 0, 0, 0};
    float values[12] = {};
    bool found = false;
    Date date;
    while (ReadRecord(log, date, values)) {
        if (BufferedRecordReader::IsEndMarker(date.year, date.month, date.day)) break;
        // A year of 95 becomes 1995. This has to follow the marker test, since a marker's year 0
        // would turn into 1900.
        if (date.year < 1000) date.year += 1900;
        current = date;
        // Kept for each record passed, so the first call of Next checks its time step against the
        // start record, whose coefficients are then already in force.
        filedate = date;
        SetParameters(values);
        if ((date.hour == 0 || date.hour > 23) && date.day == 1) log << ".";
        if (BufferedRecordReader::SameDate(current, start)) {
            found = true;
            break;
        }
    }
    log << "\n";
    if (!found) {
        log << "\nEOF reached: " << file << ", date " << start.day << "." << start.month << "." << start.year << ", "
            << start.hour << ". h not found!\n";
        throw 51;
    }
    // Saved before closing, so the first Fill goes on with the record after the start date.
    rd.SavePosition();
    Close(log);
    return current;
}

bool RegressionFile::Fill(std::ostream& log) {
    BufferedRecordReader& rd = reader;
    if (!rd.OpenAtSavedPosition()) {
        if (text != 0)
            log << "\nerror opening file " << file << rd.Reason() << "\n";
        else
            log << "error opening regression file " << file << rd.Reason() << " in binary mode\n";
        throw 49;
    }
    // Dates are buffered with the year as the file has it; Next completes it, after its own marker
    // test.
    const long count = rd.Fill([&](Date& date, float* values) {
        if (!ReadRecord(log, date, values)) return BufferedRecordReader::Row::kEndOfFile;
        if (BufferedRecordReader::IsEndMarker(date.year, date.month, date.day))
            return BufferedRecordReader::Row::kEndMarker;
        return BufferedRecordReader::Row::kRecord;
    });
    rd.SavePosition();
    Close(log);
    return count != 0;
}

bool RegressionFile::Next(std::ostream& log, Date& date) {
    if (reader.UsedUp() && !Fill(log)) return false;
    date = reader.RecordDate();
    // Leaves before Advance and SetParameters, so the marker is not stepped over and the last
    // record's coefficients stay; date is already overwritten.
    if (BufferedRecordReader::IsEndMarker(date.year, date.month, date.day)) return false;
    SetParameters(reader.RecordValues());
    if (date.year < 1000) date.year += 1900;
    // Needs the completed year and the previous filedate, so it stands between the two
    // assignments.
    reader.CheckTimeStep(log, filedate, date, reader.RecordRow());
    filedate = date;
    reader.Advance();
    return true;
}
