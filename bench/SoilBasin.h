// The basin of the soil model benchmarks: 1000 x 1000 valid cells of one zone, in 400 soil
// zones of 50 x 50 cells, on a gently tilted plane; its soil and land-use tables and the soil
// model built on it.

#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/memory_handling.h"
#include "framework/statinfo.h"
#include "settings/irrigationinfo.h"
#include "settings/landuseinfo.h"
#include "settings/soilinfo.h"
#include "tests/support/SoilSection.h"

namespace bench {

constexpr int kSoilRows = 1000;
constexpr int kSoilCols = 1000;
constexpr int kSoilLayers = 10;
constexpr int kSoilZones = 400;  // the zone count of the soil model's control file

// The soil zone of a cell (blocks of 50 x 50 cells) and its elevation.
inline float SoilZoneOf(long i, long j) { return static_cast<float>(((i - 1) / 50) * 20 + (j - 1) / 50 + 1); }
inline float SoilElevationOf(long i, long j) { return static_cast<float>(400 + 0.1 * i + 0.05 * j); }
// Soil types 1 and 2 in a fine pattern.
inline float SoilTypeOf(long i, long j) { return static_cast<float>(1 + (i / 7 + j / 5) % 2); }

// Soil types 1 (fine: ksat 2e-6, alpha 2, n 1.6) and 2 (coarse: ksat 1e-5, alpha 5, n 2.2) of
// ten 0.1 m layers with a saturated water content of 0.42; soil[0] holds the count.
inline void FillTwoSoilTypes(std::vector<soilinfo>& soil) {
    soil.assign(3, soilinfo{});
    soil[0].code = 2;
    soil[1].code = 1;
    FillSoilLayers(soil[1], kSoilLayers, 2e-6, 2, 1.6, 0.42);
    soil[2].code = 2;
    FillSoilLayers(soil[2], kSoilLayers, 1e-5, 5, 2.2, 0.42);
}

// One land use with all roots in the top layer and the soil model's reductions for dry and wet
// soil; uses[0] holds the count.
inline void FillSoilLandUse(std::vector<landuseinfo>& uses) {
    uses.assign(2, landuseinfo{});
    uses[0].code = 1;
    uses[1].RootDist = 0;
    uses[1].HReduDry = 3.45f;
    uses[1].TReduWet = 0.95f;
    uses[1].LimitReduWet = 0.5f;
}

// Writes the "[unsatzon_model]" section to dir/bench.cntrl and gives the settings of a basin of
// one zone (ending on December 31, 2001, reporting daily) on it.
inline SubmodelSettings SoilSettings(const SoilSection& section, const std::filesystem::path& dir, gridpool& pool,
                                     std::vector<int>& codemap, std::vector<zoneinfo>& zones,
                                     std::vector<RowRange>& rows, const GridGeometry& geometry) {
    const auto path = dir / "bench.cntrl";
    std::ofstream(path) << "[unsatzon_model]\n" << section.Text();
    return BasinSettings(path, pool, codemap, zones, rows, 1, geometry, Date{24, 31, 12, 2001}, 24);
}

// The soil model (a class of its kind) built in dir, where it writes its statistics, with no tracers.
template <class Model>
std::unique_ptr<Model> BuildSoilModel(int& status, std::ostream& log, std::vector<statinfo>& reg,
                                      const SubmodelSettings& settings, irrigationinfo* irrigation,
                                      const std::filesystem::path& dir) {
    InFolder in(dir);
    auto model = std::make_unique<Model>(status, log, &reg, static_cast<int>(reg.size()), "unsatzon_model", settings,
                                         irrigation);
    if (status == 0) model->InitTracers(status, 0, nullptr, &reg, static_cast<int>(reg.size()));
    return model;
}

// The grids of the basin: zones, elevations and a grid of ones, each cell's row valid.
struct SoilBasin {
    memory_handling mem;
    GridGeometry g{kSoilCols, kSoilRows, 0, 0, 100, -9999.0f};
    FloatMatrix zone = mem.matrix(0, kSoilRows, 0, kSoilCols);
    FloatMatrix dem = mem.matrix(0, kSoilRows, 0, kSoilCols);
    FloatMatrix one = mem.matrix(0, kSoilRows, 0, kSoilCols);
    std::vector<RowRange> rows = std::vector<RowRange>(kSoilRows + 1);
    std::vector<int> codemap = std::vector<int>(2, 1);
    std::vector<zoneinfo> zones = std::vector<zoneinfo>(2);
    BenchFolder folder;
    const std::filesystem::path dir = folder.path();
    gridpool pool;

    explicit SoilBasin(const std::string& prefix) : folder(prefix) {
        for (int i = 1; i <= kSoilRows; ++i) {
            for (int j = 1; j <= kSoilCols; ++j) {
                zone[i][j] = SoilZoneOf(i, j);
                dem[i][j] = SoilElevationOf(i, j);
                one[i][j] = 1;
            }
            rows[static_cast<std::size_t>(i)] = RowRange{1, kSoilCols};
        }
    }
    SoilBasin(const SoilBasin&) = delete;
    SoilBasin& operator=(const SoilBasin&) = delete;

    // Hands the soil model's inputs to the pool: the zones (also as its own zone grid), the
    // elevations, the soil types, the real transpiration and evaporation grids given, and ones
    // for the rest.
    void RegisterSoilInputs(FloatMatrix& types, FloatMatrix& realtrans0, FloatMatrix& realtrans1,
                            FloatMatrix& realevap) {
        RegisterGrids(pool, {{"[zone_grid]", &zone},
                             {"[elevation_model]", &dem},
                             {"zonegrid_soilmodel", &zone},
                             {"soil_types", &types},
                             {"slope_angle", &one},
                             {"landuse1", &one},
                             {"root_depth1", &one},
                             {"vegetation_coverage_degree1", &one},
                             {"pot_transpiration0", &one},
                             {"pot_transpiration1", &one},
                             {"real_transpiration0", &realtrans0},
                             {"real_transpiration1", &realtrans1},
                             {"potential_evaporation", &one},
                             {"real_evaporation", &realevap},
                             {"precipitation", &one}});
    }

    SubmodelSettings Settings(const SoilSection& section) {
        return SoilSettings(section, dir, pool, codemap, zones, rows, g);
    }
};

}  // namespace bench
