#pragma once
// Irrigation from groundwater and surface water (section [irrigation]). Every step, before the
// snow, interception and soil steps, it decides per cell the water irrigated (mm per step) from
// the irrigation table, writes it into "irrigation_amounts" and adds it to "precipitation".
// Groundwater irrigation is capped by the soil model's "Max_Pumping"; surface water comes from
// what routing left in maxirrig and maxirrigFromReservoirs in the previous step: the river
// withdrawals lower the riverflow table and the channels downstream, irrigation is scaled down
// where the water does not suffice, and the step's surface-water demand goes to routing
// through the withdrawal table. With tracers it mixes the concentration of the irrigation water
// into that of the water arriving at the surface ("concflux_tracer_<t>_irrigation").
//
// The module's subbasins are the soil model's zones.

#include <memory>
#include <string>
#include <vector>

#include "framework/ZoneArrays.h"
#include "framework/riverflow_table.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "routing/RoutingTarget.h"

struct irrigationinfo;

class irrigationclass : public teilmodellklasse {
public:
    // settings carry the soil model's zone set.
    irrigationclass(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                    const std::string& name, const SubmodelSettings& settings, irrigationinfo* irrigation);
    ~irrigationclass() override;

    void ReleaseMemory() override;
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;

    virtual void SetTotalRunoffArrays(Qg* runoff);
    // The step's surface-water demand per subbasin (records 0..n as a statistic fills them:
    // n, weighted sum sx, weight RelCellSum); none while off. Routing reads and changes it later
    // in the same step; the next irrigation step fills it anew.
    virtual zoneinfo* GetWithdrawalTable();
    virtual void SetRiverflowTable(riverflow_table* table);
    virtual void SetMaxIrrigArrays(ZoneArrays* maxirrig, ZoneArrays* maxirrigfromreservoirs);
    virtual void SetRoutingTarget(RoutingTarget* target);
    virtual void SetAbfrel(ZoneArrays* abfrel);
    virtual void LookUpTracerStorageGrids();
    virtual void FlushBuffers();

protected:
    void SetUp(const std::string& name, std::vector<statinfo>* reg, int capacity, const SubmodelSettings& s,
               irrigationinfo* irrigation);
    std::unique_ptr<zonalstatistic> NewStatistic(std::vector<zoneinfo>& zones, int code, const std::string& file,
                                                 const std::string& title);

    // What a table position does in the current step (position 0: no irrigation).
    struct Rule {
        int method = 0;  // below 1: none
        int origin = 0;
        float today = 0;  // scheduled amount of the step
    };
    // The sums of a run of cells of one subbasin, kept in registers and added to its records in
    // cell order. The groundwater and the surface-water records count the same cells, so they
    // share count and weight.
    struct ZoneRun {
        std::size_t z = 0;
        long count = 0;
        double rel = 0;
        double gwsx = 0;
        double swsx = 0;
    };

    // The table position of a cell's irrigation code, 0 when it names no type.
    int TypeOf(float code) const;
    void PrepareRules();
    void BeginRun(ZoneRun& r, std::size_t z, bool groundwater) const;
    void EndRun(const ZoneRun& r, bool groundwater);
    // The demand of every cell, into "irrigation_amounts" and the zone sums.
    void ComputeDemand();
    // The surface-water supply of the subbasins: reservoir shares, river withdrawals and supply
    // ratios; tells whether water is short.
    bool SupplySurfaceWater();
    // Lowers the discharge of a riverflow table entry by D mm over the subbasin u.
    void LowerRiverflow(int entry, double D, int u);
    // The surface-water amounts rescaled when water is short, the tracer concentrations of the
    // arriving water and the precipitation plus irrigation.
    void ArriveAtSurface(bool rescale);
    void MixTracers(long i, long j, int z, int origin, float a, float P, double w);

    irrigationinfo* irrigationtable = nullptr;
    int ntypes = 0;
    std::string gwstatfile;
    std::string swstatfile;
    int gwstatcode = 0;
    int swstatcode = 0;

    FloatMatrix* precipitation = nullptr;
    const FloatMatrix* codes = nullptr;
    const FloatMatrix* maxpumping = nullptr;
    FloatMatrix* amounts = nullptr;
    const FloatMatrix* sb1 = nullptr;
    const FloatMatrix* sblow = nullptr;
    const FloatMatrix* sbhigh = nullptr;
    const FloatMatrix* rootdepth1 = nullptr;

    // Zone records 0..n: the two statistics' own copies and the withdrawal table.
    std::vector<zoneinfo> gwzones;
    std::vector<zoneinfo> swzones;
    std::vector<zoneinfo> withdrawals;
    std::unique_ptr<zonalstatistic> gwstat;
    std::unique_ptr<zonalstatistic> swstat;

    riverflow_table* riverflow = nullptr;
    Qg* qg = nullptr;
    ZoneArrays* maxirrig = nullptr;
    ZoneArrays* maxirrigreservoirs = nullptr;
    RoutingTarget* routingtarget = nullptr;
    ZoneArrays* abfrel = nullptr;

    // Per tracer 1..n the soil model's storage concentration (the groundwater's concentration).
    std::vector<const FloatMatrix*> soilconc;

    // Work values of a step: the rules of the table positions, per subbasin 0..n the demand and
    // the reservoir share, and whether a valid cell has a zone value of 0 or less (such cells
    // count in the demand sums but not in the rescaled ones).
    std::vector<Rule> rules;
    std::vector<double> demand;
    std::vector<float> reservoirshare;
    bool belowzero = false;
};
