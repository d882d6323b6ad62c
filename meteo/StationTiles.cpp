/*
 * Speeds up inverse distance weighting by giving each tile a short list of the stations that
 * matter to it. SetUp fixes the tile bounds, Update fills the lists for the current valid
 * stations, and WeighRow then weights a row's cells over them, so the calls must come in that
 * order.
 */
#include "meteo/StationTiles.h"

#include <algorithm>

void StationTiles::SetUp(const FloatMatrix& x, const FloatMatrix& y, const FloatMatrix& zone, const RowRange* rows,
                         const GridGeometry& g) {
    bounds_.SetUp(x, y, zone, rows, g);
    // The lists are emptied and the remembered valid stations dropped together; otherwise Update
    // could see no change, return early and leave the lists empty.
    start_.assign(bounds_.Count() + 1, 0);
    stations_.clear();
    valid_.Forget();
}

void StationTiles::Update(const StationDataFile& f, const InverseDistance& idw, double minvalid, bool stretched) {
    if (!valid_.Take(f, minvalid)) return;
    const double* xs = stretched ? f.xr : f.x.data();
    const double* ys = stretched ? f.yr : f.y.data();
    stations_.clear();
    const std::size_t tiles = bounds_.Count();
    for (std::size_t t = 0; t < tiles; ++t) {
        // All lists share one array: tiles with 3, 0 and 2 stations give the starts 0, 3, 3 and 5.
        // The start is written even when the tile gets no station, since List subtracts
        // neighbouring starts.
        start_[t] = static_cast<int>(stations_.size());
        if (xs == nullptr) continue;
        const double xmin = bounds_.XMin(t), xmax = bounds_.XMax(t), ymin = bounds_.YMin(t), ymax = bounds_.YMax(t);
        for (int i = 1; i <= f.n; ++i)
            if (valid_.IsValid(i) && idw.CanReach(xs[i], ys[i], xmin, xmax, ymin, ymax, stretched))
                stations_.push_back(i);
    }
    start_[tiles] = static_cast<int>(stations_.size());
}

void StationTiles::WeighRow(const InverseDistance& idw, const StationDataFile& f, long row, long first, long last,
                            const float* zone, float nodata, const float* ix, const float* iy, bool stretched,
                            double* w, float* out) const {
    constexpr int M = InverseDistance::kBatch;
    const long rowtiles = RowTiles(row);
    double x[M], y[M];
    long col[M];
    float value[M];
    long j = first;
    while (j <= last) {
        // The model-area cells of one tile, a batch at a time; a short batch repeats its last
        // cell, whose value is then written again.
        const long tile = TileColumn(j);
        // A batch must not cross into the next tile, whose station list differs.
        const long end = std::min(last, (tile + 1) * kSize);
        int count = 0;
        const int* list = List(rowtiles + tile, count);
        int m = 0;
        for (; j <= end; ++j) {
            if (zone[j] == nodata) continue;
            x[m] = ix[j];
            y[m] = iy[j];
            col[m] = j;
            if (++m < M) continue;
            idw.ValuesOf<M>(f, list, count, w, x, y, value, stretched);
            for (int c = 0; c < M; ++c) out[col[c]] = value[c];
            m = 0;
        }
        if (m == 0) continue;
        // ValuesOf works on exactly M cells, so the unused places need valid coordinates and a
        // valid target column.
        for (int c = m; c < M; ++c) {
            x[c] = x[m - 1];
            y[c] = y[m - 1];
            col[c] = col[m - 1];
        }
        idw.ValuesOf<M>(f, list, count, w, x, y, value, stretched);
        for (int c = 0; c < M; ++c) out[col[c]] = value[c];
    }
}
