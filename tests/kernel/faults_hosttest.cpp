// Faults of the host seen by raw clients: a deferred reply when the host is out of fds, and a
// deferred write-control of a holder that released its card meanwhile.
#include <chrono>
#include <thread>
#include <vector>

#include "host_process_util.h"
#include "protocol.h"
#include "raw_slot.h"
#include "sim_card.h"

namespace qelk {
namespace {

using qeltest::HostLauncher;
using test::RawSlot;

constexpr int32_t kCard = 1;
constexpr uint32_t kPort = 0x300;
constexpr uint32_t kDeferredDelayUs = 1000;  // beyond the host's spin limit: deferred
constexpr uint32_t kLongSettleUs = 1'000'000;
constexpr int kReplyWithinMs = 5000;
constexpr rlim_t kHostFds = 24;
constexpr int kHalfOpen = 64;  // more connections than the host has fds

TEST(DeferredReply, ComesWhenTheHostIsOutOfFds) {
  HostLauncher p({}, {.maxFds = kHostFds});
  ASSERT_TRUE(p.ready()) << p.error();
  auto a = test::connectRetry(p.dir());
  ASSERT_TRUE(a);
  ASSERT_EQ(a->open(M_NTD_COMD_DEVICE), 0u);
  // Half-open connections (never an open request) until the host has no fd left.
  std::vector<WireClient> squat;
  for (int i = 0; i < kHalfOpen; ++i)
    if (auto c = WireClient::connect(p.dir())) squat.push_back(std::move(*c));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the host accepts what it can
  ComdNtdDelayUSecCtb d{kDeferredDelayUs};
  ASSERT_TRUE(a->sendRaw(test::packetWith(M_NTD_CODE_DELAY_USEC, d)));
  EXPECT_EQ(a->receive(kReplyWithinMs).error, 0u) << "the deferred delay was never answered";
  squat.clear();
  EXPECT_EQ(p.stop(), 0);
}

// A's deferred write-control, B's card afterwards: acquisition (control bit 15) must stay off.
struct RaceCase {
  const char* name;
  bool deferOnSlot;  // the write-control waits in the slot and the close goes on the socket
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class ReleaseRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ReleaseRace, ADeferredWriteNeverReachesTheNextHolder) {
  HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  WireClient a = test::openOn(host.dir(), M_CARD_DEV_DEVICE);
  RawSlot slot(a);
  ASSERT_TRUE(slot.attached());
  CardDevCardCtb open{kCard, M_KQ_IRQ_NONE, kPort};
  ASSERT_EQ(a.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);

  CardDevControlCtb ctl{kCard, 0, M_KQ_CTL_ACQ_ON, kLongSettleUs};
  CardDevCardCtb close{kCard, 0, 0};
  uint32_t writeErr = kWireIoError;
  if (GetParam().deferOnSlot) {
    slot.post(M_CARD_DEV_CODE_WRITE_CONTROL, ctl);
    ASSERT_TRUE(slot.waitState(QELW_SHM_DEFERRED, kReplyWithinMs)) << "the host never took the write-control";
    ASSERT_EQ(a.ctl(M_CARD_DEV_CODE_CLOSE_CARD, close), 0u);
  } else {
    ASSERT_TRUE(a.sendRaw(test::packetWith(M_CARD_DEV_CODE_WRITE_CONTROL, ctl)));
    // The socket shows no sign of the host taking it: time enough on any but a stalled machine,
    // and a close served first still must leave B's card alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    slot.post(M_CARD_DEV_CODE_CLOSE_CARD, close);
    ASSERT_EQ(slot.wait(kReplyWithinMs), 0u);
  }

  WireClient b = test::openOn(host.dir(), M_CARD_DEV_DEVICE);
  CardDevCardCtb openB{kCard, M_KQ_IRQ_NONE, kPort};
  ASSERT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, openB), 0u);
  WireClient bPorts = test::openOn(host.dir(), M_NTD_COMD_DEVICE);

  writeErr = GetParam().deferOnSlot ? slot.wait(kReplyWithinMs) : a.receive(kReplyWithinMs).error;
  EXPECT_NE(writeErr, kWireIoError) << "the write-control was never answered";
  EXPECT_NE(writeErr, 0u) << "a write for a released card reported success";
  EXPECT_EQ(test::portInWord(bPorts, kPort) & M_KQ_STS_ACQ_ON, 0u) << "A's value reached B's card";
}

INSTANTIATE_TEST_SUITE_P(Paths, ReleaseRace,
                         ::testing::Values(RaceCase{"SlotWaitsSocketCloses", true},
                                           RaceCase{"SocketWaitsSlotCloses", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelk
