/*
 * Computes potential evapotranspiration, split into layer transpiration, interception and soil
 * evaporation, after Penman-Monteith (method 1), Hamon (2), Wendling (3) or Haude (4), then snow
 * evaporation and the real total. Set-up reads the control file, derives from the registered grids
 * which radiation and humidity inputs exist, and registers the output grids. The step methods
 * build on one another: ComputePotentialEvapotranspiration resets and fills the grids,
 * ComputeSnowEvaporation takes part of that demand from the snow pack, and
 * SumRealEvapotranspiration completes the total. For steps under 720 minutes the sunshine of a
 * daylight period is averaged per zone and serves the night steps that follow.
 */
#include "surface/verdunstungsmodellklasse.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "framework/FiniteFloat.h"
#include "framework/LogLine.h"
#include "framework/StorageNumber.h"
#include "framework/StorageReader.h"
#include "framework/StringHelpers.h"
#include "framework/ZoneIndex.h"
#include "settings/multilayerinfo.h"
#include "surface/LayerPresent.h"

namespace {

const char* const kErrorHead = "\n\n---------------------- error in evapotranspiration model ------------------- \n";
const char* const kErrorFoot = "\n\n-----------------------------------------------------------------------\n\n";
const char* const kDashes = "-------------------------------------------------------------------\n";

// e_s in hPa over water, computed in double precision.
inline float SaturationOverWater(float t) {
    // Magnus form of the saturation curve: at t = 0 the exponent is 0 and the result 6.1078 hPa;
    // at t = 20 it is 17.269 * 20 / 257.3 = 1.342, which gives 23.38 hPa.
    return static_cast<float>(6.1078 * std::exp(17.269 * static_cast<double>(t) / (static_cast<double>(t) + 237.3)));
}

}  // namespace

verdunstungsmodellklasse::verdunstungsmodellklasse(int& status, std::ostream& logstream, std::vector<statinfo>* reg,
                                                   int capacity, const std::string& name,
                                                   const SubmodelSettings& settings)
    : teilmodellklasse(logstream) {
    status = 0;
    // The set-up steps report failure by throwing integer codes (10, 11, 44, 45, 46 and so on), so
    // they run inside the callable given to Construct, whose result becomes the status.
    status = Construct([&] {
        ReadSectionHead(name, reg, capacity, settings);
        SetUp();
    });
}

// ---------------------------------------------------------------- set-up

void verdunstungsmodellklasse::SetUp() {
    // With the module off or no zone code map nothing is read or allocated; the public step
    // methods test flowcontrol again before they touch a grid or a statistic.
    if (flowcontrol == 0 || zonecodemap == nullptr) return;
    log << "file etpetr, compiled at " << __DATE__ << ", " << __TIME__ << "\n";

    // Entry 0 of the layer table holds in its code the highest usable entry, as the range test in
    // ComputePenmanMonteithCell relies on too. The layer count comes from entry 1; without a
    // usable table there is one layer.
    nlayers = multilayer != nullptr && multilayer[0].code >= 1 ? multilayer[1].layercount : 1;
    Family etp, etr, evap, evar, snow, eip, rgex;
    ReadSettings(etp, etr, evap, evar, snow, eip, rgex);

    if (!controlfile.Close()) {
        log << "Steuerdatei " << controlfilepath << " laesst sich nicht schliessen\n";
        throw 11;
    }
    // The order matters: the availability bits need the method just read, LookUpGrids fetches the
    // input grids those bits name, and RegisterGrids sizes its vectors by nlayers.
    FormAvailabilitySet();
    LookUpGrids();
    RegisterGrids(etp, etr, evap, evar, snow, eip, rgex);

    // The cosine table covers every hour of the longest daylight part a step can have.
    const int hours = static_cast<int>(std::ceil(dt / 60.0f));
    // Index 0 stays unused, sub-intervals count from 1. A step of 2880 minutes gives 48 hours and
    // 49 entries, shorter steps at least 25; Subintervals clamps to this size, so a smaller table
    // would coarsen the sun path.
    cosz.assign(static_cast<std::size_t>(std::max(24, hours)) + 1, 0.0);
    zonesunshine.assign(static_cast<std::size_t>(nzones) + 1, ZoneSunshine{});
    // Start record of a zone: 2 cells, weighted sum 1, mean 0.5, not accumulating, weights 2.
    // Night steps before the first finished daylight period therefore see half the possible
    // sunshine, and the flag 0 lets FollowZoneSunshine start a fresh period at the first daylight
    // step.
    for (int z = 1; z <= nzones; ++z) zonesunshine[static_cast<std::size_t>(z)] = ZoneSunshine{2, 1, 0.5, 0, 2};
    // The Stefan-Boltzmann constant times the hours of the step, so that the long-wave term comes
    // out in Wh/m^2 like the radiation grids. A daily step gives 5.67e-8 * 24 = 1.3608e-6.
    sigmadt = 5.67e-8 * (dt / 60.0);
}

// Reads up to count numbers and returns how many it got. It stops at the first one that is
// unreadable or not finite; that entry and the ones after it keep their former values, so callers
// that need all of them must compare the result.
int verdunstungsmodellklasse::ScanNumbers(float* target, int count) {
    for (int i = 0; i < count; ++i) {
        double v = 0;
        if (controlfile.ScanReal(v) != 1 || !IsFiniteFloat(v)) return i;
        target[i] = static_cast<float>(v);
    }
    return count;
}

void verdunstungsmodellklasse::ReadSettings(Family& etp, Family& etr, Family& evap, Family& evar, Family& snow,
                                            Family& eip, Family& rgex) {
    std::string& line = linebuffer;
    ReadValue(controlfile, "%d", method, "Methode fuer ", line);
    // Methods 2 to 4 fill the totals and layer 1 alone in ComputeRow. With more layers the grids
    // of layers 2 and up would keep their start values, hence the stop here.
    if (method > 1 && nlayers > 1) {
        log << kErrorHead
            << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
               "for unlayered Vegetation. Actual parameters: method: "
            << method << ", number of layers: " << nlayers << kErrorFoot;
        throw 44;
    }
    if (method > 1 && dt < 1440) {
        log << kErrorHead
            << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
               "for daily time steps or larger. The actual time step is less than 1440 min.\n"
               "actual parameters: method: "
            << method << ", timestep: " << dt << " minutes" << kErrorFoot;
        throw 44;
    }
    // The two monthly lists are read as one read of twelve numbers each: nothing may follow them.
    auto twelve = [&](std::array<float, 14>& table, const char* parameter, const char* model) {
        if (ScanNumbers(&table[1], 12) < 12) {
            log << kErrorHead << "there have to be 12 (monthly) values for the " << parameter << "-parameter for \n"
                << model << "-evaporation in the control file." << kErrorFoot;
            throw 45;
        }
        // The tables have 14 slots so that interpolation towards the previous or next month needs
        // no wrap-around: slot 0 repeats December and slot 13 January. On 10 January Hamon's
        // factor is taken between slots 0 and 1.
        table[0] = table[12];
        table[13] = table[1];
    };
    twelve(pec, "PEC", "HAMON");
    twelve(fh, "fh", "HAUDE");
    ReadValue(controlfile, "%f", fk, "fk - Coastfactor (WENDLING) for", line);

    // The control file is read by position: for each family the grid name, its write code, then
    // statistic file and code. Moving one read shifts every value behind it. The corrected
    // radiation has a statistic but no grid line.
    ReadValue(controlfile, "%s", etp.grid, "Name of the ETP-Grids for ", line);
    ReadValue(controlfile, "%d", etp.writecode, "Writegrid ETP for ", line);
    ReadTwoValues(controlfile, "%s%d", etp.stat, etp.statcode, "Name of ETP-stat.file for ", line);
    ReadValue(controlfile, "%s", etr.grid, "Name of the ETR-Grids for ", line);
    ReadValue(controlfile, "%d", etr.writecode, "Writegrid ETR for    ", line);
    ReadTwoValues(controlfile, "%s%d", etr.stat, etr.statcode, "Name of the ETR-stat.file for ", line);
    ReadValue(controlfile, "%s", evap.grid, "Name of the evaporation_potential-grid for ", line);
    ReadValue(controlfile, "%d", evap.writecode, "Writegrid EVAP for    ", line);
    ReadTwoValues(controlfile, "%s%d", evap.stat, evap.statcode, "Name of the evaporation_potential-stat.files for ",
                  line);
    ReadValue(controlfile, "%s", evar.grid, "Name of the evaporation_real grid for ", line);
    ReadValue(controlfile, "%d", evar.writecode, "Writegrid evaporation real for    ", line);
    ReadTwoValues(controlfile, "%s%d", evar.stat, evar.statcode, "Name of the evaporation_real-stat.files for ", line);
    ReadValue(controlfile, "%s", snow.grid, "Name of the snow evaporation grid for ", line);
    ReadValue(controlfile, "%d", snow.writecode, "Writegrid snow evaporation for    ", line);
    ReadTwoValues(controlfile, "%s%d", snow.stat, snow.statcode, "Name of the snow evaporation-stat.files for ",
                  line);
    ReadValue(controlfile, "%s", eip.grid, "Name of the EIP-Grids for ", line);
    ReadValue(controlfile, "%d", eip.writecode, "Writegrid EIP for ", line);
    ReadTwoValues(controlfile, "%s%d", eip.stat, eip.statcode, "Name of EIP-stat.file for ", line);
    ReadTwoValues(controlfile, "%s%d", rgex.stat, rgex.statcode, "Name of the RGEX-stat.file for ", line);

    // The coefficient lines are read without a count check, except the last.
    ScanNumbers(a.data(), 4);
    // Takes away whatever follows the numbers on the line, so that the next ScanNumbers begins
    // with the following line even when this one held fewer or more numbers than expected.
    controlfile.ReadRestOfLine(line);
    ScanNumbers(cs.data(), 4);
    controlfile.ReadRestOfLine(line);
    float taus[2] = {0, 0};
    ScanNumbers(taus, 2);
    tau0 = taus[0];
    tau1 = taus[1];
    controlfile.ReadRestOfLine(line);
    ScanNumbers(&elevationscale, 1);
    controlfile.ReadRestOfLine(line);
    for (int m = 1; m <= 12; ++m) ScanNumbers(&amplitude[static_cast<std::size_t>(m)], 1);
    controlfile.ReadRestOfLine(line);
    // The same wrap-around as in the monthly tables above, here for ComputeAmplitude, which reads
    // the months before and after the current one.
    amplitude[0] = amplitude[12];
    amplitude[13] = amplitude[1];
    float shares[2] = {0, 0};
    // The count is kept because CheckSettings refuses the file when one of these two numbers is
    // missing; the zeros set above would otherwise pass as a valid share.
    const int count = ScanNumbers(shares, 2);
    controlfile.ReadRestOfLine(line);
    dayshareofamplitude = shares[0];
    dtj = shares[1];
    CheckSettings(count);
}

