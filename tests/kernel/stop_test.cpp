// "stop" on a host whose loop runs in a thread of the test: the loop ends, every connection
// with it, and a card left running goes back to its power-on state.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "card_slots.h"
#include "dev_card_registers.h"
#include "dev_card_requests.h"
#include "dev_names.h"
#include "event_loop.h"
#include "host_options.h"
#include "private_dir.h"
#include "server.h"
#include "wire_client.h"

namespace qelk {
namespace {

constexpr uint32_t kBase = 0x300;
constexpr int32_t kCardNo = 1;
constexpr uint32_t kRunning = M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING;

TEST(Stop, EndsTheConnectionsAndResetsTheCards) {
  qeltest::PrivateDir dir;
  Options o;
  o.dir = dir.path();
  o.idleExitSec = -1;
  o.cards.push_back(defaultCard());
  EventLoop loop;
  Server server(o, loop);
  std::string err;
  ASSERT_EQ(server.start(err), kExitOk) << err;
  std::thread host([&] { server.run(); });

  auto user = WireClient::connect(dir.path());
  ASSERT_TRUE(user);
  ASSERT_EQ(user->open(M_CARD_DEV_DEVICE), 0u);
  CardDevCardCtb card{kCardNo, M_KQ_IRQ_NONE, kBase};
  ASSERT_EQ(user->ctl(M_CARD_DEV_CODE_OPEN_CARD, card), 0u);
  CardDevControlCtb run{kCardNo, 0, kRunning, 0};
  ASSERT_EQ(user->ctl(M_CARD_DEV_CODE_WRITE_CONTROL, run), 0u);

  auto control = WireClient::connect(dir.path());
  ASSERT_TRUE(control);
  WireReply r = control->control({"stop"});
  EXPECT_EQ(r.error, 0u) << std::string(r.out.begin(), r.out.end());
  host.join();  // run() returned: the loop has ended

  SimCard* sim = server.kernel().bus().cardWithBase(kBase)->simulated();
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(sim->control(), 0u) << "the running card was reset";
  for (const CardSlot& s : server.kernel().cardSlots()) EXPECT_FALSE(s.open);
  CardDevControlCtb again{kCardNo, 0, kRunning, 0};
  EXPECT_EQ(user->ctl(M_CARD_DEV_CODE_WRITE_CONTROL, again), kWireIoError) << "the user's connection has ended";
}

}  // namespace
}  // namespace qelk
