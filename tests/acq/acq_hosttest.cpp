// The acquisition layer against a card of a private kernel host: open, settings, clock and
// software pacing, volts, reads and their time-outs.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "acq_host.h"
#include "private_dir.h"
#include "scoped_env.h"
#include "clock_time_test.h"

namespace acqtest {
namespace {

// Drives the qelAcq calls end to end: a test starts a host whose options lay out the card and its
// inputs, opens the card, chooses channels, gain and rate, then starts, reads and checks codes,
// times and counts. Settings come before the start because a running card refuses them. Known DC
// levels, sines and ramps on the inputs tell which codes must come back, and the software pacing
// checks allow for a late reader. Steady levels are compared within one converter step, 20 V /
// 65536 * 8 = 2.44 mV at gain 1, divided by the gain.
constexpr double kStepV = 20.0 / 65536 * 8;  // one converter step at gain 1

class AcqHost : public HostCard {};

// The plain refusals run while nobody holds the card; then the fixture's handle takes card 1 at
// 0x300 so that further opens of those ports, made with separate local handles, can be refused as
// busy.
TEST_F(AcqHost, OpenRefusesBadCardsAndNamesWhyACardDidNotOpen) {
  ASSERT_TRUE(startHost({}));
  struct Case {
    int card;
    uint32_t port;
    int irq;
    int status;
    const char* reason;  // what qelAcqLastReason says, in part; "" for nothing to add
  };
  const Case cases[] = {
      {0, kPort, 0, QEL_ACQ_E_ARGUMENT, ""},
      {17, kPort, 0, QEL_ACQ_E_ARGUMENT, ""},
      {1, kPort, -1, QEL_ACQ_E_ARGUMENT, ""},
      {1, 0x310, 0, QEL_ACQ_E_NO_CARD, "no KQ-7420 answers at port 0x310"},  // nothing answers there
      {1, kPort, 7, QEL_ACQ_E_IRQ, "interrupt line 7 refused for card 1 at port 0x300: the card takes line 5, 10, 11, 12 or 15"},
      {1, 0x310, 7, QEL_ACQ_E_IRQ, "interrupt line 7 refused"},
  };
  auto expectReason = [](const std::string& why, const char* part) {
    // An empty part needs an exact comparison: find("") succeeds on every string, so a reason left
    // over from an earlier case would go unnoticed.
    if (*part == '\0') EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(part), std::string::npos) << why;
  };
  for (const auto& c : cases) {
    QelAcq* a = nullptr;
    EXPECT_EQ(qelAcqOpen(c.card, c.port, c.irq, &a), c.status) << c.card << " " << c.port;
    EXPECT_EQ(a, nullptr);
    expectReason(qelAcqLastReason(), c.reason);
  }
  ASSERT_EQ(open(), 0);
  // Held: the same card number, or another number on the same ports; here by this program.
  const Case busy[] = {{1, kPort, 0, QEL_ACQ_E_BUSY, "card 1 at port 0x300 is held by this program"},
                       {2, kPort, 0, QEL_ACQ_E_BUSY, "card 2 at port 0x300 is held by this program"}};
  for (const auto& c : busy) {
    QelAcq* a = nullptr;
    EXPECT_EQ(qelAcqOpen(c.card, c.port, c.irq, &a), c.status) << c.card;
    expectReason(qelAcqLastReason(), c.reason);
  }
}

// Uses no fixture because no host may run here. The directory is declared first and so destroyed
// last, after both environment settings that depend on it are gone.
TEST(AcqNoHost, OpenSaysThatNoHostRunsAndAutoStartIsOff) {
  qeltest::PrivateDir dir;
  qeltest::ScopedEnv where("QEL_KERNEL_DIR", dir.path());
  qeltest::ScopedEnv off("QEL_KERNEL_AUTOSTART", "0");
  QelAcq* a = nullptr;
  EXPECT_NE(qelAcqOpen(1, kPort, 0, &a), 0);
  EXPECT_EQ(std::string(qelAcqLastReason()),
            "no kernel host running in " + dir.path() + " and QEL_KERNEL_AUTOSTART=0");
}

TEST_F(AcqHost, InfoTellsTheCardTheSettingsAndTheVersions) {
  ASSERT_TRUE(startHost({"--card", "300,irq=5", "--card-version", "0215"}));
  ASSERT_EQ(open(5), 0);
  ASSERT_EQ(qelAcqSetChannels(acq_, 2, 5), 0);
  ASSERT_EQ(qelAcqSetGain(acq_, 4), 0);
  double hz = 0;
  // 6000 Hz would need a period of 166.7 us; the card runs at 170 us instead, which is 5882.35 Hz.
  // The info keeps both the rate asked for and the actual one.
  ASSERT_EQ(qelAcqSetRate(acq_, 6000.0, &hz), 0);
  QelAcqInfo info{};
  ASSERT_EQ(qelAcqGetInfo(acq_, &info), 0);
  EXPECT_EQ(info.card, 1);
  EXPECT_EQ(info.port, 0x300u);
  EXPECT_EQ(info.irq, 5);
  EXPECT_EQ(info.channelCount, 16);
  EXPECT_EQ(info.firstChannel, 2);
  EXPECT_EQ(info.lastChannel, 5);
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.gain, 4);
  EXPECT_EQ(info.rangeLowMv, -10000);
  EXPECT_EQ(info.rangeHighMv, 10000);
  // One code is 20 V / 65536 = 305 uV at gain 1, and a quarter of that, 76.3 uV, at the gain of 4
  // set above.
  EXPECT_DOUBLE_EQ(info.voltsPerCode, 20.0 / 65536 / 4);
  EXPECT_DOUBLE_EQ(info.requestedRateHz, 6000.0);
  EXPECT_DOUBLE_EQ(info.rate.rateHz, 1e6 / 170);
  EXPECT_DOUBLE_EQ(hz, info.rate.rateHz);
  EXPECT_EQ(info.rate.periodUs, 170u);
  EXPECT_EQ(info.rate.pacing, QEL_ACQ_PACING_CLOCK);
  EXPECT_EQ(info.running, 0);
  EXPECT_STREQ(info.startUtc, "");
  EXPECT_STREQ(info.hostVersion, "PXNDRV 2.03, KQ7420 2.15");
  EXPECT_STRNE(info.kitVersion, "");
}

