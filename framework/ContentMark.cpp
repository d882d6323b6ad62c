/*
 * Turns bytes into a fixed-width hash text and reads whole files into memory to supply such bytes.
 */
#include "framework/ContentMark.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "framework/StringHelpers.h"

std::string ContentMark(const std::string& bytes) {
    // 64-bit FNV-1a: cheap, and any change of the bytes changes it but by rare chance.
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        // Without the cast a negative char such as 0x80 would sign-extend and flip the upper 56
        // bits too.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return StringPrintf("%016llx", static_cast<unsigned long long>(h));
}

bool FileContent(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
    const bool ok = std::ferror(in) == 0;
    // fclose may change errno, which callers read after a failure.
    const int error = errno;
    std::fclose(in);
    errno = error;
    return ok;
}
