// kit_main.h - the one kernel host of a kit benchmark program, and its main.  The host is the
// tests' private-host launcher: qel-kernel from beside this program in a fresh directory, found
// by the kit through QEL_KERNEL_DIR (auto-start off, so nothing else is ever started), stopped
// by its pid.  It ends itself when left alone should this program die without stopping it, and
// the run's abort handling kills it and removes its directory.
#ifndef QEL_BENCH_KIT_MAIN_H
#define QEL_BENCH_KIT_MAIN_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host_launcher.h"
#include "latency.h"

namespace qelbench {

inline constexpr int kHostStartWaitSec = 10;           // the launcher's own bound on the start
inline constexpr const char* kHostIdleExitSec = "60";  // longer than any pause between clients

// The build's bin/, where qel-kernel, boardcheck and qel-record are (the benchmarks are not).
inline std::string programDir() { return qeltest::programDir(); }

class KernelHost {
 public:
  // Starts the host with extra arguments; false with error() set when it is not available.
  bool start(std::vector<std::string> args) {
    args.insert(args.end(), {"--idle-exit", kHostIdleExitSec});
    host_.emplace(std::move(args), qeltest::HostSettings{.persistent = false, .exportEnv = true});
    if (!host_->ready()) {
      error_ = "not available: " + host_->error();
      host_.reset();
      return false;
    }
    pid_ = host_->pid();
    watchPeer(pid_);
    const std::string& dir = host_->dir();
    cleanUpOnAbort({dir + "/kernel.sock", dir + "/lock", dir + "/host.log"}, dir);
    return true;
  }

  // Ends the host by its pid and removes its directory.
  void stop() {
    if (!host_) return;
    unwatchPeer(pid_);
    host_.reset();
    forgetCleanUp();
    pid_ = -1;
  }

  // True while the host runs; a host that died is reaped and its end kept as the error.
  bool running() {
    if (!host_) return false;
    if (host_->running()) return true;
    error_ = "qel-kernel ended during the run: " + host_->error();
    unwatchPeer(pid_);
    return false;
  }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  // CPU nanoseconds the host has used so far; -1 when it does not run.
  int64_t cpuNs() { return running() ? processCpuNs(pid_) : -1; }

 private:
  std::optional<qeltest::HostLauncher> host_;
  pid_t pid_ = -1;
  std::string error_;
};

// The one host of a benchmark program, started by its main before the benchmarks run.
inline KernelHost& host() {
  static KernelHost h;
  return h;
}

// Skips the benchmark with the host's reason when no host runs; true when one does.
inline bool requireHost(benchmark::State& state) {
  if (host().running()) return true;
  state.SkipWithError(host().error().empty() ? "not available: no kernel host"
                                             : host().error().c_str());
  return false;
}

// main of a kit benchmark program: our options, the host, the benchmarks, the host stopped.
inline int kitBenchMain(int argc, char** argv, const std::vector<std::string>& hostArgs,
                        void (*registerAll)()) {
  parseRunOptions(&argc, argv);
  endRunOnSignals();
  failureCause = [] { return host().running() ? std::string() : host().error(); };
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    WatchdogScope wd(kHostStartWaitSec + 5);
    if (!host().start(hostArgs)) std::fprintf(stderr, "%s\n", host().error().c_str());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  host().stop();
  return 0;
}

}  // namespace qelbench

#endif
