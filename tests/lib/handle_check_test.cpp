// The handle check every client call starts with: its order (null, mark, version, then unit type
// and unit version), the version rule, _mObjGetLastError, and that a refused call neither calls
// a slot nor writes through a result pointer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "fake_records.h"

namespace qeltest {
namespace {

// Checks that a client call rejects a bad handle before doing anything else. The main test crosses
// the call table with the table of spoiled records: for each pair that applies it copies a valid
// record, spoils the copy, invokes the call and compares the returned code, the slot log and the
// result targets. The kind links a call to its valid record and decides which spoils apply. Later
// tests cover a second handle, a null handler and hand-built records given straight to the check
// functions. The slot log is shared, so it is cleared before the calls under test.
enum class Kind { Driver, Card, Unit, Ain, Aout, Clock, Hint };

// Result targets, filled with a pattern before each call and compared after it.
struct Outs {
  void* p;
  UnitInfo* u;
  CardInfo* c;
  unsigned a;
  unsigned b;
  int i;
  int j;
  uint32_t m;
  unsigned short s;
  // Four words, to match the count of 4 that the _mAinRead and _mAoutWrite rows pass with it.
  unsigned short buf[4];
};

// One row of the call table. The function takes a void* handle so that driver, card and unit calls
// fit one signature; the other arguments are fixed inside it, and result pointers go to Outs.
struct CheckedCall {
  const char* call;
  Kind kind;
  std::function<int(void* h, Outs& o)> invoke;
};

// A non-null handler for the plain mHintAttachHandler row, so that its refusal cannot come from
// the null-handler rule.
int testHandler() { return 0; }

// These casts leave a null pointer null, so the null-handle spoil reaches the call as a null
// handle of the right type.
DriverInfo* drv(void* h) { return static_cast<DriverInfo*>(h); }
CardInfo* card(void* h) { return static_cast<CardInfo*>(h); }
UnitInfo* unit(void* h) { return static_cast<UnitInfo*>(h); }

// The attach and detach rows pass the same handle twice, so both operands are spoiled together;
// the second one is tested apart in AttachAndDetachCheckTheSecondDriverToo. mHintAttachHandler has
// an extra row with a null handler: a spoiled handle must still give the handle's code, not the
// M_ERR_RANGE that a valid handle gives.
const std::vector<CheckedCall>& checkedCalls() {
  static const std::vector<CheckedCall> calls = {
      {"mDriverOpen", Kind::Driver,
       [](void* h, Outs&) { return mDriverOpen(drv(h), 0x300, 0, 5, 0); }},
      {"mDriverClose", Kind::Driver, [](void* h, Outs&) { return mDriverClose(drv(h)); }},
      {"mDriverConfig", Kind::Driver, [](void* h, Outs&) { return mDriverConfig(drv(h), 1, 2); }},
      {"mDriverGetConfig", Kind::Driver,
       [](void* h, Outs& o) { return mDriverGetConfig(drv(h), 1, &o.i); }},
      {"mDriverAttachDriver", Kind::Driver,
       [](void* h, Outs&) { return mDriverAttachDriver(drv(h), drv(h)); }},
      {"mDriverDetachDriver", Kind::Driver,
       [](void* h, Outs&) { return mDriverDetachDriver(drv(h), drv(h)); }},
      {"mDriverGetCard", Kind::Driver,
       [](void* h, Outs& o) { return mDriverGetCard(drv(h), &o.c); }},
      {"mDriverGetStatus", Kind::Driver,
       [](void* h, Outs& o) { return mDriverGetStatus(drv(h), &o.a); }},
      {"mDriverGetMode", Kind::Driver,
       [](void* h, Outs& o) { return mDriverGetMode(drv(h), &o.a); }},
      {"mCloseDriver", Kind::Driver, [](void* h, Outs&) { return mCloseDriver(drv(h)); }},
      {"mCardReset", Kind::Card, [](void* h, Outs&) { return mCardReset(card(h)); }},
      {"mCardOpen", Kind::Card, [](void* h, Outs&) { return mCardOpen(card(h), 0); }},
      {"mCardClose", Kind::Card, [](void* h, Outs&) { return mCardClose(card(h), 0); }},
      {"mCardControl", Kind::Card, [](void* h, Outs&) { return mCardControl(card(h), 0); }},
      {"_mCardGetOwnerDriver", Kind::Card,
       [](void* h, Outs& o) { return _mCardGetOwnerDriver(card(h), &o.p); }},
      {"mCardGetUnitCount", Kind::Card,
       [](void* h, Outs& o) { return mCardGetUnitCount(card(h), &o.i); }},
      {"mCardGetStatus", Kind::Card,
       [](void* h, Outs& o) { return mCardGetStatus(card(h), &o.a); }},
      {"mCardGetMode", Kind::Card, [](void* h, Outs& o) { return mCardGetMode(card(h), &o.a); }},
      {"mCardGetIoRes", Kind::Card,
       [](void* h, Outs& o) { return mCardGetIoRes(card(h), 0, &o.a, &o.i); }},
      {"mCardGetMemRes", Kind::Card,
       [](void* h, Outs& o) { return mCardGetMemRes(card(h), 0, &o.m, &o.i); }},
      {"mCardGetIrqRes", Kind::Card,
       [](void* h, Outs& o) { return mCardGetIrqRes(card(h), 0, &o.i); }},
      {"mCardGetDmaRes", Kind::Card,
       [](void* h, Outs& o) { return mCardGetDmaRes(card(h), 0, &o.i); }},
      {"mCardGetUnit", Kind::Card,
       [](void* h, Outs& o) { return mCardGetUnit(card(h), M_UNIT_AIN, 1, &o.u); }},
      {"mCardGetUnitList", Kind::Card,
       [](void* h, Outs& o) { return mCardGetUnitList(card(h), 0, &o.u); }},
      {"mUnitReset", Kind::Unit, [](void* h, Outs&) { return mUnitReset(unit(h)); }},
      {"mUnitOpen", Kind::Unit, [](void* h, Outs&) { return mUnitOpen(unit(h), 0); }},
      {"mUnitClose", Kind::Unit, [](void* h, Outs&) { return mUnitClose(unit(h), 0); }},
      {"mUnitControl", Kind::Unit, [](void* h, Outs&) { return mUnitControl(unit(h), 0); }},
      {"mUnitGetOwnerCard", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetOwnerCard(unit(h), &o.p); }},
      {"mUnitGetUpperUnit", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetUpperUnit(unit(h), &o.u); }},
      {"mUnitGetSubUnitCount", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetSubUnitCount(unit(h), &o.i); }},
      {"mUnitGetStatus", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetStatus(unit(h), &o.a); }},
      {"mUnitGetMode", Kind::Unit, [](void* h, Outs& o) { return mUnitGetMode(unit(h), &o.a); }},
      {"mUnitGetIoRes", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetIoRes(unit(h), &o.a, &o.i); }},
      {"mUnitGetMemRes", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetMemRes(unit(h), &o.m, &o.i); }},
      {"mUnitGetIrqRes", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetIrqRes(unit(h), &o.i); }},
      {"mUnitGetDmaRes", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetDmaRes(unit(h), &o.i); }},
      {"mUnitGetSubUnit", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetSubUnit(unit(h), M_UNIT_AIN, 1, &o.u); }},
      {"mUnitGetSubUnitList", Kind::Unit,
       [](void* h, Outs& o) { return mUnitGetSubUnitList(unit(h), 0, &o.u); }},
      {"mAinEnable", Kind::Ain, [](void* h, Outs&) { return mAinEnable(unit(h)); }},
      {"mAinDisable", Kind::Ain, [](void* h, Outs&) { return mAinDisable(unit(h)); }},
      {"mAinReset", Kind::Ain, [](void* h, Outs&) { return mAinReset(unit(h)); }},
      {"_mAinGet", Kind::Ain, [](void* h, Outs& o) { return _mAinGet(unit(h), &o.s); }},
      {"_mAinRead", Kind::Ain, [](void* h, Outs& o) { return _mAinRead(unit(h), 4, o.buf); }},
      {"mAinSelectChannel", Kind::Ain,
       [](void* h, Outs&) { return mAinSelectChannel(unit(h), 0, 1); }},
      {"mAinSetTimeOut", Kind::Ain, [](void* h, Outs&) { return mAinSetTimeOut(unit(h), 1); }},
      {"mAinSetGain", Kind::Ain, [](void* h, Outs&) { return mAinSetGain(unit(h), 1); }},
      {"mAinSetRange", Kind::Ain, [](void* h, Outs&) { return mAinSetRange(unit(h), 0, 1); }},
      {"mAinSetBufferLimit", Kind::Ain,
       [](void* h, Outs&) { return mAinSetBufferLimit(unit(h), 1); }},
      {"mAinTrigger", Kind::Ain, [](void* h, Outs&) { return mAinTrigger(unit(h)); }},
      {"mAinGetSelectChannel", Kind::Ain,
       [](void* h, Outs& o) { return mAinGetSelectChannel(unit(h), &o.i, &o.j); }},
      {"mAinGetCurChannel", Kind::Ain,
       [](void* h, Outs& o) { return mAinGetCurChannel(unit(h), &o.i); }},
      {"mAinGetChannelCount", Kind::Ain,
       [](void* h, Outs& o) { return mAinGetChannelCount(unit(h), &o.i); }},
      {"mAinGetTimeOut", Kind::Ain, [](void* h, Outs& o) { return mAinGetTimeOut(unit(h), &o.a); }},
      {"mAinGetGain", Kind::Ain, [](void* h, Outs& o) { return mAinGetGain(unit(h), &o.i); }},
      {"mAinGetRange", Kind::Ain,
       [](void* h, Outs& o) { return mAinGetRange(unit(h), &o.i, &o.j); }},
      {"mAinGetBufferLimit", Kind::Ain,
       [](void* h, Outs& o) { return mAinGetBufferLimit(unit(h), &o.i); }},
      {"mAoutEnable", Kind::Aout, [](void* h, Outs&) { return mAoutEnable(unit(h)); }},
      {"mAoutDisable", Kind::Aout, [](void* h, Outs&) { return mAoutDisable(unit(h)); }},
      {"mAoutReset", Kind::Aout, [](void* h, Outs&) { return mAoutReset(unit(h)); }},
      {"_mAoutPut", Kind::Aout, [](void* h, Outs&) { return _mAoutPut(unit(h), 0xFFFF); }},
      {"_mAoutWrite", Kind::Aout, [](void* h, Outs& o) { return _mAoutWrite(unit(h), 4, o.buf); }},
      {"mAoutSetTimeOut", Kind::Aout, [](void* h, Outs&) { return mAoutSetTimeOut(unit(h), 1); }},
      {"mAoutSetGain", Kind::Aout, [](void* h, Outs&) { return mAoutSetGain(unit(h), 1); }},
      {"mAoutSetRange", Kind::Aout, [](void* h, Outs&) { return mAoutSetRange(unit(h), 0, 1); }},
      {"mAoutSetBufferLimit", Kind::Aout,
       [](void* h, Outs&) { return mAoutSetBufferLimit(unit(h), 1); }},
      {"mAoutTrigger", Kind::Aout, [](void* h, Outs&) { return mAoutTrigger(unit(h)); }},
      {"mAoutGetTimeOut", Kind::Aout,
       [](void* h, Outs& o) { return mAoutGetTimeOut(unit(h), &o.a); }},
      {"mAoutGetGain", Kind::Aout, [](void* h, Outs& o) { return mAoutGetGain(unit(h), &o.i); }},
      {"mAoutGetRange", Kind::Aout,
       [](void* h, Outs& o) { return mAoutGetRange(unit(h), &o.i, &o.j); }},
      {"mAoutGetBufferLimit", Kind::Aout,
       [](void* h, Outs& o) { return mAoutGetBufferLimit(unit(h), &o.i); }},
      {"mClockStart", Kind::Clock, [](void* h, Outs&) { return mClockStart(unit(h)); }},
      {"mClockStop", Kind::Clock, [](void* h, Outs&) { return mClockStop(unit(h)); }},
      {"mClockReset", Kind::Clock, [](void* h, Outs&) { return mClockReset(unit(h)); }},
      {"mClockGetCount", Kind::Clock,
       [](void* h, Outs& o) { return mClockGetCount(unit(h), &o.a); }},
      {"mClockSetRate", Kind::Clock, [](void* h, Outs&) { return mClockSetRate(unit(h), 1000); }},
      {"mClockSetRateFreq", Kind::Clock,
       [](void* h, Outs&) { return mClockSetRateFreq(unit(h), 1000); }},
      {"mHintAttachHandler", Kind::Hint,
       [](void* h, Outs& o) { return mHintAttachHandler(unit(h), testHandler, &o.i); }},
      {"mHintAttachHandler null handler", Kind::Hint,
       [](void* h, Outs& o) { return mHintAttachHandler(unit(h), nullptr, &o.i); }},
      {"mHintDetachHandler", Kind::Hint,
       [](void* h, Outs&) { return mHintDetachHandler(unit(h)); }},
      {"mHintWaitTrigger", Kind::Hint, [](void* h, Outs&) { return mHintWaitTrigger(unit(h), 0); }},
      {"mHintGetStatus", Kind::Hint,
       [](void* h, Outs& o) { return mHintGetStatus(unit(h), &o.a, &o.b); }},
      {"mHintSetPortMask", Kind::Hint,
       [](void* h, Outs&) { return mHintSetPortMask(unit(h), nullptr, 0, 0, 0, 0); }},
      {"mHintResetPortMask", Kind::Hint,
       [](void* h, Outs&) { return mHintResetPortMask(unit(h)); }},
      {"mHintSetCountMask", Kind::Hint,
       [](void* h, Outs&) { return mHintSetCountMask(unit(h), 1); }},
      {"mHintResetCountMask", Kind::Hint,
       [](void* h, Outs&) { return mHintResetCountMask(unit(h)); }},
      {"mHintSetWorkData", Kind::Hint,
       [](void* h, Outs&) { return mHintSetWorkData(unit(h), 0, 1); }},
      {"mHintGetWorkData", Kind::Hint,
       [](void* h, Outs& o) { return mHintGetWorkData(unit(h), 0, &o.a); }},
  };
  return calls;
}

