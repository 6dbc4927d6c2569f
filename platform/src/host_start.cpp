// Auto-start of the kernel host, without a shell.  The child gets /dev/null for its standard
// files (a host holding a pipe of ours open would keep our reader from seeing its end), no other
// descriptor of ours, default signals and a session of its own (the terminal's ^C is not for it).
#include "host_start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "module_name.h"
#include "paths.h"

#ifndef QEL_INSTALL_BIN_DIR
#define QEL_INSTALL_BIN_DIR "/usr/local/bin"
#endif

extern char** environ;

namespace qelw {
namespace {
constexpr char kHostName[] = "qel-kernel";
constexpr char kProgramVar[] = "QEL_KERNEL_PROGRAM";
constexpr char kDaemonArg[] = "--daemon";
constexpr char kDirArg[] = "--dir";
constexpr char kNullDevice[] = "/dev/null";
constexpr int kFirstPrivateFd = 3;
constexpr int kStatusDetached = 0;
constexpr int kStatusLostRace = 2;  // another host holds the lock: ours is not needed
}  // namespace

std::string hostExecutable() {
  // A setting names the program outright: no search, so a wrong one is not papered over.
  std::string chosen = envString(kProgramVar);
  if (!chosen.empty()) return isExecutableFile(chosen) ? chosen : std::string();
  std::vector<std::string> candidates;
  // The install tree the platform library came from, wherever it was moved or unpacked.
  std::string lib = platformLibraryDir();
  if (!lib.empty()) candidates.push_back(lib + "/../bin/" + kHostName);
  std::string exe = executableDir();
  if (!exe.empty()) {
    candidates.push_back(exe + "/" + kHostName);
    candidates.push_back(exe + "/../bin/" + kHostName);
  }
  for (auto& dir : splitSearchPath(envString("PATH")))
    if (dir.front() == '/') candidates.push_back(dir + "/" + kHostName);  // relative: cwd-dependent
  candidates.push_back(std::string(QEL_INSTALL_BIN_DIR) + "/" + kHostName);
  for (auto& c : candidates)
    if (isExecutableFile(c)) return c;
  return {};
}

pid_t spawnHost(const std::string& exe, const std::string& dir) {
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&files) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&files);
    return -1;
  }
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, kNullDevice, O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, kFirstPrivateFd);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  std::string argv0 = kHostName, daemon = kDaemonArg, dirArg = kDirArg, dirValue = dir;
  char* argv[] = {argv0.data(), daemon.data(), dirArg.data(), dirValue.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &files, &attr, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

ChildState reapHost(pid_t pid) {
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return ChildState::running;
  if (r < 0) return errno == ECHILD ? ChildState::exited : ChildState::failed;  // reaped elsewhere
  if (WIFEXITED(status) &&
      (WEXITSTATUS(status) == kStatusDetached || WEXITSTATUS(status) == kStatusLostRace))
    return ChildState::exited;
  return ChildState::failed;
}

}  // namespace qelw
