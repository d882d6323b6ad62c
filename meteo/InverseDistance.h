#pragma once
// Inverse distance weighting of the stations of one file, and the nearest station (Thiessen).
// A station whose value is missing (below -nodata) takes no part. The weight selects the mode:
// 2000 weighs by 1/d^2 and compares squared distances with the (squared) maximum distance,
// 1000 weighs by 1/d, and any other mode by d to the power of minus the weight.

#include "meteo/StationDataFile.h"

class InverseDistance {
public:
    // The mode of a weight: the weight times 1000, rounded down (0 when out of the int range).
    static int Mode(float weight);

    // maxdistance as the mode compares it (squared for mode 2000); ratio stretches the x
    // differences of the anisotropic form.
    InverseDistance(int mode, float weight, float maxdistance, float ratio, float nodata, float missing)
        : mode_(mode), weight_(weight), maxdistance_(maxdistance), ratio_(ratio), minvalid_(-static_cast<double>(nodata)),
          missing_(missing) {}

    // The weighted mean at (x, y) in map coordinates; s[1..n] receives the weights. The missing
    // value when no station lies within the maximum distance.
    float Value(const StationDataFile& f, double* s, double x, double y) const;
    // The same in the rotated coordinates of the stations, the x differences stretched by ratio.
    float ValueAnisotropic(const StationDataFile& f, double* s, double x, double y) const;

    // The same at M points over the stations list[0..count) only, which must be valid and, in
    // their order, hold every valid station within the maximum distance of each point (CanReach
    // keeps them): the sums take the same terms in the same order, so each value is the same bit
    // for bit. w[0..M * count) receives the weights; out[0..M) the values. Stretched: the
    // anisotropic form. M is 1 or kBatch.
    static constexpr int kBatch = 4;
    template <int M>
    void ValuesOf(const StationDataFile& f, const int* list, int count, double* w, const double* x, const double* y,
                  float* out, bool stretched) const;
    float ValueOf(const StationDataFile& f, const int* list, int count, double* w, double x, double y,
                  bool stretched) const {
        float out = 0;
        ValuesOf<1>(f, list, count, w, &x, &y, &out, stretched);
        return out;
    }
    // False only when no point of the box [xmin, xmax] x [ymin, ymax] has the station at (xs, ys)
    // within the maximum distance, with the rounding of the cell's own sum (the nearest point's
    // differences bound every other point's from below).
    bool CanReach(double xs, double ys, double xmin, double xmax, double ymin, double ymax, bool stretched) const;

    // The value of the valid station nearest to (x, y) in map coordinates (the last of equally
    // near ones); s[i] receives the squared distances. The missing value when none is valid.
    static float Nearest(const StationDataFile& f, double* s, double x, double y, float nodata, float missing);
    // The index of that station, 0 when none is valid.
    static int NearestIndex(const StationDataFile& f, double* s, double x, double y, float nodata);

private:
    int mode_;
    float weight_;
    float maxdistance_;
    float ratio_;
    double minvalid_;
    float missing_;
};
