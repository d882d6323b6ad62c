/*
 * Checks reading and writing of float, double and layered grid files through GridFile, comparing
 * bytes on disk, cell bits, thrown int codes, log text and the SIGINT state. The fixture holds the
 * geometry, zone grid, row ranges, weights and log; each test changes these first and then calls
 * Files(), which builds a new GridFile from their current state. Input files are either made by
 * hand, as raw floats or text, or written by GridFile itself and read back. A derived fixture
 * covers the filling of holes, that is cells with a zone value but no grid value. The last tests
 * follow the SIGINT disposition through file work inside and outside a scope.
 */
#include "framework/GridFile.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/GridStatistics.h"
#include "framework/SigintGuard.h"
#include "framework/StringHelpers.h"
#include "framework/memory_handling.h"
#include "app/ChildProcess.h"
#include "support/FileSizeLimit.h"
#include "support/TestModelObject.h"

namespace {

constexpr float kNodata = -9999.0f;

// Turns a thrown int into a value to compare, with 0 for a normal return. Exceptions of other
// types pass through and fail the test that called it.
int ThrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (int e) {
        return e;
    }
    return 0;
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened gives an empty string, the same as an empty file. A test that must
// tell the two apart has to ask std::filesystem::exists.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FloatBytes(const std::vector<float>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// Reads the file as raw floats in the byte order of the machine. Bytes at the end that do not fill
// a whole float are dropped, so a size check on the result does not notice them.
std::vector<float> ReadFloats(const std::string& path) {
    const std::string b = ReadBytes(path);
    std::vector<float> v(b.size() / sizeof(float));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
    return v;
}

// Comparing bits instead of values tells -0 from 0 and lets a NaN equal itself, which == on floats
// does not.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Keeps only a reference to the stream, so the stream must outlive the allocator. The fixture
// ensures this by declaring its log before the allocator.
class TestAllocator : public memory_handling {
public:
    explicit TestAllocator(std::ostream& s) : s_(s) {}

protected:
    std::ostream& LogStream() const override { return s_; }

private:
    std::ostream& s_;
};

// What a model object hands to the grid files: geometry, zone grid, row ranges and weights.
class GridFileTest : public ::testing::Test {
protected:
    // Tests open files by bare names and one of them counts the files in dir.path(), so they rely
    // on this directory being the working directory.
    TempDir dir;
    std::ostringstream log;
    std::string objectname = "testobject";
    // Five columns and four rows. The fraction in the corner x of 12.2 matters: grids and stacks
    // treat fractions of the corner differently in the header check.
    GridGeometry geometry{5, 4, 12.2f, 100.0f, 10.0f, kNodata};
    std::string zonefile = "zones.grd";
    FloatMatrix zone;
    std::vector<RowRange> ranges;
    FloatMatrix weights;
    TestAllocator allocator{log};

    // Must come before Grid(), ModelHeader() or Body(), which take their size from the geometry at
    // the time of the call. Corner, cell size and nodata value stay as they were.
    void SetGeometry(int nrows, int ncols) {
        geometry.nrows = nrows;
        geometry.ncols = ncols;
    }

    // Empty members are passed as null pointers, meaning no zone grid, ranges or weights. The
    // context points into the fixture, so a GridFile must not be kept while ranges is reassigned;
    // the tests use it as a temporary within one statement.
    GridFile Files() {
        return GridFile(GridFileContext{log, objectname, geometry, zone.empty() ? nullptr : &zone, zonefile,
                                        ranges.empty() ? nullptr : ranges.data(),
                                        weights.empty() ? nullptr : &weights, allocator});
    }

    // Cells count from 1, as in all grids here. Row 0 and column 0 are allocated too, but this
    // function does not set them.
    FloatMatrix Grid(float value) {
        FloatMatrix m = allocator.matrix(0, geometry.nrows, 0, geometry.ncols);
        for (long i = 1; i <= geometry.nrows; ++i)
            for (long j = 1; j <= geometry.ncols; ++j) m[i][j] = value;
        return m;
    }

