// clock.h - the host's clock: CLOCK_MONOTONIC in nanoseconds.
#ifndef QELK_CLOCK_H
#define QELK_CLOCK_H

#include <cstdint>
#include <ctime>

namespace qelk {

inline constexpr int64_t kNsPerUs = 1000;
inline constexpr int64_t kNsPerMs = 1000 * kNsPerUs;
inline constexpr int64_t kNsPerSec = 1000 * kNsPerMs;

inline int64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

}  // namespace qelk

#endif
