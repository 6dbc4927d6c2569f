// drv_timers.cpp - the command drivers' timers: create, close, start, stop, set, status and
// status reset, one operation for both command sets' blocks.
#include <algorithm>

#include "drv_timers.h"
#include "clock.h"
#include "drv_commands.h"
#include "qelw32.h"

namespace qelk {

namespace {

// Each command runs through timerCmd, which copies the caller's block into a TimerIo, runs one
// operation on it and copies the results back, so the operations know nothing of the two block
// layouts. The timers live in the host's OwnedObjects and are looked up by id and calling client.
// Creating a timer leaves it stopped; start arms it, and from then on the event loop's callback
// updates the count, expired and running fields that status reads and reset clears.
constexpr int32_t kMaxTimerMs = 24 * 3600 * 1000;

// The fields of a timer block common to both sets.
struct TimerIo {
  // A plain copy of the input fields; an operation changes the caller's block only through what
  // timerBack copies out again.
  int32_t id, mode, time, status;
  uint32_t count, event, eventVxd;
};

// This block has no second event handle, so eventVxd is 0 and timerCreate can treat both sets
// alike.
TimerIo timerIo(const ComdNtdTimerCtb& b) { return {b.id, b.mode, b.time, b.status, b.count, b.eventHandle, 0}; }
TimerIo timerIo(const ComdVxdTimerCtb& b) { return {b.id, b.mode, b.time, b.status, b.count, b.eventHandle, b.eventVxdHandle}; }
// Only id, status and count go back; mode, time and handles return to the caller as they came.
void timerBack(const TimerIo& t, ComdNtdTimerCtb& b) {
  b.id = t.id;
  b.status = t.status;
  b.count = t.count;
}
void timerBack(const TimerIo& t, ComdVxdTimerCtb& b) {
  b.id = t.id;
  b.status = t.status;
  b.count = t.count;
}

// The caller's timer `id`, or null (the call failed).
DrvTimer* ownTimer(Call& c, int32_t id) {
  DrvTimer* t = c.host.timers().owned(id, c.client.id);
  if (!t) c.fail(ERROR_INVALID_HANDLE);
  return t;
}

void armTimer(HostContext& k, DrvTimer& t) {
  // Widened before multiplying: the longest time, 86,400,000 ms, is 8.64e13 ns and would overflow
  // 32 bits.
  int64_t period = static_cast<int64_t>(t.timeMs) * kNsPerMs;
  if (t.mode == kTimerPeriodic)
    t.timer->armPeriodic(period);
  else
    t.timer->armAt(k.now() + period);
}

bool validTimerTime(int32_t ms) { return ms >= 1 && ms <= kMaxTimerMs; }

void timerCreate(Call& c, TimerIo& t) {
  if ((t.mode != kTimerOneShot && t.mode != kTimerPeriodic) || !validTimerTime(t.time))
    return c.fail(ERROR_INVALID_PARAMETER);
  OwnedObjects<DrvTimer>& timers = c.host.timers();
  if (timers.countOf(c.client.id) >= kMaxTimersPerClient) return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  // The ordinary handle wins when both are given. With both 0 the timer has no event and its
  // expirations show only in the status.
  uint32_t h = t.event != 0 ? t.event : t.eventVxd;
  UniqueFd ev;
  if (h != 0) {
    ev = c.event(h);
    // Leaves before an id is taken or an object added, so a call that stops here leaves no
    // half-made timer.
    if (c.needsHandles() || c.failed()) return;
  }
  int32_t id = timers.newId();
  if (id == 0) return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  HostContext& k = c.host;
  DrvTimer& d = timers.add(id, c.client.id);
  d.mode = t.mode;
  d.timeMs = t.time;
  d.event = std::move(ev);
  // The callback holds the id, not a pointer, and looks the timer up anew on each expiry.
  d.timer = std::make_unique<Timer>(k.loop(), [&k, id] {
    DrvTimer* found = k.timers().find(id);
    if (!found) return;
    DrvTimer& x = *found;
    // Periods that ran out before the loop got here are counted together, yet signalled once:
    // three missed periods add 3 to count.
    uint64_t n = std::max<uint64_t>(x.timer->lastExpirations(), 1);
    x.count += static_cast<uint32_t>(n);
    x.expired = true;
    // A finished one-shot must not look running, or a later timerSet would arm it again.
    if (x.mode == kTimerOneShot) x.running = false;
    signalEvent(x.event);
  });
  if (!d.timer->ok()) {
    // The object was added before its Timer could be made, so it is taken out again and does not
    // use up the client's quota.
    timers.erase(id);
    return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  t.id = id;
  t.status = 0;
  t.count = 0;
}

void timerClose(Call& c, TimerIo& t) {
  // Erasing the object destroys its Timer, which cancels a pending expiry.
  if (ownTimer(c, t.id)) c.host.timers().erase(t.id);
}

void timerStart(Call& c, TimerIo& t) {
  if (DrvTimer* d = ownTimer(c, t.id)) {
    // Starting a running timer begins its full period again; count and expired keep their values.
    d->running = true;
    armTimer(c.host, *d);
  }
}

void timerStop(Call& c, TimerIo& t) {
  if (DrvTimer* d = ownTimer(c, t.id)) {
    d->timer->disarm();
    d->running = false;
  }
}

void timerSet(Call& c, TimerIo& t) {
  DrvTimer* d = ownTimer(c, t.id);
  if (!d) return;
  if (!validTimerTime(t.time)) return c.fail(ERROR_INVALID_PARAMETER);
  d->timeMs = t.time;
  // A running timer restarts with the new time counted from now; a stopped one only stores it for
  // the next start.
  if (d->running) armTimer(c.host, *d);
}

void timerStatus(Call& c, TimerIo& t) {
  if (DrvTimer* d = ownTimer(c, t.id)) {
    t.status = (d->running ? kTimerStsRunning : 0) | (d->expired ? kTimerStsExpired : 0);
    t.count = d->count;
  }
}

void timerResetStatus(Call& c, TimerIo& t) {
  if (DrvTimer* d = ownTimer(c, t.id)) {
    d->count = 0;
    d->expired = false;
  }
}

// Wraps a timer operation for one block type.
template <class Ctb, void (*Op)(Call&, TimerIo&)>
void timerCmd(Call& c) {
  Ctb b{};
  if (!c.take(b)) return;
  TimerIo t = timerIo(b);
  Op(c, t);
  // No block is given back here: the call has either failed or still waits for handles.
  if (c.failed() || c.needsHandles()) return;
  timerBack(t, b);
  c.give(b);
}

constexpr Command kNtdTimer[] = {
    {M_NTD_CODE_CREATE_TIMER, timerCmd<ComdNtdTimerCtb, timerCreate>},
    {M_NTD_CODE_CLOSE_TIMER, timerCmd<ComdNtdTimerCtb, timerClose>},
    {M_NTD_CODE_START_TIMER, timerCmd<ComdNtdTimerCtb, timerStart>},
    {M_NTD_CODE_STOP_TIMER, timerCmd<ComdNtdTimerCtb, timerStop>},
    {M_NTD_CODE_SET_TIMER, timerCmd<ComdNtdTimerCtb, timerSet>},
    {M_NTD_CODE_GET_STATUS_TIMER, timerCmd<ComdNtdTimerCtb, timerStatus>},
    {M_NTD_CODE_RESET_STATUS_TIMER, timerCmd<ComdNtdTimerCtb, timerResetStatus>},
};

constexpr Command kVxdTimer[] = {
    {M_VXD_CODE_CREATE_TIMER, timerCmd<ComdVxdTimerCtb, timerCreate>},
    {M_VXD_CODE_CLOSE_TIMER, timerCmd<ComdVxdTimerCtb, timerClose>},
    {M_VXD_CODE_START_TIMER, timerCmd<ComdVxdTimerCtb, timerStart>},
    {M_VXD_CODE_STOP_TIMER, timerCmd<ComdVxdTimerCtb, timerStop>},
    {M_VXD_CODE_SET_TIMER, timerCmd<ComdVxdTimerCtb, timerSet>},
    {M_VXD_CODE_GET_STATUS_TIMER, timerCmd<ComdVxdTimerCtb, timerStatus>},
    {M_VXD_CODE_RESET_STATUS_TIMER, timerCmd<ComdVxdTimerCtb, timerResetStatus>},
};

}  // namespace

std::span<const Command> ntdTimerCommands() { return kNtdTimer; }
std::span<const Command> vxdTimerCommands() { return kVxdTimer; }

}  // namespace qelk
