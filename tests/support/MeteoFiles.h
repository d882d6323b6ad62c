#pragma once
// Texts of the inputs of a meteorological variable: station data files and interpolation sections.

#include <sstream>
#include <string>
#include <vector>

#include "framework/ModelDate.h"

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

// An interpolation section: method, station line, one regression file name, result grid and
// write code, scaling, statistic, nodata, IDW weight and fraction,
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

    std::string Text(const std::string& name) const { return "[" + name + "]\n" + Body(); }
    // The section without its head.
    std::string Body() const {
        std::string t = std::to_string(method) + "   method\n" + stationline + "\n";
        if (method == 6 || method == 8) t += stationline2 + "\n";
        t += regressionfile + "   regression file\n" + resultgrid + "   result grid\n" + std::to_string(writecode) +
             "   write code\n" + scaling + "   scaling\n" + statline + "   statistic\n" + nodata + "   nodata\n" +
             weight + "   idw weight\n" + fraction + "   idw fraction\n" + maxdistance + "   max distance\n" + slope +
             "   slope\n" + ratio + "   ratio\n" + lower + "   lower limit\n" + lowerrepl + "   lower replacement\n" +
             upper + "   upper limit\n" + upperrepl + "   upper replacement\n" + scenario;
        return t;
    }
};

// Rows "year month day hour value..." of hourly steps (hour stamps 1..24) from start on.
inline std::vector<std::string> HourlyRows(Date start, int count, const std::string& values) {
    std::vector<std::string> rows;
    Date d = start;
    for (int k = 0; k < count; ++k) {
        rows.push_back(std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " " +
                       std::to_string(d.hour) + " " + values);
        if (++d.hour <= 24) continue;
        d.hour = 1;
        if (++d.day <= ModelDate::DaysInMonth(d.month, d.year)) continue;
        d.day = 1;
        if (++d.month <= 12) continue;
        d.month = 1;
        ++d.year;
    }
    return rows;
}