// Tests the settings that the cell formulas take for granted and ends by deriving the sunshine
// threshold from cs, so it has to run after all coefficient lines have been read. Any failed test
// throws 10.
void verdunstungsmodellklasse::CheckSettings(int values29) {
    if (values29 < 2) {
        log << "Fehler beim Lesen der Aufteilungsrate der Temperaturamplitude auf Tag/Nacht  \n"
               "bzw. des die Jahresschwankung dieses Parameters angebenden deltawertes dtj\n";
        throw 10;
    }
    if (dayshareofamplitude < 0 || dayshareofamplitude > 1) {
        log << "\n\n---------------------------- Fehler in Steuerdatei --------------------\n\n"
               "Die Aufteilung der Temperatur-Amplitude zwischen Tag- und Nachttemperatur\n"
               "muss so erfolgen, dass der Anteil fuer den Tag zwischen 0...1 liegt. \n"
               "gelesen: Amplitude_Anteil_Tag: "
            << dayshareofamplitude
            << "\n\n-----------------------------------------------------------------------\n";
        throw 10;
    }
    nightshareofamplitude = 1 - dayshareofamplitude;
    // a[0] is the relative radiation left at zero sunshine, since the polynomial in ComputeRow
    // gives r = a[0] for s = 0. ComputeRow also uses it as the diffuse part that the exposure
    // correction leaves unchanged.
    if (a[0] < 0.05f || a[0] > 0.5f) {
        log << "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit " << a[0]
            << (a[0] < 0.05f ? " zu klein (0.05 ... 0.5)\n" : " zu gross (0.05 ... 0.5)\n");
        throw 10;
    }
    const float sum = a[0] + a[1] + a[2] + a[3];
    // At full sunshine (s = 1) the polynomial equals the sum of the four coefficients, so a sum of
    // 1 makes a cloudless step reach exactly the clear-sky radiation. A deviation up to 0.01 is
    // accepted for rounded input.
    if (std::fabs(sum - 1) > 0.01f) {
        log << "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n"
            << " derzeitige Summe: " << a[0] << " + " << a[1] << " + " << a[2] << " + " << a[3] << " = " << sum
            << "\n";
        throw 10;
    }
    sunshinethreshold = SunshineThreshold();
}

// Finds the relative radiation at or below which ComputeRow sets the sunshine to 0. For a cubic it
// is an extremum in 0..1, for a quadratic or linear relation the zero of the relation itself. With
// cs = 0.072, -0.808, 1.749, -0.239: p = -4.879, q = 1.127, d = 4.823, roots 4.636 and 0.243; the
// first is out of range, so the threshold is 0.243.
float verdunstungsmodellklasse::SunshineThreshold() const {
    auto inrange = [](float x) { return x >= 0 && x <= 1; };
    auto noroot = [this]() {
        log << "\n----------------------------!! Fehler !! -----------------------\n"
               "Die Koeffizienten zur SSD-Modellierung sind unsinnig!\n"
               "Es wurde keine Nullstelle zwischen 0 und 1 gefunden!\n"
               "CS[0]="
            << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
            << "\n\nBesser (z.B.): CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n\n"
               "----------------------------------------------------------------";
        throw 10;
    };
    float p = 0;
    float q = 0;
    if (cs[3] != 0) {
        // The extremum of the cubic: a root of its derivative.
        p = 2 * cs[2] / (3 * cs[3]);
        q = cs[1] / (3 * cs[3]);
    } else if (cs[2] != 0) {
        p = cs[1] / cs[2];
        q = cs[0] / cs[2];
    } else if (cs[1] != 0) {
        const float x = -cs[0] / cs[1];
        if (!inrange(x)) noroot();
        return x;
    } else {
        log << "Die Koeffizienten zur SSD-Modellierung sind unsinnig!\n"
               "Es muss mindestens eine lineare Beziehung hergestellt werden\n"
               "zwischen der relativen Strahlung und der Sonnenscheindauer\n"
               "CS[0]="
            << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3] << "\n\n";
        throw 10;
    }
    const float d = p * p / 4 - q;
    if (d > 0) {
        const float root = std::sqrt(d);
        // The larger root is tried first, so it wins when both lie between 0 and 1.
        if (const float x = -p / 2 + root; inrange(x)) return x;
        if (const float x = -p / 2 - root; inrange(x)) return x;
    } else if (d == 0) {
        if (const float x = -p / 2; inrange(x)) return x;
    }
    noroot();
    // Not reached, since noroot throws 10; it only gives the function a return on every path.
    return 0;
}

// Records as bits which optional inputs the pool holds for the chosen method. LookUpGrids fetches
// exactly the grids marked here, and the cell code tells by null pointers which input it has.
// Method 2 needs none of them, as it works from temperature and day length.
void verdunstungsmodellklasse::FormAvailabilitySet() {
    availability = 0;
    netradiation = 0;
    auto flag = [&](const char* name, int bit) {
        if (FindGrid(name) != 0) availability |= bit;
    };
    if (method == 1) {
        flag("air_pressure", kAirPressure);
        flag("air_humidity", kHumidity);
        flag("vapor_pressure", kVapourPressure);
    }
    if (method == 4) {
        flag("air_humidity_14", kHumidity);
        flag("vapor_pressure_14", kVapourPressure);
    }
    if (method == 1 || method == 3) {
        // Net radiation takes precedence: when it is there, global radiation is not looked for.
        // Both share the bit kRadiation and the pointer radiation, and netradiation tells
        // ComputePenmanMonteithLayer which kind the grid holds.
        if (FindGrid("net_radiation") != 0) {
            netradiation = 1;
            availability |= kRadiation;
        } else {
            flag("global_radiation", kRadiation);
        }
        flag("sunshine_duration", kSunshine);
    }
    // ComputeRow relies on this check: by day it reads the radiation grid without a test when
    // there is no sunshine grid. A method number outside 1 to 4 has set no bits and also ends here
    // with 46.
    if (!Has(kRadiation) && !Has(kSunshine) && method != 2 && method != 4) {
        log << kDashes << "Fehler!\n"
            << "Die Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
               "Sonnenscheindauer (SSD, in 1/1)  bzw.  Globalstrahlung  (RG, in Wh/m^2).\n"
               "oder Nettostrahlung (RN, auch in Wh/m^2) (entweder RG oder RN!)\n"
            << kDashes;
        throw 46;
    }
    // AirOfPart and the Haude branch fall back from one of the two humidity inputs to the other
    // without testing the second, so one must exist. Both may be present: Penman-Monteith then
    // takes the vapour pressure, Haude the relative humidity.
    if (!Has(kVapourPressure) && !Has(kHumidity) && (method == 1 || method == 4)) {
        log << kDashes << "Fehler!\n"
            << "Die Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
               "Dampfdruck (e, in mbar) bzw. relative Luftfeuchtigkeit (RLF, in 1/1).\n"
            << kDashes;
        throw 46;
    }
}

