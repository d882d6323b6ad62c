/*
 * Holds Ctrl-C back during file work and steers it to one registered thread. A scope blocks SIGINT
 * on its own thread and counts its nesting there; its end restores a disposition first and the
 * mask last, so that a pending press meets the action chosen for it.
 */
#include "framework/SigintGuard.h"

#include <pthread.h>

#include <atomic>
#include <csignal>

namespace {
std::atomic<SigintHandler> g_handler{nullptr};
std::atomic<bool> g_hasthread{false};
std::atomic<pthread_t> g_thread{};
static_assert(std::atomic<pthread_t>::is_always_lock_free, "the handler reads the thread");
thread_local int t_depth = 0;  // scopes open on this thread
}  // namespace

void SetSigintHandler(SigintHandler handler) {
    // The thread is stored before the flag, so that a handler which sees the flag set reads a
    // thread already registered.
    g_thread.store(pthread_self());
    g_hasthread.store(handler != nullptr);
    g_handler.store(handler);
}

void sigint_arm() {
    SigintHandler h = g_handler.load();
    std::signal(SIGINT, h != nullptr ? h : SIG_DFL);
}

void sigint_default() { std::signal(SIGINT, SIG_DFL); }

bool PassSigintToItsThread(int signum) noexcept {
    if (!g_hasthread.load()) return false;
    const pthread_t owner = g_thread.load();
    if (pthread_equal(owner, pthread_self()) != 0) return false;
    pthread_kill(owner, signum);
    return true;
}

SigintScope::SigintScope(void (*during)(), void (*after)()) : after_(after) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &saved_);
    nested_ = t_depth > 0;
    // Looked up before during() runs, which may change the disposition that the end has to put
    // back.
    if (nested_) sigaction(SIGINT, nullptr, &found_);
    ++t_depth;
    if (during != nullptr) during();
}

SigintScope::~SigintScope() {
    --t_depth;
    if (nested_)
        sigaction(SIGINT, &found_, nullptr);
    else if (after_ != nullptr)
        after_();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}
