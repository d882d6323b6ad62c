/*
 * Validates the cells of a code grid against a table and then rewrites the codes as table
 * positions, with one routine shared by land use, soil and irrigation. The three public checks
 * differ only in the code list and the Kind they hand to that routine, which finishes checking
 * before it changes a cell. Land use has a second stage when a multilayer table exists: the grid
 * then refers to that table, and the table's layers refer to the land-use table. Failures are
 * logged and thrown as integer codes.
 */
#include "settings/CodeGridCheck.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace {

const char* const kRule = "-----------------------------------------------------------------------\n";

// The cell value truncated toward zero; false when it lies outside the integer range.
bool Truncated(float value, int& code) {
    // The limits are doubles because float cannot represent -2147483649 exactly. Written as a
    // negated condition, the test also rejects NaN, and it comes before the cast since converting
    // an out-of-range float to int is undefined. 7.9 gives 7 and -0.5 gives 0.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    code = static_cast<int>(value);
    return true;
}

template <class R>
std::vector<int> CodesOf(const std::vector<R>& table) {
    // Slot 0 is a placeholder that matches the tables' counting from 1. An empty table still
    // yields one element, so callers can start at begin() + 1.
    std::vector<int> codes(table.empty() ? 1 : table.size(), 0);
    for (std::size_t k = 1; k < table.size(); ++k) codes[k] = table[k].code;
    return codes;
}

}  // namespace

// A throw from the checking loop leaves the grid unchanged, because renumbering starts only after
// all checked cells have passed.
void CodeGridCheck::CheckAndRenumber(std::ostream& log, const Grid& grid, const std::vector<int>& codes,
                                     const Kind& kind) {
    const long nrows = grid.geometry.nrows;
    const long ncols = grid.geometry.ncols;
    const float nodata = grid.geometry.nodata;
    std::vector<int> sorted(codes.begin() + (codes.empty() ? 0 : 1), codes.end());
    std::sort(sorted.begin(), sorted.end());

    log << kind.checking;
    for (long i = 1; i <= nrows; ++i) {
        // A row range is clipped to columns 1 to ncols; if its first column lies behind its last,
        // the row has no cell to check.
        const long first = grid.rowrange != nullptr ? std::max(1L, static_cast<long>(grid.rowrange[i].first)) : 1;
        const long last = grid.rowrange != nullptr ? std::min(ncols, static_cast<long>(grid.rowrange[i].last)) : ncols;
        const float* zone = grid.zone[i];
        const float* row = grid.values[i];
        for (long j = first; j <= last; ++j) {
            // Zone cells that are NaN are skipped together with those at or below nodata.
            if (!(zone[j] > nodata) || (kind.positiveonly && !(row[j] > 0))) continue;
            int code = 0;
            if (Truncated(row[j], code) && std::binary_search(sorted.begin(), sorted.end(), code)) continue;
            log << "\n\n" << kRule << kind.head << row[j] << " in grid " << grid.filename << " (" << grid.name
                << kind.tail << kRule << "\n";
            throw kind.error;
        }
    }

    // Code -> position. Where several entries share a code the last one that differs from its
    // position wins, as if the codes were replaced one position after the other.
    std::vector<std::pair<int, int>> target;
    // Codes that already equal their position enter first, so a later entry with the same code can
    // override them. For codes 2, 2 the pair 2 to 2 is stored here, and position 1 then turns it
    // into 2 to 1. For codes 5, 2, 5 the result is 5 to 3.
    for (std::size_t k = 1; k < codes.size(); ++k)
        if (codes[k] == static_cast<int>(k)) target.emplace_back(codes[k], static_cast<int>(k));
    log << kind.replacing << grid.filename << "\n";
    for (std::size_t k = 1; k < codes.size(); ++k) {
        if (codes[k] == static_cast<int>(k)) continue;
        log << codes[k] << " replaced by " << k << " ...\n";
        auto it = std::find_if(target.begin(), target.end(), [&](const auto& t) { return t.first == codes[k]; });
        if (it != target.end())
            it->second = static_cast<int>(k);
        else
            target.emplace_back(codes[k], static_cast<int>(k));
    }
    std::sort(target.begin(), target.end());
    // Each table entry leaves a pair in target, so this is reached only for a table without
    // entries.
    if (target.empty()) return;

    // The whole grid, cells outside the zone included; a fractional value takes the position of
    // its truncated code, so that every checked cell holds a table position.
    for (long i = 1; i <= nrows; ++i) {
        float* row = grid.values[i];
        for (long j = 1; j <= ncols; ++j) {
            int code = 0;
            if (!Truncated(row[j], code)) continue;
            // The search compares codes alone, and the 0 is filler. Each cell is looked up once,
            // so swapped codes do not chain: with codes 2, 1 a cell of 2 becomes 1 and stays 1.
            // Cells whose code is not in the table keep their value.
            const auto it = std::lower_bound(target.begin(), target.end(), std::pair<int, int>(code, 0),
                                             [](const auto& a, const auto& b) { return a.first < b.first; });
            if (it != target.end() && it->first == code) row[j] = static_cast<float>(it->second);
        }
    }
}

