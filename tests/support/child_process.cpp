// Child processes for the tool tests: piped runs, forked functions and pseudo-terminal sessions.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qeltest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kAskCursor = "\x1b[6n";
constexpr size_t kChunk = 4096;
// Longest single wait in the loops below, so that they look at their deadlines again even when the
// child is silent.
constexpr Millis kPollStep{20};

// Writing to a child that has gone must fail with EPIPE rather than kill the test process. The
// static initializer makes the call once per process.
void ignoreSigpipe() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Runs in the forked child. The entries of env are laid over the inherited environment and replace
// equal names. argv needs at least the program's path, as execv does not search PATH.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const Env& env) {
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
  _exit(127);
}

[[noreturn]] void runBody(const std::function<int()>& body) {
  const int rc = body();
  // _exit skips the stdio flush along with the parent's exit handlers, so output the body left in
  // buffers has to be written here.
  std::fflush(nullptr);
  _exit(rc);
}

void noteStatus(Outcome& o, int st) {
  o.exited = WIFEXITED(st);
  o.status = o.exited ? WEXITSTATUS(st) : WIFSIGNALED(st) ? WTERMSIG(st) : -1;
}

// Reaps pid, waiting until the deadline and killing it then.
void reap(pid_t pid, Clock::time_point deadline, Outcome& o) {
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    // With no such child to wait for there is no status to note, and the outcome stays as it was.
    if (r < 0 && errno != EINTR) return;
    if (Clock::now() >= deadline) {
      o.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    usleep(2000);
  }
  noteStatus(o, st);
}