void verdunstungsmodellklasse::LookUpGrids() {
    auto grid = [&](const std::string& name) -> FloatMatrix* { return (*pool)[FindGridOrFail(name)].grid; };
    temperature = method == 4 ? grid("temperature_14")
                              : (*pool)[FindGridOfThree("corr_temperature", "temperature", "ungueltiger_Name")].grid;
    if (method == 1) {
        elevation = grid("[elevation_model]");
        windspeed = grid("wind_speed");
        if (nlayers > 1) landusecodes = grid("landuse");
        // One entry more than there are layers, so that the index is the layer number; entry 0
        // stays empty.
        layergrids.assign(static_cast<std::size_t>(nlayers) + 1, LayerGrids{});
        for (int k = 1; k <= nlayers; ++k) {
            LayerGrids& l = layergrids[static_cast<std::size_t>(k)];
            const std::string n = std::to_string(k);
            l.landuse = grid("landuse" + n);
            l.leafareaindex = grid("leaf_area_index" + n);
            l.rootdepth = grid("root_depth" + n);
            l.coverage = grid("vegetation_coverage_degree" + n);
            l.canopyresistance = grid("SurfaceCanopyResistance" + n);
            l.interceptionresistance = grid("SurfaceIntercepResistance" + n);
            l.roughness = grid("RoughnessLength" + n);
        }
        evaporationresistance = grid("SurfaceEvaporationResistance");
    }
    if (method == 1 || method == 3) albedo = grid("albedo");
    // Except for method 1 with steps above 720 minutes this is the same grid as temperature. That
    // is harmless because ComputePenmanMonteithCell shifts the two temperatures apart under the
    // same dt > 720 condition; shifting an aliased grid would apply both shifts to one value.
    temperaturenight = method == 1 && dt > 720 ? grid("temperature_night") : temperature;
    if (Has(kRadiation)) radiation = grid(netradiation != 0 ? "net_radiation" : "global_radiation");
    if (Has(kSunshine)) sunshine = grid("sunshine_duration");
    if (Has(kVapourPressure)) vapourpressure = grid(method == 4 ? "vapor_pressure_14" : "vapor_pressure");
    if (Has(kHumidity)) humidity = grid(method == 4 ? "air_humidity_14" : "air_humidity");
    if (Has(kAirPressure)) airpressure = grid("air_pressure");
}

int verdunstungsmodellklasse::NextPoolEntry(int k) const {
    if (k >= gridpool::kFull) {
        log << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridpool::kFull << " setzen!\n";
        throw 12;
    }
    return k;
}

// Allocates a grid over the model area with nodata outside the zones. Inside it starts at 0, so
// that reading it before the first step gives a plain zero, or at nodata where a value not yet
// computed must stay recognisable, as for the sunshine used.
FloatMatrix verdunstungsmodellklasse::NewAreaGrid(bool everywhere_nodata) {
    FloatMatrix g = matrix(0, geometry.nrows, 0, geometry.ncols);
    const float nodata = geometry.nodata;
    for (long i = 1; i <= geometry.nrows; ++i) {
        const float* z = (*zonegrid)[i];
        float* row = g[i];
        for (long j = 1; j <= geometry.ncols; ++j) row[j] = everywhere_nodata || z[j] == nodata ? nodata : 0.0f;
    }
    return g;
}

void verdunstungsmodellklasse::MakeStatistic(ZoneSeries& series, const std::string& file, int statcode,
                                             int decimals, const std::string& title, const std::string& module) {
    // Each series gets its own copy of the zone table with count and sum cleared, so the series do
    // not mix their sums. The statistic receives the address of this copy, so the vector must not
    // be resized as long as the statistic lives.
    series.zones.assign(zonetable, zonetable + nzones + 1);
    for (zoneinfo& z : series.zones) {
        z.n = 0;
        z.sx = 0;
    }
    int st = 0;
    series.statistic = std::make_unique<zonalstatistic>(st, log, relcellarea, geometry.nrows, geometry.ncols,
                                                        series.zones.data(), nzones, statcode, decimals, file,
                                                        noutput, outputcodes);
    if (st != 0) throw st;
    // Series with a code up to 1000 still get a statistic object and a header, but
    // AddStepStatistics leaves them out to save work.
    series.active = statcode > 1000;
    series.statistic->WriteHeader(title, module, statreg, statcapacity);
}

void verdunstungsmodellklasse::RegisterGrids(const Family& etp, const Family& etr, const Family& evap,
                                             const Family& evar, const Family& snow, const Family& eip,
                                             const Family& rgex) {
    // Slot 0 holds the total of all layers, slots 1 to n the layers. The vectors get their final
    // size before the grids are registered, because the pool is given the addresses of the grids
    // inside them; a later resize would leave it with stale pointers.
    const std::size_t layers = static_cast<std::size_t>(nlayers) + 1;
    pottranspiration.resize(layers);
    realtranspiration.resize(layers);
    potinterception.resize(layers);
    kpottranspiration.assign(layers, 0);
    krealtranspiration.assign(layers, 0);
    kpotinterception.assign(layers, 0);
    etpstat.resize(layers);
    etrstat.resize(layers);
    eipstat.resize(layers);

    const char* tag = method == 1   ? "(Penman/Monteith)_"
                      : method == 2 ? "(HAMON)_"
                      : method == 3 ? "(WENDLING)_"
                      : method == 4 ? "(HAUDE)_"
                                    : "(unknown_method)_";
    // The new grids take consecutive entries from the first unnamed one, so the order of the calls
    // below fixes their order in the pool. Each index is kept for the aggregates and for the
    // release.
    int k = pool->FirstWithoutName();
    auto add = [&](FloatMatrix& grid, int& index, const std::string& file, const std::string& name, int code,
                   bool nodata) {
        k = NextPoolEntry(k);
        grid = NewAreaGrid(nodata);
        RegisterGrid(k, file, &grid, nullptr, 1, name, code);
        index = k;
        ++k;
    };
    for (std::size_t l = 0; l < layers; ++l) {
        const int layer = static_cast<int>(l);
        auto named = [layer](const std::string& name) { return layer == 0 ? name : LayerFileName(name, layer); };
        const std::string n = std::to_string(layer);
        add(pottranspiration[l], kpottranspiration[l], named(etp.grid), "pot_transpiration" + n, etp.writecode,
            false);
        MakeStatistic(etpstat[l], named(etp.stat), etp.statcode, 5, "pot_transpiration" + n + tag, objectname);
        add(realtranspiration[l], krealtranspiration[l], named(etr.grid), "real_transpiration" + n, etr.writecode,
            false);
        MakeStatistic(etrstat[l], named(etr.stat), etr.statcode, 5,
                      layer == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                                 : "real_transpiration" + n,
                      objectname);
        add(potinterception[l], kpotinterception[l], named(eip.grid), "potential_InterceptionEvap" + n,
            eip.writecode, false);
        MakeStatistic(eipstat[l], named(eip.stat), eip.statcode, 5, "potential_InterceptionEvap" + n, objectname);
    }
    add(potevaporation, kpotevaporation, evap.grid, "potential_evaporation", evap.writecode, false);
    add(realevaporation, krealevaporation, evar.grid, "real_evaporation", evar.writecode, false);
    add(snowevaporation, ksnowevaporation, snow.grid, "snow_evaporation", snow.writecode, false);
    // These two grids are not set by the control file: fixed names and code 0. The rgex statistic
    // reads the first, the zone sunshine the second, which starts as nodata because no sunshine
    // has been derived yet.
    add(correctedradiation, kcorrectedradiation, "correctedradiation", "AspectCorrectedGlobalRadiation", 0, false);
    add(sunshineused, ksunshineused, "SSDTemp", "SSDTemp", 0, true);
    MakeStatistic(evapstat, evap.stat, evap.statcode, 5, "potential_evaporation", "");
    MakeStatistic(evarstat, evar.stat, evar.statcode, 5, "real_evaporation", "");
    MakeStatistic(snowstat, snow.stat, snow.statcode, 5, "snow_evaporation", "");
    MakeStatistic(rgexstat, rgex.stat, rgex.statcode, 2, "nach_Exposition_korrigierte_Globalstrahlung_", objectname);
}

// ---------------------------------------------------------------- links, flushing, release

void verdunstungsmodellklasse::SetCorrectionGrid(FloatMatrix* grid) {
    if (flowcontrol == 0) return;
    // The grid stays the property of its owner. Null means no exposure correction, and ComputeRow
    // then takes the radiation as it is.
    correctiongrid = grid;
}

void verdunstungsmodellklasse::SetSolidSnowStorage(FloatMatrix* grid) {
    if (flowcontrol == 0) return;
    // Borrowed as well, and written to: ComputeSnowEvaporation lowers this storage. While it is
    // null that method does nothing.
    solidsnow = grid;
}

float verdunstungsmodellklasse::SaturationVapourPressure(float t) const { return SaturationOverWater(t); }

// The method must be tested first: the layer grids exist for method 1 alone, and for the others
// layergrids is empty and must not be indexed.
bool verdunstungsmodellklasse::IsLayerPresent(std::size_t k, long i, long j) const {
    // The single layer of HAMON, WENDLING and HAUDE covers every valid cell.
    if (method != 1) return true;
    return LayerPresent((*layergrids[k].landuse)[i][j], geometry.nodata);
}

