/*
 * Drives a zonal statistic through its life and checks what it leaves in the caller's zone
 * records, in a shared register and in its output file. The code passed to the constructor holds
 * the mode in its thousands and the steps per row in the rest. WriteHeader creates the file and
 * claims a register entry; then a step is StartStep, the cells, and EndStep, which buffers a row
 * once the interval is complete. The buffer reaches the file when it is full, on FlushRows or on
 * Destroy. File errors come out as thrown ints, a bad zone list as a status.
 */
#include "framework/zonalstatistic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "framework/StringHelpers.h"
#include "framework/teilmodellklasse.h"
#include "framework/memory_handling.h"
#include "support/FolderTest.h"
#include "support/OutputFiles.h"

namespace {

namespace fs = std::filesystem;

// Adds nothing to FolderTest but a name for the suite; log, Path and dir come from there.
class ZonalStatisticTest : public FolderTest {};

// Zone records 0..n with the given codes and area shares.
std::vector<zoneinfo> Zones(const std::vector<double>& codes, const std::vector<double>& rels) {
    // Zones count from 1, so the vector is one longer than the codes and record 0 belongs to no
    // zone. A statistic gets a bare pointer to these records and sums in them, so the vector must
    // stay alive and keep its size while the statistic is in use.
    std::vector<zoneinfo> z(codes.size() + 1);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        z[i + 1].zonenwert = codes[i];
        z[i + 1].rel = rels[i];
    }
    return z;
}

class Weights : public memory_handling {
public:
    // Makes the base's matrix reachable. The upper bounds are inclusive, so the cells run from
    // [1][1] to [rows][cols].
    FloatMatrix Make(long rows, long cols) { return matrix(0, rows, 0, cols); }
};

// Entry 0 of a list is the number of codes that follow, here none.
const std::vector<int> kNoList{0};

}  // namespace

TEST_F(ZonalStatisticTest, SwitchedOffDoesNothing) {
    // Mode 0, and mode 1 with interval 0, both switch the statistic off.
    for (int code : {0, 1000}) {
        std::vector<zoneinfo> z = Zones({3, 5}, {0.5, 0.5});
        // Marks that the calls of a running statistic would overwrite; here they must survive.
        z[1].n = 7;
        z[1].sx = 8;
        z[1].RelCellSum = 9;
        std::vector<statinfo> reg(kStatinfoEntries);
        int status = -5;
        zonalstatistic s(status, log, nullptr, 1, 1, z.data(), 2, code, 3, Path("off.sta"), 0, kNoList);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(s.IsReady());
        // -1 means that no register entry was taken.
        EXPECT_EQ(s.WriteHeader("x", "m", &reg, kStatinfoCapacity), -1);
        s.StartStep();
        s.AddCell(1, 1, 1, 5.0);
        s.EndStep(2000, 1, 1, 1);
        s.FlushRows();
        s.Destroy();
        EXPECT_FALSE(fs::exists(Path("off.sta")));
        EXPECT_TRUE(reg[0].IsFree());
        EXPECT_EQ(z[1].n, 7);
        EXPECT_EQ(z[1].sx, 8);
        EXPECT_EQ(z[1].RelCellSum, 9);
    }
    EXPECT_EQ(log.str(), "");
}