    // A binary grid file with the given six header values and body.
    static void WriteBinaryGrid(const std::string& path, std::vector<float> header, const std::vector<float>& body) {
        // The header on disk is always twelve floats: six for the geometry and six for statistics.
        // The padding leaves the statistics at zero, which the reader accepts.
        header.resize(12, 0.0f);
        WriteBytes(path, FloatBytes(header) + FloatBytes(body));
    }
    std::vector<float> ModelHeader() const {
        return {static_cast<float>(geometry.ncols), static_cast<float>(geometry.nrows), geometry.xll, geometry.yll,
                geometry.cellsize, geometry.nodata};
    }
    // Cells run row by row, so cell (i,j) gets start + (i-1)*ncols + (j-1). With Body(1) on the 4
    // x 5 grid, cell (2,1) is 6 and the last cell (4,5) is 20, the values later tests look for.
    std::vector<float> Body(float start) const {
        std::vector<float> v(static_cast<std::size_t>(geometry.nrows * geometry.ncols));
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = start + static_cast<float>(k);
        return v;
    }
};

// ---------------------------------------------------------------- round trips

TEST_F(GridFileTest, FloatGridRoundTripIsBitExact) {
    FloatMatrix g = Grid(0);
    // Values that a detour through text or a rounding step would damage: a negative zero, a
    // subnormal, the largest float and a NaN with payload bits. The 20 cells cycle through these
    // seven, so each occurs at least twice.
    const float special[] = {-0.0f, 1e-42f, std::numeric_limits<float>::max(), -1.5e-7f, kNodata,
                             std::bit_cast<float>(0x7fc01234u), 3.14159274f};
    int k = 0;
    for (long i = 1; i <= 4; ++i)
        for (long j = 1; j <= 5; ++j) g[i][j] = special[k++ % 7];
    Files().WriteFloatGrid("a.grd", g);
    const std::vector<float> file = ReadFloats("a.grd");
    ASSERT_EQ(file.size(), 12u + 20u);
    EXPECT_EQ(file[0], 5.0f);
    EXPECT_EQ(file[1], 4.0f);
    EXPECT_EQ(file[2], 12.2f);
    EXPECT_EQ(file[3], 100.0f);
    EXPECT_EQ(file[4], 10.0f);
    EXPECT_EQ(file[5], kNodata);

    FloatMatrix back;
    // The last three arguments are the hole fill mode (0 is off), whether the matrix is allocated
    // here, and whether the read is logged.
    Files().ReadGrid("a.grd", back, 0, true, false);
    ASSERT_FALSE(back.empty());
    for (long i = 1; i <= 4; ++i)
        for (long j = 1; j <= 5; ++j)  // a NaN is read as nodata
            EXPECT_EQ(Bits(back[i][j]), Bits(std::isnan(g[i][j]) ? kNodata : g[i][j])) << i << "," << j;
    EXPECT_EQ(log.str(), "");
}

TEST_F(GridFileTest, DoubleGridIsWrittenAsFloats) {
    DoubleMatrix d = allocator.matrixd(0, 4, 0, 5);
    // The added 1e-9 makes doubles that no float holds exactly, so the check shows that the file
    // has the same rounding as a static_cast to float.
    for (long i = 1; i <= 4; ++i)
        for (long j = 1; j <= 5; ++j) d[i][j] = 0.1 * static_cast<double>(i * 7 + j) + 1e-9;
    Files().WriteDoubleGrid("d.grd", d);
    FloatMatrix back;
    Files().ReadGrid("d.grd", back, 0, true, true);
    for (long i = 1; i <= 4; ++i)
        for (long j = 1; j <= 5; ++j) EXPECT_EQ(Bits(back[i][j]), Bits(static_cast<float>(d[i][j])));
    EXPECT_EQ(log.str(), "reading d.grd for testobject...\n");
}

TEST_F(GridFileTest, StackRoundTrip) {
    // L is the highest layer index, not the number of layers: layers 0 to 2 make three values per
    // cell and 20 * 3 body values in the file.
    const int L = 2;
    FloatArray3D s = allocator.Alloc3DFloat(0, 4, 0, 5, L);
    for (long i = 1; i <= 4; ++i)
        for (long j = 1; j <= 5; ++j)
            for (long l = 0; l <= L; ++l) s[i][j][l] = static_cast<float>(i * 100 + j * 10 + l) + 0.25f;
    Files().WriteStackGrid("s.stk", s, L);
    const std::vector<float> file = ReadFloats("s.stk");
    ASSERT_EQ(file.size(), 12u + 20u * 3u);
    // A stack leaves the statistics slots 6 to 10 at zero and uses slot 11 for the highest layer
    // index.
    for (int k = 6; k < 11; ++k) EXPECT_EQ(file[k], 0.0f);
    EXPECT_EQ(file[11], 2.0f);
    // the layers of one cell lie together, cells row by row
    EXPECT_EQ(file[12], 110.25f);
    EXPECT_EQ(file[13], 111.25f);
    // Three layers per cell put the second cell at 12 + 3 = 15. It is row 1, column 2, layer 0:
    // 100 + 20 + 0 + 0.25.
    EXPECT_EQ(file[15], 120.25f);

    FloatArray3D back;
    // Returns the highest layer index from the header and allocates the array itself. Unlike
    // ReadGrid it has no verbose argument, and it logs the reading line on each call.
    EXPECT_EQ(Files().ReadStackGrid("s.stk", back), 2);
    for (long i = 1; i <= 4; ++i)
        for (long j = 1; j <= 5; ++j)
            for (long l = 0; l <= L; ++l) EXPECT_EQ(Bits(back[i][j][l]), Bits(s[i][j][l]));
    EXPECT_EQ(log.str(), "reading s.stk for testobject...\n");
}

// ---------------------------------------------------------------- header statistics and masking

TEST_F(GridFileTest, HeaderStatistics) {
    SetGeometry(1, 5);
    FloatMatrix g = Grid(kNodata);
    g[1][1] = 1;
    g[1][2] = 2;
    g[1][3] = 3;
    Files().WriteFloatGrid("s.grd", g);
    std::vector<float> h = ReadFloats("s.grd");
    // Slots 6 to 11 hold count, minimum, maximum, sum, mean and standard deviation. For 1, 2 and 3
    // the squared deviations add up to 2, and a deviation of exactly 1 means division by n - 1 =
    // 2; division by n would give about 0.82.
    EXPECT_EQ(std::vector<float>(h.begin() + 6, h.begin() + 12), (std::vector<float>{3, 1, 3, 6, 2, 1}));

    // weights: a weight that is the nodata value keeps its cell out of the statistics
    weights = Grid(0.5f);
    weights[1][3] = kNodata;
    g[1][4] = 7;
    Files().WriteFloatGrid("w.grd", g);
    h = ReadFloats("w.grd");
    // The weighted sum, mean and deviation are compared with GridStatistics fed the same cells in
    // the same order, since rounding depends on the order and the comparison is exact.
    GridStatistics expect;
    expect.Reset(kNodata);
    expect.Add(1, 0.5f);
    expect.Add(2, 0.5f);
    expect.Add(7, 0.5f);
    const GridStatistics::Result r = expect.Get();
    EXPECT_EQ(std::vector<float>(h.begin() + 6, h.begin() + 12),
              (std::vector<float>{r.count, r.minimum, r.maximum, r.sum, r.mean, r.stddev}));
    // With weights the count is the sum of the weights: three cells of 0.5 give 1.5. Minimum and
    // maximum stay plain cell values.
    EXPECT_EQ(h[6], 1.5f);
    EXPECT_EQ(h[7], 1.0f);
    EXPECT_EQ(h[8], 7.0f);

    // The weights from above still apply here. With no valid cell the count is 0, and mean and
    // deviation are written as nodata instead of the result of a division by zero.
    FloatMatrix empty = Grid(kNodata);
    Files().WriteFloatGrid("n.grd", empty);
    h = ReadFloats("n.grd");
    EXPECT_EQ(h[6], 0.0f);
    EXPECT_EQ(h[10], -9999.0f);
    EXPECT_EQ(h[11], -9999.0f);
}

TEST_F(GridFileTest, CellsOutsideTheRowRangesBecomeNodata) {
    // Indexed by row, with entry 0 unused; each pair is the first and last column, both included.
    // {0, 0} leaves a row without cells, since columns start at 1. The rows keep 3, 0, 5 and 1
    // cells, 9 together.
    ranges = {{0, 0}, {2, 4}, {0, 0}, {1, 5}, {3, 3}};
    FloatMatrix g = Grid(1.0f);
    Files().WriteFloatGrid("r.grd", g);
    const char* expected[] = {"", "-111-", "-----", "11111", "--1--"};
    const std::vector<float> file = ReadFloats("r.grd");
    for (long i = 1; i <= 4; ++i) {
        for (long j = 1; j <= 5; ++j) {
            const float want = expected[i][j - 1] == '1' ? 1.0f : kNodata;
            // Writing masks the caller's matrix as well as the file, so a grid passed in is not
            // the same afterwards.
            EXPECT_EQ(g[i][j], want) << "caller's grid " << i << "," << j;
            // The body starts at index 12 and columns at 1, hence the 11: row 3, column 1 is at 11
            // + 10 + 1 = 22.
            EXPECT_EQ(file[static_cast<std::size_t>(11 + (i - 1) * 5 + j)], want) << "file " << i << "," << j;
        }
    }
    EXPECT_EQ(file[6], 9.0f);  // the count covers the cells inside the ranges only

    DoubleMatrix d = allocator.matrixd(0, 4, 0, 5);
    for (long i = 1; i <= 4; ++i)
        for (long j = 1; j <= 5; ++j) d[i][j] = 2.0;
    Files().WriteDoubleGrid("r2.grd", d);
    EXPECT_EQ(d[1][1], static_cast<double>(kNodata));
    EXPECT_EQ(d[2][3], static_cast<double>(kNodata));
    EXPECT_EQ(d[4][3], 2.0);
    EXPECT_EQ(ReadFloats("r2.grd")[8], 2.0f);
}

// ---------------------------------------------------------------- header check

TEST_F(GridFileTest, HeaderCheckOfGridsAndStacks) {
    // Each case replaces one header value, at the given index, and gives the error expected from
    // both readers; 0 means the file is accepted.
    struct Case {
        const char* what;
        int index;
        float value;
        int grid;   // error of ReadGrid
        int stack;  // error of ReadStackGrid
    };
    const float cell = geometry.cellsize;
    // Grids compare only the whole part of the corner, so 12.9 matches 12.2 while 13.0 does not;
    // stacks compare it exactly. Column counts lose their fraction in both, so 5.6 passes as 5,
    // but the cell size must match to the last bit. NaN, infinities and values beyond int have no
    // defined conversion to int, so they must end as error 24 too.
    const std::vector<Case> cases = {
        {"same header", 0, 5.0f, 0, 0},
        {"corner x 12.9 against 12.2", 2, 12.9f, 0, 24},
        {"corner x 13.0", 2, 13.0f, 24, 24},
        {"corner y 100.7", 3, 100.7f, 0, 24},
        {"columns 5.6", 0, 5.6f, 0, 0},
        {"columns 6", 0, 6.0f, 24, 24},
        {"cell size one bit larger", 4, std::nextafter(cell, 100.0f), 24, 24},
        {"other nodata", 5, -9998.0f, 24, 24},
        {"NaN corner", 2, std::nanf(""), 24, 24},
        {"infinite rows", 1, std::numeric_limits<float>::infinity(), 24, 24},
        {"columns beyond int", 0, 1e20f, 24, 24},
        {"corner beyond int", 3, -3e9f, 24, 24},
    };
    for (const Case& c : cases) {
        std::vector<float> header = ModelHeader();
        header[static_cast<std::size_t>(c.index)] = c.value;
        WriteBinaryGrid("g.grd", header, Body(1));
        header.resize(12, 0.0f);
        header[11] = 0;  // a stack of one layer (layer 0)
        WriteBytes("g.stk", FloatBytes(header) + FloatBytes(Body(1)));
        FloatMatrix m;
        FloatArray3D s;
        EXPECT_EQ(ThrownBy([&] { Files().ReadGrid("g.grd", m, 0, true, false); }), c.grid) << c.what;
        EXPECT_EQ(ThrownBy([&] { Files().ReadStackGrid("g.stk", s); }), c.stack) << c.what;
        if (c.grid == 0) {
            EXPECT_EQ(m[4][5], 20.0f) << c.what;
        }
        if (c.stack == 0) {
            EXPECT_EQ(s[4][5][0], 20.0f) << c.what;
        }
    }
}

// The report names the zone file and the grid file, each cut to its last 35 characters, then gives
// one pair per measure with the model's value first. A grid's corner is shown as the whole number
// that was compared (13 for 13.75), a stack's as it stands. The cell size prints as "10 10"
// although it differs by one bit, because the output has fewer digits than a float needs.
TEST_F(GridFileTest, MismatchReport) {
    zonefile = "/a/very/long/directory/name/for/the/zones/zonegrid.asc";
    std::vector<float> header = ModelHeader();
    header[4] = std::nextafter(geometry.cellsize, 100.0f);
    header[2] = 13.75f;
    const std::string path = "a_rather_long_grid_file_name_of_some_length.grd";
    WriteBinaryGrid(path, header, Body(1));
    FloatMatrix m;
    EXPECT_EQ(ThrownBy([&] { Files().ReadGrid(path, m, 1, true, false); }), 24);
    // The header is checked before the matrix is allocated, so a mismatch leaves the caller's
    // matrix empty.
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(log.str(), path + " has not the specified grid measures (in testobject)!\n"
                                "ory/name/for/the/zones/zonegrid.asc "
                                "g_grid_file_name_of_some_length.grd\n"
                                "5 5\n4 4\n12.2 13\n100 100\n10 10\n-9999 -9999\n");

    log.str("");
    header.resize(12, 0.0f);
    WriteBytes("s.stk", FloatBytes(header) + FloatBytes(Body(1)));
    FloatArray3D s;
    EXPECT_EQ(ThrownBy([&] { Files().ReadStackGrid("s.stk", s); }), 24);
    EXPECT_EQ(log.str(), "reading s.stk for testobject...\n"
                         "s.stk has not the specified grid measures (in testobject)\n"
                         "ory/name/for/the/zones/zonegrid.asc s.stk\n"
                         "5 5\n4 4\n12.2 13.75\n100 100\n10 10\n-9999 -9999\n");
}

// ---------------------------------------------------------------- ASCII grids

TEST_F(GridFileTest, AsciiGridWithFreeLayout) {
    // Values are assigned by counting, not by lines: row 2 ends in the middle of the third text
    // line. Carriage return, tab, vertical tab and form feed separate values like blanks, and the
    // last value ends with the file. The corner 12.5 is accepted because its whole part is 12.
    WriteBytes("a.asc",
               "ncols 5\r\nnrows\t4\nxllcorner 12.5\nyllcorner 100.0\ncellsize 10\nNODATA_value -9999\n"
               "1 +2 -3.5 4e2 5E-1\n6\t7 8\n9 10 11 12 13 14 -9999\r\n16\n\n17 18 +0.125e+1\v\f1e50");
    FloatMatrix m;
    Files().ReadGrid("a.asc", m, 0, true, false);
    const float want[4][5] = {{1, 2, -3.5f, 400, 0.5f},
                              {6, 7, 8, 9, 10},
                              {11, 12, 13, 14, -9999},
                              {16, 17, 18, 1.25f, kNodata}};  // 1e50 overflows to an infinity
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(m[i + 1][j + 1], want[i][j]) << i + 1 << "," << j + 1;
    EXPECT_EQ(log.str(), "");
}

// Values as "%f" reads them (hexadecimal floats too); NaN and infinities are nodata.
TEST_F(GridFileTest, AsciiHexadecimalAndNonFiniteValues) {
    SetGeometry(1, 8);
    WriteBytes("h.asc", "ncols 8\nnrows 1\nxllcorner 12\nyllcorner 100\ncellsize 0x1.4p3\nnodata -9999\n"
                        "0x1A -0x1p-1 0X10 +0x.8 nan -inf 1e50 3\n");
    FloatMatrix m;
    Files().ReadGrid("h.asc", m, 0, true, false);
    // 0x1A is 1 * 16 + 10 = 26, -0x1p-1 is -1 * 2^-1 = -0.5 and 0x.8 is 8/16 = 0.5. The header's
    // cell size 0x1.4p3 is 1.25 * 8 = 10, so the header matches.
    const float want[8] = {26, -0.5f, 16, 0.5f, kNodata, kNodata, kNodata, 3};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(m[1][j + 1], want[j]) << j + 1;
    EXPECT_EQ(log.str(), "");
}

TEST_F(GridFileTest, NonFiniteBinaryAndStackCellsAreNodata) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> body = Body(1);
    // Index 3 is cell (1,4), and index 7 = 5 + 2 is cell (2,3).
    body[3] = nan;
    body[7] = -inf;
    WriteBinaryGrid("b.grd", ModelHeader(), body);
    FloatMatrix m;
    Files().ReadGrid("b.grd", m, 0, true, false);
    EXPECT_EQ(m[1][4], kNodata);
    EXPECT_EQ(m[2][3], kNodata);
    EXPECT_EQ(m[1][3], 3.0f);

