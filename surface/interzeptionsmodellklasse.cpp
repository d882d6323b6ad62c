#include "surface/interzeptionsmodellklasse.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int& status, std::ostream& logstream,
                                                     std::vector<statinfo>* reg, int capacity,
                                                     const std::string& name, const SubmodelSettings& settings)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        if (flowcontrol != 0) StopNotAvailable();
    });
}

void interzeptionsmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
}

void interzeptionsmodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                            int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
}

void interzeptionsmodellklasse::ReleaseTracers() {
    if (flowcontrol == 0) return;
    teilmodellklasse::ReleaseTracers();
}

void interzeptionsmodellklasse::FlushBuffers() {}

void interzeptionsmodellklasse::ReleaseMemory() { modelobject::ReleaseMemory(); }
