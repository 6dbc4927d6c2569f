// Connecting to the kernel host: its socket in the checked host directory; when nobody answers,
// start the host (unless QEL_KERNEL_AUTOSTART=0) and retry with bounded back-off.
#include "host_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "failure_reason.h"
#include "host_start.h"
#include "kernel_dir.h"
#include "paths.h"
#include "qelw32_wire.h"
#include "trace.h"

namespace qelw {
namespace {

constexpr char kAutostartVar[] = "QEL_KERNEL_AUTOSTART";
constexpr char kProgramVar[] = "QEL_KERNEL_PROGRAM";
constexpr char kAutostartOff[] = "0";
constexpr int kStartBudgetMs = 2000;
constexpr int kFirstBackoffMs = 5;
constexpr int kMaxBackoffMs = 200;
constexpr int kLauncherExitMs = 1000;  // the launcher exits once its host serves
constexpr int kReapStepMs = 5;
// A started host that finds the old one still leaving exits; another start follows after a
// pause, within the start budget.
constexpr int kRestartGapMs = 100;
constexpr long kNsPerMs = 1000000;

struct Starter {
  std::mutex lock;             // one start at a time in this process
  std::vector<pid_t> pending;  // started hosts not reaped yet
};

Starter& starter() {
  static Starter* s = new Starter;
  return *s;
}

void sleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * kNsPerMs};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// 0 and a connected socket, or the connect's errno.
int tryConnect(const sockaddr_un& addr, UniqueFd& out) {
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return errno;
  int r;
  do {
    r = connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return errno;
  out = std::move(fd);
  return 0;
}

bool nobodyAnswers(int e) { return e == ENOENT || e == ECONNREFUSED; }

DWORD connectError(int e) {
  if (nobodyAnswers(e)) return ERROR_FILE_NOT_FOUND;
  if (e == EACCES || e == EPERM) return ERROR_ACCESS_DENIED;
  if (e == EMFILE || e == ENFILE) return ERROR_TOO_MANY_OPEN_FILES;
  return ERROR_GEN_FAILURE;
}

// Notes and traces why no host could be reached in dir.
void noteUnreachable(const std::string& dir, int e) {
  QELW_TRACE(kTraceHost, "no connection in %s: %s", dir.c_str(), std::strerror(e));
  if (!nobodyAnswers(e)) noteFailure("cannot reach the kernel host in " + dir + ": " + std::strerror(e));
}

void reapPending(Starter& s) {
  std::erase_if(s.pending, [](pid_t p) { return reapHost(p) != ChildState::running; });
}

// Waits a little for a launcher that is still finishing; a host that stayed in the foreground
// is kept for reaping later.
void reapLauncher(Starter& s, pid_t pid) {
  for (int waited = 0; waited < kLauncherExitMs; waited += kReapStepMs) {
    if (reapHost(pid) != ChildState::running) return;
    sleepMs(kReapStepMs);
  }
  s.pending.push_back(pid);
}

}  // namespace

UniqueFd connectToHost(DWORD& err) {
  std::string dir = usableKernelDir(err);
  if (dir.empty()) return UniqueFd();
  std::string path = dir + "/" + QELW_SOCKET_NAME;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    noteFailure(kernelDirWords() + " refused: the path is too long for a socket");
    err = ERROR_FILENAME_EXCED_RANGE;
    return UniqueFd();
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  Starter& s = starter();
  {
    std::lock_guard<std::mutex> g(s.lock);
    reapPending(s);
  }
  UniqueFd fd;
  int e = tryConnect(addr, fd);
  if (e == 0) return fd;
  if (!nobodyAnswers(e)) {
    noteUnreachable(dir, e);
    err = connectError(e);
    return UniqueFd();
  }
  if (envString(kAutostartVar) == kAutostartOff) {
    QELW_TRACE(kTraceHost, "no host in %s and auto-start is off", dir.c_str());
    noteFailure("no kernel host running in " + dir + " and " + kAutostartVar + "=" + kAutostartOff);
    err = connectError(e);
    return UniqueFd();
  }

  std::lock_guard<std::mutex> g(s.lock);
  if ((e = tryConnect(addr, fd)) == 0) return fd;  // another thread started it meanwhile
  std::string exe = hostExecutable();
  if (exe.empty()) {
    QELW_TRACE(kTraceHost, "no qel-kernel program to start");
    std::string chosen = envString(kProgramVar);
    noteFailure("no kernel host running in " + dir + " and " +
                (chosen.empty() ? std::string("no qel-kernel program to start one")
                                : std::string(kProgramVar) + "=" + chosen + " is not a program to start one"));
    err = ERROR_FILE_NOT_FOUND;
    return UniqueFd();
  }
  QELW_TRACE(kTraceHost, "starting %s --daemon --dir %s", exe.c_str(), dir.c_str());
  pid_t pid = spawnHost(exe, dir);
  if (pid < 0) {
    noteFailure("the kernel host " + exe + " could not be started");
    err = ERROR_FILE_NOT_FOUND;
    return UniqueFd();
  }
  bool reaped = false;
  int waited = 0;
  int startedAt = 0;
  for (int backoff = kFirstBackoffMs; waited < kStartBudgetMs;
       backoff = std::min(backoff * 2, kMaxBackoffMs)) {
    sleepMs(backoff);
    waited += backoff;
    if (!reaped) {
      ChildState st = reapHost(pid);
      reaped = st != ChildState::running;
      if (st == ChildState::failed) break;  // it could not start: no use waiting
    }
    if ((e = tryConnect(addr, fd)) == 0) break;
    if (!nobodyAnswers(e)) break;
    // Our host is done starting and still nobody answers: it lost the lock to a host that was
    // leaving (its socket already gone).  Once that one has left, a new start wins.
    if (reaped && waited - startedAt >= kRestartGapMs) {
      pid = spawnHost(exe, dir);
      if (pid < 0) break;
      reaped = false;
      startedAt = waited;
      backoff = kFirstBackoffMs;
    }
  }
  if (!reaped) reapLauncher(s, pid);
  if (fd) return fd;
  if ((e = tryConnect(addr, fd)) == 0) return fd;  // a host that won the start race
  QELW_TRACE(kTraceHost, "the started host does not answer in %s", dir.c_str());
  if (nobodyAnswers(e))
    noteFailure("the kernel host " + exe + " did not start in " + dir);
  else
    noteUnreachable(dir, e);
  err = connectError(e);
  return UniqueFd();
}

}  // namespace qelw
