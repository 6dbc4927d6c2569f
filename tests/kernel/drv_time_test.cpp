// Time and delays of the command drivers: the 10 MHz time count on both command sets, delays
// that last at least as long as asked, and a long delay that leaves other clients served.
#include <chrono>
#include <tuple>

#include "clock.h"
#include "drv_time.h"
#include "kernel_test_util.h"
#include "qelw32.h"

namespace qelk {
namespace {

using test::InProcessHost;

TEST(Time, TimeCountRunsAt10MHz) {
  InProcessHost h;
  for (auto [device, code, vxd] : {std::tuple{M_NTD_COMD_DEVICE, M_NTD_CODE_GET_TIME_COUNT, false},
                                   std::tuple{M_VXD_COMD_DEVICE, uint32_t{M_VXD_CODE_GET_TIME_COUNT}, true}}) {
    WireClient c = h.open(device);
    ComdNtdTimeCountCtb a{}, b{};
    int64_t t0 = monoNs();
    ASSERT_EQ(c.ctl(code, a, vxd), 0u);
    int64_t t1 = monoNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int64_t t2 = monoNs();
    ASSERT_EQ(c.ctl(code, b, vxd), 0u);
    int64_t t3 = monoNs();
    EXPECT_EQ(a.freq, 10'000'000u);
    // The counter moved by the time between the two requests, at 100 ns per count.
    int64_t counts = static_cast<uint32_t>(b.count - a.count);
    EXPECT_GE(counts, (t2 - t1) / 100 - 1);
    EXPECT_LE(counts, (t3 - t0) / 100 + 1);
  }
}

TEST(Time, DelayTakesAtLeastTheTimeAsked) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  for (uint32_t us : {1u, 10u, 50u, 51u, 2000u}) {
    ComdNtdDelayUSecCtb d{us};
    int64_t t0 = monoNs();
    ASSERT_EQ(c.ctl(M_NTD_CODE_DELAY_USEC, d), 0u);
    EXPECT_GE(monoNs() - t0, static_cast<int64_t>(us) * kNsPerUs) << us;
  }
  ComdNtdDelayUSecCtb tooLong{kMaxDelayUs + 1};
  EXPECT_EQ(c.ctl(M_NTD_CODE_DELAY_USEC, tooLong), ERROR_INVALID_PARAMETER);
}

TEST(Time, LongDelayDoesNotStallOtherClients) {
  InProcessHost h;
  WireClient slow = h.open(M_NTD_COMD_DEVICE);
  WireClient quick = h.open(M_NTD_COMD_DEVICE);
  // The longest delay there is, so the other client's turn comes well inside it.
  const ComdNtdDelayUSecCtb d{kMaxDelayUs};
  int64_t t0 = monoNs();
  ASSERT_TRUE(slow.sendRaw(test::packetWith(M_NTD_CODE_DELAY_USEC, d)));
  NtdGetVerCtb v{};
  ASSERT_EQ(quick.ctl(M_NTD_CODE_GET_VERSION, v), 0u);
  // Served while the delay still runs: the delayed reply has not been sent yet.
  EXPECT_EQ(slow.receive(0).error, kWireIoError) << "the delay held the host up";
  WireReply r = slow.receive(static_cast<int>(kMaxDelayUs / 1000) + test::kEventWaitMs);
  EXPECT_EQ(r.error, 0u);
  EXPECT_GE(monoNs() - t0, static_cast<int64_t>(kMaxDelayUs) * kNsPerUs);
}

}  // namespace
}  // namespace qelk
