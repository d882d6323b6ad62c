// One interpolation step of a meteorological variable by inverse distance weighting (weight 2)
// on a 2000 x 2000 grid with 100 stations, at one thread and at all threads, each beside a
// plain loop that does the same arithmetic without the step's bookkeeping (zone test,
// statistics, scaling and limits through the object).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/memory_handling.h"
#include "meteo/meteointerpol.h"
#include "settings/globalsettings.h"

namespace {

// Times the interpolation object against a bare loop over the same stations and cell coordinates.
// A single MeteoBench, built at first use, allocates and registers the grids, writes the station
// and control files, fills the settings and only then constructs the variable, which depends on
// all of these. The plain loop takes the stations from memory instead of the file and writes to
// its own grid, plain. Both benchmarks take the thread count from their argument and report cells
// per second.
constexpr int kRows = 2000;
constexpr int kCols = 2000;
constexpr float kCell = 100.0f;
constexpr int kStations = 100;
constexpr double kMaxDistance = 50000.0;

struct Station {
    double x, y, value;
};

// The basin, its settings and the variable, built once.
class MeteoBench : public memory_handling {
public:
    MeteoBench() : rows(kRows + 1), registry(kStatinfoEntries) {
        if (dir.empty()) std::abort();

        zone = matrix(0, kRows, 0, kCols);
        dem = matrix(0, kRows, 0, kCols);
        relcell = matrix(0, kRows, 0, kCols);
        cx = matrix(0, kRows, 0, kCols);
        cy = matrix(0, kRows, 0, kCols);
        for (int i = 1; i <= kRows; ++i) {
            for (int j = 1; j <= kCols; ++j) {
                // Four quadrants with codes 1 to 4: row 1500, column 500 gives 1 + 2 + 0 = 3.
                zone[i][j] = static_cast<float>(1 + (i > kRows / 2 ? 2 : 0) + (j > kCols / 2 ? 1 : 0));
                dem[i][j] = 500;
                relcell[i][j] = 1;
                cx[i][j] = static_cast<float>(j - 1) * kCell;
                // Rows count from the top and y from the bottom, so row 2000 has y = 0 and row 1
                // has y = 199900.
                cy[i][j] = static_cast<float>(kRows - i) * kCell;
            }
            rows[static_cast<std::size_t>(i)] = RowRange{1, kCols};
        }
        // The pool gets pointers to the member grids, so this object must stay where it is while
        // the pool is in use.
        Register(1, "zones.grd", &zone, "zonegrid");
        Register(2, "dem.grd", &dem, "[elevation_model]");
        Register(3, "zones.$rca", &relcell, "RelCellArea");
        Register(4, "zones.$cx", &cx, "CoordX");
        Register(5, "zones.$cy", &cy, "CoordY");
        codemap = {0, 1, 2, 3, 4};
        zones.assign(5, zoneinfo{});
        zones[0].rel = 1;
        for (int k = 1; k <= 4; ++k) zones[static_cast<std::size_t>(k)] = zoneinfo{0, 0, double(k), 0.25, 0};

        // Stations on a jittered 10 x 10 mesh over the grid.
        std::ostringstream alt, xs, ys, row;
        alt << "stations\na b c altitude";
        xs << "a b c x";
        ys << "a b c y";
        row << "2000 1 1 1";
        for (int k = 0; k < kStations; ++k) {
            // Each mesh cell is 20000 wide and the jitter is at most 0.3 of that, so no two
            // stations coincide. Station 0 lies at x = 0.5 * 20000 = 10000 and y = 0.8 * 20000 =
            // 16000. k / 10 is an integer division and gives the mesh row.
            const Station s{(k % 10 + 0.5 + 0.3 * std::sin(k)) * kCols * kCell / 10,
                            (k / 10 + 0.5 + 0.3 * std::cos(k)) * kRows * kCell / 10, 5 + 0.1 * k};
            stations.push_back(s);
            alt << " 500";
            xs << " " << s.x;
            ys << " " << s.y;
            row << " " << s.value;
        }
        // The only data row is dated hour 1 of 1 January 2000, which is both the start date in the
        // settings and the date the benchmark asks for.
        Put("stations.txt", alt.str() + "\n" + xs.str() + "\n" + ys.str() + "\nYY MM DD HH\n" + row.str() + "\n");
        // The maximum distance is written from the constant that the plain loop also uses, so both
        // search the same radius.
        Put("run.cntrl", "[temperature]\n1 method\n" + Path("stations.txt") + "\nnone.reg\n" + Path("t.grd") +
                             "\n0\n1.0\n" + Path("t.stat") + " 2001\n9999\n2.0\n0.5\n" +
                             std::to_string(kMaxDistance) + "\n0\n1\n-100\n-100\n100\n100\n0\n");

        settings.controlfile = Path("run.cntrl");
        settings.reportinterval = 1000;
        settings.pool = &pool;
        settings.geometry = GridGeometry{kCols, kRows, 0, 0, kCell, -9999.0f};
        // These three settings are raw pointers into vectors of this object, which must not be
        // resized afterwards.
        settings.zonecodemap = codemap.data();
        settings.zonetable = zones.data();
        settings.rowrange = rows.data();
        settings.nzones = 4;
        settings.maxzonecode = 4;
        settings.start = Date{1, 1, 1, 2000};
        settings.end = Date{24, 31, 12, 2000};
        int status = 0;
        variable = std::make_unique<meteointerpol>(status, log, &registry, kStatinfoCapacity, "temperature", settings,
                                                   pool.FirstWithoutName());
        plain = matrix(0, kRows, 0, kCols);
    }

