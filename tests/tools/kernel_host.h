// kernel_host.h - a private kernel host for one test: its own directory, started and stopped by
// the test by its pid.
#ifndef QEL_TESTS_TOOLS_KERNEL_HOST_H
#define QEL_TESTS_TOOLS_KERNEL_HOST_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace qeltest {

// Where the build put the programs under test.
std::string binPath(const std::string& program);

class KernelHost {
 public:
  // Starts qel-kernel --dir DIR --persistent with the given card and input options.
  explicit KernelHost(const std::vector<std::string>& options = {});
  ~KernelHost();
  KernelHost(const KernelHost&) = delete;
  KernelHost& operator=(const KernelHost&) = delete;

  bool ready() const { return ready_; }
  // Stops the host now (SIGTERM, then SIGKILL), as if the kernel side went away.
  void stop();
  const std::string& dir() const { return dir_; }
  // The environment a tool needs to reach this host and no other.
  Env env() const { return {{"QEL_KERNEL_DIR", dir_}, {"QEL_KERNEL_AUTOSTART", "0"}}; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace qeltest

#endif
