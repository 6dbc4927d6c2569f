// The input terminal's mode, the keys read ahead, the cursor query and the restore that undoes
// the console's changes at exit, on SIGINT/SIGTERM and while the process is stopped.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "console.h"

namespace qelw::console {
namespace {

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kAskCursor = "\x1b[6n";
constexpr auto kCursorAnswerWait = std::chrono::milliseconds(500);
constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kCsi = '[';
constexpr unsigned char kCursorReportEnd = 'R';
constexpr int kRestoredSignals[] = {SIGINT, SIGTERM};

struct Tty {
  std::mutex lock;
  int keyModeUsers = 0;        // KeyMode objects alive, and the hold
  bool held = false;           // key mode kept between key tests (holdKeyMode)
  termios saved{};             // the mode before key mode
  bool restorersInstalled = false;
  bool cursorUnanswered = false;  // the terminal ignored a cursor query: do not wait again
  std::deque<unsigned char> pending;
};

Tty& tty() {
  static Tty* t = new Tty;  // never destroyed: the exit restore may run after static teardown
  return *t;
}

// Read by the signal handlers; `restoreMode` and `keysMode` are written before `modeChanged`
// is set.
termios restoreMode{};
termios keysMode{};
std::atomic<bool> modeChanged{false};
std::atomic<bool> cursorHidden{false};
std::atomic<bool> resumed{false};

// Async-signal-safe: puts back the terminal mode and the cursor.
void restoreTerminal() {
  if (modeChanged.load(std::memory_order_acquire)) tcsetattr(kStdinFd, TCSANOW, &restoreMode);
  if (cursorHidden.load(std::memory_order_acquire)) {
    [[maybe_unused]] ssize_t n = write(kStdoutFd, kShowCursor.data(), kShowCursor.size());
  }
}

void onSignal(int sig) {
  const int savedErrno = errno;
  restoreTerminal();
  // SA_RESETHAND has put back the default action; the signal is blocked until we return.
  raise(sig);
  errno = savedErrno;
}

// Async-signal-safe: sets key mode and the hidden cursor again after a continue.
void reapplyTerminal() {
  if (modeChanged.load(std::memory_order_acquire)) tcsetattr(kStdinFd, TCSANOW, &keysMode);
  if (cursorHidden.load(std::memory_order_acquire)) {
    [[maybe_unused]] ssize_t n = write(kStdoutFd, kHideCursor.data(), kHideCursor.size());
  }
}

void onStop(int sig);

void catchStop() {
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
}

// Ctrl-Z: the shell gets the terminal as it gave it, the process stops with the default
// action, and on the continue the console's modes come back and the program is told.
void onStop(int sig) {
  const int savedErrno = errno;
  restoreTerminal();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until SIGCONT
  catchStop();
  reapplyTerminal();
  resumed.store(true);
  errno = savedErrno;
}

void onExit() {
  std::fflush(stdout);  // the program's last output comes before the restore
  restoreTerminal();
  modeChanged.store(false);
  cursorHidden.store(false);
}

// Installs the exit and signal restore once; signals the program handles or ignores are left
// to it.
void installRestorers(Tty& t) {
  if (t.restorersInstalled) return;
  t.restorersInstalled = true;
  std::atexit(onExit);
  for (int sig : kRestoredSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
  struct sigaction old {};
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) catchStop();
}

// Reads fd 0 until a cursor report arrives or the time is up; other bytes become pending keys.
std::optional<Position> readCursorReport(Tty& t) {
  const auto deadline = std::chrono::steady_clock::now() + kCursorAnswerWait;
  std::string seq;  // the report read so far
  int row = 0, col = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{kStdinFd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    unsigned char c;
    const ssize_t n = read(kStdinFd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    // The report is ESC [ row ; col R; anything else was typed by the user.
    const bool fits = (seq.empty() && c == kEsc) || (seq.size() == 1 && c == kCsi) ||
                      (seq.size() >= 2 && ((c >= '0' && c <= '9') || c == ';' ||
                                           c == kCursorReportEnd));
    if (!fits) {
      for (char s : seq) t.pending.push_back(static_cast<unsigned char>(s));
      seq.clear();
      if (c == kEsc) {
        seq.push_back(static_cast<char>(c));
      } else {
        t.pending.push_back(c);
      }
      continue;
    }
    seq.push_back(static_cast<char>(c));
    if (c == kCursorReportEnd) {
      if (std::sscanf(seq.c_str() + 2, "%d;%d", &row, &col) == 2 && row > 0 && col > 0)
        return Position{col - 1, row - 1};
      for (char s : seq) t.pending.push_back(static_cast<unsigned char>(s));
      seq.clear();
    }
  }
  for (char s : seq) t.pending.push_back(static_cast<unsigned char>(s));
  return std::nullopt;
}

}  // namespace

bool writeAll(int fd, std::string_view text) {
  std::fflush(fd == kStderrFd ? stderr : stdout);
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// Enters key mode for one more user; false when fd 0 is not a terminal or refuses the mode.
bool enterKeyModeLocked(Tty& t) {
  if (t.keyModeUsers == 0) {
    termios now{};
    if (tcgetattr(kStdinFd, &now) != 0) return false;
    installRestorers(t);
    t.saved = now;
    termios keys = now;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (!modeChanged.load()) {
      restoreMode = now;
      keysMode = keys;
      modeChanged.store(true, std::memory_order_release);
    }
    if (tcsetattr(kStdinFd, TCSANOW, &keys) != 0) {
      modeChanged.store(false);
      return false;
    }
  }
  ++t.keyModeUsers;
  return true;
}

void leaveKeyModeLocked(Tty& t) {
  if (--t.keyModeUsers == 0) {
    tcsetattr(kStdinFd, TCSANOW, &t.saved);
    modeChanged.store(false);
  }
}

}  // namespace

KeyMode::KeyMode() {
  if (!isatty(kStdinFd)) return;
  Tty& t = tty();
  std::lock_guard<std::mutex> g(t.lock);
  active_ = enterKeyModeLocked(t);
}

KeyMode::~KeyMode() {
  if (!active_) return;
  Tty& t = tty();
  std::lock_guard<std::mutex> g(t.lock);
  leaveKeyModeLocked(t);
}

void holdKeyMode() {
  if (!isatty(kStdinFd)) return;
  Tty& t = tty();
  std::lock_guard<std::mutex> g(t.lock);
  if (!t.held) t.held = enterKeyModeLocked(t);
}

void releaseKeyMode() {
  Tty& t = tty();
  std::lock_guard<std::mutex> g(t.lock);
  if (!t.held) return;
  t.held = false;
  leaveKeyModeLocked(t);
}

bool pendingKey() {
  Tty& t = tty();
  std::lock_guard<std::mutex> g(t.lock);
  return !t.pending.empty();
}

std::optional<unsigned char> takePendingKey() {
  Tty& t = tty();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.pending.empty()) return std::nullopt;
  const unsigned char c = t.pending.front();
  t.pending.pop_front();
  return c;
}

void pushPendingKeyFront(unsigned char c) {
  Tty& t = tty();
  std::lock_guard<std::mutex> g(t.lock);
  t.pending.push_front(c);
}

std::optional<Position> queryCursor(int outFd) {
  if (!isatty(kStdinFd) || !isatty(outFd)) return std::nullopt;
  {
    Tty& t = tty();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.cursorUnanswered) return std::nullopt;
  }
  KeyMode keys;
  if (!keys.active() || !writeAll(outFd, kAskCursor)) return std::nullopt;
  Tty& t = tty();
  std::lock_guard<std::mutex> g(t.lock);
  auto pos = readCursorReport(t);
  if (!pos) t.cursorUnanswered = true;
  return pos;
}

void noteCursorVisible(bool visible) {
  if (!visible) {
    Tty& t = tty();
    std::lock_guard<std::mutex> g(t.lock);
    installRestorers(t);
  }
  cursorHidden.store(!visible, std::memory_order_release);
}

}  // namespace qelw::console

extern "C" {

QELW32_API BOOL WINAPI QelConsoleResumed(void) { return qelw::console::resumed.exchange(false) ? TRUE : FALSE; }

}  // extern "C"
