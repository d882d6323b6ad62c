/*
 * Turns the land-use section of the control file into a vector of records, with record 0 carrying
 * the entry count. ReadLandUseTable takes a first line per entry and chooses the path by its text:
 * a line that opens a known method's block is extended to the whole block and parsed by key, any
 * other is parsed by position. Both paths fill the same record type and put the last sample day,
 * moved back by 366 days, in slot 0. Inside a block, faults travel as TableBlock::ReadFailure and
 * become the thrown int 29 in one place, after the entry has been logged.
 */
#include "settings/LandUseTableReader.h"

#include <array>
#include <ostream>
#include <sstream>

#include "framework/modelobject.h"
#include "settings/TableBlock.h"

namespace {

// The position in this array gives the method number: ParseLandUseBlock adds 2 to the index, so
// "VariableDayCount" is method 2 and "DynamicPhenology_3" is method 5. Reordering the names would
// change the numbers that the tests for 3, 4 and 5 rely on.
constexpr std::array<const char*, 4> kMethods = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                                 "DynamicPhenology_3"};

// Logs the code the record holds at that moment, so callers store the code they have read before
// they call. A line end is added when the text lacks one.
[[noreturn]] void EntryFailure(const landuseinfo& record, std::ostream& log, const std::string& text) {
    log << "landuse table code " << record.code << ": some values couldn't be read\n" << text;
    if (text.empty() || text.back() != '\n') log << "\n";
    throw 29;
}

// A dynamic-phenology parameter that the method needs: missing is a failure of the entry.
template <class T>
void Required(const landuseinfo& record, std::ostream& log, const std::string& entry, const char* key, T& target) {
    // The key is tested first so that the log can name the missing parameter. The ReadFailure then
    // reaches the handler in ParseLandUseBlock, which logs the whole entry.
    if (!TableBlock::HasKey(entry, key)) {
        log << "parameter \"" << key << "\" not found for land use " << record.code << "\n";
        throw TableBlock::ReadFailure{};
    }
    TableBlock::ExtractValue(entry, key, target);
}

// The fallback covers a missing key only, and the log tells that it was used.
void Optional(const landuseinfo& record, std::ostream& log, const std::string& entry, const char* key, float& target,
              float fallback) {
    if (TableBlock::HasKey(entry, key)) {
        TableBlock::ExtractValue(entry, key, target);
        return;
    }
    log << "parameter \"" << key << "\" not found for land use " << record.code << "; Using default of " << fallback
        << "\n";
    target = fallback;
}

// Unlike Optional, this takes the fallback without a message in the log.
float NumberOr(const std::string& entry, const char* key, float fallback) {
    return TableBlock::HasKey(entry, key) ? TableBlock::NumberValue<float>(entry, key) : fallback;
}

}  // namespace

std::vector<landuseinfo> LandUseTableReader::ReadLandUseTable(modelobject& reader, int tablemode) {
    std::ostream& log = reader.GetLog();
    ControlFile& file = reader.GetControlFile();
    const std::string key = "number of entries in [landuse_table] ";
    reader.FindSection("[landuse_table]", true);
    int count = 0;
    std::string rest;
    reader.ReadValue(file, "%d", count, key, rest);
    if (count < 0) reader.ControlFileError(key, reader.GetObjectName());

    // Records are added as their entries are read, so a count beyond the file allocates nothing.
    std::vector<landuseinfo> table(1);
    // Entries sit at 1 to count; with a count of 0 the table is this one record.
    table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        // The next emplace_back may move the records, so the reference is good for this pass only.
        landuseinfo& record = table.emplace_back();
        // The running number serves as the code until the entry's own code is read, so that an
        // early failure can still be reported.
        record.code = i;
        std::string entry;
        if (!file.ReadLine(entry)) {
            log << "end of control file inside [landuse_table] (entry " << i << " of " << count << ")\n";
            EntryFailure(record, log, entry);
        }
        const char* keyword = nullptr;
        // The name, the word "method" and the brace must all be on the entry's first line. A line
        // with a method name but no brace goes to the positional parser.
        for (const char* m : kMethods)
            if (entry.find(m) != std::string::npos && entry.find("method") != std::string::npos &&
                entry.find('{') != std::string::npos) {
                keyword = m;
                break;
            }
        if (keyword == nullptr) {
            ParseOldLandUseLine(record, log, entry, tablemode);
            continue;
        }
        if (!TableBlock::CollectBlock(file, entry)) {
            log << "end of control file inside [landuse_table] (entry " << i << " of " << count << ")\n";
            // The block is cut off, but its head may still be readable; then the message carries
            // the entry's own code instead of the running number.
            int code = 0;
            std::string name;
            if (TableBlock::ReadHead(entry, code, name)) record.code = code;
            EntryFailure(record, log, entry);
        }
        ParseLandUseBlock(record, log, entry, keyword);
    }
    return table;
}

