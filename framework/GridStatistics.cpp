/*
 * Turns the weighted sums gathered by Add into float summary figures, leaving the running totals
 * unchanged.
 */
#include "framework/GridStatistics.h"

#include <cmath>

GridStatistics::Result GridStatistics::Get() const {
    Result r{};
    r.count = static_cast<float>(weightsum_);
    r.minimum = static_cast<float>(minimum_);
    r.maximum = static_cast<float>(maximum_);
    r.sum = static_cast<float>(sum_);
    // Without any weight, -9999 replaces a division by zero.
    r.mean = weightsum_ > 0 ? static_cast<float>(sum_ / weightsum_) : -9999.0f;
    if (weightsum_ > 2) {
        const float w = static_cast<float>(weightsum_);
        const float s = static_cast<float>(sum_);
        const float ss = static_cast<float>(sumsq_);
        // Values 1, 2 and 3 at weight 1 give (14 - 36 / 3) / 2 = 1.
        const float variance = (ss - s * s / w) / (w - 1.0f);
        r.stddev = variance > 0 ? std::sqrt(variance) : variance;
    } else {
        r.stddev = -9999.0f;
    }
    return r;
}
