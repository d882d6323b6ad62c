/*
 * Checks the statistics of routed discharge per subbasin: the table file, the entries made in a
 * shared register, and the efficiency criteria. WriteHeader comes first and registers the
 * simulated and the observed series; each step then runs from StartStep through filling the zone
 * records to EndStep, and Destroy frees the register entries. The criteria come from sums
 * collected for 21 time shifts, so the tests hand in such sums directly and compare whole files.
 * Zone records serve both ways, as input for the steps and as the place where the criteria are
 * left.
 */
#include "framework/routstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/StringHelpers.h"
#include "support/FolderTest.h"
#include "support/OutputFiles.h"

namespace {

namespace fs = std::filesystem;

class RoutStatisticTest : public FolderTest {};

// Subbasin records 0..n with codes 1..n.
std::vector<zoneinfo> Subbasins(int n) {
    std::vector<zoneinfo> z(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) z[i].zonenwert = i;
    return z;
}

// The value reported for a step is (sx / n) * (n / rel), the mean of the cells scaled by the share
// of cells seen: 10, 2 and 4 give 5 * 0.5 = 2.5.
void Feed(zoneinfo& z, double n, double sx, double rel) {
    z.n = n;
    z.sx = sx;
    z.RelCellSum = rel;
}

// Sets the six accumulators of subbasin j at shift index s.
void Set(routstatistic::Accumulators& t, int s, int j, std::vector<double> six) {
    // The six are the number of pairs, the sum of differences, the sum of their squares, then the
    // number, sum and sum of squares of the observed values. Index s is the shift plus 10, so 10
    // means no shift.
    for (int k = 0; k < 6; ++k) t[s][6 * j + k] = six[k];
}

routstatistic::Accumulators Empty(int n) {
    routstatistic::Accumulators t;
    // Subbasins count from 1, so there is one group of six more than n and group 0 stays unused.
    for (auto& v : t) v.assign(6 * (static_cast<std::size_t>(n) + 1), 0.0);
    return t;
}

// The lines of one criteria block: every shift 1.0000 except those given.
std::string Block(const std::string& label, const std::string& label0, int columns,
                  const std::vector<std::pair<int, std::string>>& special) {
    // A special entry replaces the values of all columns in its line, so it must supply one for
    // each column, with the leading tabs.
    std::string out;
    for (int shift = -10; shift <= 10; ++shift) {
        out += (shift == 0 ? label0 : label) + "\t" + std::to_string(shift);
        std::string vals;
        for (int c = 0; c < columns; ++c) vals += "\t1.0000";
        for (const auto& sp : special)
            if (sp.first == shift) vals = sp.second;
        out += vals + "\n";
    }
    return out;
}

const std::string kSep = "----------------------\n";
const std::vector<int> kNoList{0};
const std::vector<float> kAreas{0.0f, 0.25f, 0.5f, 1.0f};

}  // namespace

TEST_F(RoutStatisticTest, HeaderRowsAndBothRegisterEntries) {
    std::vector<zoneinfo> z = Subbasins(3);
    std::vector<statinfo> reg(kStatinfoEntries);
    double taken = 0;
    // An entry with a values pointer counts as taken, so the two series must go to entries 1 and
    // 2; WriteHeader returns the index of the observed one.
    reg[0].values = &taken;
    int status = -1;
    const std::string file = Path("q.sta");
    routstatistic s(status, log, nullptr, 1, 1, z.data(), kAreas.data(), 3, 2001, 5, file, 0, kNoList);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(s.WriteHeader("routed discharge [mm per subbasin] ", "routing_model", &reg, kStatinfoCapacity), 2);
    const std::string header =
        "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\n"
        "routed discharge [mm per subbasin] _submodel:routing_model\n"
        "--\t--\t--\t--\t0.2500000\t0.5000000\t1.0000000\n";
    EXPECT_EQ(ReadFile(file), header);

    const statinfo& sim = reg[1];
    const statinfo& obs = reg[2];
    EXPECT_EQ(*sim.name, "routed discharge [mm per subbasin] _submodel:routing_model");
    EXPECT_EQ(*obs.name, "observed Runoff");
    EXPECT_EQ(sim.count, 3);
    EXPECT_EQ(obs.count, 3);
    EXPECT_NE(sim.values, obs.values);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(sim.codes[j], j);
        EXPECT_EQ(obs.codes[j], j);
        EXPECT_DOUBLE_EQ(sim.weights[j], kAreas[j]);
        EXPECT_DOUBLE_EQ(obs.weights[j], kAreas[j]);
    }

    s.StartStep();
    Feed(z[1], 2, 10, 4);  // (10 / 2) * (2 / 4)
    Feed(z[2], 1, 3, 1);
    // The observed value is stored through the register, and EndStep must leave it as it is.
    obs.values[1] = 7.5;  // the routing model's observed value
    s.EndStep(2001, 1, 1, 1);
    EXPECT_DOUBLE_EQ(sim.values[1], 2.5);
    EXPECT_DOUBLE_EQ(sim.values[2], 3.0);
    EXPECT_DOUBLE_EQ(sim.values[3], 0.0);
    EXPECT_DOUBLE_EQ(obs.values[1], 7.5);
    s.Destroy();
    EXPECT_EQ(ReadFile(file), header + "2001\t 1\t 1\t 1\t2.50000\t3.00000\t0.00000\n");
    EXPECT_TRUE(reg[1].IsFree());
    EXPECT_TRUE(reg[2].IsFree());
}

