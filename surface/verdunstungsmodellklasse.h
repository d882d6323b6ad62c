#pragma once
// Evapotranspiration (section [evapotranspiration]): the potential transpiration of every
// vegetation layer, the potential interception and soil evaporation of each step by HAMON
// (method 2), WENDLING (3) or HAUDE (4), with the exposure-corrected global radiation and the
// relative sunshine duration of the step; method 1 applies Penman-Monteith to the night and the
// day part of the step, layer by layer, handing the radiation energy down to the soil.
//
// Per-layer grids carry the layer number behind the base name ("pot_transpiration1"); layer 0
// holds the cell total. HAMON, WENDLING and HAUDE have one layer that carries layer 0's values.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/ZoneRuns.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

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
    // Saturation vapour pressure over water in hPa.
    virtual float SaturationVapourPressure(float temperature) const;
    virtual void FlushBuffers();
    // The zone sunshine record that the night steps of method 1 take from the last daylight
    // period: written at the end of a run beside its state, read back by a run that continues it.
    // A missing file leaves the defaults, with a notice; a file of other zones is error 71.
    bool CarriesSunshine() const { return flowcontrol != 0 && method == 1 && dt < 720; }
    // mark ends the first line: the state it belongs to.
    void WriteSunshineRecord(const std::string& path, const std::string& mark) const;
    void ReadSunshineRecord(const std::string& path);
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    void ReleaseMemory() override;

    int GetMethod() const { return method; }
    int GetLayerCount() const { return nlayers; }

    // Flags of the availability set: which optional input grids exist.
    static constexpr int kAirPressure = 1;
    static constexpr int kRadiation = 4;
    static constexpr int kSunshine = 8;
    static constexpr int kHumidity = 32;
    static constexpr int kVapourPressure = 64;

