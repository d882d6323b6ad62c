// The basin of the surface model benchmarks: rows x cols cells of one zone, every row valid,
// with input grids of smooth values handed to the pool in the order they are added, and the
// plain loops' own grids beside them.

#pragma once

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/memory_handling.h"
#include "tests/support/EvapotranspirationSection.h"

namespace bench {

struct SurfaceBasin {
    BenchFolder folder;
    const std::filesystem::path dir = folder.path();
    memory_handling mem;
    gridpool pool;
    std::deque<FloatMatrix> inputs;  // pool entries 1, 2, ... in this order
    std::vector<RowRange> rows;
    std::vector<int> codemap = std::vector<int>(2, 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    std::ostringstream log;
    std::vector<FloatMatrix> plain;  // the plain loops' own grids
    const int nrows;
    const int ncols;

    SurfaceBasin(const std::string& prefix, int nrows_, int ncols_)
        : folder(prefix), rows(static_cast<std::size_t>(nrows_) + 1, RowRange{1, ncols_}), nrows(nrows_),
          ncols(ncols_) {
        rows[0] = RowRange{0, 0};
        zones[1].zonenwert = 1;
        zones[1].rel = 1;
    }
    SurfaceBasin(const SurfaceBasin&) = delete;
    SurfaceBasin& operator=(const SurfaceBasin&) = delete;

    // An input grid under name, cell (i, j) set to value(0.01 i + 0.013 j).
    template <class F>
    FloatMatrix& Add(const std::string& name, F value) {
        inputs.push_back(mem.matrix(0, nrows, 0, ncols));
        FloatMatrix& g = inputs.back();
        for (int i = 1; i <= nrows; ++i)
            for (int j = 1; j <= ncols; ++j) g[i][j] = value(0.01 * i + 0.013 * j);
        RegisterGrids(pool, {{name, &g}}, static_cast<int>(inputs.size()));
        return g;
    }

    // The grids every surface model reads, as pool entries 1 to 3: "[zone_grid]" (all zone 1),
    // "[elevation_model]" (hills of 200 to 800 m) and "RelCellArea" (0.8 to 1).
    void AddTerrain() {
        Add("[zone_grid]", [](double) { return 1.0f; });
        Add("[elevation_model]", [](double x) { return static_cast<float>(500 + 300 * std::sin(x)); });
        Add("RelCellArea", [](double x) { return static_cast<float>(0.9 + 0.1 * std::cos(x)); });
    }

    // `count` grids of zeros for the plain loops, written once, so that no timed loop pays for
    // the first touch of its pages.
    void AddPlainGrids(int count) {
        for (int k = 0; k < count; ++k) {
            plain.push_back(mem.matrix(0, nrows, 0, ncols));
            for (int i = 1; i <= nrows; ++i) std::fill(plain.back()[i] + 1, plain.back()[i] + ncols + 1, 0.0f);
        }
    }

    // The settings of a model of the basin (cells of 100 m) from the control file at path.
    SubmodelSettings Settings(const std::filesystem::path& path, const Date& end, int reportinterval) {
        return BasinSettings(path, pool, codemap, zones, rows, 1, GridGeometry{ncols, nrows, 0, 0, 100, -9999.0f}, end,
                             reportinterval);
    }

    FloatMatrix& Input(const std::string& name) { return PoolGrid(pool, name); }

    // An "[evapotranspiration]" section of the method, daily, with the correction factors 1 and
    // the given temperature amplitudes; its grids and statistics (absolute names: the statistics
    // are written at the end, wherever the bench then runs) lie in the basin's folder.
    std::string EvapotranspirationText(int method, const std::string& amplitudes) const {
        const std::string d = dir.string() + "/";
        EvapotranspirationSection s;
        s.method = method;
        s.fh = "1 1 1 1 1 1 1 1 1 1 1 1";
        s.amplitudes = amplitudes;
        for (std::string* file : {&s.etpgrid, &s.etpstat, &s.etrgrid, &s.etrstat, &s.evapgrid, &s.evapstat, &s.evargrid,
                                  &s.evarstat, &s.snowgrid, &s.snowstat, &s.eipgrid, &s.eipstat, &s.rgexstat})
            *file = d + *file;
        return "[evapotranspiration]\n" + s.Body(1, "1440");
    }
};

}  // namespace bench
