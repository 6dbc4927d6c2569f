// server.cpp - directory, lock, socket, accepting clients, idle exit and signals.
#include "server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clock.h"
#include "log.h"
#include "sim_card.h"
#include "qelw32.h"
#include "qelw32_spin.h"
#include "qelw32_wire.h"

namespace qelk {

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kGroupOtherBits = 077;
constexpr int kListenBacklog = 64;
constexpr uid_t kRootUid = 0;
constexpr int64_t kAcceptPauseNs = 100 * kNsPerMs;
// While polling the slots, the other fds (sockets, timers) are looked at this often.
constexpr int64_t kShmLoopCheckNs = 10 * kNsPerUs;
// The clock is read once in this many idle passes over the slots, not on every pass.
constexpr unsigned kPassesPerClockRead = 32;

std::string errnoText() { return strerror(errno); }

// Creates the directory (mode 0700) if needed and refuses one that is not ours or is open to
// group or others.
bool ensureDir(const std::string& dir, std::string& err) {
  if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
    err = "cannot create " + dir + ": " + errnoText();
    return false;
  }
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) {
    err = "cannot examine " + dir + ": " + errnoText();
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = dir + " is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    err = dir + " belongs to another user";
    return false;
  }
  if ((st.st_mode & kGroupOtherBits) != 0) {
    err = dir + " is open to group or others (mode must be 0700)";
    return false;
  }
  return true;
}

// The peer's program name from /proc, "?" when unknown.  Plain read(2): the host may be out of
// fds here, and a failed stream open must cost nothing but the name.
std::string programName(pid_t pid) {
  constexpr size_t kCommMax = 64;
  std::string path = "/proc/" + std::to_string(pid) + "/comm";
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buf[kCommMax];
  ssize_t n = fd ? read(fd.get(), buf, sizeof buf) : -1;
  std::string name(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (size_t nl = name.find('\n'); nl != std::string::npos) name.resize(nl);
  return name.empty() ? "?" : name;
}

// Many clients need many fds (a connection, its timer, and the slot's three): the soft limit
// goes up to the hard one, which is what the administrator allows.
void raiseFdLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == rl.rlim_max) return;
  rlim_t was = rl.rlim_cur;
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
    logMsg(LogLevel::Warning, "cannot raise the descriptor limit from %llu: %s", static_cast<unsigned long long>(was),
           errnoText().c_str());
}

// Tells a client the host cannot serve it, then lets it go.  The reply answers the open it
// sends (or has sent); the client still reads it after the connection is closed.
void refuse(int fd) {
  QelwReply r{};
  r.magic = QELW_MAGIC;
  r.error = ERROR_TOO_MANY_OPEN_FILES;
  ssize_t n = send(fd, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)n;  // a client that went away needs no answer
}

}  // namespace

// The receive buffer has one byte more than the largest packet, so an oversized one shows.
Server::Server(const Options& opts, EventLoop& loop)
    : opts_(opts), loop_(loop), kernel_(opts, loop), recvBuf_(QELW_MAX_PACKET + 1) {}

Server::~Server() {
  idle_.reset();
  acceptPause_.reset();
  conns_.clear();
  dead_.clear();
  if (listen_) {
    loop_.remove(listen_.get());
    if (!adopted_) unlink(socketPath_.c_str());  // we hold the lock: the socket is ours
  }
  if (signals_) loop_.remove(signals_.get());
}

int Server::start(std::string& err) {
  if (!loop_.ok()) {
    err = "cannot create the event loop: " + errnoText();
    return kExitError;
  }
  raiseFdLimit();
  spareFd_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  dir_ = hostDirectory(opts_);
  if (!ensureDir(dir_, err)) return kExitError;
  std::string lockPath = dir_ + "/" + QELW_LOCK_NAME;
  lock_.reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (!lock_) {
    err = "cannot open " + lockPath + ": " + errnoText();
    return kExitError;
  }
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(lock_.get(), F_SETLK, &fl) != 0) {
    err = "another kernel host runs in " + dir_;
    return kExitLockHeld;
  }
  socketPath_ = dir_ + "/" + QELW_SOCKET_NAME;
  if (adopted_) {
    // Clients look for the socket in the host directory: one elsewhere would serve nobody.
    if (sd_is_socket_unix(listen_.get(), SOCK_SEQPACKET, 1, socketPath_.c_str(), 0) <= 0) {
      err = "the passed socket is not " + socketPath_;
      return kExitError;
    }
    loop_.add(listen_.get(), EPOLLIN, [this](uint32_t) { onAccept(); });
  } else if (!listenOnSocket(err)) {
    return kExitError;
  }
  acceptPause_ = std::make_unique<Timer>(loop_, [this] { loop_.modify(listen_.get(), EPOLLIN); });
  if (opts_.idleExitSec >= 0) {
    idle_ = std::make_unique<Timer>(loop_, [this] { onIdle(); });
    armIdle();
  }
  logMsg(LogLevel::Info, "serving on %s", socketPath_.c_str());
  return kExitOk;
}

