// The key calls: a non-blocking key test and an unechoed key read.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console.h"

using namespace qelw::console;

namespace {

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

}  // namespace

extern "C" {

// Non-zero when a key (or the end of input) is waiting; on a terminal, key mode stays on until
// the key is read.
QELW32_API int _kbhit(void) { return pendingKey() || inputReady() ? 1 : 0; }

// The next key, unechoed, waiting for one; EOF when the input has ended.
QELW32_API int _getch(void) {
  int key = EOF;
  if (auto c = takePendingKey()) {
    key = *c;
  } else {
    KeyMode keys;
    for (;;) {
      unsigned char c;
      const ssize_t n = read(kStdinFd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n == 1) key = c;
      break;
    }
  }
  releaseKeyMode();
  return key;
}

}  // extern "C"
