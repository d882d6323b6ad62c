#include "app/SignalHandlers.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/ModellApplication.h"
#include "framework/EndOfRunFiles.h"
#include "framework/SigintGuard.h"
#include "framework/TemporaryFiles.h"

namespace {

std::atomic<ModellApplication*> g_current{nullptr};
static_assert(std::atomic<ModellApplication*>::is_always_lock_free, "the handlers need a lock-free reference");

// Writes the whole text to standard output with write(2); usable inside a signal handler.
void WriteRaw(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, text, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// No run to end in order: the signal ends the process as by default, without its temporary
// files.
void EndAsByDefault(int signum) {
    TemporaryFiles::RemoveAll();
    std::signal(signum, SIG_DFL);
    std::raise(signum);
}

// A second stop signal: the run ends at once (with the text now), or, while the end state is
// being put in place, once it is (with the text waiting).
void StopAgain(const char* waiting, const char* now) {
    if (!EndOfRunFiles::MayStopNow()) {
        WriteRaw(waiting);
        return;
    }
    WriteRaw(now);
    TemporaryFiles::RemoveAll();
    ::_exit(ModellApplication::kCancelNow);
}

}  // namespace

void SetCurrentApplication(ModellApplication* app) noexcept { g_current.store(app); }

ModellApplication* GetCurrentApplication() noexcept { return g_current.load(); }

void on_sigint(int signum) {
    const int saved = errno;
    // Handled on the thread that installed the handlers, which blocks SIGINT during file work.
    if (PassSigintToItsThread(signum)) {
        errno = saved;
        return;
    }
    ModellApplication* app = g_current.load();
    if (app == nullptr) {
        EndAsByDefault(SIGINT);
        errno = saved;
        return;
    }
    std::signal(SIGINT, SIG_IGN);
    if (app->NoteCtrlC()) WriteRaw("\nCntr-C pressed! please wait...\n\n");
    errno = saved;
}

void on_sigterm(int) {
    const int saved = errno;
    ModellApplication* app = g_current.load();
    if (app == nullptr) {
        EndAsByDefault(SIGTERM);
        errno = saved;
        return;
    }
    bool aftersighup = false;
    if (app->NoteTermination(&aftersighup) == ModellApplication::Stop::kFirst)
        WriteRaw("\nSIGTERM received! cancel with next interval (writing all grids and buffers)\n\n");
    else if (aftersighup)
        StopAgain("\nSIGTERM received after SIGHUP! cancel as soon as the end state is in place\n",
                  "\nSIGTERM received after SIGHUP! cancel now without saving buffers!\n");
    else
        StopAgain("\nSIGTERM received again! cancel as soon as the end state is in place\n",
                  "\nSIGTERM received again! cancel now without saving buffers!\n");
    errno = saved;
}

void on_sighup(int) {
    const int saved = errno;
    ModellApplication* app = g_current.load();
    if (app == nullptr) {
        EndAsByDefault(SIGHUP);
        errno = saved;
        return;
    }
    const ModellApplication::Stop stop = app->NoteHangup();
    if (stop == ModellApplication::Stop::kFirst)
        WriteRaw("\nSIGHUP received! cancel with next interval (writing all grids and buffers)\n\n");
    else if (stop == ModellApplication::Stop::kAgain)
        StopAgain("\nSIGHUP received after SIGTERM! cancel as soon as the end state is in place\n",
                  "\nSIGHUP received after SIGTERM! cancel now without saving buffers!\n");
    errno = saved;
}

void on_sigfpe(int, siginfo_t* info, void*) {
    const int saved = errno;
    ModellApplication* app = g_current.load();
    const bool print = app == nullptr || app->NoteFloatingPointError();
    // A fault of the processor cannot be resumed: returning would repeat the faulting
    // instruction. The process ends through the default action instead.
    const bool fault = info != nullptr && info->si_code > 0;
    if (print || fault) WriteRaw("floating point error\n");
    if (fault) EndAsByDefault(SIGFPE);
    errno = saved;
}

void InstallSignalHandlers() {
    SetSigintHandler(&on_sigint);
    sigint_arm();
    struct sigaction action {};
    action.sa_sigaction = &on_sigfpe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGFPE, &action, nullptr);
    InstallStopSignalHandler();
}

void InstallStopSignalHandler() {
    // Each stop signal waits for the handler of the other, so that the second one's line and its
    // end come after the first one's line.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    struct sigaction term {};
    term.sa_handler = &on_sigterm;
    term.sa_mask = stops;
    term.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &term, nullptr);
    // Started to outlive its terminal (nohup): a hangup stays ignored.
    struct sigaction found {};
    if (sigaction(SIGHUP, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) return;
    struct sigaction hup {};
    hup.sa_handler = &on_sighup;
    hup.sa_mask = stops;
    hup.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hup, nullptr);
}
