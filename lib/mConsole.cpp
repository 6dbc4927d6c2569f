// The console helper: a record holding the standard handles, and screen operations on them.
#include "mConsole.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps the process's standard input and output handles in a marked record and runs Win32 screen
// calls on the output handle. Initialisation stamps the mark and version after both handles are
// found; the later operations first pass the record to _mObjCheck and return its refusal
// unchanged. Ending clears the record but closes neither handle, because GetStdHandle lends
// handles that belong to the process. Out parameters are written on success and left alone on
// failure.
constexpr CHAR kBlank = ' ';

// GetStdHandle answers INVALID_HANDLE_VALUE on failure and null when the process has no such
// handle, so both count as absent.
bool missing(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

// A 16-bit console coordinate as the helper reports it.
int widen(SHORT v) { return static_cast<int>(v); }

// Values outside the 16-bit range wrap instead of being refused: -1 stays -1, 65537 becomes 1 and
// 40000 becomes -25536.
SHORT low16(int v) { return static_cast<SHORT>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

}  // namespace

extern "C" {

int mInitConsole(ConsoleInfo* hConsole) {
  std::memset(hConsole, 0, sizeof *hConsole);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (missing(in) || missing(out)) return M_ERR_OPEN;
  hConsole->hStdIn = in;
  hConsole->hStdOut = out;
  hConsole->mark = M_MARK_CONSOLE;
  hConsole->ver = M_OBJ_VERSION;
  return M_OK;
}

int mEndConsole(ConsoleInfo* hConsole) {
  if (const int rc = _mObjCheck(hConsole, M_MARK_CONSOLE); rc != M_OK) return rc;
  if (hConsole->hStdIn == nullptr || hConsole->hStdOut == nullptr) return M_ERR_NO_RESOURCE;
  std::memset(hConsole, 0, sizeof *hConsole);
  return M_OK;
}

int mCreateConsole(ConsoleInfo** hConsole_) {
  auto* rec = static_cast<ConsoleInfo*>(std::malloc(sizeof(ConsoleInfo)));
  if (rec == nullptr) return M_ERR_NO_MEMORY;
  // Whatever mInitConsole reports becomes M_ERR_INIT, and the caller's pointer is not written.
  if (mInitConsole(rec) != M_OK) {
    std::free(rec);
    return M_ERR_INIT;
  }
  *hConsole_ = rec;
  return M_OK;
}

int mDeleteConsole(ConsoleInfo* hConsole) {
  if (const int rc = _mObjCheck(hConsole, M_MARK_CONSOLE); rc != M_OK) return rc;
  if (mEndConsole(hConsole) != M_OK) return M_ERR_END;
  std::free(hConsole);
  return M_OK;
}

// The size is that of the whole screen buffer, which can be larger than the visible window.
int mConsoleGetScreenSize(ConsoleInfo* hC, int* xsize_, int* ysize_) {
  if (const int rc = _mObjCheck(hC, M_MARK_CONSOLE); rc != M_OK) return rc;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(hC->hStdOut, &info)) return M_ERR_FAIL;
  *xsize_ = widen(info.dwSize.X);
  *ysize_ = widen(info.dwSize.Y);
  return M_OK;
}

int mConsoleGetCursorPosition(ConsoleInfo* hC, int* xpos_, int* ypos_) {
  if (const int rc = _mObjCheck(hC, M_MARK_CONSOLE); rc != M_OK) return rc;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(hC->hStdOut, &info)) return M_ERR_FAIL;
  *xpos_ = widen(info.dwCursorPosition.X);
  *ypos_ = widen(info.dwCursorPosition.Y);
  return M_OK;
}

int mConsoleSetCursorPosition(ConsoleInfo* hC, int xpos, int ypos) {
  if (const int rc = _mObjCheck(hC, M_MARK_CONSOLE); rc != M_OK) return rc;
  if (!SetConsoleCursorPosition(hC->hStdOut, COORD{low16(xpos), low16(ypos)})) return M_ERR_FAIL;
  return M_OK;
}

int mConsoleGetCursorVisibility(ConsoleInfo* hC, int* flg_) {
  if (const int rc = _mObjCheck(hC, M_MARK_CONSOLE); rc != M_OK) return rc;
  CONSOLE_CURSOR_INFO info;
  if (!GetConsoleCursorInfo(hC->hStdOut, &info)) return M_ERR_FAIL;
  *flg_ = info.bVisible ? 1 : 0;
  return M_OK;
}

int mConsoleSetCursorVisibility(ConsoleInfo* hC, int flg) {
  if (const int rc = _mObjCheck(hC, M_MARK_CONSOLE); rc != M_OK) return rc;
  CONSOLE_CURSOR_INFO info;
  // SetConsoleCursorInfo sets cursor size and visibility together, so the current size is read
  // first and written back unchanged.
  if (!GetConsoleCursorInfo(hC->hStdOut, &info)) return M_ERR_FAIL;
  info.bVisible = flg != 0 ? TRUE : FALSE;
  if (!SetConsoleCursorInfo(hC->hStdOut, &info)) return M_ERR_FAIL;
  return M_OK;
}

int mConsoleClearScreen(ConsoleInfo* hC) {
  if (const int rc = _mObjCheck(hC, M_MARK_CONSOLE); rc != M_OK) return rc;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(hC->hStdOut, &info)) return M_ERR_FAIL;
  // Going through uint16_t keeps the product unsigned, and even 65535 x 65535 fits 32 bits. A
  // buffer of 80 x 300 gives 24000 cells.
  const uint32_t cells = static_cast<uint32_t>(static_cast<uint16_t>(info.dwSize.X)) *
                         static_cast<uint32_t>(static_cast<uint16_t>(info.dwSize.Y));
  DWORD written = 0;
  // The fill runs on from row to row, so one call from the origin covers the buffer. Colours and
  // the cursor position stay as they were.
  if (!FillConsoleOutputCharacterA(hC->hStdOut, kBlank, cells, COORD{0, 0}, &written))
    return M_ERR_FAIL;
  return M_OK;
}

}  // extern "C"
