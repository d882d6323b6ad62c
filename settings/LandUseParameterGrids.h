#pragma once
// The land-use grids of the settings object: one grid of land-use table positions per
// vegetation layer, the per-layer parameter grids (root depth, vegetation cover, leaf area
// index, canopy, interception and roughness parameters), the soil surface evaporation
// resistance and, with dynamic phenology, the per-cell phenology state. The grids are filled
// for the start date, written once, and recomputed at the end of every model day, when the
// phenology state advances with the day's mean temperature.
//
// The grids live in the grid pool under their internal names and are owned here; every grid
// registered adds 1 to the settings object's count of pool grids at once, so that a start-up
// that fails half-way still releases every entry it made.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/ModelDate.h"
#include "framework/RowRange.h"
#include "framework/modelobject.h"
#include "settings/landuseinfo.h"
#include "settings/multilayerinfo.h"

class LandUseParameterGrids {
public:
    // What the grids need of the model set-up besides the pool: the row ranges of the zone set,
    // the model calendar (month lengths 1..12), the report interval of the progress lines,
    // the time shift in hours of the end-of-day test and the run's start date.
    struct Frame {
        const RowRange* rows = nullptr;
        const int* daysPerMonth = nullptr;
        int reportinterval = 1;
        float timeshift = 0;
        Date start;
    };

    // owner registers, looks up and writes the grids; poolcount is its count of pool grids.
    LandUseParameterGrids(modelobject& owner, std::vector<landuseinfo>& landuse,
                          const std::vector<multilayerinfo>& multilayer, int& poolcount);
    LandUseParameterGrids(const LandUseParameterGrids&) = delete;
    LandUseParameterGrids& operator=(const LandUseParameterGrids&) = delete;

    // "landuse1".."landuse"n from the multilayer positions of the pool grid "landuse";
    // layers[0] becomes that grid, layers[k] the grid of layer k. Error 12.
    void CreateLayerGrids(std::vector<FloatMatrix*>& layers);
    // The parameter and phenology grids of n layers for the start date, written once.
    // Errors 12, 33 (a sample-day grid in the pool without its stack), 150 and those of the
    // value functions and the grid writer.
    void CreateParameterGrids(int n, const std::vector<FloatMatrix*>& layers, const Date& start, const Frame& frame);
    // One model step: the day's temperature sum, and at the end of a day the progress line, the
    // phenology day step and new parameter values. current becomes the date at the end of a day.
    // Errors 33, 150 and those of the value functions.
    void Update(const Date& date, int minutes, const Frame& frame, Date& current);
    // A run that continues another starts from the parameters of the last end of day before its
    // first step, as the run it continues had them (the albedo stays: the stored state holds it).
    void ContinueFrom(const Frame& frame);
    // The phenology day step on model-calendar day D.
    void UpdateDynamicPhenology(int D, const Frame& frame);
    // Writes layer 1's sample-day stack under its file name followed by "_End" when it was
    // created here. Errors of the grid writer.
    void WriteEndStack();
    // The file WriteEndStack writes, or empty when it writes none.
    std::string EndStackFile() const;
    // The files written at start-up, in the order written.
    const std::vector<std::string>& StartFiles() const { return startfiles; }
    // Frees every grid; the pool entries must have been released before.
    void Release();

private:
    // Model-calendar day of year: the month lengths before the month plus the day.
    static int DayOfYear(long day, long month, const int* daysPerMonth);
    // Registers a grid of the model geometry (or the stack beside it) at pool index k, named
    // and filed under name; returns the grid.
    FloatMatrix* RegisterAt(int k, const std::string& name, FloatArray3D* stack = nullptr, int layers = 1,
                            int code = 0);
    // The position of a cell's land use in the land-use table, or 0 for an empty layer (a value
    // not above nodata) or a position outside 1..N.
    int PositionOf(float value) const;
    void FillStartTimes(int k, int D0);
    void FillLayer(int k, const Date& start);
    void UpdateLayers(const Date& date, const Frame& frame, bool withalbedo = true);
    // The stack of layer k: a pool entry of that name must hold one of layers 0..maxn + 1.
    FloatArray3D* FindStartTimes(int k, const std::string& name);

    modelobject& owner;
    std::vector<landuseinfo>& landuse;
    const std::vector<multilayerinfo>& multilayer;
    int& poolcount;

    std::vector<std::unique_ptr<FloatMatrix>> ownedgrids;
    std::vector<std::unique_ptr<FloatArray3D>> ownedstacks;

    int nlayers = 0;
    std::vector<FloatMatrix*> layergrids;  // [0] "landuse", [1..n] the layers
    // Per layer, entries 1..n.
    std::vector<FloatMatrix*> rootdepth;
    std::vector<FloatMatrix*> cover;
    std::vector<FloatMatrix*> leafarea;
    std::vector<FloatMatrix*> canopy;
    std::vector<FloatMatrix*> interception;
    std::vector<FloatMatrix*> roughness;
    std::vector<FloatMatrix*> forcingsum;
    std::vector<FloatMatrix*> phenostart;
    std::vector<FloatMatrix*> chilling;
    std::vector<FloatMatrix*> forcingthreshold;
    std::vector<FloatArray3D*> starttimes;
    FloatMatrix* evaporation = nullptr;
    FloatMatrix* albedo = nullptr;
    FloatMatrix* temperatureavg = nullptr;
    // Looked up at the first step: the temperature and the root-zone suction (none when absent).
    const FloatMatrix* temperature = nullptr;
    const FloatMatrix* suction = nullptr;

    int maxn = 0;
    bool dynamic = false;
    bool dynamic3 = false;
    int starttimesindex = 0;  // pool index of layer 1's stack when created here
    std::string starttimesfile;
    std::vector<std::string> startfiles;
    bool ready = false;  // the parameter grids exist
};