// Satisfies the potential demand from the snow first, so it belongs after
// ComputePotentialEvapotranspiration and before whatever uses the demand that is left. The layer
// and soil potentials are lowered in place, while the totals in slot 0 keep the full potential.
// With 3 mm of snow, a layer demand of 2 and a soil demand of 1.5, the layer goes to 0, the soil
// demand to 0.5, the snow to 0, and 3 mm are recorded.
void verdunstungsmodellklasse::ComputeSnowEvaporation(long hour, long day, long month, long year) {
    if (flowcontrol == 0 || solidsnow == nullptr) return;
    if (!ModelDate::IsCalendarDate(day, month, year)) return;
    current = Date{hour, day, month, year};
    if (IsProgressDue(hour)) WriteProgressLine(log, "snow_evaporation", hour, day, month, year);
    snowstat.statistic->StartStep();

    const float nodata = geometry.nodata;
    const std::size_t n = static_cast<std::size_t>(nlayers);
    // Rows side by side: each cell's evaporation depends on that cell alone.
#pragma omp parallel for schedule(static)
    for (long i = 1; i <= geometry.nrows; ++i) {
        const long first = std::max<long>(rowrange[i].first, 1);
        const long last = rowrange[i].last;
        const float* z = (*zonegrid)[i];
        float* S = (*solidsnow)[i];
        float* se = snowevaporation[i];
        float* pe = potevaporation[i];
        for (long j = first; j <= last; ++j) {
            if (z[j] == nodata) continue;
            se[j] = 0;
            // Written as a negation so that a storage that is not a number is skipped as well as
            // an empty one.
            if (!(S[j] > 0)) continue;
            // Evaporation from the pack first, as far as the layers' demand and then the soil's go.
            auto take = [&](float& demand) {
                if (demand <= S[j]) {
                    se[j] += demand;
                    S[j] -= demand;
                    demand = 0;
                } else {
                    se[j] += S[j];
                    demand -= S[j];
                    S[j] = 0;
                }
            };
            for (std::size_t k = 1; k <= n; ++k) {
                if (IsLayerPresent(k, i, j))
                    take(pottranspiration[k][i][j]);
                else
                    realtranspiration[k][i][j] = 0;
            }
            take(pe[j]);
        }
    }
    // The zone sums are formed after the parallel loop has ended, so the threads above write to
    // grid cells alone and share no sums.
    snowstat.statistic->AddRuns(ZoneCellRuns(), snowevaporation);
    snowstat.statistic->EndStep(year, month, day, hour);
    UpdateGridinfoAggregates(ksnowevaporation);
}

// Adds interception and snow evaporation to the total in slot 0 and takes the real values into the
// statistics. The layers' transpiration and the soil evaporation are not added here, so the total
// must already hold them. Because the sum is made in place, a second call in the same step would
// count both terms twice.
void verdunstungsmodellklasse::SumRealEvapotranspiration(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    if (!ModelDate::IsCalendarDate(day, month, year)) return;
    current = Date{hour, day, month, year};
    // Inside the application's parallel sections the application prints this line itself.
    if (!omp_in_parallel() && IsProgressDue(hour))
        WriteProgressLine(log, "real evapotranspir.", hour, day, month, year);
    // Looked up at the first call and not during set-up, so a grid registered after this object is
    // still found. The flag is set even when there is none, which then counts as 0 in all steps.
    if (!interceptionlookedup) {
        interceptionlookedup = true;
        if (const int k = FindGrid("interception_evaporation0"); k != 0) interceptionevaporation = (*pool)[k].grid;
    }
    for (ZoneSeries& s : etrstat) s.statistic->StartStep();
    evarstat.statistic->StartStep();

    const float nodata = geometry.nodata;
    const std::size_t n = static_cast<std::size_t>(nlayers);
    // Kept serial because AddCell collects into statistics shared by all rows.
    for (long i = 1; i <= geometry.nrows; ++i) {
        const long first = std::max<long>(rowrange[i].first, 1);
        const long last = rowrange[i].last;
        const float* z = (*zonegrid)[i];
        float* etr0 = realtranspiration[0][i];
        const float* ei = interceptionevaporation != nullptr ? (*interceptionevaporation)[i] : nullptr;
        const float* se = snowevaporation[i];
        const float* re = realevaporation[i];
        for (long j = first; j <= last; ++j) {
            if (z[j] == nodata) continue;
            const int zone = ZoneIndex(zonecodemap, maxzonecode, z[j]);
            for (std::size_t k = 1; k <= n; ++k)
                etrstat[k].statistic->AddCell(i, j, zone, IsLayerPresent(k, i, j) ? realtranspiration[k][i][j] : 0.0f);
            etr0[j] += (ei != nullptr ? ei[j] : 0.0f) + se[j];
            etrstat[0].statistic->AddCell(i, j, zone, etr0[j]);
            evarstat.statistic->AddCell(i, j, zone, re[j]);
        }
    }
    for (std::size_t k = 0; k <= n; ++k) {
        etrstat[k].statistic->EndStep(year, month, day, hour);
        UpdateGridinfoAggregates(krealtranspiration[k]);
    }
    evarstat.statistic->EndStep(year, month, day, hour);
    UpdateGridinfoAggregates(krealevaporation);
}

// Safe to call on a partly built object: series without a statistic are passed over, and empty
// layer vectors give no loop pass.
void verdunstungsmodellklasse::FlushBuffers() {
    if (flowcontrol == 0) return;
    auto flush = [](ZoneSeries& s) {
        if (s.statistic) s.statistic->FlushRows();
    };
    for (std::size_t l = 0; l < etpstat.size(); ++l) {
        flush(etpstat[l]);
        flush(eipstat[l]);
        flush(etrstat[l]);
    }
    flush(rgexstat);
    flush(evarstat);
    flush(evapstat);
    flush(snowstat);
}

// ---------------------------------------------------------------- the zone sunshine of a restart

// One line per zone: its code and the five numbers of its record, each read back exactly.
void verdunstungsmodellklasse::WriteSunshineRecord(const std::string& path, const std::string& mark) const {
    // The order of the five numbers must match the pointer list in ReadSunshineRecord, which reads
    // them by position. After ReleaseMemory the records are gone and the loop writes no zone
    // lines.
    std::string text = "zone sunshine: zone code, cells, weighted sum, mean, accumulating, weights" + mark + "\n";
    for (int z = 1; z <= nzones && static_cast<std::size_t>(z) < zonesunshine.size(); ++z) {
        const ZoneSunshine& s = zonesunshine[static_cast<std::size_t>(z)];
        text += std::to_string(static_cast<long>(zonetable[z].zonenwert));
        for (const double v : {s.cells, s.weightedsum, s.mean, s.accumulating, s.weights}) {
            text += "\t";
            AppendStorageNumber(text, v);
        }
        text += "\n";
    }
    WriteEndOfRunText(path, text);
}

