#pragma once
// The unsaturated soil zone with the runoff it generates (section [unsatzon_model]). Every valid
// cell of the soil model's own zone grid "zonegrid_soilmodel" carries a column of NL soil layers;
// the soil model ranks that grid into its own zone set, reads the runoff parameters of its
// subbasins, creates its statistics series and gives every column its start state. In every time
// step every cell runs its column in sub-steps (a parallel loop over the rows), and the direct
// flow, interflow and base flow of the cells become the runoff Qg of every zone through per-zone
// flow-time queues and linear storages. Up to nine tracers travel with the water. Switched off,
// the module keeps the model's zone set and every accessor returns none.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/ControlPointBuffer.h"
#include "framework/ParallelErrors.h"
#include "framework/ZoneArrays.h"
#include "framework/ZoneRuns.h"
#include "framework/riverflow_table.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "soil/SoilCell.h"
#include "soil/SoilColumnWork.h"

struct irrigationinfo;
struct soilinfo;
class AtomicFile;
class StorageReader;

class unsatzonmodellklasse : public teilmodellklasse {
public:
    unsatzonmodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                         const std::string& name, const SubmodelSettings& settings, irrigationinfo* irrigation);
    ~unsatzonmodellklasse() override;

    // The soil model's zone set, which irrigation, groundwater and routing work on.
    int* GetZoneCodeMap() const { return zonecodemap; }
    zoneinfo* GetZoneTable() const { return zonetable; }
    int GetZoneCount() const { return nzones; }
    int GetMaxZoneCode() const { return maxzonecode; }
    // 1 when the groundwater model is active; set by the driver before InitTracers.
    void SetGroundwaterSwitch(int on) { groundwater = on; }
    int GetGroundwaterSwitch() const { return groundwater; }

    void ReleaseMemory() override;
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    virtual void CompareStoredValue(float current, const std::string& label);
    virtual void SoilStorageMismatch(const std::string& label, double current, double stored);
    // The same with the stored value as it stands in the file.
    void SoilStorageMismatch(const std::string& label, double current, const std::string& stored);
    virtual void WriteSoilStorage();
    // The storage file that routing began at the end of run, to add the soil part to (none:
    // the file is written on its own).
    void SetStorageOutput(AtomicFile* output) { storageoutput = output; }
    virtual void ReadSoilStorage();
    // The storage file named in the section; none while off.
    virtual const std::string* GetStorageFilePath();
    // The read switch and the storage file that the section of the compiled control file names,
    // read before any module is built (so before any state file is read), over the lines of the
    // section's parts that the set-up reads (LinesOf), where every list of values stands on its
    // own line. False when the section cannot be read so or the module is off; the set-up then
    // reads and reports it.
    static bool ReadStorageNames(const std::string& controlfile, const std::string& name, int& readgrid,
                                 std::string& storage);
    // Column operations of one cell and one sub-step (they allocate nothing and never throw).
    // The flux between two layers, positive when the lower layer has the higher head.
    virtual double ComputeDarcyFlux(double K, double ha, double hb, double dza, double dzb) const;
    // The flux across the lower boundary of layer i cut back so that it does not reverse the
    // head gradient it follows; may scale I[i].
    virtual double LimitInterfaceFlux(double theta0a, double theta0b, double qabove, double q, double qbelow,
                                      double dt, int i, int soiltype, const float* z, double* I,
                                      const float* h) const;
    // The same limit always searched trial by trial, without the shortcut for a search in which
    // every trial still reverses the gradient (the result is the same).
    double LimitInterfaceFluxByTrials(double theta0a, double theta0b, double qabove, double q, double qbelow,
                                      double dt, int i, int soiltype, const float* z, double* I,
                                      const float* h) const;
    // Water between the depths from and to (m below the surface) of a column: mode 1 the volume
    // in m, any other mode the mean relative saturation; nodata for to <= 0, 1 for an empty interval.
    virtual float IntegrateSoilMoisture(double from, double to, int soiltype, const float* theta, int mode) const;
    // Root layers, their weights and the transpiration and evaporation withdrawals of one
    // vegetation layer (w.beta, w.w, w.T, w.E, w.A); root depth and coverage are written back.
    // Returns the number of root layers.
    virtual int ExtractEvapotranspiration(float RootDist, float HReduDry, float TReduWet, float LimitReduWet,
                                          double dt, int soiltype, SoilColumnWork& w, double& rootdepth,
                                          double& coverage, double Tpot, double Epot, const float* theta,
                                          const float* z, int g) const;
    virtual void ComputeHydraulicHeads(SoilColumnWork& w, SoilCell& cell, int iteration) const;
    // All fluxes of one Picard iteration, with the river exchange when groundwater is modelled.
    virtual void ComputeLayerFluxes(SoilColumnWork& w, SoilCell& cell) const;
    // Keeps every layer between its residual and saturated water content by moving its fluxes.
    virtual void RedistributeExcessWater(SoilColumnWork& w, SoilCell& cell, int passes) const;
    // New water contents, the relaxed iterate, and the largest change.
    virtual double UpdateThetaAndError(SoilColumnWork& w, SoilCell& cell, int iteration) const;
    // Exchange with a river crossing the cell: w.Rplus, w.Rminus, w.Rin, w.Rex; reads the reach.
    virtual void ComputeRiverExchange(SoilColumnWork& w, SoilCell& cell) const;
    // Recharge of the sub-step in mm.
    virtual float ComputeGroundwaterRecharge(double H, double Hold, int gold, int gnew, const SoilColumnWork& w,
                                             const SoilCell& cell) const;
    // A saturation-front estimate that no step calls.
    virtual void ComputeInfiltration();
    // The tracers of one normal cell through the water movement of one sub-step (w.ct, w.cqi,
    // w.cg of the cell; reads w.QD and w.Iq in m/s).
    virtual void TransportSoilTracers(SoilColumnWork& w, SoilCell& cell);
    // Appends the buffered rows of a single-point file with the values from index first on.
    virtual void WritePointBuffer(ControlPointBuffer& buffer, const std::string& path, int first);
    virtual void FlushBuffers();
    // "Max_Pumping": the water of the column below the groundwater surface above field capacity,
    // mm, the soil type's last layer left out (only with an irrigation table).
    virtual void ComputeMaxPumping();
    virtual void BuildFlowTimeDistribution();
    // Builds the soil model's zone set from "zonegrid_soilmodel".
    virtual void RankSoilModelZones();
    // Qg; none while off.
    virtual Qg* GetTotalRunoffArrays();
    virtual riverflow_table* GetRiverflowTable();
    // The read-initial-states switch.
    virtual int GetReadGridMode() const { return flowcontrol == 0 ? 0 : readgrid; }
    // The single-point files it writes (the grids, statistics and storage file apart); it reads
    // none but its start state.
    void ListRunFiles(std::vector<std::string>& written, std::vector<std::string>& read) const;
    // Moves the groundwater surface of every column to the table "GWTableExtern" of the external
    // model, filling layers to saturation or draining them to field capacity, and books the
    // moved water in "Balance" (mm, positive for water added).
    virtual void ApplyExternalGroundwaterTable(int externaltimestep);
    // Water that bypasses the matrix: fills the macropore layers from the deepest up and lowers
    // w.P; returns the macropore infiltration in mm.
    virtual float ComputeMacroporeInfiltration(SoilColumnWork& w, SoilCell& cell) const;

    // For tests and benchmarks (no control-file line sets it): method 3's sub-steps held to at
    // most seconds each and taken whole, without the comparison with their halves; 0 for none.
    void SetLongestSubStep(double seconds) { longestsubstep = seconds; }
    // For tests and convergence studies: method 3's tolerances times factor (below 1 tighter).
    void SetToleranceScale(double factor) { tolerancescale = factor; }

    // The pieces of a cell's sub-step, in the order the cell step calls them.
    // Sub-step count n, length dt and factor f of a cell's time step.
    void ComputeSubSteps(SoilColumnWork& w, const SoilCell& cell) const;
    // The clay layer of the cell.
    void FindClayLayer(SoilColumnWork& w, const SoilCell& cell) const;
    // Water offered to the surface, the snow share, the pond and the input flux w.P.
    void PrepareSurfaceInput(SoilColumnWork& w, SoilCell& cell) const;
    // Transpiration of every vegetation layer and evaporation; a water content driven below 0
    // by evaporation adds a line to messages.
    void ExtractWithdrawals(SoilColumnWork& w, SoilCell& cell, std::string& messages) const;
    // The Picard iteration of one sub-step; a cell that does not converge adds a line to messages.
    void RunPicardIteration(SoilColumnWork& w, SoilCell& cell, long day, long month, long hour,
                            std::string& messages) const;
    // Books the cell's river infiltration into its reach.
    void BookRiverInfiltration(const SoilColumnWork& w, SoilCell& cell) const;
    // Base flow, supply from and drainage to the groundwater, the new groundwater layer and
    // surface, and the recharge w.rch.
    void UpdateGroundwater(SoilColumnWork& w, SoilCell& cell) const;
    // Direct runoff w.QD and, with ponding, the pond.
    void SplitSurfaceWater(SoilColumnWork& w, SoilCell& cell) const;
    // The two halves of it: the direct runoff flux, and the pond's share of it.
    void ComputeDirectRunoff(SoilColumnWork& w, const SoilCell& cell) const;
    void SplitPond(SoilColumnWork& w, SoilCell& cell) const;
    // Root-zone moisture, its suction, the profile's water and the root depth.
    void ComputeRootZoneValues(SoilColumnWork& w, const SoilCell& cell) const;
    // Lookups that are constant per soil type and layer, computed once.
    void PrepareColumnTables();

    // The zone index of a cell value of "zonegrid_soilmodel".
    int ZoneOf(float value) const;

    // The parallel body of the time step: every row of the grid, in the calling team.
    void compute_soil_water_rows(ParallelErrors& errors);
    // One sub-step of a normal cell over w.dt (w.n, w.f and w.tk set for it); asked: the
    // groundwater model's exchange of the step.
    void RunSubStep(SoilColumnWork& w, SoilCell& cell, float asked, std::string& console, std::string& logtext);
    // What the sub-step just run books, and its booking into the step's totals.
    void CaptureSubStep(const SoilColumnWork& w, const SoilCell& cell, float asked,
                        SoilColumnWork::SubStepResult& r) const;
    void BookSubStep(const SoilColumnWork::SubStepResult& r, SoilColumnWork::StepTotals& t) const;
    // Method 3: the cell's sub-steps, each compared with its two halves, taken in halves where
    // they disagree (down to dParameterMinStep) and grown after easy ones.
    void RunControlledSubSteps(SoilColumnWork& w, SoilCell& cell, float asked, SoilColumnWork::StepTotals& t,
                               std::string& console, std::string& logtext);
    // Method 3: the running sub-step's length as a share 1/parts of the step.
    void SetSubStepLength(SoilColumnWork& w, const SoilCell& cell, double parts) const;
    // Method 3: the largest difference between a sub-step run whole (w.afterwhole, w.coarsetotals)
    // and in halves (the cell, w.totals), both from w.atstarttotals, in units of its tolerance;
    // share: the sub-step's share of the step.
    double SubStepDifference(const SoilColumnWork& w, const SoilCell& cell, double share) const;
    // Method 3: the water (mm) a sub-step may leave wrong in a layer that holds `water` mm.
    double LayerTolerance(double water) const;
    // Method 3: the error (mm) allowed in a flux that books `amount` mm in a sub-step of the given
    // share of the step.
    double FluxTolerance(double amount, double share) const;
    // A tracer's decay over one sub-step of dts seconds.
    static double SubStepDecay(double dts, double halftime);
    // The step of one cell of the row ranges (normal, glacier or skipped).
    void ComputeCell(SoilColumnWork& w, long row, long col, std::string& console, std::string& logtext);
    // The cells that book river infiltration, reach by reach, after the row loop.
    void ComputeRiverCells();
    // A normal cell whose river infiltration books into its reach.
    bool BooksRiver(long row, long col) const;

