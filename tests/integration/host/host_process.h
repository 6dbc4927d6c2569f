// host_process.h - a private qel-kernel process for a test.
#ifndef QELK_HOST_PROCESS_H
#define QELK_HOST_PROCESS_H

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_util.h"

namespace qelk::test {

// Starts qel-kernel with args (and --dir), optionally with a limit on its fds; returns its pid,
// -1 on failure.
inline pid_t spawnHost(const std::string& dir, std::vector<std::string> args, rlim_t maxFds = 0) {
  args.insert(args.begin(), {QELK_BINARY, "--dir", dir});
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies leaves no host behind
    if (maxFds) {
      rlimit rl{maxFds, maxFds};
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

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

// A host process in a private directory, stopped by its pid (SIGTERM) at the end.
class HostProcess {
 public:
  explicit HostProcess(std::vector<std::string> args = {"--persistent"}) {
    pid_ = spawnHost(dir_.path(), std::move(args));
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(connectRetry(dir_.path()).has_value()) << "the host did not come up";
  }
  ~HostProcess() { stop(); }
  // SIGTERM and the exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    status_ = waitExit(pid_, 5000);
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      waitExit(pid_, 5000);
    }
    pid_ = -1;
    return status_;
  }
  const std::string& dir() const { return dir_.path(); }
  pid_t pid() const { return pid_; }
  WireClient open(const std::string& device) {
    auto c = WireClient::connect(dir());
    EXPECT_TRUE(c.has_value());
    EXPECT_EQ(c->open(device), 0u) << device;
    return std::move(*c);
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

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
