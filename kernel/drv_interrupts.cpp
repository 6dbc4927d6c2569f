// drv_interrupts.cpp - the command drivers' interrupt objects: creation on a bus line, the
// id-only operations, the port test and clear action, the count mask, and the delivery of a
// line's pulses to them.
#include <vector>

#include "bus.h"
#include "drv_interrupts.h"
#include "drv_commands.h"
#include "qelw32.h"

namespace qelk {

namespace {

constexpr uint32_t kWordMask = 0xFFFF;

// The caller's interrupt object `id`, or null (the call failed).
IntrObj* ownIntr(Call& c, int32_t id) {
  // An id that belongs to another connection is answered like one that does not exist.
  IntrObj* o = c.host.interrupts().owned(id, c.client.id);
  if (!o) c.fail(ERROR_INVALID_HANDLE);
  return o;
}

// Creates an interrupt object on a line; returns its id or 0 (the call then failed).
int32_t intrCreate(Call& c, int32_t line, uint32_t h) {
  if (line < 0 || line >= kBusIrqLines) {
    c.fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  OwnedObjects<IntrObj>& intrs = c.host.interrupts();
  // The limit is per connection, so one client cannot use up the objects of the others.
  if (intrs.countOf(c.client.id) >= kMaxIntrsPerClient) {
    c.fail(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UniqueFd ev;
  if (h != 0) {
    // The event is fetched before the object is added, so leaving here, with the handle still
    // needed or the call failed, leaves no half-made object behind. Handle 0 skips this and makes
    // an object without an event.
    ev = c.event(h);
    if (c.needsHandles() || c.failed()) return 0;
  }
  int32_t id = intrs.newId();
  if (id == 0) {
    c.fail(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  IntrObj& o = intrs.add(id, c.client.id);
  o.line = line;
  o.event = std::move(ev);
  return id;
}

// Only the NT block names a bus, and only bus 0 of the internal or ISA kind is accepted. When
// intrCreate returns 0, no block is given back.
void ntdIntrCreate(Call& c) {
  ComdNtdIntrptCtb b{};
  if (!c.take(b)) return;
  int32_t bus = b.para.createPara.busType;
  if ((bus != kBusInternal && bus != kBusIsa) || b.para.createPara.busNo != 0) return c.fail(ERROR_INVALID_PARAMETER);
  int32_t id = intrCreate(c, b.para.createPara.irqNo, static_cast<uint32_t>(b.para.createPara.eventHandle));
  if (id == 0) return;
  b.id = id;
  c.give(b);
}

void vxdIntrCreate(Call& c) {
  ComdVxdIntrptCtb b{};
  if (!c.take(b)) return;
  // eventHandle wins when both handles are set; with both 0 the object has no event and can only
  // be polled through its status.
  int32_t id = intrCreate(c, b.irqNo, b.eventHandle != 0 ? b.eventHandle : b.eventVxdHandle);
  if (id == 0) return;
  b.id = id;
  c.give(b);
}

// The interrupt object operations that take only an id, for both block types.
enum class IntrOp { Close, Enable, Disable, Status, ResetStatus };

// The three references are written by Status alone, so for the other operations the callers give
// their block back with these fields as they came in.
template <IntrOp Op>
void intrSimple(Call& c, int32_t id, int32_t& enabled, int32_t& status, uint32_t& count) {
  IntrObj* o = ownIntr(c, id);
  if (!o) return;
  switch (Op) {
    // o must not be used after this line.
    case IntrOp::Close: c.host.interrupts().erase(id); break;
    case IntrOp::Enable: o->enabled = true; break;
    case IntrOp::Disable: o->enabled = false; break;
    case IntrOp::Status:
      enabled = o->enabled ? 1 : 0;
      status = o->status;
      count = o->count;
      break;
    // Line, event, masks and enabled flag stay as they are. With the count back at 0, the count
    // mask starts its cycle anew.
    case IntrOp::ResetStatus:
      o->status = 0;
      o->count = 0;
      break;
  }
}

// The NT block keeps the count signed while the object counts unsigned, hence the local copy. The
// bits are kept: a count of 0xFFFFFFFF reaches the client as -1.
template <IntrOp Op>
void ntdIntr(Call& c) {
  ComdNtdIntrptCtb b{};
  if (!c.take(b)) return;
  uint32_t count = static_cast<uint32_t>(b.para.statusPara.count);
  intrSimple<Op>(c, b.id, b.para.statusPara.enabled, b.para.statusPara.status, count);
  if (c.failed()) return;
  b.para.statusPara.count = static_cast<int32_t>(count);
  c.give(b);
}

// This block's fields already have the types intrSimple wants, so they are passed directly.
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
  // Checked before anything is stored, so a refused call leaves the previous test in force. Only
  // the range is checked here; whether the owner may use the port is asked at each delivery.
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
  // Both ports are checked before the first store, so a refused call changes nothing.
  if (!validPort(in) || !validPort(out)) return c.fail(ERROR_INVALID_PARAMETER);
  o->hasClear = in != 0 || out != 0;
  o->clrIn = in;
  o->clrXor = x;
  o->clrAnd = a;
  o->clrOr = orv;
  o->clrOut = out;
}

// Count mask: the event is signalled when (count & mask) == 0 (0: every interrupt).
void intrSetCountMask(Call& c, int32_t id, uint32_t mask) {
  if (IntrObj* o = ownIntr(c, id)) o->countMask = mask;
}

// The blocks carry ports and masks as signed numbers; the cast keeps their bits, so -1 becomes the
// full mask 0xFFFFFFFF.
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

// The mask and clear requests of the Windows 95 set use ComdVxdIntrptCtb2, not the block of the
// create and id-only requests.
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

// Both tables offer the same nine operations; a new one needs an entry in each to be reached
// through both devices.
constexpr Command kNtdIntr[] = {
    {M_NTD_CODE_CREATE_INTRPT, ntdIntrCreate},
    {M_NTD_CODE_CLOSE_INTRPT, ntdIntr<IntrOp::Close>},
    {M_NTD_CODE_ENABLE_INTRPT, ntdIntr<IntrOp::Enable>},
    {M_NTD_CODE_DISABLE_INTRPT, ntdIntr<IntrOp::Disable>},
    {M_NTD_CODE_GET_STATUS_INTRPT, ntdIntr<IntrOp::Status>},
    {M_NTD_CODE_RESET_STATUS_INTRPT, ntdIntr<IntrOp::ResetStatus>},
    {M_NTD_CODE_SET_PORT_MASK_INTRPT, ntdIntrMask},
    {M_NTD_CODE_SET_COUNT_MASK_INTRPT, ntdIntrCountMask},
    {M_NTD_CODE_SET_PORT_CLEAR_INTRPT, ntdIntrClear},
};

constexpr Command kVxdIntr[] = {
    {M_VXD_CODE_CREATE_INTRPT, vxdIntrCreate},
    {M_VXD_CODE_CLOSE_INTRPT, vxdIntr<IntrOp::Close>},
    {M_VXD_CODE_ENABLE_INTRPT, vxdIntr<IntrOp::Enable>},
    {M_VXD_CODE_DISABLE_INTRPT, vxdIntr<IntrOp::Disable>},
    {M_VXD_CODE_GET_STATUS_INTRPT, vxdIntr<IntrOp::Status>},
    {M_VXD_CODE_RESET_STATUS_INTRPT, vxdIntr<IntrOp::ResetStatus>},
    {M_VXD_CODE_SET_PORT_MASK_INTRPT, vxdIntrMask},
    {M_VXD_CODE_SET_PORT_CLEAR_INTRPT, vxdIntrClear},
    {M_VXD_CODE_SET_COUNT_MASK_INTRPT, vxdIntrCountMask},
};

}  // namespace

// The tables have static storage, so the returned spans stay valid for the whole run.
std::span<const Command> ntdIntrCommands() { return kNtdIntr; }
std::span<const Command> vxdIntrCommands() { return kVxdIntr; }

// Routes a line's pulses to the enabled interrupt objects on it.
void deliverToIntrObjects(HostContext& k, int line, uint32_t pulses) {
  // Ids are gathered first and looked up again one by one, so no iterator into the table is held
  // during the port accesses and signals below.
  std::vector<int32_t> ids;
  for (const auto& [id, o] : k.interrupts().entries())
    if (o.line == line && o.enabled) ids.push_back(id);
  for (int32_t id : ids) {
    IntrObj* found = k.interrupts().find(id);
    if (!found) continue;
    IntrObj& o = *found;
    if (o.hasMask) {
      // An object whose owner may not use the test port is passed over, as is one whose test says
      // the interrupt is not ours: no count, no status, no clear, no event.
      if (!k.portAllowed(o.owner, o.maskPort)) continue;
      uint32_t v = k.bus().inWord(o.maskPort, k.now());
      // For example, 0x0013 read with xor 0x0001 and and 0x0003 gives 0x0012, then 0x0002, so the
      // interrupt is taken when chk is 0x0002.
      if (((v ^ o.maskXor) & o.maskAnd) != o.maskChk) continue;
    }
    // countMaskHit gets the count from before these pulses and their number, so it must run before
    // the addition.
    bool hit = countMaskHit(o.count, pulses, o.countMask);
    o.count += pulses;
    o.status |= kIntrStsOccurred;
    // Unlike the test above, a port the owner may not use skips only the clear action; the
    // interrupt is still counted and signalled.
    if (o.hasClear && k.portAllowed(o.owner, o.clrIn) && k.portAllowed(o.owner, o.clrOut)) {
      // For example, 0x0085 read with xor 0, and 0x00F0 and or 0x0001 writes 0x0081. The result is
      // cut to the 16 bits of a word write.
      uint32_t v = ((k.bus().inWord(o.clrIn, k.now()) ^ o.clrXor) & o.clrAnd) | o.clrOr;
      k.bus().outWord(o.clrOut, static_cast<uint16_t>(v & kWordMask), k.now());
    }
    // Signalled last, so a woken client finds count and status up to date and the clear action
    // done.
    if (hit) signalEvent(o.event);
  }
}

}  // namespace qelk