    FloatArray3D s = allocator.Alloc3DFloat(0, 4, 0, 5, 1);
    s[2][2][0] = 7;
    s[2][2][1] = inf;
    s[3][1][0] = nan;
    // The infinity and the NaN go through a write and a read, and have to arrive as nodata without
    // touching the other layer of the same cell.
    Files().WriteStackGrid("s.stk", s, 1);
    FloatArray3D back;
    Files().ReadStackGrid("s.stk", back);
    EXPECT_EQ(back[2][2][0], 7.0f);
    EXPECT_EQ(back[2][2][1], kNodata);
    EXPECT_EQ(back[3][1][0], kNodata);
}

TEST_F(GridFileTest, AsciiValuesAcrossReadChunks) {
    // Tokens of many lengths, a token and a run of white space each longer than a read chunk.
    const int n = 400;
    SetGeometry(n, n);
    std::string text = "ncols 400\nnrows 400\nxllcorner 12\nyllcorner 100\ncellsize 10\nnodata_value -9999\n";
    std::vector<std::string> tokens;
    for (int k = 0; k < n * n; ++k) {
        // Gives 0 to 11 decimals and alternating signs, so the token length keeps changing and
        // chunk ends fall at many places within a number.
        std::string t = StringPrintf("%.*e", k % 12, (k % 2 ? -1.0 : 1.0) * (k + 0.123456789) * 1e-3);
        // The value is 10^-1500001 * 10^1500003 = 100, although digits and exponent taken
        // separately are far outside the range of a float or double. A reader that drops part of
        // the token, or works it out in steps that underflow, gets another number.
        if (k == 70000) t = std::string("0.").append(1500000, '0').append("1e1500003");
        if (k == 70001) t = std::string("+").append(3000, '0').append("42");
        tokens.push_back(t);
        text += t;
        // Line breaks come after every seventh value and so do not line up with the 400 columns.
        // The run of 1.2 million newlines must count as a single separator.
        text += k == 100000 ? std::string(1200000, '\n') : (k % 7 == 0) ? "\n" : (k % 5 == 0 ? "\t " : " ");
    }
    WriteBytes("big.asc", text);
    FloatMatrix m;
    Files().ReadGrid("big.asc", m, 0, true, false);
    EXPECT_EQ(m[70000 / n + 1][70000 % n + 1], 100.0f);
    EXPECT_EQ(m[70001 / n + 1][70001 % n + 1], 42.0f);
    for (int k = 0; k < n * n; ++k) {
        // strtof on the single token is the reference. Equal bits are required, so a result one
        // rounding step away fails.
        const float want = std::strtof(tokens[static_cast<std::size_t>(k)].c_str(), nullptr);
        ASSERT_EQ(Bits(m[k / n + 1][k % n + 1]), Bits(want)) << k << " " << tokens[static_cast<std::size_t>(k)];
    }
}

