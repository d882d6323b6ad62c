// One routing description on its own: channel tables, table look-up, extern inflow
// positioning, reservoir rules and the area shares.

#include "routing/routingclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestModelObject.h"

namespace {

// Subbasins 1..n with the given relative areas of a basin of total km2.
struct Basin {
    ZoneArrays abfrel;
    std::vector<int> codemap;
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

    std::unique_ptr<routingclass> Description(int tg, float area, float factor, int nol, int nzl, int nal, int nsp,
                                              int ntr = 0, tracerinfo* tracers = nullptr) {
        int status = -1;
        auto d = std::make_unique<routingclass>(status, log, static_cast<int>(codemap.size()) - 1, nol, 0, 1440.0f,
                                                area, factor, 0, nzl, nal, nsp, tg, &abfrel, codemap.data(), ntr,
                                                tracers);
        EXPECT_EQ(status, 0);
        return d;
    }
};

const std::vector<int> kNoMembers(10, 0);

void StandardChannel(routingclass& d, int r, int code, float nint = 10) {
    d.SetChannel(r, code, kNoMembers, 1, 0, 1, 1, 10, 50, 5, 30, 20, 0.001f, 1000, 10, 1, 1000, nint);
}

}  // namespace

TEST(RoutingDescription, FindTableIndexAnswersTheRowAboveEachTabledDischarge) {
    Basin b(10, {1});
    auto d = b.Description(1, 10, 1, 0, 1, 0, 0);
    StandardChannel(*d, 1, 1);
    const wqtable& w = d->Table(1);
    ASSERT_EQ(w.q.size(), 12u);
    // x mm per day that gives the specific discharge q in l/s/km2.
    auto mm = [](double q) { return static_cast<float>(q * 1440 / 16666.668); };
    EXPECT_EQ(d->FindTableIndex(1, 0), 1);
    EXPECT_EQ(d->FindTableIndex(1, mm(0.5)), 1);
    EXPECT_EQ(d->FindTableIndex(1, mm(1001)), 11);
    for (int k = 2; k <= 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d->FindTableIndex(1, mm(w.q[static_cast<std::size_t>(k)] * 1.001)), k);
        EXPECT_EQ(d->FindTableIndex(1, mm(w.q[static_cast<std::size_t>(k)] * 0.999)), k - 1);
    }
}

TEST(RoutingDescription, FractionalIntervalCountStartsAboveQmin) {
    Basin b(10, {1});
    auto d = b.Description(1, 10, 1, 0, 1, 0, 0);
    StandardChannel(*d, 1, 1, 10.5f);
    const wqtable& w = d->Table(1);
    ASSERT_EQ(w.q.size(), 12u);  // rows 1..11
    EXPECT_NEAR(w.q[11], 1000, 0.01);
    EXPECT_NEAR(w.q[1], std::pow(1000.0, 0.5 / 10.5), 1e-4);
    EXPECT_EQ(d->FindTableIndex(1, 1e6f), 11);
}

TEST(RoutingDescription, ExternInflowIsPositionedAtTheStartDate) {
    struct Case {
        const char* name;
        std::string file;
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
    const long hour[] = {1, 3, 1, 1};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream("inflow.txt") << c.file;
        Basin b(10, {1});
        auto d = b.Description(1, 10, 1, 0, 1, 0, 0);
        int error = 0;
        try {
            d->SetInflow(1, 1, routingclass::kModeExtern, "inflow.txt", c.firstrow, 0, 6, c.year, 1, 1, hour[i]);
        } catch (int e) {
            error = e;
        }
        ++i;
        EXPECT_EQ(error, c.error) << b.log.str();
        if (error != 0) continue;
        std::string line;
        ASSERT_TRUE(d->InflowFile(1)->ReadLine(line));
        EXPECT_EQ(line, c.next);
        EXPECT_EQ(d->InflowValue(0, 1), c.discharge);
        EXPECT_EQ(d->ExternDate().year, c.year);
    }
}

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
        std::ofstream("rules.txt") << "[abstraction_rule_reservoir_7]\n" << c.rule;
        ControlFile file;
        ASSERT_TRUE(file.Open("rules.txt"));
        Basin b(10, {1});
        auto d = b.Description(1, 10, 1, 0, 0, 0, 1);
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
    upper->SetAblaufModus(2, 1, routingclass::kModeIntern, "", "m3/s", 1, 0.5f, 2, 1);
    auto lower = b.Description(3, 10, 2, 1, 0, 0, 0);
    StandardChannel(*lower, 1, 2);

    upper->CheckAreas();
    EXPECT_EQ(b.log.str(), "Basin 2: area in contr.file: 6 <-> zone-grid 5 (adjusted to the latter)\n");
    EXPECT_FLOAT_EQ(b.abfrel[0][2], 0.5f);
    EXPECT_FLOAT_EQ(upper->ChannelWeight(0), 0.6f);
    EXPECT_FLOAT_EQ(upper->ChannelWeight(1), 0.4f);
    // The limits in m3/s count over the corrected area.
    EXPECT_FLOAT_EQ(upper->AbstractionThreshold(1), 1 * 0.06f * 1440 / 5);
    EXPECT_FLOAT_EQ(upper->AbstractionMaximum(1), 2 * 0.06f * 1440 / 5);

    lower->CheckAreas();
    EXPECT_FLOAT_EQ(lower->ChannelWeight(0), 1.0f);
    EXPECT_FLOAT_EQ(lower->ChannelWeight(1), 1.0f);
    EXPECT_FLOAT_EQ(b.abfrel[0][3], 1.0f);
    EXPECT_FLOAT_EQ(b.abfrel[1][3], 2.0f);
}
