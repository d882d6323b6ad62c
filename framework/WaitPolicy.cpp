#include "framework/WaitPolicy.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

long WaitPolicy::SpinCount(double seconds) {
    constexpr long kTrial = 2048;
    std::atomic<int> flag{0};
    double best = 1;
    // The quickest of a few trials: a trial that lost its core counts for nothing.
    for (int t = 0; t < 3; ++t) {
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < kTrial; ++i) {
            if (flag.load(std::memory_order_relaxed) != 0) break;
            Relax();
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double perspin = std::max(best / kTrial, 1e-10);
    return std::clamp(static_cast<long>(seconds / perspin), 100L, 300000L);
}

void WaitPolicy::ChooseForOwnRun(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
    const std::string count = std::to_string(SpinCount(kSpinSeconds));
    // The program's own file by its name, so that the process keeps its name.
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return;
    self.resize(static_cast<std::size_t>(n));
    if (setenv("GOMP_SPINCOUNT", count.c_str(), 1) != 0) return;
    execv(self.c_str(), argv);
    // Still the first start: the runtime keeps its own wait, as without the variable.
    unsetenv("GOMP_SPINCOUNT");
}
