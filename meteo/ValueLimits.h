#pragma once
// The scaling of a variable's values and its limits: a scaled value below the lower limit
// becomes the lower replacement, one above the upper limit the upper replacement.

struct ValueLimits {
    float scaling = 1;
    float lower = 0, lowerreplace = 0, upper = 0, upperreplace = 0;

    float Apply(float value) const {
        const float v = value * scaling;
        if (v < lower) return lowerreplace;
        if (v > upper) return upperreplace;
        return v;
    }
};
