#pragma once
// Protection of file work against Ctrl-C. The program entry registers its handler once;
// sigint_arm installs it, sigint_default restores the default action.

#include <signal.h>

using SigintHandler = void (*)(int);

void SetSigintHandler(SigintHandler handler);
void sigint_arm();
void sigint_default();

// Blocks SIGINT on the calling thread for its lifetime, so that file work is never cut short and
// a press that arrives meanwhile is kept: when the scope ends, however it ends, `after` sets the
// disposition and the old signal mask returns, which delivers a pending press to it. `during`,
// when given, sets the disposition at the start. Scopes nest.
class SigintScope {
public:
    explicit SigintScope(void (*after)()) : SigintScope(nullptr, after) {}
    SigintScope(void (*during)(), void (*after)());
    ~SigintScope();
    SigintScope(const SigintScope&) = delete;
    SigintScope& operator=(const SigintScope&) = delete;

private:
    void (*after_)();
    sigset_t saved_;
};