TEST_F(AcqHost, AUriOpensTheCardItNamesLikeTheOpenCall) {
  ASSERT_TRUE(startHost({"--card", "300,irq=5"}));
  struct Case {
    const char* uri;
    int irq;
  };
  // Ports are read as hexadecimal with or without 0x, the scheme may be missing or in capitals, no
  // line means 0, and an empty URI means card 1 at port 0x300.
  const Case cases[] = {{"local:1@300/5", 5}, {"LOCAL:1@0x300", 0}, {"1@300/5", 5}, {"", 0}};
  for (const auto& c : cases) {
    // Opened into the fixture's handle, so that TearDown still closes it when one of the
    // assertions below ends the test early.
    ASSERT_EQ(qelAcqOpenUri(c.uri, &acq_), 0) << c.uri;
    QelAcqInfo info{};
    ASSERT_EQ(qelAcqGetInfo(acq_, &info), 0);
    EXPECT_EQ(info.card, kCard) << c.uri;
    EXPECT_EQ(info.port, kPort) << c.uri;
    EXPECT_EQ(info.irq, c.irq) << c.uri;
    EXPECT_EQ(info.channelCount, 16) << c.uri;
    EXPECT_NE(qelAcqKitCard(acq_), nullptr) << c.uri;
    qelAcqClose(acq_);
    // Without this reset a failed open in the next round, or TearDown after the last one, would
    // close the same handle twice.
    acq_ = nullptr;
  }
  QelAcq* a = nullptr;
  EXPECT_EQ(qelAcqOpenUri("local:1@310", &a), QEL_ACQ_E_NO_CARD);
  EXPECT_EQ(a, nullptr);
}

