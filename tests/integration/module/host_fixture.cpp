/*
 * Runs qel-kernel as a child in a fresh temporary directory and directs this process to it through
 * environment variables, which programs started later inherit. A host counts as started once a
 * probe connection to its socket succeeds, so start must return true before its status text or a
 * helper program that needs it is asked for. Stopping reaps the child first and then deletes its
 * directory.
 */
#include "host_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "mNtdComd.h"

extern char** environ;

namespace kqtest {

namespace {

constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(10);

pid_t spawn(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// True once the host accepts connections on its socket (it exists a moment before it listens).
bool accepting(const std::string& sock) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so with its 108 bytes on Linux a path of 107
  // characters fits and one of 108 is refused.
  if (sock.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string binDir() {
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string p = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x");
  // For /a/bin/test this gives /a/bin; the fallback ./x gives a single dot.
  return p.substr(0, p.rfind('/'));
}

bool KernelHost::start(const std::vector<std::string>& options) {
  char tmpl[] = "/tmp/qel-module-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  dir_ = tmpl;
  std::vector<std::string> args = {"--dir", dir_, "--persistent"};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = spawn(binDir() + "/qel-kernel", args);
  if (pid_ < 0) return false;
  setenv("QEL_KERNEL_DIR", dir_.c_str(), 1);
  setenv("QEL_KERNEL_AUTOSTART", "0", 1);
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  const std::string sock = dir_ + "/kernel.sock";
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepting(sock)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped here, so forgetting its pid keeps stop from signalling or
      // waiting for a process that is no longer ours.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

void KernelHost::stop() {
  // Guards kill against pid -1, which would signal every process the user may reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    // The error_code overload reports a failed removal without throwing, which matters because the
    // destructor calls stop.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string KernelHost::status() const {
  const std::string cmd = binDir() + "/qel-kernel status 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  pclose(p);
  return out;
}

int runProgram(const std::string& name, const std::vector<std::string>& args) {
  const pid_t pid = spawn(binDir() + "/" + name, args);
  if (pid < 0) return -1;
  int status = 0;
  // Death by a signal has no exit status and is reported as -1, like a failed start.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<ListedResource> listResources(int type) {
  std::vector<ListedResource> out;
  NtdInfo ch{};
  // An empty list therefore means either that the driver did not open or that it lists no entry.
  if (mInitNtdComd(&ch) != M_OK) return out;
  for (int index = 0;; ++index) {
    int id = 0, data = 0, size = 0;
    if (mNtdComdGetListResource(&ch, type, index, &id, &data, &size) < 0) break;
    out.push_back({data, size});
  }
  (void)mEndNtd(&ch);
  return out;
}

}  // namespace kqtest
