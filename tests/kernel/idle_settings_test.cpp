// A host with signals given by "set" outlives its idle time, so the signals last until they are
// changed or the host is stopped; without them it still leaves when idle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "event_loop.h"
#include "host_options.h"
#include "private_dir.h"
#include "server.h"
#include "wire_client.h"

namespace qelk {
namespace {

using namespace std::chrono_literals;

constexpr auto kPastIdle = 3s;  // well beyond --idle-exit 1
constexpr auto kStep = 50ms;

struct Case {
  const char* name;
  std::vector<std::string> control;  // sent before the last client leaves; empty: none
  bool stays;
};

TEST(IdleExit, StaysWhileSignalsSetAndLeavesOtherwise) {
  const Case cases[] = {
      {"nothing set", {}, false},
      {"a signal set", {"set", "0x300:3=sine:5V:1Hz"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qeltest::PrivateDir dir;
    Options o;
    o.dir = dir.path();
    o.idleExitSec = 1;
    o.cards.push_back(defaultCard());
    EventLoop loop;
    Server server(o, loop);
    std::string err;
    ASSERT_EQ(server.start(err), kExitOk) << err;
    std::atomic<bool> ended{false};
    std::thread host([&] {
      server.run();
      ended = true;
    });
    {
      auto control = WireClient::connect(dir.path());
      ASSERT_TRUE(control);
      if (!c.control.empty()) {
        WireReply r = control->control(c.control);
        EXPECT_EQ(r.error, 0u) << std::string(r.out.begin(), r.out.end());
      }
    }  // the last client leaves: the idle time starts
    for (auto waited = 0ms; waited < kPastIdle && !ended; waited += kStep) std::this_thread::sleep_for(kStep);
    EXPECT_EQ(!ended, c.stays);
    if (!ended) {
      auto control = WireClient::connect(dir.path());
      ASSERT_TRUE(control) << "the host that stayed still serves";
      EXPECT_EQ(control->control({"stop"}).error, 0u);
    }
    host.join();
  }
}

}  // namespace
}  // namespace qelk
