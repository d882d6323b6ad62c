#pragma once
// Reads the switch of "[irrigation]" and, when it is on, the table "[irrigation_table]": per
// entry code, name, method, origin, psi_dry and psi_wet, then for method 1 the number of calendar
// rows and the rows, for method 2 the rest of the line as text schemes that are expanded into
// rows. Failures are error 29.

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "settings/irrigationinfo.h"

class modelobject;

class IrrigationTableReader {
public:
    // Sets irrigationswitch (0 when nothing is read) and returns records 0..N (record 0 holds N in
    // its code), or an empty table when the switch is 0 or the table mode is below 2.
    // monthdays[1..12] are the month lengths of the model calendar, which bound the scheme dates.
    static std::vector<irrigationinfo> ReadIrrigationTable(modelobject& reader, int tablemode,
                                                           std::span<const int, 13> monthdays, int& irrigationswitch);

    // Expands the text schemes of one method-2 entry (its position in the table) into its rows.
    static void ExpandIrrigationSchemes(irrigationinfo& record, std::ostream& log, const std::string& text,
                                        int position, std::span<const int, 13> monthdays);

    // The help text for a malformed scheme, then error 29.
    [[noreturn]] static void ReportIrrigationSchemeError(std::ostream& log, int position);

private:
    // One scheme: the text from its "starting from" up to the next one.
    static void ExpandScheme(irrigationinfo& record, std::ostream& log, const std::string& scheme, int position,
                             std::span<const int, 13> monthdays);
};
