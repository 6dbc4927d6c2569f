// The card module against a private kernel host and its simulated cards, through the client
// library: bring-up, the typical request, outputs in loopback, clock-paced acquisition with a
// second process, the interrupt, and loading the module by name.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "host_launcher.h"
#include "host_util.h"
#include "qel.h"

namespace kqtest {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr unsigned kType = M_KQ_CARD_TYPE;

// The card's control register and lost-sample count as the host reports them.
struct CardState {
  // Both defaults mean that the value was not found in the status text.
  unsigned control = 0xFFFFFFFF;
  long lost = -1;
};
// Reads the first card's figures from the host's status text. In "control 0xA39C", skipping 8
// characters leaves "0xA39C", whose prefix stoul accepts in base 16. The lost count is the word
// before " lost", looked for after the control value: for " 12 lost" the search back from the
// match finds the space before 12, and the two characters between are converted.
CardState cardState(const std::string& status) {
  CardState st;
  const auto at = status.find("control 0x");
  if (at != std::string::npos) st.control = unsigned(std::stoul(status.substr(at + 8), nullptr, 16));
  const auto lost = status.find(" lost", at == std::string::npos ? 0 : at);
  if (lost != std::string::npos) {
    const auto start = status.rfind(' ', lost - 1);
    st.lost = std::stol(status.substr(start + 1, lost - start - 1));
  }
  return st;
}

// Each test starts its own host with startHost, then usually calls open for the driver, card and
// units. TearDown closes the driver while the host still runs, because the close has to reach it.
// A non-null d means that a close is still owed.
class Host : public ::testing::Test {
 protected:
  void startHost(const std::vector<std::string>& options = {}) {
    host.reset();
    host.emplace(options, qeltest::HostSettings{.exportEnv = true});
    ASSERT_TRUE(host->ready()) << host->error();
  }
  // Opens the card and looks up its units, but enables no unit and starts no clock; that is left
  // to the test. The port and irq must match a card the host simulates.
  void open(int irq = 5, unsigned port = 0x300) {
    ASSERT_EQ(mOpenDriver(kType, 1, port, 0, irq, 0, &d), M_OK);
    ASSERT_EQ(mDriverGetCard(d, &c), M_OK);
    ASSERT_EQ(mCardOpen(c, 0), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_AIN, 1, &ain), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_AOUT, 1, &aout1), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_AOUT, 2, &aout2), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_CLOCK, 1, &clk), M_OK);
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_HINT, 1, &hint), M_OK);
  }
  void TearDown() override {
    if (d != nullptr) {
      EXPECT_EQ(mCloseDriver(d), M_OK);
    }
    host.reset();
  }
  // Triggers and polls for one sample (bounded).
  int sampleOnce(unsigned short* s) {
    // Gives 1 with a sample in s, 0 if none came within 1000 polls about 1 ms apart, and a
    // negative value if the trigger or the read failed.
    if (mAinTrigger(ain) != M_OK) return -1;
    for (int i = 0; i < 1000; ++i) {
      const int rc = _mAinGet(ain, s);
      if (rc != 0) return rc;
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  }
  std::optional<qeltest::HostLauncher> host;
  DriverInfo* d = nullptr;
  CardInfo* c = nullptr;
  UnitInfo *ain = nullptr, *aout1 = nullptr, *aout2 = nullptr, *clk = nullptr, *hint = nullptr;
};

