// drv_timers.h - the command drivers' timers: one-shot or periodic, counting expirations and
// signalling an event on each.
#ifndef QELK_DRV_TIMERS_H
#define QELK_DRV_TIMERS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "event_loop.h"
#include "owned_objects.h"
#include "protocol.h"
#include "unique_fd.h"

namespace qelk {

inline constexpr size_t kMaxTimersPerClient = 64;

struct DrvTimer {
  int32_t id = 0;
  uint64_t owner = 0;
  int32_t mode = kTimerOneShot;
  int32_t timeMs = 0;
  bool running = false;
  bool expired = false;
  uint32_t count = 0;
  UniqueFd event;
  std::unique_ptr<Timer> timer;
};

// The family's objects, which the host keeps for it.
struct DrvTimers : OwnedObjects<DrvTimer> {};

}  // namespace qelk

#endif
