#include "framework/SigintGuard.h"

#include <pthread.h>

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

SigintScope::SigintScope(void (*during)(), void (*after)()) : after_(after) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &saved_);
    if (during != nullptr) during();
}

SigintScope::~SigintScope() {
    if (after_ != nullptr) after_();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}
