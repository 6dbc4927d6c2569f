// A host at its descriptor limit: the client it cannot serve gets ERROR_TOO_MANY_OPEN_FILES at
// once (not its request bound), the clients it has go on being served, and once descriptors are
// free again new clients are served.  The host raises its soft limit to the hard one at start.
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "transport_util.h"

namespace qelk {
namespace {

using namespace fastpath;

constexpr rlim_t kHostFds = 32;
constexpr int kMostHandles = 40;  // more than the host can hold at kHostFds
constexpr char kShortBound[] = "20000";  // a refusal by time-out would take this long
constexpr auto kRefusedWithin = std::chrono::seconds(10);

class FdLimit : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Transports, FdLimit, ::testing::Values(kSocket, kShm));

TEST_P(FdLimit, AClientBeyondTheLimitIsRefusedAndTheOthersAreServed) {
  ScopedEnv transport(kTransportVar, GetParam());
  ScopedEnv bound("QEL_REQUEST_TIMEOUT_MS", kShortBound);
  qeltest::HostLauncher host({}, {.exportEnv = true, .maxFds = kHostFds});
  ASSERT_TRUE(host.ready()) << host.error();
  std::vector<HANDLE> held;
  DWORD refusal = ERROR_SUCCESS;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMostHandles && refusal == ERROR_SUCCESS; ++i) {
    HANDLE h = openDevice(M_NTD_COMD_DEVICE);
    if (h == INVALID_HANDLE_VALUE)
      refusal = GetLastError();
    else
      held.push_back(h);
  }
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(refusal, ERROR_TOO_MANY_OPEN_FILES) << "after " << held.size() << " handles";
  EXPECT_LT(took, kRefusedWithin) << "the refusal waited out a time-out";
  NtdGetVerCtb v{};
  for (HANDLE h : held) EXPECT_TRUE(ntd(h, M_NTD_CODE_GET_VERSION, v)) << "a held client was dropped";
  // Refused again while full, and served once a client has gone.
  EXPECT_EQ(openDevice(M_NTD_COMD_DEVICE), INVALID_HANDLE_VALUE);
  CloseHandle(held.back());
  held.pop_back();
  HANDLE again = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 100 && again == INVALID_HANDLE_VALUE; ++i) {
    again = openDevice(M_NTD_COMD_DEVICE);
    if (again == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(again, INVALID_HANDLE_VALUE) << "no client served after one went";
  EXPECT_TRUE(ntd(again, M_NTD_CODE_GET_VERSION, v));
  CloseHandle(again);
  for (HANDLE h : held) CloseHandle(h);
}

// The soft and hard "Max open files" of a process, from its /proc limits.
bool fdLimits(pid_t pid, unsigned long long& soft, unsigned long long& hard) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream in(line.substr(sizeof "Max open files" - 1));
      return static_cast<bool>(in >> soft >> hard);
    }
  return false;
}

TEST(FdLimitRaise, TheHostRaisesItsSoftLimitToTheHardOne) {
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max == RLIM_INFINITY || mine.rlim_max < 2 * kHostFds) GTEST_SKIP() << "no hard limit to raise to";
  rlimit lowered{kHostFds * 2, mine.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);  // the host inherits it
  qeltest::HostLauncher host;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_TRUE(host.ready()) << host.error();
  unsigned long long soft = 0, hard = 0;
  ASSERT_TRUE(fdLimits(host.pid(), soft, hard));
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(hard, static_cast<unsigned long long>(mine.rlim_max));
}

}  // namespace
}  // namespace qelk
