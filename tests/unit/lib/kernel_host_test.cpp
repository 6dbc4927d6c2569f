// The NT command channel against a real kernel host in a private directory: the same channel
// code as against the fake devices, over the host socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "qel.h"

namespace chantest {
namespace {

namespace fs = std::filesystem;

// The directory of this executable, where the build puts qel-kernel too.
fs::path executableDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

class KernelHost : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "chan-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    const std::string host = (executableDir() / "qel-kernel").string();
    ASSERT_TRUE(fs::exists(host)) << host;
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      execl(host.c_str(), host.c_str(), "--dir", dir_.c_str(), "--persistent",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("QEL_KERNEL_DIR", dir_.c_str(), 1);
    // Wait (bounded) until the host serves the command driver.
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      if (HANDLE h = CreateNtdControl("PXNDRV")) {
        CloseNtdControl(h);
        up = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ASSERT_TRUE(up) << "the host did not come up";
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string dir_;
  pid_t pid_ = -1;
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
}  // namespace chantest
