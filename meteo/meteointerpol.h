#pragma once
// One meteorological variable: reads its interpolation section and its inputs (station data
// files), owns the result grid registered under the variable's name and a zone statistic of
// it, and every time step interpolates the current record to the grid. The first variable's
// records are the model clock.
//
// Methods: 1 inverse distance weighting, 2 elevation regression, 3 both combined, 4 nearest
// station (Thiessen), 5 and 6 bilinear on a station mesh, 7 and 8 cubic splines on a station
// mesh, 9 grids read from a grid list.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/modelobject.h"
#include "framework/statinfo.h"
#include "framework/ZoneRuns.h"
#include "framework/zonalstatistic.h"
#include "framework/zoneinfo.h"
#include "meteo/Anisotropy.h"
#include "meteo/ElevationRegression.h"
#include "meteo/GridList.h"
#include "meteo/InterpolationMethod.h"
#include "meteo/InverseDistance.h"
#include "meteo/MethodInputs.h"
#include "meteo/NearestStations.h"
#include "meteo/RegressionFile.h"
#include "meteo/ScenarioTable.h"
#include "meteo/SplineInterpolation.h"
#include "meteo/StationDataFile.h"
#include "meteo/StationMesh.h"
#include "meteo/StationTiles.h"
#include "meteo/ValueLimits.h"
#include "settings/globalsettings.h"

class meteointerpol : public modelobject {
public:
    // poolindex: the pool entry for the result grid. Failures are stored in status and thrown.
    meteointerpol(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity, const std::string& name,
                  const globalsettings& settings, int poolindex);
    ~meteointerpol() override;
    meteointerpol(const meteointerpol&) = delete;
    meteointerpol& operator=(const meteointerpol&) = delete;

    void ReleaseMemory() override;
    // One line per limit that replaced values during the run: how many values of how many steps.
    void ReportReplacements();

    // The driver's operations.
    virtual void SetWarningFlag(int flag) { warningflag = flag; }
    virtual void SetTimeShiftHours(float hours) { timeshift_hours = hours; }
    virtual void GetCurrentDate(long& hour, long& day, long& month, long& year) const {
        hour = current.hour;
        day = current.day;
        month = current.month;
        year = current.year;
    }
    virtual void InterpolateTimeStep(long hour, long day, long month, long year);
    virtual void AdvanceTimeStep();
    virtual bool IsDataEnd() const { return dataend != 0; }
    // True when the data end with the current step: a file of the variable holds no further
    // record (a grid list: no further row).
    bool DataEndAfterStep();
    virtual void StopAtCurrentDate() { SetEndDate(current.year, current.month, current.day, current.hour); }
    virtual void FlushBuffers() {
        if (stat) stat->FlushRows();
    }

    // Inputs.
    virtual void FillStationBuffer(int k) {
        if (!Station(k).Fill(log)) dataend = 1;
    }
    virtual void FillRegressionBuffer(int r) {
        if (!regsets[static_cast<std::size_t>(r)].Fill(log)) dataend = 1;
    }
    virtual void NextStationRecord(int k);
    virtual void ReadNextGridName();
    virtual void NextRegressionRecord(int r);
    virtual void ReadControlSection();
    virtual void ReadStationDescription(int k) { Station(k).ReadDescription(log, objectname); }
    virtual void LocateStartDate(int k) { Station(k).LocateStartDate(log, objectname, startdate); }
    virtual void LocateStartDateInGridList() {
        gridlist.SetFile(stations[0].file, stations[0].additional);
        gridlist.LocateStartDate(log, objectname, startdate);
    }
    virtual void OpenRegressionFile(int r);

