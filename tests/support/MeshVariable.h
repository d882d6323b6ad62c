#pragma once
// A meteorological variable on a station mesh (bilinear and spline methods): stations on a
// lattice, values from a field, and the result grid cell by cell.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/MeteoTestBasin.h"
#include "support/TestModelObject.h"

struct Station {
    double x, y;
};

// A variable on a basin of nrows x ncols cells of the given size with lower-left corner (0, 0).
struct MeshVariable {
    TempDir dir;
    MeteoTestBasin basin;
    MeteoSection section;
    std::unique_ptr<meteointerpol> v;

    MeshVariable(int nrows, int ncols, float cellsize) : basin(nrows, ncols, cellsize) {}

    static std::string Values(const std::vector<double>& values) {
        std::ostringstream s;
        s.precision(10);
        for (double d : values) s << d << " ";
        return s.str();
    }
    // next: the first file's values of the second step (the first step's when empty).
    void Build(int method, const std::vector<Station>& st, const std::vector<double>& values,
               const std::vector<double>& values2 = {}, const std::vector<double>& next = {}) {
        std::vector<double> alt, x, y;
        for (const Station& s : st) {
            alt.push_back(500);
            x.push_back(s.x);
            y.push_back(s.y);
        }
        std::vector<std::string> rows = HourlyRows(Date{1, 1, 1, 2000}, 2, Values(values));
        if (!next.empty()) rows[1] = "2000 1 1 2 " + Values(next);
        MeteoTestBasin::Put("stations.txt", StationFileText(alt, x, y, rows));
        std::vector<double> second = values2.empty() ? std::vector<double>(st.size(), 0.0) : values2;
        MeteoTestBasin::Put("stations2.txt",
                            StationFileText(alt, x, y, HourlyRows(Date{1, 1, 1, 2000}, 2, Values(second))));
        section.method = method;
        basin.WriteControlFile(section.Text("temperature"));
        v = basin.Make("temperature");
    }
    void Step() {
        long h, d, m, y;
        v->GetCurrentDate(h, d, m, y);
        v->InterpolateTimeStep(h, d, m, y);
    }
    float At(int i, int j) const { return basin.Grid("temperature")[i][j]; }
    double X(int j) const { return basin.cx[1][j]; }
    double Y(int i) const { return basin.cy[i][1]; }
};

// Stations on a regular mesh: columns x0 + i * H along the mesh's x axis, rows y0 + j * V along
// its y axis, the axes turned by deg degrees.
inline std::vector<Station> Lattice(double x0, double y0, int ilo, int ihi, int jlo, int jhi, double H, double V,
                                    double deg = 0) {
    const double a = deg * 3.14159265358979 / 180;
    std::vector<Station> st;
    for (int i = ilo; i <= ihi; ++i)
        for (int j = jlo; j <= jhi; ++j)
            st.push_back({x0 + i * H * std::cos(a) - j * V * std::sin(a), y0 + i * H * std::sin(a) + j * V * std::cos(a)});
    return st;
}

inline std::vector<double> Field(const std::vector<Station>& st, const std::function<double(double, double)>& f) {
    std::vector<double> v;
    for (const Station& s : st) v.push_back(f(s.x, s.y));
    return v;
}

