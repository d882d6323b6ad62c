/*
 * Computes bilinear values from the station mesh, cell by cell for a grid row or for a single
 * point. With gradients, file 0 supplies the base value and file 1 the change per unit of
 * elevation, and the result needs both to be valid.
 */
#include "meteo/BilinearMethod.h"

std::string BilinearMethod::Describe(const MethodDescription& d) const {
    if (gradients_) return d.ResidualsAndGradients("bilinear interpolation");
    return d.name + " interpolated with bilinear interpolation from " + d.files[0] + ", zones from " + d.zonefile +
           ", control file " + d.controlfile + ", additional columns: " + d.additional[0];
}

void BilinearMethod::Row(const MethodRow& r, float* values, unsigned char* answers) const {
    for (long j = r.first; j <= r.last; ++j) {
        if (!r.InArea(j)) continue;
        const double x = r.ix[j];
        const double y = r.iy[j];
        const float z = static_cast<float>(r.Elevation(j));
        float value = 0;
        unsigned char answer = kValue;
        if (r.allequal) {
            value = r.shared;
            // The shared value is known already; the interpolation is run only to learn whether
            // the mesh reaches this cell.
            if (!in_->Valid(Bilinear(0, r.i, j, r.s, x, y))) {
                value = in_->missing;
                answer |= kUnreached;
            } else if (gradients_) {
                // The elevation term stays: the gradients are interpolated as ever.
                const float g = Bilinear(1, r.i, j, r.s, x, y);
                // A cell with an invalid gradient becomes missing but is not marked kUnreached,
                // since file 0 did reach it.
                value = in_->Valid(g) ? value + z * g : in_->missing;
            }
        } else if (!gradients_) {
            value = Bilinear(0, r.i, j, r.s, x, y);
        } else {
            const float a = Bilinear(0, r.i, j, r.s, x, y);
            const float b = Bilinear(1, r.i, j, r.s, x, y);
            // With a = 5, b = 0.01 and z = 200 the value is 7. Testing first keeps a missing-value
            // code out of the sum.
            value = (in_->Valid(a) && in_->Valid(b)) ? a + z * b : in_->missing;
        }
        values[j] = value;
        answers[j] = answer;
    }
}

bool BilinearMethod::PointValue(double* s, int row, int col, double, double, double xr, double yr, float z,
                                float& value) const {
    const float a = Bilinear(0, row, col, s, xr, yr);
    if (!gradients_) {
        value = a;
        return true;
    }
    const float b = Bilinear(1, row, col, s, xr, yr);
    value = (in_->Valid(a) && in_->Valid(b)) ? a + z * b : in_->missing;
    // The result is true even when value is missing, so the caller has to look at the value
    // itself.
    return true;
}