// One way of spoiling a valid record, and the code it must give.
struct Spoil {
  // Shown in the trace, but one name is also compared as text in the main test: renaming "version
  // bad before type" here alone would let that spoil run on driver and card records.
  const char* what;
  std::function<void(std::byte* rec)> apply;  // null: pass a null handle
  int expect;
  bool unitKindOnly;  // the generic unit calls do not look at type and unitVer
};

// Reads the start of the buffer as the common header, which relies on the record beginning with
// it. The buffer must hold a copy of a record at offset 0.
mObjInfo* header(std::byte* rec) { return reinterpret_cast<mObjInfo*>(rec); }
UnitInfo* unitOf(std::byte* rec) { return reinterpret_cast<UnitInfo*>(rec); }

// Rows with two defects prove the order of the steps: the expected code belongs to the earlier
// step. Rows with one defect prove that the step exists.
const std::vector<Spoil>& spoils() {
  static const std::vector<Spoil> s = {
      {"null handle", nullptr, M_ERR_NULL_HANDLE, false},
      {"zeroed record", [](std::byte* r) { std::memset(r, 0, sizeof(UnitInfo)); }, M_ERR_MARK,
       false},
      {"mark with high bits", [](std::byte* r) { header(r)->mark |= 0x10000u; }, M_ERR_MARK, false},
      {"mark and version bad",
       [](std::byte* r) {
         header(r)->mark ^= 1u;
         // One below 0x210, the lowest version accepted in kVersions, so this alone would give
         // M_ERR_VERSION.
         header(r)->ver = 0x20F;
       },
       M_ERR_MARK, false},
      {"version 0x20F", [](std::byte* r) { header(r)->ver = 0x20F; }, M_ERR_VERSION, false},
      {"version 0x310", [](std::byte* r) { header(r)->ver = 0x310; }, M_ERR_VERSION, false},
      {"version bad before type",
       [](std::byte* r) {
         header(r)->ver = 0x20F;
         unitOf(r)->type ^= 0x0800u;
       },
       M_ERR_VERSION, false},
      {"other unit type", [](std::byte* r) { unitOf(r)->type ^= 0x0800u; }, M_ERR_UNIT_TYPE, true},
      {"type before unitVer",
       [](std::byte* r) {
         unitOf(r)->type ^= 0x0800u;
         // Alone this gives M_ERR_VERSION, as the unitVer 0x200 row shows, so the type code proves
         // that the type is tested first.
         unitOf(r)->unitVer = 0x200;
       },
       M_ERR_UNIT_TYPE, true},
      {"unitVer 0x200", [](std::byte* r) { unitOf(r)->unitVer = 0x200; }, M_ERR_VERSION, true},
      {"unitVer 0x20F", [](std::byte* r) { unitOf(r)->unitVer = 0x20F; }, M_ERR_VERSION, true},
  };
  return s;
}

