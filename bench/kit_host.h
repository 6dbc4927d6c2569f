// kit_host.h - a private kernel host for the kit benchmarks: qel-kernel from beside this program,
// started as a process of its own in a fresh directory, found by the kit through
// QEL_KERNEL_DIR (auto-start off, so nothing else is ever started), and stopped by its pid.
#ifndef QEL_BENCH_KIT_HOST_H
#define QEL_BENCH_KIT_HOST_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "latency.h"
#include "peer.h"

extern char** environ;

namespace qelbench {

inline constexpr int kHostStartWaitMs = 5000;  // the host must accept connections by then
inline constexpr int kHostStopWaitMs = 2000;   // SIGTERM, then SIGKILL after this
inline constexpr const char* kHostSocketName = "kernel.sock";
inline constexpr const char* kHostLogName = "host.log";
inline constexpr const char* kHostLockName = "lock";
inline constexpr const char* kHostIdleExitSec = "60";  // longer than any pause between clients

// Directory of the running program (build/bin), where qel-kernel and boardcheck live too.
inline std::string programDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

class KernelHost {
 public:
  KernelHost() = default;
  ~KernelHost() { stop(); }
  KernelHost(const KernelHost&) = delete;
  KernelHost& operator=(const KernelHost&) = delete;

  // Starts the host with extra arguments; false with error() set when it is not available.
  bool start(const std::vector<std::string>& extraArgs) {
    std::string exe = programDir() + "/qel-kernel";
    if (access(exe.c_str(), X_OK) != 0) return fail("not available: qel-kernel not built");
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qel-bench-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return fail("mkdtemp failed");
    dir_ = buf.data();
    setenv("QEL_KERNEL_DIR", dir_.c_str(), 1);
    setenv("QEL_KERNEL_AUTOSTART", "0", 1);

    // The host ends itself when left alone, should this program die without stopping it.
    std::vector<std::string> args = {exe, "--dir", dir_, "--idle-exit", kHostIdleExitSec};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string log = dir_ + "/" + kHostLogName;
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return fail(std::string("cannot start qel-kernel: ") + std::strerror(rc));
    pid_ = pid;
    watchPeer(pid_);
    cleanUpOnAbort({dir_ + "/" + kHostSocketName, dir_ + "/" + kHostLockName, log}, dir_);
    for (int ms = 0; ms < kHostStartWaitMs; ++ms) {
      if (accepts()) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        unwatchPeer(pid_);
        pid_ = -1;
        return fail("not available: qel-kernel exited at start: " + logTail());
      }
      usleep(1000);
    }
    stop();
    return fail("not available: qel-kernel did not accept connections");
  }

  // Ends the host by its pid and removes its directory.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      reapChild(pid_, kHostStopWaitMs);
      unwatchPeer(pid_);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
      forgetCleanUp();
    }
  }

  // True while the host runs; a host that died is reaped and its end kept as the error.
  bool running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
    unwatchPeer(pid_);
    pid_ = -1;
    return fail("qel-kernel ended during the run (" +
                std::string(WIFSIGNALED(st) ? "signal " + std::to_string(WTERMSIG(st))
                                            : "status " + std::to_string(WEXITSTATUS(st))) +
                ")");
  }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  // CPU nanoseconds the host has used so far; -1 when it does not run.
  int64_t cpuNs() { return running() ? processCpuNs(pid_) : -1; }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // True when the host's socket takes a connection.
  bool accepts() const {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string path = dir_ + "/" + kHostSocketName;
    if (path.size() >= sizeof sa.sun_path) {
      close(fd);
      return false;
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
  }

  std::string logTail() const {
    std::ifstream f(dir_ + "/" + kHostLogName);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (auto& c : all) {
      if (c == '\n') c = ' ';
    }
    return all.size() > 300 ? all.substr(all.size() - 300) : all;
  }

  pid_t pid_ = -1;
  std::string dir_;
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
    WatchdogScope wd(kHostStartWaitMs / 1000 + 5);
    if (!host().start(hostArgs)) std::fprintf(stderr, "%s\n", host().error().c_str());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  host().stop();
  return 0;
}

}  // namespace qelbench

#endif
