#pragma once
// Protection of file work against Ctrl-C. The program entry registers its handler once;
// sigint_arm installs it, sigint_default restores the default action.

#include <signal.h>

using SigintHandler = void (*)(int);

// Registers the handler; the calling thread becomes the one that takes Ctrl-C.
void SetSigintHandler(SigintHandler handler);
void sigint_arm();
void sigint_default();
// For a SIGINT handler: passes the signal on to the thread that takes Ctrl-C when it reached
// another one (an OpenMP worker, say) and returns true; false on that thread itself. A press
// thus waits while that thread blocks SIGINT for file work, whichever thread it reached.
bool PassSigintToItsThread(int signum) noexcept;

// Blocks SIGINT on the calling thread for its lifetime, so that file work is never cut short and
// a press that arrives meanwhile is kept. `during`, when given, sets the disposition at the
// start. When the scope ends, however it ends, the outermost scope of the thread sets the
// disposition with `after`; a scope inside another puts back the disposition it found, so that
// the outer one's choice holds in between (a read inside the time loop never leaves the default
// action installed). Then the old signal mask returns, which delivers a pending press.
class SigintScope {
public:
    explicit SigintScope(void (*after)()) : SigintScope(nullptr, after) {}
    SigintScope(void (*during)(), void (*after)());
    ~SigintScope();
    SigintScope(const SigintScope&) = delete;
    SigintScope& operator=(const SigintScope&) = delete;

private:
    void (*after_)();
    bool nested_ = false;
    struct sigaction found_ {};
    sigset_t saved_;
};