// Googletest builds a new fixture for each test, so a test may alter r without affecting the next
// one.
class HandleCheck : public ::testing::Test {
 protected:
  // Empties the calls but leaves the log's result as the previous test set it, so a test that
  // needs a given answer must set it itself.
  void SetUp() override { slotLog().clear(); }

  // The valid record of a kind and its size.
  std::pair<const void*, size_t> valid(Kind k) const {
    // Unit and Ain share r.ain, because the generic unit calls need some real unit and its type
    // does not matter to them. The size goes with the address since the records differ in type and
    // the caller copies raw bytes.
    switch (k) {
      case Kind::Driver:
        return {&r.drv, sizeof r.drv};
      case Kind::Card:
        return {&r.card, sizeof r.card};
      case Kind::Unit:
      case Kind::Ain:
        return {&r.ain, sizeof r.ain};
      case Kind::Aout:
        return {&r.aout1, sizeof r.aout1};
      case Kind::Clock:
        return {&r.clk, sizeof r.clk};
      case Kind::Hint:
        return {&r.hint, sizeof r.hint};
    }
    return {nullptr, 0};
  }

  FakeRecords r;
};

// With the 11 spoils above, a driver or card call runs 6 of them, a generic unit call 7 and a call
// of one unit kind all 11.
TEST_F(HandleCheck, EveryCallRefusesASpoiledHandleInOrderWithoutSlotOrWrite) {
  // Indexed by the value of Kind, so it must follow the enumerators' order: Driver and Card are 0
  // and 1, the five unit kinds come after.
  const bool isUnit[] = {false, false, true, true, true, true, true};
  for (const CheckedCall& c : checkedCalls()) {
    for (const Spoil& s : spoils()) {
      const bool unitRecord = isUnit[static_cast<int>(c.kind)];
      // The spoil named here writes the type but is not marked unitKindOnly, because the generic
      // unit calls catch its bad version as well. It is therefore recognised by name.
      const bool touchesUnitFields =
          s.what == std::string("version bad before type") || s.unitKindOnly;
      if (!unitRecord && touchesUnitFields) continue;
      // Generic calls would accept such a record, so no refusal can be expected.
      if (c.kind == Kind::Unit && s.unitKindOnly) continue;
      SCOPED_TRACE(std::string(c.call) + ": " + s.what);
      // A fresh copy for each pair keeps one spoil from carrying over to the next and leaves r
      // valid. The alignment lets the bytes be used as a record.
      alignas(16) std::array<std::byte, 512> rec{};
      const auto [src, size] = valid(c.kind);
      // Stops the test before the copy could run past the 512 bytes, should a record grow.
      ASSERT_LE(size, rec.size());
      std::memcpy(rec.data(), src, size);
      void* h = nullptr;
      if (s.apply) {
        s.apply(rec.data());
        h = rec.data();
      }
      Outs o;
      // A nonzero pattern, so that even a result of 0 written by a refused call would show in the
      // comparison.
      std::memset(&o, 0x5A, sizeof o);
      Outs before = o;
      // Cleared for each pair, so a logged call belongs to the pair named in the trace.
      slotLog().clear();
      EXPECT_EQ(c.invoke(h, o), s.expect);
      EXPECT_TRUE(slotLog().calls.empty());
      EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0) << "a result pointer was written";
    }
  }
}

