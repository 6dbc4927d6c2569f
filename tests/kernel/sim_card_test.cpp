// The simulated card through its registers alone, on a clock the test drives.
#include <gtest/gtest.h>

#include "clock.h"
#include "sim_card.h"

namespace qelk {
namespace {

// Register writes set up a card, a read of the trigger register or the pacing clock makes
// conversions, and the tests then look at the FIFO, status word, loss count and interrupt pulses.
// Reading the trigger or clear register is an action in itself, so the order of reads matters as
// much as that of writes. Most tests stay at one instant, since a conversion takes no time unless
// configured; those on pacing and conversion time step the clock across exact boundaries.
constexpr int64_t kT0 = 1'000 * kNsPerSec;
// These status bits describe how the card is configured, not what it is doing. Masking them out
// lets a test compare the whole remaining word.
constexpr uint16_t kConfigBits = M_KQ_STS_8_CHANNELS | M_KQ_STS_BIPOLAR1 | M_KQ_STS_BIPOLAR2;

uint16_t scanReg(int first, int last, int gainCode) {
  return static_cast<uint16_t>(first | (last << M_KQ_SCAN_LAST_SHIFT) | (gainCode << M_KQ_SCAN_GAIN_SHIFT));
}

// One software-triggered conversion of a channel at a gain; returns the code.
uint16_t convertOnce(SimCard& c, int ch, int gainCode, int64_t t = kT0) {
  // The FIFO must be empty on entry, since the drain takes the oldest sample and that has to be
  // this conversion. Acquisition is switched off again at the end. If nothing was converted, the
  // check fails and 0 is returned.
  c.writeReg(M_KQ_REG_SCAN, scanReg(ch, ch, gainCode), t);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON, t);
  c.readReg(M_KQ_REG_TRIGGER, t);
  uint16_t v = 0;
  EXPECT_EQ(c.drain(std::span<uint16_t>(&v, 1), t), 1u);
  c.writeReg(M_KQ_REG_CONTROL, 0, t);
  return v;
}

// Both comparisons cover the whole word outside the configuration bits, so an unexpected extra bit
// fails too. The sample is deliberately not drained before the second one. After the stop, the
// channel reset and the clear, idle must be the one bit left.
TEST(SimCard, ProbePatternAfterTriggerWithAcquisitionOn) {
  SimCard c(CardConfig{});
  c.writeReg(M_KQ_REG_CONTROL, 0, kT0);
  EXPECT_EQ(c.readReg(M_KQ_REG_STATUS, kT0) & ~kConfigBits, M_KQ_STS_IDLE);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON, kT0);
  c.readReg(M_KQ_REG_TRIGGER, kT0);
  EXPECT_EQ(c.readReg(M_KQ_REG_STATUS, kT0) & ~kConfigBits, 0x8005);
  c.writeReg(M_KQ_REG_CONTROL, 0, kT0);
  c.writeReg(M_KQ_REG_SCAN, 0, kT0);
  c.readReg(M_KQ_REG_CLEAR, kT0);
  EXPECT_EQ(c.readReg(M_KQ_REG_STATUS, kT0) & ~kConfigBits, M_KQ_STS_IDLE);
}

TEST(SimCard, TriggerWithoutAcquisitionConvertsNothing) {
  SimCard c(CardConfig{});
  c.readReg(M_KQ_REG_TRIGGER, kT0);
  EXPECT_EQ(c.fifoCount(), 0u);
}

// The expected words add up from 0x0080 for eight channels, 0x0100 for the first output being
// bipolar and 0x0200 for the second: eight channels with just the second bipolar give 0x0280.
TEST(SimCard, ConfigurationBits) {
  struct Case {
    int channels;
    bool b1, b2;
    uint16_t bits;
  };
  for (const Case& k : {Case{16, true, true, 0x0300}, Case{8, false, false, 0x0080}, Case{16, true, false, 0x0100},
                        Case{8, false, true, 0x0280}}) {
    CardConfig cfg;
    cfg.channels = k.channels;
    cfg.bipolar1 = k.b1;
    cfg.bipolar2 = k.b2;
    SimCard c(cfg);
    EXPECT_EQ(c.readReg(M_KQ_REG_STATUS, kT0), k.bits | M_KQ_STS_IDLE) << k.channels;
  }
}

