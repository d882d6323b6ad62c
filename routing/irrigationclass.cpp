#include "routing/irrigationclass.h"

#include <ostream>

irrigationclass::irrigationclass(int& status, std::ostream& logstream, std::vector<statinfo>* reg, int capacity,
                                 const std::string& name, const SubmodelSettings& settings,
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

void irrigationclass::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                  int capacity) {
    status = 0;
    if (flowcontrol == 0) return;
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
}

void irrigationclass::ReleaseTracers() {
    if (flowcontrol == 0) return;
    teilmodellklasse::ReleaseTracers();
}

zoneinfo* irrigationclass::GetWithdrawalTable() { return nullptr; }

void irrigationclass::SetRiverflowTable(riverflow_table* table) {
    if (flowcontrol == 0) return;
    riverflow = table;
}

void irrigationclass::SetTotalRunoffArrays(Qg* runoff) {
    if (flowcontrol == 0) return;
    qg = runoff;
}

void irrigationclass::LookUpTracerStorageGrids() {}

void irrigationclass::SetMaxIrrigArrays(ZoneArrays* irrig, ZoneArrays* fromreservoirs) {
    if (flowcontrol == 0) return;
    maxirrig = irrig;
    maxirrigreservoirs = fromreservoirs;
    if (irrig == nullptr) {
        log << "if irrigation is modelled, also routing has to be modelled!"
            << "\n(Adress of array maxirrig[] is NULL\n";
        throw 60;
    }
    if (fromreservoirs == nullptr) {
        log << "if irrigation is modelled, also routing has to be modelled!"
            << "\n(Adress of array maxirrigFromReservoirs[] is NULL\n";
        throw 60;
    }
}

void irrigationclass::SetRoutingTarget(RoutingTarget* target) {
    if (flowcontrol == 0) return;
    routingtarget = target;
    if (target == nullptr) {
        log << "if irrigation is modelled, also routing has to be modelled! "
            << "\n(Adress of array routing-target is NULL)\n";
        throw 60;
    }
}

void irrigationclass::SetAbfrel(ZoneArrays* area) {
    if (flowcontrol == 0) return;
    abfrel = area;
    if (area == nullptr) {
        log << "if irrigation is modelled, also routing has to be modelled!"
            << " \n(Adress of array abfrel is NULL)\n";
        throw 60;
    }
}

void irrigationclass::RunTimeStep(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
}

void irrigationclass::FlushBuffers() {}

void irrigationclass::ReleaseMemory() {
    riverflow = nullptr;
    qg = nullptr;
    maxirrig = nullptr;
    maxirrigreservoirs = nullptr;
    routingtarget = nullptr;
    abfrel = nullptr;
    modelobject::ReleaseMemory();
}
