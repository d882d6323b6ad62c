/*
 * Fits the number of OpenMP threads to the cores that other processes leave free. Each sample
 * holds wall time, this process's CPU time and the machine's counters from /proc; Update compares
 * two samples, subtracts the load of others from the processors and sets the team between 1 and
 * the limit found at construction. The destructor puts that limit back.
 */
#include "framework/TeamSize.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

constexpr double kInterval = 0.1;  // seconds between looks: many clock ticks of every processor

std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double OwnSeconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

TeamSize::TeamSize() {
    limit_ = team_ = std::max(omp_get_max_threads(), 1);
    // A thread count or dynamic mode chosen from outside is respected: the team then stays as it
    // is, as it does inside a parallel region or with one thread.
    adapts_ = std::getenv("OMP_NUM_THREADS") == nullptr && std::getenv("OMP_DYNAMIC") == nullptr &&
              omp_get_dynamic() == 0 && !omp_in_parallel() && limit_ > 1;
    if (!adapts_) return;
    cpus_ = static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
    last_ = Take();
    // At the start only the tasks running right now tell: this thread is one of them.
    if (last_.machine.valid) Set(ForFreeCores(cpus_ - (last_.machine.running - 1), limit_));
}

TeamSize::~TeamSize() { Set(limit_); }

void TeamSize::Update() {
    // The minimum interval also keeps the divisor below above zero.
    if (!adapts_ || WallSeconds() - last_.wall < kInterval) return;
    const Sample now = Take();
    if (now.machine.valid && last_.machine.valid) {
        const double own = (now.own - last_.own) / (now.wall - last_.wall);
        Set(ForFreeCores(cpus_ - CoresOfOthers(last_.machine, now.machine, cpus_, own), limit_));
    }
    // Replaced even when a sample is invalid, so the next comparison spans only the time since
    // this look.
    last_ = now;
}

int TeamSize::ForFreeCores(double free, int limit) {
    // Written as a negation so that NaN gives 1 as well; from 1 upwards halves round up, so 2.5
    // free cores give 3 threads.
    if (!(free >= 1)) return 1;
    return static_cast<int>(std::min<double>(std::floor(free + 0.5), std::max(limit, 1)));
}

double TeamSize::CoresOfOthers(const MachineTimes& from, const MachineTimes& to, int cpus, double own) {
    const double total = to.total - from.total;
    if (!(total > 0)) return 0;
    // With 8 processors, 75 of 100 ticks busy and 4 cores used by this process, 6 - 4 = 2 cores
    // belong to others. The clocks differ slightly, so a negative result becomes 0.
    return std::max(0.0, (to.busy - from.busy) / total * cpus - own);
}

TeamSize::MachineTimes TeamSize::ParseMachineTimes(const std::string& stat, const std::string& loadavg) {
    MachineTimes m;
    std::istringstream s(stat);
    std::string label;
    // user nice system idle iowait irq softirq steal; the guests are counted in user already.
    double t[8] = {};
    s >> label;
    if (label != "cpu") return m;
    int n = 0;
    while (n < 8 && s >> t[n]) ++n;
    // The first four fields reach up to idle, without which busy time cannot be told; later ones
    // that are absent stay 0.
    if (n < 4) return m;
    for (int k = 0; k < n; ++k) m.total += t[k];
    // Idle and iowait are both time in which a processor is free.
    m.busy = m.total - t[3] - t[4];
    std::istringstream l(loadavg);
    std::string a, b, c, tasks;
    if (!(l >> a >> b >> c >> tasks)) return m;
    // The fourth field has the form running/total: "3/812" gives 3 running tasks.
    const std::size_t slash = tasks.find('/');
    if (slash == 0 || slash == std::string::npos) return m;
    m.running = std::atoi(tasks.substr(0, slash).c_str());
    m.valid = m.total > 0 && m.running >= 1;
    return m;
}

TeamSize::Sample TeamSize::Take() {
    Sample s;
    s.wall = WallSeconds();
    s.own = OwnSeconds();
    s.machine = ParseMachineTimes(FirstLine("/proc/stat"), FirstLine("/proc/loadavg"));
    return s;
}

void TeamSize::Set(int team) {
    // Skips the OpenMP call when nothing changes; a new size applies to parallel regions that the
    // calling thread starts afterwards.
    if (team == team_) return;
    omp_set_num_threads(team);
    team_ = team;
}
