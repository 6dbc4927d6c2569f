// The analog outputs: codes written as they come and ranges from the card's bipolar bits.
#include <gtest/gtest.h>

#include "module_fixture.h"

namespace kqtest {
namespace {

// Gives each test an opened card and a filter over the bus log. The filter keeps writes to one
// port, so a test can tell a write to its own output from one to the neighbour.
class Aout : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a null
    // card.
    ASSERT_NE(openCard(), nullptr);
  }
  std::vector<PortAccess> writesTo(uint32_t port) {
    std::vector<PortAccess> out;
    for (const auto& a : bus.portLog())
      if (a.write && a.port == port) out.push_back(a);
    return out;
  }
};

// Bit 0x100 belongs to output 1 and 0x200 to output 2. With 0x200, output 1 gets mode 0 and a low
// end of 0, while output 2 gets mode 8 and -10000.
TEST_F(Aout, RangesFollowTheBipolarBits) {
  struct Case {
    uint32_t bits;
    uint32_t mode1, mode2;
    int low1, low2;
  } cases[] = {{0x300, 8, 8, -10000, -10000}, {0x200, 0, 8, 0, -10000},
               {0x100, 8, 0, -10000, 0},      {0x000, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    // An open card refuses a second Open, so each row closes it, changes the bits and opens it to
    // have them read anew.
    ASSERT_EQ(card_->Close(card_, 0), M_OK);
    bus.configBits = c.bits;
    ASSERT_EQ(card_->Open(card_, 0), M_OK);
    EXPECT_EQ(aout(1)->unit.mode, c.mode1) << std::hex << c.bits;
    EXPECT_EQ(aout(2)->unit.mode, c.mode2) << std::hex << c.bits;
    EXPECT_EQ(aout(1)->rangeLow, c.low1);
    EXPECT_EQ(aout(2)->rangeLow, c.low2);
    for (int n : {1, 2}) {
      EXPECT_EQ(aout(n)->rangeHigh, 10000);
      EXPECT_EQ(aout(n)->gain, 1);
      EXPECT_EQ(aout(n)->bufLimit, 0);
    }
  }
}

TEST_F(Aout, PutWritesTheCodeUnchangedToItsOwnRegister) {
  struct Case {
    int unit;
    unsigned short code;
    uint32_t port;
  } cases[] = {{1, 0x123, 0x304}, {1, 0xFFFF, 0x304}, {2, 4999, 0x306}, {2, 0, 0x306}};
  for (const auto& c : cases) {
    AoutUnitInfo* o = aout(c.unit);
    // Cleared before the refused Put, so the single write found below also shows that neither that
    // Put nor Enable wrote to the port.
    bus.clearLogs();
    EXPECT_EQ(o->Put(&o->unit, c.code), M_ERR_STATE) << "disabled";
    EXPECT_TRUE(writesTo(c.port).empty());
    ASSERT_EQ(o->Enable(&o->unit), M_OK);
    EXPECT_EQ(o->Put(&o->unit, c.code), M_OK);
    const auto w = writesTo(c.port);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].value, c.code);
    ASSERT_EQ(o->Disable(&o->unit), M_OK);
  }
}

TEST_F(Aout, DisableKeepsTheCodeAndResetsWriteZero) {
  AoutUnitInfo* o = aout(1);
  UnitInfo* u = &o->unit;
  ASSERT_EQ(o->Enable(u), M_OK);
  ASSERT_EQ(o->Put(u, 0x123), M_OK);
  ASSERT_EQ(o->Disable(u), M_OK);
  // The bus counts outputs from 0 and the card from 1, so index 0 is output 1, at port 0x304.
  EXPECT_EQ(bus.aout(0), 0x123u);
  ASSERT_EQ(o->Enable(u), M_OK);
  EXPECT_EQ(bus.aout(0), 0x123u);
  struct Case {
    const char* what;
    int (*op)(AoutUnitInfo*);
  } resets[] = {
      {"AoutReset", [](AoutUnitInfo* x) { return x->AoutReset(&x->unit); }},
      {"Control 0x300", [](AoutUnitInfo* x) { return x->unit.Control(&x->unit, 0x300); }},
      {"Close", [](AoutUnitInfo* x) { return x->unit.Close(&x->unit, 0); }},
      {"Reset", [](AoutUnitInfo* x) { return x->unit.Reset(&x->unit); }},
  };
  for (const auto& r : resets) {
    // A row may leave the unit closed with status 0, and the next row needs it open again.
    if (u->sts == 0) {
      ASSERT_EQ(u->Open(u, 0), M_OK);
    }
    ASSERT_EQ(o->Enable(u), M_OK);
    // A nonzero code, so that the 0 read afterwards must come from the operation under test.
    ASSERT_EQ(o->Put(u, 0x777), M_OK);
    EXPECT_EQ(r.op(o), M_OK) << r.what;
    EXPECT_EQ(bus.aout(0), 0u) << r.what;
  }
  // This Open succeeds only because Reset, the last row, left the unit closed.
  ASSERT_EQ(u->Open(u, 0), M_OK);
  ASSERT_EQ(u->Control(u, 0x300), M_OK);
  EXPECT_EQ(u->sts, 0x8001u) << "Control 0x300 resets and enables";
}

TEST_F(Aout, WriteSendsOnlyTheLastValue) {
  AoutUnitInfo* o = aout(2);
  UnitInfo* u = &o->unit;
  unsigned short vals[] = {1, 2, 3};
  EXPECT_EQ(o->Write(u, 3, vals), M_ERR_STATE);
  ASSERT_EQ(o->Enable(u), M_OK);
  bus.clearLogs();
  EXPECT_EQ(o->Write(u, 3, vals), M_OK);
  auto w = writesTo(0x306);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].value, 3u);
  EXPECT_TRUE(writesTo(0x304).empty());
  bus.clearLogs();
  // A count of 0 or less succeeds without touching a port, even with a null pointer; a null
  // pointer with a positive count is a range error.
  EXPECT_EQ(o->Write(u, 0, vals), M_OK);
  EXPECT_EQ(o->Write(u, -1, nullptr), M_OK);
  EXPECT_EQ(o->Write(u, 2, nullptr), M_ERR_RANGE);
  EXPECT_TRUE(bus.portLog().empty());
}

TEST_F(Aout, TimeOutAndUnsupportedSlots) {
  AoutUnitInfo* o = aout(1);
  UnitInfo* u = &o->unit;
  EXPECT_EQ(o->SetTimeOut(u, 500), M_OK);
  EXPECT_EQ(o->timeOut, 500u);
  EXPECT_EQ(o->SetGain(u, 1), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(o->SetRange(u, 0, 1), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(o->SetBufferLimit(u, 1), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(o->Trigger(u), M_ERR_NOT_SUPPORTED);
  // A closed unit refuses the new time and keeps the old 500.
  ASSERT_EQ(u->Close(u, 0), M_OK);
  EXPECT_EQ(o->SetTimeOut(u, 7), M_ERR_STATE);
  EXPECT_EQ(o->timeOut, 500u);
}

}  // namespace
}  // namespace kqtest
