#pragma once
// Irrigation from groundwater and surface water (section [irrigation]). This version builds
// the module switched off only: a section that switches it on stops the start-up, so every
// operation below finds the module off and does nothing.

#include "framework/ZoneArrays.h"
#include "framework/riverflow_table.h"
#include "framework/teilmodellklasse.h"
#include "routing/RoutingTarget.h"

struct irrigationinfo;

class irrigationclass : public teilmodellklasse {
public:
    // settings carry the soil model's zone set.
    irrigationclass(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                    const std::string& name, const SubmodelSettings& settings, irrigationinfo* irrigation);

    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    // The withdrawal table per subbasin; none while off.
    virtual zoneinfo* GetWithdrawalTable();
    virtual void SetRiverflowTable(riverflow_table* table);
    virtual void SetTotalRunoffArrays(Qg* runoff);
    virtual void LookUpTracerStorageGrids();
    virtual void SetMaxIrrigArrays(ZoneArrays* maxirrig, ZoneArrays* maxirrigfromreservoirs);
    virtual void SetRoutingTarget(RoutingTarget* target);
    virtual void SetAbfrel(ZoneArrays* abfrel);
    void RunTimeStep(long hour, long day, long month, long year) override;
    virtual void FlushBuffers();
    void ReleaseMemory() override;

private:
    irrigationinfo* irrigationtable = nullptr;
    riverflow_table* riverflow = nullptr;
    Qg* qg = nullptr;
    ZoneArrays* maxirrig = nullptr;
    ZoneArrays* maxirrigreservoirs = nullptr;
    RoutingTarget* routingtarget = nullptr;
    ZoneArrays* abfrel = nullptr;
};
