#pragma once
// Weighted statistics of the cells of one grid, for the header of a binary grid file.

class GridStatistics {
public:
    struct Result {
        float count;
        float minimum;
        float maximum;
        float sum;
        float mean;
        float stddev;
    };

    void Reset(double nodata) {
        nodata_ = nodata;
        weightsum_ = minimum_ = maximum_ = sum_ = sumsq_ = 0;
        counted_ = 0;
    }
    // Only values above nodata + 1 count; the first one sets minimum and maximum.
    void Add(double value, float weight) {
        if (!(value > nodata_ + 1.0)) return;
        if (counted_ == 0) {
            minimum_ = maximum_ = value;
        } else if (value < minimum_) {
            minimum_ = value;
        } else if (value > maximum_) {
            maximum_ = value;
        }
        ++counted_;
        weightsum_ += weight;
        sum_ += value * weight;
        sumsq_ += weight * value * value;
    }
    Result Get() const;

private:
    double nodata_ = 0;
    double weightsum_ = 0;
    double minimum_ = 0;
    double maximum_ = 0;
    double sum_ = 0;
    double sumsq_ = 0;
    long long counted_ = 0;
};
