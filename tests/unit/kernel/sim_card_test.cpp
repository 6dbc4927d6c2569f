// The simulated card through its registers alone, on a clock the test drives.
#include <gtest/gtest.h>

#include "clock.h"
#include "sim_card.h"

namespace qelk {
namespace {

// Each register access is given its time, so tests move the clock by passing later values and
// never sleep.
constexpr int64_t kT0 = 1'000 * kNsPerSec;
// These bits report how the card is set up and do not change with its state, so the probe test
// masks them out.
constexpr uint16_t kConfigBits = kSts8Channels | kStsOut1Bipolar | kStsOut2Bipolar;

// The gain code is an exponent: codes 0 to 3 multiply the input by 1, 2, 4 and 8.
uint16_t scanReg(int first, int last, int gainCode) {
  return static_cast<uint16_t>(first | (last << kScanLastShift) | (gainCode << kScanGainShift));
}

// One software-triggered conversion of a channel at a gain; returns the code.
uint16_t convertOnce(SimCard& c, int ch, int gainCode, int64_t t = kT0) {
  // Channel and gain must be set before the trigger. The FIFO must be empty on entry, or the drain
  // would return an older sample, and the card must have no conversion time, because the sample is
  // fetched at the same instant as the trigger.
  c.writeReg(kRegScan, scanReg(ch, ch, gainCode), t);
  c.writeReg(kRegStatusControl, kCtlAcquire, t);
  c.readReg(kRegTriggerOut1, t);
  uint16_t v = 0;
  EXPECT_EQ(c.drain(std::span<uint16_t>(&v, 1), t), 1u);
  // Switches acquisition off again, so the caller gets the card back idle.
  c.writeReg(kRegStatusControl, 0, t);
  return v;
}

TEST(SimCard, ProbePatternAfterTriggerWithAcquisitionOn) {
  SimCard c(CardConfig{});
  c.writeReg(kRegStatusControl, 0, kT0);
  EXPECT_EQ(c.readReg(kRegStatusControl, kT0) & ~kConfigBits, kStsIdle);
  c.writeReg(kRegStatusControl, kCtlAcquire, kT0);
  c.readReg(kRegTriggerOut1, kT0);
  EXPECT_EQ(c.readReg(kRegStatusControl, kT0) & ~kConfigBits, 0x8005);
  c.writeReg(kRegStatusControl, 0, kT0);
  c.writeReg(kRegScan, 0, kT0);
  // Reading this register clears the finished conversion, which takes the status back to idle
  // alone.
  c.readReg(kRegClearOut2, kT0);
  EXPECT_EQ(c.readReg(kRegStatusControl, kT0) & ~kConfigBits, kStsIdle);
}

TEST(SimCard, TriggerWithoutAcquisitionConvertsNothing) {
  SimCard c(CardConfig{});
  c.readReg(kRegTriggerOut1, kT0);
  EXPECT_EQ(c.fifoCount(), 0u);
}

TEST(SimCard, ConfigurationBits) {
  struct Case {
    int channels;
    bool b1, b2;
    uint16_t bits;
  };
  // 0x0080 marks 8 channels, 0x0100 a bipolar output 1 and 0x0200 a bipolar output 2. Eight
  // channels with only output 2 bipolar give 0x0280.
  for (const Case& k : {Case{16, true, true, 0x0300}, Case{8, false, false, 0x0080}, Case{16, true, false, 0x0100},
                        Case{8, false, true, 0x0280}}) {
    CardConfig cfg;
    cfg.channels = k.channels;
    cfg.bipolar1 = k.b1;
    cfg.bipolar2 = k.b2;
    SimCard c(cfg);
    EXPECT_EQ(c.readReg(kRegStatusControl, kT0), k.bits | kStsIdle) << k.channels;
  }
}

TEST(SimCard, InputCodesByChannelAndGain) {
  struct Case {
    int ch, gainCode;
    uint16_t code;
  };
  // Channel n carries (n - 8) x 1250 mV. The code is that voltage times the gain, scaled so that
  // 10 V is 32768, clipped to 16 bits, with the low 3 bits cleared. Channel 9 at gain 1 gives 1250
  // / 10000 x 32768 = 4096, which is 0x1000.
  const Case cases[] = {
      {2, 0, 0xA000},  // -7500 mV
      {8, 0, 0x0000},  // 0 mV
      {9, 0, 0x1000},  // 1250 mV
      {15, 0, 0x7000}, // 8750 mV
      {9, 1, 0x2000},  // 1250 mV x 2
      {9, 3, 0x7FF8},  // 1250 mV x 8 = 10 V: clipped, low 3 bits 0
      {4, 1, 0x8000},  // -5000 mV x 2 = -10 V: full negative scale
      {3, 2, 0x8000},  // -6250 mV x 4: clipped negative
  };
  for (const Case& k : cases) {
    SimCard c(CardConfig{});
    EXPECT_EQ(convertOnce(c, k.ch, k.gainCode), k.code) << "channel " << k.ch << " gain code " << k.gainCode;
  }
}

TEST(SimCard, LoopbackOfTheOutputs) {
  struct Case {
    bool bipolar;
    uint16_t out;
    uint16_t in;
  };
  // A bipolar output code is signed and reads back as itself. A unipolar code covers 0 to 10 V, so
  // 0x8000 is 5 V and reads back as 0x4000.
  for (const Case& k : {Case{true, 0x4000, 0x4000}, Case{true, 0xC000, 0xC000}, Case{false, 0x8000, 0x4000},
                        Case{false, 0xFFFF, 0x7FF8}, Case{true, 0x1234, 0x1230}}) {
    CardConfig cfg;
    cfg.bipolar1 = cfg.bipolar2 = k.bipolar;
    SimCard c(cfg);
    c.writeReg(kRegTriggerOut1, k.out, kT0);
    // Output 2 gets half the value, so a channel 0 wired to the wrong output would show up.
    // Writing these two registers sets the outputs; only reading them triggers or clears.
    c.writeReg(kRegClearOut2, static_cast<uint16_t>(k.out / 2), kT0);
    EXPECT_EQ(convertOnce(c, 0, 0), k.in) << std::hex << k.out;
  }
}

TEST(SimCard, ScanPassConvertsTheSelectedChannelsInOrder) {
  SimCard c(CardConfig{});
  c.writeReg(kRegScan, scanReg(2, 5, 0), kT0);
  c.writeReg(kRegStatusControl, kCtlAcquire | kCtlScan, kT0);
  c.readReg(kRegTriggerOut1, kT0);
  std::array<uint16_t, 8> v{};
  // One trigger runs the whole pass. The buffer has room for 8, and drain reports how many it
  // filled.
  ASSERT_EQ(c.drain(v, kT0), 4u);
  EXPECT_EQ(v[0], 0xA000);
  EXPECT_EQ(v[1], 0xB000);
  EXPECT_EQ(v[2], 0xC000);
  EXPECT_EQ(v[3], 0xD000);
}

TEST(SimCard, FullFifoLosesSamplesAndSaysSo) {
  CardConfig cfg;
  cfg.fifo = 4;
  SimCard c(cfg);
  c.writeReg(kRegStatusControl, kCtlAcquire, kT0);
  // Without scan mode each trigger makes one sample, so six triggers overrun the four places by
  // two.
  for (int i = 0; i < 6; ++i) c.readReg(kRegTriggerOut1, kT0);
  EXPECT_EQ(c.fifoCount(), 4u);
  EXPECT_EQ(c.lostSamples(), 2u);
  EXPECT_TRUE(c.readReg(kRegStatusControl, kT0) & kStsOverflow);
  c.readReg(kRegClearOut2, kT0);
  // Read once and kept, so all three flags are judged from the same moment.
  uint16_t s = c.readReg(kRegStatusControl, kT0);
  EXPECT_FALSE(s & (kStsOverflow | kStsFifoNotEmpty | kStsIrqPending));
}

TEST(SimCard, ClockPacingAt1kHzMakesOneSamplePerMillisecond) {
  SimCard c(CardConfig{});
  // The field counts up to 1024, so the period is 1024 minus the field: 0x39C is 924, which leaves
  // 100 steps of 10 us.
  constexpr uint16_t kField1ms = 0x39C;  // 1024 - 100 steps
  c.writeReg(kRegStatusControl, kCtlAcquire | kCtlClock | kField1ms, kT0);
  c.catchUp(kT0 + 100 * kNsPerMs);
  EXPECT_EQ(c.fifoCount(), 100u);
  // Half a period later nothing new is due.
  c.catchUp(kT0 + 100 * kNsPerMs + kNsPerMs / 2);
  EXPECT_EQ(c.fifoCount(), 100u);
  // Late catch-up gives the same samples as many small ones: time stamps, not wakeups, count.
  SimCard d(CardConfig{});
  d.writeReg(kRegStatusControl, kCtlAcquire | kCtlClock | kField1ms, kT0);
  for (int i = 1; i <= 100; ++i) d.catchUp(kT0 + i * kNsPerMs);
  EXPECT_EQ(d.fifoCount(), c.fifoCount());
}

TEST(SimCard, PeriodFieldZeroMeans1024Steps) {
  SimCard c(CardConfig{});
  c.writeReg(kRegStatusControl, kCtlAcquire | kCtlClock, kT0);
  // One nanosecond before the end of the period there must be no sample, and exactly at the end
  // there must be one.
  c.catchUp(kT0 + 1024 * kClockStepNs - 1);
  EXPECT_EQ(c.fifoCount(), 0u);
  c.catchUp(kT0 + 1024 * kClockStepNs);
  EXPECT_EQ(c.fifoCount(), 1u);
}

TEST(SimCard, InterruptSources) {
  struct Case {
    const char* name;
    uint16_t ctl;
    uint32_t pulses;  // per trigger of a 4-channel pass
  };
  const Case cases[] = {
      {"disabled", 0, 0},
      {"every conversion", kCtlIrqEnable, 4},
      {"every pass", kCtlIrqEnable | kCtlIrqPerPass, 1},
      {"interrupt mode", kCtlIrqEnable | kCtlIrqMode, 1},
  };
  for (const Case& k : cases) {
    CardConfig cfg;
    cfg.irq = 5;
    SimCard c(cfg);
    c.writeReg(kRegScan, scanReg(0, 3, 0), kT0);
    c.writeReg(kRegStatusControl, static_cast<uint16_t>(kCtlAcquire | kCtlScan | k.ctl), kT0);
    c.readReg(kRegTriggerOut1, kT0);
    // Pulses are counted apart from the pending flag: four conversions give four pulses but only
    // one flag.
    EXPECT_EQ(c.takeInterrupts(), k.pulses) << k.name;
    EXPECT_EQ((c.readReg(kRegStatusControl, kT0) & kStsIrqPending) != 0, k.pulses > 0) << k.name;
  }
}

TEST(SimCard, ConversionTimeKeepsTheConverterBusy) {
  CardConfig cfg;
  cfg.convUs = 100;
  SimCard c(cfg);
  c.writeReg(kRegStatusControl, kCtlAcquire, kT0);
  c.readReg(kRegTriggerOut1, kT0);
  // At 99 us the converter is neither idle nor has it delivered, so both bits are 0. At 100 us
  // both appear together.
  EXPECT_EQ(c.readReg(kRegStatusControl, kT0 + 99 * kNsPerUs) & (kStsIdle | kStsFifoNotEmpty), 0);
  EXPECT_EQ(c.readReg(kRegStatusControl, kT0 + 100 * kNsPerUs) & (kStsIdle | kStsFifoNotEmpty),
            kStsIdle | kStsFifoNotEmpty);
}

TEST(SimCard, RampInputShowsLostSamplesAsAGap) {
  CardConfig cfg;
  cfg.fifo = 16;
  cfg.inputs[0].kind = InputSpec::Kind::Ramp;
  SimCard c(cfg);
  // 1024 - 0x3FF is 1, so the card converts at every 10 us step.
  constexpr uint16_t kField10us = 0x3FF;
  c.writeReg(kRegStatusControl, kCtlAcquire | kCtlClock | kField10us, kT0);
  c.catchUp(kT0 + 10 * kNsPerSec);  // 1000000 conversions, all but 16 lost: counted, not looped
  EXPECT_EQ(c.fifoCount(), 16u);
  EXPECT_EQ(c.lostSamples(), 1'000'000u - 16u);
  std::array<uint16_t, 16> v{};
  ASSERT_EQ(c.drain(v, kT0 + 10 * kNsPerSec), 16u);
  // The ramp rises by 8 per conversion, the smallest step once the low 3 bits are cleared. The
  // cast keeps the difference right if the code wraps.
  for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(v[i] - v[i - 1]), 8) << i;
  uint16_t next = 0;
  // Draining made room, and ten more periods have passed, so new samples are available again.
  ASSERT_EQ(c.drain(std::span<uint16_t>(&next, 1), kT0 + 10 * kNsPerSec + 10 * kClockStepNs), 1u);
  // The ramp also moves on for conversions that were lost, so the next sample cannot follow
  // directly on the last one kept.
  EXPECT_NE(static_cast<uint16_t>(next - v[15]), 8);  // the gap
}

TEST(SimCard, ResetKeepsTheOutputs) {
  SimCard c(CardConfig{});
  c.writeReg(kRegTriggerOut1, 0x2000, kT0);
  c.writeReg(kRegStatusControl, kCtlAcquire, kT0);
  c.readReg(kRegTriggerOut1, kT0);
  // Reset clears the control register and the FIFO. Output 1 must keep its 0x2000, which the
  // loopback on channel 0 reads back below.
  c.reset(kT0);
  EXPECT_EQ(c.control(), 0);
  EXPECT_EQ(c.fifoCount(), 0u);
  EXPECT_EQ(convertOnce(c, 0, 0), 0x2000);
}

}  // namespace
}  // namespace qelk
