#pragma once
// One meteorological variable ("temperature") on a MeteoTestBasin in a temporary folder: the
// section is written into the control file and the variable built, then stepped record by
// record; its result grid as a list of cells, row by row from the top.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meteo/meteointerpol.h"
#include "support/MeteoFiles.h"
#include "support/MeteoTestBasin.h"
#include "support/TestModelObject.h"

struct MeteoVariable {
    TempDir dir;
    MeteoTestBasin basin;
    MeteoSection section;
    std::unique_ptr<meteointerpol> v;

    explicit MeteoVariable(int nrows = 3, int ncols = 3, float cellsize = 1000) : basin(nrows, ncols, cellsize) {}

    void Build() {
        basin.WriteControlFile(section.Text("temperature"));
        v = basin.Make("temperature");
    }
    // Interpolates the current record and moves on.
    void Step() {
        long h, d, m, y;
        v->GetCurrentDate(h, d, m, y);
        v->InterpolateTimeStep(h, d, m, y);
        v->AdvanceTimeStep();
    }
    std::vector<float> Grid() const {
        const FloatMatrix& g = basin.Grid("temperature");
        std::vector<float> out;
        for (int i = 1; i <= basin.settings.geometry.nrows; ++i)
            for (int j = 1; j <= basin.settings.geometry.ncols; ++j) out.push_back(g[i][j]);
        return out;
    }
};

// Two stations on the bottom row of a 3 x 3 grid of 1000 m cells (lower-left corners
// 0..2000): A at (0, 0) and B at (2000, 0).
inline const std::vector<double> kAlt{500, 600};
inline const std::vector<double> kX{0, 2000};
inline const std::vector<double> kY{0, 0};

// A variable from one station file of the given rows and stations (A and B by default).
struct Variable : MeteoVariable {
    void Build(const std::vector<std::string>& rows, const std::vector<double>& alt = kAlt,
               const std::vector<double>& x = kX, const std::vector<double>& y = kY) {
        MeteoTestBasin::Put("stations.txt", StationFileText(alt, x, y, rows));
        MeteoVariable::Build();
    }
};

inline void ExpectGrid(const std::vector<float>& got, const std::vector<double>& want, double tolerance = 1e-4) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tolerance) << "cell " << k;
}
