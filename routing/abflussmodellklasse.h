#pragma once
// Routing of subbasin discharge through channels and reservoirs (section [routing_model]).
// This version builds the module switched off only: a section that switches it on stops the
// start-up. Switched off, every operation does nothing and every getter returns none, except
// ReadRoutingStorage, which checks a storage file whatever the flow control.

#include <string>

#include "framework/ZoneArrays.h"
#include "framework/riverflow_table.h"
#include "framework/teilmodellklasse.h"
#include "routing/RoutingTarget.h"

class abflussmodellklasse : public teilmodellklasse {
public:
    // settings carry the soil model's zone set, and the start date in place of the end date.
    abflussmodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                        const std::string& name, const SubmodelSettings& settings, int ntracers, tracerinfo* table);

    virtual void SetTotalRunoffArrays(Qg* runoff);
    virtual void RouteInitialDischarges();
    virtual void LinkWithdrawalTable(zoneinfo* withdrawals);
    virtual void SetRiverflowTable(riverflow_table* table);
    // Reads the routing part of the storage file; none as name reads nothing.
    virtual void ReadRoutingStorage(const std::string* filename, int readmode);
    virtual ZoneArrays* GetMaxIrrig();
    virtual ZoneArrays* GetMaxIrrigFromReservoirs();
    virtual RoutingTarget* GetRoutingTarget();
    virtual ZoneArrays* GetAbfrel();
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    virtual void FlushBuffers();
    void ReleaseMemory() override;

private:
    Qg* qg = nullptr;
    zoneinfo* withdrawaltable = nullptr;
    riverflow_table* riverflow = nullptr;
    std::string storagefile;
};