// Plain decimals among other numbers, in a file of several read chunks: runs of white space longer
// than 64 bytes, numbers at the chunk ends and the last one at the end of the file without a newline.
TEST_F(GridFileTest, AsciiPlainDecimalsAmongOtherNumbers) {
    const int rows = 300, cols = 1000;
    SetGeometry(rows, cols);
    // The fixed seed gives the same file on every run, so a failure can be repeated.
    std::mt19937 random(28);
    // Forms that differ from a short plain decimal: exponents, plus signs, hexadecimal, a missing
    // digit before or after the point, and more digits than a float holds. 16777216 is 2^24, above
    // which floats no longer hold every whole number, and -0 must keep its sign bit.
    const std::vector<std::string> others = {"1e3", "+5", "0x10", "-.5", "12.", "16777216", "0.123456789",
                                             "1234567890", "-0", "+0.25", "7E-2", "3.4e38"};
    const std::vector<std::string> spaces = {" ", "\t", "\n", "\r\n", "  ", std::string(70, ' '),
                                             std::string(130, '\n')};
    std::string text = "ncols 1000\nnrows 300\nxllcorner 12\nyllcorner 100\ncellsize 10\nnodata -9999\n";
    std::vector<std::string> tokens;
    for (int k = 0; k < rows * cols; ++k) {
        std::string t;
        if (random() % 50 == 0) {
            t = others[random() % others.size()];
        } else {
            // One to nine digits, with a point only if it falls between two of them: d = 3 and
            // point = 1 gives a form like 1.23, while point = 0 or point = d gives a whole number.
            // Nine digits are more than a float holds, so rounding is tested as well.
            const int d = 1 + static_cast<int>(random() % 9);
            const int point = static_cast<int>(random() % static_cast<unsigned>(d + 1));
            if (random() % 4 == 0) t.push_back('-');
            for (int i = 0; i < d; ++i) {
                if (i == point && i > 0) t.push_back('.');
                t.push_back(static_cast<char>('0' + random() % 10));
            }
        }
        tokens.push_back(t);
        text += t;
        // The last value gets no separator, so the number has to end where the file ends.
        if (k + 1 < rows * cols) text += random() % 20 == 0 ? spaces[random() % spaces.size()] : " ";
    }
    // Guards the test itself: a shorter text might fit into few read chunks and would no longer
    // test the chunk ends.
    ASSERT_GT(text.size(), 2u << 20);
    WriteBytes("plain.asc", text);
    FloatMatrix m;
    Files().ReadGrid("plain.asc", m, 0, true, false);
    for (int k = 0; k < rows * cols; ++k) {
        const float want = std::strtof(tokens[static_cast<std::size_t>(k)].c_str(), nullptr);
        ASSERT_EQ(Bits(m[k / cols + 1][k % cols + 1]), Bits(want)) << k << " " << tokens[static_cast<std::size_t>(k)];
    }
    EXPECT_EQ(log.str(), "");
}

