#pragma once
// Reads the section "[soil_table]": the entry count, then per entry one positional line or a
// "MultipleHorizons" block whose keys give values per soil horizon. A failing block is error 29,
// a failing positional line or differing layer counts error 30.

#include <iosfwd>
#include <string>
#include <vector>

#include "settings/soilinfo.h"

class modelobject;

class SoilTableReader {
public:
    // Records 0..N; record 0 holds N in its code. Reads from the reader's open control file.
    static std::vector<soilinfo> ReadSoilTable(modelobject& reader, int tablemode);

    static void ParseOldSoilLine(soilinfo& record, std::ostream& log, const std::string& line, int tablemode);
    static void ParseSoilBlock(soilinfo& record, std::ostream& log, const std::string& entry);
    // The last occurrence of key. With horizons not above 0 it reads the "layers" list (the layers
    // of each horizon) and sets horizons, layers and nlayers; otherwise one value per horizon is
    // written to the layers of that horizon, and position 0 gets position 1's value. Returns the
    // number of layers. Throws TableBlock::ReadFailure when the key or values are missing.
    static int ParseHorizonValues(soilinfo& record, const std::string& entry, const std::string& key,
                                  std::vector<double>& target, int& horizons);
};
