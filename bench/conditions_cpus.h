// conditions_cpus.h - the conditions of where the kit runs inside a share of the machine: the
// process's own CPUs all busy, its CPUs free while the rest is crowded (beside a spin floor on
// the same CPU pair), a cgroup CPU quota, and many client processes on a few CPUs.  Part of
// bench/conditions; every ratio comes from both sides measured in alternating rounds.
#ifndef QEL_BENCH_CONDITIONS_CPUS_H
#define QEL_BENCH_CONDITIONS_CPUS_H

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "latency.h"

namespace cpus_part {

constexpr int kKitCpus = 5;        // the share the kit gets: the last CPUs this program may use
constexpr int kFreeKitCpus = 4;    // ... when the rest of the machine is crowded
constexpr int kCrowdPerCpu = 2;    // busy processes per CPU outside the kit's share
constexpr int kFloorRounds = 5;
constexpr int kFloorSamples = 20000;
constexpr int64_t kWarmupNs = 100'000'000;  // two looks of the crowding rule before timing
constexpr int64_t kQuotaWarmupNs = 2'500'000'000;  // ... and a read of the quota, once a second

inline std::vector<int> cpuList(const cpu_set_t& s) {
  std::vector<int> v;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &s)) v.push_back(c);
  return v;
}

inline cpu_set_t setOf(const std::vector<int>& cpus) {
  cpu_set_t s;
  CPU_ZERO(&s);
  for (int c : cpus) CPU_SET(c, &s);
  return s;
}

inline std::string listText(const std::vector<int>& cpus) {
  std::string t;
  for (int c : cpus) {
    if (!t.empty()) t += ',';
    t += std::to_string(c);
  }
  return t;
}

// Idle ticks of every CPU so far, from /proc/stat.
inline std::vector<int64_t> idleTicks() {
  std::vector<int64_t> idle(CPU_SETSIZE, -1);
  std::ifstream f("/proc/stat");
  for (std::string line; std::getline(f, line);) {
    int cpu = -1;
    long long user = 0, nice = 0, sys = 0, id = 0, io = 0;
    if (std::sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld %lld", &cpu, &user, &nice, &sys, &id, &io) == 6 &&
        cpu >= 0 && cpu < CPU_SETSIZE)
      idle[static_cast<size_t>(cpu)] = id + io;
  }
  return idle;
}

// The n CPUs of `allowed` that were idlest over a short look, in order, with their idle share:
// on a shared machine the last CPUs are not always the spare ones.
inline std::vector<int> quietestCpus(const cpu_set_t& allowed, int n, std::string& report) {
  constexpr int kLookMs = 500;
  std::vector<int64_t> a = idleTicks();
  usleep(kLookMs * 1000);
  std::vector<int64_t> b = idleTicks();
  std::vector<std::pair<int64_t, int>> byIdle;
  for (int c : cpuList(allowed))
    if (a[static_cast<size_t>(c)] >= 0) byIdle.push_back({b[static_cast<size_t>(c)] - a[static_cast<size_t>(c)], c});
  std::sort(byIdle.begin(), byIdle.end(), [](auto x, auto y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
  std::vector<int> pick;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK)) * kLookMs / 1000.0;
  for (int i = 0; i < n && i < static_cast<int>(byIdle.size()); ++i) {
    pick.push_back(byIdle[static_cast<size_t>(i)].second);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d %.0f%%", report.empty() ? "" : ", ", byIdle[static_cast<size_t>(i)].second,
                  100.0 * static_cast<double>(byIdle[static_cast<size_t>(i)].first) / ticks);
    report += buf;
  }
  std::sort(pick.begin(), pick.end());
  return pick;
}

