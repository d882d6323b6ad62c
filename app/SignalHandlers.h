#pragma once
// The process-wide signal handling of the program: Ctrl-C (SIGINT) asks the current
// application for its menu, a floating-point error (SIGFPE) flags the submodels. The handlers
// only use lock-free atomics and write(2).

#include <csignal>

class ModellApplication;

// The application being run, or none; the handlers reach the model only through it.
void SetCurrentApplication(ModellApplication* app) noexcept;
ModellApplication* GetCurrentApplication() noexcept;

// Registers on_sigint for sigint_arm and installs both handlers.
void InstallSignalHandlers();

void on_sigint(int signum);
void on_sigfpe(int signum, siginfo_t* info, void* context);