TEST_F(Host, BringUpRegistersTheCardAndCloseWithdrawsIt) {
  struct Case {
    std::vector<std::string> options;
    int irq;
    size_t irqEntries;
  } cases[] = {{{}, 5, 1}, {{"--card", "0x300"}, 0, 0}};
  for (const auto& k : cases) {
    startHost(k.options);
    ASSERT_EQ(mOpenDriver(kType, 1, 0x300, 0, k.irq, 0, &d), M_OK);
    const auto types = listResources(0xF701);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].data, M_KQ_CARD_TYPE);
    const auto numbers = listResources(M_KQ_CARD_TYPE);
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(numbers[0].data, 1);
    const auto ports = listResources(0xF702);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].data, 0x300);
    EXPECT_EQ(ports[0].size, 8);
    const auto irqs = listResources(0xF703);
    ASSERT_EQ(irqs.size(), k.irqEntries);
    if (k.irqEntries == 1) {
      EXPECT_EQ(irqs[0].data, 5);
    }
    EXPECT_NE(host->status().find("open as card 1"), std::string::npos) << host->status();
    ASSERT_EQ(mDriverGetCard(d, &c), M_OK);
    UnitInfo* h = nullptr;
    ASSERT_EQ(mCardGetUnit(c, M_UNIT_HINT, 1, &h), M_OK);
    EXPECT_EQ(reinterpret_cast<HintUnitInfo*>(h)->intId, k.irq > 0 ? 1 : 0);
    EXPECT_EQ(mUnitOpen(h, 0), k.irq > 0 ? M_OK : M_ERR_NO_RESOURCE);
    EXPECT_EQ(mCloseDriver(d), M_OK);
    d = nullptr;
    for (int type : {0xF701, M_KQ_CARD_TYPE, 0xF702, 0xF703}) EXPECT_TRUE(listResources(type).empty());
    host.reset();
  }
}

TEST_F(Host, OpenIsRefusedWithoutACardOrWithHeldResources) {
  startHost({"--card", "0x300,irq=5", "--card", "0x320"});
  DriverInfo* none = nullptr;
  EXPECT_EQ(mOpenDriver(kType, 3, 0x340, 0, 0, 0, &none), M_ERR_OPEN) << "no card at 0x340";
  EXPECT_TRUE(listResources(0xF702).empty());
  ASSERT_EQ(mOpenDriver(kType, 1, 0x300, 0, 5, 0, &d), M_OK);
  EXPECT_EQ(mOpenDriver(kType, 2, 0x300, 0, 0, 0, &none), M_ERR_OPEN) << "port range held";
  EXPECT_EQ(mOpenDriver(kType, 1, 0x320, 0, 0, 0, &none), M_ERR_OPEN) << "open twice";
  EXPECT_EQ(listResources(M_KQ_CARD_TYPE).size(), 1u);
  EXPECT_EQ(listResources(0xF702).size(), 1u);
}

// The typical request: trigger, get one sample; outputs read back through the loopback.
TEST_F(Host, TypicalRequestAndLoopback) {
  startHost();
  open();
  ASSERT_EQ(mAinEnable(ain), M_OK);
  unsigned short s = 0xFFFF;
  ASSERT_EQ(sampleOnce(&s), 1);
  EXPECT_LE(std::abs(int16_t(s)), 8) << "output 1 at code 0 reads 0 V";
  ASSERT_EQ(mAinDisable(ain), M_OK);
  ASSERT_EQ(mAoutEnable(aout1), M_OK);
  ASSERT_EQ(mAoutEnable(aout2), M_OK);
  // Channel 0 reads output 1 and channel 1 reads output 2, while channels 2 and 10 give fixed
  // levels whatever the outputs hold. Gain multiplies the code: 0x2000 at gain 2 reads 0x4000. At
  // gain 4 it would be 0x8000, one past the largest int16_t, so the reading stops at 0x7FF8.
  struct Case {
    int channel, gain;
    unsigned short out1, out2;
    int16_t expect;
  } cases[] = {
      {0, 1, 0x4000, 0, 0x4000},  {0, 1, 0xC000, 0, int16_t(0xC000)}, {1, 1, 0, 0x2000, 0x2000},
      {0, 2, 0x2000, 0, 0x4000},  {2, 1, 0, 0, int16_t(0xA000)},      {10, 1, 0, 0, 0x2000},
      {10, 4, 0, 0, 0x7FF8},  // 10 V at gain 4: clipped to full scale
  };
  for (const auto& k : cases) {
    ASSERT_EQ(_mAoutPut(aout1, k.out1), M_OK);
    ASSERT_EQ(_mAoutPut(aout2, k.out2), M_OK);
    ASSERT_EQ(mAinSelectChannel(ain, k.channel, 1), M_OK);
    ASSERT_EQ(mAinSetGain(ain, k.gain), M_OK);
    ASSERT_EQ(mAinEnable(ain), M_OK);
    ASSERT_EQ(sampleOnce(&s), 1);
    EXPECT_NEAR(int16_t(s), k.expect, 8) << "channel " << k.channel << " gain " << k.gain;
    // Ends the round with the input disabled, so that the next channel and gain are set before it
    // is enabled again.
    ASSERT_EQ(mAinDisable(ain), M_OK);
  }
  int low = 0, high = 0;
  ASSERT_EQ(mAoutGetRange(aout1, &low, &high), M_OK);
  EXPECT_EQ(low, -10000);
  EXPECT_EQ(high, 10000);
}