// Mode 2, one row per step: weights from the grid, -9999 and out-of-grid cells count 1.
TEST_F(ZonalStatisticTest, EveryZoneEveryStepWithRegisterEntry) {
    Weights w;
    FloatMatrix grid = w.Make(2, 2);
    grid[1][1] = 2.0f;
    grid[1][2] = -9999.0f;
    grid[2][1] = 0.5f;
    grid[2][2] = 1.0f;
    std::vector<zoneinfo> z = Zones({3, 5, 9}, {0.5, 0.3, 0.2});
    std::vector<statinfo> reg(kStatinfoEntries);
    double taken = 0;
    // An entry counts as free while it has no values pointer, so WriteHeader has to pass over this
    // one and return 1.
    reg[0].values = &taken;  // entry 0 is in use

    int status = -1;
    const std::string file = Path("temp.sta");
    // Code 2001 is mode 2 with interval 1: a column per zone and one for the total, and a row
    // after each step.
    zonalstatistic s(status, log, &grid, 2, 2, z.data(), 3, 2001, 3, file, 0, kNoList);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(s.WriteHeader("temperature", "snow_model", &reg, kStatinfoCapacity), 1);
    const std::string header =
        "YY\tMM\tDD\tHH\t\"3\"\t\"5\"\t\"9\"\ttot_average\n"
        "temperature_submodel:snow_model\n"
        "--\t--\t--\t--\t0.5000000\t0.3000000\t0.2000000\t1.0000\n";
    EXPECT_EQ(ReadFile(file), header);

    const statinfo& e = reg[1];
    EXPECT_EQ(e.count, 4);
    ASSERT_NE(e.name, nullptr);
    EXPECT_EQ(*e.name, "temperature_submodel:snow_model");
    EXPECT_EQ(e.year + e.month + e.day + e.hour, 0);
    // The arrays of an entry start at 1. Behind the three zones stands the total, with code 0 and
    // weight 1.
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(e.codes[k], (std::vector<long>{0, 3, 5, 9, 0})[k]);
        EXPECT_DOUBLE_EQ(e.weights[k], (std::vector<double>{0, 0.5, 0.3, 0.2, 1.0})[k]);
        EXPECT_EQ(e.sums[k], 0);
    }

    s.StartStep();
    s.AddCell(1, 1, 1, 10.0);  // weight 2
    s.AddCell(1, 2, 1, 4.0);   // weight -9999: counts 1
    s.AddCell(2, 1, 2, 6.0);   // weight 0.5
    s.AddCell(3, 1, 3, 7.0);   // outside the grid: weight 1
    s.EndStep(2000, 1, 1, 1);
    // Zone 1 has the weight 2 + 1 = 3 and the sum 2 * 10 + 1 * 4 = 24, so its mean is 8. The total
    // weighs the means by area share: 0.5 * 8 + 0.3 * 6 + 0.2 * 7 = 7.2.
    EXPECT_DOUBLE_EQ(z[1].RelCellSum, 3.0);
    EXPECT_DOUBLE_EQ(z[1].sx, 24.0);
    EXPECT_DOUBLE_EQ(e.values[1], 8.0);
    EXPECT_DOUBLE_EQ(e.values[2], 6.0);
    EXPECT_DOUBLE_EQ(e.values[3], 7.0);
    EXPECT_DOUBLE_EQ(e.values[4], 7.2);

    // The zone sums begin anew. Zone 2 gets no cell this time; its mean is 0 and enters the total
    // as such: 0.5 * 12.34567 + 0.3 * 0 - 0.2 * 1 = 5.973.
    s.StartStep();
    s.AddCell(2, 2, 1, 12.34567);
    s.AddCell(0, 0, 3, -1.0);  // a zone value with weight 1
    s.EndStep(2000, 1, 1, 2);
    EXPECT_EQ(s.GetBufferedRows(), 2);
    EXPECT_EQ(ReadFile(file), header);  // still buffered

    s.FlushRows();
    const std::string rows =
        "2000\t 1\t 1\t 1\t8.000\t6.000\t7.000\t7.200\n"
        "2000\t 1\t 1\t 2\t12.346\t0.000\t-1.000\t5.973\n";
    EXPECT_EQ(ReadFile(file), header + rows);
    // A row takes 32 bytes and 4 more per column, so two rows of four columns are 2 * 48 = 96.
    EXPECT_EQ(log.str(), "write " + file + "(96 of 262143 buffer-bytes)\n");
    EXPECT_EQ(s.GetBufferedRows(), 0);

    s.StartStep();
    s.AddCell(1, 1, 2, 1.0);
    s.EndStep(2000, 1, 1, 3);
    // Destroy writes the row still in the buffer, so no FlushRows is needed at the end. The
    // entry's arrays are gone afterwards, and e must not be read through any more.
    s.Destroy();
    EXPECT_EQ(ReadFile(file), header + rows + "2000\t 1\t 1\t 3\t0.000\t1.000\t0.000\t0.300\n");
    EXPECT_TRUE(reg[1].IsFree());  // the series leaves the register with its arrays
    EXPECT_FALSE(reg[0].IsFree());
}

