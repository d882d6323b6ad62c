#pragma once
// Protection of file work against Ctrl-C. The program entry registers its handler once;
// sigint_arm installs it, sigint_default restores the default action.

using SigintHandler = void (*)(int);

void SetSigintHandler(SigintHandler handler);
void sigint_arm();
void sigint_default();
void sigint_ignore();

// Sets the SIGINT disposition for its lifetime and another one when it ends, however it ends:
// for example SigintScope(sigint_ignore, sigint_arm) around a file write.
class SigintScope {
public:
    SigintScope(void (*during)(), void (*after)()) : after_(after) { during(); }
    ~SigintScope() { after_(); }
    SigintScope(const SigintScope&) = delete;
    SigintScope& operator=(const SigintScope&) = delete;

private:
    void (*after_)();
};