// The generic unit calls accept a unit of any type whose unitVer the kind calls would refuse.
TEST_F(HandleCheck, GenericUnitCallsIgnoreTypeAndUnitVer) {
  r.clk.unit.unitVer = 0x20F;
  UnitInfo* clk = &r.clk.unit;
  // clear() does not reset this, so it is set here instead of relying on the initial 0.
  slotLog().result = M_OK;
  EXPECT_EQ(mUnitOpen(clk, 0), M_OK);
  EXPECT_EQ(mClockStart(clk), M_ERR_VERSION);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int count = -1;
  r.hint.unit.type = 0x7777;
  EXPECT_EQ(mUnitGetSubUnitCount(&r.hint.unit, &count), M_OK);
  EXPECT_EQ(count, 0);
}

// A kind handle given to another kind's call: type refused only after mark and version passed.
TEST_F(HandleCheck, WrongKindHandleIsRefusedWithUnitType) {
  int gain = 42;
  EXPECT_EQ(mAinGetGain(&r.aout1.unit, &gain), M_ERR_UNIT_TYPE);
  EXPECT_EQ(gain, 42);
  EXPECT_EQ(_mAoutPut(&r.ain.unit, 1), M_ERR_UNIT_TYPE);
  // A null handler gives M_ERR_RANGE on the valid r.hint, so this also shows the type step running
  // before the handler is looked at.
  EXPECT_EQ(mHintAttachHandler(&r.ain.unit, nullptr, nullptr), M_ERR_UNIT_TYPE);
  EXPECT_EQ(mClockStart(&r.hint.unit), M_ERR_UNIT_TYPE);
  EXPECT_TRUE(slotLog().calls.empty());
}

