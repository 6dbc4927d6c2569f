// Sleep and GetTickCount on CLOCK_MONOTONIC.
#include <sched.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "qelw32.h"

namespace {
// Converts between Win32 millisecond counts and the seconds and nanoseconds of timespec.
constexpr uint64_t kMsPerSec = 1000;
constexpr uint64_t kNsPerMs = 1000000;
}  // namespace

extern "C" {

QELW32_API void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // pause returns after a signal handler has run, hence the loop.
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  // 2500 ms becomes 2 s and 500000000 ns.
  timespec left{static_cast<time_t>(milliseconds / kMsPerSec),
                static_cast<long>(milliseconds % kMsPerSec * kNsPerMs)};
  // An interrupted nanosleep stores the remaining time in left, so signals do not restart the full
  // wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Milliseconds since an arbitrary start, wrapping at 2^32 like Win32's.
QELW32_API DWORD WINAPI GetTickCount(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * kMsPerSec +
                            static_cast<uint64_t>(ts.tv_nsec) / kNsPerMs);
}

}  // extern "C"
