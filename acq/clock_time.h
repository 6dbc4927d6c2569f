// clock_time.h - the monotonic clock in nanoseconds, absolute sleeps, and UTC as ISO 8601.
#ifndef QEL_ACQ_CLOCK_TIME_H
#define QEL_ACQ_CLOCK_TIME_H

#include <cstddef>
#include <cstdint>

namespace qelacq {

inline constexpr int64_t kNsPerUs = 1000;
inline constexpr int64_t kNsPerMs = 1000000;
inline constexpr int64_t kNsPerSec = 1000000000;
inline constexpr int64_t kNever = INT64_MAX;

int64_t monotonicNs();
int64_t realtimeNs();
// Sleeps until the monotonic clock reads t (returns at once when it already does).
void sleepUntil(int64_t t);
// "2026-12-18T20:15:03.123456Z"
void formatUtc(int64_t realtimeNs, char* out, size_t size);

}  // namespace qelacq

#endif