// The handle is valid here, so the call gets past the check and refuses the handler itself, still
// without reaching a slot.
TEST_F(HandleCheck, NullHandlerIsRefusedAfterTheHandleCheck) {
  int data = 0;
  EXPECT_EQ(mHintAttachHandler(&r.hint.unit, nullptr, &data), M_ERR_RANGE);
  EXPECT_TRUE(slotLog().calls.empty());
}

// The first handle stays valid throughout the loop, so a refusal there can come only from the
// second.
TEST_F(HandleCheck, AttachAndDetachCheckTheSecondDriverToo) {
  struct Case {
    const char* what;
    std::function<void(DriverInfo&)> spoil;  // null: pass a null second handle
    int expect;
  };
  const std::vector<Case> cases = {
      {"null second", nullptr, M_ERR_NULL_HANDLE},
      {"zeroed second", [](DriverInfo& d) { d = DriverInfo{}; }, M_ERR_MARK},
      {"card mark", [](DriverInfo& d) { d.mark = M_MARK_CARD; }, M_ERR_MARK},
      {"version 0x2", [](DriverInfo& d) { d.ver = 0x2; }, M_ERR_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverInfo second = r.drv;
    DriverInfo* dH2 = nullptr;
    if (c.spoil) {
      c.spoil(second);
      dH2 = &second;
    }
    slotLog().clear();
    EXPECT_EQ(mDriverAttachDriver(&r.drv, dH2), c.expect);
    EXPECT_EQ(mDriverDetachDriver(&r.drv, dH2), c.expect);
    EXPECT_TRUE(slotLog().calls.empty());
  }
  // The first handle is checked first.
  DriverInfo bad = r.drv;
  // With a null and a bad version on opposite sides, the code tells which side was looked at
  // first: null then version gives M_ERR_NULL_HANDLE, version then null gives M_ERR_VERSION.
  // Checking the second handle first would swap the two.
  bad.ver = 0;
  EXPECT_EQ(mDriverAttachDriver(nullptr, &bad), M_ERR_NULL_HANDLE);
  EXPECT_EQ(mDriverDetachDriver(&bad, nullptr), M_ERR_VERSION);
}


// The check itself: the version rule, its order, the unit steps and the last error.

struct VersionCase {
  int32_t ver;
  int expected;
};

// The results fit a rule on the low 16 bits: the high byte must be 2 and the low byte at least
// 0x10. So 0x20F fails on its 0x0F, 0x0310 and 0x0110 fail on the high byte, and 0x10210 passes
// because its low half is 0x0210.
const VersionCase kVersions[] = {
    {0x20F, -8}, {0x210, 0}, {0x2FF, 0}, {0x10210, 0}, {0x0310, -8}, {0x0110, -8}, {0, -8},
};

TEST_F(HandleCheck, VersionRule) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ver);
    mObjInfo h{M_MARK_EVENT, c.ver, 0};
    EXPECT_EQ(_mObjCheck(&h, M_MARK_EVENT), c.expected);
    // The same rule through operations of this library.
    EventInfo e{};
    e.mark = M_MARK_EVENT;
    e.ver = c.ver;
    void* out = nullptr;
    EXPECT_EQ(mEventGetWinHandle(&e, &out), c.expected);
    TmrCntrInfo t{};
    t.mark = M_MARK_TMRCNTR;
    t.ver = c.ver;
    t.freq = 1000;
    unsigned f = 0;
    EXPECT_EQ(mTmrCntrGetCountFreq(&t, &f), c.expected);
  }
}

