// Card and driver methods: open, close, reset, interrupt mode and the resource comparison.
#include <gtest/gtest.h>

#include "module_fixture.h"

namespace kqtest {
namespace {

using Card = ModuleTest;

// The mode given at open stays through Control 0x8001 and a refresh, and Control 0 clears it.
// Close takes the units down with the card and zeroes both outputs.
TEST_F(Card, OpenCloseAndInterruptMode) {
  ASSERT_NE(openCard(5, 1), nullptr);
  EXPECT_EQ(card_->sts, 0x8000u);
  EXPECT_EQ(card_->mode, 1u);
  // Only the open bit is compared here, whatever other state bits a unit carries.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unit(i)->sts & 0x8000u, 0x8000u) << i;
  EXPECT_EQ(card_->Open(card_, 0), M_ERR_STATE);
  EXPECT_EQ(card_->Control(card_, 0x8001), M_OK);
  EXPECT_EQ(card_->mode, 1u);
  EXPECT_EQ(card_->Control(card_, M_CONTROL_REFRESH), M_OK);
  EXPECT_EQ(card_->mode, 1u);
  EXPECT_EQ(card_->Control(card_, 0), M_OK);
  EXPECT_EQ(card_->mode, 0u);
  AoutUnitInfo* o = aout(2);
  ASSERT_EQ(o->Enable(&o->unit), M_OK);
  ASSERT_EQ(o->Put(&o->unit, 0x4444), M_OK);
  EXPECT_EQ(card_->Close(card_, 0), M_OK);
  EXPECT_EQ(card_->sts, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unit(i)->sts, 0u) << i;
  EXPECT_EQ(bus.aout(0), 0u);
  EXPECT_EQ(bus.aout(1), 0u);
  EXPECT_EQ(card_->Close(card_, 0), M_ERR_STATE);
  EXPECT_EQ(card_->Control(card_, 0), M_ERR_STATE);
  EXPECT_EQ(card_->Open(card_, 0), M_OK) << "a closed card opens again";
}

// Without an interrupt line the fifth unit stays closed, yet the card still opens. Opening that
// unit reports the missing resource whether the card is open or closed, not a state error.
TEST_F(Card, CardWithoutInterruptLineOpensFourUnits) {
  ASSERT_NE(openCard(0, 0), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(unit(i)->sts, 0x8000u) << i;
  EXPECT_EQ(unit(4)->sts, 0u);
  EXPECT_EQ(unit(4)->Open(unit(4), 0), M_ERR_NO_RESOURCE);
  EXPECT_EQ(card_->Close(card_, 0), M_OK);
  EXPECT_EQ(unit(4)->Open(unit(4), 0), M_ERR_NO_RESOURCE);
}

// The test first selects channels, enables the input and turns interrupts on, so that Reset has
// something to undo in each place. Unlike Close, a second Reset on the closed card still returns
// M_OK.
TEST_F(Card, ResetClosesEverythingFromAnyState) {
  ASSERT_NE(openCard(5, 1), nullptr);
  AinUnitInfo* a = ain();
  ASSERT_EQ(a->SelectChannel(&a->unit, 2, 3), M_OK);
  ASSERT_EQ(a->Enable(&a->unit), M_OK);
  ASSERT_EQ(hint()->unit.Control(&hint()->unit, 1), M_OK);
  EXPECT_EQ(card_->Reset(card_), M_OK);
  EXPECT_EQ(card_->sts, 0u);
  EXPECT_EQ(card_->mode, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unit(i)->sts, 0u) << i;
  EXPECT_EQ(bus.ctl(), 0u);
  EXPECT_EQ(bus.scan(), 0u);
  // The fake bus holds -1 while interrupts are disabled.
  EXPECT_EQ(bus.enabledValue(), -1);
  EXPECT_EQ(a->selCh, 0);
  EXPECT_EQ(card_->Reset(card_), M_OK);
}

// A port or irq of 0 matches whatever the card has; other values must agree. Memory and dma are
// not compared, so 0x1000 and 3 pass. On a card without a line, irq -1 matches and 5 gives -3.
TEST_F(Card, DriverOpenComparesResources) {
  struct Case {
    int cardIrq;
    unsigned port;
    uint32_t mem;
    int irq, dma, rc;
  } cases[] = {
      {5, 0x300, 0, 5, 0, 0},  {5, 0, 0, 0, 0, 0},   {5, 0x310, 0, 0, 0, -3},
      {5, 0, 0, 10, 0, -3},    {5, 0, 0x1000, 0, 0, 0}, {5, 0, 0, 0, 3, 0},
      {0, 0x300, 0, 5, 0, -3}, {0, 0x300, 0, -1, 0, 0}, {0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A second create for card 1 fails while the first instance lives, so each row unloads before
    // it creates.
    unload();
    bus.reset();
    DriverInfo* d = create(1, 0x300, c.cardIrq);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Open(d, c.port, c.mem, c.irq, c.dma), c.rc)
        << c.cardIrq << " " << std::hex << c.port << " " << c.irq;
    EXPECT_EQ(d->sts, c.rc == 0 ? 0x8000u : 0u);
    if (c.rc == 0) {
      EXPECT_EQ(d->Open(d, 0, 0, 0, 0), M_ERR_ALREADY_OPEN);
    }
  }
}

// Closing the driver takes the card and its units down too; a second Close is refused with an
// error of its own.
TEST_F(Card, DriverCloseResetsAnOpenCard) {
  ASSERT_NE(openCard(5, 1), nullptr);
  EXPECT_EQ(driver_->Close(driver_), M_OK);
  EXPECT_EQ(driver_->sts, 0u);
  EXPECT_EQ(card_->sts, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unit(i)->sts, 0u) << i;
  EXPECT_EQ(driver_->Close(driver_), M_ERR_DRIVER_CLOSE);
}

}  // namespace
}  // namespace kqtest