// Busy processes pinned to the given CPUs, `per` on each; ended by their pids.
class PinnedBusy {
 public:
  PinnedBusy(const std::vector<int>& cpus, int per) {
    for (int c : cpus)
      for (int i = 0; i < per; ++i) {
        pid_t p = fork();
        if (p == 0) {
          prctl(PR_SET_PDEATHSIG, SIGKILL);
          cpu_set_t one = setOf({c});
          sched_setaffinity(0, sizeof one, &one);
          volatile uint64_t x = 0;
          for (;;) x = x + 1;
        }
        if (p > 0) pids_.push_back(p);
      }
  }
  ~PinnedBusy() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
  }
  PinnedBusy(const PinnedBusy&) = delete;
  PinnedBusy& operator=(const PinnedBusy&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Round trips of a spin on one shared cache line between this thread on cpu `a` and a child
// on cpu `b`: the floor any hand-off between those two CPUs has.  Median of one round, in us.
inline double spinFloorUs(int a, int b, int samples) {
  auto* line = static_cast<std::atomic<uint64_t>*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (line == MAP_FAILED) return -1;
  new (line) std::atomic<uint64_t>(0);
  cpu_set_t was;
  sched_getaffinity(0, sizeof was, &was);
  pid_t p = fork();
  if (p == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    cpu_set_t sb = setOf({b});
    sched_setaffinity(0, sizeof sb, &sb);
    for (uint64_t want = 1; want < 2ull * static_cast<uint64_t>(samples) + 2; want += 2) {
      for (unsigned i = 0; line->load(std::memory_order_acquire) != want; ++i)
        if (i > (1u << 30)) _exit(1);  // bounded: the parent is gone
      line->store(want + 1, std::memory_order_release);
    }
    _exit(0);
  }
  cpu_set_t sa = setOf({a});
  sched_setaffinity(0, sizeof sa, &sa);
  std::vector<int64_t> ns;
  ns.reserve(static_cast<size_t>(samples));
  bool ok = p > 0;
  for (uint64_t want = 1; ok && want < 2ull * static_cast<uint64_t>(samples) + 2; want += 2) {
    int64_t t0 = qelbench::nowNs();
    line->store(want, std::memory_order_release);
    for (unsigned i = 0; line->load(std::memory_order_acquire) != want + 1; ++i)
      if (i > (1u << 30)) ok = false;
    if (ok) ns.push_back(qelbench::nowNs() - t0);
    if (!ok) break;
  }
  if (p > 0) {
    if (!ok) kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  sched_setaffinity(0, sizeof was, &was);
  munmap(line, 4096);
  if (!ok || ns.empty()) return -1;
  std::sort(ns.begin(), ns.end());
  return static_cast<double>(ns[ns.size() / 2]) / qelbench::kNsPerUs;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline std::string spread(std::vector<double> v) {
  if (v.empty()) return "-";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f-%.2f", *lo, *hi);
  return buf;
}

// A cgroup of this program's own, with a CPU quota, that this process (and so the host it then
// starts) is moved into and out of; ok() false with why() when the machine does not allow it.
class QuotaGroup {
 public:
  QuotaGroup(double cpus) {
    std::ifstream cg("/proc/self/cgroup");
    std::string line, v1Path, v2Path;
    while (std::getline(cg, line)) {
      size_t a = line.find(':'), b = line.find(':', a + 1);
      if (b == std::string::npos) continue;
      std::string ctl = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
      if (ctl.empty()) v2Path = path;
      if (("," + ctl + ",").find(",cpu,") != std::string::npos) v1Path = path;
    }
    const long period = 100000;
    const long quota = std::lround(cpus * static_cast<double>(period));
    struct stat st{};
    if (!v1Path.empty() && stat("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", &st) == 0) {
      base_ = "/sys/fs/cgroup/cpu" + (v1Path == "/" ? std::string() : v1Path);
      dir_ = base_ + "/qel-bench-" + std::to_string(getpid());
      if (mkdir(dir_.c_str(), 0755) != 0) {
        why_ = "cannot make a v1 cpu cgroup under " + base_ + ": " + strerror(errno);
        dir_.clear();
        return;
      }
      ok_ = write(dir_ + "/cpu.cfs_period_us", std::to_string(period)) &&
            write(dir_ + "/cpu.cfs_quota_us", std::to_string(quota));
      kind_ = "cgroup v1";
    } else if (!v2Path.empty() && stat("/sys/fs/cgroup/cgroup.controllers", &st) == 0) {
      base_ = "/sys/fs/cgroup" + (v2Path == "/" ? std::string() : v2Path);
      dir_ = base_ + "/qel-bench-" + std::to_string(getpid());
      if (mkdir(dir_.c_str(), 0755) != 0) {
        why_ = "cannot make a cgroup under " + base_ + ": " + strerror(errno);
        dir_.clear();
        return;
      }
      ok_ = write(dir_ + "/cpu.max", std::to_string(quota) + " " + std::to_string(period));
      kind_ = "cgroup v2";
    } else {
      why_ = "no cgroup CPU controller this process can use";
      return;
    }
    if (!ok_) why_ = "cannot set a CPU quota in " + dir_;
  }
  ~QuotaGroup() {
    leave();
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  QuotaGroup(const QuotaGroup&) = delete;
  QuotaGroup& operator=(const QuotaGroup&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& kind() const { return kind_; }
  bool enter() { return ok_ && write(dir_ + "/cgroup.procs", std::to_string(getpid())); }
  // Back to where it was, with every process still in the group (the host) moved along.
  void leave() {
    if (dir_.empty()) return;
    std::ifstream procs(dir_ + "/cgroup.procs");
    for (std::string pid; std::getline(procs, pid);) write(base_ + "/cgroup.procs", pid);
  }

 private:
  static bool write(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    f.flush();
    return static_cast<bool>(f);
  }
  std::string base_, dir_, why_, kind_;
  bool ok_ = false;
};

}  // namespace cpus_part

#endif
