#include "framework/SigintGuard.h"

#include <atomic>
#include <csignal>

namespace {
std::atomic<SigintHandler> g_handler{nullptr};
}

void SetSigintHandler(SigintHandler handler) { g_handler.store(handler); }

void sigint_arm() {
    SigintHandler h = g_handler.load();
    std::signal(SIGINT, h != nullptr ? h : SIG_DFL);
}

void sigint_default() { std::signal(SIGINT, SIG_DFL); }

void sigint_ignore() { std::signal(SIGINT, SIG_IGN); }
