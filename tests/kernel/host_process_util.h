// host_process_util.h - helpers of the tests that need processes beside a host process: a
// child's end awaited, a connection retried while a host starts, a child holding what it made.
#ifndef QELK_HOST_PROCESS_UTIL_H
#define QELK_HOST_PROCESS_UTIL_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "host_launcher.h"
#include "kernel_test_util.h"

namespace qelk::test {

// Waits for a child's exit status (-1 when it did not exit within timeoutMs).
inline int waitExit(pid_t pid, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// Connects, retrying while the host starts.
inline std::optional<WireClient> connectRetry(const std::string& dir, int timeoutMs = 5000) {
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    if (auto c = WireClient::connect(dir)) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// A child process running fn, then waiting to be killed; the parent waits until fn is done.
class Child {
 public:
  template <class Fn>
  explicit Child(Fn fn) {
    int p[2];
    if (pipe(p) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(p[0]);
      bool ok = fn();
      char c = ok ? 'y' : 'n';
      if (write(p[1], &c, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(p[1]);
    char c = 0;
    ok_ = read(p[0], &c, 1) == 1 && c == 'y';
    close(p[0]);
  }
  ~Child() { kill9(); }
  bool ok() const { return ok_; }
  void kill9() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace qelk::test

#endif
