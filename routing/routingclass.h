#pragma once
// One routing description: an outlet subbasin with the channels that bring water to it (OL
// tributaries, SUMTRIB joins, ZL inflows), the abstractions (AL) and the reservoirs (SP) at its
// outlet. Elements are numbered in parse order: channels 1..n_ol the OL tributaries, then the
// SUMTRIB channels, then the ZL inflow channels; then the abstractions and the reservoirs. The
// ZL, AL and SP arrays run over 1..their count (the element number less the kinds before it).
//
// Every channel gets a water-level/discharge table (wqtab) from its ten channel values.

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/ControlFile.h"
#include "framework/ModelDate.h"
#include "framework/ZoneArrays.h"
#include "framework/memory_handling.h"
#include "framework/riverflow_table.h"
#include "framework/tracerinfo.h"
#include "framework/zoneinfo.h"

class StorageReader;

// The water-level/discharge table of one channel. Row arrays have (int)nint + 2 entries and
// use rows 1..I+1: row 1 is qmin, row I+1 is qmax.
struct wqtable {
    std::vector<float> q;       // specific discharge [l/s/km2]
    std::vector<float> q_mm;    // the same in mm per time step
    std::vector<float> Q;       // discharge [m3/s]
    std::vector<float> v;       // discharge-weighted mean velocity [m/s]
    std::vector<float> vm;      // main-channel velocity [m/s]
    std::vector<float> vf;      // flood-plain velocity [m/s]
    std::vector<float> t;       // travel time through the whole channel [h]
    float nsubch = 0;           // sub-channels, a whole number >= 1
    std::vector<float> Rm;      // hydraulic radius of the main channel [m]
    std::vector<float> Rf;      // hydraulic radius of the flood plains [m]
    std::vector<float> dm;      // water depth in the main channel [m]
    std::vector<float> df;      // water depth on the flood plains [m]
    int nstore = 0;             // delay-buffer length: (subint + largest delta) * nsubch
    std::vector<int> delta;     // translation delay of one sub-channel in sub-intervals
    std::vector<float> fpshare; // flood-plain share of the discharge
    std::vector<int> lastpos;   // per sub-channel 0..nsubch+1
    std::vector<std::vector<float>> subchannel;  // per tracer index, over 0..nsubch+1
    std::vector<float> qvzuq;   // flood-plain share of each sub-channel's last outflow
    FloatMatrix Qaus;           // [0..nsubch+1][0..subint+1] last outflow per sub-interval
};

// One reservoir: its rule of outflow over stored volume and its content.
struct reservoirrecord {
    int npoints = 0;
    double vmax = 0;                 // the last rule volume
    std::vector<double> content;     // [0] volume in m3, [t] concentration
    double outflow = 0;              // m3/s
    std::vector<double> rulevolume;  // 1..npoints
    std::vector<double> ruleoutflow;
    std::vector<double> ruleslope;   // 1..npoints-1
};

// The arrays that the routing model shares with its descriptions: [tracer][slot] rows, the
// sub-interval input as [tracer][sub-interval][slot].
using SlotRows = std::vector<std::vector<std::vector<float>>>;

class routingclass : public memory_handling {
public:
    static constexpr int kModeConstant = 1;
    static constexpr int kModeIntern = 3;
    static constexpr int kModeExtern = 4;
    static constexpr long kBufferBytes = 262143;
    // The longest delay history a channel may have (positions per substance and subbasin, 40 MB
    // of floats): far beyond what a real channel needs, and it bounds the sub-channel count.
    static constexpr double kMaxDelayPositions = 1e7;

    // status: 0, 1 after an allocation failure, 103 after any other exception.
    routingclass(int& status, std::ostream& log, int nsub, int n_ol, int n_sumtrib, float dt, float tg_area,
                 float tg_factor, int n_amp, int n_zl, int n_al, int n_sp, int tg_code, ZoneArrays* abfrel,
                 const int* codemap, int ntr, tracerinfo* tracers);
    ~routingclass() override;

    // A ZL inflow: mode 1 constant (discharge in m3/s), 3 intern, 4 extern (file positioned so that
    // the row of the start date is the next one read).
    virtual void SetInflow(int element, int code, int mode, const std::string& filename, long firstrow,
                           float discharge, int column, long year, long month, long day, long hour);
    // An AL abstraction: mode 3 intern, 4 extern (its output file is created with its header).
    virtual void SetAblaufModus(int element, int code, int mode, const std::string& filename,
                                const std::string& unit, float threshold, float fraction, float maximum, int subint);
    // An SP reservoir: values holds V0 and C0 of tracers 1..9; its output file is created.
    virtual void SetReservoir(int element, int code, const double* values, const std::string& filename, int subint);
    virtual void ReadReservoirRules(ControlFile& file);
    // Area shares of the channels and of the outlet in abfrel; may correct tg_area.
    virtual void CheckAreas();
    virtual void FindSection(ControlFile& file, const std::string& text);