// Channels 2 to 15 default to fixed levels 1250 mV apart, (channel - 8) x 1250 mV, and gain code g
// multiplies by 2 to the power g. Channel 9 at gain code 1 is 2500 mV, or 0x2000. Full scale is
// lopsided: -10 V is exactly 0x8000, but +10 V would need 0x8000 as a positive number and clips to
// 0x7FF8.
TEST(SimCard, InputCodesByChannelAndGain) {
  struct Case {
    int ch, gainCode;
    uint16_t code;
  };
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

// A bipolar output code is signed, so 0x4000 is 5 V and reads back unchanged. A unipolar one spans
// 0 to 10 V, so 5 V is 0x8000 and reads back as 0x4000. 0x1234 loses its low three bits and
// becomes 0x1230.
TEST(SimCard, LoopbackOfTheOutputs) {
  struct Case {
    bool bipolar;
    uint16_t out;
    uint16_t in;
  };
  for (const Case& k : {Case{true, 0x4000, 0x4000}, Case{true, 0xC000, 0xC000}, Case{false, 0x8000, 0x4000},
                        Case{false, 0xFFFF, 0x7FF8}, Case{true, 0x1234, 0x1230}}) {
    CardConfig cfg;
    cfg.bipolar1 = cfg.bipolar2 = k.bipolar;
    SimCard c(cfg);
    c.writeReg(M_KQ_REG_AOUT1, k.out, kT0);
    // The second output gets a different value, so reading the wrong output on channel 0 would
    // show.
    c.writeReg(M_KQ_REG_AOUT2, static_cast<uint16_t>(k.out / 2), kT0);
    EXPECT_EQ(convertOnce(c, 0, 0), k.in) << std::hex << k.out;
  }
}

// A single trigger converts the whole pass. Neighbouring channels differ by 1250 mV, or 0x1000, so
// a skipped or swapped channel changes the values.
TEST(SimCard, ScanPassConvertsTheSelectedChannelsInOrder) {
  SimCard c(CardConfig{});
  c.writeReg(M_KQ_REG_SCAN, scanReg(2, 5, 0), kT0);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN, kT0);
  c.readReg(M_KQ_REG_TRIGGER, kT0);
  std::array<uint16_t, 8> v{};
  ASSERT_EQ(c.drain(v, kT0), 4u);
  EXPECT_EQ(v[0], 0xA000);
  EXPECT_EQ(v[1], 0xB000);
  EXPECT_EQ(v[2], 0xC000);
  EXPECT_EQ(v[3], 0xD000);
}

// Six triggers into four places keep four samples and count two as lost. The clear must remove the
// overflow, FIFO and interrupt-pending bits together.
TEST(SimCard, FullFifoLosesSamplesAndSaysSo) {
  CardConfig cfg;
  cfg.fifo = 4;
  SimCard c(cfg);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON, kT0);
  for (int i = 0; i < 6; ++i) c.readReg(M_KQ_REG_TRIGGER, kT0);
  EXPECT_EQ(c.fifoCount(), 4u);
  EXPECT_EQ(c.lostSamples(), 2u);
  EXPECT_TRUE(c.readReg(M_KQ_REG_STATUS, kT0) & M_KQ_STS_OVERFLOW);
  c.readReg(M_KQ_REG_CLEAR, kT0);
  uint16_t s = c.readReg(M_KQ_REG_STATUS, kT0);
  EXPECT_FALSE(s & (M_KQ_STS_OVERFLOW | M_KQ_STS_FIFO | M_KQ_STS_IRQ_PENDING));
}

TEST(SimCard, ClockPacingAt1kHzMakesOneSamplePerMillisecond) {
  SimCard c(CardConfig{});
  constexpr uint16_t kField1ms = 0x39C;  // 1024 - 100 steps
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | kField1ms, kT0);
  // The first conversion comes one full period after the start, so 100 ms hold 100 samples, not
  // 101, and the half period after that adds none.
  c.catchUp(kT0 + 100 * kNsPerMs);
  EXPECT_EQ(c.fifoCount(), 100u);
  c.catchUp(kT0 + 100 * kNsPerMs + kNsPerMs / 2);
  EXPECT_EQ(c.fifoCount(), 100u);
  // Late catch-up gives the same samples as many small ones: time stamps, not wakeups, count.
  SimCard d(CardConfig{});
  d.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | kField1ms, kT0);
  for (int i = 1; i <= 100; ++i) d.catchUp(kT0 + i * kNsPerMs);
  EXPECT_EQ(d.fifoCount(), c.fifoCount());
}

// The period is 1024 minus the field, so 0 gives the longest one, 1024 x 10 us = 10.24 ms. One
// nanosecond less must still give no sample.
TEST(SimCard, PeriodFieldZeroMeans1024Steps) {
  SimCard c(CardConfig{});
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING, kT0);
  c.catchUp(kT0 + 1024 * kClockStepNs - 1);
  EXPECT_EQ(c.fifoCount(), 0u);
  c.catchUp(kT0 + 1024 * kClockStepNs);
  EXPECT_EQ(c.fifoCount(), 1u);
}

