#pragma once
// The process-wide signal handling of the program: Ctrl-C (SIGINT) asks the current
// application for its menu, a stop signal (SIGTERM, as a batch system sends at its time limit)
// ends the run after the next step with every output written, a second one at once, a hangup
// (SIGHUP, the terminal closed) ends it as a first stop signal does unless it was ignored at
// the start (nohup), and a floating-point error (SIGFPE) flags the submodels. The handlers
// only use lock-free atomics and write(2).

#include <csignal>

class ModellApplication;

// The application being run, or none; the handlers reach the model only through it.
void SetCurrentApplication(ModellApplication* app) noexcept;
ModellApplication* GetCurrentApplication() noexcept;

// Registers on_sigint for sigint_arm and installs the handlers.
void InstallSignalHandlers();
// Only the stop signal's handler: from the first start-up on, so that a stop before the run
// exists leaves no temporary file behind.
void InstallStopSignalHandler();

void on_sigint(int signum);
void on_sigterm(int signum);
void on_sighup(int signum);
void on_sigfpe(int signum, siginfo_t* info, void* context);