// Feeds input and collects output of a child with piped streams until it ends or time is up.
Outcome drive(pid_t pid, int inFd, int outFd, const std::string& input, Millis limit) {
  Outcome o;
  const auto deadline = Clock::now() + limit;
  size_t sent = 0;
  // Closing at once gives the child end of file on its standard input. Otherwise the pipe is made
  // non-blocking, so that a child slow to read cannot stall the writer while its own output fills
  // up.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
  }
  bool outOpen = true;
  while (outOpen && Clock::now() < deadline) {
    pollfd p[2] = {{outFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    const int n = poll(p, inFd >= 0 ? 2 : 1, static_cast<int>(kPollStep.count()));
    if (n < 0 && errno != EINTR) break;
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char buf[kChunk];
      const ssize_t r = read(outFd, buf, sizeof buf);
      if (r > 0) o.out.append(buf, static_cast<size_t>(r));
      // Zero bytes means that the last write end is closed, which may come before the exit or
      // after it if a grandchild holds the pipe. The exit itself is left to reap.
      if (r == 0) outOpen = false;
    }
    if (inFd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = write(inFd, input.data() + sent, input.size() - sent);
      if (w > 0) sent += static_cast<size_t>(w);
      // EAGAIN only means the pipe is full for now. On other errors the rest of the input is given
      // up; after the last byte, closing tells the child that the input has ended.
      if ((w < 0 && errno != EAGAIN) || sent == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outFd);
  reap(pid, deadline, o);
  return o;
}

// Standard error goes to a memory file read after the end, so the two streams stay apart.
Outcome runWithPipes(const std::function<void()>& inChild, const std::string& input, Millis limit) {
  ignoreSigpipe();
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return Outcome{};
  // A memory file takes output without a reader, so drive has only two pipes to watch and standard
  // error cannot block the child.
  const int errFd = memfd_create("stderr", MFD_CLOEXEC);
  if (errFd < 0) return Outcome{};
  // Text still buffered at the fork would exist in both processes, and the flush in runBody would
  // print it a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(errFd, 2);
    // The child must also close its copy of in[1], or it would never see end of file on its own
    // standard input.
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    inChild();
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  Outcome o = drive(pid, in[1], out[0], input, limit);
  char buf[kChunk];
  ssize_t r;
  // The file offset is shared with the child and stands after its last write, so reading has to
  // start over from the beginning.
  lseek(errFd, 0, SEEK_SET);
  while ((r = read(errFd, buf, sizeof buf)) > 0) o.err.append(buf, static_cast<size_t>(r));
  close(errFd);
  return o;
}

}  // namespace

Outcome runPiped(const std::vector<std::string>& argv, const std::string& input, const Env& env,
                 Millis limit) {
  return runWithPipes([&] { execChild(argv, env); }, input, limit);
}

Outcome runForked(const std::function<int()>& body, const std::string& input, Millis limit) {
  return runWithPipes([&] { runBody(body); }, input, limit);
}

PtySession::PtySession(const std::vector<std::string>& argv, const Env& env, int cols, int rows) {
  start([&] { execChild(argv, env); }, cols, rows);
}

PtySession::PtySession(const std::function<int()>& body, int cols, int rows) {
  start([&] { runBody(body); }, cols, rows);
}

void PtySession::start(const std::function<void()>& inChild, int cols, int rows) {
  ignoreSigpipe();
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  std::fflush(nullptr);
  // forkpty puts the child's three standard streams on one terminal, so its errors arrive mixed
  // into out_. With cols at 0 or below no window size is passed.
  pid_ = forkpty(&master_, nullptr, nullptr, cols > 0 ? &ws : nullptr);
  if (pid_ == 0) {
    inChild();
    _exit(127);
  }
}

PtySession::~PtySession() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::type(const std::string& keys) {
  size_t sent = 0;
  while (sent < keys.size()) {
    const ssize_t w = write(master_, keys.data() + sent, keys.size() - sent);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    sent += static_cast<size_t>(w);
  }
}

// False means the terminal is finished; a wait that brings nothing still returns true.
bool PtySession::pump(Millis wait) {
  pollfd p{master_, POLLIN, 0};
  const int n = poll(&p, 1, static_cast<int>(wait.count()));
  if (n <= 0) return true;
  char buf[kChunk];
  const ssize_t r = read(master_, buf, sizeof buf);
  if (r <= 0) return false;  // EIO: the child side is closed
  out_.append(buf, static_cast<size_t>(r));
  // Answer every complete cursor query, as a terminal does.
  for (;;) {
    const size_t at = out_.find(kAskCursor, scanned_);
    if (at == std::string::npos) {
      // Steps back three bytes in case a query is split between two reads: with 100 bytes in out_,
      // the next search starts at 97. A whole query needs four, so one already answered is not
      // found again.
      scanned_ = out_.size() >= kAskCursor.size() ? out_.size() - kAskCursor.size() + 1 : 0;
      break;
    }
    scanned_ = at + kAskCursor.size();
    if (cursor_) {
      // The cursor is stored as column, row from zero, while the reply gives row, column from one:
      // a stored (4, 2) is sent as 3;5.
      type("\x1b[" + std::to_string(cursor_->second + 1) + ";" +
           std::to_string(cursor_->first + 1) + "R");
    }
  }
  return true;
}

// Text that has already arrived counts, even with a limit of zero. The result is the offset just
// past the match, which can be passed as from to look for what follows.
std::optional<size_t> PtySession::waitFor(const std::string& text, Millis limit, size_t from) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const size_t at = out_.find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (Clock::now() >= deadline) return std::nullopt;
    if (!pump(kPollStep)) {
      const size_t last = out_.find(text, from);
      return last == std::string::npos ? std::nullopt : std::optional<size_t>(last + text.size());
    }
  }
}

Outcome PtySession::finish(Millis limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline && pump(kPollStep)) {
    int st = 0;
    if (!reaped_ && waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      noteStatus(outcome_, st);
      // Output can still be waiting in the terminal after the exit, so it is drained here. pump
      // returns true when nothing is ready, hence the separate poll to end the loop.
      while (pump(Millis{0}) && Clock::now() < deadline) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
      }
      break;
    }
  }
  // Reached when the terminal closed or the time ran out before the exit was seen; reap waits for
  // whatever remains of the same deadline, then kills.
  if (!reaped_) {
    reap(pid_, deadline, outcome_);
    reaped_ = true;
  }
  outcome_.out = out_;
  return outcome_;
}

// A terminal normally turns each newline into CR LF. Dropping every CR makes its output comparable
// with piped text.
std::string withoutCr(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (c != '\r') r.push_back(c);
  return r;
}

}  // namespace qeltest
