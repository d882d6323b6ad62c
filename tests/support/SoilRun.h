#pragma once
// A run of the built program with the soil model on: the soil basin, hourly precipitation (and,
// when given, temperature) from one station from 1 January 2000 1 h on, a land-use table of one
// meadow, and further files and sections as a test adds them.

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/MeteoFiles.h"
#include "support/SoilBasin.h"
#include "support/TestModelObject.h"

inline const std::string kMeadowLandUse =
    "1 meadow method VariableDayCount {\n"
    " RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    " JulDays = 100, 200, 300;\n"
    " Albedo = 0.2 0.2 0.2; rsc = 40 60 80; LAI = 1 3 5; Z0 = 0 0 0.2;\n"
    " VCF = 0.8 1.6 1.0; RootDepth = 0 0 0.4; AltDep = 0 0 0;\n"
    " rs_evaporation = 100 200 300;\n"
    "}\n";

struct SoilRun {
    SoilBasin basin;
    std::vector<std::string> rain = std::vector<std::string>(24, "1");
    // Hourly temperatures of the same steps; none: no temperature variable.
    std::vector<std::string> temperature;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> sections;
    Date from{1, 1, 1, 2000};  // the first step of the period (the station files start 1.1.2000)

    SoilRun() {
        basin.omit = {"precipitation"};
        basin.elevation = "0 0\n0 0";
        for (int s : {8, 9, 10, 11}) basin.soil.statcodes[static_cast<std::size_t>(s)] = 2001;  // QD, QI, QB, Qg
    }

    void Write(const TempDir& dir) const {
        ControlFileFixture f = basin.Fixture();
        const auto rows = HourlyRows(Date{1, 1, 1, 2000}, static_cast<int>(rain.size()), "");
        const auto station = [&](const std::vector<std::string>& values) {
            std::vector<std::string> data;
            for (std::size_t k = 0; k < values.size(); ++k) data.push_back(rows[k] + values[k]);
            return StationFileText({0}, {500}, {500}, data);
        };
        f.File("p.txt", station(rain));
        MeteoSection ps;
        ps.stationline = "p.txt";
        ps.resultgrid = "p.grd";
        Date end;
        std::istringstream(rows.back()) >> end.year >> end.month >> end.day >> end.hour;
        if (temperature.empty()) {
            f.Variables({"precipitation"});
        } else {
            f.File("t.txt", station(temperature));
            MeteoSection ts;
            ts.stationline = "t.txt";
            ts.resultgrid = "t.grd";
            f.Variables({"temperature", "precipitation"}).Set("temperature", ts.Body());
        }
        f.Set("precipitation", ps.Body())
            .Set("landuse_table", "1\n" + kMeadowLandUse)
            .Period(from.hour, from.day, from.month, from.year, end.hour, end.day, end.month, end.year);
        for (const auto& file : files) f.File(file.first, file.second);
        for (const auto& s : sections) f.Set(s.first, s.second);
        f.Write(dir.path());
    }
    ChildProcess::Result Run(const TempDir& dir, const std::vector<std::string>& env = {}) const {
        Write(dir);
        return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), env).Finish(60000);
    }
};

// The name of a grid written at hour h of 1 January 2000 with a dated write code.
// One meteorological variable per entry, each from one station at (500, 500) and altitude 0 with
// a value per date ("year month day hour " rows), its file "<name>.txt" and its grid "<name>.grd";
// the fixture's variable list in that order.
inline void OneStationVariables(ControlFileFixture& f, const std::vector<std::string>& dates,
                                const std::vector<std::pair<std::string, std::function<double(int)>>>& variables) {
    std::vector<std::string> names;
    for (const auto& [name, value] : variables) {
        std::vector<std::string> rows;
        for (std::size_t k = 0; k < dates.size(); ++k) {
            std::ostringstream v;
            v << dates[k] << value(static_cast<int>(k));
            rows.push_back(v.str());
        }
        MeteoSection m;
        m.stationline = name + ".txt";
        m.resultgrid = name + ".grd";
        f.File(name + ".txt", StationFileText({0}, {500}, {500}, rows)).Set(name, m.Body());
        names.push_back(name);
    }
    f.Variables(names);
}

inline std::string Dated(const std::string& base, int step) {
    char text[64];
    const int day = 1 + (step - 1) / 24;
    std::snprintf(text, sizeof text, "%s_01%02d.%03d", base.c_str(), day, (step - 1) % 24 + 1);
    return text;
}
