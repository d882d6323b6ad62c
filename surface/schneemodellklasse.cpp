#include "surface/schneemodellklasse.h"

schneemodellklasse::schneemodellklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg,
                                       int capacity, const std::string& name, const SubmodelSettings& settings)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        if (flowcontrol != 0) StopNotAvailable();
    });
}

void schneemodellklasse::SetCorrectionGrid(FloatMatrix* grid) {
    if (flowcontrol == 0) return;
    correctiongrid = grid;
}

FloatMatrix* schneemodellklasse::GetSolidSnowStorage() { return nullptr; }

void schneemodellklasse::SetTotalRunoffArrays(Qg* runoff) {
    if (flowcontrol == 0) return;
    qg = runoff;
}

void schneemodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
}

void schneemodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                     int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
}

void schneemodellklasse::ReleaseTracers() {
    if (flowcontrol == 0) return;
    teilmodellklasse::ReleaseTracers();
}

void schneemodellklasse::FlushBuffers() {}

void schneemodellklasse::ReleaseMemory() {
    correctiongrid = nullptr;
    qg = nullptr;
    modelobject::ReleaseMemory();
}
