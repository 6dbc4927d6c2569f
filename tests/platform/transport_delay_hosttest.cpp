// Delays on both transports: never shorter than asked; a short one is waited out by the caller,
// not by the host's loop; a deferred one lets the caller sleep with a single wake-up.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "transport_util.h"

namespace qelk {
namespace {

using namespace fastpath;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kShortUs = 50;          // the longest delay the caller waits out itself
constexpr int kShortRounds = 8;
constexpr int kShortPerRound = 250;
constexpr uint32_t kDeferredUs = 300'000;  // a delay the host defers
constexpr long kMaxWakeUps = 3;            // a sleep, and a spare for a stale ring

class Delays : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Transports, Delays, ::testing::Values(kSocket, kShm));

// Voluntary context switches of the calling thread: how often it went to sleep.
long voluntarySwitches() {
  std::ifstream f("/proc/thread-self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

bool delay(HANDLE h, uint32_t us) {
  ComdNtdDelayUSecCtb d{us};
  return ntd(h, M_NTD_CODE_DELAY_USEC, d);
}

TEST_P(Delays, NoDelayEndsSoonerThanAsked) {
  ScopedEnv transport(kTransportVar, GetParam());
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (uint32_t us : {0u, 1u, 10u, 49u, 50u, 51u, 200u, 1000u, 20'000u}) {
    auto start = Clock::now();
    ASSERT_TRUE(delay(h, us)) << us;
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(us)) << us << " us";
  }
  CloseHandle(h);
}

// The host's extra CPU for short delays over as many empty requests each followed by the same
// wait in the caller (the same rhythm, so the host sleeps and wakes alike): a host that waits
// the delays out itself spends their whole length on top.  Rounds of each alternate and the
// median difference counts, so a machine that changes pace during the test (a slow build, other
// tests) weighs on both alike.
TEST_P(Delays, ShortDelaysDoNotHoldTheHost) {
  ScopedEnv transport(kTransportVar, GetParam());
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto hostCpuFor = [&](uint32_t delayUs, uint32_t pauseUs) {
    int64_t before = processCpuNs(host.pid());
    for (int i = 0; i < kShortPerRound; ++i) {
      if (!delay(h, delayUs)) return int64_t{-1};
      auto until = Clock::now() + std::chrono::microseconds(pauseUs);
      while (Clock::now() < until) {
      }
    }
    int64_t after = processCpuNs(host.pid());
    return before < 0 || after < 0 ? int64_t{-1} : after - before;
  };
  std::vector<int64_t> extra;
  for (int r = 0; r < kShortRounds; ++r) {
    int64_t empty = hostCpuFor(0, kShortUs);
    int64_t shortOnes = hostCpuFor(kShortUs, 0);
    ASSERT_GE(empty, 0);
    ASSERT_GE(shortOnes, 0);
    extra.push_back(shortOnes - empty);
  }
  std::sort(extra.begin(), extra.end());
  const int64_t delaysNs = int64_t{kShortPerRound} * kShortUs * 1000;
  EXPECT_LT(extra[extra.size() / 2], delaysNs / 2)
      << "host CPU on top of as many empty requests: median " << extra[extra.size() / 2] << " ns, lowest "
      << extra.front() << " ns, highest " << extra.back() << " ns, for delays of " << delaysNs << " ns a round";
  CloseHandle(h);
}

TEST_P(Delays, ACallerBlockedInADeferredDelayWakesOnce) {
  ScopedEnv transport(kTransportVar, GetParam());
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(delay(h, 0));
  long before = voluntarySwitches();
  ASSERT_GE(before, 0);
  ASSERT_TRUE(delay(h, kDeferredUs));
  long wakeUps = voluntarySwitches() - before;
  EXPECT_LE(wakeUps, kMaxWakeUps);
  CloseHandle(h);
}

}  // namespace
}  // namespace qelk
