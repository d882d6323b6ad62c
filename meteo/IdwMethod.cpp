/*
 * Answers with inverse-distance values of the first station file, weighed by the tiles for a row
 * and directly for a point.
 */
#include "meteo/IdwMethod.h"

std::string IdwMethod::Describe(const MethodDescription& d) const {
    return d.name + " interpolated with idw from " + d.files[0] + ", zones from " + d.zonefile + ", weighting = " +
           d.weight + ",  maxentf = " + d.distance + ", control file " + d.controlfile + ", additional columns: " +
           d.additional[0];
}

void IdwMethod::Row(const MethodRow& r, float* values, unsigned char* answers) const {
    in_->tiles[0].WeighRow(in_->idw, in_->stations[0], r.i, r.first, r.last, r.zone, r.nod, r.ix, r.iy, in_->stretched,
                          r.weights, values);
    for (long j = r.first; j <= r.last; ++j) {
        if (!r.InArea(j)) continue;
        // Reach must be read from the weighed value before the shared value overwrites it.
        const bool reached = in_->Valid(values[j]);
        if (r.allequal) values[j] = reached ? r.shared : in_->missing;
        // An unreached cell still carries kValue, so it becomes missing instead of keeping its
        // previous value.
        answers[j] = reached ? kValue : kValue | kUnreached;
    }
}

bool IdwMethod::PointValue(double* s, int, int, double x, double y, double xr, double yr, float,
                           float& value) const {
    value = in_->PointIdw(s, x, y, xr, yr);
    return true;
}
