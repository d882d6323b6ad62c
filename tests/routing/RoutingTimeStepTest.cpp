// The routing model's time step in this process, on hand-made runoff (Qg): the routed-discharge
// rows by unit, abstractions and reservoirs at the outlet, the warm-up, flow control 2, the
// efficiency criteria against observed discharge, intern inflows and the demand propagation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/StringHelpers.h"
#include "support/RoutingFiles.h"
#include "support/RoutingModelSetUp.h"

namespace {

const std::string kChannel = Channel("1 1 10 50 5 30 20 0.001 1000 10");

// One zone of 10 km2 (ten cells of code 1), daily steps.
ControlFileFixture TenSquareKilometres(const RoutingSection& s) {
    return BasinOfCells(std::vector<double>(10, 1)).Set("routing_model", s.Body());
}

// Runs the steps 1..n of January 2000 at hour 1 and releases the model.
void RunDays(RoutingSetUp& s, int n) {
    for (int day = 1; day <= n; ++day) s.routing->RunTimeStep(1, day, 1, 2000);
    s.routing->FlushBuffers();
    s.routing->ReleaseMemory();
}

}  // namespace

TEST(RoutingTimeStep, OutletRowsByUnitAndAbstraction) {
    struct Case {
        const char* name;
        std::string inflow;
        std::string abstractions;
        int unit;
        const char* outlet;             // the end of every routed-discharge row
        std::vector<double> abstracted;  // m3/s in the rows of abst.txt, then abst2.txt
        int setunit = -1;                // a unit set after the set-up
    };
    const Case cases[] = {
        {"constant inflow", "1.0", "", 0, "\t8.64000", {}},
        {"twice the inflow", "2.0", "", 0, "\t17.28000", {}},
        {"in m3/s", "1.0", "", 1, "\t1.00000", {}},
        {"in m3/s set after the set-up", "1.0", "", 0, "\t1.00000", {}, 1},
        {"in mm set after the set-up", "1.0", "", 1, "\t8.64000", {}, 0},
        {"down to the threshold", "1.0", "AL 1 (= extern abst.txt 1.5 1.0 100000 mm)\n", 0, "\t1.50000",
         {7.14 * 10 / 86.4}},
        {"half of it", "1.0", "AL 1 (= extern abst.txt 0 0.5 100000 mm)\n", 0, "\t4.32000", {0.5}},
        // The second sees the flow less the first one's in its threshold test: 8.64 - 4.32 - 2.
        {"two abstractions", "1.0",
         "AL 1 (= extern abst.txt 0 0.5 100000 mm)\nAL 2 (= extern abst2.txt 2 0.5 100000 mm)\n", 0, "\t2.00000",
         {0.5, 2.32 * 10 / 86.4}},
        {"at most its maximum", "1.0", "AL 1 (= extern abst.txt 0 1 0.1 m3/s)\n", 0, "\t7.77600", {0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingSection r;
        r.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= constant " + c.inflow + ", " + kChannel.substr(1) +
                         "\n" + c.abstractions;
        RoutingSetUp s(TenSquareKilometres(r).OutputInterval(1, 0, c.unit, "0"));
        ASSERT_EQ(s.status, 0) << s.log.str();
        s.Link();
        if (c.setunit >= 0) s.routing->SetDischargeUnit(c.setunit);
        EXPECT_NE(s.log.str().find("routing the initialization discharges (1 times)\n.\n"), std::string::npos);
        RunDays(s, 5);
        const std::vector<std::string> rows = DataRows(Slurp(s.dir.path() / "qstat.txt"));
        ASSERT_EQ(rows.size(), 5u);
        const std::string outlet = c.outlet;
        for (const std::string& row : rows)
            EXPECT_TRUE(row.size() > outlet.size() && row.substr(row.size() - outlet.size()) == outlet) << row;
        for (std::size_t a = 0; a < c.abstracted.size(); ++a) {
            const std::string file = a == 0 ? "abst.txt" : "abst2.txt";
            const std::vector<std::string> lines = Lines(Slurp(s.dir.path() / file));
            ASSERT_EQ(lines.size(), 3u + 5u) << file;
            EXPECT_EQ(lines[0], "abstraction_" + std::to_string(a + 1));
            for (int day = 1; day <= 5; ++day) {
                const std::vector<double> v = Numbers(lines[static_cast<std::size_t>(2 + day)]);
                ASSERT_EQ(v.size(), 5u);
                EXPECT_EQ(v[2], day);
                EXPECT_NEAR(v[4], c.abstracted[a], 1e-5);
            }
        }
    }
}

TEST(RoutingTimeStep, ReservoirThatReleasesNothing) {
    RoutingSection r;
    r.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= constant 1.0, " + kChannel.substr(1) +
                     "\nSP 1 (file = r.txt V0 = 0 C0 = 0)\n";
    RoutingSetUp s(TenSquareKilometres(r).Set("abstraction_rule_reservoir_1", "1   point\n1e15 5\n"));
    ASSERT_EQ(s.status, 0) << s.log.str();
    s.Link();
    for (int day = 1; day <= 4; ++day) s.routing->RunTimeStep(1, day, 1, 2000);
    EXPECT_EQ(s.log.str().find("updating"), std::string::npos);
    s.log.str("");
    s.routing->FlushBuffers();
    s.routing->ReleaseMemory();
    const std::string log = s.log.str();
    const std::size_t at = log.find("updating r.txt (262143 buffersize)\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("updating", at + 1), std::string::npos);

    for (const std::string& row : DataRows(Slurp(s.dir.path() / "qstat.txt")))
        EXPECT_EQ(row.substr(row.size() - 8), "\t0.00000");
    const std::vector<std::string> lines = Lines(Slurp(s.dir.path() / "r.txt"));
    ASSERT_EQ(lines.size(), 3u + 4u);
    EXPECT_EQ(lines[3].substr(0, 13), "2000\t 1\t 1\t 1");
    // A day of 1 m3/s stays in it: the warm-up pass and every step add 86400 m3.
    double last = 86400;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const double content = Numbers(lines[i])[4];
        EXPECT_NEAR(content - last, 86400, 0.1) << lines[i];
        last = content;
    }
}

TEST(RoutingTimeStep, WarmUpPassesFollowTheLongestTravelTime) {
    RoutingSection r;
    r.dt = "60";
    r.line3 = "1 1000 10 4";
    r.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= constant 1.0, " +
                     Channel("1 1 10 50 5 30 20 0.001 20000 10").substr(1) + "\n";
    RoutingSetUp s(TenSquareKilometres(r));
    ASSERT_EQ(s.status, 0) << s.log.str();
    const float t1 = s.routing->Description(1).Table(1).t[1];
    const int passes = static_cast<int>(std::ceil(std::trunc(t1) / 60 * 60));
    ASSERT_GT(passes, 1);
    EXPECT_EQ(s.routing->WarmUpPasses(), passes);
    s.Link();
    EXPECT_NE(s.log.str().find("routing the initialization discharges (" + std::to_string(passes) + " times)\n" +
                               std::string(static_cast<std::size_t>(passes), '.') + "\n"),
              std::string::npos)
        << s.log.str();
    // After the warm-up the subbasin slots hold Qg again; the channel carries its constant inflow.
    EXPECT_EQ(s.routing->RoutingInput()[0][1], 0.0f);
    for (int hour = 1; hour <= 3; ++hour) s.routing->RunTimeStep(hour, 1, 1, 2000);
    EXPECT_NEAR(s.routing->RoutingInput()[0][1], 0.36, 1e-5);
}

TEST(RoutingTimeStep, EfficiencyCriteriaAgainstObservedValues) {
    const std::vector<float> obs = {2,   1.5f, 0,    1,    3,    -1,   2.5f, 1.2f, 0.8f, 1.7f, 2.2f,
                                    1.1f, 0.9f, 1.4f, 2,    1.6f, 1.3f, 0.7f, 1.9f, 2.4f, 1,    1.8f};
    RoutingSection r;
    r.pairs = "1       column descriptors\n1 1\n";
    r.rsq = "2       offset of the efficiency sums\n";
    r.descriptions = "TG 1 (area = 10, factor = 1)\n";
    RoutingSetUp s(TenSquareKilometres(r).File("observed.txt", ObservedFile(obs)));
    ASSERT_EQ(s.status, 0) << s.log.str();
    s.qg[0][1] = 1.5f;
    s.Link();
    const int steps = 8;
    RunDays(s, steps);

    const std::string expected = EfficiencyReference(obs, 1.5f, steps, 2);
    const std::string sep = "----------------------\n";
    const std::string text = Slurp(s.dir.path() / "qstat.txt");
    const std::size_t at = text.find(sep);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at), expected);
    EXPECT_EQ(DataRows(text).size(), static_cast<std::size_t>(steps));
}

