/*
 * Blends a regression value with an inverse-distance value, cell by cell in Row and for a single
 * point in PointValue. Row first lets the tiles write the weighed values into the output array,
 * then replaces each by its combination with the regression.
 */
#include "meteo/IdwRegressionMethod.h"

std::string IdwRegressionMethod::Describe(const MethodDescription& d) const {
    return d.name + " interpolated with idh+regression from " + d.files[0] + ", zones from " + d.zonefile +
           ",weighting = " + d.weight + ", fraction distance: = " + d.fraction + " max distance = " + d.distance +
           ", control file " + d.controlfile + ", additional columns: " + d.additional[0];
}

void IdwRegressionMethod::Row(const MethodRow& r, float* values, unsigned char* answers) const {
    in_->tiles[0].WeighRow(in_->idw, in_->stations[0], r.i, r.first, r.last, r.zone, r.nod, r.ix, r.iy, in_->stretched,
                          r.weights, values);
    for (long j = r.first; j <= r.last; ++j) {
        if (!r.InArea(j)) continue;
        const float g = in_->ValidSetOfCell(r.i, j) != 0 ? in_->regression.ValueAt(static_cast<int>(r.i),
                                                                                   static_cast<int>(j), r.mx[j],
                                                                                   r.my[j], r.Elevation(j))
                                                         : in_->missing;
        unsigned char answer = 0;
        float w = values[j];
        if (r.allequal) {
            // Agreeing stations still reach only the cells within the maximum distance.
            const bool reached = in_->Valid(w);
            w = r.shared;
            // If the shared value itself is missing, the cell is not marked as unreached.
            if (in_->Valid(w) && !reached) {
                w = in_->missing;
                answer = kUnreached;
            }
        } else if (!in_->Valid(w)) {
            answer = kUnreached;
        }
        // The weighed value was copied to w, so values[j] can take the result. An unreached cell
        // with a valid regression gets both flags, 2 | 1 = 3; with both terms missing kValue stays
        // off and the step keeps the cell's old value.
        if (ElevationRegression::CombineWithIdw(g, w, in_->fraction, in_->nodata, values[j])) answer |= kValue;
        answers[j] = answer;
    }
}

bool IdwRegressionMethod::PointValue(double* s, int row, int col, double x, double y, double xr, double yr, float z,
                                     float& value) const {
    const float i = in_->PointIdw(s, x, y, xr, yr);
    const float g = in_->regression.ValueAt(row, col, x, y, z);
    if (ElevationRegression::CombineWithIdw(g, i, in_->fraction, in_->nodata, value)) return true;
    // CombineWithIdw leaves value untouched when both terms are missing, so the missing
    // inverse-distance value is set here, and false marks it as final.
    value = i;
    return false;
}
