// The simulated card as a test instrument, seen through the kit: signals at known
// conversions, replayed recordings, live control while a client streams, and each fault as
// the card would show it, against private kernel hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "host_launcher.h"
#include "host_util.h"
#include "qel.h"
#include "recording_writer.h"
#include "private_dir.h"

namespace kqtest {
namespace {

using namespace std::chrono_literals;

// The tests start a private host with chosen inputs, open the card through the client calls and
// compare the codes that come back with values worked out beforehand. Order matters: startHost()
// comes before open(), and open() before anything that uses the unit handles. A voltage becomes a
// 16-bit code at 32768 per 10 V, times the gain, rounded down to a multiple of 8: 1000 mV gives
// 3276.8 and so 3272, while -1000 mV gives -3280. Live changes and faults go in through a separate
// qel-kernel process, so they show up in the sample stream some passes later.
constexpr unsigned kType = M_KQ_CARD_TYPE;
constexpr unsigned kAinOverflow = 0x10;  // the card's status bit 3 in the input unit's status

class Sim : public ::testing::Test {
 protected:
  // The old host is destroyed before the new one is built, so a test may call this several times
  // and two hosts never overlap in one fixture.
  void startHost(const std::vector<std::string>& options) {
    host.reset();
    host.emplace(options, qeltest::HostSettings{.exportEnv = true});
    ASSERT_TRUE(host->ready()) << host->error();
  }
  void open() {
    ASSERT_EQ(mOpenDriver(kType, 1, 0x300, 0, 5, 0, &d), M_OK);
    ASSERT_EQ(mDriverGetCard(d, &c), M_OK);
    ASSERT_EQ(mCardOpen(c, 0), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_AIN, 1, &ain), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_AOUT, 1, &aout1), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_CLOCK, 1, &clk), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_HINT, 1, &hint), M_OK);
  }
  // Clearing d makes a second call harmless, which matters because TearDown() closes again after
  // tests that closed by themselves. The card and unit pointers keep their old values, so nothing
  // may use them until the next open().
  void close() {
    if (d != nullptr) {
      EXPECT_EQ(mCloseDriver(d), M_OK);
    }
    d = nullptr;
  }
  void TearDown() override {
    // The driver is closed while its host still runs, because close() expects M_OK.
    close();
    host.reset();
  }
  // "qel-kernel WORDS... --dir D": its exit status.
  int control(std::vector<std::string> words) {
    // The directory goes in right after the command word, so {"set", "300:2=0"} becomes "set --dir
    // D 300:2=0". The list must hold at least that word.
    words.insert(words.begin() + 1, {"--dir", host->dir()});
    return runProgram("qel-kernel", words);
  }
  // Starts clock-paced acquisition of count channels from first at 1 kHz.
  void startPaced(int first, int count, int gain = 1) {
    ASSERT_EQ(mAinSelectChannel(ain, first, count), M_OK);
    ASSERT_EQ(mAinSetGain(ain, gain), M_OK);
    ASSERT_EQ(mClockSetRateFreq(clk, 1000), M_OK);
    ASSERT_EQ(mClockStart(clk), M_OK);
    ASSERT_EQ(mAinEnable(ain), M_OK);
  }
  // Both results are checked with EXPECT, so the clock is stopped even when disabling the input
  // failed.
  void stopPaced() {
    EXPECT_EQ(mAinDisable(ain), M_OK);
    EXPECT_EQ(mClockStop(clk), M_OK);
  }
  // Reads until n samples have come (bounded).
  void readInto(std::vector<int16_t>& out, size_t n) {
    // n is the total size wanted in out, not the number to add: with 20 samples held, a call for
    // 40 reads 20 more. It must not be below the present size, or the final check fails.
    std::vector<unsigned short> buf(1024);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (out.size() < n && std::chrono::steady_clock::now() < limit) {
      const int got = _mAinRead(ain, int(std::min(buf.size(), n - out.size())), buf.data());
      ASSERT_GE(got, 0);
      for (int i = 0; i < got; ++i) out.push_back(int16_t(buf[size_t(i)]));
      if (got == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(out.size(), n) << "the samples did not come";
  }
  // Reads until the card has nothing more (bounded).
  void drainAll(std::vector<int16_t>& out) {
    // A read of zero means the reader has caught up with the card, even if the clock still runs.
    // Reaching the bound of 1000 reads returns without a failure.
    std::vector<unsigned short> buf(1024);
    for (int i = 0; i < 1000; ++i) {
      const int got = _mAinRead(ain, int(buf.size()), buf.data());
      ASSERT_GE(got, 0);
      for (int j = 0; j < got; ++j) out.push_back(int16_t(buf[size_t(j)]));
      if (got == 0) return;
    }
  }
  // The samples are interleaved by channel: pass p of the channel at offset k stands at p * count
  // + k.
  std::vector<int16_t> acquire(int first, int count, size_t passes, int gain = 1) {
    std::vector<int16_t> s;
    startPaced(first, count, gain);
    readInto(s, passes * size_t(count));
    stopPaced();
    return s;
  }
  // One software-triggered sample, polled for at most the given time; 0 when none came.
  int sampleOnce(unsigned short* s, std::chrono::milliseconds wait = 2000ms) {
    // A failed trigger gives -1 and a failed read its own negative code, so 0 is left to mean that
    // the time ran out. The loop body runs before the time is checked, so there is at least one
    // read.
    if (mAinTrigger(ain) != M_OK) return -1;
    const auto limit = std::chrono::steady_clock::now() + wait;
    do {
      const int rc = _mAinGet(ain, s);
      if (rc != 0) return rc;
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < limit);
    return 0;
  }

  std::optional<qeltest::HostLauncher> host;
  DriverInfo* d = nullptr;
  CardInfo* c = nullptr;
  UnitInfo *ain = nullptr, *aout1 = nullptr, *clk = nullptr, *hint = nullptr;
};

TEST_F(Sim, SignalsAtKnownConversions) {
  startHost({"--input", "300:2=square:1000mV:40Hz", "--input", "300:3=triangle:2000mV:50Hz", "--input",
             "300:4=sine:5000mV:50Hz", "--input", "300:5=1000mV+500mV"});
  open();
  // The kit starts a paced run with one triggered pass; then pass k converts k ms after the start.
  struct Case {
    int channel;
    size_t pass;
    int16_t code;
  } cases[] = {
      {2, 1, 3272},  {2, 12, 3272}, {2, 13, -3280}, {3, 1, -5248},   {3, 5, 0},
      {3, 10, 6552}, {4, 5, 16384}, {4, 10, 0},     {4, 15, -16384}, {5, 7, 4912},
  };
  // Pass 0 is the triggered one, so 21 passes reach index 20. The 40 Hz square has a period of 25
  // ms and turns low at 12.5 ms, between passes 12 and 13. The triangle climbs from -2 V to +2 V
  // in 10 ms: at 1 ms it is at -1.6 V, which is -5242.88 and rounds down to -5248.
  std::vector<int16_t> s = acquire(2, 4, 21);
  for (const Case& k : cases)
    EXPECT_EQ(s[k.pass * 4 + size_t(k.channel - 2)], k.code) << "channel " << k.channel << " pass " << k.pass;
  std::vector<int16_t> g2 = acquire(4, 1, 6, 2);
  // Pass 5 is the peak of the sine, 5 V, which gain 2 takes to the full 10 V. The result stops at
  // 32760, the highest multiple of 8 below 32768.
  EXPECT_EQ(g2[5], 32760) << "5 V at gain 2 clips";
}

TEST_F(Sim, NoiseIsTheSameWithTheSameSeed) {
  std::vector<std::vector<int16_t>> runs;
  // Each seed gets a fresh host, so the noise starts from its beginning in all three runs.
  for (const char* seed : {"5", "5", "6"}) {
    startHost({"--seed", seed, "--input", "300:6=noise:200mV"});
    open();
    runs.push_back(acquire(6, 1, 200));
    close();
    host.reset();
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NE(runs[0], runs[2]);
}

TEST_F(Sim, ReplayGivesBackTheRecordedCodes) {
  qeltest::PrivateDir dir;
  std::vector<std::vector<int16_t>> frames;
  // The codes are multiples of 8, so they survive the conversion without rounding, and the
  // largest, 49 * 640 = 31360, fits in 16 bits. The two columns differ, so replaying the wrong one
  // would show.
  for (int i = 0; i < 50; ++i) frames.push_back({int16_t(i * 8), int16_t((i % 2 ? -1 : 1) * i * 640)});
  struct Case {
    const char* file;
    int gain;
  } cases[] = {{"g1.h5", 1}, {"g8.h5", 8}, {"g2.csv", 2}};
  for (const Case& k : cases) {
    std::string path = dir.path() + "/" + k.file;
    if (std::string(k.file).ends_with(".h5")) {
      ASSERT_TRUE(simtest::writeHdf5(path, frames, {{"ai0", "ai1"}, double(k.gain), 10.0 / 32768 / k.gain, true}));
    } else {
      std::vector<std::vector<double>> volts;
      // Dividing by the gain gives the volts at the input, which the same gain at acquisition
      // undoes. Code 1280 at gain 2 is stored as 0.1953125 V and comes back as 1280.
      for (const auto& f : frames) volts.push_back({f[0] * 10.0 / 32768 / k.gain, f[1] * 10.0 / 32768 / k.gain});
      ASSERT_TRUE(simtest::writeCsv(path, volts, {"ai0", "ai1"}, 1000));
    }
    startHost({"--input", "300:9=replay:" + path + ":1"});
    open();
    std::vector<int16_t> got = acquire(9, 1, frames.size(), k.gain);
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(got[i], frames[i][1]) << k.file << " frame " << i;
    close();
    host.reset();
  }
}

TEST_F(Sim, LiveSetWhileStreamingLosesNothing) {
  startHost({"--input", "300:2=ramp", "--input", "300:3=1000mV"});
  open();
  std::vector<int16_t> s;
  startPaced(2, 2);
  readInto(s, 2 * 50);
  ASSERT_EQ(control({"set", "0x300:3=-2000mV"}), 0);
  drainAll(s);  // the reads lag the card: everything converted up to the change
  // The size is first rounded up to a whole pass of two samples, then 50 passes are added: 137
  // samples become 138 + 100 = 238. The run thus ends on channel 3, which the check of s.back()
  // needs.
  readInto(s, (s.size() + 1) / 2 * 2 + 2 * 50);
  stopPaced();
  std::vector<int16_t> more;
  startPaced(2, 2);  // a new run keeps the new level
  readInto(more, 2);
  stopPaced();
  size_t switches = 0;
  for (size_t p = 0; p < s.size() / 2; ++p) {
    if (p > 0) {
      // The ramp rises by 8 each pass. Taking the difference as uint16_t keeps that true where the
      // code wraps: from 32760 to -32768 it is still 8.
      ASSERT_EQ(uint16_t(s[2 * p] - s[2 * (p - 1)]), 8) << "sample lost at pass " << p;
    }
    const int16_t level = s[2 * p + 1];
    ASSERT_TRUE(level == 3272 || level == -6560) << level;
    // s[2 * p - 1] is the level of the pass before, so this counts changes of level, and exactly
    // one is allowed.
    if (p > 0 && level != s[2 * p - 1]) ++switches;
  }
  EXPECT_EQ(s[1], 3272);
  EXPECT_EQ(s.back(), -6560);
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(more[1], -6560);
  const std::string st = host->status();
  EXPECT_NE(st.find("input  3  -2000mV\n"), std::string::npos) << st;
}

TEST_F(Sim, OverflowLosesSamplesAndSetsTheStatusBit) {
  startHost({"--input", "300:2=ramp"});
  open();
  std::vector<int16_t> s;
  startPaced(2, 1);
  readInto(s, 20);
  unsigned sts = 0;
  ASSERT_EQ(mUnitGetStatus(ain, &sts), M_OK);
  EXPECT_EQ(sts & kAinOverflow, 0u);
  ASSERT_EQ(control({"fault", "300", "overflow"}), 0);
  // The loss comes with the first pass after the command: read on until the card shows it.
  for (int i = 0; i < 100 && !(sts & kAinOverflow); ++i) {
    readInto(s, s.size() + 20);
    ASSERT_EQ(mUnitGetStatus(ain, &sts), M_OK);
  }
  EXPECT_EQ(sts & kAinOverflow, kAinOverflow);
  drainAll(s);  // the reads lag the card: take everything it converted up to the loss
  readInto(s, s.size() + 5);  // and the samples after it
  stopPaced();
  size_t gaps = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    // A step of 16 means that one ramp value is missing. Anything but 8 or 16 fails at once, so a
    // longer loss cannot pass as a single gap.
    const uint16_t step = uint16_t(s[i] - s[i - 1]);
    ASSERT_TRUE(step == 8 || step == 16) << "at " << i;
    gaps += step == 16;
  }
  EXPECT_EQ(gaps, 1u) << "one sample lost";
}

TEST_F(Sim, DroppedInterruptsNeverArrive) {
  startHost({});
  open();
  ASSERT_EQ(mAinEnable(ain), M_OK);
  ASSERT_EQ(mUnitControl(hint, 1), M_OK);
  ASSERT_EQ(control({"fault", "300", "drop-interrupts", "2"}), 0);
  // The first two triggers use up the two dropped interrupts and the next two must get through. A
  // wait that should time out is kept to 300 ms, while one that should succeed has 2 s.
  for (int expect : {M_ERR_TIMEOUT, M_ERR_TIMEOUT, M_OK, M_OK}) {
    ASSERT_EQ(mAinTrigger(ain), M_OK);
    EXPECT_EQ(mHintWaitTrigger(hint, expect == M_OK ? 2000 : 300), expect);
  }
  ASSERT_EQ(mUnitControl(hint, 2), M_OK);
}

TEST_F(Sim, UnpluggedCardFailsTheKitUntilReplugged) {
  startHost({"--input", "300:2=2500mV"});
  open();
  ASSERT_EQ(control({"fault", "300", "unplug"}), 0);
  ASSERT_EQ(mAinSelectChannel(ain, 2, 1), M_OK);
  ASSERT_EQ(mAinEnable(ain), M_OK);
  unsigned short s = 0;
  // A result of 0, not -1, also shows that the trigger itself was still accepted.
  EXPECT_EQ(sampleOnce(&s, 300ms), 0) << "an unplugged card converts nothing";
  close();
  EXPECT_LT(mOpenDriver(kType, 1, 0x300, 0, 5, 0, &d), 0) << "no card answers the probe";
  // Whatever the failed open left in d must not reach mCloseDriver() in TearDown().
  d = nullptr;
  EXPECT_NE(host->status().find("faults: unplugged"), std::string::npos);
  ASSERT_EQ(control({"fault", "300", "replug"}), 0);
  open();
  ASSERT_EQ(mAinSelectChannel(ain, 2, 1), M_OK);
  ASSERT_EQ(mAinEnable(ain), M_OK);
  ASSERT_EQ(sampleOnce(&s), 1);
  // 2500 mV is a quarter of 10 V, so the code is 32768 / 4 = 8192.
  EXPECT_EQ(s, 8192);
}

TEST_F(Sim, StallDelaysConversions) {
  startHost({"--input", "300:2=1250mV"});
  open();
  ASSERT_EQ(mAinSelectChannel(ain, 2, 1), M_OK);
  ASSERT_EQ(mAinEnable(ain), M_OK);
  // The stall has to outlast the trigger, the first read and the status query below, which all
  // expect it to be still in force.
  ASSERT_EQ(control({"fault", "300", "stall", "1500"}), 0);
  unsigned short s = 0;
  ASSERT_EQ(mAinTrigger(ain), M_OK);
  EXPECT_EQ(_mAinGet(ain, &s), 0) << "converted during the stall";
  EXPECT_NE(host->status().find("stalled for"), std::string::npos);
  const auto limit = std::chrono::steady_clock::now() + 10s;
  int rc = 0;
  while (rc == 0 && std::chrono::steady_clock::now() < limit) {
    rc = _mAinGet(ain, &s);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(rc, 1);
  EXPECT_EQ(s, 4096);
}

TEST_F(Sim, ScenarioFileAndStatusInVolts) {
  qeltest::PrivateDir dir;
  const std::string path = dir.path() + "/k.toml";
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the host reads it.
  std::ofstream(path) << "[[card]]\nport = 0x300\nirq = 5\nconv-us = 10\n[card.inputs]\n2 = \"2500mV\"\n"
                         "3 = \"sine:1000mV:50Hz+noise:20mV\"\n";
  startHost({"--config", path});
  open();
  EXPECT_EQ(acquire(2, 1, 3)[2], 8192);
  ASSERT_EQ(mAoutEnable(aout1), M_OK);
  // 0x4000 is 16384, half of 32768, hence the +5.0000 V expected in the status.
  ASSERT_EQ(_mAoutPut(aout1, 0x4000), M_OK);
  const std::string st = host->status();
  for (const char* line : {"scenario: ", "output 1 +5.0000 V (0x4000)", "input  2  2500mV\n",
                           "input  3  sine:1000mV:50Hz+noise:20mV\n", "input  0  out1 (default)", "faults: none",
                           "conversion 10 us"})
    EXPECT_NE(st.find(line), std::string::npos) << line << "\n" << st;
}

TEST_F(Sim, SettingsNoCardHasAreRefused) {
  qeltest::PrivateDir dir;
  // 11 is just above the accepted 10, so the pair of checks pins the limit from both sides.
  for (const char* card : {"0x300,irq=5,conv-us=1000", "0x300,irq=5,conv-us=11"})
    EXPECT_EQ(runProgram("qel-kernel", {"--dir", dir.path(), "--card", card}), 1) << card;
  // The slowest conversion the card can have still opens every time.
  startHost({"--card", "0x300,irq=5,conv-us=10"});
  for (int i = 0; i < 6; ++i) {
    open();
    close();
  }
}

TEST_F(Sim, ControlNeedsARunningHost) {
  // control() takes its directory from a running host, so the commands are built by hand here with
  // an empty one.
  qeltest::PrivateDir dir;
  EXPECT_EQ(runProgram("qel-kernel", {"set", "--dir", dir.path(), "300:2=0"}), 1);
  EXPECT_EQ(runProgram("qel-kernel", {"set", "--dir", dir.path(), "300:2=replay:/nonexistent.h5"}), 1);
}

}  // namespace
}  // namespace kqtest