// Values read by several threads are those of one thread, and the first fault in the file is the one
// reported, also when later parts of the file hold faults or numbers of other forms.
TEST_F(GridFileTest, AsciiGridsReadAlikeOnAnyThreadCount) {
    const int rows = 400, cols = 1000;
    SetGeometry(rows, cols);
    std::mt19937 random(7);
    std::vector<std::string> tokens;
    for (int k = 0; k < rows * cols; ++k) {
        std::string t = StringPrintf("%.*f", static_cast<int>(random() % 4), (random() % 2000000) / 1000.0 - 300);
        if (random() % 997 == 0) t = StringPrintf("%.3e", static_cast<double>(random() % 1000));
        tokens.push_back(t);
    }
    // Builds the whole file, with the value at index fault replaced by the given text. No index is
    // -1, so body(-1, "") has no fault. The text after the last value must not be read as part of
    // the grid.
    auto body = [&](int fault, const std::string& with) {
        std::string text = "ncols 1000\nnrows 400\nxllcorner 12\nyllcorner 100\ncellsize 10\nnodata -9999\n";
        for (int k = 0; k < rows * cols; ++k) {
            text += k == fault ? with : tokens[static_cast<std::size_t>(k)];
            text += (k + 1) % cols == 0 ? "\n" : " ";
        }
        return text + "more text after the grid";
    };
    // The thread count would outlast this test, so the old one is put back at the end.
    const int saved = omp_get_max_threads();
    WriteBytes("t.asc", body(-1, ""));
    FloatMatrix one;
    omp_set_num_threads(1);
    Files().ReadGrid("t.asc", one, 0, true, false);
    // A sample of every 101st value ties the single-thread result to strtof. The other thread
    // counts are then compared with that result in full.
    for (int k = 0; k < rows * cols; k += 101)
        ASSERT_EQ(Bits(one[k / cols + 1][k % cols + 1]), Bits(std::strtof(tokens[static_cast<std::size_t>(k)].c_str(), nullptr))) << k;
    for (int threads : {2, 3, 8}) {
        omp_set_num_threads(threads);
        FloatMatrix m;
        Files().ReadGrid("t.asc", m, 0, true, false);
        // Compares the bits of columns 1 to cols, a whole row at a time; the + 1 skips column 0,
        // which holds no grid value.
        for (long i = 1; i <= rows; ++i)
            ASSERT_EQ(std::memcmp(m[i] + 1, one[i] + 1, cols * sizeof(float)), 0) << threads << " threads, row " << i;
    }
    // Faults in the middle of a read chunk, where a value's characters run on, and two faults.
    const std::vector<std::pair<int, std::string>> faults = {{151234, "x"}, {151234, "12,5"}, {399999, "-"},
                                                             {250000, "1e5e"}};
    for (const auto& [fault, with] : faults) {
        std::string text = body(fault, with);
        // Puts a second fault about 3000 characters before the end, far behind the first one. A
        // thread that works on the later part may find it first, yet the report must name the
        // earlier one. Value 399999 is the last of the grid and has no room for a later fault.
        if (fault != 399999) text.replace(text.rfind(' ', text.size() - 3000), 1, " y ");  // a later fault
        WriteBytes("f.asc", text);
        // "12,5" and "1e5e" are read as a value up to the "," or the second "e"; the rest is the fault.
        const int at = with == "12,5" || with == "1e5e" ? fault + 1 : fault;
        const std::string want = StringPrintf("error reading grid f.asc in ASCII-Format in row %d, col %d\n",
                                              at / cols + 1, at % cols + 1);
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            log.str("");
            FloatMatrix m;
            EXPECT_EQ(ThrownBy([&] { Files().ReadGrid("f.asc", m, 0, true, false); }), 22) << with << " " << threads;
            EXPECT_EQ(log.str(), want) << with << " " << threads;
        }
    }
    omp_set_num_threads(saved);
}

TEST_F(GridFileTest, AsciiReadErrors) {
    struct Case {
        std::string text;
        int error;
        std::string message;
    };
    // The keywords x, y, cs and nd are accepted, so the reader does not insist on the usual names
    // in these places.
    const std::string head = "ncols 5\nnrows 4\nx 12\ny 100\ncs 10\nnd -9999\n";
    const std::string row = "1 2 3 4 5\n";
    // A fault in the header is reported without a position, one in the body with the row and
    // column of the value that could not be read. Where the text ends too early, that is the first
    // missing value: after "1 2 3" in the last row it is column 4. In "8.+" the "8." is column 2
    // and the leftover "+" fails as column 3.
    const std::vector<Case> cases = {
        {"ncols 5\nnrows 4\nx 12\n", 22, "error reading a.asc \n"},
        {"ncols 5\nnrows 4\nx 12\ny 100\ncs ten\nnd -9999\n", 22, "error reading a.asc \n"},
        {head + row + "6 7 x 9 10\n" + row + row, 22, "error reading grid a.asc in ASCII-Format in row 2, col 3\n"},
        {head + row + row + row + "1 2 3", 22, "error reading grid a.asc in ASCII-Format in row 4, col 4\n"},
        {head + row + "1 2 +-3 4 5\n" + row + row, 22, "error reading grid a.asc in ASCII-Format in row 2, col 3\n"},
        // A lone "+" is no number, whatever follows it.
        {head + row + "1 + -9999 4 5\n" + row + row, 22, "error reading grid a.asc in ASCII-Format in row 2, col 2\n"},
        {head + row + "1 8.+ 9.5 4 5\n" + row + row, 22, "error reading grid a.asc in ASCII-Format in row 2, col 3\n"},
        {head + row + row + row + "1 2 3 4 +", 22, "error reading grid a.asc in ASCII-Format in row 4, col 5\n"},
        {"ncols + 5\nnrows 4\nx 12\ny 100\ncs 10\nnd -9999\n" + row + row + row + row, 22, "error reading a.asc \n"},
        {head + row + "+1 +2. +.5 +3e0 5\n" + row + row, 0, ""},
        {head + row + row + row + row + "extra text is not read\n", 0, ""},
    };
    for (const Case& c : cases) {
        log.str("");
        WriteBytes("a.asc", c.text);
        FloatMatrix m;
        EXPECT_EQ(ThrownBy([&] { Files().ReadGrid("a.asc", m, 0, true, false); }), c.error) << c.text;
        EXPECT_EQ(log.str(), c.message) << c.text;
        // The matrix is filled in only on success; after an error the caller's stays empty.
        EXPECT_EQ(m.empty(), c.error != 0);
    }
}

