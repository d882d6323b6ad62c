// The program with a test hook, for the tests of what a fault at a given moment leaves:
//   quenorkef_hooked <hook> <control file> ...
// with hook "kill:K" (SIGKILL before step K of the end state's commit), "fail:K" (the rename of
// step K fails with EIO), "term:K" (two SIGTERMs before step K), "termhup:K" and "hupterm:K"
// (a SIGTERM and a SIGHUP before step K, in that order), "slow:K" (four seconds before step K),
// "norecord" (the commit record cannot be written: ENOSPC, as on a full disk), "nosync:K" and
// "nofoldersync:K" (the K-th sync of a file's content, or of a folder's entries, from 1, fails
// with EIO, as on a failing disk), "nolock" (every lock of an output file fails with ENOLCK, as
// on a file system without locks), "noflock" and "nofcntl" (only the locks of that kind fail so)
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
    if (kind == "kill" || kind == "fail" || kind == "term" || kind == "termhup" || kind == "hupterm" ||
        kind == "slow")
        EndOfRunFiles::SetTestHook([kind, step](std::size_t k, const std::string&) {
            if (k != step) return 0;
            if (kind == "kill") ::raise(SIGKILL);
            if (kind == "slow") ::sleep(4);
            if (kind == "term" || kind == "termhup" || kind == "hupterm") {
                ::raise(kind == "hupterm" ? SIGHUP : SIGTERM);
                ::raise(kind == "termhup" ? SIGHUP : SIGTERM);
            }
            return kind == "fail" ? EIO : 0;
        });
    else if (kind == "norecord")
        EndOfRunFiles::SetTestHook(
            [](std::size_t k, const std::string&) { return k == EndOfRunFiles::kRecordStep ? ENOSPC : 0; });
    else if (kind == "nosync" || kind == "nofoldersync")
        EndOfRunFiles::SetTestHook([kind, step, count = std::size_t{0}](std::size_t k, const std::string&) mutable {
            const std::size_t which = kind == "nosync" ? EndOfRunFiles::kSyncStep : EndOfRunFiles::kFolderSyncStep;
            return k == which && ++count == step ? EIO : 0;
        });
    else if (kind == "nolock" || kind == "noflock" || kind == "nofcntl")
        OutputLocks::SetTestHook([kind](OutputLocks::Kind k) {
            const bool fails = kind == "nolock" || (kind == "noflock") == (k == OutputLocks::Kind::kFlock);
            return fails ? ENOLCK : 0;
        });
    else if (kind != "none")
        return 125;
    // The program would start itself again for its wait policy, without the hook.
    ::setenv("GOMP_SPINCOUNT", "10000", 0);
    std::vector<char*> args(argv + 1, argv + argc);
    args[0] = argv[0];
    args.push_back(nullptr);
    return ProgramMain(argc - 1, args.data());
}
