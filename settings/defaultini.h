#pragma once
// The model-wide settings object. This stand-in reads only what a run with every submodel
// off needs: [output_interval], [model_time], [meteo_data_count] and [meteo_names]; the
// control file itself serves as the compiled control file, and the zone set is one zone of
// one cell. Coupling is always off.

#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/statinfo.h"
#include "settings/globalsettings.h"

class defaultini : public modelobject {
public:
    defaultini(int& status, std::ostream& log, const std::string& controlfile, int tablemode, gridpool* pool);

    // One initialisation step per call; done is set after the last one.
    void RunInitStep(bool& done);
    void GetSettings(globalsettings& out);

    virtual void WriteVariableGrids(long hour, long day, long month, long year);
    virtual float GetMaxElevation() const { return maxelevation; }
    virtual void UpdateLandUseParameters(long hour, long day, long month, long year, int minutes);

    // External coupling.
    virtual bool IsExternalCouplingOn() const { return false; }
    virtual void ReadExternalGrids(long year, long month, long day, long hour);
    virtual std::string GetWaitSemaphoreName() const { return std::string(); }
    virtual std::string GetInformSemaphoreName() const { return std::string(); }
    virtual std::string GetInformSemaphoreContent() const { return std::string(); }
    virtual long GetExternalWaitInterval() const { return 100; }
    virtual char GetExternalGridMode() const { return 'I'; }
    virtual void LinkExternalReferences(std::vector<statinfo>* reg, int capacity);
    virtual void AccumulateExternalOutputs();
    virtual void WriteExternalOutputs(long day, long month, long year, bool dayended, bool monthended,
                                      bool yearended);
    virtual bool HasGWTableExtern() const { return false; }
    virtual int GetExternalTimeStep() const { return 0; }

    void ReleaseMemory() override;

private:
    void ReadSettings();

    int tablemode = 0;
    int warnings = 0;
    int dischargeunit = 0;
    std::vector<std::string> meteonames = std::vector<std::string>(1);
    float maxelevation = 0;
    std::vector<int> codemap;
    std::vector<zoneinfo> zones;
    std::vector<RowRange> rows;
};