// The zones' runs take the same terms in the same order as a call per cell: weights -9999
// and cells beyond the weight grid count 1, skipped cells and zones out of range nothing; on a
// large grid, whose zones are summed side by side, too. So do a zone's cells added to a copy of
// its record, zone by zone side by side, and put back.
TEST_F(ZonalStatisticTest, RunsOfTheZonesEqualCellCalls) {
    struct Case {
        long rows, cols, weightrows, weightcols;
        int zones;
    };
    // The small case can be followed by hand, the large one reaches the summing side by side. In
    // both the weight grid is smaller than the value grid, so the outer cells take the weight 1.
    for (const Case& c : {Case{3, 4, 2, 2, 2}, Case{300, 320, 290, 300, 6}}) {
        SCOPED_TRACE(c.rows);
        Weights w;
        FloatMatrix grid = w.Make(c.weightrows, c.weightcols);
        FloatMatrix values = w.Make(c.rows, c.cols);
        std::vector<RowRange> ranges(static_cast<std::size_t>(c.rows) + 1);
        // The fixed seed gives the same numbers in each run, so a failure can be repeated. The
        // shift drops the low bits, which repeat after short cycles in a generator of this kind.
        std::uint32_t seed = 12345;
        const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        // About one weight in seven is the -9999 mark; the others lie between 0 and 999 / 300 =
        // 3.33.
        for (long i = 1; i <= c.weightrows; ++i)
            for (long j = 1; j <= c.weightcols; ++j)
                grid[i][j] = next() % 7 == 0 ? -9999.0f : static_cast<float>(next() % 1000) / 300.0f;
        grid[1][1] = 2.0f;
        grid[1][2] = -9999.0f;
        for (long i = 1; i <= c.rows; ++i) {
            // The range covers the full width of the row, so the gaps come from zoneof alone.
            ranges[static_cast<std::size_t>(i)] = RowRange{1, static_cast<int>(c.cols)};
            for (long j = 1; j <= c.cols; ++j) values[i][j] = static_cast<float>(next() % 100000) / 77.0f;
        }
        // A skipped cell and a zone beyond n in every row; zones in runs of varying length.
        const auto zoneof = [&c](long i, long j) {
            if (j == 2) return -1;
            if (j == 4) return c.zones + 1;
            // The division keeps one zone over up to five columns: in row 1 with six zones,
            // columns 5 to 9 give (7 + 1) % 6 + 1 = 3. The row term shifts the pattern from row to
            // row.
            return static_cast<int>(((i * 7 + j / 5) % c.zones) + 1);
        };
        std::vector<double> codes, rels;
        for (int k = 1; k <= c.zones; ++k) {
            codes.push_back(k);
            rels.push_back(1.0 / c.zones);
        }
        std::vector<zoneinfo> a = Zones(codes, rels);
        // Equal records for the three ways of summing, so that none adds to another's sums. No
        // WriteHeader or EndStep follows, as the raw sums are what is compared.
        std::vector<zoneinfo> b = a;
        std::vector<zoneinfo> apart = a;
        int status = -1;
        zonalstatistic byruns(status, log, &grid, c.weightrows, c.weightcols, a.data(), c.zones, 2001, 3,
                              Path("a.sta"), 0, kNoList);
        zonalstatistic bycell(status, log, &grid, c.weightrows, c.weightcols, b.data(), c.zones, 2001, 3,
                              Path("b.sta"), 0, kNoList);
        zonalstatistic bycopy(status, log, &grid, c.weightrows, c.weightcols, apart.data(), c.zones, 2001, 3,
                              Path("c.sta"), 0, kNoList);
        ZoneRuns runs;
        runs.Build(c.rows, ranges.data(), c.zones, zoneof);
        byruns.StartStep();
        bycell.StartStep();
        bycopy.StartStep();
        byruns.AddRuns(runs, values);
        runs.ForEachZone(0, [&](int zone) {
            // The zone is summed in a local copy, so zones handled at the same time do not write
            // into the shared records cell by cell. Without PutZone the sums would be lost with
            // the copy.
            zoneinfo sum = bycopy.Zone(zone);
            for (const ZoneRuns::Run* r = runs.begin(zone); r != runs.end(zone); ++r)
                for (long j = r->first; j <= r->last; ++j) bycopy.AddTo(sum, r->row, j, values[r->row][j]);
            bycopy.PutZone(zone, sum);
        });
        // The reference, row by row and from left to right. Negative zones are held back here, but
        // zone n + 1 is passed on, and AddCell has to ignore it because the records end at n.
        for (long i = 1; i <= c.rows; ++i)
            for (long j = 1; j <= c.cols; ++j)
                if (zoneof(i, j) >= 0) bycell.AddCell(i, j, zoneof(i, j), values[i][j]);
        for (std::size_t k = 0; k < a.size(); ++k) {
            // The comparison is exact. Floating-point sums depend on the order of their terms, so
            // adding a zone's cells in another order could already fail here.
            EXPECT_EQ(a[k].n, b[k].n) << k;
            EXPECT_EQ(a[k].RelCellSum, b[k].RelCellSum) << k;
            EXPECT_EQ(a[k].sx, b[k].sx) << k;
            EXPECT_EQ(apart[k].n, b[k].n) << k;
            EXPECT_EQ(apart[k].RelCellSum, b[k].RelCellSum) << k;
            EXPECT_EQ(apart[k].sx, b[k].sx) << k;
        }
        // Records without a single cell would compare equal too, so at least zone 1 must have
        // counted some.
        EXPECT_GT(a[1].n, 0);
    }
}

