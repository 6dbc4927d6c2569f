// latency.h - per-operation latency samples and their order statistics as benchmark counters,
// the settings of a run, and a watchdog that ends a hung benchmark.
//
// Google Benchmark's own figure is a mean over iterations; a median and a p99 need the time of
// every single operation, so each benchmark times its operation with clock_gettime and hands
// the durations to a Samples.
#ifndef QEL_BENCH_LATENCY_H
#define QEL_BENCH_LATENCY_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <unistd.h>
#include <vector>

#include "mono_clock.h"
#include "process_cpu.h"

namespace qelbench {

using qelsys::kNsPerSec;
using qelsys::kNsPerUs;
// The benchmarks' name for the build's one monotonic clock (common/mono_clock.h).
inline constexpr auto nowNs = qelsys::monoNs;

// CPU time this process has used, in nanoseconds.
inline int64_t selfCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

using qeltest::processCpuNs;  // another live process's CPU time, summed over its threads

// Durations of single operations; reported as median, p99, min, max in microseconds.
class Samples {
 public:
  explicit Samples(size_t n) { ns_.reserve(n); }
  void add(int64_t ns) {
    ns_.push_back(ns);
    sorted_ = false;
  }
  size_t size() const { return ns_.size(); }

  // Nearest-rank percentile (q in 0..1) in nanoseconds; 0 without samples.
  double percentileNs(double q) {
    if (ns_.empty()) return 0;
    if (!sorted_) std::sort(ns_.begin(), ns_.end());
    sorted_ = true;
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(ns_.size())));
    rank = std::clamp<size_t>(rank, 1, ns_.size());
    return static_cast<double>(ns_[rank - 1]);
  }

  // Stores the order statistics as counters (microseconds) on the benchmark's result.
  void report(benchmark::State& state) {
    if (ns_.empty()) return;
    state.counters["median_us"] = percentileNs(0.5) / kNsPerUs;
    state.counters["p99_us"] = percentileNs(0.99) / kNsPerUs;
    state.counters["min_us"] = percentileNs(0) / kNsPerUs;
    state.counters["max_us"] = percentileNs(1) / kNsPerUs;
    state.counters["samples"] = static_cast<double>(ns_.size());
  }

 private:
  std::vector<int64_t> ns_;
  bool sorted_ = true;
};

// Settings of one run, from the command line: --qel_samples=N, --qel_seconds=S,
// --qel_log_dir=DIR.
struct RunConfig {
  int samples = 0;       // timed operations per benchmark; 0: the benchmark's own default
  int seconds = 0;       // length of a sustained run; 0: the benchmark's own default
  std::string logDir;    // where a benchmark may leave what it captured; "" for nowhere
};

inline RunConfig& runConfig() {
  static RunConfig cfg;
  return cfg;
}

// Takes our own --qel_* options out of argv before Google Benchmark sees it.
inline void parseRunOptions(int* argc, char** argv) {
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view key, int* dst) {
      if (a.substr(0, key.size()) != key) return false;
      *dst = std::atoi(std::string(a.substr(key.size())).c_str());
      return true;
    };
    RunConfig& c = runConfig();
    if (value("--qel_samples=", &c.samples) || value("--qel_seconds=", &c.seconds)) {
      continue;
    }
    constexpr std::string_view kLogDir = "--qel_log_dir=";
    if (a.substr(0, kLogDir.size()) == kLogDir) {
      c.logDir = std::string(a.substr(kLogDir.size()));
      continue;
    }
    argv[out++] = argv[i];
  }
  *argc = out;
  argv[out] = nullptr;
}

// Timed operations for a benchmark whose default is dflt.
inline int sampleCount(int dflt) {
  int n = runConfig().samples;
  return n > 0 ? n : dflt;
}

// Untimed operations before the timed ones: caches, page faults, the peer's first wake-up.
inline int warmupCount(int samples) { return std::max(100, samples / 20); }

// Says why operations fail when something outside the operation explains it (the kernel host
// ended, say): "" when nothing does.  Set by the program's main.
inline std::string (*failureCause)() = nullptr;

inline void skipWithCause(benchmark::State& state, const char* msg) {
  std::string cause = failureCause != nullptr ? failureCause() : std::string();
  state.SkipWithError(cause.empty() ? msg : cause.c_str());
}

