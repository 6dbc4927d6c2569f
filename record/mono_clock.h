// mono_clock.h - the monotonic clock of the recorder's progress, flushes and waits.
#ifndef QEL_RECORD_MONO_CLOCK_H
#define QEL_RECORD_MONO_CLOCK_H

#include <time.h>

#include <cstdint>

namespace qelrec {

inline constexpr int64_t kNsPerMs = 1000000;
inline constexpr int64_t kNsPerSec = 1000000000;

inline int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

}  // namespace qelrec

#endif