    // Set-up of the interpolation.
    virtual void ComputeStationSpacing() {
        tolerance = 0.25;
        StationMesh::Spacing(log, stations[0], spacingH, spacingV);
    }
    virtual void PrepareSplineMesh(int k);
    virtual void PrepareBilinearLookup(int files) {
        mesh.PrepareCorners(log, stations[0], files, geometry, *zonegrid, *interpx, *interpy, rowrange, tolerance,
                            spacingH, spacingV);
    }
    virtual void EstimateMeshOrientation() {
        if (cellmethod->StationsAsMesh() != InterpolationMethod::Mesh::kNoMesh)
            StationMesh::EstimateOrientation(stations[0], slope, ratio);
    }
    virtual void BuildRotatedCellCoordinates();
    virtual void PrepareAnisotropy();
    // Stops the set-up with error 17 when the inverse-distance weights of the distances that can
    // occur overflow or underflow the single-precision weight sum.
    void CheckIdwWeight() const;
    // First station of file 0 whose rotated position lies strictly inside the window around
    // (x, y); 0 when none does.
    virtual int FindStationInWindow(double x, double y, double dx0, double dx1, double dy0, double dy1) const {
        return StationMesh::FindStationInWindow(stations[0], x, y, dx0, dx1, dy0, dy1);
    }
    // True when any of a[1..n] is non-zero.
    virtual bool AnyStationLeft(const int* a, int n) const { return SplineInterpolation::AnyStationLeft(a, n); }

    // Values at a point. s is a scratch array of at least n + 1 doubles for station file k;
    // each returns the missing value -N-1 when it has no result.
    virtual float ScenarioValueAt(int row, int col, double x, double y) const {
        if (SzenMeth == 5 || SzenMeth == 6) return scalinggrid[row][col];
        return scenariotable.ValueAt(x, y);
    }
    virtual float IdwValue(int k, double* s, double x, double y) const { return Weighting().Value(Station(k), s, x, y); }
    virtual float IdwValueAnisotropic(int k, double* s, double x, double y) const {
        return Weighting().ValueAnisotropic(Station(k), s, x, y);
    }
    virtual float NearestStationValue(int k, double* s, double x, double y) const {
        return InverseDistance::Nearest(Station(k), s, x, y, nodata, missingvalue);
    }
    virtual float RegressionValueAt(int row, int col, double x, double y, double z) const {
        return Regression().ValueAt(row, col, x, y, z);
    }
    virtual float BilinearValueAt(int k, int row, int col, double* s, double x, double y) const {
        return mesh.BilinearValue(Station(k), row, col, s, x, y, Weighting(), nodata);
    }

    // The variable's value at the map point (x, y) and elevation z, as the cell loop gives it at a
    // cell: method, scaling, limits and scenario. s as above, for every station file.
    float ValueAtPoint(double* s, float x, float y, float z);
    // Sets the all-equal flag of station file k from its current values.
    void RecomputeAllEqual(int k) { Station(k).RecomputeAllEqual(); }
    // Stations of file 0 arranged as a mesh (spline methods): rows and columns.
    int GetMeshRows() const { return spline.Rows(); }
    int GetMeshColumns() const { return spline.Columns(); }
    int GetMeshStation(int i, int j) const { return spline.Station(i, j); }
    float GetSlope() const { return slope; }
    float GetRatio() const { return ratio; }
    // The corner stations of a cell's mesh cell (0 NW, 1 NE, 2 SW, 3 SE); 0 when none.
    int GetCorner(int corner, int row, int col) const { return mesh.Corner(corner, row, col); }

    // The method-3 combination of a regression value r and an inverse-distance value w with
    // the inverse-distance fraction f: a missing term (below -N) leaves the other term alone;
    // false when both are missing (the cell keeps its value).
    static bool CombineRegressionAndIdw(float r, float w, float f, float nodata, float& result) {
        return ElevationRegression::CombineWithIdw(r, w, f, nodata, result);
    }
    // The inverse-distance mode of a weight: 2000 (1/d^2, the maximum distance squared), 1000
    // (1/d) or any other value (the power function).
    static int IdwMode(float weight) { return InverseDistance::Mode(weight); }