// Three steps per row over two zones (weights 1 and 3), for each mode:
//   step 1: zone 1 value 2 (w 1), zone 2 value 4 (w 3)
//   step 2: zone 1 value 4 (w 1), zone 2 value 8 (w 3)
//   step 3: zone 1 value 6 (w 3), zone 2 no cell
// Means: zone 1 (2 + 4 + 18) / 5 = 4.8, zone 2 36 / 6 = 6, total 0.6 * 4.8 + 0.4 * 6 = 5.28.
// Sums: the interval's weighted sums over the last step's weights: zone 1 24 / 3 = 8, zone 2 0.
TEST_F(ZonalStatisticTest, IntervalsInEveryMode) {
    struct Case {
        int code;
        std::string line1, line3, row;
    };
    // Modes 1 and 2 give means, 3, 4 and 7 sums; 2 and 4 print the zones beside the total. The
    // sums' total is 0.6 * 8 + 0.4 * 0 = 4.8.
    const std::vector<Case> cases = {
        {1003, "YY\tMM\tDD\tHH\ttot_average\n", "--\t--\t--\t--\t1.0000\n", "\t5.28"},
        {2003, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\n", "--\t--\t--\t--\t0.6000000\t0.4000000\t1.0000\n",
         "\t4.80\t6.00\t5.28"},
        {3003, "YY\tMM\tDD\tHH\ttot_average\n", "--\t--\t--\t--\t1.0000\n", "\t4.80"},
        {4003, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\n", "--\t--\t--\t--\t0.6000000\t0.4000000\t1.0000\n",
         "\t8.00\t0.00\t4.80"},
        {7003, "YY\tMM\tDD\tHH\ttot_average\n", "--\t--\t--\t--\t1.0000\n", "\t4.80"},
    };
    Weights w;
    FloatMatrix grid = w.Make(1, 2);
    grid[1][1] = 1.0f;
    grid[1][2] = 3.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<zoneinfo> z = Zones({1, 2}, {0.6, 0.4});
        std::vector<statinfo> reg(kStatinfoEntries);
        int status = -1;
        const std::string file = Path(StringPrintf("m%d.sta", c.code));
        zonalstatistic s(status, log, &grid, 1, 2, z.data(), 2, c.code, 2, file, 0, kNoList);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(s.WriteHeader("q", "mod", &reg, kStatinfoCapacity), 0);
        // Two zones and the total make 3. The modes that print just the total still register 2
        // values.
        EXPECT_EQ(reg[0].count, c.code / 1000 == 2 || c.code / 1000 == 4 ? 3 : 2);
        // The second interval repeats the first at later hours. Its row must be the same, which
        // shows that the sums are cleared once a row is made.
        for (int interval = 0; interval < 2; ++interval) {
            const long h = interval * 3;
            s.StartStep();
            s.AddCell(1, 1, 1, 2.0);
            s.AddCell(1, 2, 2, 4.0);
            s.EndStep(2001, 6, 15, h + 1);
            s.StartStep();
            s.AddCell(1, 1, 1, 4.0);
            s.AddCell(1, 2, 2, 8.0);
            s.EndStep(2001, 6, 15, h + 2);
            // Between rows the array holds the interval's sums so far.
            const bool means = c.code / 1000 <= 2;
            EXPECT_DOUBLE_EQ(z[1].sx, 6.0);
            // A mean needs the cells and weights of the whole interval, 1 + 1 = 2 after two steps.
            // The sum modes divide by the last step's weight, so they keep just that step's 1,
            // while sx grows in both.
            EXPECT_DOUBLE_EQ(z[1].n, means ? 2.0 : 1.0);
            EXPECT_DOUBLE_EQ(z[1].RelCellSum, means ? 2.0 : 1.0);
            s.StartStep();
            // Zone 2 is left without a cell in the step that ends the interval. Its last weight is
            // then 0, and the sum modes print 0.00 for it although 36 was summed up.
            s.AddCell(1, 2, 1, 6.0);
            s.EndStep(2001, 6, 15, h + 3);
        }
        s.Destroy();
        EXPECT_EQ(ReadFile(file), c.line1 + "q_submodel:mod\n" + c.line3 + "2001\t 6\t15\t 3" + c.row + "\n" +
                                   "2001\t 6\t15\t 6" + c.row + "\n");
    }
}

