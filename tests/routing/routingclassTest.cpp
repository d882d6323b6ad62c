// One routing description on its own: channel tables, table look-up, extern inflow
// positioning, reservoir rules and the area shares.

#include "routing/routingclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestModelObject.h"

namespace {

// Subbasins 1..n with the given relative areas of a basin of total km2.
struct Basin {
    // Row 0 holds each subbasin's share of the basin, counted from 1, with the total in km2 at
    // index 0. Row 1 starts at 1 throughout and takes a description's factor when CheckAreas runs.
    ZoneArrays abfrel;
    std::vector<int> codemap;
    // A description is handed this log, the address of abfrel and the buffer of codemap. The Basin
    // therefore has to outlive its descriptions, and codemap must not be resized once one exists.
    std::ostringstream log;

    Basin(double total, const std::vector<float>& shares) {
        abfrel.assign(2, std::vector<float>(shares.size() + 1, 1.0f));
        abfrel[0][0] = static_cast<float>(total);
        codemap.assign(shares.size() + 1, 0);
        for (std::size_t i = 0; i < shares.size(); ++i) {
            abfrel[0][i + 1] = shares[i];
            codemap[i + 1] = static_cast<int>(i + 1);
        }
    }

    // Builds the description of outlet tg with nol channels, nzl inflows, nal abstractions and nsp
    // reservoirs. The setters called on it afterwards count their first argument through these
    // groups in that order, while the accessors count within a group: with nol = 1 the first
    // abstraction is set at position 2 and read as AbstractionThreshold(1).
    std::unique_ptr<routingclass> Description(int tg, float area, float factor, int nol, int nzl, int nal, int nsp,
                                              int ntr = 0, tracerinfo* tracers = nullptr) {
        // Starts at a value that is not success, so a constructor that leaves the status alone
        // fails the check below.
        int status = -1;
        auto d = std::make_unique<routingclass>(status, log, static_cast<int>(codemap.size()) - 1, nol, 0, 1440.0f,
                                                area, factor, 0, nzl, nal, nsp, tg, &abfrel, codemap.data(), ntr,
                                                tracers);
        EXPECT_EQ(status, 0);
        return d;
    }
};

const std::vector<int> kNoMembers(10, 0);

// A channel with one subinterval per step, an area of 10 km2 and a discharge table from 1 to 1000
// l/s/km2 in nint intervals. Tests that need another area, delay or number of subintervals call
// SetChannel themselves.
void StandardChannel(routingclass& d, int r, int code, float nint = 10) {
    d.SetChannel(r, code, kNoMembers, 1, 0, 1, 1, 10, 50, 5, 30, 20, 0.001f, 1000, 10, 1, 1000, nint);
}

}  // namespace

TEST(RoutingDescription, FindTableIndexAnswersTheRowAboveEachTabledDischarge) {
    Basin b(10, {1});
    auto d = b.Description(1, 10, 1, 0, 1, 0, 0);
    StandardChannel(*d, 1, 1);
    const wqtable& w = d->Table(1);
    // Ten intervals have eleven limits, and index 0 is not a table row, which makes twelve
    // entries.
    ASSERT_EQ(w.q.size(), 12u);
    // x mm per day that gives the specific discharge q in l/s/km2.
    auto mm = [](double q) { return static_cast<float>(q * 1440 / 16666.668); };
    // Discharges outside the table are held to its ends: 0 and 0.5 lie below the minimum of 1 and
    // give row 1, 1001 lies above the maximum and gives row 11.
    EXPECT_EQ(d->FindTableIndex(1, 0), 1);
    EXPECT_EQ(d->FindTableIndex(1, mm(0.5)), 1);
    EXPECT_EQ(d->FindTableIndex(1, mm(1001)), 11);
    // A discharge belongs to the highest row that does not exceed it. The 0.1 % on either side
    // keeps the test off the limit itself, where the conversion to float mm could round to either
    // row.
    for (int k = 2; k <= 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d->FindTableIndex(1, mm(w.q[static_cast<std::size_t>(k)] * 1.001)), k);
        EXPECT_EQ(d->FindTableIndex(1, mm(w.q[static_cast<std::size_t>(k)] * 0.999)), k - 1);
    }
}

