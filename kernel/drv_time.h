// drv_time.h - time and delays of the command drivers: the time count, delays, the timer
// interval the Windows 95 channels ask for, and their time slices.
#ifndef QELK_DRV_TIME_H
#define QELK_DRV_TIME_H

#include <cstddef>
#include <cstdint>

#include "owned_objects.h"
#include "qelw32_wire.h"

namespace qelk {

// Delays: served exactly up to kMaxDelayUs, never by holding the loop.  Up to kHoldMaxUs the
// reply goes at once and the caller waits out the rest (QelwReply.holdUs); longer ones are
// deferred on a timerfd and the client sleeps meanwhile.
inline constexpr uint32_t kMaxDelayUs = 1'000'000;
inline constexpr uint32_t kHoldMaxUs = 50;
static_assert(kMaxDelayUs <= int64_t{QELW_MAX_DEFER_MS} * 1000, "a deferral the clients allow for");

inline constexpr size_t kMaxIntervalsPerClient = 64;

// A finer timer interval one channel asked for, until it ends it.
struct IntervalReq {
  int32_t id = 0;
  uint64_t owner = 0;
  int32_t ms = 0;
};

// The family's objects, which the host keeps for it.
struct IntervalReqs : OwnedObjects<IntervalReq> {};

}  // namespace qelk

#endif
