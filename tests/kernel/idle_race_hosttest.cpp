// A client arriving as the host idles out: it finds either a host that serves it or no host at
// all (and may start one), never a host that accepts it and then leaves.  The host is stopped
// across its idle expiry and a client connects meanwhile, so both are due when it wakes.
#include <signal.h>

#include <chrono>
#include <thread>

#include "host_process_util.h"
#include "protocol.h"

namespace qelk {
namespace {

using namespace std::chrono_literals;

constexpr auto kSeenLeaving = 200ms;  // the host has taken note of its last client leaving
constexpr auto kPastIdle = 1300ms;     // beyond --idle-exit 1

TEST(IdleRace, AClientQueuedAtTheIdleExpiryIsServed) {
  qeltest::HostLauncher host({"--idle-exit", "1"}, {.persistent = false, .wait = false});
  ASSERT_TRUE(host.ready()) << host.error();
  {
    auto first = test::connectRetry(host.dir());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->open(M_NTD_COMD_DEVICE), 0u);
  }  // the last client leaves: the idle time starts
  std::this_thread::sleep_for(kSeenLeaving);
  ASSERT_EQ(kill(host.pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(kPastIdle);
  auto late = WireClient::connect(host.dir());  // queued while the host sleeps
  ASSERT_TRUE(late);
  ASSERT_EQ(kill(host.pid(), SIGCONT), 0);
  EXPECT_EQ(late->open(M_NTD_COMD_DEVICE), 0u) << "accepted, then dropped by a leaving host";
  NtdGetVerCtb v{};
  EXPECT_EQ(late->ctl(M_NTD_CODE_GET_VERSION, v), 0u) << "the host left its client";
  late.reset();
  EXPECT_EQ(host.wait(5000), 0) << "the host did not idle out after its last client";
}

}  // namespace
}  // namespace qelk
