/*
 * Builds the irrigation records from the control file. ReadIrrigationTable checks the table mode
 * and the switch, reads the entry count and then one record per entry, scanning forward through
 * the file. Calendar rows of method 1 are read as numbers; the line of method 2 goes to
 * ExpandIrrigationSchemes, which cuts it at each "starting from" and lets ExpandScheme append the
 * rows of one piece. Both ways leave the rows in slots 1..tabcnt, slot 0 being a filler. A
 * malformed record or scheme is logged and thrown as error 29, so no half-read table is returned.
 */
#include "settings/IrrigationTableReader.h"

#include <limits>
#include <ostream>

#include "framework/modelobject.h"
#include "settings/TableBlock.h"

namespace {

// Its length serves both to cut the text into schemes and to find the first number, so it must
// hold no trailing blank: ReadBehind adds the separator itself.
const std::string kStart = "starting from";
// Largest step from which a next date can be formed: any day of a month plus the step fits a long.
constexpr long kMaxStep = std::numeric_limits<long>::max() - 31;

// One value read from text at pos (white space skipped); false when none can be read.
template <class T>
bool ReadAt(const std::string& text, std::size_t pos, T& value, std::size_t* end = nullptr) {
    // Only a position inside the text or at its end may be turned into a pointer. The end position
    // is set on success alone and counts from the start of the text, so a second value can be read
    // on from it.
    if (pos > text.size()) return false;
    std::size_t used = 0;
    if (TableBlock::ScanNumber(text.c_str() + pos, value, &used) != 1) return false;
    if (end != nullptr) *end = pos + used;
    return true;
}

// A value that follows a keyword: reading starts one character behind the keyword.
template <class T>
bool ReadBehind(const std::string& text, std::size_t keyword, std::size_t length, T& value,
                std::size_t* end = nullptr) {
    // The skipped character is not looked at. In "every 7 days" the keyword at 0 with length 5
    // gives position 6, which is the digit.
    return ReadAt(text, keyword + length + 1, value, end);
}

bool ReadInt(ControlFile& file, int& value) {
    // Scanned in the wider type so that a number beyond the int range is refused instead of being
    // cut; value keeps its old content on failure.
    long long v = 0;
    if (file.ScanInteger(v) != 1 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace

// Parses one scheme by searching keywords in their fixed order, each search starting behind the
// one before, and appends its rows to those of earlier schemes. The word "to" selects the form
// with an end date, "times" the form with a repeat count.
void IrrigationTableReader::ExpandScheme(irrigationinfo& record, std::ostream& log, const std::string& s,
                                         int position, std::span<const int, 13> monthdays) {
    // Leaves by exception, so the code behind a failed check can rely on the values it has read.
    const auto fail = [&]() { ReportIrrigationSchemeError(log, position); };
    const auto length = [&](long month) { return static_cast<long>(monthdays[static_cast<std::size_t>(month)]); };
    const auto clamp = [&](long& month, long& day) {
        // The month goes first because the day's limit is looked up with it: 13 40 becomes 12 31
        // in a calendar whose December has 31 days.
        month = month < 1 ? 1 : (month > 12 ? 12 : month);
        day = day < 1 ? 1 : (day > length(month) ? length(month) : day);
    };
    const auto add = [&](long month, long day, double amount) {
        record.month.push_back(month);
        record.day.push_back(day);
        record.amount.push_back(amount);
    };
    // The date step of rows after the first: the day advances, and a day beyond its month carries
    // once into the next month; a step that jumps over a whole month is an error.
    const auto advance = [&](long step, long& month, long& day) {
        // With 31 days in January, 28 January plus 5 gives 33 and becomes 2 February. December is
        // followed by month 1, as rows carry no year. The callers check whether the day still
        // exceeds the new month.
        day = record.day.back() + step;
        month = record.month.back();
        if (day > length(month)) {
            day -= length(month);
            month = month % 12 + 1;
        }
    };

    // Rows of earlier schemes lie below h, so the interpolation further down must not start at row
    // 1.
    const std::size_t h = record.month.size();  // index of the scheme's first row
    if (s.find("to") == std::string::npos && s.find("times") == std::string::npos) fail();
    long m1 = 0, d1 = 0;
    std::size_t pos = 0;
    if (!ReadBehind(s, 0, kStart.size(), m1, &pos) || !ReadAt(s, pos, d1, &pos)) fail();
    const std::size_t with = s.find("with", kStart.size());
    double a1 = 0;
    if (with == std::string::npos || !ReadBehind(s, with, 4, a1)) fail();
    clamp(m1, d1);
    // From here positions count from the first "with", which keeps the start date out of the
    // keyword searches.
    const std::string rest = s.substr(with);

    if (rest.find("to") != std::string::npos) {
        const std::size_t at = rest.find("to");
        long m2 = 0, d2 = 0;
        if (!ReadBehind(rest, at, 2, m2, &pos) || !ReadAt(rest, pos, d2)) fail();
        clamp(m2, d2);
        const std::size_t with2 = rest.find("with", at + 2);
        double a2 = 0;
        if (with2 == std::string::npos || !ReadBehind(rest, with2, 4, a2)) fail();
        const std::size_t every = rest.find("every", with2 + 4);
        long step = 0;
        if (every == std::string::npos || !ReadBehind(rest, every, 5, step) || step < 1 || step > kMaxStep) fail();
        // Days are compared within one month only: a start month behind the end month is valid and
        // lets the scheme run over the turn of the year.
        if (m1 == m2 && d1 > d2) fail();  // the end lies before the start
        add(m1, d1, a1);
        for (;;) {
            long mo = 0, d = 0;
            // Tested before the date is advanced, because a step past the end date has to finish
            // the scheme and not fail as a jump over a month. From 4 1 to 4 30 every 100 days
            // therefore gives a single row.
            if (record.month.back() == m2 && step > d2 - record.day.back()) break;
            advance(step, mo, d);
            if (mo == m2 && d > d2) break;
            if (d > length(mo)) fail();
            add(mo, d, a1);
        }
        const std::size_t l = record.month.size() - 1;
        // The last row takes the end amount even if it falls before the end date. From 5 1 with 10
        // mm to 5 21 with 20 mm every 10 days gives three rows, the middle one 0.5 * 20 + 0.5 * 10
        // = 15. With a single row the loop does not run, so the zero span is not used as a
        // divisor.
        record.amount[l] = a2;
        const double span = static_cast<double>(l - h);
        for (std::size_t m = h + 1; m < l; ++m)
            record.amount[m] = (static_cast<double>(m - h) / span) * a2 + (static_cast<double>(l - m) / span) * a1;
    } else if (rest.find("times") != std::string::npos) {
        const std::size_t mm = rest.find("mm");
        int count = 0;
        // The repeat count is the number right behind the unit: "with 10 mm 5 times every 7 days"
        // gives 5.
        if (mm == std::string::npos || !ReadBehind(rest, mm, 2, count) || count < 1) fail();
        const std::size_t every = rest.find("every", mm + 2);
        long step = 0;
        if (every == std::string::npos || !ReadBehind(rest, every, 5, step) || step < 1 || step > kMaxStep) fail();
        // A calendar of one year has no more irrigation days than days.
        long yeardays = 0;
        for (long mo = 1; mo <= 12; ++mo) yeardays += length(mo);
        if (count > yeardays) fail();
        add(m1, d1, a1);
        // The first row is already in place, hence count - 1 steps. Three times every 7 days from
        // 6 25 gives 6 25, 7 2 and 7 9 with a June of 30 days.
        for (int k = 1; k < count; ++k) {
            long mo = 0, d = 0;
            advance(step, mo, d);
            if (d > length(mo)) fail();
            add(mo, d, a1);
        }
    } else {
        // Reached when the keyword stands before the first "with", where the test at the top still
        // finds it but the search in rest does not.
        log << "none of the keywords \"to\" or \"times\" could be found!\n";
        fail();
    }
}

std::vector<irrigationinfo> IrrigationTableReader::ReadIrrigationTable(modelobject& reader, int tablemode,
                                                                        std::span<const int, 13> monthdays,
                                                                        int& irrigationswitch) {
    irrigationswitch = 0;
    if (tablemode < 2) return {};
    std::ostream& log = reader.GetLog();
    ControlFile& file = reader.GetControlFile();
    std::string rest;
    reader.FindSection("[irrigation]", true);
    reader.ReadValue(file, "%d", irrigationswitch, "irrigation switch in [irrigation] ", rest);
    if (irrigationswitch == 0) return {};

    const std::string key = "number of entries in [irrigation_table] ";
    reader.FindSection("[irrigation_table]", true);
    int count = 0;
    reader.ReadValue(file, "%d", count, key, rest);
    if (count < 0) reader.ControlFileError(key, reader.GetObjectName());

    std::vector<irrigationinfo> table(1);
    table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        // The reference holds until the next emplace_back, so nothing inside this pass may add to
        // the table.
        irrigationinfo& record = table.emplace_back();
        record.code = i;
        int code = 0;
        std::string name;
        const bool head = ReadInt(file, code) && file.ScanString(name) == 1 && ReadInt(file, record.method) &&
                          ReadInt(file, record.origin) && file.ScanReal(record.psi_dry) == 1 &&
                          file.ScanReal(record.psi_wet) == 1;
        if (!head) {
            log << "for irrigation code " << i
                << ": code, name, method, origin, psi_dry, psi_wet\ncould not be read correctly\n";
            throw 29;
        }
        record.code = code;
        record.name = name;
        // Any other method has no rows here; the next entry is then scanned right behind psi_wet.
        if (record.method == 1) {
            int rows = 0;
            if (!ReadInt(file, rows) || rows < 0) {
                log << "for irrigation code " << i << ": tabcnt could not be read correctly\n";
                throw 29;
            }
            record.month.assign(1, 0);
            record.day.assign(1, 0);
            record.amount.assign(1, 0.0);
            for (int k = 1; k <= rows; ++k) {
                long long month = 0, day = 0;
                double amount = 0;
                if (file.ScanInteger(month) != 1 || file.ScanInteger(day) != 1 || file.ScanReal(amount) != 1) {
                    log << "for irrigation code " << i << " month[" << k << "] or day[" << k << "] or amount[" << k
                        << "] could not be read\n";
                    throw 29;
                }
                record.month.push_back(static_cast<long>(month));
                record.day.push_back(static_cast<long>(day));
                record.amount.push_back(amount);
            }
            record.tabcnt = rows;
        } else if (record.method == 2) {
            std::string text;
            file.ReadRestOfLine(text);
            ExpandIrrigationSchemes(record, log, text, i, monthdays);
        }
    }
    return table;
}

void IrrigationTableReader::ExpandIrrigationSchemes(irrigationinfo& record, std::ostream& log,
                                                    const std::string& text, int position,
                                                    std::span<const int, 13> monthdays) {
    // Starting from the filler slot alone drops earlier rows, so a repeated call replaces the
    // schemes instead of adding to them. Schemes are told apart by the words "starting from"; the
    // character between two of them is not examined.
    record.month.assign(1, 0);
    record.day.assign(1, 0);
    record.amount.assign(1, 0.0);
    record.tabcnt = 0;
    std::size_t start = text.find(kStart);
    if (start == std::string::npos) ReportIrrigationSchemeError(log, position);
    while (start != std::string::npos) {
        const std::size_t next = text.find(kStart, start + kStart.size());
        ExpandScheme(record, log, text.substr(start, next == std::string::npos ? std::string::npos : next - start),
                     position, monthdays);
        start = next;
    }
    // The filler slot 0 is not counted.
    record.tabcnt = static_cast<int>(record.month.size()) - 1;
}

void IrrigationTableReader::ReportIrrigationSchemeError(std::ostream& log, int position) {
    log << "irrigation description for irrigation type " << position << " is wrong \n"
        << "there are 2 possibilities:\n"
           "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
           "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
           " where MM and DD are Month and day, XX is the first irrigation amount \n"
           " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
           " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
           " and AA is a repeat counter (only in the secound format).\n"
           " The model recognises both formats by the different formats by analysing the\n"
           " key-words \"starting from\", \"to\" and \"times\"\n"
           " note: there may be defined multiple irrigation schemes in one row,\n"
           " but they have to be of the same type (1. or 2.) \n"
           " and they have to be seperated by a semicolon (;)\n";
    throw 29;
}
