// The kept nearest station of every cell while stations come and go: after any change of the
// valid set the codes are those of a search of every cell over all valid stations.

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

#include "meteo/InverseDistance.h"
#include "meteo/NearestStations.h"
#include "support/TestModelObject.h"

namespace {

constexpr float kNodata = 9999;
constexpr int kRows = 150;
constexpr int kCols = 130;

// A basin of 5 x 5 tiles with a ragged model area, far from the origin so that the squared
// distances round in single precision, and stations on the cell lattice (also two on one
// point), so that equally near stations are common.
struct Field {
    TestModelObject grids{kRows, kCols};
    FloatMatrix x = grids.matrix(0, kRows, 0, kCols), y = grids.matrix(0, kRows, 0, kCols);
    GridGeometry g{kCols, kRows, 0, 0, 100, -9999};
    StationDataFile f;

    explicit Field(std::mt19937& random) {
        for (int i = 1; i <= kRows; ++i) {
            RowRange& r = grids.Rows()[static_cast<std::size_t>(i)];
            r = i % 37 == 0 ? RowRange{1, 0} : RowRange{1 + i % 11, kCols - i % 7};
            for (int j = 1; j <= kCols; ++j) {
                x[i][j] = 3.5e6f + 100.0f * static_cast<float>(j);
                y[i][j] = 5.2e6f - 100.0f * static_cast<float>(i);
                if ((i * 7 + j * 3) % 23 == 0) grids.Zone()[i][j] = -9999;
            }
        }
        f.n = 40;
        f.x.assign(41, 0.0);
        f.y.assign(41, 0.0);
        f.values.assign(41, 1.0);
        std::uniform_int_distribution<int> row(-10, kRows + 10), col(-10, kCols + 10);
        for (std::size_t k = 1; k <= 40; ++k) {
            f.x[k] = 3.5e6 + 100.0 * col(random);
            f.y[k] = 5.2e6 - 100.0 * row(random);
        }
        f.x[40] = f.x[3];
        f.y[40] = f.y[3];
    }

    // Codes that differ from those of the search at every cell.
    int Differences(const NearestStations& kept) {
        std::vector<double> s(41);
        int differ = 0;
        for (int i = 1; i <= kRows; ++i) {
            const RowRange r = grids.Rows()[static_cast<std::size_t>(i)];
            for (int j = 1; j <= kCols; ++j) {
                const bool inside = j >= r.first && j <= r.last && grids.Zone()[i][j] != -9999;
                const int want = inside ? 1 + InverseDistance::NearestIndex(f, s.data(), x[i][j], y[i][j], kNodata) : 0;
                differ += kept.Code(i, j) != want ? 1 : 0;
            }
        }
        return differ;
    }
};

}  // namespace

TEST(NearestStations, CodesFollowRandomChangesOfTheValidSet) {
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        std::mt19937 random(17);
        Field field(random);
        NearestStations kept;
        kept.SetUp(field.x, field.y, field.grids.Zone(), field.grids.Rows().data(), field.g);
        std::uniform_int_distribution<int> station(1, 40), kind(0, 9);
        for (int step = 0; step < 120; ++step) {
            std::vector<double>& v = field.f.values;
            const int k = kind(random);
            if (k == 0) {
                v.assign(41, -1e4);  // none valid
            } else if (k == 1) {
                v.assign(41, 2.0);  // all valid again
            } else {
                // Mostly a few stations leave or return; now and then many at once.
                const int changes = k == 2 ? 15 : k - 2;
                for (int c = 0; c < changes; ++c) {
                    double& value = v[static_cast<std::size_t>(station(random))];
                    value = value < -kNodata ? 3.0 : -1e4;
                }
            }
            kept.Update(field.f, kNodata);
            ASSERT_EQ(field.Differences(kept), 0) << "step " << step;
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}
