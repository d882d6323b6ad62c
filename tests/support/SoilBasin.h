#pragma once
// A small basin for the soil model: the shared control file with a soil table, a complete
// "[unsatzon_model]" and the standard grids the soil model reads. The grids of the partner
// modules (land-use layers, transpiration, evaporation, input water) are read as standard
// grids of value 1, so the soil model finds them in the pool without those modules.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ControlFileFixture.h"
#include "support/SoilSection.h"

struct SoilBasin {
    // Grid rows, one line per row, values separated by blanks (cell size 1000 m, nodata -9999).
    std::string zones = "1 1\n1 1";
    std::string soilzones = "1 1\n1 1";
    std::string elevation = "500 500\n500 500";
    std::string soiltypes = "1 1\n1 1";
    std::string slope = "45 45\n45 45";
    std::string soiltable = "1\n" + SoilBlockEntry(1, 10);
    // Standard grids left out (a further grid of the same name replaces one), and further
    // standard grids (internal name, rows).
    std::vector<std::string> omit;
    std::vector<std::pair<std::string, std::string>> extra;
    // Write codes of standard grids by internal name (0 for the others).
    std::vector<std::pair<std::string, int>> codes;
    // Further standard grids given as whole files (internal name, file text).
    std::vector<std::pair<std::string, std::string>> gridfiles;
    double cellsize = 1000;
    SoilSection soil;

    static std::string Grid(const std::string& rows, double cellsize = 1000) {
        std::istringstream in(rows);
        std::string line;
        std::vector<std::vector<double>> values;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::vector<double> row;
            double v = 0;
            while (l >> v) row.push_back(v);
            if (!row.empty()) values.push_back(row);
        }
        return ControlFileFixture::AsciiGrid(values, 0, 0, cellsize);
    }

    static const std::vector<std::string>& PartnerGrids() {
        static const std::vector<std::string> names = {
            "landuse1",           "root_depth1",         "vegetation_coverage_degree1", "pot_transpiration0",
            "pot_transpiration1", "real_transpiration0", "real_transpiration1",         "potential_evaporation",
            "real_evaporation",   "precipitation"};
        return names;
    }

    ControlFileFixture Fixture() const {
        ControlFileFixture f;
        f.File("zones.asc", Grid(zones, cellsize))
            .File("dem.asc", Grid(elevation, cellsize))
            .File("soilzones.asc", Grid(soilzones, cellsize))
            .File("soiltypes.asc", Grid(soiltypes, cellsize))
            .File("slope.asc", Grid(slope, cellsize));
        std::ostringstream one;
        {
            std::istringstream in(zones);
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream l(line);
                std::string v;
                bool firstvalue = true;
                while (l >> v) {
                    one << (firstvalue ? "" : " ") << "1";
                    firstvalue = false;
                }
                one << "\n";
            }
        }
        f.File("one.asc", Grid(one.str(), cellsize));
        std::vector<std::pair<std::string, std::string>> grids = {
            {"soilzones.asc", "zonegrid_soilmodel"}, {"soiltypes.asc", "soil_types"}, {"slope.asc", "slope_angle"}};
        for (const std::string& n : PartnerGrids()) grids.emplace_back("one.asc", n);
        for (std::size_t k = 0; k < extra.size(); ++k) {
            const std::string file = "extra" + std::to_string(k) + ".asc";
            f.File(file, Grid(extra[k].second, cellsize));
            grids.emplace_back(file, extra[k].first);
        }
        for (std::size_t k = 0; k < gridfiles.size(); ++k) {
            const std::string file = "file" + std::to_string(k) + ".asc";
            f.File(file, gridfiles[k].second);
            grids.emplace_back(file, gridfiles[k].first);
        }
        std::string body;
        int count = 0;
        const std::size_t own = grids.size() - extra.size() - gridfiles.size();  // further grids are never left out
        for (std::size_t k = 0; k < grids.size(); ++k) {
            const auto& g = grids[k];
            bool skip = false;
            for (const std::string& o : omit) skip = skip || (k < own && o == g.second);
            if (skip) continue;
            int code = 0;
            for (const auto& c : codes)
                if (c.first == g.second) code = c.second;
            body += g.first + " " + g.second + " " + std::to_string(code) + "\n";
            ++count;
        }
        f.Set("standard_grids", std::to_string(count) + "       number of standard grids\n" + body);
        f.Set("soil_table", soiltable);
        f.Set("unsatzon_model", soil.Text());
        return f;
    }
};

// A binary stack file of the basin's geometry (cell size 1000, corner 0 0, nodata -9999) with
// every layer 0..layers of every cell set to value.
inline std::string StackFile(int nrows, int ncols, int layers, float value) {
    std::vector<float> data = {static_cast<float>(ncols), static_cast<float>(nrows), 0, 0, 1000, -9999, 0, 0, 0, 0, 0,
                               static_cast<float>(layers)};
    for (long k = 0; k < static_cast<long>(nrows) * ncols * (layers + 1); ++k) data.push_back(value);
    return std::string(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(float));
}
