#pragma once
// Reads the section "[landuse_table]": the entry count, then per entry one positional line
// (method 1) or a block of one of the methods "VariableDayCount", "DynamicPhenology_1",
// "DynamicPhenology_2" and "DynamicPhenology_3". A failing entry is error 29.

#include <iosfwd>
#include <string>
#include <vector>

#include "settings/landuseinfo.h"

class modelobject;

class LandUseTableReader {
public:
    // Records 0..N; record 0 holds N in its code. Reads from the reader's open control file.
    static std::vector<landuseinfo> ReadLandUseTable(modelobject& reader, int tablemode);

    // One positional line: code, name, albedo, twelve monthly canopy resistances, four sample
    // days with leaf area index, roughness, vegetation cover and rooting depth, and with table
    // mode 2 RootDist and HReduDry.
    static void ParseOldLandUseLine(landuseinfo& record, std::ostream& log, const std::string& line, int tablemode);
    // One block entry of the method named by keyword.
    static void ParseLandUseBlock(landuseinfo& record, std::ostream& log, const std::string& entry,
                                  const std::string& keyword);
    // The sample days "JulDays" of a block; throws TableBlock::ReadFailure when they cannot be read.
    static void ParseJulDays(landuseinfo& record, std::ostream& log, const std::string& entry);
};
