#pragma once
// A fast reading of plain decimal numbers ([-]digits[.digits][e[+|-]digits]) whose digits,
// without leading zeros, form an integer m below 2^24 and whose power of ten 10^k has
// |k| <= 10: both are exact floats, so one float multiplication or division rounds m * 10^k
// correctly, which is the value std::from_chars gives. Anything else is left to from_chars.

#include <bit>
#include <cstdint>
#include <cstring>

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

// The same reading for [-]digits[.digits] with at most eight digits on either side of the point,
// eight characters at a time; the caller guarantees that 32 bytes from p can be read. The bytes
// beyond the number do not matter: a run of digits ends at the first byte that is no digit. The
// position after the number and exactly the value of std::from_chars, or nullptr when the number
// is not of this form, goes on with an exponent or its digits form an integer of 2^24 or more.
namespace plaindecimal {

inline std::uint64_t Load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The number of leading digits among the eight characters of w (first character in the low byte).
inline int LeadingDigits(std::uint64_t w) {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
    // A byte is a digit when its high nibble is 3 both before and after adding 6. A carry out of
    // a byte only reaches the bytes after the first non-digit, which are not looked at.
    const std::uint64_t other = ((w & kHigh) ^ kZeros) | (((w + 0x0606060606060606ull) & kHigh) ^ kZeros);
    return other == 0 ? 8 : std::countr_zero(other) / 8;
}

// The integer of the first n (0..8) digit characters of w.
inline std::uint32_t DigitsValue(std::uint64_t w, int n) {
    // The digits move to the high bytes, so that zeros lead; then pairs, fours and eights of
    // digits are combined by multiplications whose partial products do not overlap.
    w &= 0x0F0F0F0F0F0F0F0Full;
    w = n == 0 ? 0 : w << (8 * (8 - n));
    w = w * 10 + (w >> 8);
    constexpr std::uint64_t kPairs = 0x000000FF000000FFull;
    w = ((w & kPairs) * (100 + (1000000ull << 32)) + ((w >> 16) & kPairs) * (1 + (10000ull << 32))) >> 32;
    return static_cast<std::uint32_t>(w);
}

}  // namespace plaindecimal

inline const char* ReadPaddedDecimal(const char* p, float& value) {
    static constexpr float kPow10[9] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f};
    using namespace plaindecimal;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    const std::uint64_t whole = Load8(p);
    const int n = LeadingDigits(whole);
    if (n < 8 && p[n] == '.') {
        // The common case: the word without the point holds all digits of both sides, at most seven.
        const std::uint64_t keep = (std::uint64_t{1} << (8 * n)) - 1;
        const std::uint64_t joined = (whole & keep) | ((whole >> 8) & ~keep) |
                                     static_cast<std::uint64_t>(static_cast<unsigned char>(p[8])) << 56;
        const int digits = LeadingDigits(joined);
        if (digits < 8) {
            if (digits == 0 || p[digits + 1] == 'e' || p[digits + 1] == 'E') return nullptr;
            const int f = digits - n;
            const float m = static_cast<float>(DigitsValue(joined, digits));
            const float v = f == 0 ? m : m / kPow10[f];
            value = negative ? -v : v;
            return p + digits + 1;
        }
    }
    if (n == 8 && p[8] >= '0' && p[8] <= '9') return nullptr;
    std::uint64_t m = DigitsValue(whole, n);
    p += n;
    int f = 0;
    if (*p == '.') {
        const std::uint64_t part = Load8(p + 1);
        f = LeadingDigits(part);
        if (f == 8 && p[9] >= '0' && p[9] <= '9') return nullptr;
        if (n + f == 0) return nullptr;
        static constexpr std::uint32_t kScale[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        m = m * kScale[f] + DigitsValue(part, f);
        p += 1 + f;
    } else if (n == 0) {
        return nullptr;
    }
    if (m >= (1u << 24) || *p == 'e' || *p == 'E') return nullptr;
    // m and 10^f are exact floats, so one division rounds correctly.
    const float v = f == 0 ? static_cast<float>(m) : static_cast<float>(m) / kPow10[f];
    value = negative ? -v : v;
    return p;
}
