/*
 * Gives each model-area cell the value of its nearest valid station by looking up a station code
 * kept in nearest_, so the codes must match the current valid stations before Row runs; a single
 * point searches the stations itself.
 */
#include "meteo/NearestMethod.h"

std::string NearestMethod::Describe(const MethodDescription& d) const {
    return d.name + " interpolated with Thiessen from " + d.files[0] + ", zones from " + d.zonefile +
           ", control file " + d.controlfile + ", additional columns: " + d.additional[0];
}

void NearestMethod::Row(const MethodRow& r, float* values, unsigned char* answers) const {
    const StationDataFile& f0 = in_->stations[0];
    for (long j = r.first; j <= r.last; ++j) {
        if (!r.InArea(j)) continue;
        if (r.allequal) {
            values[j] = r.shared;
            answers[j] = kValue;
            continue;
        }
        const int c = nearest_.Code(r.i, j);
        // Code 7 means station 6 and reads values[6]; code 1, no valid station, gives the missing
        // value.
        values[j] = c >= 2 ? static_cast<float>(f0.values[static_cast<std::size_t>(c - 1)]) : in_->missing;
        answers[j] = kValue;
    }
}

bool NearestMethod::PointValue(double* s, int, int, double x, double y, double, double, float, float& value) const {
    value = InverseDistance::Nearest(in_->stations[0], s, x, y, in_->nodata, in_->missing);
    return true;
}
