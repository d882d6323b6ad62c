// Console entry: the banner, one model run per control file, the exit status.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/ModellApplication.h"
#include "app/SignalHandlers.h"
#include "framework/SigintGuard.h"
#include "framework/TemporaryFiles.h"
#include "framework/WaitPolicy.h"

namespace {

const char* const kVersion =
    "7.9.11, last change: $Date: 13.12.07 22:00 $, $Revision: 51 $, compiled at Dec 13 2007, 22:56:51";

void PrintBanner(std::ostream& out) {
    std::string version = kVersion;
    for (std::size_t p = version.find('$'); p != std::string::npos; p = version.find('$', p)) version.erase(p, 1);
    out << "\n"
        << std::string(76, '-') << "\n"
        << "Quenor-VAK \n"
        << "Version: " << version << "\n"
        << "Quenor-VAK: distributed water balance and runoff model for river basins\n"
        << "Best wishes for your application!\n"
        << "\n"
        << std::string(75, '-') << "\n"
        << std::flush;
}

// True when everything written to standard output got there; otherwise says so on standard error.
bool LogWritten(std::ostream& out) {
    out << std::flush;
    if (out && std::fflush(stdout) == 0) return true;
    std::cerr << "write error <stdout>\n" << std::flush;
    return false;
}

[[noreturn]] void Abort(std::ostream& out, int error) {
    out << "Execption " << error << " caught at top level!\n"
        << "Program aborted with exit code " << error << "\n";
    LogWritten(out);
    // Nothing of the failing run is flushed or released; only its temporary files go.
    TemporaryFiles::RemoveAll();
    std::_Exit(error);
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: it may start the program again.
    WaitPolicy::ChooseForOwnRun(argv);
    std::ostream& out = std::cout;
    // A closed pipe on standard output is a write error, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    InstallStopSignalHandler();
    PrintBanner(out);
    SetSigintHandler(&on_sigint);
    int result = 0;
    try {
        // With no argument the body runs once, and the construction stops with the usage.
        int index = argc > 1 ? 1 : 0;
        do {
            std::unique_ptr<ModellApplication> app;
            try {
                app = std::make_unique<ModellApplication>(out, argc, argv, index);
            } catch (int error) {
                // The end state was completed after a part of it had been read.
                if (error != ModellApplication::kStartAgain) throw;
                app = std::make_unique<ModellApplication>(out, argc, argv, index);
            }
            SetCurrentApplication(app.get());
            result = 0;
            InstallSignalHandlers();
            result = app->run();
            app->ClearMemory();
            // A stop signal ends the program, not only this run.
            const bool terminated = app->TerminationRequested();
            SetCurrentApplication(nullptr);
            app.reset();
            if (terminated) break;
        } while (++index < argc);
    } catch (int error) {
        Abort(out, error);
    } catch (...) {
        Abort(out, 103);
    }
    out << "exitcode " << result << "\n"
        << "o.k.\n\nthe end.\n";
    return LogWritten(out) ? result : 18;
}
