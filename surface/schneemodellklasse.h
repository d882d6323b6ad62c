#pragma once
// Snow accumulation and melt with glaciers (section [snow_model]). This version builds the
// module switched off only: a section that switches it on stops the start-up, so every
// operation below finds the module off and does nothing.

#include "framework/ZoneArrays.h"
#include "framework/teilmodellklasse.h"

class schneemodellklasse : public teilmodellklasse {
public:
    schneemodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                       const std::string& name, const SubmodelSettings& settings);

    virtual void SetCorrectionGrid(FloatMatrix* grid);
    // The solid-snow storage grid ("snowstorage_solid"); none while off.
    virtual FloatMatrix* GetSolidSnowStorage();
    virtual void SetTotalRunoffArrays(Qg* runoff);
    void RunTimeStep(long hour, long day, long month, long year) override;
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    virtual void FlushBuffers();
    void ReleaseMemory() override;

private:
    FloatMatrix* correctiongrid = nullptr;
    Qg* qg = nullptr;
};
