#pragma once
// Snow accumulation and melt (section [snow_model]): every step the precipitation of each cell
// is split into snow and rain, the solid and liquid storage of the pack melt or refreeze, the
// water the pack cannot hold leaves as "snowcover_outflow", and snow days, snow age, albedo
// and the tracers of the pack follow. With a grid "ice_firn" in the pool the glacier part is on
// (section [ice_firn]): glacier cells melt snow, ice and firn by degree-day factors (with the
// global radiation in Glacier-Method 2), and the melt of each glacier zone passes through three
// linear storages into the glacier runoff, which goes to the soil model's total runoff Qg of
// the zone with the same code.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/ZoneArrays.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

class ParallelErrors;

class schneemodellklasse : public teilmodellklasse {
public:
    schneemodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                       const std::string& name, const SubmodelSettings& settings);
    ~schneemodellklasse() override;

    void ReleaseMemory() override;
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;

    // Adds the cell's precipitation to the pack, split by the snow fraction of temperature t
    // (written to snowfraction) and weighted by weight; refreezes below T0 (methods above 2).
    // Returns the potential melt in mm per step times the weight (0 at or below T0).
    virtual float SplitPrecipitationAndMelt(long row, long col, float& snowfraction, float temperature,
                                            float weight);
    virtual void FlushBuffers();
    // After the snow evaporation of the step has taken from the pack: the total storage follows
    // the solid pack, and both are written and aggregated, so that a later run reading them
    // starts from the pack the next step finds.
    virtual void WriteStorageGrids();
    virtual void SetCorrectionGrid(FloatMatrix* grid);
    // The solid snow storage ("snowstorage_solid"); none while the module is off.
    virtual FloatMatrix* GetSolidSnowStorage();
    // Qg (null without the soil model) with the soil model's zone code map and highest code:
    // the glacier runoff of a zone goes to the soil zone of the same code. A glacier zone whose
    // code is no soil zone throws 59.
    virtual void SetTotalRunoffArrays(Qg* runoff, const int* soilcodemap, int soilmaxcode);
    virtual float SeasonalRadiationMeltFactor(long day, long month);
    virtual float SeasonalIceRadiationFactor(long day, long month);
    virtual float SeasonalSnowRadiationFactor(long day, long month);
    // Saturation vapour pressure over ice in hPa.
    virtual float SaturationVapourPressureIce(float temperature);

