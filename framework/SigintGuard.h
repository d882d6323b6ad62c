#pragma once
// Protection of file work against Ctrl-C. The program entry registers its handler once;
// sigint_arm installs it, sigint_default restores the default action.

using SigintHandler = void (*)(int);

void SetSigintHandler(SigintHandler handler);
void sigint_arm();
void sigint_default();
void sigint_ignore();