TEST_F(AcqHost, SettingsOutsideTheCardOrWhileRunningAreRefused) {
  ASSERT_TRUE(startHost({"--card", "300,channels=8"}));
  ASSERT_EQ(open(), 0);
  struct Range {
    int first, last, status;
  };
  // With eight channels the valid numbers are 0 to 7. The refused rows go one past the end,
  // reverse the order, start below zero and lie wholly outside.
  const Range ranges[] = {{0, 7, 0}, {7, 7, 0}, {0, 8, QEL_ACQ_E_CHANNELS}, {3, 2, QEL_ACQ_E_CHANNELS},
                          {-1, 0, QEL_ACQ_E_CHANNELS}, {8, 8, QEL_ACQ_E_CHANNELS}};
  for (const auto& r : ranges) EXPECT_EQ(qelAcqSetChannels(acq_, r.first, r.last), r.status) << r.first << ".." << r.last;
  for (int g : {0, 3, 16, -1}) EXPECT_EQ(qelAcqSetGain(acq_, g), QEL_ACQ_E_GAIN) << g;
  EXPECT_EQ(qelAcqSetRate(acq_, 0.01, nullptr), QEL_ACQ_E_RATE);
  EXPECT_EQ(qelAcqSetRate(acq_, 200000.0, nullptr), QEL_ACQ_E_RATE);
  // Room for one frame of the widest range this card accepts.
  uint16_t codes[8];
  EXPECT_EQ(qelAcqRead(acq_, codes, nullptr, 1, 0, nullptr), QEL_ACQ_E_STOPPED);
  ASSERT_EQ(qelAcqStart(acq_), 0);
  EXPECT_EQ(qelAcqStart(acq_), QEL_ACQ_E_RUNNING);
  EXPECT_EQ(qelAcqSetChannels(acq_, 0, 1), QEL_ACQ_E_RUNNING);
  EXPECT_EQ(qelAcqSetGain(acq_, 2), QEL_ACQ_E_RUNNING);
  EXPECT_EQ(qelAcqSetRate(acq_, 500.0, nullptr), QEL_ACQ_E_RUNNING);
  // Checked while running, so that the zero count and the missing buffer are what gets refused and
  // not the stopped state seen above.
  EXPECT_EQ(qelAcqRead(acq_, codes, nullptr, 0, 0, nullptr), QEL_ACQ_E_ARGUMENT);
  EXPECT_EQ(qelAcqRead(acq_, nullptr, nullptr, 1, 0, nullptr), QEL_ACQ_E_ARGUMENT);
  ASSERT_EQ(qelAcqStop(acq_), 0);
  EXPECT_EQ(qelAcqStop(acq_), 0);
  EXPECT_EQ(qelAcqSetGain(acq_, 2), 0);
}

// Reads exactly n frames (several reads if need be); every read must be gap-free.
std::vector<uint16_t> readFrames(QelAcq* a, int nch, uint32_t n, std::vector<double>* times = nullptr) {
  // Codes are interleaved, nch of them per frame, while times has one entry per frame. After 20
  // frames of four channels the next read therefore continues at code 80 but at time 20.
  std::vector<uint16_t> codes(static_cast<size_t>(n) * nch);
  std::vector<double> t(n);
  uint32_t got = 0;
  while (got < n) {
    QelAcqRead r{};
    const int k = qelAcqRead(a, codes.data() + static_cast<size_t>(got) * nch, t.data() + got, n - got, 5000, &r);
    // A time-out (0) counts as a failure like an error does; going on would let a silent card hold
    // the loop forever. The frames not read stay zero in the result, which keeps its full size.
    if (k <= 0) {
      ADD_FAILURE() << "read gave " << k << ": " << qelAcqStatusText(k);
      break;
    }
    // Compares against a count from zero, so this helper can be used only once after each start,
    // as its first reader.
    EXPECT_EQ(r.firstFrame, got) << "frames follow each other";
    EXPECT_EQ(r.lostBefore, 0u);
    got += static_cast<uint32_t>(k);
  }
  if (times != nullptr) *times = t;
  return codes;
}

