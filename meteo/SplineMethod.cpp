/*
 * Fills the cells of a grid row from splines, with inverse distance as the fallback. PrepareStep
 * has to run first in a step, as it lays the splines over the whole grid; Row then picks for each
 * cell the spline value or, at a gap, the tile-based inverse distance. With gradients a second
 * grid holds the factor for the elevation. PointValue uses neither grid and does not depend on
 * PrepareStep.
 */
#include "meteo/SplineMethod.h"

std::string SplineMethod::Describe(const MethodDescription& d) const {
    if (gradients_) return d.ResidualsAndGradients("bicubic spline interpolation");
    return d.name + " interpolated with bicubic spline interpolation (" + d.files[0] + ", add. col.: " +
           d.additional[0] + "), zones from " + d.zonefile + ", control file " + d.controlfile;
}

void SplineMethod::PrepareStep(bool allequal, float shared) {
    // With all values of file 0 missing the cells keep their values: no spline may overwrite
    // them. Agreeing values take the spline only to know which cells it reaches.
    if (!allequal || in_->Valid(shared)) spline_.Run(in_->stations[0], in_->nodata, geometry_, result_);
    if (gradients_) spline_.Run(in_->stations[1], in_->nodata, geometry_, second_);
}

void SplineMethod::Row(const MethodRow& r, float* values, unsigned char* answers) const {
    constexpr float kSplineMissing = SplineInterpolation::kMissing;
    const float* res = r.result;
    const float* second = gradients_ ? second_[r.i] : nullptr;
    const float nod = r.nod;
    const long tiles = in_->tiles[0].RowTiles(r.i);
    for (long j = r.first; j <= r.last; ++j) {
        if (!r.InArea(j)) continue;
        const double x = r.ix[j];
        const double y = r.iy[j];
        const long tile = tiles + StationTiles::TileColumn(j);
        const float z = static_cast<float>(r.Elevation(j));
        // Both markers mean a gap: the nodata value of the row and the spline's own missing value.
        const bool off0 = res[j] == nod || res[j] == kSplineMissing;
        const bool off1 = gradients_ && (second[j] == nod || second[j] == kSplineMissing);
        float value = 0;
        unsigned char answer = kValue;
        if (r.allequal) {
            value = r.shared;
            // Inverse distance is asked only where a spline has a gap; with gradients it must then
            // succeed for both files.
            const bool reached =
                gradients_ ? (!(off0 || off1) || (in_->Valid(in_->TileIdw(0, r.s, tile, x, y)) &&
                                                  in_->Valid(in_->TileIdw(1, r.s, tile, x, y))))
                           : (!off0 || in_->Valid(in_->TileIdw(0, r.s, tile, x, y)));
            if (!reached) {
                value = in_->missing;
                answer |= kUnreached;
            } else if (gradients_) {
                // The elevation term stays: the gradients are interpolated as ever.
                const float g = off1 ? in_->TileIdw(1, r.s, tile, x, y) : second[j];
                // A shared 5 at elevation 1000 with a gradient of -0.006 gives -1.
                value = in_->Valid(g) ? value + z * g : in_->missing;
            }
        } else if (!gradients_) {
            value = off0 ? in_->TileIdw(0, r.s, tile, x, y) : res[j];
        } else if (off0 || off1) {
            // One gap is enough to take both parts from inverse distance, so base value and
            // gradient come from the same kind of interpolation.
            const float a = in_->TileIdw(0, r.s, tile, x, y);
            const float b = in_->TileIdw(1, r.s, tile, x, y);
            value = (in_->Valid(a) && in_->Valid(b)) ? a + z * b : in_->missing;
        } else {
            value = res[j] + z * second[j];
        }
        values[j] = value;
        answers[j] = answer;
    }
}

bool SplineMethod::PointValue(double* s, int, int, double x, double y, double, double, float, float& value) const {
    // Only file 0 enters, so neither the gradient nor the elevation has any effect here.
    value = InverseDistance::Nearest(in_->stations[0], s, x, y, in_->nodata, in_->missing);
    return true;
}