// Presets what a positional line does not supply, then reads the fields in strict order from one
// stream, so a left-out number shifts all that follow it.
void LandUseTableReader::ParseOldLandUseLine(landuseinfo& record, std::ostream& log, const std::string& line,
                                             int tablemode) {
    std::istringstream in(line);
    record.method = 1;
    record.samplecount = 4;
    record.JulDays.assign(5, 0);
    record.effdays.assign(5, 0);
    // Months sit at 1 to 12. Slots 0 and 13 later repeat December and January, which gives every
    // month a neighbour on both sides.
    record.rsc.assign(14, 0.0f);
    record.rs_interception.assign(14, 20.0f);
    record.rs_evaporation.assign(14, 200.0f);
    for (std::vector<float>* s : {&record.Albedo, &record.LAI, &record.Z0, &record.VCF, &record.RootDepth})
        s->assign(5, 0.0f);
    record.AltDep = {0.025f, -0.025f, -0.025f, 0.025f, 0.025f};
    record.TReduWet = 0.95f;
    record.LimitReduWet = 0;

    int code = 0;
    std::string name;
    float albedo = 0;
    // The code is read on its own so that a failure further along the line is logged under it.
    if (!(in >> code)) EntryFailure(record, log, line);
    record.code = code;
    // Reading a number that ends the line sets the end-of-file state, so good() also rejects a
    // line that stops after the albedo.
    if (!(in >> name >> albedo) || !in.good()) EntryFailure(record, log, line);
    record.name = name;
    record.Albedo.assign(5, albedo);

    bool ok = true;
    // After the first failed read ok stays false and the short circuit skips the remaining reads;
    // one test after the last field reports the failure.
    for (std::size_t m = 1; m <= 12; ++m) ok = ok && static_cast<bool>(in >> record.rsc[m]);
    record.rsc[0] = record.rsc[12];
    record.rsc[13] = record.rsc[1];
    for (std::size_t i = 1; i <= 4; ++i) ok = ok && static_cast<bool>(in >> record.JulDays[i]);
    // Slot 0 takes the value of sample 4, to go with JulDays[0], which is sample day 4 moved back
    // below.
    for (std::vector<float>* s : {&record.LAI, &record.Z0, &record.VCF, &record.RootDepth}) {
        for (std::size_t i = 1; i <= 4; ++i) ok = ok && static_cast<bool>(in >> (*s)[i]);
        (*s)[0] = (*s)[4];
    }
    if (tablemode == 2) ok = ok && static_cast<bool>(in >> record.RootDist >> record.HReduDry);
    if (!ok) EntryFailure(record, log, line);
    // Sample days 15, 150, 250 and 320 give JulDays[0] = -46, so the span from slot 0 to slot 1
    // covers the turn of the year.
    record.JulDays[0] = record.JulDays[4] - 366;
    record.effdays = record.JulDays;
}

// Needs record.method to be set, since the limits on the first and last day hold for method 5
// alone. It also sets samplecount, which sizes the series of the block.
void LandUseTableReader::ParseJulDays(landuseinfo& record, std::ostream& log, const std::string& entry) {
    const std::vector<int> days = TableBlock::ReadCountedList<int>(TableBlock::ValueText(entry, "JulDays"));
    if (days.empty()) throw TableBlock::ReadFailure{};
    const int n = static_cast<int>(days.size());
    record.samplecount = n;
    record.JulDays.assign(days.size() + 1, 0);
    for (std::size_t i = 0; i < days.size(); ++i) record.JulDays[i + 1] = days[i];
    record.JulDays[0] = days.back() - 366;
    record.effdays = record.JulDays;
    if (record.method != 5) return;
    if (days.front() != 1) {
        log << "Error in Landuse Table (Code: " << record.code
            << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not " << days.front()
            << "\n";
        throw TableBlock::ReadFailure{};
    }
    if (days.back() != 366) {
        log << "Error in Landuse Table (Code: " << record.code
            << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not " << days.back()
            << "\n";
        throw TableBlock::ReadFailure{};
    }
}

