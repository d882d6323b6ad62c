#pragma once
// A complete "[groundwater_flow]" section and a small basin for the groundwater model: the
// shared fixture with a daily temperature station as the clock and the model's input grids as
// standard grids. Without the soil model, the grids it registers ("groundwater_recharge",
// "groundwater_distance", "baseflow") can be read as standard grids as well; with it, the basin
// is the soil model's basin of the same size with daily soil steps.

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ControlFileFixture.h"
#include "support/MeteoFiles.h"
#include "support/SoilRun.h"
#include "support/SoilSection.h"

struct GroundwaterSection {
    int flowcontrol = 1;
    std::string timestep = "1440";
    std::string maxiter = "5000";
    std::string maxerror = "1e-8";
    std::string alpha = "1";
    std::string sor = "1";
    std::string readgrid = "0";
    std::string layers = "2";
    std::string controlcell = "0 0";
    std::string controlfile = "cp.txt";
    // The Use-Pond-Flag line; empty: no such line.
    std::string pondline = "0 no ponds";
    // Per layer: head file, its write code, x-flux file, code, y-flux file, code.
    std::vector<std::vector<std::string>> layerlines = {{"head1.grd", "0", "fx1.grd", "0", "fy1.grd", "0"},
                                                        {"head2.grd", "0", "fx2.grd", "0", "fy2.grd", "0"}};

    std::string Text() const {
        std::ostringstream o;
        o << flowcontrol << "   flow control parameter for groundwater_flow\n"
          << timestep << "   time interval\n"
          << "1   method\n"
          << maxiter << "   maxiter\n"
          << maxerror << "   maxerror_allowed\n"
          << alpha << "   alpha\n"
          << sor << "   sor-parameter\n"
          << readgrid << "   grid read parameter\n"
          << layers << "   number of layers\n"
          << controlcell << "   control cell\n"
          << controlfile << "   control point file\n";
        if (!pondline.empty()) o << pondline << "\n";
        for (const auto& l : layerlines)
            o << l[0] << "   heads\n" << l[1] << "   code\n" << l[2] << "   x flux\n" << l[3] << "   code\n"
              << l[4] << "   y flux\n" << l[5] << "   code\n";
        return o.str();
    }
};

struct GroundwaterBasin {
    int nrows = 2;
    int ncols = 2;
    double cellsize = 1000;
    int days = 1;
    // Standard grids: internal name and the value of every cell, or rows given in full.
    std::vector<std::pair<std::string, std::string>> grids;
    GroundwaterSection section;
    // With the soil model on: its basin (zones, elevation and the other grids as rows).
    bool soilmodel = false;
    SoilBasin soil;

    // Rows of the basin's size with every cell at value, for the soil basin.
    std::string RowsText(double value) const {
        std::ostringstream o;
        for (int r = 0; r < nrows; ++r) {
            for (int c = 0; c < ncols; ++c) o << (c == 0 ? "" : " ") << value;
            o << "\n";
        }
        return o.str();
    }
    // The soil model on, on the basin's cells at elevation 150 m, with daily steps.
    GroundwaterBasin& WithSoilModel() {
        soilmodel = true;
        soil.zones = soil.soilzones = soil.soiltypes = RowsText(1);
        soil.elevation = RowsText(150);
        soil.slope = RowsText(5);
        soil.soil.timestep = "1440";
        return *this;
    }

    // A grid of the basin with every cell at value.
    std::string Uniform(double value) const {
        return ControlFileFixture::AsciiGrid(
            std::vector<std::vector<double>>(static_cast<std::size_t>(nrows),
                                             std::vector<double>(static_cast<std::size_t>(ncols), value)),
            0, 0, cellsize);
    }
    std::string Rows(const std::vector<std::vector<double>>& rows) const {
        return ControlFileFixture::AsciiGrid(rows, 0, 0, cellsize);
    }
    GroundwaterBasin& Grid(const std::string& name, const std::string& file) {
        for (auto& g : grids)
            if (g.first == name) {
                g.second = file;
                return *this;
            }
        grids.emplace_back(name, file);
        return *this;
    }

    // The inputs of n layers (50 m thick, k 1e-4, S 0.1, kolmation 0, free cells), elevation
    // 150 m and the water table 50 m below it, with the soil model's grids as standard grids.
    GroundwaterBasin& Layers(int n) {
        for (int i = 1; i <= n; ++i) {
            const std::string k = std::to_string(i);
            Grid("aquifer_thickness_" + k, Uniform(50));
            Grid("gw_k_x_" + k, Uniform(1e-4));
            Grid("gw_k_y_" + k, Uniform(1e-4));
            Grid("gw_storage_coeff_" + k, Uniform(0.1));
            Grid("gw_boundary_fix_h_" + k, Uniform(-9999));
            Grid("gw_boundary_fix_q_" + k, Uniform(-9999));
            if (i < n) Grid("gw_kolmation_" + k, Uniform(0));
        }
        return SoilGrids();
    }
    GroundwaterBasin& SoilGrids() {
        Grid("groundwater_recharge", Uniform(0));
        Grid("groundwater_distance", Uniform(-50));
        Grid("baseflow", Uniform(0));
        Grid("soil_types", Uniform(1));
        return *this;
    }

    ControlFileFixture Fixture() const {
        ControlFileFixture f;
        if (soilmodel) {
            // The soil model registers its own grids.
            SoilBasin b = soil;
            b.cellsize = cellsize;
            for (const auto& g : grids)
                if (g.first != "groundwater_recharge" && g.first != "groundwater_distance" && g.first != "baseflow" &&
                    g.first != "soil_types")
                    b.gridfiles.push_back(g);
            f = b.Fixture();
            f.Set("landuse_table", "1\n" + kMeadowLandUse);
        } else {
            f.File("zones.asc", Uniform(1)).File("dem.asc", Uniform(150));
            std::string body = std::to_string(grids.size()) + "   number of standard grids\n";
            for (std::size_t k = 0; k < grids.size(); ++k) {
                const std::string file = "g" + std::to_string(k) + ".asc";
                f.File(file, grids[k].second);
                body += file + " " + grids[k].first + " 0\n";
            }
            f.Set("standard_grids", body);
            f.Set("soil_table", "1\n" + SoilBlockEntry(1, 2));
        }
        std::vector<std::string> rows;
        for (int d = 1; d <= days; ++d) rows.push_back("2000 1 " + std::to_string(d) + " 24 5");
        f.File("t.txt", StationFileText({500}, {500}, {500}, rows));
        MeteoSection t;
        t.stationline = "t.txt";
        t.resultgrid = "t.grd";
        f.Variables({"temperature"}).Set("temperature", t.Body());
        f.Period(24, 1, 1, 2000, 24, days, 1, 2000);
        f.Set("groundwater_flow", section.Text());
        return f;
    }
};