TEST_F(ZonalStatisticTest, IntervalZeroWritesTheHeaderOnly) {
    std::vector<zoneinfo> z = Zones({1}, {1.0});
    std::vector<statinfo> reg(kStatinfoEntries);
    int status = -1;
    const std::string file = Path("i0.sta");
    // Unlike code 1000, mode 2 with interval 0 is not switched off: the file and its header are
    // written, but no step completes a row.
    zonalstatistic s(status, log, nullptr, 1, 1, z.data(), 1, 2000, 2, file, 0, kNoList);
    ASSERT_EQ(status, 0);
    s.WriteHeader("q", "m", &reg, kStatinfoCapacity);
    for (int k = 1; k <= 5; ++k) {
        s.StartStep();
        s.AddCell(1, 1, 1, 1.0);
        s.EndStep(2000, 1, 1, k);
    }
    EXPECT_EQ(s.GetBufferedRows(), 0);
    s.Destroy();
    EXPECT_EQ(ReadFile(file), "YY\tMM\tDD\tHH\t\"1\"\ttot_average\nq_submodel:m\n--\t--\t--\t--\t1.0000000\t1.0000\n");
}

// Modes 5 and 6: the listed zones in list order, the total over every zone.
TEST_F(ZonalStatisticTest, ListedZones) {
    // The first entry is the count, then come the codes 3 and 9. Zone 5 is not listed.
    const std::vector<int> list{2, 3, 9};
    for (int code : {5001, 6001}) {
        std::vector<zoneinfo> z = Zones({3, 5, 9}, {0.5, 0.3, 0.2});
        std::vector<statinfo> reg(kStatinfoEntries);
        int status = -1;
        const std::string file = Path(StringPrintf("l%d.sta", code));
        zonalstatistic s(status, log, nullptr, 1, 1, z.data(), 3, code, 1, file, 2, list);
        ASSERT_EQ(status, 0);
        // Two listed zones and the total are 3 columns, so a row takes 44 bytes and 5957 rows fit.
        EXPECT_EQ(s.GetRowCapacity(), 262143 / (3 * 4 + 32));
        ASSERT_EQ(s.WriteHeader("q", "m", &reg, kStatinfoCapacity), 0);
        EXPECT_EQ(reg[0].count, 3);
        EXPECT_EQ(reg[0].codes[1], 3);
        EXPECT_EQ(reg[0].codes[2], 9);
        EXPECT_EQ(reg[0].codes[3], 0);
        EXPECT_DOUBLE_EQ(reg[0].weights[2], 0.2);
        EXPECT_DOUBLE_EQ(reg[0].weights[3], 1.0);
        s.StartStep();
        s.AddCell(0, 0, 1, 2.0);
        s.AddCell(0, 0, 2, 10.0);
        s.AddCell(0, 0, 3, 4.0);
        s.EndStep(1999, 12, 31, 24);
        // The terms are 0.5 * 2, 0.3 * 10 and 0.2 * 4. Zone 5 counts in the total although it has
        // no column.
        EXPECT_DOUBLE_EQ(reg[0].values[3], 1.0 + 3.0 + 0.8);
        s.Destroy();
        EXPECT_EQ(ReadFile(file),
                  "YY\tMM\tDD\tHH\t\"3\"\t\"9\"\ttot_average\nq_submodel:m\n"
                  "--\t--\t--\t--\t0.5000000\t0.2000000\t1.0000\n"
                  "1999\t12\t31\t24\t2.0\t4.0\t4.8\n");
    }

    // A listed code without a zone fails the construction.
    log.str("");
    std::vector<zoneinfo> z = Zones({3, 5, 9}, {0.5, 0.3, 0.2});
    std::vector<statinfo> reg(kStatinfoEntries);
    int status = -1;
    // Code 4 is not among the zones 3, 5 and 9. The failure comes back through status, not as an
    // exception, and the object then acts as switched off: no entry, no file, and Destroy may
    // still be called.
    zonalstatistic bad(status, log, nullptr, 1, 1, z.data(), 3, 5001, 1, Path("bad.sta"), 2, {2, 3, 4});
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(bad.IsReady());
    EXPECT_EQ(log.str(), "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for (4)\n");
    EXPECT_EQ(bad.WriteHeader("q", "m", &reg, kStatinfoCapacity), -1);
    bad.Destroy();
    EXPECT_FALSE(fs::exists(Path("bad.sta")));
}

