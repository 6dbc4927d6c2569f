// The acquisition layer's card-free parts: rate plans, volts and status texts.
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mObj.h"
#include "qelacq.h"

// c_use.c is compiled as C, so this needs C linkage; a mangled C++ name would not link.
extern "C" int acqUseFromC(void);

namespace {

// A failure prints the number of the first step that went wrong in the C code.
TEST(AcqHeader, WorksFromC) { EXPECT_EQ(acqUseFromC(), 0); }

// hz is the rate asked for; the other fields are the plan expected back, where rateHz may differ
// from hz because of rounding.
struct PlanCase {
  double hz;
  int pacing;
  uint32_t periodUs;
  double rateHz;
};

// The clock counts 10 us steps, so the period is 100000 / hz rounded to whole steps, and rateHz is
// recomputed from it: 6000 Hz gives 16.67, then 17 steps, 170 us and about 5882.35 Hz. Past 1024
// steps software pacing takes over, with period 0 and the rate kept as asked.
TEST(AcqPlan, RatesBecomeClockStepsOrSoftwarePacing) {
  const PlanCase cases[] = {
      {100000.0, QEL_ACQ_PACING_CLOCK, 10, 100000.0},
      {1000.0, QEL_ACQ_PACING_CLOCK, 1000, 1000.0},
      {6000.0, QEL_ACQ_PACING_CLOCK, 170, 1e6 / 170},     // 16.7 steps round to 17
      {66666.0, QEL_ACQ_PACING_CLOCK, 20, 50000.0},       // 1.5 steps round to 2
      {71428.0, QEL_ACQ_PACING_CLOCK, 10, 100000.0},      // 1.4 steps round to 1
      {97.65625, QEL_ACQ_PACING_CLOCK, 10240, 97.65625},  // the clock's slowest
      {97.62, QEL_ACQ_PACING_CLOCK, 10240, 97.65625},     // still rounds to 1024 steps
      {97.6, QEL_ACQ_PACING_SOFTWARE, 0, 97.6},           // 1024.6 steps: below the clock
      {10.0, QEL_ACQ_PACING_SOFTWARE, 0, 10.0},
      {0.1, QEL_ACQ_PACING_SOFTWARE, 0, 0.1},
  };
  for (const auto& c : cases) {
    QelAcqRatePlan p{};
    ASSERT_EQ(qelAcqPlanRate(c.hz, &p), 0) << c.hz;
    EXPECT_EQ(p.pacing, c.pacing) << c.hz;
    EXPECT_EQ(p.periodUs, c.periodUs) << c.hz;
    EXPECT_DOUBLE_EQ(p.rateHz, c.rateHz) << c.hz;
  }
}

TEST(AcqPlan, RatesOutsideTheRangeAreRefused) {
  // The first and fourth values sit just outside the two limits. NaN compares false with
  // everything, so a plain below-or-above check would let it through.
  const double bad[] = {0.0999, 0.0, -5.0, 100000.5, 1e9, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (double hz : bad) {
    QelAcqRatePlan p{};
    // No accepted rate is negative, so -1 still being there shows that nothing was written.
    p.rateHz = -1;
    EXPECT_EQ(qelAcqPlanRate(hz, &p), QEL_ACQ_E_RATE) << hz;
    EXPECT_EQ(p.rateHz, -1) << "a refused plan leaves the result alone";
  }
  // The rate is valid here, so only the null result pointer can cause the refusal.
  EXPECT_EQ(qelAcqPlanRate(1000.0, nullptr), QEL_ACQ_E_ARGUMENT);
}

struct VoltCase {
  uint16_t code;
  int gain;
  double volts;
};

// A code counts as signed 16-bit with its low three bits cleared, then is scaled and divided by
// the gain: 0xC000 is -16384, which is -5 V, or -0.625 V at gain 8.
TEST(AcqVolts, CodesBecomeVoltsAtTheirGainWithoutTheLowBits) {
  const double step = 20.0 / 65536;  // one code over +-10 V
  const VoltCase cases[] = {
      {0x0000, 1, 0.0},
      {0x0007, 1, 0.0},  // the three low bits are not data
      {0x7FF8, 1, 0x7FF8 * step},
      {0x7FFF, 1, 0x7FF8 * step},
      {0x8000, 1, -10.0},
      {0xFFF8, 1, -8 * step},
      {0x4000, 1, 5.0},
      {0x4000, 2, 2.5},
      {0x4000, 4, 1.25},
      {0x4000, 8, 0.625},
      {0xC000, 8, -0.625},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(qelAcqCodeToVolts(c.code, c.gain, -10000, 10000), c.volts, 1e-12)
        << std::hex << c.code << " gain " << c.gain;
  // An offset range keeps its middle at code 0.
  EXPECT_NEAR(qelAcqCodeToVolts(0x0000, 1, 0, 10000), 5.0, 1e-12);
}

TEST(AcqStatusText, EveryStatusHasItsOwnWords) {
  const int codes[] = {M_OK, M_ERR_FAIL, M_ERR_KERNEL_VERSION, M_ERR_RANGE, M_ERR_NULL_HANDLE,
                       M_ERR_MARK, M_ERR_UNIT_TYPE, M_ERR_VERSION, M_ERR_STATE, M_ERR_NO_RESOURCE,
                       M_ERR_NOT_SUPPORTED, M_ERR_MODULE_NOT_LOADED, M_ERR_MODULE_LOAD,
                       M_ERR_MODULE_CLOSE, M_ERR_OPEN, M_ERR_CLOSE, M_ERR_ALREADY_OPEN,
                       M_ERR_DRIVER_CLOSE, M_ERR_INIT, M_ERR_END, M_ERR_LOCATE, M_ERR_NO_MEMORY,
                       M_ERR_OVERFLOW, M_ERR_TIMEOUT, M_ERR_DEVICE_IO, QEL_ACQ_E_ARGUMENT,
                       QEL_ACQ_E_CHANNELS, QEL_ACQ_E_GAIN, QEL_ACQ_E_RATE, QEL_ACQ_E_RUNNING,
                       QEL_ACQ_E_STOPPED, QEL_ACQ_E_BUSY, QEL_ACQ_E_NO_CARD, QEL_ACQ_E_NO_DATA, QEL_ACQ_E_IRQ};
  // -5 stands for a status without its own text, so this holds the fallback wording.
  const std::string unknown = qelAcqStatusText(-5);
  std::set<std::string> seen;
  for (int c : codes) {
    const std::string t = qelAcqStatusText(c);
    EXPECT_NE(t, unknown) << c;
    // insert reports false for a text already in the set, which exposes two codes sharing words.
    EXPECT_TRUE(seen.insert(t).second) << c << " shares its text: " << t;
  }
  EXPECT_EQ(std::string(qelAcqStatusText(M_ERR_TIMEOUT)), "time-out");
  EXPECT_EQ(std::string(qelAcqStatusText(-1000)), unknown);
}

}  // namespace
