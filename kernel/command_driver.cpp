// command_driver.cpp - the command drivers "PXNDRV" (NT codes) and "PXVDRV.VXD" (Windows 95
// codes): one handler per control code.  Both sets share the registry, the bus, the clock and
// the timer and interrupt objects; they differ in codes and block layouts only.
//
// Objects (timers, interrupt objects, interval requests) belong to the connection that made
// them: another connection never sees them, and they go when it closes.
#include <algorithm>
#include <limits>

#include "clock.h"
#include "kernel.h"
#include "qelw32.h"

namespace qelk {

namespace {

// At this rate one tick is 1,000,000,000 / 10,000,000 = 100 ns, so the division below leaves no
// remainder.
constexpr uint32_t kTimeCountFreq = 10'000'000;  // time count: 10 MHz
constexpr int64_t kNsPerTimeCount = kNsPerSec / kTimeCountFreq;
// 24 hours is 86,400,000 ms, which still fits the signed 32-bit time field of the timer blocks.
constexpr int32_t kMaxTimerMs = 24 * 3600 * 1000;
constexpr int32_t kDefaultIntervalMs = 10;
constexpr int32_t kMaxIntervalMs = 1000;
constexpr int32_t kMaxTimeSliceMs = 1000;
// One limit serves three checks in pciAccess: the bus number, the device/function number and the
// offset into configuration space.
constexpr int kPciMax = 256;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr int32_t kPortItem = 1;      // size of a port command: one item
constexpr int32_t kPortWordBytes = 2; // ... or, for words, its width in bytes
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kWordMask = 0xFFFF;

// Next id of an object family: never 0, never reused; 0 when the id space is exhausted.
int32_t nextId(int32_t& last) {
  // Stops at the largest id instead of wrapping, since a wrapped counter could hand out an id that
  // is still in use. Callers turn the 0 into ERROR_NOT_ENOUGH_MEMORY.
  if (last == std::numeric_limits<int32_t>::max()) return 0;
  return ++last;
}

// Walks the whole map and counts the entries of one connection. The create commands compare the
// result with their per-client limit before they take an id. It fits any map whose values have an
// owner field.
template <class Map>
size_t ownedBy(const Map& m, uint64_t owner) {
  return static_cast<size_t>(std::count_if(m.begin(), m.end(), [owner](const auto& p) { return p.second.owner == owner; }));
}

// ---- version and time ----

uint32_t versionOf(const Call& c) {
  const Options& o = c.kernel.options();
  return c.client.device == DeviceKind::Vxd ? o.vxdVersion : o.ntdVersion;
}

// Answers the driver's version word.
void getVersion(Call& c) {
  NtdGetVerCtb b{};
  if (!c.take(b)) return;
  b.version = static_cast<int32_t>(versionOf(c));
  c.give(b);
}

// Free-running 32-bit count of CLOCK_MONOTONIC at 10 MHz.
void getTimeCount(Call& c) {
  ComdNtdTimeCountCtb b{};
  if (!c.take(b)) return;
  // The cast to 32 bits lets the count wrap after 2^32 ticks, about 429 seconds. An interval
  // between two counts comes out right only with unsigned 32-bit subtraction, and only if it is
  // shorter than that.
  b.count = static_cast<uint32_t>(static_cast<uint64_t>(c.kernel.now() / kNsPerTimeCount));
  b.freq = kTimeCountFreq;
  c.give(b);
}

// Completes no sooner than uSec microseconds later; short delays spin, long ones are deferred.
void delayUSec(Call& c) {
  ComdNtdDelayUSecCtb b{};
  if (!c.take(b)) return;
  if (b.uSec > kMaxDelayUs) return c.fail(ERROR_INVALID_PARAMETER);
  // The deadline is fixed before the answer is built, so that work counts towards the delay.
  // Widening to 64 bits first keeps the product from overflowing.
  int64_t until = c.kernel.now() + static_cast<int64_t>(b.uSec) * kNsPerUs;
  c.give(b);
  // The spin holds up the host's loop for its whole length, so only delays up to kSpinMaxUs may
  // take this path.
  if (b.uSec <= kSpinMaxUs) {
    while (monoNs() < until) {
    }
    return;
  }
  // The answer was already given above, so there is nothing left to do when the deadline comes.
  c.defer(until, [](Result&) {});
}

// Starts from the default and lets requests only lower it, across the requests of all connections.
// With requests of 20 and 4 ms the result is 4; with 20 alone it stays 10.
int32_t effectiveInterval(const Kernel& k) {
  int32_t ms = kDefaultIntervalMs;
  for (const auto& [id, r] : k.intervals) ms = std::min(ms, r.ms);
  return ms;
}

// The current timer interval (ms): the finest one any channel asked for, else the default.
void getInterval(Call& c) {
  ComdNtdIntervalCtb b{};
  if (!c.take(b)) return;
  b.interval = effectiveInterval(c.kernel);
  c.give(b);
}

// Windows 95: asks for a finer timer interval until the matching end.
void beginInterval(Call& c) {
  ComdNtdIntervalCtb b{};
  if (!c.take(b)) return;
  if (b.interval < 1 || b.interval > kMaxIntervalMs) return c.fail(ERROR_INVALID_PARAMETER);
  // The limit is checked before an id is taken, so a refused request uses up no id.
  if (ownedBy(c.kernel.intervals, c.client.id) >= kMaxIntervalsPerClient) return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  int32_t id = nextId(c.kernel.lastIntervalId);
  if (id == 0) return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  c.kernel.intervals[id] = IntervalReq{id, c.client.id, b.interval};
  b.id = id;
  c.give(b);
}

// An unknown id and an id of another connection give the same error, so a client can't learn which
// ids others hold. Erasing the request lets effectiveInterval rise again at once.
void endInterval(Call& c) {
  ComdNtdIntervalCtb b{};
  if (!c.take(b)) return;
  auto it = c.kernel.intervals.find(b.id);
  if (it == c.kernel.intervals.end() || it->second.owner != c.client.id) return c.fail(ERROR_INVALID_HANDLE);
  c.kernel.intervals.erase(it);
  c.give(b);
}

// Windows 95 time slice of this channel (ms).
void getTimeSlice(Call& c) {
  ComdVxdTimeSliceCtb b{};
  if (!c.take(b)) return;
  // The value is kept with the connection, so one client's setting does not show up in another's
  // answer.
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

// ---- timers ----

// The fields of a timer block common to both sets.
struct TimerIo {
  int32_t id, mode, time, status;
  // eventVxd is a second way to name the event, present only in the Windows 95 block; it is 0 for
  // NT blocks.
  uint32_t count, event, eventVxd;
};

TimerIo timerIo(const ComdNtdTimerCtb& b) { return {b.id, b.mode, b.time, b.status, b.count, b.eventHandle, 0}; }
TimerIo timerIo(const ComdVxdTimerCtb& b) { return {b.id, b.mode, b.time, b.status, b.count, b.eventHandle, b.eventVxdHandle}; }
// Only id, status and count go back. Mode, time and event handles keep what the caller sent, so
// the operations must not rely on changes to them reaching the client.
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

// Looks up a timer and checks its owner. On null the call has already failed, so callers just
// return. The pointer is good only until the entry is erased.
DrvTimer* ownTimer(Call& c, int32_t id) {
  auto it = c.kernel.timers.find(id);
  if (it == c.kernel.timers.end() || it->second.owner != c.client.id) {
    c.fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// Starts a full period from now, whatever was left of an earlier one. The 64-bit product is
// needed: 86,400,000 ms is 86,400,000,000,000 ns.
void armTimer(Kernel& k, DrvTimer& t) {
  int64_t period = static_cast<int64_t>(t.timeMs) * kNsPerMs;
  if (t.mode == kTimerPeriodic)
    t.timer->armPeriodic(period);
  else
    t.timer->armAt(k.now() + period);
}

// Zero and negative times are refused here, so armTimer never gets an empty or negative period.
bool validTimerTime(int32_t ms) { return ms >= 1 && ms <= kMaxTimerMs; }

// Creates the timer stopped; it runs only after timerStart. All checks that need no new entry come
// first, so an early return leaves nothing to undo.
void timerCreate(Call& c, TimerIo& t) {
  if ((t.mode != kTimerOneShot && t.mode != kTimerPeriodic) || !validTimerTime(t.time))
    return c.fail(ERROR_INVALID_PARAMETER);
  if (ownedBy(c.kernel.timers, c.client.id) >= kMaxTimersPerClient) return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  // The ordinary event handle wins when both are set. With neither, the timer has no event and its
  // progress shows only in its status and count.
  uint32_t h = t.event != 0 ? t.event : t.eventVxd;
  UniqueFd ev;
  if (h != 0) {
    ev = c.event(h);
    // Leaves before an id is taken or an entry is made, whether the event was refused or its
    // handle is still to come.
    if (c.needsHandles() || c.failed()) return;
  }
  int32_t id = nextId(c.kernel.lastTimerId);
  if (id == 0) return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  Kernel& k = c.kernel;
  // This creates the map entry, so a failure from here on has to erase it again.
  DrvTimer& d = k.timers[id];
  d.id = id;
  d.owner = c.client.id;
  d.mode = t.mode;
  d.timeMs = t.time;
  d.event = std::move(ev);
  // The callback keeps the id, not a pointer to the entry, and looks it up on every expiry. If the
  // entry is gone it finds nothing and returns.
  d.timer = std::make_unique<Timer>(k.loop(), [&k, id] {
    auto it = k.timers.find(id);
    if (it == k.timers.end()) return;
    DrvTimer& x = it->second;
    // One callback may stand for several expirations: after 3 of them the count grows by 3 but the
    // event is signalled once. The lower bound of 1 makes every callback count.
    uint64_t n = std::max<uint64_t>(x.timer->lastExpirations(), 1);
    x.count += static_cast<uint32_t>(n);
    x.expired = true;
    // A one-shot timer is no longer running once it fires, so a later timerSet only stores the new
    // time and does not start it again.
    if (x.mode == kTimerOneShot) x.running = false;
    Kernel::signal(x.event);
  });
  if (!d.timer->ok()) {
    k.timers.erase(id);
    return c.fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  t.id = id;
  t.status = 0;
  t.count = 0;
}

// Erasing the entry destroys its host timer and event with it. For a timer of another connection
// ownTimer has already failed the call.
void timerClose(Call& c, TimerIo& t) {
  if (ownTimer(c, t.id)) c.kernel.timers.erase(t.id);
}

// Starting a running timer restarts its period. Count and expired flag carry on from earlier runs
// until timerResetStatus clears them.
void timerStart(Call& c, TimerIo& t) {
  if (DrvTimer* d = ownTimer(c, t.id)) {
    d->running = true;
    armTimer(c.kernel, *d);
  }
}

void timerStop(Call& c, TimerIo& t) {
  if (DrvTimer* d = ownTimer(c, t.id)) {
    d->timer->disarm();
    d->running = false;
  }
}

// A running timer begins a whole new period with the new time; a stopped one uses it at its next
// start.
void timerSet(Call& c, TimerIo& t) {
  DrvTimer* d = ownTimer(c, t.id);
  if (!d) return;
  if (!validTimerTime(t.time)) return c.fail(ERROR_INVALID_PARAMETER);
  d->timeMs = t.time;
  if (d->running) armTimer(c.kernel, *d);
}

void timerStatus(Call& c, TimerIo& t) {
  if (DrvTimer* d = ownTimer(c, t.id)) {
    // The two bits are independent: a periodic timer that has fired reports both, a finished
    // one-shot only the expired bit.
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
  // The block is copied into the common TimerIo, the operation works on that, and the results are
  // copied back. This keeps the operations free of either block layout.
  Ctb b{};
  if (!c.take(b)) return;
  TimerIo t = timerIo(b);
  Op(c, t);
  // Without a finished result no block is given back, so the client never sees half-filled fields.
  if (c.failed() || c.needsHandles()) return;
  timerBack(t, b);
  c.give(b);
}

// ---- interrupt objects ----

IntrObj* ownIntr(Call& c, int32_t id) {
  auto it = c.kernel.intrs.find(id);
  if (it == c.kernel.intrs.end() || it->second.owner != c.client.id) {
    c.fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Valid until the object is erased; intrSimple must not use it after Close.
  return &it->second;
}

// Creates an interrupt object on a line; returns its id or 0 (the call then failed).
int32_t intrCreate(Call& c, int32_t line, uint32_t h) {
  if (line < 0 || line >= kBusIrqLines) {
    c.fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (ownedBy(c.kernel.intrs, c.client.id) >= kMaxIntrsPerClient) {
    c.fail(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UniqueFd ev;
  // An object without an event is allowed: it still counts interrupts, which the status command
  // reports.
  if (h != 0) {
    ev = c.event(h);
    if (c.needsHandles() || c.failed()) return 0;
  }
  int32_t id = nextId(c.kernel.lastIntrId);
  if (id == 0) {
    c.fail(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  IntrObj& o = c.kernel.intrs[id];
  o.id = id;
  o.owner = c.client.id;
  o.line = line;
  o.event = std::move(ev);
  return id;
}

// There is no lower bound to test because the value is unsigned: a negative field passed through
// u() becomes a huge number and is refused here.
bool validPort(uint32_t p) { return p <= kMaxPort; }

void ntdIntrCreate(Call& c) {
  ComdNtdIntrptCtb b{};
  if (!c.take(b)) return;
  int32_t bus = b.para.createPara.busType;
  if ((bus != kBusInternal && bus != kBusIsa) || b.para.createPara.busNo != 0) return c.fail(ERROR_INVALID_PARAMETER);
  int32_t id = intrCreate(c, b.para.createPara.irqNo, static_cast<uint32_t>(b.para.createPara.eventHandle));
  // 0 means either that the call failed or that the event handle is still needed; in both cases no
  // block may be given.
  if (id == 0) return;
  b.id = id;
  c.give(b);
}

void vxdIntrCreate(Call& c) {
  ComdVxdIntrptCtb b{};
  if (!c.take(b)) return;
  int32_t id = intrCreate(c, b.irqNo, b.eventHandle != 0 ? b.eventHandle : b.eventVxdHandle);
  if (id == 0) return;
  b.id = id;
  c.give(b);
}

// The interrupt object operations that take only an id, for both block types.
enum class IntrOp { Close, Enable, Disable, Status, ResetStatus };

// Op is fixed at compile time, so each table entry gets its own version. The three references
// point at the caller's result fields and only Status writes them; the other operations return
// those fields as they came in.
template <IntrOp Op>
void intrSimple(Call& c, int32_t id, int32_t& enabled, int32_t& status, uint32_t& count) {
  IntrObj* o = ownIntr(c, id);
  if (!o) return;
  switch (Op) {
    case IntrOp::Close: c.kernel.intrs.erase(id); break;
    case IntrOp::Enable: o->enabled = true; break;
    case IntrOp::Disable: o->enabled = false; break;
    case IntrOp::Status:
      enabled = o->enabled ? 1 : 0;
      status = o->status;
      count = o->count;
      break;
    case IntrOp::ResetStatus:
      o->status = 0;
      o->count = 0;
      break;
  }
}

template <IntrOp Op>
void ntdIntr(Call& c) {
  ComdNtdIntrptCtb b{};
  if (!c.take(b)) return;
  // The NT block holds the count as signed while intrSimple wants an unsigned reference, so it
  // goes through a local and is cast back.
  uint32_t count = static_cast<uint32_t>(b.para.statusPara.count);
  intrSimple<Op>(c, b.id, b.para.statusPara.enabled, b.para.statusPara.status, count);
  if (c.failed()) return;
  b.para.statusPara.count = static_cast<int32_t>(count);
  c.give(b);
}

template <IntrOp Op>
void vxdIntr(Call& c) {
  ComdVxdIntrptCtb b{};
  if (!c.take(b)) return;
  intrSimple<Op>(c, b.id, b.enableFlag, b.status, b.count);
  if (c.failed()) return;
  c.give(b);
}

// Port test on interrupt: ((in(port) ^ xor) & and) == chk says the interrupt is ours.  Port 0
// switches the test off.
void intrSetMask(Call& c, int32_t id, uint32_t port, uint32_t x, uint32_t a, uint32_t chk) {
  IntrObj* o = ownIntr(c, id);
  if (!o) return;
  // Only the range is checked here. Whether the client may use the port is tested at each
  // interrupt, in deliverToIntrObjects, so a later change of permission takes effect.
  if (!validPort(port)) return c.fail(ERROR_INVALID_PARAMETER);
  o->hasMask = port != 0;
  o->maskPort = port;
  o->maskXor = x;
  o->maskAnd = a;
  o->maskChk = chk;
}

// Clear action on interrupt: out(outPort, ((in(inPort) ^ xor) & and) | or).  Port 0: none.
void intrSetClear(Call& c, int32_t id, uint32_t in, uint32_t x, uint32_t a, uint32_t orv, uint32_t out) {
  IntrObj* o = ownIntr(c, id);
  if (!o) return;
  if (!validPort(in) || !validPort(out)) return c.fail(ERROR_INVALID_PARAMETER);
  // The action is off only when both ports are 0.
  o->hasClear = in != 0 || out != 0;
  o->clrIn = in;
  o->clrXor = x;
  o->clrAnd = a;
  o->clrOr = orv;
  o->clrOut = out;
}

// Count mask: the event is signalled when (count & mask) == 0 (0: every interrupt).
void intrSetCountMask(Call& c, int32_t id, uint32_t mask) {
  // The count itself is left alone, so a new mask applies to the running count. Mask 3, for
  // example, makes every fourth count a hit.
  if (IntrObj* o = ownIntr(c, id)) o->countMask = mask;
}

// Keeps the bit pattern of a signed block field, so masks with the top bit set survive: -1 becomes
// 0xFFFFFFFF.
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

void ntdIntrMask(Call& c) {
  ComdNtdIntrptCtb b{};
  if (!c.take(b)) return;
  intrSetMask(c, b.id, u(b.para.maskPara.port), u(b.para.maskPara.xorVal), u(b.para.maskPara.andVal), u(b.para.maskPara.chkVal));
  if (!c.failed()) c.give(b);
}

void ntdIntrClear(Call& c) {
  ComdNtdIntrptCtb b{};
  if (!c.take(b)) return;
  intrSetClear(c, b.id, u(b.para.clearPara.inPort), u(b.para.clearPara.xorVal), u(b.para.clearPara.andVal), u(b.para.clearPara.orVal),
               u(b.para.clearPara.outPort));
  if (!c.failed()) c.give(b);
}

void ntdIntrCountMask(Call& c) {
  ComdNtdIntrptCtb b{};
  if (!c.take(b)) return;
  intrSetCountMask(c, b.id, u(b.para.countMaskPara.countMask));
  if (!c.failed()) c.give(b);
}

void vxdIntrMask(Call& c) {
  ComdVxdIntrptCtb2 b{};
  if (!c.take(b)) return;
  intrSetMask(c, b.id, u(b.maskPort), u(b.maskXorVal), u(b.maskAndVal), u(b.maskChkVal));
  if (!c.failed()) c.give(b);
}

void vxdIntrClear(Call& c) {
  ComdVxdIntrptCtb2 b{};
  if (!c.take(b)) return;
  intrSetClear(c, b.id, u(b.clearPortIn), u(b.clearXorVal), u(b.clearAndVal), u(b.clearOrVal), u(b.clearPortOut));
  if (!c.failed()) c.give(b);
}

void vxdIntrCountMask(Call& c) {
  ComdVxdIntrptCtb2 b{};
  if (!c.take(b)) return;
  intrSetCountMask(c, b.id, u(b.countMask));
  if (!c.failed()) c.give(b);
}

// ---- ports ----

enum class Width { Byte, Word };

// Checks a port access of this client; fails the call when refused.
bool portOk(Call& c, uint32_t port) {
  // Every port command passes here before it touches the bus. The range comes first, so a port out
  // of range is an invalid parameter and not a refused access.
  if (!validPort(port)) {
    c.fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!c.kernel.portAllowed(c.client.id, port)) {
    c.fail(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

uint32_t portIn(Kernel& k, uint32_t port, Width w) {
  // The result is widened with zeros; a port that no card decodes gives 0xFF or 0xFFFF.
  return w == Width::Byte ? k.bus().inByte(port, k.now()) : k.bus().inWord(port, k.now());
}

void portOut(Kernel& k, uint32_t port, uint32_t v, Width w) {
  // Bits above the access width are dropped silently.
  if (w == Width::Byte)
    k.bus().outByte(port, static_cast<uint8_t>(v & kByteMask), k.now());
  else
    k.bus().outWord(port, static_cast<uint16_t>(v & kWordMask), k.now());
}

enum class PortOp { In, Out, OutIn, Mask };

template <PortOp Op, Width W>
void ntdPort(Call& c) {
  ComdNtdPortCtb b{};
  if (!c.take(b)) return;
  // The width comes from the control code, not from size. Byte commands take only size 1; word
  // commands take 1 (one item) or 2 (its bytes).
  bool sizeOk = b.size == kPortItem || (W == Width::Word && b.size == kPortWordBytes);
  if (!sizeOk) return c.fail(ERROR_INVALID_PARAMETER);
  if (!portOk(c, b.port)) return;
  Kernel& k = c.kernel;
  switch (Op) {
    case PortOp::In: b.indat = portIn(k, b.port, W); break;
    case PortOp::Out: portOut(k, b.port, b.outdat, W); break;
    case PortOp::OutIn:
      // The order matters: the read must come after the write to show its effect on the port.
      portOut(k, b.port, b.outdat, W);
      b.indat = portIn(k, b.port, W);
      break;
    case PortOp::Mask: {
      // With input 0x5A, xor 0xFF gives 0xA5, and 0x0F leaves 0x05, or 0x80 makes 0x85, which is
      // written back to the same port.
      uint32_t v = ((portIn(k, b.port, W) ^ b.xorval) & b.andval) | b.orval;
      portOut(k, b.port, v, W);
      // The client gets the value written, not the one read, cut to the access width because orval
      // may carry higher bits.
      b.indat = v & (W == Width::Byte ? kByteMask : kWordMask);
      break;
    }
  }
  c.give(b);
}

// Windows 95 ports: size 1 moves a byte, 2 a word.
template <PortOp Op>
void vxdPort(Call& c) {
  ComdVxdPortCtb b{};
  if (!c.take(b)) return;
  if (b.size != kPortItem && b.size != kPortWordBytes) return c.fail(ERROR_INVALID_PARAMETER);
  // This block's port is signed, so a negative one is refused before the cast.
  if (b.port < 0) return c.fail(ERROR_INVALID_PARAMETER);
  uint32_t port = static_cast<uint32_t>(b.port);
  if (!portOk(c, port)) return;
  // Unlike the NT commands, the size field alone picks the width here.
  Width w = b.size == kPortItem ? Width::Byte : Width::Word;
  if (Op == PortOp::In)
    b.data = portIn(c.kernel, port, w);
  else
    portOut(c.kernel, port, b.data, w);
  c.give(b);
}

// ---- resources ----

bool mayDelete(Call& c, uint64_t owner) {
  // Another connection of the same process may also delete, but only while the connection that
  // made the registration is still known to the kernel; otherwise the answer is no.
  if (owner == c.client.id) return true;
  Client* o = c.kernel.client(owner);
  return o && o->pid == c.client.pid;
}

void resRegister(Call& c) {
  ComdNtdResourceCtb b{};
  if (!c.take(b)) return;
  if (b.size < 0) return c.fail(ERROR_INVALID_PARAMETER);
  // The registry's outcome travels in cnt and the block is given back either way, so clients must
  // look at cnt and not just at the call's success.
  ResResult r = c.kernel.registry().add(c.client.id, b.type, b.data, b.size, b.share != 0);
  b.id = r.id;
  b.cnt = r.cnt;
  c.give(b);
}

// Only the process that made a registration may delete it.
void resDelete(Call& c) {
  ComdNtdResourceCtb b{};
  if (!c.take(b)) return;
  // The registry knows who owns the id, so the permission test is passed in and called with that
  // owner.
  ResResult r = c.kernel.registry().remove(b.id, [&c](uint64_t owner) { return mayDelete(c, owner); });
  b.cnt = r.cnt;
  c.give(b);
}

void resCheck(Call& c) {
  ComdNtdResourceCtb b{};
  if (!c.take(b)) return;
  if (b.size < 0) return c.fail(ERROR_INVALID_PARAMETER);
  ResResult r = c.kernel.registry().check(b.type, b.data, b.size);
  b.id = r.id;
  b.cnt = r.cnt;
  c.give(b);
}

// The index-th registration of a type: cnt 0 with its id, data and size; past the end a
// negative cnt with all three 0.
void resList(Call& c) {
  ComdNtdResourceCtb b{};
  if (!c.take(b)) return;
  ResResult r = c.kernel.registry().list(b.type, b.index);
  b.id = r.id;
  b.data = r.data;
  b.size = r.size;
  b.cnt = r.cnt;
  c.give(b);
}

// ---- PCI configuration and mapping: there is no PCI device and nothing to map ----

template <int Bytes, bool Write>
void pciAccess(Call& c) {
  ComdNtdPciAccsCtb b{};
  if (!c.take(b)) return;
  // The whole access must lie inside the 256 bytes: a word may start at 254 at most, a long at
  // 252.
  if (b.bus < 0 || b.bus >= kPciMax || b.devFunc < 0 || b.devFunc >= kPciMax || b.offset < 0 ||
      b.offset > kPciMax - Bytes)
    return c.fail(ERROR_INVALID_PARAMETER);
  // All ones in the access width: 0xFF for a byte, 0xFFFF for a word. Four bytes need their own
  // case, since shifting a 32-bit value by 32 is undefined. Writes succeed without any effect.
  if (!Write) b.data = Bytes == 4 ? kAllOnes : (1u << (8 * Bytes)) - 1;  // no device answers
  c.give(b);
}

template <class Ctb>
void mapRefused(Call& c) {
  Ctb b{};
  if (!c.take(b)) return;
  c.fail(ERROR_NOT_SUPPORTED);
}

// The template arguments fix block layout, operation and width per code. A new timer or interrupt
// operation needs an entry in both tables if both sets are to offer it.
constexpr Command kNtd[] = {
    {M_NTD_CODE_GET_VERSION, getVersion},
    {M_NTD_CODE_CREATE_TIMER, timerCmd<ComdNtdTimerCtb, timerCreate>},
    {M_NTD_CODE_CLOSE_TIMER, timerCmd<ComdNtdTimerCtb, timerClose>},
    {M_NTD_CODE_START_TIMER, timerCmd<ComdNtdTimerCtb, timerStart>},
    {M_NTD_CODE_STOP_TIMER, timerCmd<ComdNtdTimerCtb, timerStop>},
    {M_NTD_CODE_SET_TIMER, timerCmd<ComdNtdTimerCtb, timerSet>},
    {M_NTD_CODE_GET_STATUS_TIMER, timerCmd<ComdNtdTimerCtb, timerStatus>},
    {M_NTD_CODE_RESET_STATUS_TIMER, timerCmd<ComdNtdTimerCtb, timerResetStatus>},
    {M_NTD_CODE_CREATE_INTRPT, ntdIntrCreate},
    {M_NTD_CODE_CLOSE_INTRPT, ntdIntr<IntrOp::Close>},
    {M_NTD_CODE_ENABLE_INTRPT, ntdIntr<IntrOp::Enable>},
    {M_NTD_CODE_DISABLE_INTRPT, ntdIntr<IntrOp::Disable>},
    {M_NTD_CODE_GET_STATUS_INTRPT, ntdIntr<IntrOp::Status>},
    {M_NTD_CODE_RESET_STATUS_INTRPT, ntdIntr<IntrOp::ResetStatus>},
    {M_NTD_CODE_SET_PORT_MASK_INTRPT, ntdIntrMask},
    {M_NTD_CODE_SET_COUNT_MASK_INTRPT, ntdIntrCountMask},
    {M_NTD_CODE_SET_PORT_CLEAR_INTRPT, ntdIntrClear},
    {M_NTD_CODE_PORT_IN, ntdPort<PortOp::In, Width::Byte>},
    {M_NTD_CODE_PORT_OUT, ntdPort<PortOp::Out, Width::Byte>},
    {M_NTD_CODE_PORT_OUT_IN, ntdPort<PortOp::OutIn, Width::Byte>},
    {M_NTD_CODE_PORT_MASK, ntdPort<PortOp::Mask, Width::Byte>},
    {M_NTD_CODE_PORT_IN_WORD, ntdPort<PortOp::In, Width::Word>},
    {M_NTD_CODE_PORT_OUT_WORD, ntdPort<PortOp::Out, Width::Word>},
    {M_NTD_CODE_GET_INTERVAL, getInterval},
    {M_NTD_CODE_GET_TIME_COUNT, getTimeCount},
    {M_NTD_CODE_DELAY_USEC, delayUSec},
    {M_NTD_CODE_REGISTER_RESOURCE, resRegister},
    {M_NTD_CODE_DELETE_RESOURCE, resDelete},
    {M_NTD_CODE_CHECK_RESOURCE, resCheck},
    {M_NTD_CODE_GET_LIST_RESOURCE, resList},
    {M_NTD_CODE_READ_PCI_BYTE, pciAccess<1, false>},
    {M_NTD_CODE_READ_PCI_WORD, pciAccess<2, false>},
    {M_NTD_CODE_READ_PCI_LONG, pciAccess<4, false>},
    {M_NTD_CODE_WRITE_PCI_BYTE, pciAccess<1, true>},
    {M_NTD_CODE_WRITE_PCI_WORD, pciAccess<2, true>},
    {M_NTD_CODE_WRITE_PCI_LONG, pciAccess<4, true>},
    {M_NTD_CODE_MAP_IO_ADDR, mapRefused<ComdNtdMapAddrCtb>},
    {M_NTD_CODE_UNMAP_IO_ADDR, mapRefused<ComdNtdMapAddrCtb>},
    {M_NTD_CODE_MAP_MEM_ADDR, mapRefused<ComdNtdMapAddrCtb>},
    {M_NTD_CODE_UNMAP_MEM_ADDR, mapRefused<ComdNtdMapAddrCtb>},
};

// Only this set can begin and end intervals, yet the NT set's getInterval sees their effect,
// because both read the same list.
constexpr Command kVxd[] = {
    {M_VXD_CODE_GET_VERSION, getVersion},
    {M_VXD_CODE_CREATE_TIMER, timerCmd<ComdVxdTimerCtb, timerCreate>},
    {M_VXD_CODE_CLOSE_TIMER, timerCmd<ComdVxdTimerCtb, timerClose>},
    {M_VXD_CODE_START_TIMER, timerCmd<ComdVxdTimerCtb, timerStart>},
    {M_VXD_CODE_STOP_TIMER, timerCmd<ComdVxdTimerCtb, timerStop>},
    {M_VXD_CODE_SET_TIMER, timerCmd<ComdVxdTimerCtb, timerSet>},
    {M_VXD_CODE_GET_STATUS_TIMER, timerCmd<ComdVxdTimerCtb, timerStatus>},
    {M_VXD_CODE_RESET_STATUS_TIMER, timerCmd<ComdVxdTimerCtb, timerResetStatus>},
    {M_VXD_CODE_CREATE_INTRPT, vxdIntrCreate},
    {M_VXD_CODE_CLOSE_INTRPT, vxdIntr<IntrOp::Close>},
    {M_VXD_CODE_ENABLE_INTRPT, vxdIntr<IntrOp::Enable>},
    {M_VXD_CODE_DISABLE_INTRPT, vxdIntr<IntrOp::Disable>},
    {M_VXD_CODE_GET_STATUS_INTRPT, vxdIntr<IntrOp::Status>},
    {M_VXD_CODE_RESET_STATUS_INTRPT, vxdIntr<IntrOp::ResetStatus>},
    {M_VXD_CODE_SET_PORT_MASK_INTRPT, vxdIntrMask},
    {M_VXD_CODE_SET_PORT_CLEAR_INTRPT, vxdIntrClear},
    {M_VXD_CODE_SET_COUNT_MASK_INTRPT, vxdIntrCountMask},
    {M_VXD_CODE_PORT_IN, vxdPort<PortOp::In>},
    {M_VXD_CODE_PORT_OUT, vxdPort<PortOp::Out>},
    {M_VXD_CODE_MAP_MEMORY, mapRefused<ComdVxdMemMapCtb>},
    {M_VXD_CODE_UNMAP_MEMORY, mapRefused<ComdVxdMemMapCtb>},
    {M_VXD_CODE_BEGIN_INTERVAL, beginInterval},
    {M_VXD_CODE_END_INTERVAL, endInterval},
    {M_VXD_CODE_GET_INTERVAL, getInterval},
    {M_VXD_CODE_GET_TIME_SLICE, getTimeSlice},
    {M_VXD_CODE_SET_TIME_SLICE, setTimeSlice},
    {M_VXD_CODE_GET_TIME_COUNT, getTimeCount},
    {M_VXD_CODE_REGISTER_RESOURCE, resRegister},
    {M_VXD_CODE_DELETE_RESOURCE, resDelete},
    {M_VXD_CODE_CHECK_RESOURCE, resCheck},
    {M_VXD_CODE_GET_LIST_RESOURCE, resList},
};

}  // namespace

// The span points at a table with static lifetime, so callers may keep it.
std::span<const Command> ntdCommands() { return kNtd; }
std::span<const Command> vxdCommands() { return kVxd; }

// Routes a line's pulses to the enabled interrupt objects on it.
void deliverToIntrObjects(Kernel& k, int line, uint32_t pulses) {
  // Ids are collected first and each is looked up again below, so no iterator into the map is held
  // while port I/O and signalling run.
  std::vector<int32_t> ids;
  for (const auto& [id, o] : k.intrs)
    if (o.line == line && o.enabled) ids.push_back(id);
  for (int32_t id : ids) {
    auto it = k.intrs.find(id);
    if (it == k.intrs.end()) continue;
    IntrObj& o = it->second;
    if (o.hasMask) {
      // If the owner may not use the test port, the interrupt is neither counted nor signalled for
      // this object.
      if (!k.portAllowed(o.owner, o.maskPort)) continue;
      uint32_t v = k.bus().inWord(o.maskPort, k.now());
      // With xor 0, and 0x01, chk 0x01, a port value of 0x0003 gives 0x01 and matches, while
      // 0x0002 gives 0 and is skipped. A chk bit outside the and mask can never match.
      if (((v ^ o.maskXor) & o.maskAnd) != o.maskChk) continue;
    }
    // Must be worked out before the count moves, because the test takes the old count and the
    // number of pulses being added.
    bool hit = countMaskHit(o.count, pulses, o.countMask);
    o.count += pulses;
    o.status |= kIntrStsOccurred;
    // Permission is needed for both ports. Without it only the clear action is skipped; the
    // interrupt still counts and may signal.
    if (o.hasClear && k.portAllowed(o.owner, o.clrIn) && k.portAllowed(o.owner, o.clrOut)) {
      uint32_t v = ((k.bus().inWord(o.clrIn, k.now()) ^ o.clrXor) & o.clrAnd) | o.clrOr;
      // An interrupt this write raises is not handled inside this call: Bus::deliver is not
      // re-entered and picks it up in its next round.
      k.bus().outWord(o.clrOut, static_cast<uint16_t>(v & kWordMask), k.now());
    }
    // Signalled last, so a woken client finds count and status updated and the clear action done.
    // Several pulses give at most one signal.
    if (hit) Kernel::signal(o.event);
  }
}

}  // namespace qelk