TEST_F(ZonalStatisticTest, DecimalsAndEmptyWeights) {
    struct Case {
        int decimals;
        const char* value;
    };
    // With 99 the value has six significant digits instead of fixed decimals. Rows keep 4-byte
    // floats, so 12.34567 shows as 12.3456697 with seven decimals.
    for (const Case& c : {Case{3, "12.346"}, Case{99, "12.3457"}, Case{7, "12.3456697"}}) {
        SCOPED_TRACE(c.decimals);
        Weights w;
        FloatMatrix grid = w.Make(1, 1);  // weight 0: a zone of no area
        std::vector<zoneinfo> z = Zones({1, 2}, {1.0, 0.0});
        std::vector<statinfo> reg(kStatinfoEntries);
        int status = -1;
        const std::string file = Path(StringPrintf("d%d.sta", c.decimals));
        zonalstatistic s(status, log, &grid, 1, 1, z.data(), 2, 2001, c.decimals, file, 0, kNoList);
        ASSERT_EQ(status, 0);
        s.WriteHeader("q", "m", &reg, kStatinfoCapacity);
        s.StartStep();
        s.AddCell(0, 0, 1, 12.34567);
        s.AddCell(1, 1, 2, 5.0);  // counted, but its summed weight is 0
        s.EndStep(2000, 1, 1, 1);
        s.Destroy();
        const std::string text = ReadFile(file);
        // A mean over a summed weight of 0 comes out as 0, with the decimals of the case, or as a
        // bare 0 for 99.
        const std::string zero = c.decimals == 99 ? "0" : std::string("0.") + std::string(c.decimals, '0');
        // Takes the last line: the search begins before the final newline and so finds the one
        // that ends the line above.
        EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1),
                  std::string("2000\t 1\t 1\t 1\t") + c.value + "\t" + zero + "\t" + c.value + "\n");
    }
}

// The total-only buffer holds 6553 rows and is written when the last one is added.
TEST_F(ZonalStatisticTest, FullBufferIsWritten) {
    std::vector<zoneinfo> z = Zones({1}, {1.0});
    std::vector<statinfo> reg(kStatinfoEntries);
    int status = -1;
    const std::string file = Path("buf.sta");
    zonalstatistic s(status, log, nullptr, 1, 1, z.data(), 1, 1001, 0, file, 0, kNoList);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(s.GetRowCapacity(), 6553);
    s.WriteHeader("q", "m", &reg, kStatinfoCapacity);
    const std::size_t headerbytes = ReadFile(file).size();
    // The value equals the step number, so a lost or doubled row would show in the file. The hour
    // wraps, and row 6553 gets 6553 % 24 = 1.
    for (int k = 1; k <= 6553; ++k) {
        s.StartStep();
        s.AddCell(1, 1, 1, k);
        s.EndStep(2000, 1, 1, k % 24);
        if (k == 6552) {
            EXPECT_EQ(s.GetBufferedRows(), 6552);
            EXPECT_EQ(ReadFile(file).size(), headerbytes);
        }
    }
    // The EndStep that fills the buffer also writes it out, without a FlushRows.
    EXPECT_EQ(s.GetBufferedRows(), 0);
    // A row with one value takes 32 + 4 = 36 bytes, and 6553 * 36 = 235908.
    EXPECT_EQ(log.str(), "write " + file + "(235908 of 262143 buffer-bytes)\n");
    s.StartStep();
    s.AddCell(1, 1, 1, 7.0);
    s.EndStep(2000, 1, 2, 1);
    s.Destroy();
    const std::string text = ReadFile(file);
    std::size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    // Three header lines, the 6553 rows of the full buffer, and the one row that Destroy wrote.
    EXPECT_EQ(lines, 3u + 6554u);
    EXPECT_NE(text.find("2000\t 1\t 1\t 1\t1\n2000\t 1\t 1\t 2\t2\n"), std::string::npos);
    const std::string tail = "2000\t 1\t 1\t 1\t6553\n2000\t 1\t 2\t 1\t7\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // Row capacity of the zone modes: the byte budget over the row size, at least 1 row.
    std::vector<zoneinfo> many(16001);
    for (int i = 1; i <= 16000; ++i) many[i].zonenwert = i;
    zonalstatistic big(status, log, nullptr, 1, 1, many.data(), 16000, 4001, 2, Path("big.sta"), 0, kNoList);
    // With the total a row has 16001 columns and 16001 * 4 + 32 = 64036 bytes, which fits four
    // times into 262143.
    EXPECT_EQ(big.GetRowCapacity(), 4);
}