// With bipolar=2 only output 2 keeps the -10000 to 10000 range. Code 0x8000 is half of output 1's
// unipolar span, 5 V, which the bipolar input reads as half of its positive side, 0x4000. Taken as
// a signed bipolar code it would be negative full scale, so the reading tells the two apart.
TEST_F(Host, UnipolarOutputsFromTheCard) {
  startHost({"--card", "0x300,irq=5,bipolar=2"});
  open();
  int low = 1, high = 0;
  ASSERT_EQ(mAoutGetRange(aout1, &low, &high), M_OK);
  EXPECT_EQ(low, 0);
  ASSERT_EQ(mAoutGetRange(aout2, &low, &high), M_OK);
  EXPECT_EQ(low, -10000);
  ASSERT_EQ(mAoutEnable(aout1), M_OK);
  ASSERT_EQ(_mAoutPut(aout1, 0x8000), M_OK);  // 5 V unipolar
  ASSERT_EQ(mAinEnable(ain), M_OK);
  unsigned short s = 0;
  ASSERT_EQ(sampleOnce(&s), 1);
  EXPECT_NEAR(int16_t(s), 0x4000, 8);
}

TEST_F(Host, InterruptArmedWaitsAndArrives) {
  startHost();
  open();
  ASSERT_EQ(mAinEnable(ain), M_OK);
  EXPECT_EQ(mHintWaitTrigger(hint, 100), M_ERR_STATE);
  ASSERT_EQ(mUnitControl(hint, 1), M_OK);
  const auto t0 = SteadyClock::now();
  EXPECT_EQ(mHintWaitTrigger(hint, 100), M_ERR_TIMEOUT);
  EXPECT_GE(SteadyClock::now() - t0, 90ms);
  // Each trigger yields one interrupt. It may arrive before the wait begins, and the wait must
  // then still return at once.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(mAinTrigger(ain), M_OK);
    EXPECT_EQ(mHintWaitTrigger(hint, 2000), M_OK) << "interrupt " << i;
  }
  unsigned st = 0, count = 0;
  EXPECT_EQ(mHintGetStatus(hint, &st, &count), M_OK);
  EXPECT_GE(count, 3u);
  ASSERT_EQ(mUnitControl(hint, 2), M_OK);
  EXPECT_EQ(mCardClose(c, 0), M_OK);
}