TEST_F(HandleCheck, OrderNullMarkVersion) {
  EXPECT_EQ(_mObjCheck(nullptr, M_MARK_NTD), -4);
  mObjInfo wrongMarkBadVer{M_MARK_VXD, 0x20F, 0};
  EXPECT_EQ(_mObjCheck(&wrongMarkBadVer, M_MARK_NTD), -6);  // mark before version
  mObjInfo markHighBits{M_MARK_NTD | 0x10000u, 0x210, 0};
  EXPECT_EQ(_mObjCheck(&markHighBits, M_MARK_NTD), -6);  // all 32 bits of the mark compared
  // Both mark and version are 0 here; a zeroed record is reported as a wrong mark.
  TmrCntrInfo zero{};
  unsigned f = 0;
  EXPECT_EQ(mTmrCntrGetCountFreq(&zero, &f), -6);
  EXPECT_EQ(mTmrCntrGetCountFreq(nullptr, &f), -4);
}

struct UnitCase {
  const char* what;
  uint32_t mark;
  int32_t ver;
  uint32_t type;
  int32_t unitVer;
  int expected;
};

TEST_F(HandleCheck, UnitKindSteps) {
  // M_UNIT_AIN is asked for in each case. The version rule applies twice, to ver and then to
  // unitVer, with the type between them: in "type before unitVer" the version 0x210 passes, the
  // type differs and -7 returns before unitVer 0x200 can give -8. In "unitVer high bits", 0x102FF
  // passes since its low half is 0x02FF.
  const UnitCase cases[] = {
      {"valid", M_MARK_UNIT, 0x210, M_UNIT_AIN, 0x210, 0},
      {"bad ver before type", M_MARK_UNIT, 0x20F, M_UNIT_AOUT, 0x210, -8},
      {"wrong mark first", M_MARK_CARD, 0x20F, M_UNIT_AOUT, 0x200, -6},
      {"type after ver", M_MARK_UNIT, 0x210, M_UNIT_AOUT, 0x210, -7},
      {"type before unitVer", M_MARK_UNIT, 0x210, M_UNIT_AOUT, 0x200, -7},
      {"unitVer major", M_MARK_UNIT, 0x210, M_UNIT_AIN, 0x310, -8},
      {"unitVer minor", M_MARK_UNIT, 0x210, M_UNIT_AIN, 0x20F, -8},
      {"unitVer 0x200", M_MARK_UNIT, 0x2FF, M_UNIT_AIN, 0x200, -8},
      {"unitVer high bits", M_MARK_UNIT, 0x210, M_UNIT_AIN, 0x102FF, 0},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitInfo u{};
    u.mark = c.mark;
    u.ver = c.ver;
    u.type = c.type;
    u.unitVer = c.unitVer;
    EXPECT_EQ(_mObjCheckUnit(&u, M_UNIT_AIN), c.expected);
  }
  EXPECT_EQ(_mObjCheckUnit(nullptr, M_UNIT_AIN), -4);
  // The generic step stops after the version: a unit with unitVer 0x200 passes it.
  UnitInfo u{};
  u.mark = M_MARK_UNIT;
  u.ver = 0x210;
  u.type = M_UNIT_AIN;
  u.unitVer = 0x200;
  EXPECT_EQ(_mObjCheck(&u, M_MARK_UNIT), 0);
}

