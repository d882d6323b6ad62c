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

// A station data file: a title line, the altitude and coordinate lines behind four leading
// words, a header line, then the data rows as given (each "year month day hour values...").
inline std::string StationFileText(const std::vector<double>& altitudes, const std::vector<double>& xs,
                                   const std::vector<double>& ys, const std::vector<std::string>& rows) {
    auto line = [](const char* head, const std::vector<double>& v) {
        std::ostringstream s;
        s << head;
        for (double d : v) s << " " << d;
        return s.str() + "\n";
    };
    std::string text = "test stations\n";
    text += line("x x x altitude", altitudes);
    text += line("x x x x", xs);
    text += line("x x x y", ys);
    text += "YY MM DD HH\n";
    for (const std::string& r : rows) text += r + "\n";
    return text;
}

// The lines of an interpolation section after its method: station line, one regression file
// name, result grid and write code, scaling, statistic, nodata, IDW weight and fraction,
// maximum distance, anisotropy slope and ratio, limits and SzenUse (and what follows it).
struct MeteoSection {
    int method = 1;
    std::string stationline = "stations.txt";
    std::string stationline2 = "stations2.txt";
    std::string regressionfile = "none.reg";
    std::string resultgrid = "result.grd";
    int writecode = 0;
    std::string scaling = "1.0";
    std::string statline = "result.stat 0";
    std::string nodata = "9999";
    std::string weight = "2.0";
    std::string fraction = "0.5";
    std::string maxdistance = "100000";
    std::string slope = "0";
    std::string ratio = "1";
    std::string lower = "-10000", lowerrepl = "-10000", upper = "10000", upperrepl = "10000";
    std::string scenario = "0       SzenUse\n";

    std::string Text(const std::string& name) const {
        std::string t = "[" + name + "]\n" + std::to_string(method) + "   method\n" + stationline + "\n";
        if (method == 6 || method == 8) t += stationline2 + "\n";
        t += regressionfile + "   regression file\n" + resultgrid + "   result grid\n" + std::to_string(writecode) +
             "   write code\n" + scaling + "   scaling\n" + statline + "   statistic\n" + nodata + "   nodata\n" +
             weight + "   idw weight\n" + fraction + "   idw fraction\n" + maxdistance + "   max distance\n" + slope +
             "   slope\n" + ratio + "   ratio\n" + lower + "   lower limit\n" + lowerrepl + "   lower replacement\n" +
             upper + "   upper limit\n" + upperrepl + "   upper replacement\n" + scenario;
        return t;
    }
};
