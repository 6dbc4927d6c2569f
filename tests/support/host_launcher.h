// host_launcher.h - a private kernel host for one test or benchmark: the build's qel-kernel,
// started in a directory of its own (mode 0700) with the given options,
// waited for until it accepts a connection, stopped by its pid, and its directory removed.
// The kit in this process reaches it when the settings export its directory; child processes
// reach it through env().  Free of any test framework, so benchmarks use it too.
#ifndef QEL_TEST_HOST_LAUNCHER_H
#define QEL_TEST_HOST_LAUNCHER_H

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "private_dir.h"
#include "scoped_env.h"

namespace qeltest {

// Environment settings for a child process, added to what it inherits.
using Env = std::map<std::string, std::string>;

// The build's directory of the programs the kit installs (qel-kernel, the tools, qel-record),
// and one of them.
std::string programDir();
std::string programPath(const std::string& name);
// A helper program of the tests, built beside the running test program.
std::string helperPath(const std::string& name);

struct HostSettings {
  bool persistent = true;  // --persistent: the host never ends by itself
  std::string dir{};       // a directory shared with another host; empty: a private one
  bool exportEnv = false;  // QEL_KERNEL_DIR and QEL_KERNEL_AUTOSTART=0 here while it runs
  bool wait = true;        // return only once the host accepts connections (or ended)
  rlim_t maxFds = 0;       // the host's descriptor limit; 0 keeps ours
};

class HostLauncher {
 public:
  // Starts qel-kernel --dir DIR [--persistent] OPTIONS...; its output goes to host.log there.
  explicit HostLauncher(std::vector<std::string> options = {}, HostSettings settings = {});
  ~HostLauncher();
  HostLauncher(const HostLauncher&) = delete;
  HostLauncher& operator=(const HostLauncher&) = delete;

  // Started, and accepting connections when the settings asked to wait for that.
  bool ready() const { return ready_; }
  // Why the host is not ready or no longer runs, with the end of its log.
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  // The environment a child process needs to reach this host and no other.
  Env env() const { return {{"QEL_KERNEL_DIR", dir_}, {"QEL_KERNEL_AUTOSTART", "0"}}; }

  // True while the host runs; a host that ended is reaped and its end kept in error().
  bool running();
  // Waits up to timeoutMs for the host to end by itself: its exit status, 128 + the signal
  // that ended it, or -1 while it still runs.
  int wait(int timeoutMs);
  // SIGTERM, and SIGKILL when that is not enough: the status of its end, as wait() gives it.
  int stop();
  // What "qel-kernel status" prints for this host (standard output and error).
  std::string status() const;
  // The host's output so far.
  std::string log() const;

 private:
  void fail(std::string why);

  std::optional<PrivateDir> own_;
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool ready_ = false;
  std::string error_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace qeltest

#endif
