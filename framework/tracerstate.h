#pragma once
// A submodel's state for one tracer: its zone statistic of the concentration and the
// concentration storage ("concstor") and flux ("concflux") grids that it registers.

#include <memory>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/zonalstatistic.h"
#include "framework/zoneinfo.h"

struct tracerstate {
    std::vector<zoneinfo> zones;  // the statistic's own accumulation records 0..zone count
    std::unique_ptr<zonalstatistic> statistic;
    std::string statfilename;
    std::string gridfilename;
    int concstorindex = 0;
    int concfluxindex = 0;
    FloatMatrix concstor;
    FloatMatrix concflux;
    FloatMatrix* inputconc = nullptr;  // the submodel's input concentration grid, set by the submodel
    // Decay per time step of this submodel (radioactive tracers; 1 otherwise). The shared
    // tracerinfo record holds the factor of whichever module set up its tracers last.
    double decayfactor = 1;
};
