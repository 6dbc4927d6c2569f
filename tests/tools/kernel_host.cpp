// A private kernel host per test.
#include "kernel_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace qeltest {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(5);
constexpr auto kStopLimit = std::chrono::seconds(3);
constexpr auto kStep = std::chrono::milliseconds(10);

// A successful connect proves that the host is listening, which the mere presence of the socket
// file would not. The connection is closed at once and nothing is sent over it.
bool answers(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string binPath(const std::string& program) { return std::string(QEL_TEST_BIN_DIR) + "/" + program; }

KernelHost::KernelHost(const std::vector<std::string>& options) {
  char tmpl[] = "/tmp/qel-tools-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  std::vector<std::string> argv = {binPath("qel-kernel"), "--dir", dir_, "--persistent"};
  argv.insert(argv.end(), options.begin(), options.end());
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int quiet = open("/dev/null", O_WRONLY);  // the host's own log is not the test's
    if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    // execv takes mutable pointers and a null at the end. They point into the strings of argv,
    // which must stay unchanged until the call.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers the child
    // inherited from the test process.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (answers(dir_ + "/kernel.sock")) {
      ready_ = true;
      break;
    }
    int st;
    // A host that dies early ends the wait at once instead of using up the five seconds. It has
    // been reaped here, so pid_ is cleared to keep stop() from signalling a reused process id.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(kStep);
  }
}

// May be called by the test and again by the destructor: pid_ is -1 after the first call, so the
// second does nothing. ready_ keeps its value.
void KernelHost::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    int st;
    while (waitpid(pid_, &st, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        break;
      }
      std::this_thread::sleep_for(kStep);
    }
    pid_ = -1;
  }
}

KernelHost::~KernelHost() {
  stop();
  // dir_ is empty when mkdtemp failed. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace qeltest
