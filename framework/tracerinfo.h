#pragma once
// One substance carried with the water; a table holds records 1..count (record 0 stays empty).

#include <string>

struct tracerinfo {
    std::string name;              // three lower-case characters
    int radioactive = 0;
    int evaporating = 0;
    double min_conc = 0;
    double max_conc = 0;
    double half_time = -9999;      // days; -9999 when not radioactive
    double gwini = 0;              // initial concentration in groundwater
    double soilini = 0;            // initial concentration in the soil
    double decayfactor = 0;        // per time step, written by the submodels' tracer set-up
    double decayfactor_routing = 0;  // per routing sub-step, written by the routing model
    std::string path;              // directory or prefix of the tracer's output files
    std::string statext;
    std::string gridext;
    int statcode = 0;
    int gridcode = 0;
};