protected:
    // Statistics in the order they are built.
    enum Statistic { kOutflow, kMelt, kStorage, kSnowDays, kSnowAge, kSnowfall, kRainfall, kAlbedoStat, kStatistics };
    enum GlacierStatistic { kFirnMelt, kIceMelt, kGlacierRunoff, kGlacierStatistics };
    // Registered grids in pool order.
    enum Grid {
        kSolid,
        kLiquid,
        kTotal,
        kDaysSnow,
        kAge,
        kSnowRate,
        kRainRate,
        kOutflowGrid,
        kMeltGrid,
        kFirnGrid,
        kIceGrid,
        kGrids
    };

    // The row pointers of one grid row that the melt of a cell reads and writes.
    struct CellRow {
        const float* precipitation;
        const float* wind;
        const float* vapour;
        const float* correction;
        float* solid;
        float* liquid;
        float* snowrate;
        float* rainrate;
    };
    // What the cell loop needs of one tracer.
    struct TracerLink {
        bool radioactive = false;
        bool evaporating = false;
        bool statistic = false;  // concentration statistic on
        double maxconc = 0;
        double decayfactor = 1;
        FloatMatrix* storage = nullptr;  // "concstor": amount, or concentration when evaporating
        FloatMatrix* flux = nullptr;     // "concflux": concentration of the outflow
        const FloatMatrix* input = nullptr;
        std::vector<zoneinfo>* zones = nullptr;
    };

    void SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity, const SubmodelSettings& s);
    void ReadSettings(std::array<std::string, kGrids>& files, std::array<int, kGrids>& codes,
                      std::array<std::string, kStatistics>& statfiles);
    void ReadGlacierSettings(std::array<std::string, kGrids>& files, std::array<int, kGrids>& codes,
                             std::array<std::string, kGlacierStatistics>& statfiles);
    std::vector<zoneinfo> NewZoneArray();
    std::unique_ptr<zonalstatistic> NewStatistic(std::vector<zoneinfo>& zones, int code, int decimals,
                                                 const std::string& file, const std::string& title);
    void MarkGlacierZones();
    void RegisterGrids(const std::array<std::string, kGrids>& files, const std::array<int, kGrids>& codes);

    CellRow RowOf(long row);
    float SplitAndMelt(const CellRow& r, long col, float& snowfraction, float t, float weight) const;
    // k: the exposure factor of the radiation melt, (c + 1) / 2 of the correction factor c.
    float PotentialMelt(float t, float precipitation, float wind, float vapour, float k) const;
    static float SaturationVapourPressureIceOf(float t);
    float SeasonalFactor(long day, long month, float mean, float amplitude) const;
    // Snow fraction of the precipitation at temperature t.
    float SnowFraction(float t) const;
    // The body of the parallel row loop; runs inside the parallel region.
    void compute_snow_rows(long day, long month, long year, ParallelErrors& errors);
    void ComputeRow(long row, long day, long month, long year);
    // The water balance of one glacier cell (ice 1, firn 2, other glacier values neither) at
    // the day temperature t with precipitation p and global radiation g (Glacier-Method 2).
    // Returns the snow fraction.
    float GlacierCell(float icefirnvalue, float t, float p, float g, float& S, float& L, float& outflow,
                     float& melt, float& firn, float& ice) const;
    // The zone sums of the step, serially in row order, and the glacier zones' means.
    void AddZoneSums();
    // The glacier runoff of every glacier zone into the glacier-runoff statistic and Qg.
    void GlacierRunoff();
    // The three runoff storages of every glacier zone, kept beside the solid storage grid's
    // file so that a restart continues them: written whenever that grid is written under its
    // own name, read with read switch 1. A state without the file starts from [ice_firn].
    void WriteGlacierStorages() const;
    void ReadGlacierStorages();

    // [snow_model]
    float transzone = 0;
    float T0R = 0;
    float T0 = 0;
    float CWH = 0;
    float CRFR = 0;
    float C0 = 0;
    float C1 = 0;
    float C2 = 0;
    float z0 = 0;
    float RMFMIN = 0;
    float RMFMAX = 0;
    float ALBsnow_min = 0;
    float ALBsnow_max = 0;
    float rmfmean = 0;
    float rmfamplitude = 0;
    static constexpr float kSeasonPerDay = 0.017214205f;  // 2 pi / 365
    static constexpr float kSeasonPhase = -80;            // days
    // Step-wide values.
    float rmf = 0;
    float asnow = 0;
    float aice = 0;

    // Glacier part ([ice_firn]); on when the pool holds "ice_firn".
    bool glacierpart = false;
    bool storagedue = false;  // the step's storage grids are still to be written
    const FloatMatrix* icefirn = nullptr;
    const FloatMatrix* globalradiation = nullptr;
    int glaciermethod = 0;
    float DDFice = 0;
    float DDFfirn = 0;
    float DDFsnow = 0;
    float MF = 0;
    float Aice_min = 0;
    float Aice_max = 0;
    float Asnow_min = 0;
    float Asnow_max = 0;
    float kice_els = 0;
    float kfirn_els = 0;
    float ksnow_els = 0;
    float aicemean = 0;
    float aiceamplitude = 0;
    float asnowmean = 0;
    float asnowamplitude = 0;
    std::vector<int> glacierzone;  // zones 0..n, 1 for a zone with a glacier cell
    std::vector<int> glacierzonelist;  // the glacier zones in ascending order
    std::vector<float> Qice_els;
    std::vector<float> Qfirn_els;
    std::vector<float> Qsnow_els;
    std::string glacierstoragefile;  // the solid storage grid's file name + ".glacier"
    std::vector<float> icemelt;  // zone means of the step
    std::vector<float> firnmelt;
    std::vector<float> snowoutflow;
    // Storage factors exp(-1/k) of ice, firn and snow.
    double eice = 0;
    double efirn = 0;
    double esnow = 0;
    // Per zone the index of the soil zone of the same code in Qg, 0 for none.
    std::vector<int> qgindex;

    // Grids looked up.
    const FloatMatrix* elevation = nullptr;
    FloatMatrix* albedo = nullptr;
    std::vector<const FloatMatrix*> landusegrids;  // layers 1..n
    const FloatMatrix* temperature = nullptr;
    const FloatMatrix* temperaturenight = nullptr;
    const FloatMatrix* precipitation = nullptr;
    const FloatMatrix* windspeed = nullptr;
    const FloatMatrix* vapourpressure = nullptr;
    FloatMatrix* correctiongrid = nullptr;
    Qg* qg = nullptr;

    // Own grids and their pool entries (0: not registered).
    std::array<FloatMatrix, kGrids> grids;
    std::array<int, kGrids> gridindex{};

    // Statistics, each on a zone array of its own.
    std::array<std::vector<zoneinfo>, kStatistics> zonesums;
    std::array<std::unique_ptr<zonalstatistic>, kStatistics> stats;
    std::array<int, kStatistics> statcodes{};
    std::array<std::vector<zoneinfo>, kGlacierStatistics> glacierzonesums;
    std::array<std::unique_ptr<zonalstatistic>, kGlacierStatistics> glacierstats;
    std::array<int, kGlacierStatistics> glacierstatcodes{};
    // The zone sums of a step, per zone one block: the eight weighted sums, the cell count, the
    // weights, then the weighted sums of firn and ice melt, the count and the weights of the
    // glacier cells.
    enum ZoneBlock {
        kCellCount = kStatistics,
        kCellWeights,
        kFirnSum,
        kIceSum,
        kGlacierCount,
        kGlacierWeights,
        kBlock
    };
    std::vector<double> zoneblocks;

    std::vector<TracerLink> tracerlinks;  // tracers 1..n at 0..n-1
};
