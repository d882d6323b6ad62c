#pragma once
// The substances carried with the water. This stand-in reads nothing and hands out no tracers.

#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracerinfo.h"

class tracer_ini_class : public modelobject {
public:
    // Fills the tracer count and the table (records 0..count).
    tracer_ini_class(int& status, std::ostream& log, const std::string& controlfile, int& ntracers,
                     tracerinfo*& table);
    void ReleaseMemory() override;

private:
    std::vector<tracerinfo> tracers = std::vector<tracerinfo>(1);
};