// The same four-channel pass is triggered with different control bits, so the pulse count shows
// what raises an interrupt. Taking the pulses does not clear the pending bit in the status word,
// which is why it can be checked afterwards.
TEST(SimCard, InterruptSources) {
  struct Case {
    const char* name;
    uint16_t ctl;
    uint32_t pulses;  // per trigger of a 4-channel pass
  };
  const Case cases[] = {
      {"disabled", 0, 0},
      {"every conversion", M_KQ_CTL_IRQ_ENABLE, 4},
      {"every pass", M_KQ_CTL_IRQ_ENABLE | M_KQ_CTL_IRQ_PASS, 1},
      {"interrupt mode", M_KQ_CTL_IRQ_ENABLE | M_KQ_CTL_IRQ_MODE, 1},
  };
  for (const Case& k : cases) {
    CardConfig cfg;
    cfg.irq = 5;
    SimCard c(cfg);
    c.writeReg(M_KQ_REG_SCAN, scanReg(0, 3, 0), kT0);
    c.writeReg(M_KQ_REG_CONTROL, static_cast<uint16_t>(M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | k.ctl), kT0);
    c.readReg(M_KQ_REG_TRIGGER, kT0);
    EXPECT_EQ(c.takeInterrupts(), k.pulses) << k.name;
    EXPECT_EQ((c.readReg(M_KQ_REG_STATUS, kT0) & M_KQ_STS_IRQ_PENDING) != 0, k.pulses > 0) << k.name;
  }
}

// Idle and FIFO-not-empty change together: both are clear 1 us before the 100 us are up and both
// are set at that moment.
TEST(SimCard, ConversionTimeKeepsTheConverterBusy) {
  CardConfig cfg;
  cfg.convUs = 100;
  SimCard c(cfg);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON, kT0);
  c.readReg(M_KQ_REG_TRIGGER, kT0);
  EXPECT_EQ(c.readReg(M_KQ_REG_STATUS, kT0 + 99 * kNsPerUs) & (M_KQ_STS_IDLE | M_KQ_STS_FIFO), 0);
  EXPECT_EQ(c.readReg(M_KQ_REG_STATUS, kT0 + 100 * kNsPerUs) & (M_KQ_STS_IDLE | M_KQ_STS_FIFO),
            M_KQ_STS_IDLE | M_KQ_STS_FIFO);
}

TEST(SimCard, RampInputShowsLostSamplesAsAGap) {
  CardConfig cfg;
  cfg.fifo = 16;
  cfg.inputs[0].kind = InputSpec::Kind::Ramp;
  SimCard c(cfg);
  constexpr uint16_t kField10us = 0x3FF;
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | kField10us, kT0);
  // Field 0x3FF is one step of 10 us, so 10 s hold a million conversions.
  c.catchUp(kT0 + 10 * kNsPerSec);  // 1000000 conversions, all but 16 lost: counted, not looped
  EXPECT_EQ(c.fifoCount(), 16u);
  EXPECT_EQ(c.lostSamples(), 1'000'000u - 16u);
  std::array<uint16_t, 16> v{};
  ASSERT_EQ(c.drain(v, kT0 + 10 * kNsPerSec), 16u);
  // A full FIFO keeps its oldest samples, so the 16 kept are consecutive. The 16-bit cast makes
  // the step come out as 8 even where the ramp wraps.
  for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(v[i] - v[i - 1]), 8) << i;
  uint16_t next = 0;
  ASSERT_EQ(c.drain(std::span<uint16_t>(&next, 1), kT0 + 10 * kNsPerSec + 10 * kClockStepNs), 1u);
  // The ramp has at most 8192 different 16-bit codes in steps of 8. The 999984 lost samples are no
  // multiple of that, so the wrap cannot hide the gap.
  EXPECT_NE(static_cast<uint16_t>(next - v[15]), 8);  // the gap
}

// A reset stops acquisition and empties the FIFO but leaves the output level, which channel 0 then
// reads back. The first check on the FIFO matters for convertOnce, which would otherwise return
// the old sample.
TEST(SimCard, ResetKeepsTheOutputs) {
  SimCard c(CardConfig{});
  c.writeReg(M_KQ_REG_AOUT1, 0x2000, kT0);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON, kT0);
  c.readReg(M_KQ_REG_TRIGGER, kT0);
  c.reset(kT0);
  EXPECT_EQ(c.control(), 0);
  EXPECT_EQ(c.fifoCount(), 0u);
  EXPECT_EQ(convertOnce(c, 0, 0), 0x2000);
}

}  // namespace
}  // namespace qelk