void CodeGridCheck::CheckLandUseCodes(std::ostream& log, const Grid& grid, const std::vector<landuseinfo>& landuse,
                                      std::vector<multilayerinfo>& multilayer) {
    const char* checking = "1.: checking codes in land use grid\n";
    const char* replacing = "2.:replacing codes in land use grid ";
    if (multilayer.empty()) {
        CheckAndRenumber(log, grid, CodesOf(landuse),
                         Kind{checking, replacing, "land use ",
                              ")\nis not present in the land use table in the control file \n", 31, false});
        return;
    }
    // The grid is already renumbered when the layer codes are examined, so an error 311 from the
    // loop below leaves it holding positions.
    CheckAndRenumber(log, grid, CodesOf(multilayer),
                     Kind{checking, replacing, "land use ",
                          ")\nis not present in the multilayer-landuse-table in the control file \n", 311, false});

    const float nodata = grid.geometry.nodata;
    const std::vector<int> codes = CodesOf(landuse);
    for (std::size_t e = 1; e < multilayer.size(); ++e) {
        const multilayerinfo& entry = multilayer[e];
        for (int l = 1; l <= entry.layercount; ++l) {
            const int c = entry.layercodes_read[static_cast<std::size_t>(l)];
            // A layer code at or below nodata marks an empty layer, which is allowed everywhere
            // but in first place.
            if (!(c > nodata)) {
                if (l > 1) continue;  // an empty layer below the first
                log << "\n\n" << kRule
                    << "Error: the first Layer code of each MultiLayer-Landuse Entry \n"
                       "must be a valid entry (not 9999 or larger):\nHere, line "
                    << e << " contains " << c << " as first layer code.\n" << kRule << "\n";
                throw 311;
            }
            if (std::find(codes.begin() + 1, codes.end(), c) == codes.end()) {
                log << "\n\n" << kRule << "Error: not all layer codes from landuse " << entry.code
                    << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: Here, "
                       "code "
                    << c << " is missing.\n" << kRule << "\n";
                throw 311;
            }
        }
    }
    for (std::size_t k = 1; k < codes.size(); ++k) {
        const int c = codes[k];
        if (c == static_cast<int>(k)) continue;
        for (std::size_t e = 1; e < multilayer.size(); ++e) {
            multilayerinfo& entry = multilayer[e];
            for (int l = 1; l <= entry.layercount; ++l) {
                // The comparison uses the codes as read and the result goes to a separate array,
                // so a replaced code is not replaced again. With land-use codes 2, 1 a layer read
                // as 2 becomes 1; comparing the new value would turn it back into 2 at k = 2.
                if (entry.layercodes_read[static_cast<std::size_t>(l)] != c) continue;
                entry.layercodes[static_cast<std::size_t>(l)] = static_cast<int>(k);
                log << "Code replacement in MultiLayer-Landuse " << e << ": changed Layer-Code #" << l << " from " << c
                    << " to " << k << "\n";
            }
        }
    }
}

void CodeGridCheck::CheckSoilCodes(std::ostream& log, const Grid& grid, const std::vector<soilinfo>& soil) {
    CheckAndRenumber(log, grid, CodesOf(soil),
                     Kind{"1.: checking soil type codes\n", "2.:replacing soil type codes ", "soil type ",
                          ")\nis not present in the control file \n", 32, false});
}

void CodeGridCheck::CheckIrrigationCodes(std::ostream& log, const Grid& grid,
                                         const std::vector<irrigationinfo>& irrigation) {
    // Cells at or below zero pass unchecked because the last flag is true, so a zone cell without
    // irrigation needs no table entry.
    CheckAndRenumber(log, grid, CodesOf(irrigation),
                     Kind{"1.: checking codes in irrigation grid\n", "2.:replacing codes in irrigation grid ",
                          "irrigation type ", ")\nis not present in the irrigation table in the control file \n", 31,
                          true});
}