TEST_F(AcqHost, DcLevelsComeBackInVoltsAtEveryGain) {
  // The largest level, 1.2 V, still fits at gain 8, where the range of 10 V either way shrinks to
  // 1.25 V. A higher level would not come back at every gain.
  const int levelsMv[] = {1000, -1200, 300, 0};
  ASSERT_TRUE(startHost({"--input", "300:2=1000", "--input", "300:3=-1200", "--input", "300:4=300",
                         "--input", "300:5=0"}));
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(qelAcqSetChannels(acq_, 2, 5), 0);
  ASSERT_EQ(qelAcqSetRate(acq_, 2000.0, nullptr), 0);
  for (int gain : {1, 2, 4, 8}) {
    // The gain can change only between a stop and the next start. Each new start also begins again
    // at frame 0, as readFrames expects.
    ASSERT_EQ(qelAcqSetGain(acq_, gain), 0);
    ASSERT_EQ(qelAcqStart(acq_), 0);
    const auto codes = readFrames(acq_, 4, 50);
    ASSERT_EQ(qelAcqStop(acq_), 0);
    std::vector<double> volts(codes.size());
    // Converted before the next round changes the gain: the call takes no gain of its own but uses
    // the one set on the handle.
    ASSERT_EQ(qelAcqToVolts(acq_, codes.data(), volts.data(), codes.size()), 0);
    // Value i belongs to channel 2 + i % 4, so value 5 is channel 3 and must be -1.2 V. The
    // tolerance shrinks with the gain, from 2.44 mV to 0.31 mV at gain 8.
    for (size_t i = 0; i < volts.size(); ++i)
      EXPECT_NEAR(volts[i], levelsMv[i % 4] / 1000.0, kStepV / gain) << "gain " << gain << " value " << i;
  }
}

TEST_F(AcqHost, ASineComesBackWithItsAmplitudeAndFrequency) {
  ASSERT_TRUE(startHost({"--input", "300:6=sine:2000mV:5Hz"}));
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(qelAcqSetChannels(acq_, 6, 6), 0);
  ASSERT_EQ(qelAcqSetRate(acq_, 1000.0, nullptr), 0);
  // Gain 4 leaves 2.5 V either way, so the 2 V peaks are not cut off.
  for (int gain : {1, 4}) {
    ASSERT_EQ(qelAcqSetGain(acq_, gain), 0);
    ASSERT_EQ(qelAcqStart(acq_), 0);
    const auto codes = readFrames(acq_, 1, 600);  // three periods
    ASSERT_EQ(qelAcqStop(acq_), 0);
    std::vector<double> v(codes.size());
    ASSERT_EQ(qelAcqToVolts(acq_, codes.data(), v.data(), v.size()), 0);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    // With 200 frames per period the nearest frame is at most 0.9 degrees from the peak, which
    // costs 0.25 mV; with a converter step of 2.44 mV that stays well within 10 mV.
    EXPECT_NEAR(*hi, 2.0, 0.01) << "gain " << gain;
    EXPECT_NEAR(*lo, -2.0, 0.01) << "gain " << gain;
    int crossings = 0;
    // Counts sign changes, with zero taken as positive. Three periods have six, and the phase at
    // which reading starts may add or take one at the ends.
    for (size_t i = 1; i < v.size(); ++i) crossings += (v[i - 1] < 0) != (v[i] < 0);
    EXPECT_GE(crossings, 5) << "gain " << gain;  // two per period of 200 frames
    EXPECT_LE(crossings, 7) << "gain " << gain;
  }
}