// Runs op() warm-up times untimed, then once per benchmark iteration timed on its own, each
// followed by after() untimed (clean-up that is not part of the operation); either returning
// false means the operation failed, which ends the benchmark with msg.  Besides the times, the
// CPU time per iteration of this process and of the peer that serves it (a forked partner, the
// kernel host; none when peer is -1) is reported: a fast path that buys its speed with a
// spinning CPU shows there.
template <class Op, class After>
void timeEach(benchmark::State& state, pid_t peer, Op&& op, const char* msg, After&& after) {
  const int n = static_cast<int>(state.max_iterations);
  Samples s(static_cast<size_t>(n));
  for (int i = 0; i < warmupCount(n); ++i) {
    if (!op() || !after()) {
      skipWithCause(state, msg);
      return;
    }
  }
  const int64_t self0 = selfCpuNs();
  const int64_t peer0 = peer > 0 ? processCpuNs(peer) : -1;
  for (auto _ : state) {
    int64_t t0 = nowNs();
    bool ok = op();
    s.add(nowNs() - t0);
    if (!ok || !after()) {
      skipWithCause(state, msg);
      break;
    }
  }
  const int64_t peer1 = peer > 0 ? processCpuNs(peer) : -1;
  const double iters = static_cast<double>(std::max<size_t>(1, s.size()));
  state.counters["client_cpu_us"] = static_cast<double>(selfCpuNs() - self0) / kNsPerUs / iters;
  if (peer0 >= 0 && peer1 >= 0) {
    state.counters["peer_cpu_us"] = static_cast<double>(peer1 - peer0) / kNsPerUs / iters;
  }
  s.report(state);
}

template <class Op>
void timeEach(benchmark::State& state, pid_t peer, Op&& op, const char* msg) {
  timeEach(state, peer, std::forward<Op>(op), msg, [] { return true; });
}

// Watchdog: a process that must be ended with this one (a forked peer, a kernel host we
// started) is registered here; when the alarm fires, or the run is ended by a signal, they are
// killed and files registered for removal are removed before the run ends.
namespace detail {
inline constexpr size_t kMaxCleanPaths = 4;
inline constexpr size_t kCleanPathSize = 256;
inline volatile sig_atomic_t gPeers[4] = {0, 0, 0, 0};
inline char gCleanPaths[kMaxCleanPaths][kCleanPathSize] = {};  // files, then their directory

inline void endRun(const char* why, size_t len, int status) {
  ssize_t r = write(STDERR_FILENO, why, len);
  (void)r;
  for (auto& p : gPeers) {
    if (p > 0) kill(static_cast<pid_t>(p), SIGKILL);
  }
  for (size_t i = 0; i + 1 < kMaxCleanPaths; ++i) {
    if (gCleanPaths[i][0] != '\0') unlink(gCleanPaths[i]);
  }
  if (gCleanPaths[kMaxCleanPaths - 1][0] != '\0') rmdir(gCleanPaths[kMaxCleanPaths - 1]);
  _exit(status);
}

inline void onAlarm(int) {
  static const char msg[] = "benchmark watchdog: time cap exceeded, ending the run\n";
  endRun(msg, sizeof msg - 1, 3);
}

inline void onTerminate(int sig) {
  static const char msg[] = "benchmark ended by a signal\n";
  endRun(msg, sizeof msg - 1, 128 + sig);
}

inline void setPath(char* dst, const std::string& path) {
  if (path.size() >= kCleanPathSize) return;
  std::copy(path.begin(), path.end(), dst);
  dst[path.size()] = '\0';
}
}  // namespace detail

// Files (at most three) and then their directory, removed when the run is ended early.
inline void cleanUpOnAbort(const std::vector<std::string>& files, const std::string& dir) {
  for (size_t i = 0; i + 1 < detail::kMaxCleanPaths && i < files.size(); ++i) {
    detail::setPath(detail::gCleanPaths[i], files[i]);
  }
  detail::setPath(detail::gCleanPaths[detail::kMaxCleanPaths - 1], dir);
}

inline void forgetCleanUp() {
  for (auto& p : detail::gCleanPaths) p[0] = '\0';
}

// SIGTERM, SIGINT and SIGHUP end the run the way the watchdog does.
inline void endRunOnSignals() {
  struct sigaction sa{};
  sa.sa_handler = detail::onTerminate;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

inline void watchPeer(pid_t pid) {
  for (auto& p : detail::gPeers) {
    if (p == 0) {
      p = pid;
      return;
    }
  }
}

inline void unwatchPeer(pid_t pid) {
  for (auto& p : detail::gPeers) {
    if (p == pid) p = 0;
  }
}

// Arms the watchdog for one benchmark (seconds beyond its expected length).
inline void armWatchdog(int seconds) {
  struct sigaction sa{};
  sa.sa_handler = detail::onAlarm;
  sigaction(SIGALRM, &sa, nullptr);
  alarm(static_cast<unsigned>(std::max(1, seconds)));
}

inline void disarmWatchdog() { alarm(0); }

// Arms the watchdog for the scope of one benchmark function.
class WatchdogScope {
 public:
  explicit WatchdogScope(int seconds) { armWatchdog(seconds); }
  ~WatchdogScope() { disarmWatchdog(); }
  WatchdogScope(const WatchdogScope&) = delete;
  WatchdogScope& operator=(const WatchdogScope&) = delete;
};

// Common main: our options, then Google Benchmark's.
inline int benchMain(int argc, char** argv, void (*registerAll)()) {
  parseRunOptions(&argc, argv);
  endRunOnSignals();
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qelbench

#endif
