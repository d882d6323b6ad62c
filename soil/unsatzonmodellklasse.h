#pragma once
// The unsaturated soil zone with the runoff it generates (section [unsatzon_model]). This
// version builds the module switched off only: a section that switches it on stops the
// start-up. Switched off, the module keeps the model's zone set and every accessor returns none.

#include <string>

#include "framework/ZoneArrays.h"
#include "framework/riverflow_table.h"
#include "framework/teilmodellklasse.h"

struct irrigationinfo;

class unsatzonmodellklasse : public teilmodellklasse {
public:
    unsatzonmodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                         const std::string& name, const SubmodelSettings& settings, irrigationinfo* irrigation);

    // The soil model's zone set, which irrigation, groundwater and routing work on.
    int* GetZoneCodeMap() const { return zonecodemap; }
    zoneinfo* GetZoneTable() const { return zonetable; }
    int GetZoneCount() const { return nzones; }
    int GetMaxZoneCode() const { return maxzonecode; }
    // The read-initial-states switch.
    int GetReadGridMode() const { return readgrid; }
    // 1 when the groundwater model is active; set by the driver before InitTracers.
    void SetGroundwaterSwitch(int on) { groundwater = on; }
    int GetGroundwaterSwitch() const { return groundwater; }

    virtual void ComputeMaxPumping();
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    // Qg; none while off.
    virtual Qg* GetTotalRunoffArrays();
    virtual riverflow_table* GetRiverflowTable();
    // The storage file named in the section; none while off.
    virtual const std::string* GetStorageFilePath();
    virtual void ApplyExternalGroundwaterTable(int externaltimestep);
    void RunTimeStep(long hour, long day, long month, long year) override;
    virtual void FlushBuffers();
    void ReleaseMemory() override;

private:
    irrigationinfo* irrigationtable = nullptr;
    int groundwater = 0;
    Qg* qg = nullptr;
    riverflow_table* riverflow = nullptr;
    std::string storagefile;
};