TEST_F(ZonalStatisticTest, RegisterFullOrBelowCapacity) {
    std::vector<zoneinfo> z = Zones({1}, {1.0});
    double taken = 0;
    std::vector<statinfo> reg(kStatinfoEntries);
    // Takes the entries below the capacity and leaves the one at index kStatinfoCapacity free.
    for (int k = 0; k < kStatinfoCapacity; ++k) reg[k].values = &taken;
    int status = -1;
    const std::string file = Path("full.sta");
    zonalstatistic s(status, log, nullptr, 1, 1, z.data(), 1, 2001, 2, file, 0, kNoList);
    // A full register costs the statistic its entry but not its file, which is still created.
    EXPECT_EQ(s.WriteHeader("q", "m", &reg, kStatinfoCapacity), -1);
    EXPECT_TRUE(reg[kStatinfoCapacity].IsFree());  // the spare entry is never used
    EXPECT_TRUE(fs::exists(file));
    zonalstatistic none(status, log, nullptr, 1, 1, z.data(), 1, 2001, 2, Path("none.sta"), 0, kNoList);
    // The register may be null; the file is written all the same.
    EXPECT_EQ(none.WriteHeader("q", "m", nullptr, kStatinfoCapacity), -1);
    EXPECT_TRUE(fs::exists(Path("none.sta")));

    // Two statistics take consecutive entries; a smaller capacity stops earlier.
    std::vector<statinfo> small(4);
    zonalstatistic a(status, log, nullptr, 1, 1, z.data(), 1, 2001, 2, Path("a.sta"), 0, kNoList);
    zonalstatistic b(status, log, nullptr, 1, 1, z.data(), 1, 2001, 2, Path("b.sta"), 0, kNoList);
    zonalstatistic c(status, log, nullptr, 1, 1, z.data(), 1, 2001, 2, Path("c.sta"), 0, kNoList);
    // The capacity, not the size of the vector, bounds the search: the third statistic gets -1
    // although entries 2 and 3 are free.
    EXPECT_EQ(a.WriteHeader("a", "m", &small, 2), 0);
    EXPECT_EQ(b.WriteHeader("b", "m", &small, 2), 1);
    EXPECT_EQ(c.WriteHeader("c", "m", &small, 2), -1);
    EXPECT_EQ(*small[1].name, "b_submodel:m");
    EXPECT_TRUE(small[2].IsFree());
    // Destroy gives back the statistic's own entry and leaves its neighbour's alone, so entries in
    // use need not be contiguous.
    a.Destroy();
    EXPECT_TRUE(small[0].IsFree());
    EXPECT_FALSE(small[1].IsFree());
}

