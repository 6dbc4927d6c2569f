// The interrupt unit: arming bits, the wait and its lock, status and work words.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "module_fixture.h"

namespace kqtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opens the card on the fake bus before each test. openCard ends by clearing the logs, so request
// counts start from zero in the test body. h and u are two views of the same record: u for the
// common unit calls, h for the interrupt ones.
class Hint : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(openCard(), nullptr);
    h = hint();
    u = &h->unit;
  }
  // Counts the requests with this code since the last clearLogs, over both fake devices.
  size_t count(uint32_t code) {
    size_t n = 0;
    for (const auto& r : bus.requests()) n += r.code == code;
    return n;
  }
  HintUnitInfo* h = nullptr;
  UnitInfo* u = nullptr;
};

// The expected bits add up: 0x4000 is in each row, 0x0800 joins it in card mode 1, 0x1000 with
// three channels, and 0x0400 when three channels meet mode 0. So the third row is 0x4000 + 0x1000
// + 0x0400 = 0x5400.
TEST_F(Hint, ArmingBitsDependOnInterruptModeAndScanning) {
  struct Case {
    unsigned cardMode;
    int channels;
    uint32_t bits;
    bool valueIsControl;
  } cases[] = {{1, 1, 0x4800, true}, {1, 3, 0x5800, true}, {0, 3, 0x5400, false},
               {0, 1, 0x4000, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(card_->Close(card_, 0), M_OK);
    ASSERT_EQ(card_->Open(card_, c.cardMode), M_OK);
    AinUnitInfo* a = ain();
    ASSERT_EQ(a->SelectChannel(&a->unit, 0, c.channels), M_OK);
    ASSERT_EQ(a->Enable(&a->unit), M_OK);  // scan bit 12 set with several channels
    bus.clearLogs();
    ASSERT_EQ(u->Control(u, 1), M_OK);
    EXPECT_EQ(bus.ctl() & 0x5C00u, c.bits) << c.cardMode << "/" << c.channels;
    EXPECT_EQ(u->sts, 0x8001u);
    EXPECT_EQ(h->intEnabled, 1);
    // The enable request carries the control word in mode 1 and 0 in mode 0.
    EXPECT_EQ(bus.enabledValue(), c.valueIsControl ? int(bus.ctl()) : 0);
    ASSERT_EQ(u->Control(u, 2), M_OK);
    // This mask leaves out bit 12, which belongs to the scan set up by Enable and not to arming.
    EXPECT_EQ(bus.ctl() & 0x4C00u, 0u);
    EXPECT_EQ(bus.enabledValue(), -1);
    EXPECT_EQ(u->sts, 0x8000u);
  }
}

TEST_F(Hint, ArmTwiceArmsOnceAndDisarmWhenDisarmedDoesNothing) {
  ASSERT_EQ(u->Control(u, 2), M_OK);
  EXPECT_EQ(count(kCdDisable), 0u);
  ASSERT_EQ(u->Control(u, 1), M_OK);
  ASSERT_EQ(u->Control(u, 1), M_OK);
  EXPECT_EQ(count(kCdEnable), 1u);
  ASSERT_EQ(u->Control(u, 3), M_OK);  // arm (already armed: nothing), then disarm
  EXPECT_EQ(count(kCdDisable), 1u);
  EXPECT_EQ(u->sts, 0x8000u);
}

TEST_F(Hint, WaitNeedsAnArmedUnit) {
  EXPECT_EQ(h->WaitTrigger(u, 100), M_ERR_STATE);
  ASSERT_EQ(u->Close(u, 0), M_OK);
  EXPECT_EQ(h->WaitTrigger(u, 100), M_ERR_STATE);
}

TEST_F(Hint, WaitTimesOutAfterItsTimeOut) {
  ASSERT_EQ(u->Control(u, 1), M_OK);
  const auto t0 = Clock::now();
  EXPECT_EQ(h->WaitTrigger(u, 100), M_ERR_TIMEOUT);
  // The bound sits 10 ms under the requested 100 to allow for timer granularity; there is no upper
  // bound, so a busy machine does not fail the test.
  EXPECT_GE(Clock::now() - t0, 90ms);
  EXPECT_EQ(u->sts, 0x8001u) << "the unit stays armed";
}

TEST_F(Hint, WaitReturnsOnAnInterrupt) {
  ASSERT_EQ(u->Control(u, 1), M_OK);
  std::thread irq([this] {
    std::this_thread::sleep_for(50ms);
    bus.raiseInterrupt();
  });
  EXPECT_EQ(h->WaitTrigger(u, 10000), M_OK);
  irq.join();
  // A signal that came while nobody waited is kept for the next wait; arming drops it.
  ASSERT_TRUE(bus.raiseInterrupt());
  EXPECT_EQ(h->WaitTrigger(u, 0), M_OK);
  ASSERT_TRUE(bus.raiseInterrupt());
  // Disarming first is needed: a second arm on an armed unit sends nothing and so would not drop
  // the signal.
  ASSERT_EQ(u->Control(u, 2), M_OK);
  ASSERT_EQ(u->Control(u, 1), M_OK);
  EXPECT_EQ(h->WaitTrigger(u, 0), M_ERR_TIMEOUT);
}

// One thread waits; the others keep using the card meanwhile.
TEST_F(Hint, WaitDoesNotHoldTheModuleLock) {
  ASSERT_EQ(u->Control(u, 1), M_OK);
  std::atomic<bool> waiting{true};
  std::atomic<int> waitRc{1};
  std::thread waiter([&] {
    waitRc = h->WaitTrigger(u, 5000);
    waiting = false;
  });
  std::this_thread::sleep_for(50ms);
  AoutUnitInfo* o = aout(1);
  ASSERT_EQ(o->Enable(&o->unit), M_OK);
  EXPECT_EQ(o->Put(&o->unit, 0x100), M_OK);
  unsigned st = 0, cnt = 0;
  EXPECT_EQ(h->GetStatus(u, &st, &cnt), M_OK);
  // Must be checked before the interrupt is raised. Had the wait held the lock, the calls above
  // would have returned only after its 5000 ms, with waiting already false.
  EXPECT_TRUE(waiting.load()) << "the other thread's calls waited for the wait to end";
  ASSERT_TRUE(bus.raiseInterrupt());
  waiter.join();
  EXPECT_EQ(waitRc.load(), M_OK);
}

TEST_F(Hint, InterruptModeRearmsBeforeEveryWait) {
  ASSERT_EQ(card_->Control(card_, 1), M_OK);
  ASSERT_EQ(u->Control(u, 1), M_OK);
  // Drops the enable sent by arming, so the one counted below comes from the wait itself.
  bus.clearLogs();
  EXPECT_EQ(h->WaitTrigger(u, 0), M_ERR_TIMEOUT);
  ASSERT_EQ(count(kCdEnable), 1u);
  for (const auto& r : bus.requests())
    if (r.code == kCdEnable) {
      EXPECT_EQ(r.words[1], bus.ctl());
    }
  // Leaving interrupt mode takes effect on a unit that is already armed: its next wait sends no
  // enable.
  ASSERT_EQ(card_->Control(card_, 0), M_OK);
  bus.clearLogs();
  EXPECT_EQ(h->WaitTrigger(u, 0), M_ERR_TIMEOUT);
  EXPECT_EQ(count(kCdEnable), 0u);
}

TEST_F(Hint, StatusCountMaskAndWorkWords) {
  unsigned st = 0, cnt = 0;
  EXPECT_EQ(h->GetStatus(u, &st, &cnt), M_OK);
  EXPECT_EQ(st, 0x55u);
  EXPECT_EQ(cnt, 7u);
  EXPECT_EQ(h->intStatus, 0x55u);
  EXPECT_EQ(h->intCount, 7u);
  EXPECT_EQ(h->GetStatus(u, nullptr, &cnt), M_ERR_RANGE);
  EXPECT_EQ(h->SetCountMask(u, 9), M_OK);
  EXPECT_EQ(h->countMask, 9u);
  EXPECT_EQ(h->ResetCountMask(u), M_OK);
  EXPECT_EQ(h->countMask, 0u);
  struct Case {
    int off, rc;
  } cases[] = {{0, 0}, {7, 0}, {8, -3}, {-1, -3}, {100, -3}};
  // Offsets 0 to 7 are valid and 8 is the first refused. A refused read must leave v untouched,
  // hence the 0xDEAD marker.
  for (const auto& c : cases) {
    EXPECT_EQ(h->SetWorkData(u, c.off, 0x1000u + unsigned(c.off)), c.rc) << c.off;
    unsigned v = 0xDEAD;
    EXPECT_EQ(h->GetWorkData(u, c.off, &v), c.rc) << c.off;
    EXPECT_EQ(v, c.rc == 0 ? 0x1000u + unsigned(c.off) : 0xDEADu);
  }
  EXPECT_EQ(h->GetWorkData(u, 0, nullptr), M_ERR_RANGE);
}

TEST_F(Hint, UnsupportedSlotsAnswerMinus12) {
  EXPECT_EQ(h->AttachHandler(u, nullptr, nullptr), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(h->DetachHandler(u), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(h->SetPortMask(u, nullptr, 0, 1, 2, 3), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(h->ResetPortMask(u), M_ERR_NOT_SUPPORTED);
}

TEST_F(Hint, ClosedUnitRefuses) {
  // The arguments below are valid ones, so the closed state is the only ground for refusal.
  ASSERT_EQ(u->Close(u, 0), M_OK);
  unsigned v = 0;
  EXPECT_EQ(h->GetStatus(u, &v, &v), M_ERR_STATE);
  EXPECT_EQ(h->SetCountMask(u, 1), M_ERR_STATE);
  EXPECT_EQ(h->SetWorkData(u, 0, 1), M_ERR_STATE);
  EXPECT_EQ(h->GetWorkData(u, 0, &v), M_ERR_STATE);
  EXPECT_EQ(u->Control(u, 1), M_ERR_STATE);
}

}  // namespace
}  // namespace kqtest
