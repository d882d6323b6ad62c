#include "meteo/NearestStations.h"

#include "meteo/InverseDistance.h"

bool NearestStations::Update(const StationDataFile& f, const GridGeometry& g, float nodata) {
    const std::size_t stride = static_cast<std::size_t>(g.ncols) + 1;
    const std::size_t size = (static_cast<std::size_t>(g.nrows) + 1) * stride;
    const bool fresh = codes_.size() != size || nodata != nodata_ || g.nodata != gridnodata_;
    if (fresh) {
        stride_ = stride;
        codes_.assign(size, 0);
        nodata_ = nodata;
        gridnodata_ = g.nodata;
        valid_.Forget();
    }
    return valid_.Take(f, -static_cast<double>(nodata));
}

void NearestStations::LookUpRow(const StationDataFile& f, long row, long first, long last, const float* zone,
                                const float* mx, const float* my, double* s) {
    int* c = codes_.data() + static_cast<std::size_t>(row) * stride_;
    for (long j = first; j <= last; ++j)
        c[j] = zone[j] == gridnodata_ ? 0 : 1 + InverseDistance::NearestIndex(f, s, mx[j], my[j], nodata_);
}
