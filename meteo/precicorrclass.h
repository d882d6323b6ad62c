#pragma once
// Correction of the precipitation station values for wind and for rain or snow, once per
// step before any variable is interpolated: each value is multiplied by a factor that grows
// linearly with the wind speed at the station, with one pair of constants for rain and one
// for snow, told apart by the temperature at the station. With an elevation regression the
// regression layers of the step are sampled, corrected and fitted again.

#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"

class meteointerpol;

class precicorrclass : public modelobject {
public:
    using Variables = std::vector<std::unique_ptr<meteointerpol>>;

    // variables and names: 1-based, in the order of [meteo_names]. Failures are reported
    // through status.
    precicorrclass(int& status, std::ostream& log, const Variables& variables, const std::vector<std::string>& names,
                   const std::string& controlfile, int nvariables, int nregions);

    void ReleaseMemory() override;
    virtual void CorrectPrecipitation();
    virtual void SetMaxElevation(float elevation) { zmax = elevation; }

    // For inspection.
    int IsOn() const { return do_it; }

    // The correction factor for a temperature t and a wind speed u.
    double Factor(double t, double u) const;

private:
    // Working copy of one regression set.
    struct Layers {
        float h1 = 0, h2 = 0;
        float b[4] = {0, 0, 0, 0};
        float a[4] = {0, 0, 0, 0};
    };

    void Construct(const std::vector<std::string>& names, int nvariables);
    void CorrectStations(std::vector<double>& s);
    void CorrectRegression(std::vector<double>& s);
    // Temperature and wind at a point; threshold + 1 and 0 where they are missing or absent.
    double TemperatureAt(double* s, float x, float y, float z) const;
    double WindAt(double* s, float x, float y, float z) const;
    // Refits layer j of w over the elevations z0..z1 to its corrected samples.
    void Refit(Layers& w, int j, double z0, double z1, double* s, float xm, float ym) const;

    const Variables* variables = nullptr;
    int do_it = 1;
    double threshold = 0;
    double rainconstant = 0, rainslope = 0;
    double snowconstant = 0, snowslope = 0;
    int iprec = 0, itemp = 0, iwind = 0;
    int notemp = 1, nowind = 1;
    int precmethod = 0;
    int nst = 0;
    int K = 1;
    std::vector<double> T, U;
    std::vector<Layers> copies;
    float zmax = 0;
};
