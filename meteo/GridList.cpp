/*
 * Steps through a list of dated grid names, keeping the date and grid of the current row in
 * filedate and gridname. LocateStartDate must run first: it finds the start row, saves the
 * position behind it and closes the file. Next reopens the list there and moves on one row per
 * call, while HasNext looks at the coming row and returns to where it was. Failures are thrown as
 * integer codes after a message to the log.
 */
#include "meteo/GridList.h"

#include <ostream>
#include <sstream>
#include <string_view>

#include "meteo/TokenCursor.h"

void GridList::Close(std::ostream& log) {
    if (!reader.Close()) {
        log << "error closing " << file << "\n";
        throw 50;
    }
}

bool GridList::ReadRow(std::ostream& log, Date& date, std::string& name) {
    BufferedRecordReader& rd = reader;
    std::string& line = row_;
    if (!rd.ReadDataLine(line, log)) return false;
    TokenCursor cursor(line);
    long y = 0, m = 0, d = 0, h = 0;
    if (!cursor.NextLong(y) || !cursor.NextLong(m) || !cursor.NextLong(d)) rd.RowError(log);
    // The end marker is tested before the hour is read, so such a row needs neither an hour nor a
    // grid name.
    if (BufferedRecordReader::IsEndMarker(y, m, d)) return false;
    std::string_view token;
    if (!cursor.NextLong(h) || !BufferedRecordReader::IsRowDate(y, m, d, h) || !cursor.Skip(additional) ||
        !cursor.Next(token))
        rd.RowError(log);
    // A two-digit year is completed only after IsRowDate has seen it as written: 85 becomes 1985.
    if (y <= 99) y += 1900;
    date = Date{h, d, m, y};
    name.assign(token);
    return true;
}

bool GridList::HasNext(long enddatenumber) {
    if (ModelDate::Number(filedate) >= enddatenumber) return false;
    // Before the first step the list is closed behind its start row; Next reports a failed opening.
    if (!reader.IsOpen() && !reader.OpenAtSavedPosition()) return true;
    reader.SavePosition();
    // Messages of the look ahead are dropped, because Next reads the same row again and reports
    // it.
    std::ostringstream quiet;
    bool more = false;
    try {
        std::string line;
        while (reader.ReadLine(line, quiet)) {
            TokenCursor cursor(line);
            if (cursor.AtEnd()) continue;
            long y = 0, m = 0, d = 0;
            // A row that does not begin with three numbers counts as more data, which leaves the
            // error to Next.
            more = !(cursor.NextLong(y) && cursor.NextLong(m) && cursor.NextLong(d)) ||
                   !BufferedRecordReader::IsEndMarker(y, m, d);
            break;
        }
    } catch (int) {
        more = true;
    }
    // A position that cannot be taken again is Next's read error.
    if (!reader.ReturnToSavedPosition()) more = true;
    return more;
}

void GridList::LocateStartDate(std::ostream& log, const std::string& variable, const Date& start) {
    const Date& s = start;
    log << "looking for starting date " << s.day << "." << s.month << "." << s.year << " for " << variable << " in "
        << file << "\n";
    BufferedRecordReader& rd = reader;
    rd.SetFile(file);
    if (!rd.Open()) {
        log << "\nerror opening file " << file << rd.Reason() << "\n";
        throw 49;
    }
    std::string header;
    for (int skip = 0; skip < 5 && rd.ReadLine(header, log); ++skip) {
    }
    bool found = false;
    Date date;
    std::string name;
    // A list that ends within its five heading lines skips the search and ends in error 51.
    while (rd.LineNumber() >= 5 && ReadRow(log, date, name)) {
        // Each row passed becomes filedate, so after a match it holds the start date, from which
        // Next checks the first time step.
        filedate = date;
        if ((date.hour == 0 || date.hour > 23) && date.day == 1) log << ".";
        // All four fields must match as written: hour 24 of one day is not found as hour 0 of the
        // next.
        if (BufferedRecordReader::SameDate(date, s)) {
            found = true;
            break;
        }
    }
    if (!found) {
        log << "\nfile " << file << " dosnt contain date " << s.day << "." << s.month << "." << s.year << ", hour "
            << s.hour << "(feof)!\n";
        throw 51;
    }
    gridname = name;
    log << "\n";
    // The position must be saved before closing, as Next resumes from it with the row behind the
    // start date.
    rd.SavePosition();
    Close(log);
}

bool GridList::Next(std::ostream& log, long enddatenumber) {
    if (ModelDate::Number(filedate) < enddatenumber) {
        if (!reader.IsOpen() && !reader.OpenAtSavedPosition()) {
            log << "\nerror opening file " << file << reader.Reason() << "\n";
            throw 49;
        }
        Date date;
        // The date goes into a local first, because CheckTimeStep still needs the previous one in
        // filedate. At the end of the data gridname keeps the last grid, since ReadRow assigns the
        // name last.
        if (ReadRow(log, date, gridname)) {
            reader.CheckTimeStep(log, filedate, date, reader.LineNumber());
            filedate = date;
            return true;
        }
    }
    if (reader.IsOpen()) Close(log);
    return false;
}
