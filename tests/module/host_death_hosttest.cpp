// The kit when its kernel host dies mid-acquisition: the read fails with the device-I/O status
// instead of returning nothing, every later call on the card fails the same way, and closing
// and opening the card again works against a new host.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_launcher.h"
#include "private_dir.h"
#include "scoped_env.h"
#include "qel.h"

namespace qelk {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kType = M_KQ_CARD_TYPE;
constexpr int kCardNo = 1;
constexpr unsigned kPort = 0x300;
constexpr unsigned kRateHz = 100000;
constexpr int kBlock = 1024;
constexpr int kReadsAfterDeath = 200;  // the ring holds at most 2048: enough to run dry

struct Kit {
  DriverInfo* d = nullptr;
  CardInfo* c = nullptr;
  UnitInfo *ain = nullptr, *aout = nullptr, *clk = nullptr;
  int open() {
    if (int rc = mOpenDriver(kType, kCardNo, kPort, 0, 0, 0, &d); rc != M_OK) return rc;
    if (int rc = mDriverGetCard(d, &c); rc != M_OK) return rc;
    if (int rc = mCardOpen(c, 0); rc != M_OK) return rc;
    if (int rc = mCardGetUnit(c, M_UNIT_AIN, 1, &ain); rc != M_OK) return rc;
    if (int rc = mCardGetUnit(c, M_UNIT_AOUT, 1, &aout); rc != M_OK) return rc;
    return mCardGetUnit(c, M_UNIT_CLOCK, 1, &clk);
  }
};

TEST(HostDeath, ReadsAndEveryCallFailUntilTheCardIsOpenedAgain) {
  // Both hosts serve one directory, the one the kit was pointed at.
  const qeltest::PrivateDir dir;
  const qeltest::HostSettings settings{.dir = dir.path(), .exportEnv = true};
  std::optional<qeltest::HostLauncher> host(std::in_place, std::vector<std::string>{}, settings);
  ASSERT_TRUE(host->ready()) << host->error();

  Kit kit;
  ASSERT_EQ(kit.open(), M_OK);
  ASSERT_EQ(mClockSetRateFreq(kit.clk, kRateHz), M_OK);
  ASSERT_EQ(mClockStart(kit.clk), M_OK);
  ASSERT_EQ(mAinEnable(kit.ain), M_OK);
  std::vector<unsigned short> buf(kBlock);
  std::this_thread::sleep_for(20ms);
  ASSERT_GT(_mAinRead(kit.ain, kBlock, buf.data()), 0) << "the clock delivers before the kill";

  kill(host->pid(), SIGKILL);
  ASSERT_EQ(host->wait(5000), 128 + SIGKILL);
  int rc = 0;
  for (int i = 0; i < kReadsAfterDeath && rc >= 0; ++i) rc = _mAinRead(kit.ain, kBlock, buf.data());
  EXPECT_EQ(rc, M_ERR_DEVICE_IO) << "a read after the host died did not fail";

  unsigned sts = 0;
  unsigned short sample = 0;
  const struct {
    const char* call;
    std::function<int()> run;
  } calls[] = {
      {"_mAinRead", [&] { return _mAinRead(kit.ain, kBlock, buf.data()); }},
      {"_mAinGet", [&] { return _mAinGet(kit.ain, &sample); }},
      {"mAinTrigger", [&] { return mAinTrigger(kit.ain); }},
      {"mUnitGetStatus", [&] { return mUnitGetStatus(kit.ain, &sts); }},
      {"mCardGetStatus", [&] { return mCardGetStatus(kit.c, &sts); }},
      {"_mAoutPut", [&] { return _mAoutPut(kit.aout, 0x1234); }},
      {"mClockStop", [&] { return mClockStop(kit.clk); }},
      {"mAinDisable", [&] { return mAinDisable(kit.ain); }},
      {"mCardControl", [&] { return mCardControl(kit.c, 0); }},
  };
  for (const auto& k : calls) EXPECT_EQ(k.run(), M_ERR_DEVICE_IO) << k.call;

  // A new host: the old card stays failed, closing it works, opening it again serves.
  host.emplace(std::vector<std::string>{}, settings);
  ASSERT_TRUE(host->ready()) << host->error();
  EXPECT_EQ(mUnitGetStatus(kit.ain, &sts), M_ERR_DEVICE_IO) << "the old card recovered silently";
  EXPECT_EQ(mCloseDriver(kit.d), M_OK);
  Kit again;
  ASSERT_EQ(again.open(), M_OK);
  ASSERT_EQ(mAinEnable(again.ain), M_OK);
  ASSERT_EQ(mAinTrigger(again.ain), M_OK);
  rc = 0;
  for (int i = 0; i < 1000 && rc == 0; ++i) {
    rc = _mAinGet(again.ain, &sample);
    if (rc == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(rc, 1) << "the card opened again delivers no sample";
  EXPECT_EQ(mUnitGetStatus(again.ain, &sts), M_OK);
  EXPECT_EQ(mCloseDriver(again.d), M_OK);
  EXPECT_EQ(host->stop(), 0);
}

// A host that stopped answering: the call that ran out its bound fails as a dead host's
// would, and so does every later one, without asking the host again (it runs again by then
// and would answer).
TEST(HostDeath, ACallThatRanOutItsBoundFailsAndSoDoesEveryLaterOne) {
  const qeltest::ScopedEnv bound("QEL_REQUEST_TIMEOUT_MS", std::string("300"));
  qeltest::HostLauncher host({}, {.exportEnv = true});
  ASSERT_TRUE(host.ready()) << host.error();
  Kit kit;
  ASSERT_EQ(kit.open(), M_OK);
  unsigned sts = 0;
  ASSERT_EQ(mCardGetStatus(kit.c, &sts), M_OK);
  ASSERT_EQ(kill(host.pid(), SIGSTOP), 0);
  EXPECT_EQ(mCardGetStatus(kit.c, &sts), M_ERR_DEVICE_IO) << "the call that ran out its bound";
  ASSERT_EQ(kill(host.pid(), SIGCONT), 0);
  EXPECT_EQ(mUnitGetStatus(kit.ain, &sts), M_ERR_DEVICE_IO);
  EXPECT_EQ(mCardGetStatus(kit.c, &sts), M_ERR_DEVICE_IO);
  EXPECT_EQ(mCloseDriver(kit.d), M_OK);
}

// A wait for the interrupt learns of the host's death as the card's requests do: at once.
TEST(HostDeath, AWaitForTheInterruptFailsOnceTheHostIsGone) {
  qeltest::HostLauncher host({}, {.exportEnv = true});
  ASSERT_TRUE(host.ready()) << host.error();
  constexpr int kIrq = 5;
  DriverInfo* d = nullptr;
  CardInfo* c = nullptr;
  UnitInfo *hint = nullptr, *ain = nullptr;
  ASSERT_EQ(mOpenDriver(kType, kCardNo, kPort, 0, kIrq, 0, &d), M_OK);
  ASSERT_EQ(mDriverGetCard(d, &c), M_OK);
  ASSERT_EQ(mCardOpen(c, 0), M_OK);
  ASSERT_EQ(mCardGetUnit(c, M_UNIT_AIN, 1, &ain), M_OK);
  ASSERT_EQ(mCardGetUnit(c, M_UNIT_HINT, 1, &hint), M_OK);
  ASSERT_EQ(mUnitControl(hint, 1), M_OK);
  ASSERT_EQ(mHintWaitTrigger(hint, 10), M_ERR_TIMEOUT);
  kill(host.pid(), SIGKILL);
  ASSERT_EQ(host.wait(5000), 128 + SIGKILL);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mHintWaitTrigger(hint, 5000), M_ERR_DEVICE_IO) << "wait " << i;
  unsigned sts = 0;
  EXPECT_EQ(mUnitGetStatus(ain, &sts), M_ERR_DEVICE_IO);
  EXPECT_EQ(mCloseDriver(d), M_OK);
}

}  // namespace
}  // namespace qelk
