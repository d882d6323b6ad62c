#include "meteo/expokorrklasse.h"

expokorrklasse::expokorrklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg, int capacity,
                               const std::string& name, const SubmodelSettings& settings)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        if (flowcontrol != 0) StopNotAvailable();
    });
}

void expokorrklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
}

FloatMatrix* expokorrklasse::GetCorrectionGrid() { return nullptr; }

void expokorrklasse::ReleaseMemory() { modelobject::ReleaseMemory(); }