// GIS tools write the header keywords in upper or mixed case: such a grid reads as its lower-case twin.
TEST_F(GridFileTest, AsciiHeaderKeywordsInAnyCase) {
    const std::string body = "1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 -9999\n";
    WriteBytes("low.asc", "ncols 5\nnrows 4\nxllcorner 12\nyllcorner 100\ncellsize 10\nNODATA_value -9999\n" + body);
    FloatMatrix want;
    Files().ReadGrid("low.asc", want, 0, true, false);
    for (const std::string head : {"NCOLS 5\nNROWS 4\nXLLCORNER 12\nYLLCORNER 100\nCELLSIZE 10\nNODATA_VALUE -9999\n",
                                   "Ncols 5\nnRows 4\nXllCorner 12\nYllCorner 100\nCellSize 10\nnodata_value -9999\n"}) {
        SCOPED_TRACE(head);
        WriteBytes("up.asc", head + body);
        FloatMatrix m;
        Files().ReadGrid("up.asc", m, 0, true, false);
        for (long i = 1; i <= 4; ++i)
            for (long j = 1; j <= 5; ++j) EXPECT_EQ(m[i][j], want[i][j]) << i << "," << j;
    }
    EXPECT_EQ(log.str(), "");

    // Cut short, it is a text grid with a header error, not a binary one.
    WriteBytes("short.asc", "NCOLS 5\nNROWS 4\n");
    FloatMatrix m;
    EXPECT_EQ(ThrownBy([&] { Files().ReadGrid("short.asc", m, 0, true, false); }), 22);
    // The blank before the newline marks the message for a text header. The one for a binary
    // header that is too short has none, which shows how the file was classified.
    EXPECT_EQ(log.str(), "error reading short.asc \n");
}

// ---------------------------------------------------------------- hole filling

class HoleFillTest : public GridFileTest {
protected:
    // A 25 x 12 grid whose zone grid holds values only at the given holes.
    void SetUp() override {
        // The geometry has to be set first, as it sizes both grids. Both start as all nodata, so a
        // test names only its holes and the few cells that can fill them.
        SetGeometry(25, 12);
        zone = Grid(kNodata);
        grid = Grid(kNodata);
    }
    // Gives the zone grid a value at this cell. It counts as a hole only while the cell in grid is
    // nodata or not finite.
    void Hole(long r, long c) { zone[r][c] = 1; }
    // Writes the present state of grid to h.grd and reads it back with fill mode 1. The zone grid
    // is passed on by Files(). An error thrown by ReadGrid reaches the caller.
    FloatMatrix Read(bool verbose = false) {
        WriteBinaryGrid("h.grd", ModelHeader(), Flatten());
        FloatMatrix m;
        Files().ReadGrid("h.grd", m, 1, true, verbose);
        return m;
    }
    // Rows one after the other without row 0 and column 0, the order of cells in the file.
    std::vector<float> Flatten() const {
        std::vector<float> v;
        for (long i = 1; i <= geometry.nrows; ++i)
            for (long j = 1; j <= geometry.ncols; ++j) v.push_back(grid[i][j]);
        return v;
    }
    FloatMatrix grid;
};

TEST_F(HoleFillTest, HoleInTheFirstRow) {
    Hole(1, 5);
    grid[2][7] = 7;  // ring 1: row 1 columns 4..6, row 2 columns 3..7
    grid[2][8] = 8;
    const FloatMatrix m = Read(true);
    EXPECT_EQ(m[1][5], 7.0f);
    EXPECT_EQ(m[2][7], kNodata);  // outside the zone grid once a hole was filled
    EXPECT_EQ(log.str(), "reading h.grd for testobject...\n... h.grd checking nodata values and replace\n");
    // In modell.log y is the row and x the column. The old and the new value of each filled hole
    // are followed by the number of replacements.
    EXPECT_EQ(ReadBytes("modell.log"),
              "y: 1 x: 5  in h.grd -9999.000000 replaced by 7.000000!\nin h.grd: 1 nodata values replaced!\n\n");
}

TEST_F(HoleFillTest, NonFiniteCellsAreHoles) {
    Hole(5, 5);
    Hole(8, 8);
    // NaN and infinity are treated like nodata: with a zone value they are filled from a
    // neighbour, and without one, as at (1,1), they simply become nodata.
    grid[5][5] = std::numeric_limits<float>::quiet_NaN();
    grid[4][5] = 3;
    grid[8][8] = std::numeric_limits<float>::infinity();
    grid[9][9] = 4;
    grid[1][1] = std::numeric_limits<float>::quiet_NaN();  // outside the zone grid
    const FloatMatrix m = Read();
    EXPECT_EQ(m[5][5], 3.0f);
    EXPECT_EQ(m[8][8], 4.0f);
    EXPECT_EQ(m[1][1], kNodata);
}

TEST_F(HoleFillTest, RingOneWindowWidensDownwards) {
    Hole(5, 5);
    // Both cells are one row away from the hole. The lower one is further to the side and still
    // wins, because a ring reaches wider below the hole than above it.
    grid[4][6] = 1;  // one up, one right: reached only by ring 2
    grid[6][7] = 2;  // one down, two right: ring 1
    EXPECT_EQ(Read()[5][5], 2.0f);
}

TEST_F(HoleFillTest, AdjacentHolesUseTheGridAsRead) {
    Hole(5, 5);
    Hole(5, 6);
    grid[6][3] = 7;  // ring 1 of (5,5)
    grid[4][7] = 5;  // ring 2 of (5,6); (5,5)'s new value would be its ring 1
    // If the first replacement went straight into the grid being searched, (5,6) would find the 7
    // at (5,5) in its ring 1 and never reach the 5.
    const FloatMatrix m = Read();
    EXPECT_EQ(m[5][5], 7.0f);
    EXPECT_EQ(m[5][6], 5.0f);
    EXPECT_EQ(ReadBytes("modell.log"),
              "y: 5 x: 5  in h.grd -9999.000000 replaced by 7.000000!\n"
              "y: 5 x: 6  in h.grd -9999.000000 replaced by 5.000000!\n"
              "in h.grd: 2 nodata values replaced!\n\n");
}

