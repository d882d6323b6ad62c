// Grid file reading and writing and one aggregation step on a 4000 x 4000 grid, each beside a
// plain baseline of the same bytes (fread, fwrite, memcpy).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/WaitPolicy.h"
#include "framework/modelobject.h"

namespace {

// Times the model object's grid reading, writing and aggregation against plain copies of bytes.
// The model object, the sample grid and the input files are built on first use and kept for the
// whole process, so the benchmarks share them. BinaryBytes and AsciiFile both draw on SampleGrid,
// whose storage comes from Object. main has to set the folder before a benchmark runs, because the
// file paths are built from it and then kept.
constexpr int kRows = 4000;
constexpr int kCols = 4000;
constexpr float kNodata = -9999.0f;

std::filesystem::path g_dir;

std::string PathOf(const char* name) { return (g_dir / name).string(); }

// A model object on the bench grid: its own pool with the zone grid, full row ranges.
class BenchModelObject : public modelobject {
public:
    BenchModelObject() : modelobject(out, ""), rows(kRows + 1) {
        objectname = "bench";
        geometry = GridGeometry{kCols, kRows, 0.0f, 0.0f, 100.0f, kNodata};
        pool = &ownpool;
        zone = matrix(0, kRows, 0, kCols);
        for (int i = 1; i <= kRows; ++i) {
            // Codes run from 1 to 7 in diagonal stripes: cell (1,1) gets 1 + 2 % 7 = 3, cell (3,4)
            // gets 1 + 7 % 7 = 1.
            for (int j = 1; j <= kCols; ++j) zone[i][j] = static_cast<float>(1 + (i + j) % 7);
            rows[static_cast<std::size_t>(i)] = RowRange{1, kCols};
        }
        // The base class gets a bare pointer into the vector, as it does to ownpool and zone, so
        // rows must not be resized and the object must stay where it was built.
        rowrange = rows.data();
        RegisterGrid(1, "zones.grd", &zone, nullptr, 1, "[zone_grid]", 0);
        // The end date lies a hundred years ahead, so the timed aggregation step is not the last
        // one and writes no aggregate grid.
        current = Date{1, 1, 1, 2000};
        SetEndDate(2100, 1, 1, 1);
    }

    std::ostringstream out;
    gridpool ownpool;
    std::vector<RowRange> rows;
    FloatMatrix zone;
};

BenchModelObject& Object() {
    static BenchModelObject o;
    return o;
}

FloatMatrix& SampleGrid() {
    static FloatMatrix g = [] {
        FloatMatrix m = Object().matrix(0, kRows, 0, kCols);
        // The values are eighths from 0 to 12499.875, which a float holds exactly: cell (1,1)
        // gives 112648 % 100000 = 12648, times 0.125 is 1581. At cell (4000,4000) the sum is
        // 450592000, still within int.
        for (int i = 1; i <= kRows; ++i)
            for (int j = 1; j <= kCols; ++j) m[i][j] = static_cast<float>((i * 7919 + j * 104729) % 100000) * 0.125f;
        return m;
    }();
    return g;
}

// The bytes of the binary grid file, header and rows.
const std::vector<char>& BinaryBytes() {
    static std::vector<char> bytes = [] {
        std::vector<char> b(48 + 4ull * kRows * kCols);
        // Six values are given and the other six become 0, which makes up the 48 bytes of the
        // header.
        const float h[12] = {kCols, kRows, 0, 0, 100, kNodata};
        std::memcpy(b.data(), h, sizeof h);
        // The + 1 skips column 0 of the matrix, which is not part of the file; row 2 starts at
        // byte 48 + 16000 = 16048.
        for (int i = 1; i <= kRows; ++i)
            std::memcpy(b.data() + 48 + 4ull * (i - 1) * kCols, SampleGrid()[i] + 1, 4ull * kCols);
        return b;
    }();
    return bytes;
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked as well, because buffered bytes may reach the file only then. A failure
    // ends the process, since the reading benchmarks need whole files.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::cerr << "cannot write " << path << "\n";
        std::exit(1);
    }
}

const std::string& BinaryFile() {
    static std::string path = [] {
        std::string p = PathOf("in.grd");
        WriteAll(p, BinaryBytes());
        return p;
    }();
    return path;
}

const std::string& AsciiFile() {
    static std::string path = [] {
        std::vector<char> text;
        // The header repeats the sizes and the nodata value as text, so it must change together
        // with kRows, kCols and kNodata.
        const std::string head = "ncols 4000\nnrows 4000\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
        text.insert(text.end(), head.begin(), head.end());
        char buf[32];
        for (int i = 1; i <= kRows; ++i) {
            for (int j = 1; j <= kCols; ++j) {
                // Three decimals write an eighth without rounding. The longest number, 12499.875,
                // takes 9 of the 32 characters. to_chars adds no terminating null, so r.ptr marks
                // the end.
                const auto r = std::to_chars(buf, buf + sizeof buf, SampleGrid()[i][j], std::chars_format::fixed, 3);
                text.insert(text.end(), buf, r.ptr);
                text.push_back(j == kCols ? '\n' : ' ');
            }
        }
        std::string p = PathOf("in.asc");
        WriteAll(p, text);
        return p;
    }();
    return path;
}

