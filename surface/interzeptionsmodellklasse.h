#pragma once
// Interception by vegetation layers (section [interception_model]). This version builds the
// module switched off only: a section that switches it on stops the start-up, so every
// operation below finds the module off and does nothing.

#include "framework/teilmodellklasse.h"

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    interzeptionsmodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                              const std::string& name, const SubmodelSettings& settings);

    void RunTimeStep(long hour, long day, long month, long year) override;
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    virtual void FlushBuffers();
    void ReleaseMemory() override;
};
