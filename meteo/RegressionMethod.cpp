/*
 * Gives cells and single points the value of the regression held by the input object in_, computed
 * afresh from position and elevation on each call, with no state kept here.
 */
#include "meteo/RegressionMethod.h"

std::string RegressionMethod::Describe(const MethodDescription& d) const {
    std::string s = d.name + " interpolated with regression from ";
    for (const std::string& file : d.sets) s += " " + file + ",";
    return s + " zones from " + d.zonefile + ", control file: " + d.controlfile;
}

void RegressionMethod::Row(const MethodRow& r, float* values, unsigned char* answers) const {
    for (long j = r.first; j <= r.last; ++j) {
        if (!r.InArea(j)) continue;
        if (in_->ValidSetOfCell(r.i, j) == 0) {
            answers[j] = 0;
            continue;
        }
        values[j] = in_->regression.ValueAt(static_cast<int>(r.i), static_cast<int>(j), r.mx[j], r.my[j], r.Elevation(j));
        answers[j] = kValue;
    }
}

// Unlike Row, this asks for no valid set first: it evaluates the regression directly and reports
// success in every case.
bool RegressionMethod::PointValue(double*, int row, int col, double x, double y, double, double, float z,
                                  float& value) const {
    value = in_->regression.ValueAt(row, col, x, y, z);
    return true;
}