long long FileSize(const std::string& path) { return static_cast<long long>(std::filesystem::file_size(path)); }

void PlainRead(const std::string& path, std::vector<char>& buffer) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
}

// ---------------------------------------------------------------- binary

void BM_PlainFreadBinary(benchmark::State& state) {
    const std::string& path = BinaryFile();
    std::vector<char> buffer(static_cast<std::size_t>(FileSize(path)));
    for (auto _ : state) PlainRead(path, buffer);
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

void BM_ReadGridBinary(benchmark::State& state) {
    const std::string& path = BinaryFile();
    for (auto _ : state) {
        // A new empty matrix each pass, so the time includes getting and freeing the grid's
        // storage.
        FloatMatrix m;
        Object().ReadGrid(path, m, 0, true, false);
        benchmark::DoNotOptimize(m[kRows][kCols]);
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

void BM_ReadGridBinaryIntoExisting(benchmark::State& state) {
    const std::string& path = BinaryFile();
    // One matrix serves all passes; the gap to BM_ReadGridBinary shows what new storage costs.
    FloatMatrix m = Object().matrix(0, kRows, 0, kCols);
    for (auto _ : state) {
        Object().ReadGrid(path, m, 0, false, false);
        benchmark::DoNotOptimize(m[kRows][kCols]);
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

void BM_PlainFwriteBinary(benchmark::State& state) {
    const std::vector<char>& bytes = BinaryBytes();
    const std::string path = PathOf("plain.grd");
    for (auto _ : state) WriteAll(path, bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes.size()));
}

void BM_WriteFloatGrid(benchmark::State& state) {
    const std::string path = PathOf("out.grd");
    for (auto _ : state) Object().WriteFloatGrid(path, SampleGrid());
    // The size is taken after the loop, because the writing creates the file.
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

void BM_WriteDoubleGrid(benchmark::State& state) {
    DoubleMatrix d = Object().matrixd(0, kRows, 0, kCols);
    for (int i = 1; i <= kRows; ++i)
        for (int j = 1; j <= kCols; ++j) d[i][j] = SampleGrid()[i][j];
    const std::string path = PathOf("outd.grd");
    for (auto _ : state) Object().WriteDoubleGrid(path, d);
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

// ---------------------------------------------------------------- ASCII

void BM_PlainFreadAscii(benchmark::State& state) {
    const std::string& path = AsciiFile();
    std::vector<char> buffer(static_cast<std::size_t>(FileSize(path)));
    for (auto _ : state) PlainRead(path, buffer);
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

void BM_ReadGridAscii(benchmark::State& state) {
    const std::string& path = AsciiFile();
    for (auto _ : state) {
        FloatMatrix m;
        Object().ReadGrid(path, m, 0, true, false);
        benchmark::DoNotOptimize(m[kRows][kCols]);
    }
    // The rate counts bytes of text: a cell takes 6 to 10 of them with its separator, against 4 in
    // the binary file, so the two rates cannot be compared directly.
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

// ---------------------------------------------------------------- aggregation

void BM_MemcpyGrid(benchmark::State& state) {
    std::vector<float> a(static_cast<std::size_t>(kRows) * kCols, 1.0f);
    std::vector<float> b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(a.size() * sizeof(float)));
}

// Output code 390: sum accumulated but never written, minimum and maximum (written at the end only).
void BM_UpdateGridinfoAggregates(benchmark::State& state) {
    BenchModelObject& o = Object();
    FloatMatrix& grid = SampleGrid();
    o.RegisterGrid(2, PathOf("agg.grd"), &grid, nullptr, 1, "aggregated", 390);
    o.UpdateGridinfoAggregates(2);  // the first step: pages of the new aggregate grids, minimum and maximum set
    for (auto _ : state) {
        o.UpdateGridinfoAggregates(2);
        benchmark::ClobberMemory();
    }
    // Only the grid read is counted, 4 bytes per cell, as BM_MemcpyGrid counts only its source.
    state.SetBytesProcessed(state.iterations() * 4LL * kRows * kCols);
    // The library may call this function several times to settle the number of iterations, so
    // entry 2 is given back for the next call.
    o.ReleaseGridinfoEntry(2);
}

}  // namespace

BENCHMARK(BM_PlainFreadBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadGridBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadGridBinaryIntoExisting)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFwriteBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFloatGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteDoubleGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFreadAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadGridAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateGridinfoAggregates)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // The threads wait as in the program's own runs.
    WaitPolicy::ChooseForOwnRun(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // mkdtemp replaces the six X in place, so it needs a modifiable string, which afterwards holds
    // the folder's path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qk_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::cerr << "cannot create a temporary folder\n";
        return 1;
    }
    g_dir = tmpl;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
