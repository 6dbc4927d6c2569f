// Screen calls on an output terminal: size from the terminal, cursor and fill with VT sequences.
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "console.h"

namespace qelw::console {
namespace {

// A terminal that reports no size (a fresh pseudo-terminal) counts as the VT default.
constexpr SHORT kDefaultCols = 80;
constexpr SHORT kDefaultRows = 24;
constexpr WORD kDefaultAttributes = 0x07;  // light grey on black
constexpr DWORD kDefaultCursorSize = 25;   // percent of a cell
constexpr DWORD kMaxCursorSize = 100;
constexpr std::string_view kSaveCursor = "\x1b" "7";
constexpr std::string_view kRestoreCursor = "\x1b" "8";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";

struct ScreenState {
  std::mutex lock;
  Position lastSet{0, 0};  // where the cursor was put last: the answer when the terminal gives none
  DWORD cursorSize = kDefaultCursorSize;
  bool cursorVisible = true;
};

ScreenState& screen() {
  static ScreenState* s = new ScreenState;
  return *s;
}

COORD screenSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    return COORD{kDefaultCols, kDefaultRows};
  const auto clampShort = [](unsigned v) { return static_cast<SHORT>(std::min(v, 0x7FFFu)); };
  return COORD{clampShort(ws.ws_col), clampShort(ws.ws_row)};
}

std::string moveTo(int col, int row) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

bool inside(COORD size, COORD pos) {
  return pos.X >= 0 && pos.Y >= 0 && pos.X < size.X && pos.Y < size.Y;
}

}  // namespace
}  // namespace qelw::console

using namespace qelw::console;

extern "C" {

// Buffer size (the terminal's size), cursor position, attributes and window.
QELW32_API BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE out, PCONSOLE_SCREEN_BUFFER_INFO info) {
  const auto fd = terminalOutput(out);
  if (!fd) return FALSE;
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const COORD size = screenSize(*fd);
  Position pos;
  if (auto asked = queryCursor(*fd)) {
    pos = *asked;
  } else {
    ScreenState& s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    pos = s.lastSet;
  }
  pos.col = std::clamp(pos.col, 0, size.X - 1);
  pos.row = std::clamp(pos.row, 0, size.Y - 1);
  info->dwSize = size;
  info->dwCursorPosition = COORD{static_cast<SHORT>(pos.col), static_cast<SHORT>(pos.row)};
  info->wAttributes = kDefaultAttributes;
  info->srWindow = SMALL_RECT{0, 0, static_cast<SHORT>(size.X - 1), static_cast<SHORT>(size.Y - 1)};
  info->dwMaximumWindowSize = size;
  return TRUE;
}

// Moves the cursor; a position outside the buffer fails.
QELW32_API BOOL WINAPI SetConsoleCursorPosition(HANDLE out, COORD pos) {
  const auto fd = terminalOutput(out);
  if (!fd) return FALSE;
  if (!inside(screenSize(*fd), pos)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!writeAll(*fd, moveTo(pos.X, pos.Y))) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  ScreenState& s = screen();
  std::lock_guard<std::mutex> g(s.lock);
  s.lastSet = Position{pos.X, pos.Y};
  return TRUE;
}

QELW32_API BOOL WINAPI GetConsoleCursorInfo(HANDLE out, PCONSOLE_CURSOR_INFO info) {
  if (!terminalOutput(out)) return FALSE;
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ScreenState& s = screen();
  std::lock_guard<std::mutex> g(s.lock);
  info->dwSize = s.cursorSize;
  info->bVisible = s.cursorVisible ? TRUE : FALSE;
  return TRUE;
}

// Shows or hides the cursor; a size outside 1..100 fails, as on Windows.
QELW32_API BOOL WINAPI SetConsoleCursorInfo(HANDLE out, const CONSOLE_CURSOR_INFO* info) {
  const auto fd = terminalOutput(out);
  if (!fd) return FALSE;
  if (info == nullptr || info->dwSize == 0 || info->dwSize > kMaxCursorSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool visible = info->bVisible != FALSE;
  ScreenState& s = screen();
  std::lock_guard<std::mutex> g(s.lock);
  // Note a hidden cursor before hiding it, so an interrupt in between still shows it again.
  if (!visible) noteCursorVisible(false);
  if (!writeAll(*fd, visible ? kShowCursor : kHideCursor)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (visible) noteCursorVisible(true);
  s.cursorSize = info->dwSize;
  s.cursorVisible = visible;
  return TRUE;
}

// Writes c into `length` cells from `start`, row after row, stopping at the buffer's end; the
// cursor stays where it was.
QELW32_API BOOL WINAPI FillConsoleOutputCharacterA(HANDLE out, CHAR c, DWORD length, COORD start,
                                                   LPDWORD written) {
  const auto fd = terminalOutput(out);
  if (!fd) return FALSE;
  const COORD size = screenSize(*fd);
  if (!inside(size, start)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t cells = static_cast<uint64_t>(size.X) * static_cast<uint64_t>(size.Y);
  const uint64_t first = static_cast<uint64_t>(start.Y) * static_cast<uint64_t>(size.X) +
                         static_cast<uint64_t>(start.X);
  const uint64_t count = std::min<uint64_t>(length, cells - first);
  std::string seq(kSaveCursor);
  for (uint64_t done = 0; done < count;) {
    const uint64_t cell = first + done;
    const int row = static_cast<int>(cell / static_cast<uint64_t>(size.X));
    const int col = static_cast<int>(cell % static_cast<uint64_t>(size.X));
    const uint64_t run = std::min<uint64_t>(count - done, static_cast<uint64_t>(size.X - col));
    seq += moveTo(col, row);
    seq.append(static_cast<size_t>(run), c);
    done += run;
  }
  seq += kRestoreCursor;
  if (!writeAll(*fd, seq)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (written != nullptr) *written = static_cast<DWORD>(count);
  return TRUE;
}

}  // extern "C"
