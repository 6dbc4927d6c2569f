// drv_time.h - time and delays of the command drivers: the time count, delays, the timer
// interval the Windows 95 channels ask for, and their time slices.
#ifndef QELK_DRV_TIME_H
#define QELK_DRV_TIME_H

#include <cstddef>
#include <cstdint>

namespace qelk {

// Delays: served exactly up to kMaxDelayUs; up to kSpinMaxUs the host spins, longer ones are
// deferred on a timerfd so other clients are served meanwhile.
inline constexpr uint32_t kMaxDelayUs = 1'000'000;
inline constexpr uint32_t kSpinMaxUs = 50;

inline constexpr size_t kMaxIntervalsPerClient = 64;

// A finer timer interval one channel asked for, until it ends it.
struct IntervalReq {
  int32_t id = 0;
  uint64_t owner = 0;
  int32_t ms = 0;
};

}  // namespace qelk

#endif
