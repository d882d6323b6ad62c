#pragma once
// Multi-layer groundwater flow (section [groundwater_flow]). N stacked aquifer layers on the
// model grid; every step layer 1 takes the soil model's water table ("groundwater_distance"),
// the layers are solved from the top by Gauss-Seidel sweeps coupled by the leakage of the step
// start, and the change of layer 1 goes back to the soil model as "baseflow" (m/s).
//
// The sweep keeps the iterates of the natural row order: the grid is cut into tiles that run in
// a wavefront after their north and west neighbours, and the layers of a step run side by side,
// each on its own arrays. Everything parallel is done by OpenMP tasks, so the idle threads of
// the driver's sections take part; results do not depend on the thread count.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/ControlPointBuffer.h"
#include "framework/ZoneArrays.h"
#include "framework/riverflow_table.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

struct irrigationinfo;

class gwflowclass : public teilmodellklasse {
public:
    // settings carry the soil model's zone set.
    gwflowclass(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity, const std::string& name,
                const SubmodelSettings& settings, irrigationinfo* irrigation);
    ~gwflowclass() override;

    void ReleaseMemory() override;
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;

    virtual void ComputeTransmissivities();
    // Appends the buffered control-point rows to the control-point file.
    virtual void WriteControlPointBuffer();
    // The control-point file it writes (the grids and statistics apart); it reads none but its
    // start state.
    void ListRunFiles(std::vector<std::string>& written, std::vector<std::string>& read) const;
    virtual void ComputeGroundwaterFluxes();
    // One sweep over layer L (1..N); returns the largest weighted head change and leaves the
    // sum and count of the relaxation factors.
    virtual double SweepLayerHeads(int L);
    // Cells whose head turned direction beyond maxerror_allowed, with the sum and the largest of
    // their changes.
    virtual long CountOscillations(const FloatMatrix& h, const FloatMatrix& h0, const FloatMatrix& h00, double& sum,
                                   double& largest);
    virtual void SetTotalRunoffArrays(Qg* runoff);
    virtual void SetRiverflowTable(riverflow_table* table);
    virtual void FlushBuffers();

protected:
    // Names of the grid-pool entries of one layer, in registration order after the head.
    static constexpr int kEntries = 10;
    enum Entry { HEAD, HEAD_OLD, HEAD_OLD_OLD, HEAD_SWEEP, TRANS_X, TRANS_Y, FLOW_X, FLOW_Y, LEAKAGE, UPPER };

    // What a sweep does with a cell (fixed for the step).
    enum CellKind : std::uint8_t { kInactive, kFixedHead, kFree, kConfined, kFrozen };

    struct Layer {
        std::string headfile, xfile, yfile;
        int headcode = 0, xcode = 0, ycode = 0;
        FloatMatrix h, h0, h00, hp, tx, ty, fx, fy, leakage, top;
        int index[kEntries] = {};
        // Input grids of the pool.
        const FloatMatrix* thickness = nullptr;
        const FloatMatrix* kx = nullptr;
        const FloatMatrix* ky = nullptr;
        const FloatMatrix* storage = nullptr;
        const FloatMatrix* fixh = nullptr;
        const FloatMatrix* fixq = nullptr;
        const FloatMatrix* kolmation = nullptr;  // layers 1..N-1
        // Terms of the sweep that stay fixed within a step, per cell (row-major, (nrows+1) x (ncols+1)).
        std::vector<std::uint8_t> kind;
        std::vector<double> source;       // A (S h0 / dt + V + q)
        std::vector<double> denominator;  // theta sum C + S A / dt
        // The heads of the step's solve: current, start of the step and previous sweep. A float
        // cannot resolve a step's change at a basin's elevation (6e-5 m near 600 m); the float
        // heads take the solution once the layer is solved.
        std::vector<double> head, start, previous;
        // Results of the last sweep and oscillation count.
        double sorsum = 0;
        long sorcount = 0;
        long oscillations = 0;
        double oscsum = 0;
        double oscmax = 0;
        long sweeps = 0;
        double error = 0;
    };

