// The program with a test hook, for the tests of what a fault at a given moment leaves:
//   quenorkef_hooked <hook> <control file> ...
// with hook "kill:K" (SIGKILL before step K of the end state's commit), "fail:K" (the rename of
// step K fails with EIO), "term:K" (two SIGTERMs before step K), "slow:K" (four seconds before
// step K), "norecord" (the commit record cannot be written: ENOSPC, as on a full disk),
// "nolock" (every lock of an output file fails with ENOLCK, as on a file system without locks)
// or "none".
#undef main

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/EndOfRunFiles.h"
#include "framework/OutputLocks.h"

int ProgramMain(int argc, char** argv);

int main(int argc, char** argv) {
    if (argc < 2) return 125;
    const std::string hook = argv[1];
    const std::size_t colon = hook.find(':');
    const std::string kind = hook.substr(0, colon);
    const std::size_t step = colon == std::string::npos ? 0 : std::strtoul(hook.c_str() + colon + 1, nullptr, 10);
    if (kind == "kill" || kind == "fail" || kind == "term" || kind == "slow")
        EndOfRunFiles::SetTestHook([kind, step](std::size_t k, const std::string&) {
            if (k != step) return 0;
            if (kind == "kill") ::raise(SIGKILL);
            if (kind == "slow") ::sleep(4);
            if (kind == "term") {
                ::raise(SIGTERM);
                ::raise(SIGTERM);
            }
            return kind == "fail" ? EIO : 0;
        });
    else if (kind == "norecord")
        EndOfRunFiles::SetTestHook(
            [](std::size_t k, const std::string&) { return k == EndOfRunFiles::kRecordStep ? ENOSPC : 0; });
    else if (kind == "nolock")
        OutputLocks::SetTestHook([] { return ENOLCK; });
    else if (kind != "none")
        return 125;
    // The program would start itself again for its wait policy, without the hook.
    ::setenv("GOMP_SPINCOUNT", "10000", 0);
    std::vector<char*> args(argv + 1, argv + argc);
    args[0] = argv[0];
    args.push_back(nullptr);
    return ProgramMain(argc - 1, args.data());
}
