// Other work on the machine for the time of a benchmark case: processes that each keep a core
// busy, started by the constructor and killed and reaped by the destructor. None outlives its
// case: each also ends after `seconds` of processor time (RLIMIT_CPU) or of wall time (alarm),
// and when the benchmark process ends in any way (PR_SET_PDEATHSIG).

#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace bench {

class BusyProcesses {
public:
    explicit BusyProcesses(int count, unsigned seconds = 180) {
        const pid_t parent = getpid();
        for (int k = 0; k < count; ++k) {
            const pid_t pid = fork();
            if (pid == 0) Spin(parent, seconds);
            if (pid > 0) pids_.push_back(pid);
        }
        // Let them reach their cores before the case starts.
        if (!pids_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~BusyProcesses() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    int Count() const { return static_cast<int>(pids_.size()); }

private:
    // The child: only calls that are safe after a fork of a process with threads.
    [[noreturn]] static void Spin(pid_t parent, unsigned seconds) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        const rlimit nocore{0, 0};
        setrlimit(RLIMIT_CORE, &nocore);  // the end by RLIMIT_CPU writes no core file
        const rlimit cpu{seconds, seconds + 1};
        setrlimit(RLIMIT_CPU, &cpu);
        alarm(seconds);
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
    }

    std::vector<pid_t> pids_;
};

}  // namespace bench