// Binds and listens on the socket path, replacing what is there: we hold the lock, so a socket
// there is a stale one of a host that died or our own of before.
bool Server::listenOnSocket(std::string& err) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof addr.sun_path) {
    err = "socket path too long: " + socketPath_;
    return false;
  }
  memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  if (listen_) loop_.remove(listen_.get());
  listen_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listen_) {
    err = "socket: " + errnoText();
    return false;
  }
  unlink(socketPath_.c_str());
  if (bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(socketPath_.c_str(), kFileMode) != 0 || listen(listen_.get(), kListenBacklog) != 0) {
    err = "cannot listen on " + socketPath_ + ": " + errnoText();
    listen_.reset();
    return false;
  }
  loop_.add(listen_.get(), EPOLLIN, [this](uint32_t) { onAccept(); });
  return true;
}

// The idle time is up.  The socket path goes before the decision: a client arriving from now
// on finds no host and starts a fresh one, instead of being accepted by a host that then
// leaves.  One that connected before is in the backlog and is served, and the host stays.
// A host that holds signals given by "set" stays: they live only in it (a replay's data came
// from the client), and an auto-started host that left would lose them unseen.
void Server::onIdle() {
  onAccept();
  if (!conns_.empty()) return;
  for (const auto& card : kernel_.bus().cards()) {
    if (const SimCard* sim = card->simulated(); sim && sim->inputsSet()) {
      logMsg(LogLevel::Info, "no clients for %d s: staying, for the signals set (qel-kernel stop ends it)",
             opts_.idleExitSec);
      return;
    }
  }
  if (adopted_) {
    // The manager keeps the socket and starts a host again for the next client.
    logMsg(LogLevel::Info, "no clients for %d s: exiting", opts_.idleExitSec);
    loop_.stop();
    return;
  }
  unlink(socketPath_.c_str());
  onAccept();
  if (!conns_.empty()) {
    std::string err;
    if (!listenOnSocket(err)) logMsg(LogLevel::Warning, "%s", err.c_str());
    return;
  }
  loop_.remove(listen_.get());
  listen_.reset();
  logMsg(LogLevel::Info, "no clients for %d s: exiting", opts_.idleExitSec);
  loop_.stop();
}

