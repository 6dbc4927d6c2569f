// mono_clock.h - the one monotonic clock of the kernel host, the recorder and the benchmarks:
// CLOCK_MONOTONIC in nanoseconds (vDSO, no system call). Internal to the build, never
// installed.
#ifndef QEL_COMMON_MONO_CLOCK_H
#define QEL_COMMON_MONO_CLOCK_H

#include <cstdint>
#include <ctime>

namespace qelsys {

inline constexpr int64_t kNsPerUs = 1000;
inline constexpr int64_t kNsPerMs = 1000 * kNsPerUs;
inline constexpr int64_t kNsPerSec = 1000 * kNsPerMs;

inline int64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

}  // namespace qelsys

#endif
