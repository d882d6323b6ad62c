#pragma once
// The substances carried with the water, read from [substance_transport]: at most nine,
// one line of keyed properties each.

#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracerinfo.h"

class tracer_ini_class : public modelobject {
public:
    static constexpr int kMaxTracers = 9;

    // Fills the tracer count and the table (records 0..count, record 0 empty) on success;
    // status 0, or the error number (103 for any other failure). Never throws.
    tracer_ini_class(int& status, std::ostream& log, const std::string& controlfile, int& ntracers,
                     tracerinfo*& table);
    void ReleaseMemory() override;

private:
    void ReadSubstances();
    void ReadTracerLine(int i, const std::string& line, tracerinfo& t);

    int count = 0;
    std::vector<tracerinfo> tracers = std::vector<tracerinfo>(1);
};