// The quick look-up gives the row of the logarithm for every discharge: across the table, at
// every float around each tabled discharge, and for the values outside it.
TEST(RoutingDescription, TableRowAgreesWithFindTableIndex) {
    // Covers a whole number of intervals, a fractional one whose first row lies above the minimum,
    // and a dense table whose neighbouring rows lie close together.
    for (const float nint : {10.0f, 10.5f, 200.0f}) {
        SCOPED_TRACE(nint);
        Basin b(10, {1});
        auto d = b.Description(1, 10, 1, 0, 1, 0, 0);
        StandardChannel(*d, 1, 1, nint);
        const wqtable& w = d->Table(1);
        // Values for which a logarithm is undefined, infinite or far outside the table. The two
        // look-ups have to agree on these too, including NaN.
        std::vector<float> xs = {0.0f, -1.0f, 1e-30f, 1e30f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
        // Grows by 0.1 % a step, so the ten decades get about 23000 values spaced evenly on a
        // logarithmic scale.
        for (float x = 1e-6f; x < 1e4f; x *= 1.001f) xs.push_back(x);
        for (std::size_t k = 1; k < w.q_mm.size(); ++k) {
            // Goes 6000 floats down from the tabled value and then 12000 up, so that i = 0 falls
            // on the tabled value itself.
            float x = w.q_mm[k];
            for (int i = 0; i < 6000; ++i) x = std::nextafter(x, 0.0f);
            // Every float next to it, every 50th out to beyond the margin of the quick look-up.
            for (int i = -6000; i < 6000; ++i, x = std::nextafter(x, 1e30f))
                if (std::abs(i) <= 100 || i % 50 == 0) xs.push_back(x);
        }
        // Differences are counted rather than asserted one by one, so a broken look-up reports a
        // single number per table and not thousands of failures.
        int differ = 0;
        for (const float x : xs) differ += d->TableRow(1, x) != d->FindTableIndex(1, x) ? 1 : 0;
        EXPECT_EQ(differ, 0);
    }
}

TEST(RoutingDescription, FractionalIntervalCountStartsAboveQmin) {
    Basin b(10, {1});
    auto d = b.Description(1, 10, 1, 0, 1, 0, 0);
    StandardChannel(*d, 1, 1, 10.5f);
    const wqtable& w = d->Table(1);
    // With 10.5 intervals the rows are laid out downwards from the maximum: row 11 is 1000 and ten
    // whole intervals below it is row 1, at 1000^(0.5/10.5), about 1.39. The half interval left
    // over down to the minimum of 1 gets no row.
    ASSERT_EQ(w.q.size(), 12u);  // rows 1..11
    EXPECT_NEAR(w.q[11], 1000, 0.01);
    EXPECT_NEAR(w.q[1], std::pow(1000.0, 0.5 / 10.5), 1e-4);
    EXPECT_EQ(d->FindTableIndex(1, 1e6f), 11);
}

// A row holds year, month, day and hour in its first four fields and the discharge in the sixth.
// SetInflow looks for the row of the start date, takes its discharge and leaves the file so that
// the same row is read again by the first step.
TEST(RoutingDescription, ExternInflowIsPositionedAtTheStartDate) {
    struct Case {
        const char* name;
        std::string file;
        // Line number of the first data row, counted from 1, so 2 skips one heading line.
        long firstrow;
        long year;
        int error;
        std::string next;  // the row read next
        float discharge;
    };
    const Case cases[] = {
        {"start date as first data row", "q in m3/s\n2000 1 1 1 9 4.5\n2000 1 1 2 9 5.5\n", 2, 2000, 0,
         "2000 1 1 1 9 4.5\n", 4.5f},
        {"start date further down", "2000 1 1 1 9 4.5\n2000 1 1 2 9 5.5\n2000 1 1 3 9 6.5\n", 1, 2000, 0,
         "2000 1 1 3 9 6.5\n", 6.5f},
        {"two-digit year", "head\n99 1 1 1 9 2\n", 2, 1999, 0, "99 1 1 1 9 2\n", 2},
        {"start date as last line", "head\n2000 1 1 1 9 4.5", 2, 2000, 39, "", 0},
    };
    // Start hour of each case, in the order of cases. The second case starts at hour 3 and so has
    // to pass over two rows.
    const long hour[] = {1, 3, 1, 1};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before SetInflow opens the file.
        std::ofstream("inflow.txt") << c.file;
        Basin b(10, {1});
        auto d = b.Description(1, 10, 1, 0, 1, 0, 0);
        int error = 0;
        try {
            d->SetInflow(1, 1, routingclass::kModeExtern, "inflow.txt", c.firstrow, 0, 6, c.year, 1, 1, hour[i]);
        } catch (int e) {
            error = e;
        }
        // Has to stand before the continue below, or the cases after a failing one would get the
        // wrong hour.
        ++i;
        EXPECT_EQ(error, c.error) << b.log.str();
        if (error != 0) continue;
        std::string line;
        // The row comes back whole with its line end, which shows that the search did not use it
        // up.
        ASSERT_TRUE(d->InflowFile(1)->ReadLine(line));
        EXPECT_EQ(line, c.next);
        EXPECT_EQ(d->InflowValue(0, 1), c.discharge);
        // The description keeps the full year even where the file has two digits: 99 in the row,
        // 1999 here.
        EXPECT_EQ(d->ExternDate().year, c.year);
    }
}

