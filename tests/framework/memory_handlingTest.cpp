/*
 * Checks the allocation of float and double matrices, three-dimensional arrays and byte buffers,
 * and the errors raised as thrown ints. BlockLayout splits the rows into blocks, and the matrix
 * test then looks for the same split in real memory. Logged captures the messages in a string
 * stream, so a test can compare the code thrown with the text logged.
 */
#include "framework/memory_handling.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// nrh is the highest row index, so the blocks must follow each other without gaps and cover nrh +
// 1 rows: for 100, 81 + 10 + 5 + 5 = 101.
std::vector<long> RowCounts(long nrh, long nch, long elem) {
    std::vector<memory_handling::BlockSpan> spans;
    EXPECT_TRUE(memory_handling::BlockLayout(nrh, nch, elem, spans));
    std::vector<long> counts;
    long next = 0;
    for (const auto& s : spans) {
        EXPECT_EQ(s.firstrow, next);
        next += s.rowcount;
        counts.push_back(s.rowcount);
    }
    EXPECT_EQ(next, nrh + 1);
    return counts;
}

class Logged : public memory_handling {
public:
    std::ostringstream out;
    std::string name = "tester";

protected:
    std::ostream& LogStream() const override { return const_cast<std::ostringstream&>(out); }
    const std::string& ObjectName() const override { return name; }
};

}  // namespace

TEST(MemoryHandling, BlockLayoutsOfTheReferenceSizes) {
    EXPECT_EQ(RowCounts(100, 100, 4), (std::vector<long>{81, 10, 5, 5}));
    EXPECT_EQ(RowCounts(1000, 1000, 4), (std::vector<long>{523, 261, 130, 65, 22}));
}

TEST(MemoryHandling, RowLengthLimit) {
    std::vector<memory_handling::BlockSpan> spans;
    // (nch + 1) * 4 + 24 == limit is accepted, one more column is refused
    const long nch = (memory_handling::kBlockLimit - 24) / 4 - 1;
    EXPECT_TRUE(memory_handling::BlockLayout(0, nch, 4, spans));
    EXPECT_FALSE(memory_handling::BlockLayout(0, nch + 1, 4, spans));

    Logged m;
    EXPECT_THROW(
        {
            try {
                m.matrix(0, 0, 0, nch + 1);
            } catch (int e) {
                // The inner catch checks the code and throws again, since EXPECT_THROW looks only
                // at the type.
                EXPECT_EQ(e, 1);
                throw;
            }
        },
        int);
    EXPECT_EQ(m.out.str(), "too long matrix rows\n");
    m.out.str("");
    // Doubles take twice the bytes, so the longest row accepted for floats is already too long
    // here.
    EXPECT_THROW(m.matrixd(0, 0, 0, nch), int);
    EXPECT_EQ(m.out.str(), "too long grid rows\n");
}

TEST(MemoryHandling, MatricesAreZeroedContiguousPerBlockAndFreed) {
    Logged m;
    FloatMatrix f = m.matrix(1, 100, 1, 100);
    ASSERT_FALSE(f.empty());
    for (long i = 0; i <= 100; ++i)
        for (long j = 0; j <= 100; ++j) ASSERT_EQ(f[i][j], 0.0f);
    // rows 0..80 form the first block
    EXPECT_EQ(f[80], f[0] + 80 * 101);
    f[100][100] = 5;
    m.FreeFloatMatrix(f, 1, 100, 1, 100);
    EXPECT_TRUE(f.empty());
    m.FreeFloatMatrix(f, 1, 100, 1, 100);  // null matrix: nothing happens

    DoubleMatrix d = m.matrixd(0, 3, 0, 4);
    d[3][4] = 1.5;
    EXPECT_EQ(d[3][4], 1.5);
}

TEST(MemoryHandling, ThreeDimensionalArrays) {
    Logged m;
    FloatArray3D a = m.Alloc3DFloat(0, 4, 0, 3, 2);
    EXPECT_EQ(a.nh(), 4);
    a[4][3][2] = 7;
    EXPECT_EQ(a[4][3][2], 7.0f);
    EXPECT_EQ(a[0][0][0], 0.0f);
    m.Free3DFloat(a, 0, 4, 0, 3, 2);
    EXPECT_TRUE(a.empty());
    m.Free3DFloat(a, 0, 4, 0, 3, 2);
}

TEST(MemoryHandling, CeilLog2AndFatal) {
    // The result is the smallest whole exponent of 2 that reaches x, so 9 gives 4 because 8 < 9 <=
    // 16; 0 and negative values give 0.
    const std::vector<std::pair<double, double>> cases = {{1, 0}, {2, 1}, {3, 2}, {8, 3}, {9, 4}, {0, 0}, {-5, 0}};
    for (const auto& [x, p] : cases) EXPECT_EQ(memory_handling::CeilLog2(x), p) << x;

    Logged m;
    try {
        m.Fatal(7);
        FAIL();
    } catch (int e) {
        EXPECT_EQ(e, 7);
    }
    EXPECT_EQ(m.out.str(), "Speicherbelegungsfehler in tester (7)\n");
    EXPECT_EQ(m.AllocBytes(16, 1).size(), 16u);
}