TEST_F(ZonalStatisticTest, FileErrorsAreReported) {
    std::vector<zoneinfo> z = Zones({1}, {1.0});
    std::vector<statinfo> reg(kStatinfoEntries);
    int status = -1;

    const std::string missing = Path("no/such/dir.sta");
    zonalstatistic s1(status, log, nullptr, 1, 1, z.data(), 1, 2001, 2, missing, 0, kNoList);
    try {
        s1.WriteHeader("q", "m", &reg, kStatinfoCapacity);
        // Reached when nothing was thrown, which would otherwise let the test pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (int e) {
        EXPECT_EQ(e, 15);
    }
    EXPECT_EQ(log.str(), "error opening " + missing + ": No such file or directory\n");

    // A header that cannot be written out (no space on the device).
    log.str("");
    // On Linux this device can be opened, but writing to it fails for lack of space. The error is
    // therefore 18 from the write, not 15 from the opening.
    zonalstatistic s2(status, log, nullptr, 1, 1, z.data(), 1, 2001, 2, "/dev/full", 0, kNoList);
    try {
        s2.WriteHeader("q", "m", &reg, kStatinfoCapacity);
        ADD_FAILURE() << "no error";
    } catch (int e) {
        EXPECT_EQ(e, 18);
    }
    EXPECT_EQ(log.str(), "write error /dev/full: No space left on device ! (18)\n");

    // Rows that cannot be appended.
    log.str("");
    const std::string file = Path("rows.sta");
    zonalstatistic s3(status, log, nullptr, 1, 1, z.data(), 1, 2001, 2, file, 0, kNoList);
    s3.WriteHeader("q", "m", &reg, kStatinfoCapacity);
    s3.StartStep();
    s3.AddCell(1, 1, 1, 1.0);
    s3.EndStep(2000, 1, 1, 1);
    // The swap comes after the header, which needs a working file. The row is still in the buffer,
    // and FlushRows reaches the file by its name, so it meets the device behind the link.
    fs::remove(file);
    fs::create_symlink("/dev/full", file);
    try {
        s3.FlushRows();
        ADD_FAILURE() << "no error";
    } catch (int e) {
        EXPECT_EQ(e, 18);
    }
    EXPECT_EQ(log.str(), "write error " + file + ": No space left on device ! (18)\n");  // the announcement comes with success only
}

// Two statistics flushed from two parallel sections, with progress lines between, on the real
// standard output: every line comes out whole.
TEST_F(ZonalStatisticTest, LinesFromParallelSectionsStayWhole) {
    const std::string a = Path("a_1.sta");
    const std::string b = Path("b_1.sta");
    // The statistics run in a forked process, so that its standard output can be read back as a
    // whole.
    auto child = ChildProcess::Fork(
        [&] {
            // The sections run at the same time, so each statistic has its own zone records. The
            // register is shared, but its entries are claimed before the parallel part and given
            // back after it.
            std::vector<zoneinfo> za = Zones({3, 5}, {0.5, 0.5});
            std::vector<zoneinfo> zb = Zones({3, 5}, {0.5, 0.5});
            std::vector<statinfo> reg(kStatinfoEntries);
            int status = 0;
            zonalstatistic sa(status, std::cout, nullptr, 1, 1, za.data(), 2, 2001, 3, a, 0, kNoList);
            zonalstatistic sb(status, std::cout, nullptr, 1, 1, zb.data(), 2, 2001, 3, b, 0, kNoList);
            sa.WriteHeader("a", "m", &reg, kStatinfoCapacity);
            sb.WriteHeader("b", "m", &reg, kStatinfoCapacity);
            // One row and one flush per call, which makes one announcement line per call.
            auto step = [](zonalstatistic& s, long hour) {
                s.StartStep();
                s.AddCell(1, 1, 1, 1.0);
                s.EndStep(2000, 1, 1, hour);
                s.FlushRows();
            };
            for (long k = 1; k <= 150; ++k) {
#pragma omp parallel sections num_threads(2)
                {
#pragma omp section
                    step(sa, k);
#pragma omp section
                    {
                        step(sb, k);
                        // Follows the flush in the same section, so it can meet the other
                        // section's announcement on std::cout.
                        teilmodellklasse::WriteProgressLine(std::cout, "routing_model", k, 1, 1, 2000);
                    }
                }
            }
            // The buffers are empty after the last flush, so Destroy adds no announcement; the
            // line count below relies on that.
            sa.Destroy();
            sb.Destroy();
            return 0;
        },
        dir);
    const auto r = child.Finish();
    ASSERT_EQ(r.exitcode, 0);
    // A line is either an announcement for one of the two files or a progress line, whose name is
    // padded to 20 characters: 7 blanks and the 13 of routing_model.
    const std::regex whole("write " + dir.string() + "/[ab]_1\\.sta\\(\\d+ of 262143 buffer-bytes\\)|"
                           "       routing_model 1\\.1\\.2000 \\d+\\. h \\(time of meteo data\\)");
    std::istringstream lines(r.output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The pattern has to cover the full line, so two lines run together or one torn apart
        // would not match.
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    // 150 passes with two announcements and one progress line each.
    EXPECT_EQ(count, 450);
}