// A rule is the number of points followed by pairs of volume and outflow. Between two points the
// outflow is interpolated: a volume of 150 lies halfway from 100 to 200, so it gives 10 + 0.5 *
// (30 - 10) = 20. Above the last point the last outflow holds.
TEST(RoutingDescription, ReservoirRuleGivesTheStartOutflow) {
    struct Case {
        const char* rule;
        double volume;
        double outflow;
    };
    const Case cases[] = {
        {"1\n100 5\n", 150, 5},   // one point: its outflow above its volume
        {"1\n100 5\n", 100, 0},   // at or below it nothing
        {"3\n0 0\n100 10\n200 30\n", 150, 20},
        {"3\n0 0\n100 10\n200 30\n", 250, 30},
        {"3\n0 0\n100 10\n200 30\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        TempDir dir;
        // The number in the section name is the reservoir number given to SetReservoir, here 7,
        // and not its position in the description, which is 1.
        std::ofstream("rules.txt") << "[abstraction_rule_reservoir_7]\n" << c.rule;
        ControlFile file;
        ASSERT_TRUE(file.Open("rules.txt"));
        Basin b(10, {1});
        auto d = b.Description(1, 10, 1, 0, 0, 0, 1);
        // The first value is the volume of water at the start; the nine behind it are places for
        // tracers.
        double values[10] = {c.volume, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        d->SetReservoir(1, 7, values, "sp.txt", 1);
        EXPECT_TRUE(d->HasOutletSeries());
        d->ReadReservoirRules(file);
        EXPECT_DOUBLE_EQ(d->Reservoir(1).outflow, c.outflow);
    }
}

TEST(RoutingDescription, UpstreamOutletCarriesItsSummedShare) {
    TempDir dir;
    Basin b(10, {0.2f, 0.3f, 0.5f});
    // Subbasin 1 flows into 2, and 2 with its upstream area into 3.
    auto upper = b.Description(2, 6, 1, 1, 0, 1, 0);
    StandardChannel(*upper, 1, 1);
    // Position 2 follows the single channel. The trailing 1, 0.5 and 2 include the threshold and
    // the maximum in m3/s, which can only be turned into mm once the area is settled.
    upper->SetAblaufModus(2, 1, routingclass::kModeIntern, "", "m3/s", 1, 0.5f, 2, 1);
    auto lower = b.Description(3, 10, 2, 1, 0, 0, 0);
    StandardChannel(*lower, 1, 2);

    // Subbasins 1 and 2 hold 0.2 and 0.3 of 10 km2, so the area is 5 km2 and not the 6 given. The
    // sum 0.5 replaces the share of subbasin 2. The weights are each part's share of that area:
    // 3/5 for its own, 2/5 for the channel.
    upper->CheckAreas();
    EXPECT_EQ(b.log.str(), "Basin 2: area in contr.file: 6 <-> zone-grid 5 (adjusted to the latter)\n");
    EXPECT_FLOAT_EQ(b.abfrel[0][2], 0.5f);
    EXPECT_FLOAT_EQ(upper->ChannelWeight(0), 0.6f);
    EXPECT_FLOAT_EQ(upper->ChannelWeight(1), 0.4f);
    // The limits in m3/s count over the corrected area.
    EXPECT_FLOAT_EQ(upper->AbstractionThreshold(1), 1 * 0.06f * 1440 / 5);
    // A flow of 1 m3/s is 86400 m3 a day, which is 17.28 mm over 5 km2. The threshold is therefore
    // 17.28 mm and the maximum 34.56 mm; with the uncorrected 6 km2 the threshold would be 14.4
    // mm.
    EXPECT_FLOAT_EQ(upper->AbstractionMaximum(1), 2 * 0.06f * 1440 / 5);

    // Must follow the call for upper: this one reads the share of subbasin 2, which has to be the
    // summed 0.5 and no longer the 0.3 of its own. Both halves of the basin then weigh 0.5, and
    // the factor 2 of this description raises each weight to 1.
    lower->CheckAreas();
    EXPECT_FLOAT_EQ(lower->ChannelWeight(0), 1.0f);
    EXPECT_FLOAT_EQ(lower->ChannelWeight(1), 1.0f);
    EXPECT_FLOAT_EQ(b.abfrel[0][3], 1.0f);
    EXPECT_FLOAT_EQ(b.abfrel[1][3], 2.0f);
}

namespace {

// The arrays that the routing model shares with a description, over slots 1..slots.
struct Shared {
    ZoneArrays input;
    // Indexed by substance, subinterval and slot. Substance 0 is the water, tracers follow from 1,
    // and subinterval 0 stays unused.
    SlotRows sub;
    // Indexed by substance, slot and position along the delay. The rows are empty here and get
    // their length from the description once it is bound.
    SlotRows history;
    std::vector<std::vector<float>> window;
    std::vector<int> columns;
    ZoneArrays qg;  // the subbasin slots at binding, given again at every step
    int subint;
    // Slots above this number belong to inflows, whose values the description fills in itself, so
    // Step must not overwrite them.
    int nsub;

    Shared(int ntr, int slots, int subintervals, int subbasins = -1)
        : subint(subintervals), nsub(subbasins < 0 ? slots : subbasins) {
        const std::size_t nt = static_cast<std::size_t>(ntr) + 1;
        const std::size_t n = static_cast<std::size_t>(slots) + 1;
        input.assign(nt, std::vector<float>(n, 0.0f));
        sub.assign(nt, std::vector<std::vector<float>>(static_cast<std::size_t>(subint) + 1, std::vector<float>(n, 0.0f)));
        history.assign(nt, std::vector<std::vector<float>>(n));
        columns.assign(n, 0);
    }
    // Input has to be set before this call, because the channels start as if that input had been
    // flowing already. The description keeps the addresses, so the Shared object must live as long
    // as it routes; a new one can be bound to the same description afterwards.
    void Bind(routingclass& d) {
        qg = input;
        d.BindFlowArrays(&input, &sub, &history, &window, &columns);
        Spread();
        d.InitChannelState();
    }
    void Spread() {
        for (std::size_t k = 0; k < input.size(); ++k)
            for (int i = 1; i <= subint; ++i) sub[k][static_cast<std::size_t>(i)] = input[k];
    }
    // Routing puts its result into the outlet's slot of input. The subbasin slots are therefore
    // restored first, or the outflow of one step would enter the next as runoff of the outlet's
    // own subbasin. Month 0 makes it a warm-up step.
    void Step(routingclass& d, long month = 1) {
        for (std::size_t k = 0; k < input.size(); ++k)
            std::copy(qg[k].begin() + 1, qg[k].begin() + nsub + 1, input[k].begin() + 1);
        Spread();
        d.RouteTimeStep(2000, month, 1, 1);
    }
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Each value counts by its weight without the sign: weights -1 and 3 give (1 * 1 + 3 * 3) / 4 =
// 2.5. Two zero weights give 0 instead of a division by zero.
TEST(RoutingDescription, MixWeightedUsesTheWeightsMagnitudes) {
    EXPECT_EQ(routingclass::MixWeighted(1, 3, 0, 0), 0);
    EXPECT_DOUBLE_EQ(routingclass::MixWeighted(1, 3, 1, 1), 2);
    EXPECT_DOUBLE_EQ(routingclass::MixWeighted(1, 3, -1, 3), 2.5);
}

TEST(RoutingDescription, ConstantInputLeavesTheChannelUnchanged) {
    TempDir dir;
    Basin b(20, {0.5f, 0.5f});
    auto d = b.Description(2, 10, 1, 1, 0, 0, 0);
    StandardChannel(*d, 1, 1);
    d->CheckAreas();
    ASSERT_EQ(d->Table(1).nsubch, 1);
    Shared s(0, 2, 1);
    s.input[0][1] = 4;
    s.Bind(*d);
    const int lastpos = d->ChannelState(1).lastpos[1];
    for (int n = 0; n < 5; ++n) {
        s.Step(*d);
        // The outlet mixes 4 mm from the upper half of the area with 0 mm from its own half, which
        // is 2 mm. It stays so at each step, since the start state already matches the input.
        EXPECT_NEAR(s.input[0][2], 2, 1e-5);
        EXPECT_EQ(d->ChannelState(1).lastpos[1], lastpos);
        for (std::size_t p = 1; p < s.history[0][1].size(); ++p) EXPECT_NEAR(s.history[0][1][p], 4, 1e-6) << p;
    }
    EXPECT_EQ(d->GetTotalAbstraction(), 0);
}

TEST(RoutingDescription, DelayThatGrowsFillsTheGapAndOneThatShrinksOverwrites) {
    TempDir dir;
    Basin b(2000, {0.5f, 0.5f});
    auto d = b.Description(2, 2000, 1, 1, 0, 0, 0);
    const int subint = 24;
    // The values differ from StandardChannel in the subintervals, the area and the 20000, so that
    // the delays span several positions. The assertions below stop the test if the three rows no
    // longer have three different delays.
    d->SetChannel(1, 1, kNoMembers, subint, 0, 1, 1, 10, 50, 5, 30, 20, 0.001f, 20000, 1000, 1, 1000, 10);
    d->CheckAreas();
    const wqtable& w = d->Table(1);
    ASSERT_EQ(w.nsubch, 1);
    // Daily discharges (mm) at three table rows with three different delays.
    auto at = [&](int row) { return w.q_mm[static_cast<std::size_t>(row)] * 1.001f; };
    const float high = at(11), middle = at(6), low = at(2);
    const int dh = w.delta[11], dm = w.delta[6], dl = w.delta[2];
    ASSERT_LT(dh, dm);
    ASSERT_LT(dm, dl);
    // Writes the subintervals of the channel slot directly, with the last value of v repeated to
    // the end of the step. Shared::Step would spread one value over the whole step and undo this,
    // so these blocks call RouteTimeStep themselves.
    auto series = [&](Shared& s, const std::vector<float>& v) {
        for (int i = 1; i <= subint; ++i)
            s.sub[0][static_cast<std::size_t>(i)][1] = v[static_cast<std::size_t>(std::min(i, static_cast<int>(v.size())) - 1)];
    };
    {
        // Shrinks: the new values stand at the shorter delay, the older ones behind them.
        Shared s(0, 2, subint);
        s.input[0][1] = low;
        s.Bind(*d);
        std::vector<float> v(subint, high);
        // Marks the first new value. It lies beyond the last table row and so keeps the delay of
        // that row.
        v[0] = 2 * high;
        series(s, v);
        d->RouteTimeStep(2000, 1, 1, 1);
        const std::vector<float>& row = s.history[0][1];
        EXPECT_EQ(row[static_cast<std::size_t>(dh + 1)], 2 * high);
        for (int i = 2; i <= subint; ++i) EXPECT_EQ(row[static_cast<std::size_t>(dh + i)], high) << i;
        // The water that was under way at the longer delay is still there behind the 24 new
        // values; only the positions they cover were overwritten.
        EXPECT_EQ(row[static_cast<std::size_t>(dh + subint + 1)], low);
        EXPECT_EQ(d->ChannelState(1).lastpos[1], dh + subint);
    }
    {
        // Grows: the gap gets the smaller of the last value written and the first new one.
        Shared s(0, 2, subint);
        s.input[0][1] = high;
        s.Bind(*d);
        std::vector<float> v(subint, high);
        // The last value of the first step is the smallest, so it can be told from the rest. It is
        // stored with its step at delay dh, at position dh + 24, and the next shift by 24 brings
        // it to dh.
        v.back() = low;
        series(s, v);
        d->RouteTimeStep(2000, 1, 1, 1);
        series(s, {middle});
        d->RouteTimeStep(2000, 1, 1, 2);
        const std::vector<float>& row = s.history[0][1];
        // After the second shift the last value of step 1 stands at dh, the new ones from dm + 1.
        EXPECT_EQ(row[static_cast<std::size_t>(dh)], low);
        // The longer delay leaves positions dh + 1 to dm without a value. They get min(low,
        // middle) = low, so the gap is not filled with more water than either side carries.
        for (int p = dh + 1; p <= dm; ++p) EXPECT_EQ(row[static_cast<std::size_t>(p)], low) << p;
        for (int p = dm + 1; p <= dm + subint; ++p) EXPECT_EQ(row[static_cast<std::size_t>(p)], middle) << p;

    }
    {
        // A last value above the first new one: the gap gets the new one.
        Shared s(0, 2, subint);
        s.input[0][1] = high;
        s.Bind(*d);
        // The value at dh comes from the start state here, which is high. As min(high, middle) is
        // middle, the gap cannot be told from the new values, and one loop checks both.
        series(s, {middle});
        d->RouteTimeStep(2000, 1, 1, 1);
        const std::vector<float>& row = s.history[0][1];
        EXPECT_EQ(row[static_cast<std::size_t>(dh)], high);
        for (int p = dh + 1; p <= dm + subint; ++p) EXPECT_EQ(row[static_cast<std::size_t>(p)], middle) << p;
    }
}

namespace {

// A description of outlet 1 (10 km2) with only reservoirs, each with the given rule.
std::unique_ptr<routingclass> Reservoirs(Basin& b, const std::vector<double>& volumes, const std::string& rule) {
    const int n = static_cast<int>(volumes.size());
    auto d = b.Description(1, 10, 1, 0, 0, 0, n);
    std::string rules;
    for (int k = 1; k <= n; ++k) {
        double values[10] = {volumes[static_cast<std::size_t>(k - 1)], 0, 0, 0, 0, 0, 0, 0, 0, 0};
        d->SetReservoir(k, k, values, "sp" + std::to_string(k) + ".txt", 1);
        rules += "[abstraction_rule_reservoir_" + std::to_string(k) + "]\n" + rule;
    }
    std::ofstream("rules.txt") << rules;
    ControlFile file;
    EXPECT_TRUE(file.Open("rules.txt"));
    d->ReadReservoirRules(file);
    d->CheckAreas();
    return d;
}

}  // namespace

TEST(RoutingDescription, ReservoirReleasesByItsRuleAndNeverMoreThanItHolds) {
    struct Case {
        const char* rule;
        double volume;
        double outflow;
    };
    const double day = 86400;
    const Case cases[] = {
        {"3\n0 0\n1e7 10\n2e7 30\n", 5e6, 5},        // between two points
        {"3\n0 0\n1e7 10\n2e7 30\n", 1e7, 10},       // at a point: the segment below
        {"3\n0 0\n1e7 10\n2e7 30\n", 3e7, 30},       // above the last
        {"2\n1e6 1\n2e6 2\n", 5e5, 0},               // below the first
        {"2\n1e6 1\n2e6 2\n", 1e6, 0},               // at the first
        {"1\n0 100\n", 1e6, 1e6 / day},              // more than it holds: all of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        TempDir dir;
        Basin b(10, {1});
        auto d = Reservoirs(b, {c.volume}, c.rule);
        Shared s(0, 1, 1);
        s.Bind(*d);
        s.Step(*d);
        const reservoirrecord& r = d->ReservoirState(1);
        // The outflow is in m3/s and the volume in m3, so 5 m3/s takes 432000 m3 from the content
        // in a day and reaches the outlet as 43.2 mm over 10 km2. In the last case the rule asks
        // for 100 m3/s, or 8.64e6 m3, and the release is cut to the 1e6 m3 present.
        EXPECT_NEAR(r.outflow, c.outflow, 1e-9);
        EXPECT_NEAR(r.content[0], c.volume - c.outflow * day, 1e-3);
        EXPECT_NEAR(s.input[0][1], c.outflow * 0.06 * 1440 / 10, 1e-4);
        EXPECT_EQ(d->ReservoirRowCount(1), 1);
    }
}

TEST(RoutingDescription, IrrigationDebitLeavesTheLastReservoirOnly) {
    TempDir dir;
    Basin b(10, {1});
    // Both volumes lie far below the single point at 1e15, so the rule releases nothing and
    // irrigation is the sole cause of a change in content.
    auto d = Reservoirs(b, {1e6, 2e6}, "1\n1e15 0\n");
    ZoneArrays maxirrig(1, std::vector<float>(2, 0.0f)), fromreservoirs(1, std::vector<float>(2, 0.0f));
    std::vector<zoneinfo> withdrawals(2);
    withdrawals[1].rel = 1;
    d->SetMaxIrrigArrays(&maxirrig, &fromreservoirs);
    d->LinkWithdrawalTable(withdrawals.data());
    Shared s(0, 1, 1);
    s.Bind(*d);
    // This array works in both directions: it carries the water taken by irrigation into the step
    // and the water on offer out of it. Over 10 km2, 0.864 mm is 8640 m3.
    fromreservoirs[0][1] = 0.864f;  // 0.1 m3/s over the day
    s.Step(*d);
    EXPECT_NEAR(d->ReservoirState(1).content[0], 1e6, 1e-6);
    EXPECT_NEAR(d->ReservoirState(2).content[0], 2e6 - 8640, 0.01);
    // What the last one holds is what irrigation sees next.
    EXPECT_NEAR(fromreservoirs[0][1], (2e6 - 8640) / 86400 * 0.06 * 1440 / 10, 1e-3);
}

TEST(RoutingDescription, WarmUpPassWritesNoRowsAndLeavesTheIrrigationArrays) {
    TempDir dir;
    Basin b(10, {1});
    auto d = b.Description(1, 10, 1, 0, 0, 1, 1);
    d->SetAblaufModus(1, 1, routingclass::kModeExtern, "al.txt", "mm", 0, 0.5f, 100, 1);
    double values[10] = {1e5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    d->SetReservoir(2, 1, values, "sp.txt", 1);
    std::ofstream("rules.txt") << "[abstraction_rule_reservoir_1]\n1\n0 1\n";
    ControlFile file;
    ASSERT_TRUE(file.Open("rules.txt"));
    d->ReadReservoirRules(file);
    d->CheckAreas();
    // The 7 and 3 are markers: they are still there if the warm-up step leaves the arrays alone.
    ZoneArrays maxirrig(1, std::vector<float>(2, 7.0f)), fromreservoirs(1, std::vector<float>(2, 3.0f));
    std::vector<zoneinfo> withdrawals(2);
    withdrawals[1].rel = 1;
    withdrawals[1].sx = 1;
    d->SetMaxIrrigArrays(&maxirrig, &fromreservoirs);
    d->LinkWithdrawalTable(withdrawals.data());
    Shared s(0, 1, 1);
    s.input[0][1] = 2;
    s.Bind(*d);
    // Month 0 marks the warm-up. The same description then makes a normal step, which shows that
    // the missing rows come from the date and not from the set-up.
    s.Step(*d, 0);
    EXPECT_EQ(d->AbstractionRowCount(1), 0);
    EXPECT_EQ(d->ReservoirRowCount(1), 0);
    EXPECT_EQ(maxirrig[0][1], 7.0f);
    EXPECT_EQ(fromreservoirs[0][1], 3.0f);
    s.Step(*d);
    EXPECT_EQ(d->AbstractionRowCount(1), 1);
    EXPECT_EQ(d->ReservoirRowCount(1), 1);
    EXPECT_NE(fromreservoirs[0][1], 3.0f);
}

TEST(RoutingDescription, FullBufferIsWrittenWithTheNextRow) {
    TempDir dir;
    std::vector<tracerinfo> tracers(10);
    const char* const names[] = {"", "ta", "tb", "tc", "td", "te", "tf", "tg", "th", "ti"};
    // Tracers count from 1, so entry 0 stays unnamed. With the discharge, nine tracers make ten
    // values per row.
    for (std::size_t t = 1; t <= 9; ++t) tracers[t].name = names[t];
    Basin b(10, {1});
    auto d = b.Description(1, 10, 1, 0, 0, 1, 1, 9, tracers.data());
    d->SetAblaufModus(1, 1, routingclass::kModeExtern, "al.txt", "mm", 0, 0.5f, 100, 1);
    double values[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    d->SetReservoir(2, 1, values, "sp.txt", 1);
    // The capacity in rows depends on the row's size: ten doubles for a reservoir and ten floats
    // for an abstraction, so fewer reservoir rows fit.
    ASSERT_EQ(d->ReservoirCapacity(1), 2340);
    ASSERT_EQ(d->AbstractionCapacity(1), 3640);
    std::vector<double> content(10, 0.0);
    std::vector<float> abstraction(10, 0.0f);
    for (long r = 1; r <= 3640; ++r) {
        content[0] = static_cast<double>(r);
        abstraction[0] = static_cast<float>(r);
        // Stops at the reservoir's capacity, so that both buffers end exactly full and neither has
        // been written.
        if (r <= 2340) d->BufferReservoirRow(1, content, 2000, 1, 1, 1);
        d->BufferAbstractionRow(1, abstraction, 2000, 1, 1, 1);
    }
    // A line that begins with the year is a data row; the heading lines are in the files already
    // and do not match.
    EXPECT_EQ(Slurp("sp.txt").find("\n2000"), std::string::npos);
    EXPECT_EQ(Slurp("al.txt").find("\n2000"), std::string::npos);
    b.log.str("");
    content[0] = 9999;
    // The row that no longer fits first sends the full buffer to the file and then becomes the
    // first row of the emptied one, hence the row count of 1 below.
    d->BufferReservoirRow(1, content, 2000, 1, 2, 1);
    abstraction[0] = 9999;
    d->BufferAbstractionRow(1, abstraction, 2000, 1, 2, 1);
    EXPECT_EQ(b.log.str(), "updating sp.txt (262143 buffersize)\nupdating al.txt (262143d buffersize)\n");
    EXPECT_EQ(d->ReservoirRowCount(1), 1);
    EXPECT_EQ(d->AbstractionRowCount(1), 1);
    const std::string zeros = "\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    for (const auto& [name, rows] : {std::pair<std::string, long>{"sp.txt", 2340}, {"al.txt", 3640}}) {
        std::istringstream in(Slurp(name));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // Three heading lines and the buffered rows. The last line carries the value equal to the
        // capacity, so the 9999 is still waiting in the buffer.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(3 + rows)) << name;
        EXPECT_EQ(lines[3], "2000\t 1\t 1\t 1\t1" + zeros);
        EXPECT_EQ(lines.back(), "2000\t 1\t 1\t 1\t" + std::to_string(rows) + zeros);
    }
}

TEST(RoutingDescription, FlushToAFileThatCannotBeOpened) {
    TempDir dir;
    // The folder has to exist while the two files are set up, and is removed afterwards so that
    // the later opening fails.
    std::filesystem::create_directory("gone");
    Basin b(10, {1});
    auto d = b.Description(1, 10, 1, 0, 0, 1, 1);
    d->SetAblaufModus(1, 1, routingclass::kModeExtern, "gone/al.txt", "mm", 0, 0.5f, 100, 1);
    double values[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    d->SetReservoir(2, 1, values, "gone/sp.txt", 1);
    std::filesystem::remove_all("gone");
    b.log.str("");
    // With 0 as first argument the call returns before it logs or opens anything, so the missing
    // folder does not matter.
    d->FlushReservoirFile(0, 1);
    EXPECT_EQ(b.log.str(), "");
    struct Case {
        std::function<void()> flush;
        std::string message;
    };
    const Case cases[] = {
        {[&] { d->FlushReservoirFile(1, 1); },
         "updating gone/sp.txt (262143 buffersize)\nerror opening reservoir file gone/sp.txt: No such file or directory\n"},
        {[&] { d->FlushAbstractionFile(1, 1); },
         "updating gone/al.txt (262143d buffersize)\nerror opening abstraction-file gone/al.txt: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        b.log.str("");
        int error = 0;
        try {
            c.flush();
        } catch (int e) {
            error = e;
        }
        // The update message is logged before the file is opened, so it precedes the error text
        // even when the flush fails with 61.
        EXPECT_EQ(error, 61);
        EXPECT_EQ(b.log.str(), c.message);
    }
}

TEST(RoutingDescription, RiverflowEntriesOfTheTributaries) {
    TempDir dir;
    Basin b(20, {0.5f, 0.5f});
    auto d = b.Description(2, 20, 1, 1, 1, 0, 0);
    StandardChannel(*d, 1, 1);
    d->SetInflow(2, 1, routingclass::kModeConstant, "", 0, 1, 0, 2000, 1, 1, 1);
    // An inflow is a tributary as well and needs a channel of its own, at the same position 2.
    d->SetChannel(2, 1, kNoMembers, 1, 0, 1, 1, 10, 50, 5, 30, 20, 0.001f, 1000, 10, 1, 1000, 10);
    d->CheckAreas();
    // Slots 1 and 2 are the subbasins, of which 2 is the outlet, and slot 3 behind them holds the
    // inflow.
    Shared s(0, 3, 1, 2);
    s.input[0][1] = 4;
    s.Bind(*d);
    std::vector<riverflow_table> table(4);
    // Filled on purpose with values other than 0, to show that InitRiverflowEntries resets them.
    table[1].river_infiltration = 0.5;
    table[1].spare = 3;
    d->InitRiverflowEntries(table.data(), 5);
    const riverflow_table& e = table[1];
    EXPECT_EQ(e.routing_index, 5);
    EXPECT_EQ(e.channel_index, 1);
    EXPECT_EQ(e.area, 10);
    EXPECT_EQ(e.river_infiltration, 0);
    EXPECT_EQ(e.spare, 0);
    EXPECT_EQ(e.flow_mm[0], 4);
    // Over 10 km2, 4 mm a day is 40000 m3, or about 0.463 m3/s.
    EXPECT_NEAR(e.flowm3s, 4 * 10 * 16.6666667 / 1440, 1e-6);
    EXPECT_EQ(e.speed, d->Table(1).v[static_cast<std::size_t>(d->FindTableIndex(1, 4))]);
    // Neither the inflow slot nor the outlet has an entry.
    EXPECT_EQ(table[2].routing_index, 0);
    EXPECT_EQ(table[3].routing_index, 0);

    // The soil model's river infiltration (m3/s) leaves the channel input as mm and is cleared.
    table[1].river_infiltration = 0.1;
    s.Step(*d);
    // The 0.1 m3/s is 0.864 mm over the tributary's 10 km2, which leaves 3.136 mm in the
    // subinterval. The entry's flow_mm below still shows the 4 mm before this loss.
    EXPECT_NEAR(s.sub[0][1][1], 4 - 0.1 * 0.06 * 1440 / 10, 1e-5);
    d->UpdateRiverflowTable();
    EXPECT_EQ(table[1].river_infiltration, 0);
    EXPECT_EQ(table[1].flow_mm[0], 4);
}

TEST(RoutingDescription, ExternInflowRecordsEveryStep) {
    struct Case {
        const char* name;
        std::string rows;  // behind the start row
        int error;
        std::string message;
        // Cases that leave this out run in 2000. The description is given the full year, also
        // where the rows have two digits.
        long year = 2000;
    };
    const Case cases[] = {
        {"the next row", "2000 1 2 1 9 3\n", 0, ""},
        {"a two-digit year", "99 1 2 1 9 3\n", 0, "", 1999},
        {"a gap", "2000 1 3 1 9 3\n", 36,
         "error comparing dates in in.txt:\n     read: 2000.1.3, 1. h,\nshould be: 2000.1.2, 1. h.\n"},
        {"too few values", "2000 1 2 1\n", 35,
         "error reading from in.txt for inflow 1\nthere should be 1 data colums in this file (1 discharge, 0 "
         "tracers)\nread: 4 (if 0, EOF is reached)\n"},
        {"an early end", "", 35,
         "error reading from in.txt for inflow 1\nthere should be 1 data colums in this file (1 discharge, 0 "
         "tracers)\nread: 0 (if 0, EOF is reached)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream("in.txt") << (c.year == 2000 ? "2000" : "99") << " 1 1 1 9 2\n" << c.rows;
        Basin b(10, {1});
        auto d = b.Description(1, 10, 1, 0, 1, 0, 0);
        d->SetInflow(1, 1, routingclass::kModeExtern, "in.txt", 1, 0, 6, c.year, 1, 1, 1);
        // The inflow is turned into mm over this channel's area of 5 km2 and not over the basin's
        // 10, so 2 m3/s become 34.56 mm.
        d->SetChannel(1, 1, kNoMembers, 1, 0, 1, 1, 10, 50, 5, 30, 20, 0.001f, 1000, 5, 1, 1000, 10);
        ZoneArrays input(1, std::vector<float>(3, 0.0f));
        // The first call uses the start row found by SetInflow, and its result goes to slot 2,
        // behind the only subbasin.
        d->ReadInflows(input, c.year, 1, 1, 1);
        EXPECT_NEAR(input[0][2], 2 * 0.06 * 1440 / 5, 1e-4);
        b.log.str("");
        int error = 0;
        try {
            // One day later the next row must carry exactly this date. A row that skips a day
            // stops with 36, while a row that is too short or missing stops with 35 and reports
            // how many fields were read.
            d->ReadInflows(input, c.year, 1, 2, 1);
        } catch (int e) {
            error = e;
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(b.log.str(), c.message);
        if (error == 0) {
            EXPECT_NEAR(input[0][2], 3 * 0.06 * 1440 / 5, 1e-4);
        }
    }
}