bool Server::catchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  signals_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals_) return false;
  int fd = signals_.get();
  return loop_.add(fd, EPOLLIN, [this, fd](uint32_t) {
    signalfd_siginfo si{};
    if (read(fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
      logMsg(LogLevel::Info, "signal %u: exiting", si.ssi_signo);
    loop_.stop();
  });
}

void Server::run() {
  while (!loop_.stopped()) {
    if (shmHot_)
      spinShm();
    else
      sleepOnce();
  }
  // Every connection ends here, however the host stops: each client's next call fails and each
  // open card goes back to its power-on state before the host is gone.
  conns_.clear();
  dead_.clear();
}

// Serves the slots, then polls them, and the other fds now and then, until no slot had work for
// the longest spin budget of the slots it answered since it last slept; sleeps at once when no
// such slot's client is worth spinning for, or when no CPU is free for spinning.
void Server::spinShm() {
  shmHot_ = false;
  spunNs_ = 0;
  serveShm();
  int64_t budget = 0;
  if (!crowding_.crowded(monoNs()))
    for (ShmChannel* ch : shm_) budget = std::max(budget, ch->spinBudget());
  // Nothing worth spinning for: sleepOnce looks at the slots once more after telling the
  // clients to ring, so a request that came meanwhile is still served.
  if (budget == 0) return;
  spunNs_ = budget;  // polled at least this long after the last request it served
  setShmSleeping(false);
  int64_t now = monoNs();
  int64_t lastWork = now;
  int64_t lastLoop = now;
  bool worked = false;
  for (unsigned pass = 1; !loop_.stopped(); ++pass) {
    shmHot_ = false;
    PassClock clock;
    if (serveShm(clock) || shmHot_)
      worked = true;
    else
      qelw::cpuRelax();
    if (!worked && pass % kPassesPerClockRead != 0) continue;
    now = clock.now();
    if (worked) lastWork = now;
    worked = false;
    if (now - lastLoop >= kShmLoopCheckNs) {
      loop_.runOnce(0);
      dead_.clear();
      lastLoop = now;
    }
    if (now - lastWork >= budget) break;
  }
  shmHot_ = false;
}

// Sleeps in the event loop with every slot's client told to ring; a request that came in
// before the flags were seen is served first (no lost wake-up).
void Server::sleepOnce() {
  setShmSleeping(true);
  if (serveShm()) {
    shmHot_ = true;
    return;
  }
  loop_.runOnce(-1);
  dead_.clear();
}

// One pass over the slots, at most one request each, so no client starves the others.
bool Server::serveShm(PassClock& clock) {
  bool served = false;
  for (size_t i = 0; i < shm_.size(); ++i) served = shm_[i]->serve(clock) || served;
  return served;
}

bool Server::serveShm() {
  PassClock clock;
  return serveShm(clock);
}

void Server::setShmSleeping(bool sleeps) {
  for (ShmChannel* ch : shm_) ch->setHostSleeps(sleeps, spunNs_);
}

void Server::addShm(ShmChannel* ch) {
  shm_.push_back(ch);
  shmHot_ = true;
}

void Server::removeShm(ShmChannel* ch) { std::erase(shm_, ch); }

void Server::armIdle() {
  if (!idle_) return;
  idle_->armAt(monoNs() + static_cast<int64_t>(opts_.idleExitSec) * kNsPerSec);
}

void Server::onAccept() {
  for (;;) {
    UniqueFd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      if (errno == EMFILE || errno == ENFILE) {
        if (refuseWithSpare()) continue;
        if (spareFd_) return;  // nobody else waiting
        logMsg(LogLevel::Warning, "accept: %s; pausing new connections", errnoText().c_str());
        pauseAccepting();
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        logMsg(LogLevel::Warning, "accept: %s", errnoText().c_str());
      }
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) continue;
    if (cred.uid != geteuid() && cred.uid != kRootUid) {
      logMsg(LogLevel::Warning, "refused a connection of uid %u (pid %d)", cred.uid, cred.pid);
      continue;
    }
    Client& c = kernel_.addClient(cred.pid, cred.uid, programName(cred.pid));
    int raw = fd.get();
    auto conn = std::make_unique<Connection>(*this, std::move(fd), c.id);
    if (!conn->ok()) {
      // No timer for its deferred replies: better refused now than a reply owed for ever.
      logMsg(LogLevel::Warning, "no descriptor for a timer of pid %d: refused", cred.pid);
      refuse(raw);
      conn.reset();
      continue;
    }
    conns_[raw] = std::move(conn);
    if (idle_) idle_->disarm();
  }
}

// Out of fds with a client waiting: the spare fd makes room to accept it and say so, so the
// client gets a status at once instead of waiting out its time-out in the backlog.  False when
// nobody was waiting, or the spare is gone (it could not be opened again).
bool Server::refuseWithSpare() {
  if (!spareFd_) return false;
  spareFd_.reset();
  bool refused = false;
  {
    UniqueFd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd) {
      ucred cred{};
      socklen_t len = sizeof cred;
      if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
        logMsg(LogLevel::Warning, "out of descriptors: refused pid %d", cred.pid);
      refuse(fd.get());
      refused = true;
    }
  }
  spareFd_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  return refused && spareFd_;
}

// Out of fds: stop accepting for a moment instead of spinning on the listening socket.
void Server::pauseAccepting() {
  loop_.modify(listen_.get(), 0);
  acceptPause_->armAt(monoNs() + kAcceptPauseNs);
}

void Server::closeConnection(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  // Destroyed after the current callback: it may be the one running.
  dead_.push_back(std::move(it->second));
  conns_.erase(it);
  if (conns_.empty()) armIdle();
}

void Server::dropClient(uint64_t clientId, const char* why) {
  for (auto& [fd, conn] : conns_) {
    if (conn->clientId() != clientId) continue;
    logMsg(LogLevel::Warning, "client %llu dropped: %s", static_cast<unsigned long long>(clientId), why);
    closeConnection(fd);
    return;
  }
}

}  // namespace qelk
