/*
 * Sorts scattered stations into a regular mesh and lays cubic splines through it onto the model
 * grid. BuildMesh must come first, as it fixes the mesh size, the station behind each node and the
 * node coordinates; PrepareSplines then builds the spline object from them, and Run can be
 * repeated for each step's values. Where PrepareSplines built nothing, Run still works and fills
 * the target with nodata. Release returns to that empty state.
 */
#include "meteo/SplineInterpolation.h"

#include <ostream>
#include <vector>

#include "framework/StringHelpers.h"
#include "framework/memory_handling.h"
#include "meteo/StationMesh.h"
#include "meteo/TSplines.h"

SplineInterpolation::SplineInterpolation() = default;
SplineInterpolation::~SplineInterpolation() = default;  // here, where TSplines is complete

bool SplineInterpolation::AnyStationLeft(const int* a, int n) {
    for (int i = 1; i <= n; ++i)
        if (a[i] != 0) return true;
    return false;
}

// Each round starts a column at the westernmost station not yet placed and steps from neighbour to
// neighbour, first south, then north. With tolerance 0.1, H 500 and V 1000 the next station south
// must lie within 50 in x and 900 to 1100 lower in y.
void SplineInterpolation::BuildMesh(std::ostream& log, memory_handling& alloc, const StationDataFile& f,
                                    double tolerance, double H, double V) {
    const int n = f.n;
    const double w = tolerance;
    auto find = [&f](int s, double dx0, double dx1, double dy0, double dy1) {
        return StationMesh::FindStationInWindow(f, f.xr[s], f.yr[s], dx0, dx1, dy0, dy1);
    };
    std::vector<int> unplaced(static_cast<std::size_t>(n) + 1, 1);
    unplaced[0] = 0;
    std::vector<std::vector<int>> columns;
    while (n >= 1 && AnyStationLeft(unplaced.data(), n)) {
        int m = 0;
        for (int i = 1; i <= n; ++i)
            if (unplaced[static_cast<std::size_t>(i)] != 0 && (m == 0 || f.xr[i] < f.xr[m])) m = i;
        std::vector<int> column;
        int s = m;
        do {
            // Marking a station as placed before searching on keeps it out of a second column and
            // lets both walks end, since they stop at 0 or at a placed station.
            unplaced[static_cast<std::size_t>(s)] = 0;
            column.push_back(s);
            s = find(s, -w * H, w * H, -(1 + w) * V, -(1 - w) * V);
        } while (s != 0 && unplaced[static_cast<std::size_t>(s)] != 0);
        // The northward walk begins again at m and inserts at the front, so the column stays
        // ordered from north to south.
        s = find(m, -w * H, w * H, (1 - w) * V, (1 + w) * V);
        while (s != 0 && unplaced[static_cast<std::size_t>(s)] != 0) {
            column.insert(column.begin(), s);
            unplaced[static_cast<std::size_t>(s)] = 0;
            s = find(s, -w * H, w * H, (1 - w) * V, (1 + w) * V);
        }
        columns.push_back(std::move(column));
    }
    // Comparing neighbours is enough: if each column is as long as the one before, they are all
    // equal.
    for (std::size_t j = 1; j < columns.size(); ++j)
        if (columns[j].size() != columns[j - 1].size()) {
            log << "Error converting the station coordinates into a grid:\nThe actual version of Quenor-VAK accepts "
                   "only station meshs\nwith an equal number of more or less equally spaced stations\nin each column, "
                   "whereas the total number of both, rows \nand columns, are each virtually unlimited\n\n";
            throw 70;
        }
    meshcols_ = static_cast<int>(columns.size());
    meshrows_ = columns.empty() ? 0 : static_cast<int>(columns[0].size());
    const long nr = meshrows_;
    const long nc = meshcols_;
    MS = alloc.matrix(0, nr + 1, 0, nc + 1);
    MV = alloc.matrix(0, nr + 1, 0, nc + 1);
    MD = alloc.matrix(0, nr + 1, 0, nc + 1);
    MX = alloc.matrix(0, nr + 1, 0, nc + 1);
    MY = alloc.matrix(0, nr + 1, 0, nc + 1);
    for (long j = 1; j <= nc; ++j)
        for (long i = 1; i <= nr; ++i) {
            const int st = columns[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
            MS[i][j] = static_cast<float>(st);
            MX[i][j] = static_cast<float>(f.xr[st]);
            MY[i][j] = static_cast<float>(f.yr[st]);
        }
}

void SplineInterpolation::PrepareSplines(std::ostream& log, const std::string& variable, const GridGeometry& g,
                                         const FloatMatrix& ix, const FloatMatrix& iy, const FloatMatrix& zone,
                                         double slope, double H, double V) {
    const long nr = meshrows_;
    const long nc = meshcols_;
    if (nr < 2 || nc < 1) return;
    // The working raster covers the stations; stations far outside the model grid would make
    // it larger than memory.
    const TSplines::Raster raster = TSplines::WorkingRaster(MX, MY, meshrows_, meshcols_, MX[nr][1], MY[nr][1], g.cellsize);
    const double cells = static_cast<double>(g.nrows) * static_cast<double>(g.ncols);
    // The sizes are compared as doubles, so a huge raster cannot overflow an integer, and the
    // negated condition also rejects NaN. A model grid of 100 x 100 cells admits at most 40000
    // raster cells.
    if (!(raster.rows < TSplines::kLongLimit && raster.cols < TSplines::kLongLimit && raster.rows * raster.cols <= 4 * cells)) {
        log << StringPrintf("spline raster of %.0f x %.0f cells for ", raster.rows, raster.cols) << variable
            << " is too large: stations lie far outside the model grid\n";
        throw 1;
    }
    splines_ = std::make_unique<TSplines>(log, MX, MY, ix, iy, meshrows_, meshcols_, MX[nr][1], MY[nr][1], H, V,
                                          kMissing, g.xll, g.yll, g.cellsize, g.nrows, g.ncols, g.nodata, slope, 1.0,
                                          0, zone);
}

void SplineInterpolation::Run(const StationDataFile& f, float nodata, const GridGeometry& g, FloatMatrix& target) {
    if (!splines_) {
        for (long i = 1; i <= g.nrows; ++i)
            for (long j = 1; j <= g.ncols; ++j) target[i][j] = g.nodata;
        return;
    }
    // A value counts from the negated nodata argument upwards; NaN fails the comparison and
    // becomes kMissing too.
    const double minvalid = -static_cast<double>(nodata);
    for (int i = 1; i <= meshrows_; ++i)
        for (int j = 1; j <= meshcols_; ++j) {
            const double v = f.values[static_cast<std::size_t>(MS[i][j])];
            // Missing values enter the spline as its own missing marker, whatever the nodata value.
            MV[i][j] = v >= minvalid ? static_cast<float>(v) : kMissing;
        }
    // The second derivatives in MD belong to the values of this step, so they are formed before
    // the mesh splines use them.
    splines_->BuildRowSplines(MV, MD);
    splines_->BuildMeshSplines(MV, MD, target);
}

void SplineInterpolation::Release() {
    splines_.reset();
    MS.reset();
    MV.reset();
    MD.reset();
    MX.reset();
    MY.reset();
    meshrows_ = meshcols_ = 0;
}