struct LastErrorCase {
  uint32_t mark;
  int expected;
};

// Where _mObjCheck compares the whole mark, the results here fit a test of bits 8 to 15 alone,
// which must be 0xC7. So 0x1C700 passes although a higher bit is set, 0xC7FF passes whatever its
// low byte, and 0xC600 and 0x0721 fail.
TEST(LastError, OnlyTheMarkGroupIsTested) {
  const LastErrorCase cases[] = {
      {0xC7FFu, 0}, {0x1C700u, 0}, {M_MARK_NTD, 0}, {0xC600u, -6}, {0x0721u, -6}, {0, -6},
  };
  for (const LastErrorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mark);
    mObjInfo h{c.mark, 0 /* no version check */, 42};
    int err = -99;
    EXPECT_EQ(_mObjGetLastError(&h, &err), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(err, 42);
      EXPECT_EQ(h.error, 0);
      // Reading the error clears it, so a second read succeeds and yields 0.
      EXPECT_EQ(_mObjGetLastError(&h, &err), 0);
      EXPECT_EQ(err, 0);
    } else {
      // A refusal must neither write the result nor clear the stored error.
      EXPECT_EQ(err, -99);
      EXPECT_EQ(h.error, 42);
    }
  }
  int err = 0;
  EXPECT_EQ(_mObjGetLastError(nullptr, &err), -4);
}

}  // namespace
}  // namespace qeltest
