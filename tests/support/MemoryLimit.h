#pragma once
// An address-space limit for a forked test child, so that an allocation sized by a count fails
// at once instead of taking the machine's memory. AddressSanitizer reserves far more address
// space than any such limit, so its builds run without one.

#include <sys/resource.h>

inline constexpr rlim_t kTestMemoryLimit = rlim_t{1} << 30;

inline void LimitAddressSpace(rlim_t bytes = kTestMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
#else
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

#include <filesystem>
#include <functional>

#include "app/ChildProcess.h"

// Runs body in a forked child under the limit, in the working directory; the child's exit
// status is body's result.
inline ChildProcess::Result UnderMemoryLimit(const std::function<int()>& body) {
    return ChildProcess::Fork(
               [&] {
                   LimitAddressSpace();
                   return body();
               },
               std::filesystem::current_path())
        .Finish();
}