TEST_F(AcqHost, ARampAtTheFastestClockArrivesWithoutAGap) {
  ASSERT_TRUE(startHost({"--input", "300:0=ramp"}));
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(qelAcqSetRate(acq_, 100000.0, nullptr), 0);
  ASSERT_EQ(qelAcqStart(acq_), 0);
  // Its size is passed as the frame count, which holds only because a frame here is a single code.
  std::vector<uint16_t> block(4096);
  uint64_t frames = 0;
  uint32_t ramp0 = 0;
  // One second of data at 100 kHz.
  while (frames < 100000) {
    QelAcqRead r{};
    const int n = qelAcqRead(acq_, block.data(), nullptr, static_cast<uint32_t>(block.size()), 2000, &r);
    ASSERT_GT(n, 0) << qelAcqStatusText(n);
    ASSERT_EQ(r.firstFrame, frames);
    ASSERT_EQ(r.lostBefore, 0u);
    // The ramp has been counting since before the first frame, so its position there is the zero
    // for all later comparisons.
    if (frames == 0) ramp0 = rampIndex(block[0]);
    // The ramp wraps after 65536 / 8 = 8192 steps. The unsigned difference stays right across the
    // wrap: from a start at 8190, index 1 gives (1 - 8190) % 8192 = 3, the place of frame 3.
    for (int i = 0; i < n; ++i)
      ASSERT_EQ((rampIndex(block[static_cast<size_t>(i)]) - ramp0) % 8192, (frames + i) % 8192) << "frame " << frames + i;
    frames += static_cast<uint64_t>(n);
  }
  QelAcqStats s{};
  ASSERT_EQ(qelAcqGetStats(acq_, &s), 0);
  EXPECT_EQ(s.framesDelivered, frames);
  EXPECT_EQ(s.framesLost, 0u);
  EXPECT_EQ(s.gaps, 0u);
  EXPECT_EQ(s.overflows, 0u);
}

TEST_F(AcqHost, TheCardRunsAtTheActualRateNotTheRequestedOne) {
  ASSERT_TRUE(startHost({}));
  ASSERT_EQ(open(), 0);
  double hz = 0;
  ASSERT_EQ(qelAcqSetRate(acq_, 6000.0, &hz), 0);  // 170 us: 5882 Hz
  ASSERT_EQ(qelAcqStart(acq_), 0);
  QelAcqInfo info{};
  ASSERT_EQ(qelAcqGetInfo(acq_, &info), 0);
  usleep(300000);
  // Far more room than the wait can fill (100000 frames take 17 s), so the count returned is
  // limited by the clock and not by the buffer.
  std::vector<uint16_t> codes(100000);
  // Time is taken on both sides of the read, since the moment at which the read looks at the card
  // lies somewhere between them.
  const int64_t before = nowNs() - info.startMonotonicNs;
  const int n = qelAcqRead(acq_, codes.data(), nullptr, static_cast<uint32_t>(codes.size()), 0, nullptr);
  const int64_t after = nowNs() - info.startMonotonicNs;
  // The clock converted frame 0 at the start and one frame every 170 us since.
  const int64_t periodNs = 170000;
  // After 300 ms, 300000 / 170 gives at least 1764 frames. At the requested 6000 Hz there would be
  // about 1800, above the upper bound unless the read itself is slow.
  EXPECT_GE(n, before / periodNs);
  EXPECT_LE(n, after / periodNs + 2);
  EXPECT_GT(hz, 5882.0);
  EXPECT_LT(hz, 5883.0);
}

TEST_F(AcqHost, AReadWaitsForItsFramesOrItsTimeOut) {
  ASSERT_TRUE(startHost({}));
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(qelAcqSetRate(acq_, 1000.0, nullptr), 0);
  ASSERT_EQ(qelAcqStart(acq_), 0);
  QelAcqInfo info{};
  ASSERT_EQ(qelAcqGetInfo(acq_, &info), 0);
  std::vector<uint16_t> codes(1000);
  QelAcqRead r{};
  EXPECT_EQ(qelAcqRead(acq_, codes.data(), nullptr, 250, -1, &r), 250);
  // The 250th frame is converted 249 ms after the first.
  EXPECT_GE(nowNs() - info.startMonotonicNs, 249 * 1000000LL);
  // A thousand frames take a second, so the 100 ms limit ends this read early. It must then return
  // the frames it has, not an error, and continue at frame 250.
  const int n = qelAcqRead(acq_, codes.data(), nullptr, 1000, 100, &r);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 1000);
  EXPECT_EQ(r.firstFrame, 250u);
}

