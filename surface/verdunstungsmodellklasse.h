#pragma once
// Evapotranspiration (section [evapotranspiration]). This version builds the module switched
// off only: a section that switches it on stops the start-up, so every operation below finds
// the module off and does nothing.

#include "framework/teilmodellklasse.h"

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    verdunstungsmodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                             const std::string& name, const SubmodelSettings& settings);

    // The radiation correction factor grid (none when the radiation correction is off).
    virtual void SetCorrectionGrid(FloatMatrix* grid);
    // The snow model's solid-snow storage (none: no snow to evaporate from).
    virtual void SetSolidSnowStorage(FloatMatrix* grid);
    virtual void ComputePotentialEvapotranspiration(long hour, long day, long month, long year);
    virtual void ComputeSnowEvaporation(long hour, long day, long month, long year);
    virtual void SumRealEvapotranspiration(long hour, long day, long month, long year);
    virtual void FlushBuffers();
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    void ReleaseMemory() override;

private:
    FloatMatrix* correctiongrid = nullptr;
    FloatMatrix* solidsnow = nullptr;
};