// The thousands digit selects the mode and the rest the interval, here 2 steps, so two steps give
// one row, dated with the second. Mode 2 writes the mean, (2 + 4) / 2 = 3, and mode 4 the sum, 6.
// Modes 1 and 3 write only the date.
TEST_F(RoutStatisticTest, IntervalsAndTheDateOnlyModes) {
    struct Case {
        int code;
        std::string line1, line3, row;
    };
    // Subbasin 1: step 1 (n 1, sx 2, w 1), step 2 (n 1, sx 4, w 1).
    const std::vector<Case> cases = {
        {2002, "YY\tMM\tDD\tHH\t\"1\"\n", "--\t--\t--\t--\t0.2500000\n", "\t3.00000"},
        {4002, "YY\tMM\tDD\tHH\t\"1\"\n", "--\t--\t--\t--\t0.2500000\n", "\t6.00000"},
        {1002, "YY\tMM\tDD\tHH\n", "--\t--\t--\t--\n", ""},
        {3002, "YY\tMM\tDD\tHH\n", "--\t--\t--\t--\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<zoneinfo> z = Subbasins(1);
        std::vector<statinfo> reg(kStatinfoEntries);
        int status = -1;
        const std::string file = Path(StringPrintf("i%d.sta", c.code));
        routstatistic s(status, log, nullptr, 1, 1, z.data(), kAreas.data(), 1, c.code, 5, file, 0, kNoList);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(s.WriteHeader("r", "routing_model", &reg, kStatinfoCapacity), 1);
        EXPECT_EQ(reg[0].count, 1);  // one subbasin, or the total-only modes' one less than 2
        s.StartStep();
        Feed(z[1], 1, 2, 1);
        s.EndStep(2001, 1, 1, 1);
        s.StartStep();
        Feed(z[1], 1, 4, 1);
        s.EndStep(2001, 1, 1, 2);
        s.Destroy();
        EXPECT_EQ(ReadFile(file), c.line1 + "r_submodel:routing_model\n" + c.line3 + "2001\t 1\t 1\t 2" + c.row + "\n");
    }
}

TEST_F(RoutStatisticTest, WriteHeaderTellsWhenTheObservedSeriesIsMissing) {
    std::vector<zoneinfo> z = Subbasins(3);
    int status = -1;

    std::vector<statinfo> reg(kStatinfoEntries);
    // With an interval of 0, as in 1000, there is no output at all: no file and no register entry.
    routstatistic off(status, log, nullptr, 1, 1, z.data(), kAreas.data(), 3, 1000, 5, Path("off.sta"), 0,
                      kNoList);
    EXPECT_EQ(off.WriteHeader("r", "m", &reg, kStatinfoCapacity), -1);
    EXPECT_FALSE(fs::exists(Path("off.sta")));
    EXPECT_TRUE(reg[0].IsFree());

    // Only the last entry below the capacity is free: the routed series takes it, the observed
    // one finds no room.
    double taken = 0;
    for (int k = 0; k < kStatinfoCapacity - 1; ++k) reg[k].values = &taken;
    routstatistic s(status, log, nullptr, 1, 1, z.data(), kAreas.data(), 3, 2001, 5, Path("q.sta"), 0, kNoList);
    // The result is -1 although the routed series was registered, so -1 doesn't mean that the
    // register is unchanged. The entry at the capacity itself must stay free.
    EXPECT_EQ(s.WriteHeader("r", "m", &reg, kStatinfoCapacity), -1);
    EXPECT_EQ(*reg[kStatinfoCapacity - 1].name, "r_submodel:m");
    EXPECT_TRUE(reg[kStatinfoCapacity].IsFree());
}

// With two of four subbasins listed, both series still take a value for every subbasin, and
// the criteria of the unlisted ones reach their zone records.
TEST_F(RoutStatisticTest, ListedSubbasins) {
    std::vector<zoneinfo> z = Subbasins(4);
    const std::vector<float> areas{0.0f, 0.25f, 0.5f, 1.0f, 0.75f};
    std::vector<statinfo> reg(kStatinfoEntries);
    int status = -1;
    const std::string file = Path("l.sta");
    // The list starts with its own length, so {2, 1, 3} selects subbasins 1 and 3. Columns and
    // register counts follow the list.
    routstatistic s(status, log, nullptr, 1, 1, z.data(), areas.data(), 4, 5001, 5, file, 2, {2, 1, 3});
    ASSERT_EQ(status, 0);
    ASSERT_EQ(s.WriteHeader("r", "m", &reg, kStatinfoCapacity), 1);
    EXPECT_EQ(reg[1].count, 2);
    s.StartStep();
    Feed(z[1], 1, 1, 1);
    Feed(z[2], 1, 2, 1);
    Feed(z[3], 1, 3, 1);
    // The loop runs to 4 although both counts are 2, since the arrays need room for each subbasin.
    // The zeros in the simulated series must be replaced by EndStep, as the row in the file shows.
    for (int i = 1; i <= 4; ++i) {
        reg[0].values[i] = 0.0;
        reg[1].values[i] = 10.0 * i;
    }
    s.EndStep(2002, 3, 4, 5);

    routstatistic::Accumulators lin = Empty(4);
    // The differences have the variance (12 - 36 / 4) / 3 = 1 and the observed values (30 - 100 /
    // 4) / 3 = 5/3, so record 2 receives 1 - 1 / (5/3) = 0.4.
    Set(lin, 10, 2, {4, 6, 12, 4, 10, 30});  // shown nowhere, stored in record 2
    s.WriteEfficiencyCriteria(lin, Empty(4));
    EXPECT_DOUBLE_EQ(z[2].sx, 0.4);
    EXPECT_EQ(z[2].n, 1);
    EXPECT_EQ(z[1].sx, 1.0);
    s.Destroy();
    EXPECT_EQ(ReadFile(file), "YY\tMM\tDD\tHH\t\"1\"\t\"3\"\nr_submodel:m\n--\t--\t--\t--\t0.2500000\t1.0000000\n"
                           "2002\t 3\t 4\t 5\t1.00000\t3.00000\n" +
                               kSep + Block("lin. R-square", "LIN. R-SQUARE", 2, {}) + kSep +
                               Block("log. R-square", "LOG. R-SQUARE", 2, {}) + kSep +
                               Block("coeff.var.lin", "COEFF.VAR.LIN", 2, {}) + kSep +
                               Block("coeff.var.log", "COEFF.VAR.LOG", 2, {}) + kSep);
}

// Two subbasins, hand-computed; observed 1, 2, 3, 4 (n 4, sum 10, squares 30, variance 5/3).
TEST_F(RoutStatisticTest, EfficiencyTables) {
    std::vector<zoneinfo> z = Subbasins(2);
    std::vector<statinfo> reg(kStatinfoEntries);
    int status = -1;
    const std::string file = Path("e.sta");
    routstatistic s(status, log, nullptr, 1, 1, z.data(), kAreas.data(), 2, 2001, 5, file, 0, kNoList);
    ASSERT_EQ(s.WriteHeader("r", "m", &reg, kStatinfoCapacity), 1);
    s.StartStep();
    Feed(z[1], 1, 1, 1);
    s.EndStep(2000, 1, 1, 1);

    routstatistic::Accumulators lin = Empty(2);
    routstatistic::Accumulators lg = Empty(2);
    // Shift 0, subbasin 1: differences 1, 1, 1, 3: R2 1 - 4 / (5/3) = -1.4; CV 1 - 1 / (5/3) = 0.4.
    Set(lin, 10, 1, {4, 6, 12, 4, 10, 30});
    // Shift 0, subbasin 2: simulated equals observed.
    Set(lin, 10, 2, {4, 0, 0, 4, 10, 30});
    // Shift +1, subbasin 2: differences 0, 1, -1, 0: both 1 - (2/3) / (5/3) = 0.6.
    Set(lin, 11, 2, {4, 0, 2, 4, 10, 30});
    // Shift -1, subbasin 1: two pairs only.
    Set(lin, 9, 1, {2, 2, 4, 2, 3, 5});
    // Shift -10, subbasin 1: constant observed.
    Set(lin, 0, 1, {3, 3, 5, 3, 6, 12});
    // Log shift 0, subbasin 1: R2 and CV 1 - 0.25 / 1.25 = 0.8.
    Set(lg, 10, 1, {5, 0, 1, 5, 5, 10});
    // Log shift 0, subbasin 2: a constant bias of 1, observed variance 1: R2 -0.5, CV 1.
    Set(lg, 10, 2, {3, 3, 3, 3, 6, 14});
    // R-square uses the squared differences over n - 1, while the coefficient of variation first
    // removes their mean, so a constant bias lowers only R-square. Fewer than three pairs, or
    // observed values without variance, give 1. A 1 in the table can thus mean a perfect fit or no
    // usable data.
    s.WriteEfficiencyCriteria(lin, lg);
    EXPECT_EQ(z[1].n, 1);
    // The record keeps the linear coefficient of variation at shift 0, not the R-square of -1.4.
    EXPECT_DOUBLE_EQ(z[1].sx, 0.4);
    EXPECT_EQ(z[2].sx, 1.0);

    s.Destroy();  // nothing more to write
    const std::string expected =
        "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\nr_submodel:m\n--\t--\t--\t--\t0.2500000\t0.5000000\n"
        "2000\t 1\t 1\t 1\t1.00000\t0.00000\n" +
        kSep + Block("lin. R-square", "LIN. R-SQUARE", 2, {{0, "\t-1.4000\t1.0000"}, {1, "\t1.0000\t0.6000"}}) +
        kSep + Block("log. R-square", "LOG. R-SQUARE", 2, {{0, "\t0.8000\t-0.5000"}}) + kSep +
        Block("coeff.var.lin", "COEFF.VAR.LIN", 2, {{0, "\t0.4000\t1.0000"}, {1, "\t1.0000\t0.6000"}}) + kSep +
        Block("coeff.var.log", "COEFF.VAR.LOG", 2, {{0, "\t0.8000\t1.0000"}}) + kSep;
    EXPECT_EQ(ReadFile(file), expected);
    // This searches the expected text itself and so guards the Block helper: only the line of
    // shift 0 has the label in capitals.
    EXPECT_NE(expected.find("LIN. R-SQUARE\t0\t-1.4000\t1.0000\nlin. R-square\t1\t1.0000\t0.6000\n"),
              std::string::npos);
}

// Variances a hair below 0 from rounding count as 0 and give 1.
TEST_F(RoutStatisticTest, RoundedNegativeVarianceCountsAsZero) {
    std::vector<zoneinfo> z = Subbasins(1);
    std::vector<statinfo> reg(kStatinfoEntries);
    int status = -1;
    const std::string file = Path("r.sta");
    routstatistic s(status, log, nullptr, 1, 1, z.data(), kAreas.data(), 1, 2001, 5, file, 0, kNoList);
    s.WriteHeader("r", "m", &reg, kStatinfoCapacity);
    routstatistic::Accumulators lin = Empty(1);
    // These are the doubles next to 3 on either side, equally far from it. Without the limit at 0,
    // the second case would divide a tiny negative variance by an equally tiny positive one and
    // give 1 - (-1) = 2 instead of 1.
    const double below3 = std::nextafter(3.0, 0.0);
    const double above3 = std::nextafter(3.0, 4.0);
    // Observed variance (below3 - 9 / 3) / 2 < 0.
    Set(lin, 0, 1, {3, 0, 1, 3, 3, below3});
    // Variance of the differences (below3 - 9 / 3) / 2 < 0 against an observed one just above 0.
    Set(lin, 10, 1, {3, 3, below3, 3, 3, above3});
    s.WriteEfficiencyCriteria(lin, Empty(1));
    EXPECT_EQ(z[1].sx, 1.0);
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("lin. R-square\t-10\t1.0000\n"), std::string::npos);
    EXPECT_NE(text.find("coeff.var.lin\t-10\t1.0000\n"), std::string::npos);
    EXPECT_NE(text.find("COEFF.VAR.LIN\t0\t1.0000\n"), std::string::npos);
}