TEST_F(AcqHost, SlowRatesArePacedInSoftwareWithTheirOwnTimestamps) {
  ASSERT_TRUE(startHost({"--input", "300:2=2500", "--input", "300:3=-500"}));
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(qelAcqSetChannels(acq_, 2, 3), 0);
  double hz = 0;
  ASSERT_EQ(qelAcqSetRate(acq_, 10.0, &hz), 0);
  EXPECT_DOUBLE_EQ(hz, 10.0);
  QelAcqInfo info{};
  ASSERT_EQ(qelAcqGetInfo(acq_, &info), 0);
  EXPECT_EQ(info.rate.pacing, QEL_ACQ_PACING_SOFTWARE);
  ASSERT_EQ(qelAcqStart(acq_), 0);
  // Five frames, each stamped at its own trigger: never before its period begins, and within
  // it. A loaded machine may make this reader miss a period; that frame is counted lost and the
  // next keeps its place on the time line, so the frames are checked at their own index.
  uint32_t delivered = 0;
  uint64_t next = 0;
  std::vector<uint16_t> codes;
  while (delivered < 5) {
    // Two channels for up to five frames; asking for 5 - delivered keeps each read within both
    // arrays.
    uint16_t two[2 * 5];
    double times[5];
    QelAcqRead r{};
    const int n = qelAcqRead(acq_, two, times, 5 - delivered, 5000, &r);
    ASSERT_GT(n, 0) << qelAcqStatusText(n);
    EXPECT_EQ(r.firstFrame, next + r.lostBefore) << "frames follow each other but for the lost";
    for (int i = 0; i < n; ++i) {
      const double index = static_cast<double>(r.firstFrame + static_cast<uint64_t>(i));
      // Frame 3, for example, must be stamped from 0.3 s up to but not including 0.4 s.
      EXPECT_GE(times[i], 0.1 * index) << "frame " << index << " triggered before it was due";
      EXPECT_LT(times[i], 0.1 * (index + 1)) << "frame " << index << " stamped outside its period";
    }
    codes.insert(codes.end(), two, two + 2 * n);
    delivered += static_cast<uint32_t>(n);
    next = r.firstFrame + static_cast<uint64_t>(n);
  }
  std::vector<double> v(codes.size());
  ASSERT_EQ(qelAcqToVolts(acq_, codes.data(), v.data(), v.size()), 0);
  // Lost frames do not disturb this alternation, because only whole frames of two codes were
  // appended.
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], i % 2 == 0 ? 2.5 : -0.5, kStepV) << i;
  ASSERT_EQ(qelAcqStop(acq_), 0);

  // At the slowest rate frame 1 is due ten seconds after the start, long after a short read
  // gives up: it returns no frame and says where the next one lies.
  ASSERT_EQ(qelAcqSetRate(acq_, QEL_ACQ_RATE_MIN_HZ, nullptr), 0);
  ASSERT_EQ(qelAcqStart(acq_), 0);
  uint16_t one[2];
  QelAcqRead r{};
  ASSERT_EQ(qelAcqRead(acq_, one, nullptr, 1, 5000, &r), 1);  // frame 0 is due at the start
  EXPECT_EQ(qelAcqRead(acq_, one, nullptr, 1, 10, &r), 0);
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(r.firstFrame, 1u);
  EXPECT_DOUBLE_EQ(r.firstTimeS, 1 / QEL_ACQ_RATE_MIN_HZ);
}

