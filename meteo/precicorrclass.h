#pragma once
// Correction of precipitation station values for wind and for rain or snow. This stand-in
// reads nothing and corrects nothing.

#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"

class meteointerpol;

class precicorrclass : public modelobject {
public:
    using Variables = std::vector<std::unique_ptr<meteointerpol>>;

    // variables and names: 1-based, in the order of [meteo_names].
    precicorrclass(int& status, std::ostream& log, const Variables& variables, const std::vector<std::string>& names,
                   const std::string& controlfile, int nvariables, int nregions);

    virtual void CorrectPrecipitation() {}
    virtual void SetMaxElevation(float elevation) { zmax = elevation; }
    void ReleaseMemory() override;

private:
    const Variables* variables = nullptr;
    float zmax = 0;
};