    // Channel r and its water-level/discharge table. members: SUMTRIB member codes, [0] the count.
    virtual void SetChannel(int r, int code, const std::vector<int>& members, int subint, int fc2flag, float kh,
                            float kv, float width_m, float width_f, float depth_m, float kst_m, float kst_f,
                            float slope, float length, float area, float qmin, float qmax, float nint);
    // Fixed-point iteration of v = k * R^(2/3) * sqrt(slope) on a rectangle of width b.
    virtual void SolveManningStrickler(float Q, float b, float& depth, float& R, float& v, float k, float sqrtslope,
                                       float tolerance, int limit);
    // Table row 1..I+1 of channel r for a discharge x in mm per time step.
    virtual int FindTableIndex(int r, float x) const;
    // The same row, found among the discharges at which the row rises; only a discharge close
    // to one of them takes the logarithm.
    int TableRow(int r, float x) const;
    // Writes "wq_table.NNN" / "wq_tabZL.NNN" of every channel into the working directory.
    virtual void WriteWqTables();
    virtual void SetMaxIrrigArrays(ZoneArrays* maxirrig, ZoneArrays* maxirrigfromreservoirs);
    // Prints the release trace, appends the rows still buffered and frees the description.
    virtual void ReleaseDescription();
    // The description's block of the storage content file: its channel-input histories, the
    // last outflows of its sub-channels, its riverflow_table records and reservoir contents.
    virtual void WriteStorageBlock(std::string& out) const;
    // Reads the block back into the state; a label that disagrees with the set-up is error 71.
    virtual void ReadStorageBlock(StorageReader& in, const std::string& filename);
    // The last delay-history position of every sub-channel, which the storage content file does
    // not hold: one line per channel, "subbasin code, channel, positions". Error 71 when the
    // lines do not fit the set-up or a position lies outside the channel's history.
    void WriteDelayPositions(std::string& out) const;
    void ReadDelayPositions(StorageReader& in, const std::string& filename);

    // The run. Slots are subbasin indices 1..nsub and nsub + inflow code.
    // Keeps the shared arrays, sets the inflow slots of constant inflows and gives every channel
    // input its delay history, filled with the current input (or, with flow control 2, the
    // observed value of its column).
    virtual void BindFlowArrays(ZoneArrays* input, SlotRows* subinterval, SlotRows* history,
                                const std::vector<std::vector<float>>* window, const std::vector<int>* columnmap);
    // Outflows, flood-plain shares and last history positions of every sub-channel from the input.
    virtual void InitChannelState();
    // One step from the channel inputs to the outlet; a month below 1 is a warm-up pass.
    virtual void RouteTimeStep(long year, long month, long day, long hour);
    // This step's record of every extern inflow into its slot of the routing input.
    virtual void ReadInflows(ZoneArrays& input, long year, long month, long day, long hour);
    virtual void InitRiverflowEntries(riverflow_table* table, int index);
    virtual void UpdateRiverflowTable();
    virtual void LinkWithdrawalTable(zoneinfo* table) { withdrawals = table; }
    // (|wa| a + |wb| b) / (|wa| + |wb|), 0 when both weights are 0.
    static double MixWeighted(double a, double b, double wa, double wb);
    // The largest of series[1..subint].
    float LargestOfSubintervals(const std::vector<float>& series) const;
    // The larger of value and the largest delay-buffer length of the channels.
    int LargerDelay(int value) const { return std::max(value, LargestStore()); }
    double GetTotalAbstraction() const { return totalabstraction; }
    // Output rows: the date and ntr + 1 values; a full buffer is appended to its file first.
    virtual void BufferReservoirRow(int k, const std::vector<double>& values, long year, long month, long day,
                                    long hour);
    virtual void BufferAbstractionRow(int k, const std::vector<float>& values, long year, long month, long day,
                                      long hour);
    // Append the buffered rows to the file and empty the buffer; a flag below 1 does nothing.
    virtual void FlushReservoirFile(int flag, int k);
    virtual void FlushAbstractionFile(int flag, int k);
    long ReservoirRowCount(int k) const { return sprowcount[static_cast<std::size_t>(k)]; }
    long AbstractionRowCount(int k) const { return alrowcount[static_cast<std::size_t>(k)]; }
    const reservoirrecord& ReservoirState(int k) const { return reservoirs[static_cast<std::size_t>(k)]; }
    const wqtable& ChannelState(int r) const { return wqtab[static_cast<std::size_t>(r)]; }

