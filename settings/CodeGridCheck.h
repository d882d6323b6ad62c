#pragma once
// Checks a code grid ("landuse", "soil_types", "irrigation_codes") against its table and
// replaces every code by the position of its table entry, so that later users index the table
// with the cell value. With a multilayer land-use table its layer codes are checked against the
// land-use table and renumbered to land-use positions as well.

#include <iosfwd>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"
#include "settings/irrigationinfo.h"
#include "settings/landuseinfo.h"
#include "settings/multilayerinfo.h"
#include "settings/soilinfo.h"

class CodeGridCheck {
public:
    // A code grid of the pool and the zone set it is checked on. A cell is checked when its zone
    // value lies above nodata.
    struct Grid {
        FloatMatrix& values;
        const std::string& filename;
        const std::string& name;
        const FloatMatrix& zone;
        const RowRange* rowrange;  // rows 0..nrows, or null: whole rows
        const GridGeometry& geometry;
    };

    // Error 31 (no multilayer table) or 311 (multilayer table given, or a layer code missing from
    // the land-use table).
    static void CheckLandUseCodes(std::ostream& log, const Grid& grid, const std::vector<landuseinfo>& landuse,
                                  std::vector<multilayerinfo>& multilayer);
    // Error 32.
    static void CheckSoilCodes(std::ostream& log, const Grid& grid, const std::vector<soilinfo>& soil);
    // Only cells above 0 are checked. Error 31.
    static void CheckIrrigationCodes(std::ostream& log, const Grid& grid,
                                     const std::vector<irrigationinfo>& irrigation);

    // What differs between the grids: progress lines, message parts, error and checked cells.
    struct Kind {
        const char* checking;
        const char* replacing;
        const char* head;
        const char* tail;
        int error;
        bool positiveonly;
    };
    // The common check and renumbering; codes[k] is the code of table position k (1..N).
    static void CheckAndRenumber(std::ostream& log, const Grid& grid, const std::vector<int>& codes, const Kind& kind);
};