    // For the driver's and the tests' inspection.
    int GetWarningFlag() const { return warningflag; }
    float GetMissingValue() const { return missingvalue; }
    float GetMaxDistance() const { return maxdistance; }
    int GetIdwModeValue() const { return idwmode; }
    double GetHorizontalSpacing() const { return spacingH; }
    double GetVerticalSpacing() const { return spacingV; }
    int GetStationCount(int k) const { return stations[static_cast<std::size_t>(k)].n; }
    int GetAdditionalColumns(int k) const { return stations[static_cast<std::size_t>(k)].additional; }
    const std::vector<double>& GetStationValues(int k) const { return stations[static_cast<std::size_t>(k)].values; }
    Date GetFileDate(int k) const { return stations[static_cast<std::size_t>(k)].filedate; }
    long GetBufferCapacity(int k) const { return stations[static_cast<std::size_t>(k)].reader.Capacity(); }
    const std::string& GetDescription() const { return description; }
    int GetScenarioCount() const { return SzenNum; }
    float GetScenarioEntry(int row, int col) const { return scenariotable.Entry(row, col); }
    int GetRotatedIndex(int axis) const { return axis == 0 ? rotxindex : rotyindex; }
    // The files the variable writes besides its grid and statistic (none) and the files it reads.
    void ListRunFiles(std::vector<std::string>& written, std::vector<std::string>& read) const;

protected:
    friend class precicorrclass;  // corrects the current record of the precipitation variable in place

    [[noreturn]] void MethodNotAvailable() const;
    StationDataFile& Station(int k) { return stations[static_cast<std::size_t>(k)]; }
    const StationDataFile& Station(int k) const { return stations[static_cast<std::size_t>(k)]; }
    bool IsStationMethod() const { return cellmethod && cellmethod->ReadsStationData(); }

    void Construct(const std::string& name, const globalsettings& settings, int poolindex);
    void ReadStationLine(int k);
    void BuildDescription();
    void UpdateScenario();
    // The cell loop over the rows 1..nrows on the thread team; returns the warnings of each row
    // (warn: missing values of methods 1 and 3 are flagged).
    std::vector<int> interpolate_rows(bool warn);
    // One row of it: the method's answers into the thread's values and answers, then scaling,
    // limits and scenario.
    void InterpolateRow(long i, double* s, double* weights, float* values, unsigned char* answers,
                        unsigned char* warnings, int& nwarnings, LimitCounts& limited) const;
    // Adds the replacements of the step's rows to the run's counts; the first step whose values
    // were all replaced is reported.
    void CountReplacements(long hour, long day, long month, long year);
    // Brings the station lists of the tiles and the nearest stations up to the current record;
    // the nearest station without scenarios takes every cell's value from the finished value of
    // its code.
    void PrepareStationLookups();
    // The variable's method, made when the section names it (none for a number outside 1..9);
    // its inputs are bound at the end of the set-up.
    void CreateMethod();
    MethodInputs Inputs() const {
        return MethodInputs{stations, idwtiles, regsets, Weighting(), Regression(), nodata, missingvalue, ratio < 1,
                           idwfraction};
    }
    // The inverse distance weighting, the elevation regression and the limits with the
    // variable's parameters.
    InverseDistance Weighting() const {
        return InverseDistance(idwmode, idwweight, maxdistance, ratio, nodata, missingvalue);
    }
    ElevationRegression Regression() const {
        return ElevationRegression(regsets, nsets,
                                   ElevationRegression::Regions{regiongrids, weightgrids, regiontable, regioncodemap,
                                                                maxregioncode},
                                   geometry.nrows, geometry.ncols, nodata, missingvalue);
    }
    ValueLimits Limits() const { return ValueLimits{scaling, lowerlimit, lowerreplace, upperlimit, upperreplace}; }
    void WriteWarnings(const std::vector<int>& counts);
    void ReleasePoolEntries();
    [[noreturn]] void RegressionDateError(const std::string& savedfrom, const Date& saved, int r) const;

    // Context.
    std::vector<statinfo>* registry = nullptr;
    int registrycapacity = 0;
    int resultindex = 0;
    int noutput = 0;
    std::vector<int> outputcodes = std::vector<int>(1, 0);
    regioninfo* regiontable = nullptr;
    int nregions = 0;
    int maxregioncode = 0;
    int* regioncodemap = nullptr;
    int warningflag = 0;
    const FloatMatrix* zonegrid = nullptr;
    const FloatMatrix* elevation = nullptr;