    ~MeteoBench() override {
        // Done here because the pool, the grids and the log are still alive in the destructor
        // body.
        variable->ReleaseMemory();
        variable.reset();
    }

    std::string Path(const char* name) const { return (dir / name).string(); }

    bench::BenchFolder folder{"qk_meteo_bench"};
    // Initialised from folder, which therefore has to be declared first.
    const std::filesystem::path dir = folder.path();
    std::ostringstream log;
    gridpool pool;
    FloatMatrix zone, dem, relcell, cx, cy, plain;
    std::vector<RowRange> rows;
    std::vector<int> codemap;
    std::vector<zoneinfo> zones;
    std::vector<statinfo> registry;
    std::vector<Station> stations;
    globalsettings settings;
    std::unique_ptr<meteointerpol> variable;

private:
    void Register(int k, const std::string& file, FloatMatrix* grid, const std::string& name) {
        pool[k].filename = file;
        pool[k].name = name;
        pool[k].grid = grid;
    }
    void Put(const char* name, const std::string& text) const { std::ofstream(dir / name) << text; }
};

MeteoBench& Bench() {
    static MeteoBench b;
    return b;
}

void BM_MeteoIdwStep(benchmark::State& state) {
    MeteoBench& b = Bench();
    // Named so that it lives through the timing loop; an unnamed temporary would be gone before
    // the first iteration.
    bench::ThreadCount threads(bench::ThreadsOf(state));
    for (auto _ : state) {
        b.variable->InterpolateTimeStep(1, 1, 1, 2000);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kRows) * kCols);
}

// The same weights and sums (missing stations skipped), written straight into a grid.
void BM_PlainIdwLoop(benchmark::State& state) {
    MeteoBench& b = Bench();
    const int threads = bench::ThreadsOf(state);
    const int n = kStations;
    // Index 0 stays unused, so stations count from 1 here.
    std::vector<double> sx(n + 1), sy(n + 1), sv(n + 1);
    for (int k = 0; k < n; ++k) {
        sx[k + 1] = b.stations[k].x;
        sy[k + 1] = b.stations[k].y;
        sv[k + 1] = b.stations[k].value;
    }
    // Distances are compared squared, and with weight 2 the weight is 1 / d2, so no square root is
    // needed.
    const double r2 = kMaxDistance * kMaxDistance;
    std::vector<double> scratch(static_cast<std::size_t>(threads) * (n + 1));
    const double* px = sx.data();
    const double* py = sy.data();
    const double* pv = sv.data();
    double* scratchdata = scratch.data();
    for (auto _ : state) {
#pragma omp parallel for schedule(runtime) num_threads(threads)
        for (long i = 1; i <= kRows; ++i) {
            // Every thread has its own block of n + 1 weights, which keeps the threads from
            // overwriting each other: thread 2 starts at 2 * 101 = 202.
            double* s = scratchdata + static_cast<std::size_t>(omp_get_thread_num()) * (n + 1);
            const float* xr = b.cx[i];
            const float* yr = b.cy[i];
            float* out = b.plain[i];
            for (long j = 1; j <= kCols; ++j) {
                const double x = xr[j], y = yr[j];
                float S = 0;
                for (int k = 1; k <= n; ++k) {
                    // Written as a negated test so that a NaN is skipped too; pv[k] < -9999.0
                    // would let it through.
                    if (!(pv[k] >= -9999.0)) {
                        // The weights are reused from cell to cell, so a skipped station must be
                        // set to 0 or its weight from the previous cell would count again.
                        s[k] = 0;
                        continue;
                    }
                    const double ex = px[k] - x, ey = py[k] - y;
                    double d2 = ex * ex + ey * ey;
                    // Avoids a division by zero when a station lies exactly on the cell's
                    // coordinates. It then has weight 1, while a station 8000 away has about
                    // 1.6e-8, so its own value practically decides the result.
                    if (d2 == 0) d2 = 1;
                    if (d2 <= r2) {
                        s[k] = 1 / d2;
                        S += s[k];
                    } else {
                        s[k] = 0;
                    }
                }
                double Q = 0;
                for (int k = 1; k <= n; ++k)
                    if (s[k] > 0) Q += s[k] * pv[k];
                // Without a station in reach the division would be 0 / 0; the -10000 set instead
                // is raised to -100 by the next line. On this mesh some station is always within
                // about 23 km of a cell, well inside the 50 km.
                float v = S == 0 ? -10000.0f : static_cast<float>(Q / S);
                if (v < -100) v = -100;
                out[j] = v;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kRows) * kCols);
}

}  // namespace

// Argument: the thread count, 0 for all processors.
BENCHMARK(BM_MeteoIdwStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is what counts here, because the CPU time measured by default is that of the main
// thread and leaves out the work of the other OpenMP threads.
BENCHMARK(BM_PlainIdwLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
