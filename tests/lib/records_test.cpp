// Field reads, unit search and listing, resource table bounds, status refresh and the unchecked
// accessors on records built in the test.
#include <gtest/gtest.h>

#include <functional>

#include "fake_records.h"

namespace qeltest {
namespace {

// Checks lookups, field reads, status reads and driver close on a driver, a card and its five
// units that are built in memory by the fixture. Most tests set a few fields of r, call one
// function and compare both its return code and what it wrote to the caller's variable. That
// variable starts with a value no correct call delivers, such as this pointer, so a refused call
// that still writes is noticed; the pointer is only compared, never followed. Calls that pass
// through a function slot leave an entry in slotLog(), which the tests count, so it must be empty
// before each count.
UnitInfo* const kUntouched = reinterpret_cast<UnitInfo*>(0x5A5A5A5A);

class Records : public ::testing::Test {
 protected:
  // The log is reached through a free function and is not part of the fixture, so entries left by
  // an earlier test would spoil the call counts.
  void SetUp() override { slotLog().clear(); }
  // gtest builds a new fixture for each test, so field changes end with the test. Between the
  // cases of one loop they do persist, and each pass has to set what it relies on.
  FakeRecords r;
};

TEST_F(Records, CardUnitSearch) {
  struct Case {
    const char* what;
    unsigned type;
    int no;
    int expect;
    // Expected value of u after the call; kUntouched means the refused search must leave the
    // caller's variable alone.
    UnitInfo* found;
  };
  // The number is matched against unitNo together with the type and is not a table position:
  // interrupt 1 sits at index 4 of the card's table.
  const std::vector<Case> cases = {
      {"input 1", M_UNIT_AIN, 1, M_OK, &r.ain.unit},
      {"output 1", M_UNIT_AOUT, 1, M_OK, &r.aout1.unit},
      {"output 2", M_UNIT_AOUT, 2, M_OK, &r.aout2.unit},
      {"output 3", M_UNIT_AOUT, 3, M_ERR_RANGE, kUntouched},
      {"output 0", M_UNIT_AOUT, 0, M_ERR_RANGE, kUntouched},
      {"clock 1", M_UNIT_CLOCK, 1, M_OK, &r.clk.unit},
      {"interrupt 1", M_UNIT_HINT, 1, M_OK, &r.hint.unit},
      {"unknown type", 0x0999, 1, M_ERR_RANGE, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitInfo* u = kUntouched;
    EXPECT_EQ(mCardGetUnit(&r.card, c.type, c.no, &u), c.expect);
    EXPECT_EQ(u, c.found);
  }
}

TEST_F(Records, CardUnitSearchFindsTheFirstOfDuplicates) {
  // Both outputs now carry number 1. The search runs in table order and aout1 at index 1 comes
  // before aout2, so aout1 wins.
  r.aout2.unit.unitNo = 1;
  UnitInfo* u = nullptr;
  EXPECT_EQ(mCardGetUnit(&r.card, M_UNIT_AOUT, 1, &u), M_OK);
  EXPECT_EQ(u, &r.aout1.unit);
}

TEST_F(Records, CardUnitSearchAndListingWithoutATable) {
  struct Case {
    int count;
    int index;
    // Only the listing varies; the search gives M_ERR_FAIL in all four cases. With count 5, index
    // 0 passes the range test and then meets the null table, while index 5 is refused before the
    // table matters.
    int expectList;
  };
  // The search tests the table before the count; the listing tests the index first.
  const std::vector<Case> cases = {
      {0, 0, M_ERR_RANGE}, {5, 0, M_ERR_FAIL}, {5, 5, M_ERR_RANGE}, {3, -1, M_ERR_RANGE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " index " << c.index);
    r.card.units = nullptr;
    r.card.unitCnt = c.count;
    UnitInfo* u = kUntouched;
    EXPECT_EQ(mCardGetUnit(&r.card, M_UNIT_AIN, 1, &u), M_ERR_FAIL);
    EXPECT_EQ(mCardGetUnitList(&r.card, c.index, &u), c.expectList);
    EXPECT_EQ(u, kUntouched);
  }
}

TEST_F(Records, CardUnitListing) {
  struct Case {
    int index;
    int expect;
    UnitInfo* found;
  };
  // The index is a zero-based table position, so with five units 4 is the last one accepted and 5
  // the first refused.
  const std::vector<Case> cases = {{0, M_OK, &r.ain.unit},
                                   {1, M_OK, &r.aout1.unit},
                                   {4, M_OK, &r.hint.unit},
                                   {5, M_ERR_RANGE, kUntouched},
                                   {-1, M_ERR_RANGE, kUntouched}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    UnitInfo* u = kUntouched;
    EXPECT_EQ(mCardGetUnitList(&r.card, c.index, &u), c.expect);
    EXPECT_EQ(u, c.found);
  }
}

TEST_F(Records, SubUnitSearchAndListing) {
  // Units of this card have no sub-units: the search fails on the missing table, the listing on
  // the index.
  UnitInfo* u = kUntouched;
  EXPECT_EQ(mUnitGetSubUnit(&r.ain.unit, M_UNIT_AIN, 1, &u), M_ERR_FAIL);
  EXPECT_EQ(mUnitGetSubUnitList(&r.ain.unit, 0, &u), M_ERR_RANGE);
  EXPECT_EQ(u, kUntouched);

  // The table holds plain void pointers to the unit records. It is a local array, which is enough
  // because r.clk.unit is used only inside this test.
  void* subs[2] = {&r.aout1.unit, &r.aout2.unit};
  r.clk.unit.units = subs;
  r.clk.unit.unitCnt = 2;
  struct Case {
    const char* what;
    // One signature for search and listing lets both run through the same loop. The lambdas
    // capture by reference, so they read r.clk.unit when called, not when the table is built.
    std::function<int(UnitInfo**)> call;
    int expect;
    UnitInfo* found;
  };
  const std::vector<Case> cases = {
      {"search output 2",
       [&](UnitInfo** o) { return mUnitGetSubUnit(&r.clk.unit, M_UNIT_AOUT, 2, o); }, M_OK,
       &r.aout2.unit},
      {"search input 1",
       [&](UnitInfo** o) { return mUnitGetSubUnit(&r.clk.unit, M_UNIT_AIN, 1, o); }, M_ERR_RANGE,
       kUntouched},
      {"list 0", [&](UnitInfo** o) { return mUnitGetSubUnitList(&r.clk.unit, 0, o); }, M_OK,
       &r.aout1.unit},
      {"list 1", [&](UnitInfo** o) { return mUnitGetSubUnitList(&r.clk.unit, 1, o); }, M_OK,
       &r.aout2.unit},
      {"list 2", [&](UnitInfo** o) { return mUnitGetSubUnitList(&r.clk.unit, 2, o); }, M_ERR_RANGE,
       kUntouched},
      {"list -1", [&](UnitInfo** o) { return mUnitGetSubUnitList(&r.clk.unit, -1, o); },
       M_ERR_RANGE, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitInfo* found = kUntouched;
    EXPECT_EQ(c.call(&found), c.expect);
    EXPECT_EQ(found, c.found);
  }
  // The count is still 2, so index 1 passes the range test and the null table gives M_ERR_FAIL.
  // For the input unit above the same call was refused on the index.
  r.clk.unit.units = nullptr;
  EXPECT_EQ(mUnitGetSubUnitList(&r.clk.unit, 1, &u), M_ERR_FAIL);
  EXPECT_EQ(u, kUntouched);
}

TEST_F(Records, CardResourceTableBounds) {
  // Each entry gets its own values, so a read of a neighbouring entry shows: entry 2 has I/O
  // address 0x320 with size 10 and memory address 0xD0002 with size 102.
  for (int i = 0; i < 8; ++i) {
    r.card.ioAdr[i] = 0x300u + 16u * static_cast<unsigned>(i);
    r.card.ioSize[i] = 8 + i;
    r.card.memAdr[i] = 0xD0000u + static_cast<unsigned>(i);
    r.card.memSize[i] = 100 + i;
  }
  // Interrupt and DMA numbers have four entries, not eight. Their values, 5 to 8 and 1 to 4, do
  // not overlap, so mixing up the two tables would show.
  for (int i = 0; i < 4; ++i) {
    r.card.irqNo[i] = 5 + i;
    r.card.dmaNo[i] = 1 + i;
  }
  struct Case {
    const char* what;
    int off;
    int limit;  // first offset refused
  };
  const std::vector<Case> tables = {{"io", 0, 8}, {"mem", 0, 8}, {"irq", 0, 4}, {"dma", 0, 4}};
  for (const Case& t : tables) {
    // Starts one below the first entry and ends on the limit itself, so both edges are tried: for
    // irq, -1 and 4 are refused and 0 to 3 accepted.
    for (int off = -1; off <= t.limit; ++off) {
      SCOPED_TRACE(testing::Message() << t.what << " " << off);
      const bool inside = off >= 0 && off < t.limit;
      const int expect = inside ? M_OK : M_ERR_RANGE;
      // These start values occur in none of the tables, so they prove that a refused call wrote
      // neither the address nor the size.
      unsigned adr = 0xA5A5;
      uint32_t mem = 0xA5A5;
      int size = -77;
      int no = -77;
      // As a std::string the name is compared by its characters; == on the const char pointers
      // would compare addresses.
      const std::string what = t.what;
      if (what == "io") {
        EXPECT_EQ(mCardGetIoRes(&r.card, off, &adr, &size), expect);
        // The array is indexed only when the offset is inside, so the test itself does not read
        // past the table for -1 or the limit.
        EXPECT_EQ(adr, inside ? r.card.ioAdr[off] : 0xA5A5u);
        EXPECT_EQ(size, inside ? r.card.ioSize[off] : -77);
      } else if (what == "mem") {
        EXPECT_EQ(mCardGetMemRes(&r.card, off, &mem, &size), expect);
        EXPECT_EQ(mem, inside ? r.card.memAdr[off] : 0xA5A5u);
        EXPECT_EQ(size, inside ? r.card.memSize[off] : -77);
      } else if (what == "irq") {
        EXPECT_EQ(mCardGetIrqRes(&r.card, off, &no), expect);
        EXPECT_EQ(no, inside ? r.card.irqNo[off] : -77);
      } else {
        EXPECT_EQ(mCardGetDmaRes(&r.card, off, &no), expect);
        EXPECT_EQ(no, inside ? r.card.dmaNo[off] : -77);
      }
    }
  }
}

// Control slots that refresh sts when the object is open and refuse otherwise.
int unitRefresh(UnitInfo* uH, unsigned control) {
  // Logged before the state test, so a refused refresh leaves an entry as well; the status test
  // expects two entries even for closed records.
  slotLog().calls.push_back({"Unit.Control", {asWord(uH), asWord(control)}});
  if ((uH->sts & M_STS_OPEN) == 0) return M_ERR_STATE;
  // This extra bit is the trace of a refresh: a status read that fetched sts before calling the
  // slot would deliver the value without it.
  uH->sts |= 0x0040u;
  return M_OK;
}
int cardRefresh(CardInfo* cH, unsigned control) {
  slotLog().calls.push_back({"Card.Control", {asWord(cH), asWord(control)}});
  if ((cH->sts & M_STS_OPEN) == 0) return M_ERR_STATE;
  cH->sts |= 0x0040u;
  return M_OK;
}

TEST_F(Records, StatusReadsRefreshThroughControlMinusOne) {
  r.ain.unit.Control = unitRefresh;
  r.card.Control = cardRefresh;
  struct Case {
    const char* what;
    uint32_t stored;
    uint32_t delivered;
  };
  // In the closed case both slots return M_ERR_STATE, yet the status reads still give M_OK and
  // deliver the stored value. A failed refresh is therefore not reported to the caller.
  const std::vector<Case> cases = {{"closed", 0x0001u, 0x0001u},
                                   {"open", M_STS_OPEN, M_STS_OPEN | 0x0040u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r.ain.unit.sts = c.stored;
    r.card.sts = c.stored;
    // Cleared for each case so that entry 0 is the unit's call and entry 1 the card's.
    slotLog().clear();
    unsigned sts = 0;
    EXPECT_EQ(mUnitGetStatus(&r.ain.unit, &sts), M_OK);
    EXPECT_EQ(sts, c.delivered);
    EXPECT_EQ(mCardGetStatus(&r.card, &sts), M_OK);
    EXPECT_EQ(sts, c.delivered);
    // An ASSERT, because the lines below index the log and must not run when entries are absent.
    ASSERT_EQ(slotLog().calls.size(), 2u);
    // args[0] holds the record and args[1] the control value passed to the slot.
    EXPECT_EQ(slotLog().calls[0].args[1], asWord(M_CONTROL_REFRESH));
    EXPECT_EQ(slotLog().calls[1].args[1], asWord(M_CONTROL_REFRESH));
  }
}

TEST_F(Records, DriverStatusIsReadWithoutRefresh) {
  // Unlike units and cards, the driver delivers its status word straight from the field, which the
  // empty log confirms.
  r.drv.sts = M_STS_OPEN | M_STS_KEEP;
  unsigned sts = 0;
  EXPECT_EQ(mDriverGetStatus(&r.drv, &sts), M_OK);
  EXPECT_EQ(sts, M_STS_OPEN | M_STS_KEEP);
  EXPECT_TRUE(slotLog().calls.empty());
}

TEST_F(Records, FieldReadsDeliverTheRecordFields) {
  r.drv.mode = 0x11;
  r.card.mode = 0x1;
  r.ain.unit.mode = 0x22;
  r.ain.unit.ioAdr = 0x304;
  r.ain.unit.ioSize = 2;
  // The largest 32-bit value shows that the address is delivered at full width.
  r.ain.unit.memAdr = 0xFFFFFFFFu;
  r.ain.unit.memSize = 3;
  r.ain.unit.irqNo = 10;
  r.ain.unit.dmaNo = 6;
  r.ain.unit.upper = &r.clk.unit;
  // The count is a plain field read: 4 is delivered although no sub-unit table was set up for this
  // unit.
  r.ain.unit.unitCnt = 4;
  r.ain.chCnt = 16;
  r.ain.selCh = 2;
  r.ain.selCnt = 3;
  r.ain.curCh = 4;
  r.ain.timeOut = 0xFFFFFFFFu;
  r.ain.gain = 8;
  r.ain.rangeLow = -10000;
  r.ain.rangeHigh = 10000;
  r.ain.bufLimit = 512;
  r.aout2.timeOut = 7;
  r.aout2.gain = 1;
  r.aout2.rangeLow = 0;
  r.aout2.rangeHigh = 10000;
  r.aout2.bufLimit = 1024;

  unsigned u1 = 0;
  // Reused by many reads. Consecutive expected values differ, so a read that wrote nothing would
  // leave the old value and fail: i1 is 5 after the card's unit count and must become 4 after the
  // sub-unit count.
  int i1 = 0;
  int i2 = 0;
  uint32_t m = 0;
  void* p = nullptr;
  UnitInfo* up = nullptr;
  CardInfo* c = nullptr;

  EXPECT_EQ(mDriverGetMode(&r.drv, &u1), M_OK);
  EXPECT_EQ(u1, 0x11u);
  EXPECT_EQ(mDriverGetCard(&r.drv, &c), M_OK);
  EXPECT_EQ(c, &r.card);
  EXPECT_EQ(_mCardGetOwnerDriver(&r.card, &p), M_OK);
  EXPECT_EQ(p, &r.drv);
  EXPECT_EQ(mCardGetUnitCount(&r.card, &i1), M_OK);
  EXPECT_EQ(i1, 5);
  EXPECT_EQ(mCardGetMode(&r.card, &u1), M_OK);
  EXPECT_EQ(u1, 0x1u);
  EXPECT_EQ(mUnitGetOwnerCard(&r.ain.unit, &p), M_OK);
  EXPECT_EQ(p, &r.card);
  EXPECT_EQ(mUnitGetUpperUnit(&r.ain.unit, &up), M_OK);
  EXPECT_EQ(up, &r.clk.unit);
  EXPECT_EQ(mUnitGetSubUnitCount(&r.ain.unit, &i1), M_OK);
  EXPECT_EQ(i1, 4);
  EXPECT_EQ(mUnitGetMode(&r.ain.unit, &u1), M_OK);
  EXPECT_EQ(u1, 0x22u);
  EXPECT_EQ(mUnitGetIoRes(&r.ain.unit, &u1, &i1), M_OK);
  EXPECT_EQ(u1, 0x304u);
  EXPECT_EQ(i1, 2);
  EXPECT_EQ(mUnitGetMemRes(&r.ain.unit, &m, &i1), M_OK);
  EXPECT_EQ(m, 0xFFFFFFFFu);
  EXPECT_EQ(i1, 3);
  EXPECT_EQ(mUnitGetIrqRes(&r.ain.unit, &i1), M_OK);
  EXPECT_EQ(i1, 10);
  EXPECT_EQ(mUnitGetDmaRes(&r.ain.unit, &i1), M_OK);
  EXPECT_EQ(i1, 6);

  // The input reads take the embedded unit but deliver fields of the record around it, so the
  // pointer must belong to an input record.
  UnitInfo* ain = &r.ain.unit;
  EXPECT_EQ(mAinGetChannelCount(ain, &i1), M_OK);
  EXPECT_EQ(i1, 16);
  EXPECT_EQ(mAinGetSelectChannel(ain, &i1, &i2), M_OK);
  EXPECT_EQ(i1, 2);
  EXPECT_EQ(i2, 3);
  EXPECT_EQ(mAinGetCurChannel(ain, &i1), M_OK);
  EXPECT_EQ(i1, 4);
  EXPECT_EQ(mAinGetTimeOut(ain, &u1), M_OK);
  EXPECT_EQ(u1, 0xFFFFFFFFu);
  EXPECT_EQ(mAinGetGain(ain, &i1), M_OK);
  EXPECT_EQ(i1, 8);
  EXPECT_EQ(mAinGetRange(ain, &i1, &i2), M_OK);
  EXPECT_EQ(i1, -10000);
  EXPECT_EQ(i2, 10000);
  EXPECT_EQ(mAinGetBufferLimit(ain, &i1), M_OK);
  EXPECT_EQ(i1, 512);

  // The second output has values unlike those of the input, such as time-out 7 against 0xFFFFFFFF,
  // so a read from the wrong record shows.
  UnitInfo* aout = &r.aout2.unit;
  EXPECT_EQ(mAoutGetTimeOut(aout, &u1), M_OK);
  EXPECT_EQ(u1, 7u);
  EXPECT_EQ(mAoutGetGain(aout, &i1), M_OK);
  EXPECT_EQ(i1, 1);
  EXPECT_EQ(mAoutGetRange(aout, &i1, &i2), M_OK);
  EXPECT_EQ(i1, 0);
  EXPECT_EQ(i2, 10000);
  EXPECT_EQ(mAoutGetBufferLimit(aout, &i1), M_OK);
  EXPECT_EQ(i1, 1024);

  // Field reads never reach a slot.
  EXPECT_TRUE(slotLog().calls.empty());
}

TEST_F(Records, UncheckedAccessorsFollowThePointers) {
  EXPECT_EQ(_mGetCardFromUnit(&r.hint.unit), &r.card);
  EXPECT_EQ(_mGetDriverFromCard(&r.card), &r.drv);
  EXPECT_EQ(_mGetCardFromDriver(&r.drv), &r.card);
  // No handle check: a record with a foreign mark is read all the same.
  r.card.mark = 0;
  EXPECT_EQ(_mGetDriverFromCard(&r.card), &r.drv);
}

TEST_F(Records, CloseOfADriverWhoseModuleIsNotLoadedGivesModuleClose) {
  // The slot reports success, so mCloseDriver goes on to hand back the module. None is loaded, and
  // that step gives M_ERR_MODULE_CLOSE after the slot has run once.
  slotLog().result = M_OK;
  EXPECT_EQ(mCloseDriver(&r.drv), M_ERR_MODULE_CLOSE);
  ASSERT_EQ(slotLog().calls.size(), 1u);
  EXPECT_EQ(slotLog().calls[0].slot, "Driver.Close");
}

TEST_F(Records, CloseThatFailsOrLeavesTheDriverOpenReleasesNothing) {
  struct Case {
    const char* what;
    int closeResult;
    // Decides what follows a successful slot call: a driver still open or marked as kept ends the
    // close with M_OK and its module stays.
    uint32_t stsAfter;
    int expect;
  };
  // The slot's own code is not passed on: M_ERR_STATE from the slot comes out as
  // M_ERR_DRIVER_CLOSE.
  const std::vector<Case> cases = {
      {"close refused", M_ERR_DRIVER_CLOSE, 0, M_ERR_DRIVER_CLOSE},
      {"close refused, other code", M_ERR_STATE, 0, M_ERR_DRIVER_CLOSE},
      {"still open", M_OK, M_STS_OPEN, M_OK},
      {"kept", M_OK, M_STS_KEEP, M_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slotLog().clear();
    slotLog().result = c.closeResult;
    r.drv.sts = c.stsAfter;
    // No module of this type is loaded: reaching the hand-back would give -16.
    EXPECT_EQ(mCloseDriver(&r.drv), c.expect);
    // The slot runs in all four cases, so the early return comes after it and not before.
    EXPECT_EQ(slotLog().calls.size(), 1u);
  }
}

}  // namespace
}  // namespace qeltest
