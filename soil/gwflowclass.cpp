#include "soil/gwflowclass.h"

#include <omp.h>

gwflowclass::gwflowclass(int& status, std::ostream& logstream, std::vector<statinfo>* reg, int capacity,
                         const std::string& name, const SubmodelSettings& settings, irrigationinfo* irrigation)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        if (flowcontrol == 0) return;
        irrigationtable = irrigation;
        StopNotAvailable();
    });
}

void gwflowclass::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg, int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
}

void gwflowclass::ReleaseTracers() {
    if (flowcontrol == 0) return;
    teilmodellklasse::ReleaseTracers();
}

void gwflowclass::SetRiverflowTable(riverflow_table* table) {
    if (flowcontrol == 0) return;
    riverflow = table;
}

void gwflowclass::SetTotalRunoffArrays(Qg* runoff) {
    if (flowcontrol == 0) return;
    qg = runoff;
}

void gwflowclass::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    current = Date{hour, day, month, year};
    // Inside the time step's parallel sections the driver has printed the line already.
    if (!omp_in_parallel() && IsProgressDue(hour)) WriteProgressLine(log, objectname, hour, day, month, year);
}

void gwflowclass::FlushBuffers() {}

void gwflowclass::ReleaseMemory() {
    riverflow = nullptr;
    qg = nullptr;
    modelobject::ReleaseMemory();
}
