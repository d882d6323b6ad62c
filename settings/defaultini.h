#pragma once
// The model-wide settings object. RunInitStep compiles the control file's symbols, reads the
// model-wide sections and tables, fills the first entries of the grid pool (zone grid, elevation
// model, standard and variable grids) and derives the zone set, the cell geometry, the
// coordinate, slope and aspect grids; GetSettings hands the results to the application. The
// object owns every grid it puts into the pool and frees them in ReleaseMemory.

#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/statinfo.h"
#include "settings/globalsettings.h"
#include "settings/LandUseParameterGrids.h"
#include "settings/irrigationinfo.h"
#include "settings/landuseinfo.h"
#include "settings/multilayerinfo.h"
#include "settings/RegressionRegions.h"
#include "settings/soilinfo.h"

class ExternalCoupling;
class OutputPathCheck;

class defaultini : public modelobject {
public:
    static constexpr int kInitSteps = 23;
    static constexpr int kMaxZoneCode = 32767;
    static constexpr int kMaxZones = 16000;

    defaultini(int& status, std::ostream& log, const std::string& controlfile, int tablemode, gridpool* pool);
    ~defaultini() override;
    defaultini(const defaultini&) = delete;
    defaultini& operator=(const defaultini&) = delete;

    // One initialisation step per call; done is set after the last one. Later calls do nothing.
    void RunInitStep(bool& done);
    // Copies the settings into out; the arrays and tables stay owned by this object.
    void GetSettings(globalsettings& out);

    // The name of a file derived from source: the suffix (".$cx") replaces the extension of the
    // last path component, or is appended when that component has no ".".
    static std::string DerivedFileName(const std::string& source, const std::string& suffix);

    virtual void CompileSymbols(const std::string& source, std::string& compiled);
    virtual void ReadOutputAndCoordinates(const std::string& path);
    virtual void WriteVariableGrids(long hour, long day, long month, long year);
    virtual void ReadMultiLayerLandUseTable();
    virtual void ReadLandUseTable();
    virtual void ReadSoilTable();
    virtual void ReadRadiationCorrection();
    virtual void ReadModelTime();
    virtual void ReadGridSections();
    virtual void ReadIrrigationTable();
    virtual void ReadZoneGrid();
    virtual void RankZones(const FloatMatrix* weights);
    virtual void CheckLandUseCodes(int k);
    virtual void CheckSoilCodes(int k);
    virtual void CheckIrrigationCodes(int k);
    virtual void ReadVariableGrids();
    virtual void FillCellFromNeighbours(long row, long col, FloatMatrix& grid);
    virtual void ComputeSlopeAspect();
    virtual void CheckGlacierSubbasins();
    virtual void ReadRegionTransitionDistance();
    virtual void RankRegions(int k);
    virtual void ComputeRegionWeights();
    virtual void DeriveCellSizes();
    virtual void CreateCoordinateGrids();
    virtual float GetMaxElevation() const { return maxelevation; }
    virtual float GetGridMaximum(int k) const;
    virtual void UpdateLandUseParameters(long hour, long day, long month, long year, int minutes);
    // A run that continues a stored one takes the land-use parameters of the last end of day.
    void ContinueLandUseParameters();
    virtual void CreateLandUseLayerGrids();
    virtual void CreateLandUseParameterGrids(int layers);

    // External coupling: [ExternalCoupling] and the file exchange with a partner model.
    virtual bool IsExternalCouplingOn() const;
    virtual void ReadExternalCoupling();
    virtual void ReadExternalGrids(long year, long month, long day, long hour);
    virtual std::string GetWaitSemaphoreName() const;
    virtual std::string GetInformSemaphoreName() const;
    virtual std::string GetInformSemaphoreContent() const;
    virtual long GetExternalWaitInterval() const;
    virtual char GetExternalGridMode() const;
    virtual void LinkExternalReferences(std::vector<statinfo>* reg, int capacity);
    virtual void AccumulateExternalOutputs();
    virtual void WriteExternalOutputs(long day, long month, long year, bool dayended, bool monthended,
                                      bool yearended);
    virtual bool HasGWTableExtern() const;
    virtual int GetExternalTimeStep() const;

    void ReleaseMemory() override;

    // The grids read at start-up as inputs of the run (a variable grid owned by its pool entry,
    // which may write it back) and the file written at the end of the run beside the pool's.
    void AddRunFiles(OutputPathCheck& check) const;