TEST(RoutingTimeStep, EndOfTheObservedFile) {
    RoutingSection r;
    r.pairs = "1       column descriptors\n1 1\n";
    r.descriptions = "TG 1 (area = 10, factor = 1)\n";
    RoutingSetUp s(TenSquareKilometres(r).File("observed.txt", ObservedFile(std::vector<float>(12, 1.5f))));
    ASSERT_EQ(s.status, 0) << s.log.str();
    s.Link();
    RunDays(s, 13);
    const std::string log = s.log.str();
    // The date of the twelfth row is the last one read; ten failed reads end the comparison.
    std::size_t count = 0;
    for (std::size_t p = log.find("end of discharge file reached!\n"); p != std::string::npos;
         p = log.find("end of discharge file reached!\n", p + 1))
        ++count;
    EXPECT_EQ(count, 10u) << log;
    EXPECT_NE(log.find("end of discharge file reached since 12.1.2000, 1. h...\n"), std::string::npos) << log;
    EXPECT_GT(s.routing->GetObservedErrors(), 9);
}

TEST(RoutingTimeStep, FlowControlTwoRoutesTheObservedSeries) {
    // The outlet 2 gets subbasin 1 through a channel; its observed column replaces the runoff.
    auto run = [](int flowcontrol, const char* observed, float runoff) {
        RoutingSection r;
        r.flowcontrol = flowcontrol;
        r.pairs = "1       column descriptors\n1 1\n";
        r.descriptions = "TG 2 (area = 20, factor = 1)\nOL 1 " + Channel("0.01 0.01 10 50 5 30 20 0.001 1000 10") + "\n";
        auto f = BasinOfCells({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}).Set("routing_model", r.Body());
        if (observed != nullptr) f.File("observed.txt", observed);
        RoutingSetUp s(f);
        EXPECT_EQ(s.status, 0) << s.log.str();
        s.qg[0][1] = runoff;
        s.Link();
        std::vector<float> outlet;
        for (int day = 1; day <= 4; ++day) {
            s.routing->RunTimeStep(1, day, 1, 2000);
            outlet.push_back(s.routing->RoutingInput()[0][2]);
        }
        return outlet;
    };
    std::vector<float> series = {5, 5, 7, 9, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    const std::string observed = ObservedFile(series);
    // A channel without storage passes each day's observation over half the outlet's area.
    const std::vector<float> fromobserved = run(2, observed.c_str(), 0);
    for (std::size_t n = 0; n < 4; ++n) EXPECT_NEAR(fromobserved[n], series[n] / 2, 1e-4) << n;
    // Without the observed file the channel routes Qg as with flow control 1.
    EXPECT_EQ(run(2, nullptr, 3), run(1, nullptr, 3));
    EXPECT_NEAR(run(1, nullptr, 3)[3], 1.5, 1e-4);
}

TEST(RoutingTimeStep, InternInflowFedByALaterDescriptionArrivesAStepLate) {
    RoutingSection r;
    const std::string quick = Channel("0.01 0.01 10 50 5 30 20 0.001 1000 10");
    r.descriptions = "TG 1 (area = 10, factor = 1)\nZL 1 (= intern " + quick.substr(1) +
                     "\nTG 2 (area = 10, factor = 1)\nAL 1 (= intern 0 0.5 100000 mm)\n";
    RoutingSetUp s(BasinOfCells({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}).Set("routing_model", r.Body()));
    ASSERT_EQ(s.status, 0) << s.log.str();
    s.qg[0][2] = 8.64f;
    s.Link();
    std::vector<float> outlet;
    for (int day = 1; day <= 4; ++day) {
        if (day == 3) s.qg[0][2] = 17.28f;
        s.routing->RunTimeStep(1, day, 1, 2000);
        outlet.push_back(s.routing->RoutingInput()[0][1]);
        // The abstraction leaves its half in m3/s in the inflow slot.
        EXPECT_NEAR(s.routing->RoutingInput()[0][3], day < 3 ? 0.5 : 1.0, 1e-5);
    }
    // Half of subbasin 2 in m3/s, over the 10 km2 of the inflow channel: the warm-up carries the
    // first step's amount, the rise of step 3 arrives in step 4.
    EXPECT_NEAR(outlet[0], 4.32, 1e-3);
    EXPECT_NEAR(outlet[2], 4.32, 1e-3);
    EXPECT_NEAR(outlet[3], 8.64, 1e-3);
}

TEST(RoutingTimeStep, DemandOfAnUpstreamOutletReachesEveryOutletDownTheChain) {
    // 1 -> 2 -> 3 -> 4 through channels without storage, subbasins of equal area.
    const std::string quick = Channel("0.01 0.01 10 50 5 30 20 0.001 1000 10");
    RoutingSection r;
    r.descriptions = "TG 2 (area = 20, factor = 1)\nOL 1 " + quick + "\nTG 3 (area = 30, factor = 1)\nOL 2 " + quick +
                     "\nTG 4 (area = 40, factor = 1)\nOL 3 " + quick + "\n";
    std::vector<double> cells;
    for (int z = 1; z <= 4; ++z) cells.insert(cells.end(), 10, z);
    RoutingSetUp s(BasinOfCells(cells).Set("routing_model", r.Body()));
    ASSERT_EQ(s.status, 0) << s.log.str();
    std::vector<zoneinfo> withdrawals(5);
    for (zoneinfo& w : withdrawals) {
        w.rel = 0.25;
        w.RelCellSum = 1;
    }
    withdrawals[2].sx = 2;
    withdrawals[3].sx = 1;
    s.qg[0][2] = 6;
    s.Link(withdrawals.data());
    s.routing->RunTimeStep(1, 1, 1, 2000);
    // What an outlet's irrigation takes from its outflow is given back to every outlet below it,
    // so each sees the flow over its own area as without the demands.
    const ZoneArrays& maxirrig = *s.routing->GetMaxIrrig();
    EXPECT_EQ(maxirrig[0][1], 0);
    for (int z = 2; z <= 4; ++z) EXPECT_NEAR(maxirrig[0][static_cast<std::size_t>(z)], 6, 1e-4) << z;
    // The outflows carry the demands: 6 - 2 over two subbasins, less 1 and over three, over four.
    EXPECT_NEAR(s.routing->RoutingInput()[0][2], 2, 1e-5);
    EXPECT_NEAR(s.routing->RoutingInput()[0][3], 1, 1e-5);
    EXPECT_NEAR(s.routing->RoutingInput()[0][4], 0.75, 1e-5);
}