// Restores the zone sunshine of an earlier run. A missing file is no error and keeps the start
// records; a damaged or unsuitable one throws 71. Everything is read into a copy that replaces the
// records after the last check, so a failed read leaves them untouched.
void verdunstungsmodellklasse::ReadSunshineRecord(const std::string& path) {
    StorageReader in;
    if (!in.OpenBeside(path, log, "zone sunshine")) {
        LogLine(log) << "no zone sunshine " << path << ": the night steps start from the default sunshine\n";
        return;
    }
    const auto fail = [&](const std::string& what) {
        LogLine(log) << "error reading zone sunshine " << path << ": " << what << "\n";
        throw 71;
    };
    // Every step adds each cell of a zone once, by ones and by its weight, and its share of
    // sunshine (0 to 1 in daylight, nodata at night) times its weight, to the default record (2
    // cells of weight 1) or to the sums of the daylight before: a count that no double counted by
    // ones passes, weights of at most the cells times the largest weight (or 1) and, at night, a
    // sum of at least nodata times the weights; twice that, for the rounding of long sums.
    constexpr double kLargestCount = 9007199254740992.0;  // 2^53
    double largestweight = 1.0;
    for (long i = 1; relcellarea != nullptr && i <= geometry.nrows; ++i)
        for (long j = 1; j <= geometry.ncols; ++j)
            if ((*zonegrid)[i][j] != geometry.nodata)
                largestweight = std::max<double>(largestweight, (*relcellarea)[i][j]);
    const double nodata = geometry.nodata;
    std::vector<ZoneSunshine> read = zonesunshine;
    for (int n = 0; n < nzones; ++n) {
        int code = 0;
        if (!in.ReadInt(code)) {
            const std::string found = in.PeekToken();
            if (found.empty()) fail(std::to_string(nzones) + " zones expected, " + std::to_string(n) + " found");
            fail("zone code expected, found \"" + found + "\"");
        }
        const int z = n + 1;
        // The file carries the zones in table order without an index of its own, so each code must
        // match the table at the same place; otherwise the sunshine would go to the wrong zone.
        if (code != static_cast<long>(zonetable[z].zonenwert))
            fail("zone " + std::to_string(static_cast<long>(zonetable[z].zonenwert)) + " expected, found " +
                 std::to_string(code));
        ZoneSunshine& s = read[static_cast<std::size_t>(z)];
        for (double* v : {&s.cells, &s.weightedsum, &s.mean, &s.accumulating, &s.weights})
            if (!in.ReadDouble(*v) || !std::isfinite(*v)) fail("sunshine of zone " + std::to_string(code) + " unreadable");
        // What no run writes: a count or weight below 0, a share of sunshine outside 0..1, a
        // daylight sum outside 0..its weights (each cell adds its weight times a share of
        // 0..1), a daylight flag other than that of the first zone (all zones change together).
        const double flag = read[1].accumulating;
        const auto number = [](double v) {
            std::string t;
            AppendStorageNumber(t, v);
            return t;
        };
        // All entries are evaluated first, then the loop below reports the first that fails. For 2
        // cells and a largest weight of 1 the weights may reach 4. With nodata -9999 and weights
        // of 2 the sum at night may lie between -39996 and 2.
        const struct {
            const char* name;
            double value;
            bool ok;
            std::string note;
        } checks[] = {
            {"cell count", s.cells, s.cells >= 0 && s.cells == std::floor(s.cells), ""},
            {"cell count", s.cells, s.cells <= kLargestCount,
             " (above " + number(kLargestCount) + ", where a count by ones stops)"},
            {"weight", s.weights, s.weights >= 0, ""},
            {"weight", s.weights, s.weights <= 2 * s.cells * largestweight,
             " (above twice its cell count times the largest cell weight or 1, " +
                 number(2 * s.cells * largestweight) + ")"},
            {"mean relative sunshine", s.mean, s.mean >= 0 && s.mean <= 1, ""},
            {"daylight flag", s.accumulating, s.accumulating == 0 || s.accumulating == 1, ""},
            {"daylight flag", s.accumulating, s.accumulating == flag,
             " beside flag " + number(flag) + " of zone " + std::to_string(static_cast<long>(zonetable[1].zonenwert))},
            {"weighted sum", s.weightedsum, s.accumulating != 1 || (s.weightedsum >= 0 && s.weightedsum <= s.weights),
             " in daylight (0 to its weights, " + number(s.weights) + ")"},
            {"weighted sum", s.weightedsum,
             s.accumulating != 0 || (s.weightedsum >= 2 * std::min(0.0, nodata) * s.weights &&
                                     s.weightedsum <= std::max(1.0, 2 * nodata) * s.weights),
             " at night (" + number(2 * std::min(0.0, nodata) * s.weights) + " to " +
                 number(std::max(1.0, 2 * nodata) * s.weights) + ")"}};
        for (const auto& c : checks)
            if (!c.ok)
                fail("line " + std::to_string(in.Line()) + ": " + c.name + " " + number(c.value) + " of zone " +
                     std::to_string(code) + " is none that a run writes" + c.note);
    }
    // One more number after the last expected zone shows that the file belongs to a different zone
    // table.
    int extra = 0;
    if (in.ReadInt(extra)) fail("more zones than " + std::to_string(nzones));
    zonesunshine = read;
}

void verdunstungsmodellklasse::InitTracers(int& status, int count, tracerinfo* table, std::vector<statinfo>* reg,
                                           int capacity) {
    teilmodellklasse::InitTracers(status, count, table, reg, capacity);
}

void verdunstungsmodellklasse::ReleaseTracers() { teilmodellklasse::ReleaseTracers(); }

// Statistics go before the grids and the pool entries. Grids of other modules are not freed, their
// pointers are just dropped. Setting each index to 0 keeps a repeated call from releasing a pool
// entry that may by then belong to another grid.
void verdunstungsmodellklasse::ReleaseMemory() {
    if (flowcontrol != 0) {
        zonesunshine.clear();
        statisticruns = ZoneRuns();
        cosz.clear();
        layergrids.clear();
        auto destroy = [](ZoneSeries& s) {
            if (s.statistic) s.statistic->Destroy();
            s.statistic.reset();
        };
        for (std::size_t l = 0; l < etpstat.size(); ++l) {
            destroy(etpstat[l]);
            destroy(etrstat[l]);
            destroy(eipstat[l]);
        }
        destroy(evapstat);
        destroy(evarstat);
        destroy(snowstat);
        destroy(rgexstat);
        const long nr = geometry.nrows;
        const long nc = geometry.ncols;
        auto release = [&](FloatMatrix& grid, int& index) {
            FreeFloatMatrix(grid, 0, nr, 0, nc);
            if (index != 0) ReleaseGridinfoEntry(index);
            index = 0;
        };
        for (std::size_t l = 0; l < pottranspiration.size(); ++l) {
            release(pottranspiration[l], kpottranspiration[l]);
            release(realtranspiration[l], krealtranspiration[l]);
            release(potinterception[l], kpotinterception[l]);
        }
        release(potevaporation, kpotevaporation);
        release(realevaporation, krealevaporation);
        release(snowevaporation, ksnowevaporation);
        release(correctedradiation, kcorrectedradiation);
        release(sunshineused, ksunshineused);
    }
    correctiongrid = nullptr;
    solidsnow = nullptr;
    modelobject::ReleaseMemory();
}

// ---------------------------------------------------------------- the step

int verdunstungsmodellklasse::Subintervals() const {
    // One sub-interval per started hour of daylight. The 0.001 keeps a rounding error from adding
    // one: 12.0000005 hours give 12, 12.24 hours give 13. PrepareSunPath and ClearSkyRadiation
    // both call this, so they agree on how many entries of cosz are valid.
    const int n = static_cast<int>(std::ceil(dt / 60.0f * dayfraction - 0.001f));
    return std::clamp(n, 1, static_cast<int>(cosz.size()) - 1);
}

// Fills cosz with the cosine of the zenith angle at the middle of each sub-interval. The hour
// marks the end of the step, so the step length is subtracted and the night before sunrise added:
// hour 24, a daily step, 6 hours of night, 12 hours of daylight and no time shift start at 6 and
// sample 6.5, 7.5 up to 17.5.
void verdunstungsmodellklasse::PrepareSunPath(long day, long month) {
    const float daylight = dt / 60.0f * dayfraction;
    const int n = Subintervals();
    const float length = daylight / static_cast<float>(n);
    const double start = static_cast<double>(current.hour) + timeshift_hours - dt / 60.0 + nightbeforesunrise;
    for (int i = 1; i <= n; ++i) {
        double azimuth = 0;
        double elevationangle = 0;
        SolarPosition(day, static_cast<int>(month), azimuth, elevationangle, latitude, longitude,
                      start + (i - 0.5) * length);
        cosz[static_cast<std::size_t>(i)] = std::cos(pi / 2 - elevationangle);
    }
    // The day count is approximate, with months of 30.5 days shifted by 10. The cosine thus peaks
    // near 20 December with tau0 + tau1 and is lowest near 20 June with tau0 - tau1.
    tau = tau0 + tau1 * std::cos(2 * pi * ((static_cast<double>(month) - 1) * 30.5 + 10 + static_cast<double>(day)) / 365);
}

// Opens or closes the daylight period of all zones together. It must run before the row loop,
// which reads the mean at night, and before AddStepStatistics, which adds the step's sunshine to
// the record opened here. A daylight share of 0.05 separates night from day.
void verdunstungsmodellklasse::FollowZoneSunshine() {
    if (zonesunshine.size() < 2) return;
    if (dayfraction > 0.05f && zonesunshine[1].accumulating == 0) {
        // A new daylight period begins.
        for (std::size_t z = 1; z < zonesunshine.size(); ++z) zonesunshine[z] = ZoneSunshine{0, 0, 0, 1, 0};
    } else if (dayfraction <= 0.05f && zonesunshine[1].accumulating == 1) {
        // The daylight period has ended: its mean serves the night steps.
        for (std::size_t z = 1; z < zonesunshine.size(); ++z) {
            ZoneSunshine& s = zonesunshine[z];
            s.accumulating = 0;
            // Without any weight there is nothing to divide by, and the mean keeps its value,
            // which the start of the daylight period had set to 0.
            if (s.weights > 0) s.mean = s.weightedsum / s.weights;
        }
    }
}

// Monthly amplitudes hold for mid-month: days 15 and 16 both give the value of the month itself.
// Before that it runs from the previous month, after that towards the next; day 31 of a month with
// 31 days lies at (31 - 16) / (46 - 16) = 0.5, halfway.
void verdunstungsmodellklasse::ComputeAmplitude(long day, long month, float dayofyear) {
    const std::size_t m = static_cast<std::size_t>(month);
    const double x = static_cast<double>(day);
    if (day <= 15)
        amplitudeofday = static_cast<float>(Interpolate(-15.5, amplitude[m - 1], 15, amplitude[m], x));
    else
        amplitudeofday =
            static_cast<float>(Interpolate(16, amplitude[m], days_per_month[m] + 15.0, amplitude[m + 1], x));
    // Seasonal change of the day's share of the amplitude: close to +dtj at the turn of the year
    // and -dtj at the start of July.
    delta = static_cast<float>(dtj * std::cos(2 * pi * dayofyear / 365));
}

