#pragma once
// Routing of subbasin discharge through channels and reservoirs (section [routing_model]).
// The constructor does the whole set-up: one routing description (routingclass) per "TG"
// block of the section with the water-level/discharge table of every channel, routing's own
// tracer statistics, the routed-discharge statistic, the observed discharge file and the
// arrays handed to irrigation. Switched off, every operation does nothing and every getter
// returns none, except ReadRoutingStorage, which checks a storage file whatever the flow
// control. Every step routes the soil model's runoff (Qg) through the descriptions in file
// order, compares it with the observed discharge and writes the routed-discharge statistic.

#include <memory>
#include <string>
#include <vector>

#include "framework/ControlFile.h"
#include "framework/ZoneArrays.h"
#include "framework/riverflow_table.h"
#include "framework/routstatistic.h"
#include "framework/teilmodellklasse.h"
#include "routing/RoutingTarget.h"
#include "routing/routingclass.h"

class AtomicFile;

class abflussmodellklasse : public teilmodellklasse {
public:
    // settings carry the soil model's zone set, and the start date in place of the end date.
    abflussmodellklasse(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity,
                        const std::string& name, const SubmodelSettings& settings, int ntracers, tracerinfo* table);
    ~abflussmodellklasse() override;

    // Occurrences of text in line, overlapping ones included ("OO" in "OOO" counts 2).
    virtual int CountOccurrences(const std::string& line, const std::string& text) const;
    virtual void SetTotalRunoffArrays(Qg* runoff);
    virtual void RouteInitialDischarges();
    virtual void LinkWithdrawalTable(zoneinfo* withdrawals);
    virtual void SetRiverflowTable(riverflow_table* table);
    // Reads the routing part of the storage file; none as name reads nothing.
    virtual void ReadRoutingStorage(const std::string* filename, int readmode);
    // Creates the storage file (the kept name, else "storage.ftz") and writes the routing part.
    // With a shared output the part goes into it for the end of run to put in place with the
    // parts after it; without one the file is put in place at once.
    virtual void WriteRoutingStorage();
    // The file beside the storage content file that carries the sub-channels' delay positions.
    static std::string DelayPositionFile(const std::string& storage);
    // Writes the delay positions that the last WriteRoutingStorage gathered (none: nothing).
    void WriteDelayPositionFile(const std::string& mark);
    void SetStorageOutput(AtomicFile* output) { storageoutput = output; }
    // Appends the rows buffered for the reservoir and abstraction files, which the release
    // writes otherwise: for a run that ends with an error.
    void FlushRowFiles();
    virtual ZoneArrays* GetMaxIrrig();
    virtual ZoneArrays* GetMaxIrrigFromReservoirs();
    virtual RoutingTarget* GetRoutingTarget();
    virtual ZoneArrays* GetAbfrel();
    // The unit of the routed-discharge values from now on: 1 m3/s, any other value mm per step.
    virtual void SetDischargeUnit(int unit);
    // Routing's own tracer set-up, called by the constructor: decay factors per step and per
    // sub-interval, and one concentration statistic per tracer.
    void InitTracers(int& status, int ntracers, tracerinfo* table, std::vector<statinfo>* reg, int capacity) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    virtual void FlushBuffers();
    void ReleaseMemory() override;

