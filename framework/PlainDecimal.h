#pragma once
// A fast reading of plain decimal numbers ([-]digits[.digits][e[+|-]digits]) whose digits,
// without leading zeros, form an integer m below 2^24 and whose power of ten 10^k has
// |k| <= 10: both are exact floats, so one float multiplication or division rounds m * 10^k
// correctly, which is the value std::from_chars gives. Anything else is left to from_chars.

#include <cstdint>

// Reads the number at p (p < end); the position after it, or nullptr when it is not such a
// number. Reading stops at the first character that cannot continue the number.
inline const char* ReadPlainDecimal(const char* p, const char* end, float& value) {
    static constexpr float kPow10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    const bool negative = *p == '-';
    if (negative) ++p;
    std::uint32_t m = 0;
    int digits = 0;    // significant digits taken into m
    int fraction = 0;  // digits after the point
    bool any = false;
    auto take = [&](char c) {
        any = true;
        if (m == 0 && c == '0') return;
        m = m * 10 + static_cast<std::uint32_t>(c - '0');
        ++digits;
    };
    while (p < end && *p >= '0' && *p <= '9' && digits <= 8) take(*p++);
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9' && digits <= 8) {
            take(*p++);
            ++fraction;
        }
    }
    if (!any || digits > 8 || m >= (1u << 24)) return nullptr;
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool down = q < end && *q == '-';
        if (q < end && (*q == '-' || *q == '+')) ++q;
        if (!(q < end && *q >= '0' && *q <= '9')) return nullptr;
        int e = 0;
        for (; q < end && *q >= '0' && *q <= '9'; ++q) {
            if (e > 100) return nullptr;
            e = e * 10 + (*q - '0');
        }
        exponent = down ? -e : e;
        p = q;
    }
    const int k = exponent - fraction;
    float v = 0;
    if (m != 0) {
        if (k > 10 || k < -10) return nullptr;
        v = k >= 0 ? static_cast<float>(m) * kPow10[k] : static_cast<float>(m) / kPow10[-k];
    }
    value = negative ? -v : v;
    return p;
}