// Sums the radiation under a clear sky over the sub-intervals, in Wh/m^2. With both radiation and
// sunshine given it is not needed and stays 0, and PrepareSunPath has not run then either. For tau
// = 0.8 an hour with c = 1 brings about 1104, one with c = 0.5 about 446, as the longer path
// weakens it further.
double verdunstungsmodellklasse::ClearSkyRadiation() const {
    if (Has(kRadiation) && Has(kSunshine)) return 0;
    const int n = Subintervals();
    // Tests the middle of the daylight part, entry 7 of 12. A cosine of 0.017 is a sun about 1
    // degree above the horizon; below that the result is 0, and ComputeRow then makes no division
    // by it.
    if (cosz[static_cast<std::size_t>(n / 2 + 1)] <= 0.017) return 0;
    const double length = static_cast<double>(dt / 60.0f * dayfraction / static_cast<float>(n));
    const double exponent = 970.0 / 1013.0;
    double sum = 0;
    for (int i = 1; i <= n; ++i) {
        const double c = cosz[static_cast<std::size_t>(i)];
        // A sub-interval with the sun below the horizon brings no radiation.
        if (c > 0) sum += c * length * 1367 * std::pow(tau, exponent / c);
    }
    return sum;
}

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(long hour, long day, long month, long year) {
    if (flowcontrol == 0) return;
    // Without a date (a run without meteorological input) there is no month or sun to follow.
    if (!ModelDate::IsCalendarDate(day, month, year)) {
        log << "evapotranspiration skipped: no valid date\n";
        return;
    }
    // The hour is shifted to the time base of the data for the sun path and the row loop, and set
    // back below before the statistics are closed, so that they carry the hour of the caller.
    current = Date{static_cast<long>(static_cast<float>(hour) + datatimeshift), day, month, year};
    if (IsProgressDue(hour)) WriteProgressLine(log, "pot. evaptranspir.", hour, day, month, year);
    float dayofyear = static_cast<float>(day);
    for (long m = 1; m < month; ++m) dayofyear += static_cast<float>(days_per_month[m]);

    for (std::size_t l = 0; l < etpstat.size(); ++l) {
        etpstat[l].statistic->StartStep();
        eipstat[l].statistic->StartStep();
    }
    evapstat.statistic->StartStep();
    rgexstat.statistic->StartStep();

    ComputeDaylightFractions();
    // These methods use no radiation, so they take the night branch of ComputeRow, which needs
    // neither sun path nor sunshine. For the others the sun path is worked out when one of the two
    // inputs has to be derived from the other.
    if (method == 2 || method == 4) {
        nightstep = 1;
    } else if (nightstep == 0 && !(Has(kRadiation) && Has(kSunshine))) {
        PrepareSunPath(day, month);
    }
    if (dt < 720) FollowZoneSunshine();
    if (dt > 720 && method == 1) ComputeAmplitude(day, month, dayofyear);

    rgmax = nightstep == 0 ? ClearSkyRadiation() : 0;
    RunRowLoop();
    AddStepStatistics();

    current.hour = hour;
    EndStepStatistics(hour, day, month, year);
}

// Opens the thread team; the work sharing sits in compute_potential_et_rows. Its loop needs no
// barrier of its own because the end of this region is one, so all rows are complete before
// AddStepStatistics reads them.
void verdunstungsmodellklasse::RunRowLoop() {
#pragma omp parallel
    compute_potential_et_rows();
}

void verdunstungsmodellklasse::compute_potential_et_rows() {
    const long nrows = geometry.nrows;
#pragma omp for schedule(runtime) nowait
    for (long i = 1; i <= nrows; ++i) ComputeRow(i);
}

// Computes one row. Each cell writes to its own place in the grids, which is what allows rows to
// run in any order on any thread. Radiation and sunshine are settled first, then method 1 goes on
// in ComputePenmanMonteithCell and the others finish in the switch.
void verdunstungsmodellklasse::ComputeRow(long i) {
    const long first = std::max(rowrange[i].first, 1);
    const long last = rowrange[i].last;
    if (last < first) return;
    const float nodata = geometry.nodata;
    const float* z = (*zonegrid)[i];
    const float* t = (*temperature)[i];
    const float* ssd = sunshine != nullptr ? (*sunshine)[i] : nullptr;
    float* rg = radiation != nullptr ? (*radiation)[i] : nullptr;
    const float* f = correctiongrid != nullptr ? (*correctiongrid)[i] : nullptr;
    const float* alb = albedo != nullptr ? (*albedo)[i] : nullptr;
    const float* rh = humidity != nullptr ? (*humidity)[i] : nullptr;
    const float* vp = vapourpressure != nullptr ? (*vapourpressure)[i] : nullptr;
    float* acgr = correctedradiation[i];
    float* ssdused = sunshineused[i];
    float* pe = potevaporation[i];
    float* re = realevaporation[i];
    float* se = snowevaporation[i];
    float* etp0 = pottranspiration[0][i];
    float* eip0 = potinterception[0][i];
    float* etr0 = realtranspiration[0][i];
    float* etp1 = pottranspiration[1][i];
    float* eip1 = potinterception[1][i];
    float* etr1 = realtranspiration[1][i];

    const bool night = nightstep != 0;
    const float a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    const float cs0 = cs[0], cs1 = cs[1], cs2 = cs[2], cs3 = cs[3];
    const float threshold = sunshinethreshold;
    const double maxradiation = rgmax;
    // Upper bound for the corrected radiation of the step, 1260 W/m^2 during all daylight: a daily
    // step with half daylight allows 15120 Wh/m^2. It stops a large exposure factor at low sun
    // from giving impossible values.
    const float limit = dt * 1260 / 60 * dayfraction;
    const float daylight = dayfraction;
    const std::size_t m = static_cast<std::size_t>(current.month);

    // HAMON's monthly factor of the day.
    double pecofday = 0;
    if (method == 2) {
        const double length = days_per_month[m];
        pecofday = current.day <= 15 ? Interpolate(1, pec[m - 1], length, pec[m], current.day + 15.0)
                                     : Interpolate(1, pec[m], length, pec[m + 1], current.day - 15.0);
    }
    const double fhofmonth = fh[m];

    for (long j = first; j <= last; ++j) {
        if (z[j] == nodata) {
            for (std::size_t l = 0; l < pottranspiration.size(); ++l) {
                pottranspiration[l][i][j] = nodata;
                potinterception[l][i][j] = nodata;
            }
            continue;
        }
        // Radiation part.
        float corrected = 0;
        CellRadiation cell;
        double relative = 0;
        if (!night) {
            float s = 0;
            float r = 0;
            // Sunshine s and relative radiation r are derived from each other. Measured sunshine
            // gives r by the polynomial a; without it r is the measured radiation over the
            // clear-sky value, and s follows from the polynomial cs above the threshold. If the
            // clear-sky value is 0 both stay 0.
            if (ssd != nullptr) {
                s = ssd[j];
                r = a0 + s * (a1 + s * (a2 + a3 * s));
            } else if (maxradiation > 0) {
                r = static_cast<float>(rg[j] / maxradiation);
                s = r > threshold ? std::clamp(cs0 + r * (cs1 + r * (cs2 + r * cs3)), 0.0f, 1.0f) : 0.0f;
            }
            if (rg == nullptr) {
                // The exposure factor scales the part that grows with sunshine, the direct
                // radiation; the diffuse share a0 reaches every slope alike.
                corrected = f == nullptr ? static_cast<float>(maxradiation * r)
                                         : static_cast<float>(maxradiation * (a0 + s * (a1 + s * (a2 + a3 * s)) * f[j]));
            } else if (f == nullptr) {
                corrected = rg[j];
            } else {
                // The same split for measured radiation: with a0 = 0.2, s = 0.5 and f = 1.2 the
                // factor is 1 + 0.8 * 0.5 * 0.2 = 1.08, so 4000 becomes 4320.
                corrected = rg[j] * (1 + (1 - a0) * s * (f[j] - 1));
                // The input grid itself is overwritten, and the net radiation taken for the cell
                // further down is this corrected value. A second pass over the same input would
                // correct it twice.
                rg[j] = corrected;
            }
            ssdused[j] = s;
            corrected = std::min(corrected, limit);
            acgr[j] = corrected;
            if (method == 1) {
                cell.s = s;
                cell.rs = (1 - static_cast<double>(alb[j])) * corrected;
                relative = r;
            }
        } else {
            acgr[j] = 0;
            ssdused[j] = nodata;
            if (method == 1) {
                // At night no sunshine can be measured, so the long-wave loss uses the mean of the
                // zone's last daylight period as a measure of cloud. A code outside the map counts
                // as sunless instead of reading past the array.
                const float code = z[j];
                const int zone = code >= 0 && code <= static_cast<float>(maxzonecode)
                                     ? zonecodemap[static_cast<int>(code)]
                                     : -1;
                cell.s = zone >= 0 && zone <= nzones ? zonesunshine[static_cast<std::size_t>(zone)].mean : 0.0;
                cell.rs = 0;
            }
        }
        // These three are added to or completed later in the step, so the values of the step
        // before must be gone.
        pe[j] = 0;
        re[j] = 0;
        se[j] = 0;
        if (method == 1) {
            if (rg != nullptr) cell.rn = rg[j];
            ComputePenmanMonteithCell(i, j, relative, cell);
            continue;
        }

        double e = 0;
        const double temp = t[j];
        switch (method) {
            case 2:
                // Hamon: 216.7 * e_s / T is the saturation water content of the air in g/m^3. At
                // 20 degrees it is 17.27, and with half a day of light and a factor of 1 the
                // result is 2 * 0.1651 * 0.5 * 17.27 = 2.85.
                e = 2 * 0.1651 * pecofday * daylight * 216.7 * SaturationOverWater(t[j]) / (temp + 273.3);
                break;
            case 3:
                // Wendling, from radiation and temperature: 5000 Wh/m^2, albedo 0.25, fk 1 and 18
                // degrees give (1530 + 93) * 40 / 21150 = 3.07. Below -22 degrees the temperature
                // term turns negative, and the value is raised to 0 further down.
                e = (corrected * 0.36 * (1.1 - alb[j]) + 93 * fk) * (temp + 22) / (150 * (temp + 123));
                break;
            case 4: {
                // Haude: the saturation pressure has one pair of coefficients from 0 degrees up
                // and another below. At 20 degrees it is 23.3, so fh = 0.3 and a humidity of 0.5
                // give 3.5. The result is capped at 7.
                const double es = temp >= 0 ? 6.11 * std::exp(17.62 * temp / (temp + 243.12))
                                            : 6.11 * std::exp(22.46 * temp / (temp + 272.46));
                double deficit = 0;
                if (rh != nullptr) {
                    deficit = 1 - rh[j];
                } else {
                    const double ratio = vp[j] / es;
                    deficit = ratio < 0 ? 1 : ratio > 1 ? 0 : 1 - ratio;
                }
                e = std::min(fhofmonth * es * deficit, 7.0);
                break;
            }
            default:
                continue;
        }
        // A negative result, as from a relative humidity above 1, becomes 0.
        const float v = e < 0 ? 0.0f : static_cast<float>(e);
        // These methods do not separate the two processes: the one value stands as potential
        // transpiration and as potential interception evaporation, both for the total and for the
        // single layer. Soil evaporation stays 0.
        etp0[j] = v;
        eip0[j] = v;
        etr0[j] = 0;
        etp1[j] = v;
        eip1[j] = v;
        etr1[j] = 0;
    }
}