protected:
    // A module that is off, whose column operations tests set up by hand.
    explicit unsatzonmodellklasse(std::ostream& log) : teilmodellklasse(log) {}

    // Per soil type and layer: the water content at 3.45 m suction (and rounded), the drainage
    // floor at a suction of the layer thickness (layer 1: the mean of the first two) and the
    // water content at a suction of the layer thickness; the water content at the suction
    // 3.45 m taken in single precision, and per groundwater layer f the pumpable water of
    // layers f..(the type's layer count - 1) in mm, summed in layer order; whether the layer's
    // conductivity curve is bit for bit that of the layer above (its conductivity of a water
    // content is then the one found on the curve above).
    struct ColumnTables {
        std::vector<double> theta345;
        std::vector<char> samek;
        // Per layer: its conductivity curve shares the suction curve's water contents, so the
        // head's look-up of a water content also gives its conductivity.
        std::vector<char> sharedk;
        std::vector<float> theta345f;
        std::vector<double> drainfloor;
        std::vector<double> dzfloor;
        std::vector<double> theta345s;
        // Per layer: the water content above which the layer gives interflow (its suction
        // below 3.45 m plus half its thickness).
        std::vector<double> interflowon;
        std::vector<double> pumpable;
    };
    // The last layer of the range that starts at a and extends over layers with river exchange.
    int Extend(const SoilColumnWork& w, int a) const;

    // Single-point rows: those of the control cell after its step in the row loop (otherdata,
    // etr, interflow_per_layer; w is the cell's work only for a normal cell), and those of the
    // time step after the zone loop, with the writes of the buffers that are full.
    virtual void AddCellPointRows(long row, long col, const SoilColumnWork& w, bool normal);
    virtual void AddStepPointRows();
    // The buffers and the six files with their header lines.
    void CreatePointFiles();
    // Writes the rows of the six files in their order.
    void WritePointFiles();
    // The moves of one column to the external table H; returns "Balance" in mm.
    float MoveToExternalTable(long row, long col, float H);

    // The surface, groundwater and runoff tracer steps of one sub-step of a normal cell.
    void SurfaceTracerStep(SoilColumnWork& w, const SoilCell& cell) const;
    void GroundwaterTracerStep(SoilColumnWork& w, const SoilCell& cell) const;
    void DirectRunoffTracerStep(SoilColumnWork& w, const SoilCell& cell) const;
    void PondTracerStep(SoilColumnWork& w, double before, double after) const;
    // The base flow of the cell's zone without the groundwater model, Q0 * exp(distance /
    // kelsqlat) in mm per step (single precision).
    float BaseflowProduct(int zone, float distance) const;
    // Start-up pieces of the tracer set-up.
    void SetUpTracers(int count, tracerinfo* table);
    void SetUpTracer(int t);
    void SetUpGroundwaterLinks();
    void CheckRiverLinks();
    void ComputeStartRunoff();
    void CreateSeries(int s, const std::string& title);
    // Sets a grid to value on the valid cells, nodata elsewhere.
    void FillValid(FloatMatrix& grid, float value);
    // The pool entry of one of the soil model's own grids by its name (0 when absent).
    int OwnEntry(const std::string& name) const;
    // The iteration of one sub-step from the cell's water contents over w.dt: the number of
    // iterations k and the last change e; true when it reached its tolerance.
    bool IterateColumn(SoilColumnWork& w, SoilCell& cell, int& k, double& e) const;
    void SampleRates(const SoilColumnWork& w, const SoilCell& cell,
                     std::array<double, SoilColumnWork::kSampledRates>& rates) const;
    // Method 3: a fingerprint of the column's switches in its present state: the water table's
    // layer, and which layers are saturated or hold water above the interflow's suction limit.
    std::uint64_t SwitchMark(const SoilColumnWork& w, const SoilCell& cell) const;
    // A sub-step whose iteration did not converge, run again from its start in shorter pieces
    // that replace it; true when every piece converged (k: all iterations, with the failed
    // 100), else k is 100 and e the largest last change of a piece.
    bool RepeatInShorterPieces(SoilColumnWork& w, SoilCell& cell, int& k, double& e) const;
    // Method 3: a sub-step whose iteration did not converge, run again from its start with the
    // limiter's cuts held after a few iterations (k adds its iterations).
    bool RepeatWithHeldCuts(SoilColumnWork& w, SoilCell& cell, int& k, double& e) const;
    // The limiter of both entries; shortcut: take the exhausted search without its trials.
    static double LimitFlux(const soilinfo& st, double theta0a, double theta0b, double qabove, double q,
                            double qbelow, double dt, int i, const float* z, double* I, const float* h, bool shortcut);
    // The cells of the step: the parallel row loop, the river cells and their collected lines.
    void RunRowLoop();
    // The serial parts of the time step.
    void AdvanceQueues();
    void AggregateCells();
    // The zone sums and queue records of one zone's cells, in cell order: part 0 its queues,
    // base flow and tracer sums, parts 1.. its share of the statistics.
    static constexpr int kAggregationParts = 3;
    void AggregateZone(int zone, int part);
    void TranslateRunoff();
    void WriteStepGrids();
    void ComputeTracerRunoff(long year, long month, long day, long hour);
    // Writes the collected lines of the row loop: console lines and "modell.log" lines.
    void WriteLoopLines();

    // One statistics series of the section: file name and code as read, and its writer.
    struct Series {
        std::string file;
        int code = 0;
        std::vector<zoneinfo> zones;  // the writer's accumulator
        std::unique_ptr<zonalstatistic> stat;
    };
    // One output grid of the section: file name and write code.
    struct OutputGrid {
        std::string file;
        int code = 0;
    };
    // Series and output grids in reading order.
    enum SeriesKey {
        kQDRAIN,
        kGWSTAND,
        kGWN,
        kSB_1_,
        kSB_2_,
        kROOT,
        kINFEX,
        kPOND,
        kQD,
        kQI,
        kQB,
        kQG,
        kGWIN,
        kGWEX,
        kMACRO,
        kINFILT,
        kSUBSTEPS,
        kSeries
    };
    enum GridKey {
        SB05,
        SB1,
        WURZ,
        THETA,
        HH,
        HGEO,
        QUNTEN,
        GWSTANDGRID,
        GWTHETA,
        GWNGRID,
        GWLEVEL,
        QDRAINGRID,
        SATT,
        INFEXGRID,
        QDGRID,
        QIGRID,
        DELTAGW,
        GWINGRID,
        GWEXGRID,
        PONDGRID,
        UPRISE,
        PERCOL,
        MACROGRID,
        SUBSTEPSGRID,
        kGrids
    };
    // The six single-point files in reading order.
    enum PointKey { QBOTTOMFILE, THETAFILE, HHYDFILE, OTHERFILE, ETRFILE, INTERFLOWFILE, kPointFiles };

    // The section's parts behind its time step up to the read switch, in reading order: the
    // set-up reads them so, and ReadStorageNames passes over their lines.
    enum class SectionPart {
        kMethod,
        kSurfaceWater,
        kPond,
        kDrainage,
        kClay,
        kClayConductivity,
        kGroundwaterLevel,
        kSeries,
        kGrids,
        kControlCell,
        kPointFiles,
        kSubbasins,  // the codes, then a line for each parameter
        kEnd
    };
    // The lines of a part where every list of values stands on its own line.
    static int LinesOf(SectionPart part);

    void SetUp(irrigationinfo* irrigation);
    void ComputeZoneWeights();
    // The parts before the subbasins.
    void ReadSectionValues();
    void ReadSectionPart(SectionPart part);
    void CheckControlCell();
    void ReadSubbasinParameters();
    [[noreturn]] void SubbasinBlockError(const std::string& what);
    void CreateStatistics();
    void LookUpInputGrids();
    void BuildSoilColumns();
    void CheckSoilTypes();
    void ReadStartState();
    // Allocates and registers the grids of the start state; FillColumns gives them their values.
    void ComputeStartState(bool fromdistance);
    void CreateCommonGrids();
    // One row loop over every grid of the set-up: start values, the computed start state and
    // the derived grids.
    void FillColumns();
    void FillRow(long row);
    void ComputeStartRow(long row);
    void CommonRow(long row);
    void BuildMethodTags();
    void WriteWaterContentLines(const char* when);
    void FlagGlacierZones();

    // Pool entries: the next entry for a registration and the entries taken so far.
    int NextPoolEntry();
    void Register(const std::string& file, FloatMatrix& grid, FloatArray3D* stack, const std::string& name, int code);
    void RegisterOutput(GridKey key, FloatMatrix& grid, FloatArray3D* stack, const std::string& name);
    // A new grid that FillColumns sets to fill on valid cells, nodata elsewhere.
    void CreateGrid(FloatMatrix& grid, float fill);
    FloatArray3D CreateStack();
    // Appends to "modell.log" where a failed open ends the run.
    void AppendLogLine(const std::string& text);
    // Appends to "modell.log" where a failure only prints the warning.
    void AppendLogLineOrWarn(const std::string& text);
    // The cell weight of the statistics: the "RelCellArea" value above -9999, else 1.
    float CellWeight(long row, long col) const;
    // A cell of the row ranges.
    long FirstColumn(long row) const;
    long LastColumn(long row) const;
    // Grids large enough to share their row loops among threads.
    bool Threaded() const { return static_cast<long long>(geometry.nrows) * geometry.ncols >= 65536; }
    // Sum of theta * dz over the layers of a column.
    double ColumnWater(long row, long col) const;

    // Section values.
    int srf = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    double ksat_clay = 0;
    double ini_gw_level = 0;
    std::string storagefile;
    AtomicFile* storageoutput = nullptr;
    double dParameterMinStep = 0;
    // Method 3, for tests and benchmarks only: every sub-step held to at most this many seconds
    // (after the minimum) and taken whole, the short-step solution; 0 for none.
    double longestsubstep = 0;
    double tolerancescale = 1;
    int control_row = 0;
    int control_col = 0;
    Series series[kSeries];
    OutputGrid outputs[kGrids];
    std::string pointfiles[kPointFiles];
    // The control cell's buffers of the six files, and per tracer 1..ntr its buffer and file.
    ControlPointBuffer pointbuffers[kPointFiles];
    std::vector<ControlPointBuffer> tracerpoints;
    std::vector<std::string> tracerpointfiles;

    // The soil model's zone set (the base's zone set points here while the module is on).
    const FloatMatrix* soilzonegrid = nullptr;
    std::string soilzonefile;
    std::vector<zoneinfo> zones;
    std::vector<int> codemap;

    // Per-zone runoff parameters over zones 0..Z (entry 0 is 0).
    std::vector<float> kelsqd;  // minutes
    std::vector<float> kelsqi;  // minutes
    std::vector<float> flussdichte;
    std::vector<float> kelsqlat;  // the inverse of the recession constant
    std::vector<float> Q0;
    std::vector<float> SnowRunoff_fraction;
    std::vector<float> zone_codes;
    std::vector<float> QB;

    // Looked-up grids (owned by others).
    int nveg = 1;
    std::vector<const FloatMatrix*> landusek;  // 1..nveg
    std::vector<const FloatMatrix*> rootdepth;
    std::vector<const FloatMatrix*> vegcover;
    std::vector<FloatMatrix*> pottranspiration;  // 0..nveg
    std::vector<FloatMatrix*> realtranspiration;
    FloatMatrix* potevaporation = nullptr;
    FloatMatrix* realevaporation = nullptr;
    const FloatMatrix* slopeangle = nullptr;
    const FloatMatrix* soiltypes = nullptr;
    std::string soiltypesfile;
    FloatMatrix* inputwater = nullptr;
    const FloatMatrix* snowsolid = nullptr;
    FloatMatrix* flowtimes = nullptr;  // replaced by the flow-time intervals at start-up
    std::string flowtimesfile;
    FloatMatrix* maxponding = nullptr;
    const FloatMatrix* drainagedepth = nullptr;
    const FloatMatrix* drainagedistance = nullptr;
    const FloatMatrix* claydepth = nullptr;
    const FloatMatrix* irrigationcodes = nullptr;
    const FloatMatrix* icefirn = nullptr;

    irrigationinfo* irrigationtable = nullptr;
    double dtfactor = 0;  // dt * 60000: m/s into mm per step
    int NL = 0;
    int groundwater = 0;

    // Stacks (layers 0..NL per cell) with the grid beside each in its pool entry.
    FloatArray3D theta;
    FloatArray3D hydraulic_heads;
    FloatArray3D geodetic_heads;
    FloatArray3D q_down;
    FloatMatrix thetagrid, hhgrid, hgeogrid, qdowngrid;
    // State and flux grids.
    FloatMatrix groundwater_distance, groundwater_level, Theta_in_GWLEVEL, baseflow, ponding_storage;
    FloatMatrix SB_1_grid, MeanThetaInRootZone, irrigation_amounts, Max_Pumping, SBLOW_grid, SBHIGH_grid;
    FloatMatrix GWTableExtern, Balance, tangens_beta, SB_2_grid, macropore_infiltration, number_of_substeps;
    FloatMatrix ROOTgrid, groundwater_recharge, Capillar_Uprise, Percolation, directflow, interflow, oldDELTAGW;
    FloatMatrix infiltration_excess, infiltration_saturation, drainage_flow, drainage_level;
    // The fills that FillColumns does, and the computed start state's mode.
    struct PendingFill {
        FloatMatrix* grid;
        float value;
    };
    std::vector<PendingFill> fills;
    std::vector<FloatArray3D*> nodatastacks;  // layers 1..NL nodata outside the valid cells
    bool computedstate = false;
    bool distanceread = false;
    int ucomputed = 0;
    int nextentry = 0;
    std::vector<int> poolentries;

    std::string method_tags;
    std::vector<int> glacier_zone;  // zones 1..Z; empty without "ice_firn"

    Qg* qg = nullptr;
    riverflow_table* riverflow = nullptr;

    // Flow-time queues per tracer index 0..ntr and zone 1..Z, records 0..maxzeit[z].
    std::vector<float> maxzeit;
    std::vector<std::vector<std::vector<zoneinfo>>> zoneFZT_QD;
    std::vector<std::vector<std::vector<zoneinfo>>> zoneFZT_QI;
    // Runoff arrays per tracer index over zones 0..Z: inflows of the step, storage outflows, Qg.
    ZoneArrays DQin, IQin, QDd, QIi;
    Qg qgarrays;
    std::vector<riverflow_table> riverflowtable;
    // Per zone the base flow sums of the step, and per tracer the first-layer sums.
    std::vector<zoneinfo> qbsums;
    std::vector<std::vector<zoneinfo>> tracersums;
    // The cells of every zone in cell order, for the aggregation (built in the first step).
    ZoneRuns aggregationruns;

    // Tracers 1..ntr: stack (layers 0..NL; its grid is the tracerstate's concstor), the
    // "_CONC_QD_", "_CONC_QI_" grids with their entries, the groundwater model's layer-1 grid.
    std::vector<FloatArray3D> tracerstacks;
    std::vector<FloatMatrix> concQD, concQI;
    std::vector<int> concQDindex, concQIindex;
    std::vector<FloatMatrix*> gwtracer;
    std::vector<double> stepdecay;  // decay factor of one time step (1 when not radioactive)
    // With the groundwater model: river grids, aquifer and storage coefficient of layer 1.
    const FloatMatrix* riverdepth = nullptr;
    const FloatMatrix* riverwidth = nullptr;
    const FloatMatrix* riverlinks = nullptr;
    const FloatMatrix* kolmation = nullptr;
    const FloatMatrix* aquifer1 = nullptr;
    const FloatMatrix* storagecoeff1 = nullptr;
    FloatMatrix river_infiltration, river_exfiltration;
    // With the groundwater model: the part of the step's exchange that the column could not
    // drain (mm per step; on a glacier cell the whole exchange), which the groundwater layer keeps.
    FloatMatrix baseflow_shortfall;
    // Cells that book river infiltration, per reach in row order, and the reaches that have any.
    struct RiverCell {
        long row;
        long col;
    };
    std::vector<std::vector<RiverCell>> reachcells;
    std::vector<int> reaches;
    std::vector<std::string> reachconsole, reachlog;
    // Lines of the row loop per row.
    std::vector<std::string> rowconsole, rowlog;
    // Pool entries of the grids written every step, in writing order (stacks flagged).
    struct StepOutput {
        int entry;
        bool stack;
    };
    std::vector<StepOutput> stepoutputs;
    bool tracersready = false;
    std::vector<SoilColumnWork> threadwork;  // one per thread of the row loop

    std::vector<ColumnTables> columntables;  // soil types 0..N
    // "Max_Pumping" per soil type 0..N and groundwater layer 0..NL (layer 0 as layer 1), NL + 1
    // values per type.
    std::vector<float> pumpingtable;
    bool externaltable = false;  // an external groundwater table has been applied
    StorageReader* storagein = nullptr;  // the storage file while ReadSoilStorage reads it
};