protected:
    // One output family (potential transpiration, real soil evaporation, ...): the grid file
    // name, its write code, the statistics file name and its statcode.
    struct Family {
        std::string grid;
        int writecode = 0;
        std::string stat;
        int statcode = 0;
    };
    // A statistic with its own zone accumulator array.
    struct ZoneSeries {
        std::vector<zoneinfo> zones;
        std::unique_ptr<zonalstatistic> statistic;
        bool active = false;
    };
    // A zone's sunshine record: the mean of the last daylight period and the running sums.
    struct ZoneSunshine {
        double cells = 0;
        double weightedsum = 0;
        double mean = 0;
        double accumulating = 0;
        double weights = 0;
    };

    void SetUp();
    void ReadSettings(Family& etp, Family& etr, Family& evap, Family& evar, Family& snow, Family& eip,
                      Family& rgex);
    // Reads count numbers without a key text; returns how many were read.
    int ScanNumbers(float* target, int count);
    void CheckSettings(int values29);
    float SunshineThreshold() const;
    void FormAvailabilitySet();
    void LookUpGrids();
    void RegisterGrids(const Family& etp, const Family& etr, const Family& evap, const Family& evar,
                       const Family& snow, const Family& eip, const Family& rgex);
    int NextPoolEntry(int k) const;
    FloatMatrix NewAreaGrid(bool everywhere_nodata);
    void MakeStatistic(ZoneSeries& series, const std::string& file, int statcode, int decimals,
                       const std::string& title, const std::string& module);

    // Parts of the step.
    void PrepareSunPath(long day, long month);
    void FollowZoneSunshine();
    void ComputeAmplitude(long day, long month, float dayofyear);
    double ClearSkyRadiation() const;
    // The parallel row loop, and its body run by every thread of the region.
    void RunRowLoop();
    void compute_potential_et_rows();
    void ComputeRow(long row);

    // The air of one part of the step on one cell, the same for every layer.
    struct PartAir {
        double t = 0;       // temperature
        double b = 0;       // share of the part in the step
        double rnshare = 0; // share of the step's net radiation: b, or 1 when the part is alone
        double e = 0;       // vapour pressure
        double L = 0;       // latent heat, Wh/m2 per mm
        double D = 0;       // slope of e_s over the psychrometric constant
        double vpd = 0;     // vapour pressure deficit
    };
    // The per-cell values of the radiation part that Penman-Monteith uses.
    struct CellRadiation {
        double s = 0;   // relative sunshine duration
        double rs = 0;  // net shortwave radiation
        double rn = 0;  // net radiation (net-radiation switch on)
    };
    PartAir AirOfPart(long row, long col, double t, double b) const;
    // Penman-Monteith on layer k for one part (1 day, 0 night): returns the transpiration and
    // gives the soil and interception evaporation; r_a1 is set at layer 1, the part's
    // remaining energy is read and written back.
    float ComputePenmanMonteithLayer(int k, long row, long col, int part, const PartAir& air, bool lowest,
                                     double kext, double laiscale, double& soilevaporation,
                                     double& interceptionevaporation, double& ra1, float& qnight, float& qday,
                                     const CellRadiation& cell, float laiabove) const;
    // Method 1 on one valid cell; r is the relative radiation of the cell.
    void ComputePenmanMonteithCell(long row, long col, double r, const CellRadiation& cell);
    // Whether vegetation layer k covers a valid cell.
    bool IsLayerPresent(std::size_t k, long row, long col) const;
    // The serial pass in row order: the zone sums of the statistics and the zone sunshine.
    void AddStepStatistics();
    void EndStepStatistics(long hour, long day, long month, long year);

    bool Has(int flag) const { return (availability & flag) != 0; }
    int Subintervals() const;

    // Settings.
    int nlayers = 1;
    std::array<float, 14> pec{};  // 1..12, 0 = December, 13 = January
    std::array<float, 14> fh{};
    std::array<float, 14> amplitude{};
    float fk = 0;
    std::array<float, 4> a{};   // relative radiation as a cubic of the sunshine duration
    std::array<float, 4> cs{};  // sunshine duration as a cubic of the relative radiation
    float tau0 = 0;
    float tau1 = 0;
    float elevationscale = 0;
    float dayshareofamplitude = 0;
    float nightshareofamplitude = 0;
    float dtj = 0;
    float sunshinethreshold = 0;
    double sigmadt = 0;
    int availability = 0;
    int netradiation = 0;

    // State of the step, read by the row loop.
    std::vector<double> cosz;  // 1..size-1
    double tau = 0;
    float amplitudeofday = 0;
    float delta = 0;
    double rgmax = 0;  // clear-sky radiation of the step, the same for every cell
    std::vector<ZoneSunshine> zonesunshine;  // 0..nzones
    ZoneRuns statisticruns;                  // the cells of each zone, for the step's statistics

    // Own grids and their pool entries (sized once: the pool keeps their addresses).
    std::vector<FloatMatrix> pottranspiration;
    std::vector<FloatMatrix> realtranspiration;
    std::vector<FloatMatrix> potinterception;
    std::vector<int> kpottranspiration;
    std::vector<int> krealtranspiration;
    std::vector<int> kpotinterception;
    FloatMatrix potevaporation;
    FloatMatrix realevaporation;
    FloatMatrix snowevaporation;
    FloatMatrix correctedradiation;
    FloatMatrix sunshineused;
    int kpotevaporation = 0;
    int krealevaporation = 0;
    int ksnowevaporation = 0;
    int kcorrectedradiation = 0;
    int ksunshineused = 0;

    // Statistics.
    std::vector<ZoneSeries> etpstat;
    std::vector<ZoneSeries> etrstat;
    std::vector<ZoneSeries> eipstat;
    ZoneSeries evapstat;
    ZoneSeries evarstat;
    ZoneSeries snowstat;
    ZoneSeries rgexstat;

    // Grids of the pool.
    FloatMatrix* temperature = nullptr;       // shifted in place by method 1 in long steps
    FloatMatrix* temperaturenight = nullptr;
    const FloatMatrix* elevation = nullptr;
    const FloatMatrix* windspeed = nullptr;
    const FloatMatrix* landusecodes = nullptr;
    struct LayerGrids {
        const FloatMatrix* landuse = nullptr;
        const FloatMatrix* leafareaindex = nullptr;
        const FloatMatrix* rootdepth = nullptr;
        const FloatMatrix* coverage = nullptr;
        const FloatMatrix* canopyresistance = nullptr;
        const FloatMatrix* interceptionresistance = nullptr;
        const FloatMatrix* roughness = nullptr;
    };
    std::vector<LayerGrids> layergrids;  // 1..n
    const FloatMatrix* evaporationresistance = nullptr;
    const FloatMatrix* albedo = nullptr;
    FloatMatrix* radiation = nullptr;  // corrected in place
    const FloatMatrix* sunshine = nullptr;
    const FloatMatrix* vapourpressure = nullptr;
    const FloatMatrix* humidity = nullptr;
    const FloatMatrix* airpressure = nullptr;

    FloatMatrix* correctiongrid = nullptr;
    FloatMatrix* solidsnow = nullptr;
    // The interception model's "interception_evaporation0", looked up once at the first total.
    const FloatMatrix* interceptionevaporation = nullptr;
    bool interceptionlookedup = false;
};
