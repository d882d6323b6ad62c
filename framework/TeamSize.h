#pragma once
// The thread count of a run's parallel regions. When the user gives the runtime a thread count
// or a dynamic adjustment of their own (OMP_NUM_THREADS, OMP_DYNAMIC), it stays as the runtime
// has it. Otherwise the team follows the cores that other work leaves free: at the start from
// the tasks running on the machine, then, between time steps and at most every 0.1 s, from the
// machine's busy processor time less this process's own over the time since the last look. A
// team larger than the free cores spends its time waiting at barriers for threads that another
// program's work keeps off their cores. The team never grows beyond the count at the start, so
// per-thread arrays sized by that count stay large enough; the results do not depend on it.

#include <string>

class TeamSize {
public:
    // Busy and idle processor time of the whole machine, in clock ticks, and its running tasks.
    struct MachineTimes {
        bool valid = false;
        double busy = 0;
        double total = 0;
        int running = 0;
    };

    TeamSize();
    // Puts the thread count of the start back.
    ~TeamSize();
    TeamSize(const TeamSize&) = delete;
    TeamSize& operator=(const TeamSize&) = delete;

    // Between time steps, on the main thread: looks again when it is time and sets the count.
    void Update();
    int Team() const { return team_; }
    // The thread count at the start: the team's upper bound.
    int Limit() const { return limit_; }
    bool Adapts() const { return adapts_; }

    // The team for the cores that other work leaves free, between 1 and limit.
    static int ForFreeCores(double free, int limit);
    // The cores that other work used over a window: the machine's share of busy ticks in it,
    // times its processors, less what this process used (own processor seconds per wall second).
    static double CoresOfOthers(const MachineTimes& from, const MachineTimes& to, int cpus, double own);
    // The aggregate "cpu" line of /proc/stat and the running count of /proc/loadavg, as text.
    static MachineTimes ParseMachineTimes(const std::string& stat, const std::string& loadavg);

private:
    struct Sample {
        MachineTimes machine;
        double wall = 0;  // seconds
        double own = 0;   // processor seconds of the process
    };
    static Sample Take();
    void Set(int team);

    bool adapts_ = false;
    int limit_ = 1;
    int team_ = 1;
    int cpus_ = 1;
    Sample last_;
};