    int GetTgCode() const { return tg_code; }
    float GetTgArea() const { return tg_area; }
    float GetTgFactor() const { return tg_factor; }
    int ChannelCount() const { return n_ol + n_sumtrib + n_zl; }
    int GetOlCount() const { return n_ol; }
    int GetSumtribCount() const { return n_sumtrib; }
    int GetZlCount() const { return n_zl; }
    int GetAlCount() const { return n_al; }
    int GetSpCount() const { return n_sp; }
    // The abstraction and reservoir files it writes and the inflow files it reads.
    void ListRunFiles(std::vector<std::string>& written, std::vector<std::string>& read) const;
    // The channel tables that WriteWqTables wrote (a failure there only is reported).
    void ListTableFiles(std::vector<std::string>& written) const;
    int GetSubint() const { return subint; }
    // The largest delay-buffer length over the channels (0 without channels).
    int LargestStore() const;
    const wqtable& Table(int r) const { return wqtab[static_cast<std::size_t>(r)]; }
    float ChannelArea(int r) const { return chanarea[static_cast<std::size_t>(r)]; }
    int ChannelCode(int r) const { return chancode[static_cast<std::size_t>(r)]; }
    const std::vector<int>& Members(int r) const { return members[static_cast<std::size_t>(r)]; }
    float ChannelWeight(int r) const { return chanweight[static_cast<std::size_t>(r)]; }
    float StorageFactorMain(int r) const { return cm[static_cast<std::size_t>(r)]; }
    float StorageFactorFlood(int r) const { return cf[static_cast<std::size_t>(r)]; }
    int InflowCode(int k) const { return zlcode[static_cast<std::size_t>(k)]; }
    int InflowMode(int k) const { return zlmode[static_cast<std::size_t>(k)]; }
    float InflowValue(int t, int k) const { return zlinflow[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]; }
    const Date& ExternDate() const { return externdate; }
    // The extern inflow file of ZL k (null unless extern).
    ControlFile* InflowFile(int k) const { return zlfiles[static_cast<std::size_t>(k)].get(); }
    int AbstractionCode(int k) const { return alcode[static_cast<std::size_t>(k)]; }
    int AbstractionMode(int k) const { return almode[static_cast<std::size_t>(k)]; }
    float AbstractionThreshold(int k) const { return althreshold[static_cast<std::size_t>(k)]; }
    float AbstractionMaximum(int k) const { return almax[static_cast<std::size_t>(k)]; }
    long AbstractionCapacity(int k) const { return alcapacity[static_cast<std::size_t>(k)]; }
    const reservoirrecord& Reservoir(int k) const { return reservoirs[static_cast<std::size_t>(k)]; }
    int ReservoirCode(int k) const { return spcode[static_cast<std::size_t>(k)]; }
    long ReservoirCapacity(int k) const { return spcapacity[static_cast<std::size_t>(k)]; }
    bool HasOutletSeries() const { return !outletseries.empty(); }

    // m3/s to mm per step over an area A in km2, and back.
    float ToMillimetres(float x, float area) const { return static_cast<float>(x * 0.06 * dt / area); }
    float ToCubicMetres(float x, float area) const { return static_cast<float>(x * area * 16.6666667 / dt); }

protected:
    std::ostream& LogStream() const override { return log; }

    // Creates an output file ("w") with its three header lines; false when it cannot be created.
    bool CreateSeriesFile(const std::string& name, const char* kind, int code, const char* unit) const;
    void AllocateOutletSeries(int subint);
    [[noreturn]] void RuleEndOfFile(int k) const;
    // Stops the set-up with error 17: channel r cannot be routed, for the reason given.
    [[noreturn]] void ChannelError(int r, const std::string& reason) const;

    // The row of channel c for a discharge q in l/s/km2.
    int RowOfDischarge(std::size_t c, float q) const;
    // The discharges (as bit patterns of positive floats) from which channel r's row is 2..I+1.
    void FindRowThresholds(int r);
    // Asks the caches for what channel j's routing will touch: its delay history rows and the
    // state of its sub-channels. Between two steps the state of all channels leaves the caches.
    void PrefetchChannel(int j) const;
    // The per-sub-interval decay factor of tracer k over a delay of d sub-intervals.
    double SubintervalDecay(int k, int d) const;

