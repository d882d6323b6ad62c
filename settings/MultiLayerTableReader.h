#pragma once
// Reads the optional section "[multilayer_landuse]": the entry count, then one block per entry
// with the key "Landuse_Layers". A failing entry is error 110; entries with different layer
// counts are error 111.

#include <iosfwd>
#include <string>
#include <vector>

#include "settings/multilayerinfo.h"

class modelobject;

class MultiLayerTableReader {
public:
    // Records 0..M (record 0 holds M in its code), or an empty table when the section is missing.
    static std::vector<multilayerinfo> ReadMultiLayerLandUseTable(modelobject& reader, int tablemode);

    static void ParseMultiLayerBlock(multilayerinfo& record, std::ostream& log, const std::string& entry);
    // The integers of the key's list into codes ([0] = count) and count; throws
    // TableBlock::ReadFailure when the key is missing.
    static void ParseLayerCodeList(const std::string& entry, const std::string& key, std::vector<int>& codes,
                                   int& count);
};
