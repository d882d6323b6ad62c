#pragma once
// What the settings object hands to every later constructor: the submodel settings and what
// only the driver, the meteorological variables and the precipitation correction need.

#include <string>
#include <vector>

#include "framework/SubmodelSettings.h"

struct irrigationinfo;
struct regioninfo;

struct globalsettings : SubmodelSettings {
    int nmeteo = 0;                                           // number of meteorological variables
    std::vector<std::string> meteonames = std::vector<std::string>(1);  // names 1..nmeteo
    int nfilled = 0;                                          // pool grids filled beyond entries 1 and 2
    regioninfo* regiontable = nullptr;
    int nregions = 0;
    int maxregioncode = 0;
    int* regioncodemap = nullptr;
    irrigationinfo* irrigation = nullptr;                     // none when irrigation is off
};