    // The channel j's input slot: nsub + inflow code for a ZL channel, else its subbasin index.
    int ChannelSlot(int j) const;
    // Slots of a tributary channel in order: its members, then its own subbasin.
    template <class F>
    void ForTributarySlots(int j, F&& f) const;
    // Sub-channel s of channel j routes the channel series through the delay history rows in
    // historyrow.
    void RouteSubchannel(int j, int s);
    void RouteReservoirs(bool init, long year, long month, long day, long hour);
    void Abstract(bool init, long year, long month, long day, long hour);
    // The storage pieces of channel j for slot z (history, sub-channels, riverflow record) and
    // their reader; number is the channel's "local tributary" label.
    void WriteHistoryPiece(std::string& out, int j, int z, const char* label, bool lineend) const;
    void WriteSubchannelPiece(std::string& out, int j, int number) const;
    void WriteRiverPiece(std::string& out, int z) const;
    void ReadHistoryPiece(StorageReader& in, const std::string& filename, int& position, int j, int z) const;
    void ReadSubchannelPiece(StorageReader& in, int& position, int j);
    void ReadRiverPiece(StorageReader& in, int& position, int z);
    // Appends text to a file ("a+") with Ctrl-C held off; false when it cannot be opened or written.
    static bool AppendText(const std::string& path, const std::string& text);

    // Settings.
    std::ostream& log;
    int ntr = 0;
    tracerinfo* tracers = nullptr;
    riverflow_table* riverflow = nullptr;
    float tg_area = 0;
    float tg_factor = 0;
    int nsub = 0;
    int tg_code = 0;
    int n_ol = 0, n_sumtrib = 0, n_amp = 0, n_sp = 0, n_zl = 0, n_al = 0;
    float dt = 0;
    int subint = 0;
    int fc2flag = 0;
    ZoneArrays* abfrel = nullptr;
    const int* codemap = nullptr;
    ZoneArrays* maxirrig = nullptr;
    ZoneArrays* maxirrigfromreservoirs = nullptr;
    zoneinfo* withdrawals = nullptr;

    // Links bound by the routing model.
    ZoneArrays* input = nullptr;
    SlotRows* subinput = nullptr;
    SlotRows* history = nullptr;
    const std::vector<std::vector<float>>* window = nullptr;
    const std::vector<int>* columnmap = nullptr;
    double totalabstraction = 0;

    // Step working values.
    std::vector<double> tracersum, tracerwork;
    std::vector<float> abstraction, abstractionsum, tracervalue;

    // Channels 0..n_ol+n_sumtrib+n_zl.
    std::vector<int> chancode;
    std::vector<std::vector<int>> members;  // SUMTRIB rows: [0] count, [1..count] codes
    std::vector<float> cf, cm;
    std::vector<float> chanweight;  // over 0..n_ol+n_sumtrib+n_amp+n_zl
    std::vector<float> width_m, width_f, kst_m, kst_f, depth_m, sqrt_slope, chanlength;
    std::vector<float> chanarea, logstep;
    std::vector<float> qmin, qmax, nint;
    std::vector<wqtable> wqtab;
    std::vector<std::vector<std::int32_t>> rowthresholds;  // per channel, rows 2..I+1
    double tolitres = 0;  // mm per step to l/s/km2
    // Per tracer index and delay 0..the longest of the tables: the per-sub-interval decay factor.
    std::vector<std::vector<double>> decaybydelay;
    std::vector<float*> historyrow;  // per tracer index: the delay history of the channel routed
    // Per tracer index, over sub-intervals 0..subint.
    std::vector<std::vector<float>> outletseries, channelseries;

    // Reservoirs 1..n_sp.
    std::vector<int> spcode;
    std::vector<reservoirrecord> reservoirs;
    std::vector<std::string> spfile;
    std::vector<std::vector<double>> sprows;  // rows 0..capacity of ntr + 5 values
    std::vector<long> spcapacity, sprowcount, spvalues;

    // Inflows 1..n_zl.
    std::vector<int> zlcode, zlmode;
    std::vector<std::string> zlfile;
    std::vector<int> zlcolumn;
    std::vector<long> zlfirstrow;
    std::vector<std::unique_ptr<ControlFile>> zlfiles;
    std::vector<std::vector<float>> zlinflow;  // [0..ntr][1..n_zl]
    std::string zlline;
    Date externdate;

    // Abstractions 1..n_al.
    std::vector<int> alcode, almode;
    std::vector<std::string> alfile;
    std::vector<std::string> tablefiles;  // written by WriteWqTables
    std::vector<float> alfraction, althreshold, almax;
    std::vector<int> alunitm3s;  // 1: threshold and maximum were given in m3/s
    std::vector<std::vector<float>> alrows;  // rows 0..capacity of ntr + 5 values
    std::vector<long> alcapacity, alrowcount, alvalues;
};
