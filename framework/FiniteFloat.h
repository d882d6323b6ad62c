#pragma once
// Numbers read as doubles and kept in floats: a value is usable only when the float that holds
// it is finite. The test compares with the halfway point above the largest float, so that a
// value that rounds to that float passes and no conversion beyond the float range happens.

#include <cmath>

constexpr double kFloatOverflow = 0x1.ffffffp127;  // 2^128 - 2^103: from here on a float is infinite

inline bool IsFiniteFloat(double v) { return std::fabs(v) < kFloatOverflow; }
