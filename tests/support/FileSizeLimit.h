#pragma once
// A limit on the size of every file that a process writes, so that a write fails at a known
// place (the write beyond the limit fails with EFBIG instead of ending the process).

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ChildProcess.h"

inline bool LimitFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// The built program run in dir with its files limited to bytes (argv[0] is its path).
inline ChildProcess ExecWithFileSizeLimit(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                                          rlim_t bytes) {
    return ChildProcess::Fork(
        [argv, bytes] {
            if (!LimitFileSize(bytes)) return 125;
            return ChildProcess::ExecInChild(argv);
        },
        dir);
}
