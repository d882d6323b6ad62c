#pragma once
// Interception by vegetation layers (section [interception_model]): the water arriving at the
// canopy (snow-pack outflow, else precipitation) passes the vegetation layers of each cell from
// the top down; each layer fills its interception storage up to its capacity and evaporates
// from it within the evaporation demand of the layer, which the potential transpiration grids
// of the evapotranspiration model lose. Layer 0 of the grids holds the cell totals, its
// "throughfall" the water reaching the ground. With one layer the tracers pass the storage too.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    interzeptionsmodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                              const std::string& name, const SubmodelSettings& settings);
    ~interzeptionsmodellklasse() override;

    void RunTimeStep(long hour, long day, long month, long year) override;
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    virtual void FlushBuffers();
    void ReleaseMemory() override;

    int GetLayerCount() const { return nlayers; }

protected:
    // The three quantities of a layer, in the order of their pool entries.
    enum Quantity { kStorage, kEvaporation, kThroughfall, kQuantities };

    // The grids and statistics of one layer (0: the cell totals).
    struct Layer {
        std::array<std::string, kQuantities> gridfiles;
        std::array<std::string, kQuantities> statfiles;
        std::array<FloatMatrix, kQuantities> grids;
        std::array<int, kQuantities> index{};
        std::array<std::vector<zoneinfo>, kQuantities> zones;
        std::array<std::unique_ptr<zonalstatistic>, kQuantities> stats;
    };
    // What the cell loop needs of one tracer.
    struct TracerLink {
        bool radioactive = false;
        bool evaporating = false;
        bool statistic = false;  // concentration statistic on
        double maxconc = 0;
        double decayfactor = 1;
        FloatMatrix* storage = nullptr;  // amount, or concentration when evaporating
        FloatMatrix* flux = nullptr;     // concentration of the throughfall
        const FloatMatrix* input = nullptr;
        zoneinfo* zones = nullptr;
    };
    // The row pointers of one grid row, layers 0..n.
    struct CellRows {
        const float* zone = nullptr;
        const float* input = nullptr;
        const float* icefirn = nullptr;
        const float* weight = nullptr;
        std::vector<const float*> landuse, leafarea, cover;  // 1..n
        std::vector<float*> pt, pe;                           // 0..n
        std::vector<float*> storage, evaporation, throughfall;  // 0..n
        std::array<float*, 9> G{}, F{};
        std::array<const float*, 9> I{};
    };
    void SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity, const SubmodelSettings& s);
    void ReadSettings();
    void LookUpGrids();
    void RegisterLayers();
    std::unique_ptr<zonalstatistic> NewStatistic(std::vector<zoneinfo>& zones, int code, const std::string& file,
                                                 const std::string& title);

    // The sums one zone's cells add to, copied from the zone's records and put back after its
    // cells: per layer k and quantity q at k * kQuantities + q (kept only where activezones has
    // records), and per tracer with a statistic.
    struct ZoneRecords {
        std::vector<zoneinfo> stats;
        std::array<zoneinfo, 9> tracers{};
    };
    void RowPointers(long row, CellRows& r);
    // The interception capacity of a land-use position, or -1 when the position names no
    // land use of the table (no vegetation).
    float Capacity(float position, float leafarea) const;
    // The cells of one zone's run of a row with a single layer, from first to last.
    void SingleLayerRow(const CellRows& r, long first, long last, ZoneRecords& sums);
    void MultiLayerCell(const CellRows& r, long col, ZoneRecords& sums, double weight);
    void GlacierCell(const CellRows& r, long col, ZoneRecords& sums, double weight);
    // The tracer statistics of a cell with storage S.
    void AddTracerCell(const CellRows& r, long col, ZoneRecords& sums, double weight, float S);
    // AddCell of a statistic of layer k, with the weight of the cell.
    void Add(ZoneRecords& sums, int k, Quantity q, double weight, double value) const;
    // The cells of one zone in cell order, its sums in copies put back at the end.
    void ComputeZone(int zone);

    // Settings.
    int nlayers = 1;
    float SIdicke = 0;
    std::array<std::string, kQuantities> gridnames;  // layer 0
    std::array<std::string, kQuantities> statnames;
    std::array<int, kQuantities> writecodes{};
    std::array<int, kQuantities> statcodes{};

    // Grids of the pool.
    std::vector<const FloatMatrix*> landusegrids;  // 1..n
    std::vector<const FloatMatrix*> leafareagrids;
    std::vector<const FloatMatrix*> covergrids;
    std::vector<FloatMatrix*> pottranspiration;  // 0..n
    std::vector<FloatMatrix*> potinterception;
    const FloatMatrix* inputwater = nullptr;
    const FloatMatrix* icefirn = nullptr;

    std::vector<Layer> layers;  // 0..n
    std::vector<zoneinfo*> activezones;  // per layer and quantity the zone records, none when off
    std::vector<TracerLink> tracerlinks;  // tracers 1..n at 0..n-1
};
