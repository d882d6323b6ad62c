#include "settings/tracer_ini_class.h"

tracer_ini_class::tracer_ini_class(int& status, std::ostream& logstream, const std::string& controlfile,
                                   int& ntracers, tracerinfo*& table)
    : modelobject(logstream, controlfile) {
    status = 0;
    objectname = "tracer_ini";
    ntracers = 0;
    table = tracers.data();
}

void tracer_ini_class::ReleaseMemory() {
    tracers.clear();
    modelobject::ReleaseMemory();
}