    int GetTopographySwitch() const { return topography; }
    int GetLayerCount() const { return nlayers; }
    const std::vector<FloatMatrix*>& GetLandUseLayers() const { return landuselayers; }
    const int* GetDaysPerMonth() const { return days_per_month; }

private:
    // Registers a grid of the model geometry at the first entry without a file name (write code
    // 0) and returns its index; with none free, prints nofree, " 500 )\n" and throws 12.
    int RegisterDerivedGrid(const std::string& filename, const std::string& name, const char* nofree);
    // Writes a derived grid once at start-up and notes its file for the check of the run's files.
    void WriteDerivedGrid(int k);
    // A grid of the pool owned by this object.
    FloatMatrix& OwnedGrid(int k);
    void ReleasePoolEntries();
    LandUseParameterGrids::Frame LandUseFrame() const;
    void CloseControlFile(const char* message);
    // A value read without the error check: false (target unchanged) when none can be read; the
    // rest of the line is skipped either way.
    bool ReadOptional(int& target);
    bool ReadOptional(float& target);

    int tablemode = 0;
    int step = 0;
    bool released = false;
    std::string compiledname;
    std::unique_ptr<ExternalCoupling> coupling;

    // [output_interval], [output_list], [coordinates], [meteo_data_count], [meteo_names]
    int outputcontrol = 0;  // the report interval handed out (the object's own becomes 1)
    int warnings = 0;
    int dischargeunit = 0;
    float latitude = 0;
    float longitude = 0;
    float meridian = 0;
    float datatimeshift = 0;
    int noutput = 0;
    std::vector<int> outputcodes = std::vector<int>(1, 0);
    int nmeteo = 0;
    std::vector<std::string> meteonames = std::vector<std::string>(1);
    int topography = 0;

    // Grid bookkeeping: grids owned per pool entry, entries filled beyond 1 and 2.
    std::vector<std::unique_ptr<FloatMatrix>> ownedgrids;
    int nfilled = 0;
    int nstandard = 0;
    int nvariable = 0;
    int firstvariable = 0;
    std::vector<int> variableread;
    std::vector<std::string> startfiles;  // the derived grids written at start-up
    FloatMatrix* zonegrid = nullptr;
    FloatMatrix* elevation = nullptr;
    FloatMatrix* soilstorage = nullptr;
    float maxelevation = 0;

    // Zones and cells.
    std::vector<zoneinfo> zones;
    std::vector<int> codemap;
    std::vector<RowRange> rows;
    FloatMatrix* cellsizex = nullptr;
    FloatMatrix* cellsizey = nullptr;
    bool cellsizexgiven = false;
    bool cellsizeygiven = false;
    bool relcellareagiven = false;
    int cellsizexindex = 0;
    int cellsizeyindex = 0;
    int relcellareaindex = 0;
    int coordxindex = 0;
    int coordyindex = 0;
    FloatMatrix* coordx = nullptr;
    FloatMatrix* coordy = nullptr;
    int slopeindex = 0;
    int aspectindex = 0;
    FloatMatrix* slopeangle = nullptr;
    FloatMatrix* slopeaspect = nullptr;
    FloatMatrix* icefirn = nullptr;

    // Regression regions: the table and code map, the transition distance, and the region
    // grid with the created region and weight grids (entries 2 and 3 of r, 1 to 3 of w).
    RegressionRegions regions;
    double transitiondistance = 0;
    FloatMatrix* regiongrid = nullptr;
    FloatMatrix* regiongrids[4] = {nullptr, nullptr, nullptr, nullptr};
    FloatMatrix* weightgrids[4] = {nullptr, nullptr, nullptr, nullptr};

    // Tables and code grids.
    std::vector<landuseinfo> landusetable;
    std::vector<multilayerinfo> multilayertable;
    std::vector<soilinfo> soiltable;
    std::vector<irrigationinfo> irrigationtable;
    bool irrigationdropped = false;
    int irrigationswitch = 0;
    FloatMatrix* landusegrid = nullptr;
    FloatMatrix* soilgrid = nullptr;
    FloatMatrix* irrigationgrid = nullptr;
    int nlayers = 1;
    std::vector<FloatMatrix*> landuselayers = std::vector<FloatMatrix*>(1, nullptr);
    // The land-use parameter and phenology grids and their daily update.
    std::unique_ptr<LandUseParameterGrids> landuseparameters;
};