// Process A acquires clock-paced at 1 kHz; process B tries to open the same card and is
// refused; A's acquisition goes on with no sample lost.
TEST_F(Host, SecondProcessCannotDisturbARunningAcquisition) {
  startHost();
  open();
  ASSERT_EQ(mAinSelectChannel(ain, 2, 1), M_OK);
  ASSERT_EQ(mClockSetRateFreq(clk, 1000), M_OK);
  ASSERT_EQ(mClockStart(clk), M_OK);
  std::vector<unsigned short> buf(4096);
  const auto tBefore = SteadyClock::now();
  ASSERT_EQ(mAinEnable(ain), M_OK);
  const auto tAfter = SteadyClock::now();
  long total = 0;
  // Reads until nothing is waiting (bounded, should reads ever be slower than the clock).
  auto drain = [&] {
    const auto limit = SteadyClock::now() + 5s;
    for (;;) {
      const int n = _mAinRead(ain, int(buf.size()), buf.data());
      ASSERT_GE(n, 0);
      if (n == 0) break;
      for (int i = 0; i < n; ++i) ASSERT_NEAR(int16_t(buf[size_t(i)]), int16_t(0xA000), 8);
      total += n;
      if (SteadyClock::now() > limit) break;
    }
  };
  std::this_thread::sleep_for(100ms);
  drain();
  const CardState before = cardState(host->status());
  EXPECT_EQ(before.control, 0xA39Cu) << "acquisition, pacing, 100 steps";
  EXPECT_EQ(runHelper("module_second_open", {"300"}), 0) << "B was not refused with -17";
  const CardState after = cardState(host->status());
  EXPECT_EQ(after.control, before.control) << "B changed the control register";
  EXPECT_EQ(after.lost, 0);
  std::this_thread::sleep_for(100ms);  // samples keep coming while A does not read
  const auto tDrainStart = SteadyClock::now();
  drain();
  const auto tDrainEnd = SteadyClock::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  EXPECT_GE(total, long(ms(tDrainStart - tAfter)) - 3) << "samples were lost";
  EXPECT_LE(total, long(ms(tDrainEnd - tBefore)) + 3);
  unsigned sts = 0;
  ASSERT_EQ(mUnitGetStatus(ain, &sts), M_OK);
  EXPECT_EQ(sts & 0x10u, 0u) << "the card's FIFO overflowed";
  EXPECT_EQ(sts & 0x8001u, 0x8001u);
  ASSERT_EQ(mAinDisable(ain), M_OK);
}

TEST_F(Host, ModuleLoadsByNameWithVersionAndOrdinals) {
  startHost();
  DriverLibInfo lib{};
  // A writable array, because the call takes a pointer to non-const characters.
  char name[] = "KQ7420.DLL";
  ASSERT_EQ(mInitLibDrvr(reinterpret_cast<signed char*>(name), &lib), M_OK);
  int ver = 0;
  EXPECT_EQ(mLibDrvrGetVersion(&lib, &ver), M_OK);
  EXPECT_EQ(ver, 0x210);
  EXPECT_NE(lib.libInfo.GetVersion, nullptr);
  EXPECT_NE(lib.CreateDriver, nullptr);
  EXPECT_NE(lib.CloseDriver, nullptr);
  EXPECT_NE(lib.LocateDriver, nullptr);
  EXPECT_EQ(mEndLibDrvr(&lib), M_OK);
}

TEST_F(Host, UnloadClosesCardsStillOpen) {
  startHost({"--card", "0x300,irq=5", "--card", "0x320"});
  DriverLibInfo lib{};
  char name[] = "KQ7420.DLL";
  ASSERT_EQ(mInitLibDrvr(reinterpret_cast<signed char*>(name), &lib), M_OK);
  void* d1 = nullptr;
  void* d2 = nullptr;
  ASSERT_EQ(mLibDrvrCreateDriver(&lib, 2, 0x320, 0, 0, 0, &d2), M_OK);
  ASSERT_EQ(mLibDrvrCreateDriver(&lib, 1, 0x300, 0, 5, 0, &d1), M_OK);
  EXPECT_EQ(listResources(M_KQ_CARD_TYPE).size(), 2u);
  EXPECT_EQ(mEndLibDrvr(&lib), M_OK);  // the last reference: the module unloads
  for (int type : {0xF701, M_KQ_CARD_TYPE, 0xF702, 0xF703}) EXPECT_TRUE(listResources(type).empty());
}

}  // namespace
}  // namespace kqtest