void verdunstungsmodellklasse::AddStepStatistics() {
    // The series of the step with the grid each one adds: layer-1 potentials too, so that the
    // layer files hold what the layer grids hold.
    struct Term {
        zoneinfo* zones;
        const FloatMatrix* grid;
        const FloatMatrix* mask;  // a cell whose mask is nodata adds 0
    };
    std::vector<Term> terms;
    auto add = [&](ZoneSeries& s, const FloatMatrix& grid, const FloatMatrix* mask) {
        if (s.active) terms.push_back(Term{s.zones.data(), &grid, mask});
    };
    if (method == 1) {
        for (int k = 1; k <= nlayers; ++k) {
            const std::size_t l = static_cast<std::size_t>(k);
            add(etpstat[l], pottranspiration[l], layergrids[l].landuse);
            add(eipstat[l], potinterception[l], layergrids[l].landuse);
        }
    } else {
        add(etpstat[1], pottranspiration[1], nullptr);
        add(eipstat[1], potinterception[1], nullptr);
    }
    add(etpstat[0], pottranspiration[0], nullptr);
    add(eipstat[0], potinterception[0], nullptr);
    add(evapstat, potevaporation, nullptr);
    add(rgexstat, correctedradiation, nullptr);

    const float nodata = geometry.nodata;
    // A cell weight of -9999 or less marks a missing weight and counts as 1 in the series.
    const double limitweight = -9999.0;
    if (!statisticruns.IsBuilt()) {
        // The zone grid does not change during a run: its runs are found once. Here a code
        // outside the map leaves its cell out.
        const float maxcode = static_cast<float>(maxzonecode);
        BuildZoneRuns(statisticruns, [&](float code) {
            return code >= 0 && code <= maxcode ? zonecodemap[static_cast<int>(code)] : -1;
        });
    }
    // Zone by zone, each in cell order, with the zone's sums in copies put back at its end.
    statisticruns.ForEachZone(0, [&](int zone) {
        std::vector<zoneinfo> acc(terms.size());
        std::vector<const float*> values(terms.size()), masks(terms.size());
        for (std::size_t t = 0; t < terms.size(); ++t) acc[t] = terms[t].zones[zone];
        ZoneSunshine s = zonesunshine[static_cast<std::size_t>(zone)];
        for (const ZoneRuns::Run* run = statisticruns.begin(zone); run != statisticruns.end(zone); ++run) {
            const long i = run->row;
            const float* w = relcellarea != nullptr ? (*relcellarea)[i] : nullptr;
            const float* ssd = sunshineused[i];
            for (std::size_t t = 0; t < terms.size(); ++t) {
                values[t] = (*terms[t].grid)[i];
                masks[t] = terms[t].mask != nullptr ? (*terms[t].mask)[i] : nullptr;
            }
            for (long j = run->first; j <= run->last; ++j) {
                const double cellweight = w != nullptr ? w[j] : 1.0;
                const double weight = cellweight > limitweight ? cellweight : 1.0;
                for (std::size_t t = 0; t < terms.size(); ++t) {
                    // A cell without the layer adds 0 but still counts with its weight, so a
                    // layer's mean refers to the whole zone. If one of four equal cells has the
                    // layer with 2 mm, the zone gets 2 / 4 = 0.5 mm.
                    const double v = masks[t] != nullptr && !LayerPresent(masks[t][j], nodata) ? 0.0 : values[t][j];
                    zoneinfo& a = acc[t];
                    a.n += 1;
                    a.sx += weight * v;
                    a.RelCellSum += weight;
                }
                // The sunshine sums also run at night, when the grid holds nodata. That does not
                // reach the mean, which was fixed when the daylight ended, and the next daylight
                // period starts from cleared sums.
                s.cells += 1;
                s.weights += cellweight;
                s.weightedsum += cellweight * ssd[j];
            }
        }
        for (std::size_t t = 0; t < terms.size(); ++t) PutSums(terms[t].zones[zone], acc[t]);
        zonesunshine[static_cast<std::size_t>(zone)] = s;
    });
}

// Closes the step for the series opened by StartStep in ComputePotentialEvapotranspiration, and
// lets the pool entries take the new grids into their aggregates. It follows AddStepStatistics, as
// the sums must be complete.
void verdunstungsmodellklasse::EndStepStatistics(long hour, long day, long month, long year) {
    for (std::size_t l = 0; l < etpstat.size(); ++l) {
        etpstat[l].statistic->EndStep(year, month, day, hour);
        eipstat[l].statistic->EndStep(year, month, day, hour);
        UpdateGridinfoAggregates(kpottranspiration[l]);
        UpdateGridinfoAggregates(kpotinterception[l]);
    }
    evapstat.statistic->EndStep(year, month, day, hour);
    UpdateGridinfoAggregates(kpotevaporation);
    rgexstat.statistic->EndStep(year, month, day, hour);
}

// ---------------------------------------------------------------- Penman-Monteith

verdunstungsmodellklasse::PartAir verdunstungsmodellklasse::AirOfPart(long i, long j, double t, double b) const {
    // Gathers the air values of one part of the step, night or day, that hold for all layers of
    // the cell, so they are worked out once per part. t is the temperature of the part, b its
    // share of the step.
    PartAir air;
    air.t = t;
    air.b = b;
    const double z = (*elevation)[i][j];
    // Without a pressure grid the pressure follows from elevation and temperature: 1000 m at 10
    // degrees give 1013 * exp(-1000 / 8284.3) = 898 hPa.
    const double p = airpressure != nullptr ? static_cast<double>((*airpressure)[i][j])
                                            : 1013 * std::exp(-z / (29.33 * t + 7991));
    const double es = SaturationOverWater(static_cast<float>(t));
    air.e = vapourpressure != nullptr ? static_cast<double>((*vapourpressure)[i][j]) : (*humidity)[i][j] * es;
    // Latent heat in Wh per kg of water. Dividing radiation in Wh/m^2 by it gives mm of water, so
    // the layer formulas work in mm throughout; at 20 degrees it is 681.5.
    air.L = 694.67 - 0.6589 * t;
    const double theta = 1 / (t + 237.3);
    const double slope = 25029 * std::exp(17.26 * t * theta) * theta * theta;
    const double gamma = 1.6158 * p / (2500.8 - 2.372 * t);
    // Slope of the saturation curve over the psychrometric constant, both in hPa per degree. At 20
    // degrees and 1013 hPa it is 1.446 / 0.667 = 2.17, so energy weighs about twice as much as the
    // drying power of the air.
    air.D = slope / gamma;
    // Measured vapour pressure can exceed saturation at the temperature of the part, above all at
    // night; the deficit is then 0, so the aerodynamic term cannot turn negative.
    air.vpd = std::max(0.0, es - air.e);
    return air;
}

