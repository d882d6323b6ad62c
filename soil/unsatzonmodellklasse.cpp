#include "soil/unsatzonmodellklasse.h"

#include <ostream>

unsatzonmodellklasse::unsatzonmodellklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg,
                                           int capacity, const std::string& name, const SubmodelSettings& settings,
                                           irrigationinfo* irrigation)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        if (flowcontrol == 0) return;
        irrigationtable = irrigation;
        StopNotAvailable();
    });
}

void unsatzonmodellklasse::ComputeMaxPumping() {}

void unsatzonmodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                       int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
}

void unsatzonmodellklasse::ReleaseTracers() {
    if (flowcontrol == 0) return;
    teilmodellklasse::ReleaseTracers();
}

Qg* unsatzonmodellklasse::GetTotalRunoffArrays() {
    if (flowcontrol == 0) return nullptr;
    if (qg == nullptr) {
        log << "Qg not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    if (qg->empty() || (*qg)[0].empty()) {
        log << "Qg[0] not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    return qg;
}

riverflow_table* unsatzonmodellklasse::GetRiverflowTable() { return flowcontrol == 0 ? nullptr : riverflow; }

const std::string* unsatzonmodellklasse::GetStorageFilePath() {
    return flowcontrol == 0 ? nullptr : &storagefile;
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int) {}

void unsatzonmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
}

void unsatzonmodellklasse::FlushBuffers() {}

void unsatzonmodellklasse::ReleaseMemory() {
    qg = nullptr;
    riverflow = nullptr;
    storagefile.clear();
    modelobject::ReleaseMemory();
}
