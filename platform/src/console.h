// console.h - the process's console: standard handles and the terminal behind them.
//
// Standard input and output are fds 0 and 1 (error 2) wrapped as handle-table objects that never
// close their fd.  Screen calls speak VT sequences to an output terminal; key calls put the
// input terminal in key mode (no line editing, no echo, signals kept) only while they need it.
// Whatever the console changed (key mode, a hidden cursor) is undone at exit and on
// SIGINT/SIGTERM before the signal takes its default action, and on a stop (SIGTSTP), after
// which a continue sets it again.
#ifndef QELW_CONSOLE_H
#define QELW_CONSOLE_H

#include <optional>
#include <string_view>

#include "handles.h"

namespace qelw::console {

constexpr int kStdinFd = 0;
constexpr int kStdoutFd = 1;
constexpr int kStderrFd = 2;

// A standard stream; the fd belongs to the process, not to the handle.
struct Stream : Object {
  explicit Stream(int f) : fd(f) {}
  const int fd;
};

// The fd of an output stream handle that is a terminal, else nullopt with the last error set
// (a console call on a redirected handle fails, as on Windows).
std::optional<int> terminalOutput(HANDLE h);

// Writes all of text to fd, flushing the C streams first so the order of output is kept.
bool writeAll(int fd, std::string_view text);

// Holds fd 0 in key mode for its lifetime when fd 0 is a terminal; nests across threads.
class KeyMode {
 public:
  KeyMode();
  ~KeyMode();
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Keeps key mode on between the key tests of a polling loop, so keys typed meanwhile are not
// echoed; released by the next key read, at exit and on SIGINT/SIGTERM.
void holdKeyMode();
void releaseKeyMode();

// Bytes read from fd 0 that were not meant for the reader that took them (keys typed while the
// cursor position was asked for); the key calls hand them out first.
bool pendingKey();
std::optional<unsigned char> takePendingKey();
// Gives a byte back to be read first (one read too far past a key's sequence).
void pushPendingKeyFront(unsigned char c);

// Asks the terminal where the cursor is (zero-based); nullopt when the terminal gives no
// answer in time or input and output are not both terminals.
struct Position {
  int col;
  int row;
};
std::optional<Position> queryCursor(int outFd);

// Cursor visibility as last set; the terminal cannot be asked for it.
void noteCursorVisible(bool visible);

}  // namespace qelw::console

#endif
