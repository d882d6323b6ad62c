// What the model benchmarks share: a temporary folder for their control and output files, the
// thread count of a case, the grids they hand to the pool, cell values and saved states, and the
// zones and basin settings of a model built in code.

#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/SubmodelSettings.h"
#include "framework/TeamSize.h"
#include "framework/gridpool.h"
#include "settings/soilinfo.h"

namespace bench {

// A folder under the system's temporary directory, removed with everything in it at the end.
// path() is empty when it could not be made.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& prefix) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
    }
    ~BenchFolder() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// Makes `dir` the working folder for a scope (the models open relative file names) and goes back.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
    ~InFolder() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path old_ = std::filesystem::current_path();
};

// The threads of a case: its argument, or every processor for 0.
inline int ThreadsOf(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

// Sets the OpenMP thread count for a scope and puts the old one back.
class ThreadCount {
public:
    explicit ThreadCount(int n) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int saved_ = omp_get_max_threads();
};

// Times body() on the threads of the case and counts them.
template <class Body>
void TimeOnThreads(benchmark::State& state, Body body) {
    ThreadCount threads(ThreadsOf(state));
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = ThreadsOf(state);
}

// The 1-minute load average of the machine, -1 when unknown.
inline double LoadAverage() {
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A plain loop in the shape of a model run: `steps` parallel row loops over rows x cols cells,
// each cell reading and writing kPlainFloats floats and computing an exponential, a power and
// a division per float, its team chosen between steps as the application chooses it.
constexpr int kPlainFloats = 40;
inline double PlainSteps(long rows, long cols, int steps, std::vector<float>& in, std::vector<float>& out) {
    const std::size_t cells = static_cast<std::size_t>(rows * cols);
    if (in.size() != cells * kPlainFloats) {
        in.assign(cells * kPlainFloats, 0.0f);
        out.assign(cells * kPlainFloats, 0.0f);
        for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(k % 97) * 0.01f;
    }
    TeamSize team;
    for (int s = 0; s < steps; ++s) {
        team.Update();
#pragma omp parallel for schedule(runtime)
        for (long i = 0; i < rows; ++i)
            for (long j = 0; j < cols; ++j) {
                const std::size_t c = static_cast<std::size_t>(i * cols + j) * kPlainFloats;
                double acc = 0;
                for (int l = 0; l < kPlainFloats; ++l) {
                    const double x = in[c + static_cast<std::size_t>(l)] + 0.001 * s;
                    acc += std::exp(-x) * std::pow(x + 1, 0.3) / (x + 2);
                    out[c + static_cast<std::size_t>(l)] = static_cast<float>(acc);
                }
            }
        std::swap(in, out);
    }
    return in[cells / 2];
}

// False, with the case skipped under `message`, when its model could not be built.
inline bool Built(benchmark::State& state, bool built, const std::string& message) {
    if (!built) state.SkipWithError(message.c_str());
    return built;
}

// A value in [0, 1) that looks random over the cells, one series per salt.
inline float Hash(long i, long j, unsigned salt) {
    unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u ^ salt * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffff) / static_cast<float>(0x1000000);
}

// Cells 1..rows x 1..cols of a grid, row after row, to put a state back with RestoreCells.
inline std::vector<float> CopyCells(const FloatMatrix& m, long rows, long cols) {
    std::vector<float> v(static_cast<std::size_t>(rows * cols));
    for (long i = 1; i <= rows; ++i)
        std::memcpy(&v[static_cast<std::size_t>((i - 1) * cols)], m[i] + 1, static_cast<std::size_t>(cols) * 4);
    return v;
}
inline void RestoreCells(FloatMatrix& m, const std::vector<float>& v, long rows, long cols) {
    for (long i = 1; i <= rows; ++i)
        std::memcpy(m[i] + 1, &v[static_cast<std::size_t>((i - 1) * cols)], static_cast<std::size_t>(cols) * 4);
}

// Zones 1..n with the zone values 1..n, each of an n-th of the basin; zone 0 is left to the caller.
inline void NumberZones(std::vector<int>& codemap, std::vector<zoneinfo>& zones, int n) {
    codemap.assign(static_cast<std::size_t>(n) + 1, 0);
    zones.assign(static_cast<std::size_t>(n) + 1, zoneinfo{});
    for (int z = 1; z <= n; ++z) {
        codemap[static_cast<std::size_t>(z)] = z;
        zones[static_cast<std::size_t>(z)].zonenwert = z;
        zones[static_cast<std::size_t>(z)].rel = 1.0 / n;
    }
}

// Hands the grids to the pool under their names, from entry `first` on.
inline void RegisterGrids(gridpool& pool, const std::vector<std::pair<std::string, FloatMatrix*>>& grids,
                          int first = 1) {
    for (std::size_t k = 0; k < grids.size(); ++k) {
        gridinfo& e = pool[first + static_cast<int>(k)];
        e.name = e.filename = grids[k].first;
        e.grid = grids[k].second;
    }
}

// The pool's grid of that name; 33 when there is none.
inline FloatMatrix& PoolGrid(gridpool& pool, const std::string& name) {
    for (int k = 1; k < gridpool::kFull; ++k)
        if (pool[k].name == name) return *pool[k].grid;
    throw 33;
}

// The settings of a model built in code on a basin of the given zone set and rows.
inline SubmodelSettings BasinSettings(const std::filesystem::path& controlfile, gridpool& pool,
                                      std::vector<int>& codemap, std::vector<zoneinfo>& zones,
                                      std::vector<RowRange>& rows, int nzones, const GridGeometry& geometry,
                                      const Date& end, int reportinterval) {
    SubmodelSettings s;
    s.controlfile = controlfile.string();
    s.reportinterval = reportinterval;
    s.pool = &pool;
    s.zonecodemap = codemap.data();
    s.zonetable = zones.data();
    s.rowrange = rows.data();
    s.nzones = nzones;
    s.maxzonecode = nzones;
    s.geometry = geometry;
    s.end = end;
    return s;
}

// A soil type of `layers` equal layers of 0.1 m with one set of van Genuchten values (m = 1 - 1/n),
// no macropore flow, its tables built.
inline void FillSoilLayers(soilinfo& s, int layers, double ksat, double alpha, double n, double thetasat) {
    const std::size_t size = static_cast<std::size_t>(layers) + 1;
    s.nlayers = layers;
    s.thickness.assign(size, 0.1);
    s.theta_sat.assign(size, thetasat);
    s.theta_res.assign(size, 0.05);
    s.alpha.assign(size, alpha);
    s.Par_n.assign(size, n);
    s.m.assign(size, 1 - 1 / n);
    s.Par_tau.assign(size, 0.5);
    s.ksat.assign(size, ksat);
    s.maxratio = 1000;
    s.PMacroThresh = 1000.0 / 3600000;
    s.MacroCapacity = 0;
    s.MacroDepth = 1;
    s.CapacityRedu = 1;
    for (int l = 0; l <= layers; ++l) s.BuildVanGenuchtenTables(l);
}

}  // namespace bench