// One value is placed at the edge of what ring 10 reaches. Its top row is 12 - 10 = 2 and covers
// column 5 only, so (2,5) fills the hole and (2,6) does not; one row lower, (3,6) is within reach.
// Row 1 is eleven rows away and ends in error 25, while (22,5) lies ten rows below and is found.
TEST_F(HoleFillTest, TenRingsAtMost) {
    struct Case {
        long r, c;
        int error;
    };
    // hole at row 12, column 5
    const std::vector<Case> cases = {{2, 5, 0}, {2, 6, 25}, {1, 5, 25}, {3, 6, 0}, {22, 5, 0}};
    for (const Case& k : cases) {
        log.str("");
        // Removed so that the log compared below comes from this case alone.
        std::filesystem::remove("modell.log");
        zone = Grid(kNodata);
        grid = Grid(kNodata);
        Hole(12, 5);
        grid[k.r][k.c] = 3;
        FloatMatrix m;
        const int e = ThrownBy([&] { m = Read(); });
        EXPECT_EQ(e, k.error) << k.r << "," << k.c;
        if (e == 0) {
            EXPECT_EQ(m[12][5], 3.0f) << k.r << "," << k.c;
        }
        if (e == 25) {
            EXPECT_TRUE(m.empty());
            // The position is given as x/y, so the column 5 comes before the row 12. The same text
            // goes to the log stream and to modell.log.
            EXPECT_EQ(log.str(), "In h.grd is a too big hole at x/y = 5/12\n!\n");
            EXPECT_EQ(ReadBytes("modell.log"), "In h.grd is a too big hole at x/y = 5/12\n!\n");
        }
    }
}

TEST_F(HoleFillTest, WithoutHolesTheGridStaysAsRead) {
    // Cell (3,3) has no zone value but keeps its 4. Cells outside the zone grid are set to nodata
    // only once a hole was filled, and here there is none.
    zone = Grid(1);
    zone[3][3] = kNodata;
    grid = Grid(4);
    EXPECT_EQ(Read()[3][3], 4.0f);
    EXPECT_EQ(ReadBytes("modell.log"), "");

    // fill mode 0 leaves holes and writes no log
    std::filesystem::remove("modell.log");
    // The zone grid has a value at (5,5), so fill mode 1 would treat this cell as a hole.
    grid[5][5] = kNodata;
    WriteBinaryGrid("h.grd", ModelHeader(), Flatten());
    FloatMatrix m;
    Files().ReadGrid("h.grd", m, 0, true, false);
    EXPECT_EQ(m[5][5], kNodata);
    EXPECT_FALSE(std::filesystem::exists("modell.log"));
}

TEST_F(HoleFillTest, LogThatCannotBeOpened) {
    // A directory of that name makes the open fail whatever rights the test runs with, which a
    // read-only file would not do for root.
    std::filesystem::create_directory("modell.log");
    Hole(5, 5);
    grid[5][6] = 1;
    FloatMatrix m;
    EXPECT_EQ(ThrownBy([&] { m = Read(); }), 61);
    EXPECT_EQ(log.str(), "error opening log file modell.log: Is a directory\n");
}

// ---------------------------------------------------------------- failures

TEST_F(GridFileTest, ReadFailures) {
    FloatMatrix m;
    // ReadGrid throws 21 for a file it cannot open and 22 for one it cannot read to the end. The
    // stack reader and the writers throw 26 when opening fails.
    EXPECT_EQ(ThrownBy([&] { Files().ReadGrid("missing.grd", m, 0, true, false); }), 21);
    EXPECT_EQ(log.str(), "error opening missing.grd: No such file or directory\n");

    // a body shorter than the header announces: nothing is allocated
    log.str("");
    std::vector<float> body = Body(1);
    body.pop_back();
    WriteBinaryGrid("short.grd", ModelHeader(), body);
    EXPECT_EQ(ThrownBy([&] { Files().ReadGrid("short.grd", m, 0, true, false); }), 22);
    EXPECT_EQ(log.str(), "error reading grid short.grd\n");
    EXPECT_TRUE(m.empty());

    log.str("");
    // Three floats, 12 bytes, where a binary header needs 48.
    WriteBytes("head.grd", FloatBytes({5, 4, 12}));
    EXPECT_EQ(ThrownBy([&] { Files().ReadGrid("head.grd", m, 0, true, false); }), 22);
    EXPECT_EQ(log.str(), "error reading head.grd\n");

    log.str("");
    WriteBinaryGrid("ok.grd", ModelHeader(), Body(1));
    // Without allocation an empty matrix is an error, since there is nowhere to put the values.
    EXPECT_EQ(ThrownBy([&] { Files().ReadGrid("ok.grd", m, 0, false, false); }), 22);
    EXPECT_EQ(log.str(), "error reading grid ok.grd no memory allocated (pointer given to function is NULL)");

    // without allocation the caller's matrix is filled
    log.str("");
    // The caller's matrix must already have the size of the geometry, which Grid() provides.
    m = Grid(0);
    Files().ReadGrid("ok.grd", m, 0, false, false);
    EXPECT_EQ(m[2][1], 6.0f);
    EXPECT_EQ(log.str(), "");
}

TEST_F(GridFileTest, StackReadFailures) {
    FloatArray3D s;
    EXPECT_EQ(ThrownBy([&] { Files().ReadStackGrid("missing.stk", s); }), 26);
    EXPECT_EQ(log.str(), "reading missing.stk for testobject...\nerror opening missing.stk: No such file or directory\n");

    struct Case {
        const char* what;
        float layers;
        std::size_t bodyvalues;
        std::string message;
    };
    // A layer count that is negative or not finite counts as a header error. One that is merely
    // too large for the file fails at the first cell, before memory for it is taken. In the short
    // body, layers 0 and 1 make two values per cell, so 15 values fill seven cells and half of the
    // eighth, which is row 2, column 3.
    const std::vector<Case> cases = {
        {"negative layer count", -1.0f, 40, "error reading from s.stk"},
        {"NaN layer count", std::nanf(""), 40, "error reading from s.stk"},
        {"infinite layer count", std::numeric_limits<float>::infinity(), 40, "error reading from s.stk"},
        {"layer count beyond the file", 1e9f, 40, "error reading grid s.stkat row 1, column 1\n"},
        {"cell 2,3 short", 1.0f, 2 * 7 + 1, "error reading grid s.stkat row 2, column 3\n"},
        {"header short", 1.0f, 0, "error reading from s.stk"},
    };
    for (const Case& c : cases) {
        log.str("");
        std::vector<float> header = ModelHeader();
        header.resize(12, 0.0f);
        header[11] = c.layers;
        // Eight floats end before slot 11, so the layer count itself is missing.
        if (c.bodyvalues == 0) header.resize(8);
        WriteBytes("s.stk", FloatBytes(header) + FloatBytes(std::vector<float>(c.bodyvalues, 1.0f)));
        EXPECT_EQ(ThrownBy([&] { Files().ReadStackGrid("s.stk", s); }), 22) << c.what;
        EXPECT_EQ(log.str(), "reading s.stk for testobject...\n" + c.message) << c.what;
        EXPECT_TRUE(s.empty()) << c.what;
    }
}

