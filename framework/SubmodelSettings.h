#pragma once
// The model-wide settings that every submodel receives at construction. The settings object
// hands them out; the driver replaces the zone set (or, for routing, the end date) where a
// module works on other zones or dates.

#include <string>
#include <vector>

#include "framework/GridGeometry.h"
#include "framework/ModelDate.h"
#include "framework/RowRange.h"
#include "framework/gridpool.h"
#include "framework/zoneinfo.h"

// Records of the settings tables, defined with the tables.
struct landuseinfo;
struct soilinfo;
struct multilayerinfo;

struct SubmodelSettings {
    std::string controlfile;  // the compiled control file that every reader opens
    int reportinterval = 0;   // hours between progress lines
    int warnings = 0;         // interpolation warnings
    int dischargeunit = 0;    // 0 mm, 1 m3/s
    float min_to_int_end = 0; // minutes from a record's hour stamp to the end of its step
    float latitude = 0;
    float longitude = 0;
    float meridian = 0;
    float timeshift = 0;      // hours from data time to local time
    int noutput = 0;
    std::vector<int> outputcodes = std::vector<int>(1, 0);  // codes 1..noutput; element 0 holds the count
    gridpool* pool = nullptr;
    int* zonecodemap = nullptr;
    zoneinfo* zonetable = nullptr;
    RowRange* rowrange = nullptr;
    int nzones = 0;
    int maxzonecode = 0;
    GridGeometry geometry;
    Date start;
    Date end;
    Date runend;  // the run's end also where end holds another date (routing); unset: month 0
    landuseinfo* landuse = nullptr;
    soilinfo* soil = nullptr;
    multilayerinfo* multilayer = nullptr;
};
