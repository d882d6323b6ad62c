#include "meteo/NearestStations.h"

#include "meteo/InverseDistance.h"

bool NearestStations::Update(const StationDataFile& f, const GridGeometry& g, float nodata) {
    const std::size_t stride = static_cast<std::size_t>(g.ncols) + 1;
    const std::size_t size = (static_cast<std::size_t>(g.nrows) + 1) * stride;
    const bool fresh = size != (narrow_.empty() ? wide_.size() : narrow_.size()) || nodata != nodata_ ||
                       g.nodata != gridnodata_ || f.n != stations_;
    if (fresh) {
        stride_ = stride;
        stations_ = f.n;
        std::vector<std::uint16_t>().swap(narrow_);
        std::vector<int>().swap(wide_);
        if (f.n + 1 <= 65535)
            narrow_.assign(size, 0);
        else
            wide_.assign(size, 0);
        nodata_ = nodata;
        gridnodata_ = g.nodata;
        valid_.Forget();
    }
    return valid_.Take(f, -static_cast<double>(nodata));
}

void NearestStations::LookUpRow(const StationDataFile& f, long row, long first, long last, const float* zone,
                                const float* mx, const float* my, double* s) {
    const std::size_t k = static_cast<std::size_t>(row) * stride_;
    for (long j = first; j <= last; ++j) {
        const int c = zone[j] == gridnodata_ ? 0 : 1 + InverseDistance::NearestIndex(f, s, mx[j], my[j], nodata_);
        if (narrow_.empty())
            wide_[k + static_cast<std::size_t>(j)] = c;
        else
            narrow_[k + static_cast<std::size_t>(j)] = static_cast<std::uint16_t>(c);
    }
}

void NearestStations::FinishedValues(const StationDataFile& f, float missing, const ValueLimits& limits,
                                     float nodata, std::vector<float>& table) {
    table.assign(static_cast<std::size_t>(f.n) + 2, nodata);
    for (int c = 1; c <= f.n + 1; ++c) {
        const float value = c >= 2 ? static_cast<float>(f.values[static_cast<std::size_t>(c - 1)]) : missing;
        table[static_cast<std::size_t>(c)] = limits.Apply(value);
    }
}
