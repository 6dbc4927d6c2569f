// drv_time.cpp - time and delays of the command drivers: the 10 MHz time count, delays that
// spin or are deferred, the timer interval (Windows 95 channels may ask for a finer one) and
// the Windows 95 time slice of a channel.
#include <algorithm>

#include "drv_time.h"
#include "clock.h"
#include "drv_commands.h"
#include "qelw32.h"

namespace qelk {

namespace {

constexpr uint32_t kTimeCountFreq = 10'000'000;  // time count: 10 MHz
constexpr int64_t kNsPerTimeCount = kNsPerSec / kTimeCountFreq;
constexpr int32_t kDefaultIntervalMs = 10;
constexpr int32_t kMaxIntervalMs = 1000;
constexpr int32_t kMaxTimeSliceMs = 1000;

// Free-running 32-bit count of CLOCK_MONOTONIC at 10 MHz.
void getTimeCount(Call& c) {
  ComdNtdTimeCountCtb b{};
  if (!c.take(b)) return;
  b.count = static_cast<uint32_t>(static_cast<uint64_t>(c.host.now() / kNsPerTimeCount));
  b.freq = kTimeCountFreq;
  c.give(b);
}

// Completes no sooner than uSec microseconds later; the caller waits out short delays, long
// ones are deferred.
void delayUSec(Call& c) {
  ComdNtdDelayUSecCtb b{};
  if (!c.take(b)) return;
  if (b.uSec > kMaxDelayUs) return c.fail(ERROR_INVALID_PARAMETER);
  int64_t until = c.host.now() + static_cast<int64_t>(b.uSec) * kNsPerUs;
  c.give(b);
  if (b.uSec <= kHoldMaxUs)
    c.hold(until);
  else
    c.defer(until, [](Result&) {});
}

int32_t effectiveInterval(HostContext& k) {
  int32_t ms = kDefaultIntervalMs;
  for (const auto& [id, r] : k.intervals().entries()) ms = std::min(ms, r.ms);
  return ms;
}

// The current timer interval (ms): the finest one any channel asked for, else the default.
void getInterval(Call& c) {
  ComdNtdIntervalCtb b{};
  if (!c.take(b)) return;
  b.interval = effectiveInterval(c.host);
  c.give(b);
}

// Windows 95: asks for a finer timer interval until the matching end.
void beginInterval(Call& c) {
  ComdNtdIntervalCtb b{};
  if (!c.take(b)) return;
  if (b.interval < 1 || b.interval > kMaxIntervalMs) return c.fail(ERROR_INVALID_PARAMETER);
  OwnedObjects<IntervalReq>& intervals = c.host.intervals();
  if (intervals.countOf(c.client.id) >= kMaxIntervalsPerClient) return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  int32_t id = intervals.newId();
  if (id == 0) return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  intervals.add(id, c.client.id).ms = b.interval;
  b.id = id;
  c.give(b);
}

void endInterval(Call& c) {
  ComdNtdIntervalCtb b{};
  if (!c.take(b)) return;
  OwnedObjects<IntervalReq>& intervals = c.host.intervals();
  if (!intervals.owned(b.id, c.client.id)) return c.fail(ERROR_INVALID_HANDLE);
  intervals.erase(b.id);
  c.give(b);
}

// Windows 95 time slice of this channel (ms).
void getTimeSlice(Call& c) {
  ComdVxdTimeSliceCtb b{};
  if (!c.take(b)) return;
  b.time = c.client.timeSlice;
  c.give(b);
}

void setTimeSlice(Call& c) {
  ComdVxdTimeSliceCtb b{};
  if (!c.take(b)) return;
  if (b.time < 1 || b.time > kMaxTimeSliceMs) return c.fail(ERROR_INVALID_PARAMETER);
  c.client.timeSlice = b.time;
  c.give(b);
}

constexpr Command kNtdTime[] = {
    {M_NTD_CODE_GET_INTERVAL, getInterval},
    {M_NTD_CODE_GET_TIME_COUNT, getTimeCount},
    {M_NTD_CODE_DELAY_USEC, delayUSec},
};

constexpr Command kVxdTime[] = {
    {M_VXD_CODE_BEGIN_INTERVAL, beginInterval},
    {M_VXD_CODE_END_INTERVAL, endInterval},
    {M_VXD_CODE_GET_INTERVAL, getInterval},
    {M_VXD_CODE_GET_TIME_SLICE, getTimeSlice},
    {M_VXD_CODE_SET_TIME_SLICE, setTimeSlice},
    {M_VXD_CODE_GET_TIME_COUNT, getTimeCount},
};

}  // namespace

std::span<const Command> ntdTimeCommands() { return kNtdTime; }
std::span<const Command> vxdTimeCommands() { return kVxdTime; }

}  // namespace qelk
