// The sampling clock: rate arithmetic and the control-register fields it writes.
#include <gtest/gtest.h>

#include "module_fixture.h"

namespace kqtest {
namespace {

class Clock : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(openCard(), nullptr);
    c = clock();
    u = &c->unit;
  }
  ClockUnitInfo* c = nullptr;
  UnitInfo* u = nullptr;
};

TEST_F(Clock, RateTableAndPeriodFields) {
  struct Case {
    int kind;
    unsigned value;
    int rc;
    uint32_t field;  // period field written by Start when accepted
  } cases[] = {
      {0, 9, -3, 0},         {0, 10, 0, 0x3FF},     {0, 14, 0, 0x3FF},   {0, 15, 0, 0x3FE},
      {0, 1000, 0, 0x39C},   {0, 10240, 0, 0x000},  {0, 10241, -3, 0},   {0, 0, -3, 0},
      {1, 97, -3, 0},        {1, 98, 0, 0x004},     {1, 1000, 0, 0x39C}, {1, 3000000, 0, 0x3FF},
      {1, 0xFFFFFFFFu, 0, 0x3FF}, {7, 1000, 0, 0x39C},  // any kind but 0 is a frequency
  };
  for (const auto& k : cases) {
    ASSERT_EQ(c->ClockReset(u), M_OK);
    EXPECT_EQ(c->SetRate(u, k.kind, k.value), k.rc) << k.kind << ":" << k.value;
    if (k.rc != M_OK) {
      EXPECT_EQ(c->period, 0u);
      EXPECT_EQ(c->freq, 0u);
      continue;
    }
    EXPECT_EQ(k.kind == 0 ? c->period : c->freq, k.value);
    EXPECT_EQ(k.kind == 0 ? c->freq : c->period, 0u);
    bus.clearLogs();
    ASSERT_EQ(c->Start(u), M_OK);
    EXPECT_EQ(bus.ctl() & 0x3FFu, k.field) << k.kind << ":" << k.value;
    EXPECT_EQ(u->sts, 0x8001u);
    ASSERT_EQ(c->Stop(u), M_OK);
    EXPECT_EQ(bus.ctl() & 0x3FFu, 0u);
  }
}

TEST_F(Clock, StartWithoutRateLoadsOneStep) {
  ASSERT_EQ(c->Start(u), M_OK);
  EXPECT_EQ(bus.ctl() & 0x3FFu, 0x3FFu);
}

TEST_F(Clock, RateChangesOnlyWhileStopped) {
  ASSERT_EQ(c->SetRate(u, 0, 1000), M_OK);
  ASSERT_EQ(c->Start(u), M_OK);
  EXPECT_EQ(c->SetRate(u, 0, 500), M_ERR_STATE);
  EXPECT_EQ(c->period, 1000u);
  ASSERT_EQ(c->Stop(u), M_OK);
  EXPECT_EQ(c->SetRate(u, 0, 500), M_OK);
  EXPECT_EQ(c->ClockReset(u), M_OK);
  EXPECT_EQ(c->period, 0u);
  EXPECT_EQ(u->sts, 0x8000u);
}

TEST_F(Clock, GetCountIsNotSupported) {
  unsigned int v = 1234;
  EXPECT_EQ(c->GetCount(u, &v), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(v, 1234u);
  EXPECT_EQ(c->GetCount(u, nullptr), M_ERR_NOT_SUPPORTED);
}

TEST_F(Clock, ClosedClockRefusesEverything) {
  ASSERT_EQ(u->Close(u, 0), M_OK);
  EXPECT_EQ(c->Start(u), M_ERR_STATE);
  EXPECT_EQ(c->Stop(u), M_ERR_STATE);
  EXPECT_EQ(c->ClockReset(u), M_ERR_STATE);
  EXPECT_EQ(c->SetRate(u, 0, 1000), M_ERR_STATE);
  EXPECT_EQ(u->Control(u, 0), M_ERR_STATE);
  EXPECT_EQ(u->Open(u, 0), M_OK);
  EXPECT_EQ(u->Open(u, 0), M_ERR_STATE);
}

// Started while acquisition is off, the clock only loads its period; enabling the input then
// switches pacing on and triggers once.
TEST_F(Clock, PacingStartsWithAcquisition) {
  ASSERT_EQ(c->SetRate(u, 1, 1000), M_OK);
  ASSERT_EQ(c->Start(u), M_OK);
  for (const auto& r : bus.requests()) EXPECT_NE(r.code, kCdWriteControl);
  bus.clearLogs();
  AinUnitInfo* a = ain();
  ASSERT_EQ(a->Enable(&a->unit), M_OK);
  EXPECT_EQ(bus.ctl(), 0xA39Cu);  // acquisition, pacing, 100 steps
  const auto log = bus.portLog();
  ASSERT_FALSE(log.empty());
  EXPECT_FALSE(log.back().write);
  EXPECT_EQ(log.back().port, 0x304u);
  // Stopping the input stops pacing in hardware but leaves the clock running.
  ASSERT_EQ(a->Disable(&a->unit), M_OK);
  EXPECT_EQ(bus.ctl() & 0xA3FFu, 0u);
  EXPECT_EQ(u->sts, 0x8001u);
}

}  // namespace
}  // namespace kqtest
