#include "surface/verdunstungsmodellklasse.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg,
                                                   int capacity, const std::string& name,
                                                   const SubmodelSettings& settings)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        if (flowcontrol != 0) StopNotAvailable();
    });
}

void verdunstungsmodellklasse::SetCorrectionGrid(FloatMatrix* grid) {
    if (flowcontrol == 0) return;
    correctiongrid = grid;
}

void verdunstungsmodellklasse::SetSolidSnowStorage(FloatMatrix* grid) {
    if (flowcontrol == 0) return;
    solidsnow = grid;
}

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(long, long, long, long) {}

void verdunstungsmodellklasse::ComputeSnowEvaporation(long, long, long, long) {}

void verdunstungsmodellklasse::SumRealEvapotranspiration(long, long, long, long) {}

void verdunstungsmodellklasse::FlushBuffers() {}

void verdunstungsmodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                           int capacity) {
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
}

void verdunstungsmodellklasse::ReleaseTracers() { teilmodellklasse::ReleaseTracers(); }

void verdunstungsmodellklasse::ReleaseMemory() {
    correctiongrid = nullptr;
    solidsnow = nullptr;
    modelobject::ReleaseMemory();
}