float verdunstungsmodellklasse::ComputePenmanMonteithLayer(int k, long i, long j, int part, const PartAir& air,
                                                           bool lowest, double kext, double laiscale,
                                                           double& soilevaporation, double& interceptionevaporation,
                                                           double& ra1, float& qnight, float& qday,
                                                           const CellRadiation& cell, float laiabove) const {
    // Penman-Monteith for one layer in one part of the step. Returns the transpiration and hands
    // back soil and interception evaporation by reference. Layers must come from the top down:
    // layer 1 sets the energy left in qday or qnight and the resistance ra1, and the lower layers
    // build on both.
    const LayerGrids& l = layergrids[static_cast<std::size_t>(k)];
    const double lai = (*l.leafareaindex)[i][j];
    const double vc = (*l.coverage)[i][j];
    const double u = (*windspeed)[i][j];
    float& remaining = part == 1 ? qday : qnight;

    // Radiation energy absorbed by the layer; layer 1 fixes the energy of the part.
    double energy = 0;
    if (k == 1) {
        double q = 0;
        if (netradiation != 0) {
            // The parts share the step's net radiation by their time shares, so together they
            // receive it once; a part alone in its step receives all of it.
            q = air.rnshare * cell.rn / air.L;
        } else {
            const double tk = air.t + 273.15;
            // Net long-wave loss of the part in Wh/m^2: it falls with the vapour pressure (0.48 -
            // 0.065 * 4 = 0.22 at 16 hPa) and with cloud, through the sunshine in cell.s.
            const double lw = (0.48 - 0.065 * std::sqrt(air.e)) * (a[0] + (1 - a[0]) * cell.s) * tk * tk * tk * tk *
                              air.b * sigmadt;
            // At night there is no short-wave gain, so the energy is usually negative. What is
            // left for the lower layers and the soil is then held at 0, and the dryness of the air
            // alone drives their evaporation.
            q = part == 1 ? (cell.rs - lw) * 0.9 / air.L : -lw / air.L;
        }
        // The canopy absorbs energy exponentially with leaf area, on the covered share of the
        // cell. For q = 5 mm, cover 0.8, kext 0.3 and leaf area 4 it takes 5 * 0.8 * (1 -
        // exp(-1.2)) = 2.8 mm and passes 2.2 mm down.
        energy = vc * q * (1 - std::exp(-kext * lai));
        remaining = static_cast<float>(std::max(0.0, q - energy));
    } else {
        energy = remaining * vc * (1 - std::exp(-kext * lai));
        remaining = static_cast<float>(std::max(0.0, remaining - energy));
    }

    double ra = 0;
    if (k == 1) {
        const double z0 = (*l.roughness)[i][j];
        // The two branches meet at a roughness of 2: ln(10) squared times 4.72 is 25.02, against
        // the constant 25 used for rougher surfaces. The logarithm would fall towards 0 as the
        // roughness nears 20.
        if (z0 <= 2) {
            const double lg = std::log(20 / z0);
            ra = lg * lg * 4.72 / (1 + 0.54 * u);
        } else {
            ra = 25 / (1 + 0.54 * u);
        }
        // Kept for the layers below. Night and day overwrite it with the same value, as it depends
        // on roughness and wind alone.
        ra1 = ra;
    } else {
        // Below the top the air is calmer: the resistance grows with the leaf area overhead. A
        // leaf area of 3 with scale 10 adds 30 to a top resistance of 40.
        ra = laiabove * laiscale + ra1;
    }

    const double f = dt * air.b * 60 * 0.216876 * air.vpd / (air.t + 273.15) / ra;
    const double D = air.D;
    soilevaporation = 0;
    if (lowest) {
        const double rse = (*evaporationresistance)[i][j];
        // Soil evaporation is formed once per cell and part, under the lowest present layer, from
        // the energy no layer has absorbed.
        soilevaporation = (remaining * D + f) / (rse / ra + D + 1);
    }
    const double rsi = (*l.interceptionresistance)[i][j];
    interceptionevaporation = (energy * D + f) / (rsi / ra + D + 1);

    // Without leaf area or cover the canopy does not transpire.
    const double cover = lai * vc;
    // Returning here also avoids a division by zero in both resistance formulas below.
    // Interception and soil evaporation are already set and stay valid.
    if (cover == 0) return 0.0f;
    // By day the canopy resistance is raised for thin cover: at leaf area times cover 3 a value of
    // 60 becomes 60 / (1 - 0.216) = 76.5. At night the stomata are closed and the resistance
    // depends on the cover alone, here 1 / 0.0012 = 833.
    const double rs = part == 1 ? (*l.canopyresistance)[i][j] / (1 - std::pow(0.6, cover)) : 1 / (0.0004 * cover);
    return static_cast<float>((energy * D + f) / (D + 1 + rs / ra));
}

void verdunstungsmodellklasse::ComputePenmanMonteithCell(long i, long j, double r, const CellRadiation& cell) {
    const float nodata = geometry.nodata;
    float& tday = (*temperature)[i][j];
    float& tnight = (*temperaturenight)[i][j];
    if (dt > 720) {
        // Long steps hold one temperature that is spread into a warmer day and a cooler night,
        // more under a clear sky and less at height. The two shifts add up to the whole: for 2
        // degrees, a day share of 0.3 and delta 0 the day rises by 0.6 and the night falls by 1.4.
        // The grids themselves are changed, so this may happen once per step.
        const double shift = r * amplitudeofday * std::exp(-static_cast<double>((*elevation)[i][j]) / elevationscale);
        tday = static_cast<float>(tday + (dayshareofamplitude + delta) * shift);
        tnight = static_cast<float>(tnight - ((1 - dayshareofamplitude) - delta) * shift);
    }

    // Used for a single layer and for land use codes outside the table, so that such cells still
    // get a result.
    double kext = 0.3;
    double laiscale = 10;
    if (nlayers > 1) {
        const float v = (*landusecodes)[i][j];
        if (v >= 1 && v < static_cast<float>(multilayer[0].code) + 1) {
            const multilayerinfo& m = multilayer[static_cast<std::size_t>(v)];
            kext = m.k_extinct;
            laiscale = m.LAI_scale;
        }
    }

    // A part shorter than 1 percent of the step is left out altogether.
    const bool hasnight = nightfraction >= 0.01f;
    const bool hasday = dayfraction >= 0.01f;
    PartAir night, day;
    if (hasnight) night = AirOfPart(i, j, tnight, nightfraction);
    if (hasday) day = AirOfPart(i, j, tday, dayfraction);
    // When the other part is left out, this one receives the whole net radiation. With a night
    // share of 0.005 the day gets 1 instead of 0.995, and nothing is lost.
    night.rnshare = hasday ? night.b : 1;
    day.rnshare = hasnight ? day.b : 1;

    float& etp0 = pottranspiration[0][i][j];
    float& eip0 = potinterception[0][i][j];
    float& pe = potevaporation[i][j];
    etp0 = 0;
    eip0 = 0;
    realtranspiration[0][i][j] = 0;
    double ra1 = 0;
    float laiabove = 0;
    float qnight = 0;
    float qday = 0;
    // The lowest present layer: no present layer below it.
    int lowestlayer = 0;
    // Searched from the bottom before the main loop, because the loop goes downwards and has to
    // know at each layer whether soil evaporation belongs to it. Without any present layer the
    // cell keeps 0 in all totals.
    for (int k = nlayers; k >= 1; --k) {
        if (LayerPresent((*layergrids[static_cast<std::size_t>(k)].landuse)[i][j], nodata)) {
            lowestlayer = k;
            break;
        }
    }
    for (int k = 1; k <= nlayers; ++k) {
        const std::size_t l = static_cast<std::size_t>(k);
        if (!LayerPresent((*layergrids[l].landuse)[i][j], nodata)) {
            pottranspiration[l][i][j] = 0;
            potinterception[l][i][j] = 0;
            continue;
        }
        const bool lowest = k == lowestlayer;
        double soilnight = 0, intnight = 0, trnight = 0;
        double soilday = 0, intday = 0, trday = 0;
        if (hasnight)
            trnight = ComputePenmanMonteithLayer(k, i, j, 0, night, lowest, kext, laiscale, soilnight, intnight, ra1,
                                                 qnight, qday, cell, laiabove);
        if (hasday)
            trday = ComputePenmanMonteithLayer(k, i, j, 1, day, lowest, kext, laiscale, soilday, intday, ra1, qnight,
                                               qday, cell, laiabove);
        // Night and day are added first and the sum is cut at 0 afterwards, so a slightly negative
        // night lowers the day: 2.0 and -0.1 give 1.9.
        const float tr = std::max(0.0f, static_cast<float>(trday + trnight));
        const float ie = std::max(0.0f, static_cast<float>(intday + intnight));
        pottranspiration[l][i][j] = tr;
        potinterception[l][i][j] = ie;
        pe = static_cast<float>(pe + (soilday + soilnight));
        realtranspiration[l][i][j] = 0;
        etp0 += tr;
        eip0 += ie;
        // Leaf area of the present layers above the next one.
        laiabove += (*layergrids[l].leafareaindex)[i][j];
    }
    // The potential total is transpiration of all layers plus soil evaporation; interception has
    // its own total and is not included.
    etp0 += pe;
}