    // What one tile of a sweep leaves: the largest change of free cells, the largest (unweighted)
    // change of confined cells, and the relaxation factors.
    struct SweepResult {
        double error = 0;
        double confined = 0;
        double sum = 0;
        long count = 0;
    };
    template <bool kUniform, bool kThetaOne>
    void SweepTile(Layer& y, long I, long J, SweepResult& res) const;

    struct TracerLayer {
        std::vector<zoneinfo> zones;
        std::unique_ptr<zonalstatistic> statistic;
        std::string statfile;
        std::string gridfile;
        FloatMatrix conc;
        int index = 0;
    };
    struct Tracer {
        std::vector<TracerLayer> layers;  // 1..N
        FloatMatrix scratch;
        int index = 0;
        double decayfactor = 1;  // of this model's time step
    };

    void SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity, const SubmodelSettings& settings);
    void ReadSettings();
    void CheckControlCell();
    void ReadPondFlag();
    void LookUpGrids();
    void RegisterLayerGrids();
    void StartExchange();
    // The start head of every layer and the water table behind it (0 where the soil model has none).
    double StartHead(long r, long c) const;
    float KnownDistance(long r, long c) const;
    void CreateControlPointFile();

    // Step stages.
    void ComputeLeakage();
    void StartLayers();
    void PrepareSweepTerms();
    void SolveLayer(int L);
    // The solved heads of rows r1..r2 into the float heads, keeping the layer's water.
    void StoreHeads(Layer& y, long r1, long r2) const;
    void ComputeBaseflow();
    void MixTracers();
    void MixTracerLayer(int t, int j, long row);
    void RecordControlPoint(long hour, long day, long month, long year);

    // Runs work on the rows 1..nrows in parallel tasks (row blocks); opens a team when the step
    // is not inside one.
    template <class RowWork>
    void ForRows(RowWork&& work);
    template <class Work>
    void InTeam(Work&& work);

    double CellSizeX(long r, long c) const { return cellsizex != nullptr ? (*cellsizex)[r][c] : dx; }
    double CellSizeY(long r, long c) const { return cellsizey != nullptr ? (*cellsizey)[r][c] : dy; }
    bool Active(long r, long c) const { return (*zonegrid)[r][c] > geometry.nodata; }
    std::size_t Cell(long r, long c) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(geometry.ncols + 1) + static_cast<std::size_t>(c);
    }
    double StepSeconds() const { return 60.0 * static_cast<double>(dt); }

    irrigationinfo* irrigationtable = nullptr;
    riverflow_table* riverflow = nullptr;
    Qg* qg = nullptr;

    // Settings.
    int maxiter = 0;
    double maxerror_allowed = 0;
    double alpha = 1;
    double sorparameter = 1;
    int adaptive = 0;
    int nlayers = 0;
    int controlrow = 0;
    int controlcol = 0;
    std::string controlfile_path;
    int pondflag = 0;
    double dx = 0;
    double dy = 0;

    std::vector<Layer> layers;  // 1..N

    // Shared grids.
    const FloatMatrix* elevation = nullptr;
    const FloatMatrix* distance = nullptr;  // "groundwater_distance"
    FloatMatrix* baseflow = nullptr;
    const FloatMatrix* ponding = nullptr;
    const FloatMatrix* cellsizex = nullptr;
    const FloatMatrix* cellsizey = nullptr;
    const FloatMatrix* soilzones = nullptr;  // "zonegrid_soilmodel", when present
    // The soil model's "_baseflow_shortfall_" (mm per step), looked up at the first step, and
    // layer 1's head at the soil's water table of the step start (per cell, row-major).
    const FloatMatrix* shortfall = nullptr;
    bool shortfallsought = false;
    std::vector<double> tablehead;

    ControlPointBuffer controlpoints;

    std::vector<Tracer> tracers;  // 1..ntracers
    std::vector<double> tracervolume;  // per cell, the new water volume of the layer being mixed

    // Tiles of the sweep.
    long tilerows = 64;
    long tilecols = 64;
    // Rows of a block whose cells make up each other's rounding when the heads are stored.
    static constexpr long kStoreRows = 16;
    // Cells from which a step outside the driver's team opens a team of its own.
    long minteamcells = 16384;
};
