/*
 * Formats a number with six significant digits, reads the text back and formats it again with the
 * exact digit count only when the value changed.
 */
#include "framework/StorageNumber.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// to_chars with a precision writes exactly what printf's "%.<precision>g" writes in the C locale.
template <class T>
void Append(std::string& out, T value, int exact) {
    char text[48];
    auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    // NaN is unequal even to itself, so it keeps the short form without the comparison.
    if (!std::isnan(value)) {
        T back{};
        const auto p = std::from_chars(text, r.ptr, back);
        // The float 1234567 first gives 1.23457e+06, which reads back as 1234570, so it is written
        // again with nine digits.
        if (p.ec != std::errc() || back != value)
            r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, exact);
    }
    out.append(text, r.ptr);
}

}  // namespace

void AppendStorageNumber(std::string& out, float value) { Append(out, value, 9); }

void AppendStorageNumber(std::string& out, double value) { Append(out, value, 17); }
