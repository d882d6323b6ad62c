#pragma once
// The scaling of a variable's values and its limits: a scaled value below the lower limit
// becomes the lower replacement, one above the upper limit the upper replacement.

// How many values a step took through the limits, and how many of them each limit replaced.
struct LimitCounts {
    long values = 0;
    long lower = 0;
    long upper = 0;

    LimitCounts& operator+=(const LimitCounts& o) {
        values += o.values;
        lower += o.lower;
        upper += o.upper;
        return *this;
    }
};

struct ValueLimits {
    float scaling = 1;
    float lower = 0, lowerreplace = 0, upper = 0, upperreplace = 0;

    float Apply(float value) const {
        const float v = value * scaling;
        if (v < lower) return lowerreplace;
        if (v > upper) return upperreplace;
        return v;
    }
    // The same, counted.
    float Apply(float value, LimitCounts& counts) const {
        const float v = value * scaling;
        ++counts.values;
        if (v < lower) {
            ++counts.lower;
            return lowerreplace;
        }
        if (v > upper) {
            ++counts.upper;
            return upperreplace;
        }
        return v;
    }
};
