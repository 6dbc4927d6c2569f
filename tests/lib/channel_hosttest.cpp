// The NT command channel against a real kernel host in a private directory: the same channel
// code as against the fake devices, over the host socket.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "host_launcher.h"
#include "qel.h"

namespace qeltest {
namespace {

class KernelHost : public testing::Test {
 protected:
  void SetUp() override {
    host_.emplace(std::vector<std::string>{}, HostSettings{.exportEnv = true});
    ASSERT_TRUE(host_->ready()) << host_->error();
  }
  void TearDown() override { host_.reset(); }

  std::optional<HostLauncher> host_;
};

TEST_F(KernelHost, CommandChannelOpensAndAnswers) {
  NtdInfo ch;
  ASSERT_EQ(mInitNtdComd(&ch), 0);
  int ver = 0;
  ASSERT_EQ(mNtdGetVersion(&ch, &ver), 0);
  EXPECT_EQ(ver & 0xFF00, 0x0200);

  unsigned count = 0, freq = 0;
  ASSERT_EQ(mNtdComdGetTimeCount(&ch, &count, &freq), 0);
  EXPECT_GE(freq, 1000u);

  // A registration is listed, and gone once deleted.
  int id = 0;
  ASSERT_GE(mNtdComdRegisterResource(&ch, 0xF702, 0x340, 8, 0, &id), 0);
  EXPECT_NE(id, 0);
  int other = 0;
  EXPECT_LT(mNtdComdRegisterResource(&ch, 0xF702, 0x344, 8, 0, &other), 0)
      << "an overlapping exclusive range is refused";
  int listedId = 0, data = 0, size = 0;
  EXPECT_EQ(mNtdComdGetListResource(&ch, 0xF702, 0, &listedId, &data, &size), 0);
  EXPECT_EQ(listedId, id);
  EXPECT_EQ(data, 0x340);
  EXPECT_EQ(size, 8);
  EXPECT_GE(mNtdComdDeleteResource(&ch, id), 0);
  EXPECT_LT(mNtdComdGetListResource(&ch, 0xF702, 0, &listedId, &data, &size), 0);
  EXPECT_EQ(mEndNtd(&ch), 0);
}

TEST_F(KernelHost, TimerCounterReadsTheHostsCount) {
  TmrCntrInfo t;
  ASSERT_EQ(mInitTmrCntr(&t), 0);
  unsigned a = 0, b = 0, freq = 0;
  EXPECT_EQ(mTmrCntrGetCountFreq(&t, &freq), 0);
  EXPECT_GE(freq, 1000u);
  EXPECT_EQ(mTmrCntrGetCount(&t, &a), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(mTmrCntrGetCount(&t, &b), 0);
  unsigned usec = 0;
  EXPECT_EQ(mTmrCntrCountToUSec(&t, b - a, &usec), 0);
  EXPECT_GE(usec, 5000u);  // the count advances at least as fast as real time
  EXPECT_EQ(mEndTmrCntr(&t), 0);
}

}  // namespace
}  // namespace qeltest