TEST_F(GridFileTest, WriteFailures) {
    FloatMatrix g = Grid(1);
    DoubleMatrix d = allocator.matrixd(0, 4, 0, 5);
    FloatArray3D s = allocator.Alloc3DFloat(0, 4, 0, 5, 1);
    EXPECT_EQ(ThrownBy([&] { Files().WriteFloatGrid("nodir/a.grd", g); }), 26);
    EXPECT_EQ(ThrownBy([&] { Files().WriteDoubleGrid("nodir/b.grd", d); }), 26);
    EXPECT_EQ(ThrownBy([&] { Files().WriteStackGrid("nodir/c.stk", s, 1); }), 26);
    EXPECT_EQ(log.str(), "error opening nodir/a.grd: No such file or directory\nerror opening nodir/b.grd: No such file or directory\n"
              "error opening nodir/c.stk: No such file or directory\n");

    // a device without space: the buffered rows fail at the latest with the header rewrite
    if (std::filesystem::exists("/dev/full")) {
        log.str("");
        EXPECT_EQ(ThrownBy([&] { Files().WriteFloatGrid("/dev/full", g); }), 18);
        EXPECT_EQ(log.str(), "write error /dev/full: No space left on device ! (18)\n");
        log.str("");
        // Header and body are 48 + 20 * 2 * 4 = 208 bytes, so the fault shows only on closing, as
        // error 27 and not 18.
        EXPECT_EQ(ThrownBy([&] { Files().WriteStackGrid("/dev/full", s, 1); }), 27);  // all still buffered
        EXPECT_EQ(log.str(), "error closing /dev/full: No space left on device\n");
    }

    // a stack with fewer layers than asked for is not read beyond its end
    log.str("");
    // The stack holds layers 0 and 1, so asking for index 2 is refused and no file of that name is
    // left.
    EXPECT_EQ(ThrownBy([&] { Files().WriteStackGrid("c.stk", s, 2); }), 18);
    EXPECT_FALSE(std::filesystem::exists("c.stk"));
}

// A write that fails part-way (here at a file size limit) leaves the previous file whole and
// nothing beside it.
TEST_F(GridFileTest, AWriteThatFailsPartWayLeavesThePreviousFile) {
    FloatMatrix g = Grid(1);
    FloatArray3D s = allocator.Alloc3DFloat(0, 4, 0, 5, 1);
    Files().WriteFloatGrid("g.grd", g);
    Files().WriteStackGrid("s.stk", s, 1);
    const std::string grid = ReadBytes("g.grd");
    const std::string stack = ReadBytes("s.stk");
    // Runs in a child process so that the size limit ends with it and does not reach the other
    // tests. The child works on a copy of the fixture, so its codes and log come back as printed
    // output.
    auto child = ChildProcess::Fork(
        [&] {
            // 100 bytes are less than the grid's 128 and the stack's 208, so both writes must
            // fail. Exit code 125 tells a limit that could not be set from a failed expectation.
            if (!LimitFileSize(100)) return 125;
            FloatMatrix other = Grid(2);
            // Since C++17 the operands of a << chain are evaluated from left to right, so
            // log.str() is taken after both writes have logged their errors.
            std::cout << ThrownBy([&] { Files().WriteFloatGrid("g.grd", other); }) << " "
                      << ThrownBy([&] { Files().WriteStackGrid("s.stk", s, 1); }) << "\n"
                      << log.str() << std::flush;
            return 0;
        },
        dir.path());
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 0);
    EXPECT_EQ(r.output, "18 27\nwrite error g.grd: File too large ! (18)\nerror closing s.stk: File too large\n");
    EXPECT_EQ(ReadBytes("g.grd"), grid);
    EXPECT_EQ(ReadBytes("s.stk"), stack);
    // Only the two original files may remain; a leftover partial file would raise the count.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

// ---------------------------------------------------------------- Ctrl-C protection

namespace {
// Does nothing when called; the tests only look for its address.
void NoteSigint(int) {}
// With a null new action sigaction only reports the present one, so the query changes nothing.
SigintHandler CurrentSigint() {
    struct sigaction sa {};
    sigaction(SIGINT, nullptr, &sa);
    return sa.sa_handler;
}
}  // namespace

TEST_F(GridFileTest, SigintStateAfterEachOperation) {
    // Sets the handler that writes leave in place. Reads end with the default action instead, and
    // so does a read that fails.
    SetSigintHandler(NoteSigint);
    FloatMatrix g = Grid(1);
    Files().WriteFloatGrid("a.grd", g);
    EXPECT_EQ(CurrentSigint(), &NoteSigint);
    FloatMatrix m;
    Files().ReadGrid("a.grd", m, 0, true, false);
    EXPECT_EQ(CurrentSigint(), SIG_DFL);
    FloatArray3D s = allocator.Alloc3DFloat(0, 4, 0, 5, 0);
    Files().WriteStackGrid("a.stk", s, 0);
    EXPECT_EQ(CurrentSigint(), &NoteSigint);
    FloatArray3D back;
    Files().ReadStackGrid("a.stk", back);
    EXPECT_EQ(CurrentSigint(), SIG_DFL);
    ThrownBy([&] { Files().ReadGrid("missing.grd", m, 0, true, false); });
    EXPECT_EQ(CurrentSigint(), SIG_DFL);
    // Handler and disposition belong to the whole process, so both are put back for the tests that
    // follow.
    SetSigintHandler(nullptr);
    sigint_default();
}

// File work inside a scope leaves the disposition the scope found; the scope's end decides.
TEST_F(GridFileTest, FileWorkInsideAScopeKeepsItsDisposition) {
    SetSigintHandler(NoteSigint);
    FloatMatrix g = Grid(1);
    Files().WriteFloatGrid("a.grd", g);
    {
        // The function passed in runs when the scope ends, which is why the signal is back at
        // SIG_DFL after the block. Until then a read keeps NoteSigint, where outside a scope it
        // would end with SIG_DFL.
        SigintScope outer(sigint_default);
        FloatMatrix m;
        Files().ReadGrid("a.grd", m, 0, true, false);
        EXPECT_EQ(CurrentSigint(), &NoteSigint);
        // Changes the disposition in the middle of the scope. The following write and the failing
        // read must leave SIG_IGN alone and not bring back the handler set earlier.
        std::signal(SIGINT, SIG_IGN);  // as after a press
        Files().WriteFloatGrid("a.grd", g);
        EXPECT_EQ(CurrentSigint(), SIG_IGN);
        ThrownBy([&] { Files().ReadGrid("missing.grd", m, 0, true, false); });
        EXPECT_EQ(CurrentSigint(), SIG_IGN);
    }
    EXPECT_EQ(CurrentSigint(), SIG_DFL);
    SetSigintHandler(nullptr);
}

}  // namespace
