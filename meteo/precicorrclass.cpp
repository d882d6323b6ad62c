#include "meteo/precicorrclass.h"

#include "meteo/meteointerpol.h"

precicorrclass::precicorrclass(int& status, std::ostream& logstream, const Variables& vars,
                               const std::vector<std::string>&, const std::string& controlfile, int, int)
    : modelobject(logstream, controlfile), variables(&vars) {
    status = 0;
    objectname = "precipitation_correction";
}

void precicorrclass::ReleaseMemory() {
    variables = nullptr;
    modelobject::ReleaseMemory();
}
