// On both transports: a host that stops answering (here SIGSTOP) fails the request with
// ERROR_SEM_TIMEOUT after the request bound, instead of leaving the caller blocked for ever;
// the channel is out of step after that, so later calls fail at once.
#include <signal.h>

#include <chrono>
#include <future>

#include "drv_time.h"
#include "transport_util.h"

namespace qelk {
namespace {

using namespace fastpath;

constexpr char kTimeoutVar[] = "QEL_REQUEST_TIMEOUT_MS";
constexpr char kShortBound[] = "200";
constexpr char kDelayBound[] = "1000";  // as long as the longest delay: the deferral allowance counts
constexpr auto kAnswerWithin = std::chrono::seconds(20);  // a hang, not a speed limit

class StoppedHost : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Transports, StoppedHost, ::testing::Values(kSocket, kShm));

TEST_P(StoppedHost, ARequestFailsAfterTheBoundInsteadOfHanging) {
  ScopedEnv transport(kTransportVar, GetParam());
  ScopedEnv bound(kTimeoutVar, kShortBound);
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  NtdGetVerCtb v{};
  ASSERT_TRUE(ntd(h, M_NTD_CODE_GET_VERSION, v));
  ASSERT_EQ(kill(host.pid(), SIGSTOP), 0);
  std::future<CallResult> done = callAside([h] {
    NtdGetVerCtb w{};
    return ntd(h, M_NTD_CODE_GET_VERSION, w);
  });
  bool answered = done.wait_for(kAnswerWithin) == std::future_status::ready;
  ASSERT_EQ(kill(host.pid(), SIGCONT), 0);
  ASSERT_TRUE(answered) << "the call hung";
  CallResult r = done.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_SEM_TIMEOUT);
  EXPECT_FALSE(ntd(h, M_NTD_CODE_GET_VERSION, v)) << "a late reply must not be taken for the next";
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(h);
  // The host itself serves a fresh channel once it runs again.
  HANDLE again = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ntd(again, M_NTD_CODE_GET_VERSION, v));
  CloseHandle(again);
}

TEST_P(StoppedHost, TheBoundAllowsTheLongestDelay) {
  ScopedEnv transport(kTransportVar, GetParam());
  ScopedEnv bound(kTimeoutVar, kDelayBound);
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ComdNtdDelayUSecCtb d{kMaxDelayUs};
  EXPECT_TRUE(ntd(h, M_NTD_CODE_DELAY_USEC, d)) << GetLastError();
  CloseHandle(h);
}

}  // namespace
}  // namespace qelk
