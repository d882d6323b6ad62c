#pragma once
// An address-space limit for a forked test child, so that an allocation sized by a count fails
// at once instead of taking the machine's memory. AddressSanitizer reserves far more address
// space than any such limit, so its builds run without one.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ChildProcess.h"

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryLimitApplies = false;
#else
inline constexpr bool kMemoryLimitApplies = true;
#endif

inline constexpr rlim_t kTestMemoryLimit = rlim_t{1} << 30;

// Limits the calling process; false when the limit could not be set.
inline bool LimitAddressSpace(rlim_t bytes = kTestMemoryLimit) {
    if (!kMemoryLimitApplies) return true;
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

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

// The built program run under the limit in dir (argv[0] is its path).
inline ChildProcess ExecWithMemoryLimit(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                                        rlim_t bytes = kTestMemoryLimit) {
    return ChildProcess::Fork(
        [argv, bytes] {
            if (!LimitAddressSpace(bytes)) return 125;
            // Few threads, so that their stacks stay well inside the limit.
            ::setenv("OMP_NUM_THREADS", "2", 1);
            return ChildProcess::ExecInChild(argv);
        },
        dir);
}
