#pragma once
// Correction of radiation and temperature for slope, aspect and terrain shading
// (section [radiation_correction]). This version builds the module switched off only: a
// section that switches it on stops the start-up.

#include "framework/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
public:
    expokorrklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity, const std::string& name,
                   const SubmodelSettings& settings);

    void RunTimeStep(long hour, long day, long month, long year) override;
    // The correction factor grid for the radiation terms of other modules; none while off.
    virtual FloatMatrix* GetCorrectionGrid();
    void ReleaseMemory() override;
};
