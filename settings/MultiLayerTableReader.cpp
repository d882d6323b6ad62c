/*
 * Reads the optional section that groups several land uses into layers, one keyed block per entry,
 * into records from index 1. ReadMultiLayerLandUseTable collects the text of a block, hands it to
 * ParseMultiLayerBlock and then compares the layer count with that of the entry before. Faults
 * found while parsing are raised as TableBlock::ReadFailure and leave as the int 110 once the
 * entry is logged, while unequal layer counts leave as 111.
 */
#include "settings/MultiLayerTableReader.h"

#include <ostream>

#include "framework/modelobject.h"
#include "settings/TableBlock.h"

namespace {

void EndLine(std::ostream& log, const std::string& text) {
    if (text.empty() || text.back() != '\n') log << "\n";
}

[[noreturn]] void EntryFailure(int code, std::ostream& log, const std::string& text) {
    log << "multilayer_landuse_table code " << code << ": some parameters couldn't be read\n" << text;
    EndLine(log, text);
    throw 110;
}

}  // namespace

std::vector<multilayerinfo> MultiLayerTableReader::ReadMultiLayerLandUseTable(modelobject& reader, int) {
    // A missing section gives an empty vector without even record 0, whereas a section that is
    // present with a count of 0 is an error below.
    if (!reader.FindSection("[multilayer_landuse]", false)) return {};
    std::ostream& log = reader.GetLog();
    ControlFile& file = reader.GetControlFile();
    const std::string key = "number of entries in [multilayer_landuse] ";
    int count = 0;
    std::string rest;
    reader.ReadValue(file, "%d", count, key, rest);
    if (count < 0) reader.ControlFileError(key, reader.GetObjectName());
    if (count == 0) {
        log << "multilayer_landuse_table: [multilayer_landuse] holds no entries\n";
        throw 110;
    }

    std::vector<multilayerinfo> table(1);
    table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        multilayerinfo& record = table.emplace_back();
        record.code = i;
        std::string entry;
        const bool line = file.ReadLine(entry);
        // Tested on the first line, before the block is collected, so that a line of another kind
        // does not swallow the lines after it.
        if (line && entry.find("Landuse_Layers") == std::string::npos) {
            log << "multiple landuse table: parameter Landuse_Layers not found " << entry;
            EndLine(log, entry);
            throw 110;
        }
        if (!line || !TableBlock::CollectBlock(file, entry)) {
            log << "end of control file inside [multilayer_landuse] (entry " << i << " of " << count << ")\n";
            int code = i;
            std::string name;
            // The result is not needed: code starts as the running number and serves the message
            // only.
            TableBlock::ReadHead(entry, code, name);
            EntryFailure(code, log, entry);
        }
        ParseMultiLayerBlock(record, log, entry);
        // Taken after emplace_back, so the reference is valid. For the first entry it is record 0,
        // which has no layers, hence the test for i >= 2.
        const multilayerinfo& previous = table[table.size() - 2];
        // Comparing neighbours is enough to keep all counts equal: with 3, 3 and 2 layers the
        // third entry fails.
        if (i >= 2 && record.layercount != previous.layercount) {
            log << "ERROR: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                << "(here: multilayer-landuse type " << record.code << ": " << record.layercount
                << " layers, but multilayer-landuse type " << previous.code << ": " << previous.layercount
                << " layers)\n\n";
            throw 111;
        }
    }
    return table;
}

void MultiLayerTableReader::ParseMultiLayerBlock(multilayerinfo& record, std::ostream& log, const std::string& entry) {
    if (entry.find("Landuse_Layers") == std::string::npos) {
        log << "multiple landuse table: parameter Landuse_Layers not found " << entry;
        EndLine(log, entry);
        throw 110;
    }
    // Declared outside the try block so that the handler can log the code as far as it was read.
    int code = record.code;
    try {
        std::string name;
        const bool head = TableBlock::ReadHead(entry, code, name);
        record.code = code;
        if (!head) throw TableBlock::ReadFailure{};
        record.name = name;
        record.code_read = code;
        ParseLayerCodeList(entry, "Landuse_Layers", record.layercodes, record.layercount);
        if (record.layercount < 1) throw TableBlock::ReadFailure{};
        // A second copy of the codes just read, next to code_read for the entry's own code.
        record.layercodes_read = record.layercodes;
        record.k_extinct =
            TableBlock::HasKey(entry, "k_extinct") ? TableBlock::NumberValue<double>(entry, "k_extinct") : 0.3;
        record.LAI_scale =
            TableBlock::HasKey(entry, "LAI_scale") ? TableBlock::NumberValue<double>(entry, "LAI_scale") : 10.0;
    } catch (const TableBlock::ReadFailure&) {
        EntryFailure(code, log, entry);
    }
}

void MultiLayerTableReader::ParseLayerCodeList(const std::string& entry, const std::string& key,
                                               std::vector<int>& codes, int& count) {
    const std::vector<int> values = TableBlock::ReadIntegerList(TableBlock::ValueText(entry, key));
    count = static_cast<int>(values.size());
    // The count goes in front, so layers are numbered from 1: the list 11, 12, 13 becomes 3, 11,
    // 12, 13.
    codes.assign(1, count);
    codes.insert(codes.end(), values.begin(), values.end());
}
