#include "framework/ContentMark.h"

#include <cstdint>

#include "framework/StringHelpers.h"

std::string ContentMark(const std::string& bytes) {
    // 64-bit FNV-1a: cheap, and any change of the bytes changes it but by rare chance.
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return StringPrintf("%016llx", static_cast<unsigned long long>(h));
}
