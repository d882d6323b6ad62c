#include "routing/abflussmodellklasse.h"

#include <omp.h>

#include <fstream>
#include <ostream>

abflussmodellklasse::abflussmodellklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg,
                                         int capacity, const std::string& name, const SubmodelSettings& settings,
                                         int, tracerinfo*)
    : teilmodellklasse(logstream) {
    status = 0;
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        if (flowcontrol != 0) StopNotAvailable();
    });
}

void abflussmodellklasse::SetTotalRunoffArrays(Qg* runoff) {
    if (flowcontrol == 0) return;
    if (runoff == nullptr) {
        log << "No valid discharges for discharge routing!\nYou have to run the model including at least "
               "precipitation interpolation and soil model\nif discharges are wished.\n";
        throw 43;
    }
    qg = runoff;
}

void abflussmodellklasse::RouteInitialDischarges() {}

void abflussmodellklasse::LinkWithdrawalTable(zoneinfo* withdrawals) {
    if (flowcontrol == 0) return;
    withdrawaltable = withdrawals;
}

void abflussmodellklasse::SetRiverflowTable(riverflow_table* table) {
    if (flowcontrol == 0) return;
    riverflow = table;
}

void abflussmodellklasse::ReadRoutingStorage(const std::string* filename, int readmode) {
    if (filename == nullptr) return;
    storagefile = *filename;
    if (readmode == 0 || readmode == 2 || readmode == 4) return;
    std::ifstream in(storagefile, std::ios::binary);
    if (!in) {
        log << "error opening storage content file " << storagefile << "\n";
        throw 61;
    }
    std::string line;
    bool found = false;
    while (std::getline(in, line))
        if (line.find("routing_model") != std::string::npos) {
            found = true;
            break;
        }
    if (!found) {
        log << "error locking for the section routing_model in " << storagefile << "\n";
        throw 71;
    }
    // Each routing description reads its block here; a switched-off model has none.
}

ZoneArrays* abflussmodellklasse::GetMaxIrrig() { return nullptr; }

ZoneArrays* abflussmodellklasse::GetMaxIrrigFromReservoirs() { return nullptr; }

RoutingTarget* abflussmodellklasse::GetRoutingTarget() { return nullptr; }

ZoneArrays* abflussmodellklasse::GetAbfrel() { return nullptr; }

// Routing sets up its tracers in its constructor and releases them with its data.
void abflussmodellklasse::InitTracers(int& status, int, tracerinfo*, std::vector<statinfo>*, int) { status = 0; }

void abflussmodellklasse::ReleaseTracers() {}

void abflussmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    current = Date{hour, day, month, year};
    // Inside the time step's parallel sections the driver has printed the line already.
    if (!omp_in_parallel() && IsProgressDue(hour)) WriteProgressLine(log, objectname, hour, day, month, year);
}

void abflussmodellklasse::FlushBuffers() {}

void abflussmodellklasse::ReleaseMemory() {
    qg = nullptr;
    withdrawaltable = nullptr;
    riverflow = nullptr;
    modelobject::ReleaseMemory();
}
