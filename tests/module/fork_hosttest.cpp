// A forked child of a program with an open card: it inherits the connections to the host but
// no right to use them.  Its calls on the inherited card fail, and neither they nor its exit
// touch the parent's card.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host_launcher.h"
#include "qel.h"

namespace qelk {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kType = M_KQ_CARD_TYPE;
constexpr int kCardNo = 1;
constexpr unsigned kPort = 0x300;
constexpr int kChildFailedWell = 0;
constexpr int kChildWasServed = 1;
constexpr int kChildBound = 10000;  // polls of 1 ms for the child's end

// Triggers and polls for one sample (bounded).
int sampleOnce(UnitInfo* ain, unsigned short* s) {
  if (mAinTrigger(ain) != M_OK) return -1;
  for (int i = 0; i < 1000; ++i) {
    const int rc = _mAinGet(ain, s);
    if (rc != 0) return rc;
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

TEST(Fork, AChildNeitherUsesNorClosesItsParentsCard) {
  qeltest::HostLauncher host({}, {.exportEnv = true});
  ASSERT_TRUE(host.ready()) << host.error();
  DriverInfo* d = nullptr;
  CardInfo* c = nullptr;
  UnitInfo *ain = nullptr, *aout = nullptr;
  ASSERT_EQ(mOpenDriver(kType, kCardNo, kPort, 0, 0, 0, &d), M_OK);
  ASSERT_EQ(mDriverGetCard(d, &c), M_OK);
  ASSERT_EQ(mCardOpen(c, 0), M_OK);
  ASSERT_EQ(mCardGetUnit(c, M_UNIT_AIN, 1, &ain), M_OK);
  ASSERT_EQ(mCardGetUnit(c, M_UNIT_AOUT, 1, &aout), M_OK);
  ASSERT_EQ(mAinEnable(ain), M_OK);
  ASSERT_EQ(mAoutEnable(aout), M_OK);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's use of what it inherited fails; then it closes the card and ends the way a
    // program does, running its exit handlers.
    unsigned sts = 0;
    const bool served = mCardGetStatus(c, &sts) == M_OK || _mAoutPut(aout, 0x7000) == M_OK;
    (void)mCloseDriver(d);
    std::exit(served ? kChildWasServed : kChildFailedWell);
  }
  int status = -1;
  for (int i = 0; i < kChildBound && waitpid(child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(1ms);
  if (!WIFEXITED(status)) kill(child, SIGKILL);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung";
  EXPECT_EQ(WEXITSTATUS(status), kChildFailedWell) << "the child was served on its parent's card";

  // The parent's card is as it was: open, answering, and still its own.
  unsigned sts = 0;
  EXPECT_EQ(mCardGetStatus(c, &sts), M_OK);
  unsigned short s = 0;
  EXPECT_EQ(sampleOnce(ain, &s), 1);
  EXPECT_EQ(_mAoutPut(aout, 0x1234), M_OK);
  const std::string held = host.status();
  EXPECT_NE(held.find("pid " + std::to_string(getpid())), std::string::npos) << held;
  EXPECT_EQ(mCloseDriver(d), M_OK);
}

}  // namespace
}  // namespace qelk