    // The set-up as it stands, for inspection.
    int DescriptionCount() const { return static_cast<int>(descriptions.size()) - 1; }
    const routingclass& Description(int i) const { return *descriptions[static_cast<std::size_t>(i)]; }
    int GetObservedColumnCount() const { return observedcolumns; }
    int GetObservedErrors() const { return observederrors; }
    // The abstraction and reservoir files of its descriptions (the statistics and storage file
    // apart), and the observed discharge and inflow files it reads.
    void ListRunFiles(std::vector<std::string>& written, std::vector<std::string>& read) const;
    // The channel tables written at start-up.
    void ListTableFiles(std::vector<std::string>& written) const;
    int GetFlowControl2Flag() const { return fc2flag; }
    int GetLargestDelay() const { return largestdelay; }
    float ObservedValue(int row, int column) const {
        return window[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
    const Date& NextRowDate() const { return nextrowdate; }
    // The routing input: [tracer][slot], slots 1..nsub and nsub + inflow code.
    const ZoneArrays& RoutingInput() const { return routinginput; }
    const routstatistic::Accumulators& LinearAccumulators() const { return efflin; }
    const routstatistic::Accumulators& LogarithmicAccumulators() const { return efflog; }
    int GetStepCounter() const { return stepcounter; }
    // The number of warm-up passes: the summed largest whole-hour travel times in steps, at least 1.
    int WarmUpPasses() const;
    // Bounds of line 3 and of the warm-up's work, far beyond what any basin needs.
    static constexpr float kMaxTableIntervals = 10000;
    static constexpr long long kMaxSubintervals = 10000;
    static constexpr double kMaxWarmUpHours = 87600;
    static constexpr double kMaxWarmUpCells = 2e10;

private:
    void SetUp(int ntracers, tracerinfo* table);
    void ReadPositionalValues();
    void FirstPass();
    void SecondPass();
    // Reads one line of the description list; false at the end of the file, error 40 for a
    // line without its line end or longer than the buffer.
    bool ReadDescriptionLine(std::string& line);
    void ParseDescription(const std::string& text);
    void CheckStructure() const;
    double WarmUpPassCount() const;
    // Stops the set-up with error 17 when the warm-up would route more than 10 years or move
    // more than kMaxWarmUpCells delay positions.
    void CheckWarmUp() const;
    void CreateStatistic();
    void OpenObservedFile();
    // Advances the observed window by one row.
    void AdvanceObservedWindow();
    // The observation of a step (0 = the start date's) into a window row: the values of the row
    // of its date, zeros when the file has none; rows between steps are read over. At start-up
    // values and dates that cannot be read count as errors; during the run the values stand as 0.
    // True when the file ended in this read (or before it).
    bool ReadObservedRow(std::vector<float>& row, long step, bool startup);
    // The date of the next row into nextrowdate; false at the end of the data. A date that does
    // not exist or does not come after the row before stops with 36.
    bool ReadObservedDate();
    // Minutes of a step's date and of a row's date on one scale.
    double StepMinutes(long step) const;
    static double RowMinutes(const Date& d);
    void CompareWithObserved();
    void WriteStatistics(long hour, long day, long month, long year);
    void PrepareWithdrawals();
    void PropagateDemands();
    void CopyIntoSubintervals();

    // A subbasin code of the zone set.
    bool IsSubbasin(long code) const;
    int IndexOf(int code) const { return zonecodemap[code]; }
    void AddTributary(int code, int outletindex);
    void CheckTributaryCode(int code, int outlet, int element) const;

    Qg* qg = nullptr;
    ZoneArrays routinginput;
    zoneinfo* withdrawaltable = nullptr;
    riverflow_table* riverflow = nullptr;
    std::string storagefile;
    AtomicFile* storageoutput = nullptr;
    void ReadDelayPositions(const std::string& path);
    std::string delaypositions;     // the text of the delay-position file, until it is written
    std::string delaypositionfile;  // its path; empty when there is nothing to write

    std::vector<std::unique_ptr<routingclass>> descriptions;  // 1..count
    int ndescriptions = 0;
    int tot_ol = 0, tot_amp = 0, tot_sumtrib = 0, tot_zl = 0, tot_al = 0, tot_sp = 0;
    float qmin = 0, qmax = 0, nint = 0;
    int subint = 0;
    std::string qstatfile;
    int qstatcode = 0;
    std::string observedfile;
    int ncolumnpairs = 0;
    std::vector<int> columnmap;          // 0..nsub
    std::vector<int> columnpaircodes;    // 1..ncolumnpairs
    std::vector<int> columnpaircolumns;  // 1..ncolumnpairs
    int rsqoffset = 0;
    int fc2flag = 0;
    RoutingTarget routingtarget;
    ZoneArrays abfrel;
    ZoneArrays maxirrig;
    ZoneArrays maxirrigreservoirs;
    std::vector<int> members;  // SUMTRIB member buffer: [0] count
    routstatistic::Accumulators efflin;
    routstatistic::Accumulators efflog;
    std::vector<std::vector<std::vector<float>>> delayhistory;       // [tracer][slot] rows, bound later
    std::vector<std::vector<std::vector<float>>> subintervalinput;   // [tracer][sub-interval][slot]
    int largestdelay = 0;
    std::vector<zoneinfo> qstatzones;  // the statistic's own records 0..nsub
    std::unique_ptr<routstatistic> qstat;
    int qstatindex = -1;
    int dischargeunit = 0;
    std::unique_ptr<ControlFile> observed;
    int observedcolumns = 0;
    std::vector<std::vector<float>> window;  // rows 0..20, columns 1..count
    Date nextrowdate;       // the date of the next unread row
    bool observedrows = false;  // a row's date was read
    bool observedended = false;  // no row is left
    long windowstep = 0;    // the step whose observation row 20 holds
    int observederrors = 0;
    Date runend;            // the run's last step (the end date holds the start here)
    int stepcounter = 0;
    // Inflow codes in use over all descriptions (1..total ZL count): 1 used, 3 intern.
    std::vector<int> inflowcodes;
    struct InternAbstraction {
        int code;
        int tg;
    };
    std::vector<InternAbstraction> internabstractions;
    int nexttributary = 1;
};