// Sets the method first, then reads the head, the single values, the sample days, the parameters
// of the method and at last the series. The sample days must precede the series, whose length
// comes from them.
void LandUseTableReader::ParseLandUseBlock(landuseinfo& record, std::ostream& log, const std::string& entry,
                                           const std::string& keyword) {
    int method = 0;
    for (std::size_t k = 0; k < kMethods.size(); ++k)
        if (keyword == kMethods[k]) method = static_cast<int>(k) + 2;
    if (method == 0) {
        log << "landuse table method unknown " << entry;
        if (entry.empty() || entry.back() != '\n') log << "\n";
        throw 29;
    }
    record.method = method;
    record.dormant = false;
    record.startdayoffset = -1;
    try {
        int code = record.code;
        std::string name;
        const bool head = TableBlock::ReadHead(entry, code, name);
        record.code = code;  // the code as far as it was read, for the messages
        if (!head) throw TableBlock::ReadFailure{};
        record.name = name;

        record.RootDist = TableBlock::NumberValue<float>(entry, "RootDist");
        record.TReduWet = TableBlock::NumberValue<float>(entry, "TReduWet");
        record.LimitReduWet = NumberOr(entry, "LimitReduWet", 0.0f);
        record.HReduDry = TableBlock::NumberValue<float>(entry, "HReduDry");
        record.IntercepCap = NumberOr(entry, "IntercepCap", -1.0f);
        record.StressFactorDynPhen = NumberOr(entry, "StressFactorDynPhen", -1.0f);

        ParseJulDays(record, log, entry);
        const int n = record.samplecount;

        // Methods 3 and 4 share these parameters; method 4 adds its own below, and method 5 needs
        // the same ones except "F*".
        if (method == 3 || method == 4) {
            record.dynamicsample = -1;
            Required(record, log, entry, "F*", record.FStar);
            Required(record, log, entry, "DP1_t1_dorm", record.DP1_t1_dorm);
            Required(record, log, entry, "DP1_T_Bf", record.DP1_T_Bf);
            Required(record, log, entry, "JDReset_TStart", record.JDReset_TStart);
            Required(record, log, entry, "maxStartJDforDP1", record.maxStartJDforDP1);
            // Finds the first negative sample day: 110, -121, 248, 280 give dynamicsample 2. The
            // search starts at 1 because slot 0 is a shifted day that is often negative itself.
            for (int i = 1; i < n; ++i)
                if (record.JulDays[static_cast<std::size_t>(i)] < 0) {
                    record.dynamicsample = i;
                    break;
                }
        }
        if (method == 4) {
            Required(record, log, entry, "DP2_t0_dorm", record.DP2_t0_dorm);
            Required(record, log, entry, "DP2_t1_dorm", record.DP2_t1_dorm);
            Required(record, log, entry, "DP2_T_Bf", record.DP2_T_Bf);
            Required(record, log, entry, "DP2_T_Bc", record.DP2_T_Bc);
            Required(record, log, entry, "DP2_Par_a", record.DP2_Par_a);
            Required(record, log, entry, "DP2_Par_b", record.DP2_Par_b);
            Optional(record, log, entry, "DP2_Offset_1", record.DP2_Offset_1, -3.4f);
            Optional(record, log, entry, "DP2_Offset_2", record.DP2_Offset_2, 10.4f);
        }
        if (method == 5) {
            Required(record, log, entry, "DP1_t1_dorm", record.DP1_t1_dorm);
            Required(record, log, entry, "DP1_T_Bf", record.DP1_T_Bf);
            Required(record, log, entry, "JDReset_TStart", record.JDReset_TStart);
            Required(record, log, entry, "maxStartJDforDP1", record.maxStartJDforDP1);
        }

        // One place more than there are sample days, so that the series share their index with
        // JulDays and its slot 0.
        const std::size_t places = static_cast<std::size_t>(n) + 1;
        for (std::vector<float>* s : {&record.rsc, &record.rs_interception, &record.rs_evaporation, &record.Albedo,
                                      &record.LAI, &record.Z0, &record.VCF, &record.RootDepth, &record.AltDep})
            s->assign(places, 0.0f);
        if (method == 5) {
            record.ForcingThreshold.assign(places, 0.0f);
            record.read_key_series(entry, "ForcingThreshold", record.ForcingThreshold, n);
        }
        record.read_key_series(entry, "Albedo", record.Albedo, n);
        record.read_key_series(entry, "rsc", record.rsc, n);
        record.read_key_series(entry, "LAI", record.LAI, n);
        record.read_key_series(entry, "Z0", record.Z0, n);
        record.read_key_series(entry, "VCF", record.VCF, n);
        record.read_key_series(entry, "RootDepth", record.RootDepth, n);
        record.read_key_series(entry, "AltDep", record.AltDep, n);
        if (TableBlock::HasKey(entry, "rs_interception"))
            record.read_key_series(entry, "rs_interception", record.rs_interception, n);
        else
            record.rs_interception.assign(places, 20.0f);
        if (TableBlock::HasKey(entry, "rs_evaporation"))
            record.read_key_series(entry, "rs_evaporation", record.rs_evaporation, n);
        else
            record.rs_evaporation.assign(places, 200.0f);
    } catch (const TableBlock::ReadFailure&) {
        EntryFailure(record, log, entry);
    }
}
