// A private kernel host as a child process.
#include "host_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace qeltest {
namespace {

constexpr int kStartWaitMs = 10000;  // sanitizer builds start slowly
constexpr int kStopWaitMs = 5000;    // after SIGTERM, before SIGKILL
// The waiting loops add up these steps and not real time, so a limit can run somewhat over.
constexpr int kPollMs = 5;
constexpr size_t kLogTail = 400;     // characters of the log an error quotes
constexpr char kSocketName[] = "kernel.sock";
constexpr char kLogName[] = "host.log";

// True once the host accepts connections (its socket exists a moment before it listens).
bool accepts(const std::string& socketPath) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its final NUL must both fit in sun_path; a longer one can never connect, so the
  // host's directory has to be short.
  if (socketPath.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // The type must match the host's listening socket, or connect() fails even while the host is up.
  // Each probe is a real connection that the host sees open and close.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Folds both kinds of end into one number: exit(3) gives 3, a SIGKILL (9) gives 137. describe()
// turns it back into words.
int endStatus(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

std::string describe(int status) {
  return status >= 128 ? "signal " + std::to_string(status - 128) : "status " + std::to_string(status);
}

}  // namespace

std::string programDir() { return QELTEST_PROGRAM_DIR; }

std::string programPath(const std::string& name) { return programDir() + "/" + name; }

// Goes by the running program's own location, so the tests can be started from any directory; the
// current directory serves only when the link cannot be read.
std::string helperPath(const std::string& name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::string(".") : exe.parent_path().string()) + "/" + name;
}

// Throws nothing of its own on failure: ready_ stays false and error_ holds the reason, so callers
// must check ready().
HostLauncher::HostLauncher(std::vector<std::string> options, HostSettings settings) {
  if (settings.dir.empty()) {
    own_.emplace();
    dir_ = own_->path();
    if (dir_.empty()) {
      fail("cannot make a private directory");
      return;
    }
  } else {
    dir_ = settings.dir;
  }
  const std::string exe = programPath("qel-kernel");
  // Checked before the fork because a failed execv would show only as status 127.
  if (access(exe.c_str(), X_OK) != 0) {
    fail(exe + " is not built");
    return;
  }

  std::vector<std::string> args = {exe, "--dir", dir_};
  if (settings.persistent) args.push_back("--persistent");
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Everything the child needs is ready before fork: it only redirects and execs.
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // O_APPEND keeps the output and error streams, and a second host sharing the directory, from
  // overwriting each other's lines.
  const int log = open((dir_ + "/" + kLogName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t parent = getpid();
  const rlim_t maxFds = settings.maxFds;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Linux ties this signal to the thread that forked, so the launcher must be built on a thread
    // that outlives the host.
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies leaves no host behind
    // If the parent died before prctl took effect, no signal will come; a changed parent pid
    // reveals that.
    if (getppid() != parent) _exit(127);
    if (maxFds != 0) {
      const rlimit rl{maxFds, maxFds};
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    // The copies made by dup2 lack the close-on-exec flag, so they survive execv while the
    // originals close.
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (devNull >= 0) close(devNull);
  if (log >= 0) close(log);
  if (pid < 0) {
    fail(std::string("cannot start qel-kernel: ") + std::strerror(errno));
    return;
  }
  pid_ = pid;

  if (settings.exportEnv) {
    for (auto& [name, value] : env()) env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  // Without the wait, ready_ says only that the fork succeeded.
  if (!settings.wait) {
    ready_ = true;
    return;
  }
  const std::string sock = dir_ + "/" + kSocketName;
  for (int waited = 0; waited < kStartWaitMs; waited += kPollMs) {
    if (accepts(sock)) {
      ready_ = true;
      return;
    }
    // running() has by now reaped the host and set error_ to its status and log tail.
    if (!running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // stop() comes first: reaping the host writes its own message to error_, which fail() then
  // replaces with the real reason, and the quoted log includes the shutdown.
  stop();
  fail("qel-kernel did not accept connections in time");
}

// The host is stopped before the environment is restored. own_ is destroyed after this body, so a
// private directory outlasts the host that uses it.
HostLauncher::~HostLauncher() {
  stop();
  env_.clear();
}

void HostLauncher::fail(std::string why) {
  error_ = std::move(why);
  const std::string tail = log();
  if (!tail.empty()) {
    error_ += "; its log: ";
    error_ += tail.size() > kLogTail ? tail.substr(tail.size() - kLogTail) : tail;
  }
}

// Reaps without blocking. Setting pid_ to -1 keeps a later stop() from signalling a pid that may
// have been reused; status_ keeps the result for later calls.
bool HostLauncher::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
  pid_ = -1;
  status_ = endStatus(st);
  ready_ = false;
  fail("qel-kernel ended (" + describe(status_) + ")");
  return false;
}

// Checks before it sleeps, so a timeout of 0 is a single look. With 12 it sleeps at 0, 5 and 10
// and gives up at 15.
int HostLauncher::wait(int timeoutMs) {
  for (int waited = 0; running(); waited += kPollMs) {
    if (waited >= timeoutMs) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return status_;
}

// Can be called again: with no child left it returns the stored status. After SIGKILL the wait
// blocks, and since running() is not involved there, status_ and pid_ are updated by hand.
int HostLauncher::stop() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  if (wait(kStopWaitMs) < 0) {
    kill(pid_, SIGKILL);
    int st = 0;
    if (waitpid(pid_, &st, 0) == pid_) status_ = endStatus(st);
    pid_ = -1;
  }
  ready_ = false;
  return status_;
}

std::string HostLauncher::status() const {
  const std::string cmd = programPath("qel-kernel") + " status --dir '" + dir_ + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// Reads the file afresh on each call; without a directory or a file the result is empty, and
// fail() then adds no log.
std::string HostLauncher::log() const {
  if (dir_.empty()) return {};
  std::ifstream f(dir_ + "/" + kLogName);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace qeltest
