#pragma once
// A small basin for unit tests of meteorological variables: a grid pool with the zone grid
// (entry 1), the elevation model (2), "RelCellArea", "CoordX" and "CoordY" as the settings
// object leaves them, one zone per zone code, and the settings handed to a variable. The
// control file and the station files are written into the current folder.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "support/MeteoFiles.h"
#include "meteo/meteointerpol.h"
#include "settings/globalsettings.h"

class MeteoTestBasin : public memory_handling {
public:
    // nrows x ncols cells of the given size, lower-left corner (xll, yll), zone 1 everywhere.
    explicit MeteoTestBasin(int nrows = 3, int ncols = 3, float cellsize = 1000, float xll = 0, float yll = 0)
        : rows_(static_cast<std::size_t>(nrows) + 1), registry(kStatinfoEntries) {
        GridGeometry& g = settings.geometry;
        g = GridGeometry{ncols, nrows, xll, yll, cellsize, -9999.0f};
        zone = matrix(0, nrows, 0, ncols);
        dem = matrix(0, nrows, 0, ncols);
        relcell = matrix(0, nrows, 0, ncols);
        cx = matrix(0, nrows, 0, ncols);
        cy = matrix(0, nrows, 0, ncols);
        for (int i = 1; i <= nrows; ++i)
            for (int j = 1; j <= ncols; ++j) {
                zone[i][j] = 1;
                dem[i][j] = 500;
                relcell[i][j] = 1;
                cx[i][j] = static_cast<float>(j - 1) * cellsize + xll;
                cy[i][j] = static_cast<float>(nrows - i) * cellsize + yll;
            }
        Register(1, "zones.asc", &zone, "zonegrid");
        Register(2, "dem.asc", &dem, "[elevation_model]");
        Register(3, "zones.$rca", &relcell, "RelCellArea");
        Register(4, "zones.$cx", &cx, "CoordX");
        Register(5, "zones.$cy", &cy, "CoordY");
        SetZones({1});

        settings.controlfile = "run.cntrl";
        settings.reportinterval = 1;
        settings.pool = &pool;
        settings.start = Date{1, 1, 1, 2000};
        settings.end = Date{24, 1, 1, 2000};
    }

    // Zone codes in ascending order; every cell keeps its code, which must be one of them.
    void SetZones(const std::vector<int>& codes) {
        const int maxcode = codes.empty() ? 0 : codes.back();
        codemap.assign(static_cast<std::size_t>(maxcode) + 1, 0);
        zones.assign(codes.size() + 1, zoneinfo{});
        zones[0].rel = 1.0;
        for (std::size_t k = 1; k <= codes.size(); ++k) {
            codemap[static_cast<std::size_t>(codes[k - 1])] = static_cast<int>(k);
            zones[k].zonenwert = codes[k - 1];
            zones[k].rel = 1.0 / static_cast<double>(codes.size());
        }
        const GridGeometry& g = settings.geometry;
        for (int i = 1; i <= g.nrows; ++i) {
            int first = 0, last = 0;
            for (int j = 1; j <= g.ncols; ++j)
                if (zone[i][j] > g.nodata) {
                    if (first == 0) first = j;
                    last = j;
                }
            rows_[static_cast<std::size_t>(i)] = first == 0 ? RowRange{1, 0} : RowRange{first, last};
        }
        settings.zonecodemap = codemap.data();
        settings.zonetable = zones.data();
        settings.rowrange = rows_.data();
        settings.nzones = static_cast<int>(codes.size());
        settings.maxzonecode = maxcode;
    }

    void Period(long sh, long sd, long sm, long sy, long eh, long ed, long em, long ey) {
        settings.start = Date{sh, sd, sm, sy};
        settings.end = Date{eh, ed, em, ey};
    }

    // The variable's section "[name]" with its lines, written as the whole control file.
    void WriteControlFile(const std::string& text) const { Put(settings.controlfile, text); }

    static void Put(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    // Builds a variable on the first free pool entry; failures are thrown as by the program.
    std::unique_ptr<meteointerpol> Make(const std::string& name) {
        int status = 0;
        auto v = std::make_unique<meteointerpol>(status, log, &registry, kStatinfoCapacity, name, settings,
                                                 pool.FirstWithoutName());
        v->SetTimeShiftHours(settings.min_to_int_end / 60.0f);
        return v;
    }

    // The error number that building the variable throws, or 0.
    int MakeError(const std::string& name) {
        try {
            Make(name);
        } catch (int e) {
            return e;
        }
        return 0;
    }

    const FloatMatrix& Grid(const std::string& name) const {
        for (int k = 1; k < gridpool::kFull; ++k)
            if (pool[k].name == name) return *pool[k].grid;
        throw 33;
    }

    globalsettings settings;
    gridpool pool;
    FloatMatrix zone, dem, relcell, cx, cy;
    std::vector<int> codemap;
    std::vector<zoneinfo> zones;
    std::ostringstream log;

private:
    void Register(int k, const std::string& file, FloatMatrix* grid, const std::string& name) {
        pool[k].filename = file;
        pool[k].name = name;
        pool[k].grid = grid;
    }

    std::vector<RowRange> rows_;

public:
    std::vector<statinfo> registry;
};
