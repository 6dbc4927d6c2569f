// The key calls: a non-blocking key test, a key wait with a time-out and an unechoed key read
// that takes a key's whole escape sequence.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "console.h"

using namespace qelw::console;

namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr int kExtendedPrefix = 0xE0;  // cursor and editing keys
constexpr int kFunctionPrefix = 0x00;  // F1..F10
// A terminal sends a key's sequence in one write: a byte that has not come after this long
// belongs to the next key press.
constexpr int kSequenceGapMs = 30;
constexpr size_t kMaxSequence = 16;

// The scan code still owed after a prefix (-1: none).
std::atomic<int> owedScanCode{-1};

// Waits up to timeoutMs for fd 0 to be readable (or ended); true when it is.
bool inputReadyWithin(int timeoutMs) {
  pollfd p{kStdinFd, POLLIN, 0};
  const int r = poll(&p, 1, timeoutMs);
  return r > 0;
}

// True when a read of fd 0 would not block: a key waits, or the input has ended (so a program
// polling for a key is not held for ever by a closed input).
bool inputReady() {
  holdKeyMode();  // typed keys become readable only outside line mode, and must not echo
  for (;;) {
    pollfd p{kStdinFd, POLLIN, 0};
    const int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    return r != 0;
  }
}

// One byte of input: a byte read ahead first, else fd 0, waiting at most waitMs (-1: for
// ever).  Nothing when the time ran out or the input ended.
std::optional<unsigned char> nextByte(int waitMs) {
  if (auto c = takePendingKey()) return c;
  for (;;) {
    if (waitMs >= 0 && !inputReadyWithin(waitMs)) return std::nullopt;
    unsigned char c;
    const ssize_t n = read(kStdinFd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) return c;
    return std::nullopt;
  }
}

struct KeyCode {
  int prefix;
  int scan;
};

// A CSI or SS3 sequence's final byte (and its number, for "ESC [ n ~") as a Windows key.
std::optional<KeyCode> keyOf(unsigned char final, int number) {
  struct Letter {
    unsigned char final;
    KeyCode key;
  };
  static constexpr Letter kLetters[] = {
      {'A', {kExtendedPrefix, 0x48}}, {'B', {kExtendedPrefix, 0x50}}, {'C', {kExtendedPrefix, 0x4D}},
      {'D', {kExtendedPrefix, 0x4B}}, {'H', {kExtendedPrefix, 0x47}}, {'F', {kExtendedPrefix, 0x4F}},
      {'P', {kFunctionPrefix, 0x3B}}, {'Q', {kFunctionPrefix, 0x3C}}, {'R', {kFunctionPrefix, 0x3D}},
      {'S', {kFunctionPrefix, 0x3E}},
  };
  struct Numbered {
    int number;
    KeyCode key;
  };
  static constexpr Numbered kNumbered[] = {
      {1, {kExtendedPrefix, 0x47}},  {2, {kExtendedPrefix, 0x52}},  {3, {kExtendedPrefix, 0x53}},
      {4, {kExtendedPrefix, 0x4F}},  {5, {kExtendedPrefix, 0x49}},  {6, {kExtendedPrefix, 0x51}},
      {7, {kExtendedPrefix, 0x47}},  {8, {kExtendedPrefix, 0x4F}},  {11, {kFunctionPrefix, 0x3B}},
      {12, {kFunctionPrefix, 0x3C}}, {13, {kFunctionPrefix, 0x3D}}, {14, {kFunctionPrefix, 0x3E}},
      {15, {kFunctionPrefix, 0x3F}}, {17, {kFunctionPrefix, 0x40}}, {18, {kFunctionPrefix, 0x41}},
      {19, {kFunctionPrefix, 0x42}}, {20, {kFunctionPrefix, 0x43}}, {21, {kFunctionPrefix, 0x44}},
      {23, {kExtendedPrefix, 0x85}}, {24, {kExtendedPrefix, 0x86}},
  };
  if (final == '~') {
    for (const Numbered& n : kNumbered)
      if (n.number == number) return n.key;
    return std::nullopt;
  }
  for (const Letter& l : kLetters)
    if (l.final == final) return l.key;
  return std::nullopt;
}

// After an ESC: the rest of its sequence, read whole, as one key.  A lone ESC stays ESC; a
// byte after it that starts no sequence is the next key press.
int readEscapeKey() {
  std::optional<unsigned char> intro = nextByte(kSequenceGapMs);
  if (!intro) return kEsc;
  if (*intro != '[' && *intro != 'O') {
    pushPendingKeyFront(*intro);
    return kEsc;
  }
  // Parameters and intermediates (0x20..0x3F), then the final byte (0x40..0x7E).
  int number = 0;
  bool firstParameter = true;
  for (size_t i = 0; i < kMaxSequence; ++i) {
    std::optional<unsigned char> c = nextByte(kSequenceGapMs);
    if (!c) return kEsc;  // cut short: what came is consumed with the ESC
    if (*c >= '0' && *c <= '9' && firstParameter) number = number * 10 + (*c - '0');
    if (*c == ';') firstParameter = false;
    if (*c >= 0x40 && *c <= 0x7E) {
      std::optional<KeyCode> key = keyOf(*c, number);
      if (!key) return kEsc;
      owedScanCode = key->scan;
      return key->prefix;
    }
    if (*c < 0x20 || *c > 0x3F) return kEsc;  // not a sequence after all
  }
  return kEsc;
}

}  // namespace

extern "C" {

// Non-zero when a key (or the end of input) is waiting; on a terminal, key mode stays on until
// the key is read.
QELW32_API int _kbhit(void) { return owedScanCode.load() >= 0 || pendingKey() || inputReady() ? 1 : 0; }

QELW32_API int WINAPI QelConsoleWaitKey(DWORD milliseconds) {
  if (_kbhit()) return 1;
  const int waitMs = milliseconds > 0x7FFFFFFFu ? -1 : static_cast<int>(milliseconds);
  return inputReadyWithin(waitMs) ? 1 : 0;
}

// The next key, unechoed, waiting for one; EOF when the input has ended.
QELW32_API int _getch(void) {
  if (const int owed = owedScanCode.exchange(-1); owed >= 0) return owed;
  int key = EOF;
  {
    KeyMode keys;
    if (std::optional<unsigned char> c = nextByte(-1)) key = *c == kEsc ? readEscapeKey() : *c;
  }
  releaseKeyMode();
  return key;
}

}  // extern "C"