TEST_F(AcqHost, ASoftwarePacedFrameWhosePeriodPassedIsCountedLost) {
  ASSERT_TRUE(startHost({}));
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(qelAcqSetRate(acq_, 10.0, nullptr), 0);
  ASSERT_EQ(qelAcqStart(acq_), 0);
  uint16_t code = 0;
  QelAcqRead first{};
  ASSERT_EQ(qelAcqRead(acq_, &code, nullptr, 1, 1000, &first), 1);
  EXPECT_EQ(first.lostBefore, first.firstFrame);  // frame 0, unless this reader came late to it
  // The reader stalls until the periods of at least the next two frames have passed; however
  // much longer a loaded machine keeps it, each period that passed is one frame lost, and the
  // frame read next is the one whose period it is.
  usleep(350000);
  double times[1];
  QelAcqRead r{};
  ASSERT_EQ(qelAcqRead(acq_, &code, times, 1, 1000, &r), 1);
  // If frame 0 came first, the reader wakes at 0.35 s or later, in the period of frame 3 at the
  // earliest. Frames 1 and 2 are then lost: 3 - 0 - 1 = 2.
  EXPECT_GE(r.firstFrame, first.firstFrame + 3);
  EXPECT_EQ(r.lostBefore, r.firstFrame - first.firstFrame - 1);
  EXPECT_GE(times[0], 0.1 * static_cast<double>(r.firstFrame));
  EXPECT_LT(times[0], 0.1 * static_cast<double>(r.firstFrame + 1));
  QelAcqStats s{};
  ASSERT_EQ(qelAcqGetStats(acq_, &s), 0);
  EXPECT_EQ(s.framesLost, first.lostBefore + r.lostBefore);
  EXPECT_EQ(s.framesDelivered, 2u);
  // A late first read makes a gap of its own in front of the stall's, so the stall's gap is looked
  // up as the last one and not at index 0.
  ASSERT_EQ(s.gaps, first.lostBefore > 0 ? 2u : 1u);
  QelAcqGap g{};
  ASSERT_EQ(qelAcqGetGap(acq_, s.gaps - 1, &g), 0);
  EXPECT_EQ(g.frame, first.firstFrame + 1) << "the gap starts right after the frame delivered";
  EXPECT_EQ(g.length, r.lostBefore);
  EXPECT_EQ(g.cause, QEL_ACQ_GAP_LATE);
  EXPECT_EQ(qelAcqGetGap(acq_, s.gaps, &g), QEL_ACQ_E_ARGUMENT);
}

TEST_F(AcqHost, FramesSplitAcrossReadsKeepTheirChannels) {
  // The slowest conversions the card has: a pass of four channels takes 40 us of each 70 us period, so reads
  // end inside passes.
  ASSERT_TRUE(startHost({"--card", "300,conv-us=10", "--input", "300:0=ramp", "--input", "300:1=1000",
                         "--input", "300:2=-2000", "--input", "300:3=3000"}));
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(qelAcqSetChannels(acq_, 0, 3), 0);
  ASSERT_EQ(qelAcqSetRate(acq_, 1e6 / 70, nullptr), 0);
  ASSERT_EQ(qelAcqStart(acq_), 0);
  std::vector<uint16_t> codes(7 * 4);
  uint64_t frames = 0;
  uint32_t ramp0 = 0;
  while (frames < 400) {
    QelAcqRead r{};
    const int n = qelAcqRead(acq_, codes.data(), nullptr, 7, 1, &r);
    // Unlike in the other loops zero is allowed: the time-out is only 1 ms, and a read that finds
    // no whole frame is simply repeated.
    ASSERT_GE(n, 0) << qelAcqStatusText(n);
    // Holds for empty reads too, and since frames counts only what was delivered, a single lost
    // frame would fail here.
    ASSERT_EQ(r.firstFrame, frames);
    for (int f = 0; f < n; ++f) {
      const uint16_t* fr = &codes[static_cast<size_t>(f) * 4];
      if (frames == 0 && f == 0) ramp0 = rampIndex(fr[0]);
      // The ramp moves one step per frame, not per conversion. A code that slipped to a
      // neighbouring channel at a read boundary would break this sequence or miss the fixed levels
      // below.
      ASSERT_EQ((rampIndex(fr[0]) - ramp0) % 8192, (frames + f) % 8192) << "frame " << frames + f;
      EXPECT_NEAR(qelAcqCodeToVolts(fr[1], 1, -10000, 10000), 1.0, kStepV);
      EXPECT_NEAR(qelAcqCodeToVolts(fr[2], 1, -10000, 10000), -2.0, kStepV);
      EXPECT_NEAR(qelAcqCodeToVolts(fr[3], 1, -10000, 10000), 3.0, kStepV);
    }
    frames += static_cast<uint64_t>(n);
  }
}

}  // namespace
}  // namespace acqtest