    // Section values.
    int method = 0;
    int nfiles = 1;
    std::string resultfile;
    int writecode = 0;
    float scaling = 1;
    std::string statfile;
    int statcode = 0;
    float nodata = 0;
    long nodataint = 0;
    float missingvalue = -1;
    float idwweight = 0;
    float idwfraction = 0;
    float maxdistance = 0;
    float slope = 0;
    float ratio = 1;
    float lowerlimit = 0, lowerreplace = 0, upperlimit = 0, upperreplace = 0;
    int SzenUse = 0;
    int SzenMeth = 0;
    int SzenNum = 0;
    ScenarioTable scenariotable;            // scenario methods 0..4
    std::vector<std::string> scalingfiles;  // months 1..12
    FloatMatrix scalinggrid;
    int scalingindex = -1;
    int scalingmonth = 0;
    std::string scalingname;

    // Grids.
    const FloatMatrix* coordx = nullptr;  // map coordinates of the cells
    const FloatMatrix* coordy = nullptr;
    const FloatMatrix* interpx = nullptr;  // interpolation coordinates (rotated with a ratio below 1)
    const FloatMatrix* interpy = nullptr;
    FloatMatrix rotx, roty;
    int rotxindex = -1, rotyindex = -1;
    const FloatMatrix* regiongrids[4] = {nullptr, nullptr, nullptr, nullptr};
    const FloatMatrix* weightgrids[4] = {nullptr, nullptr, nullptr, nullptr};
    int nsets = 1;
    FloatMatrix result;
    bool resultregistered = false;
    FloatMatrix spline2;  // method 8: the spline of the second station file

    // Station mesh: the corner stations of every cell (bilinear methods) and the spline mesh.
    StationMesh mesh;
    SplineInterpolation spline;

    // Inputs.
    std::vector<StationDataFile> stations;
    std::vector<RegressionFile> regsets;  // 1..nsets
    GridList gridlist;                    // method 9
    // Method 9: whether the result grid holds the current row's grid as read, or the step's
    // values made from it (the precipitation correction may read it before the step).
    enum GridState { kGridNotRead, kGridRead, kGridInterpolated };
    GridState gridstate = kGridNotRead;
    void ReadCurrentGrid();

    // Interpolation set-up.
    int idwmode = 0;
    double spacingH = -9999, spacingV = -9999;
    double tolerance = 0.25;

    // Clock and output.
    short dataend = 0;
    std::unique_ptr<zonalstatistic> stat;
    std::vector<zoneinfo> statzones;
    ZoneRuns zoneruns;                       // the cells of each zone, for the statistic
    std::string description;

    // Per-step work, allocated outside the cell loop.
    std::vector<double> scratch;             // one array of scratchstride doubles per thread
    std::size_t scratchstride = 0;
    std::vector<double> batchweights;        // per thread the weights of one batch of cells
    std::size_t batchstride = 0;
    std::vector<float> rowvalues;            // per thread the method's values of a row
    std::vector<unsigned char> rowanswers;   // and its answers (InterpolationMethod::kValue ...)
    std::vector<unsigned char> warnflags;    // one flag per cell, when warnings are on
    std::vector<StationTiles> idwtiles;      // per station file, for the row loops' weighting
    NearestStations nearest;                 // method 4
    std::unique_ptr<InterpolationMethod> cellmethod;
    bool gathernearest = false;              // the step takes method 4's values from the table
    std::vector<float> nearesttable;         // per code of a cell its finished value
    float allequalvalue = 0;                 // first valid value of file 0 when all are equal
    std::vector<LimitCounts> rowlimits;      // per row the values of the step that the limits replaced
    std::vector<signed char> nearestlimits;  // per code of a cell the limit that replaced its value
    LimitCounts replacedcells;               // values replaced over the run, by limit
    LimitCounts replacedsteps;               // steps in which each limit replaced values
    bool allreplacednoted = false;           // a step whose values were all replaced was reported
    // The date of the previous step: a variable has no time step of its own, the spacing of
    // its records is the step of its progress line (none before the first step).
    Date previousstep{0, 0, 0, 0};
};
