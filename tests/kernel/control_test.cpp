// Control commands on the host's loop: only for the host's user, all or nothing, and each
// refusal says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include "card_slots.h"
#include "control.h"
#include "dev_card_registers.h"
#include "dev_resources.h"
#include "event_loop.h"
#include "kernel.h"
#include "host_options.h"
#include "qelw32.h"

namespace qelk {
namespace {

// Drives runControl directly against an in-process Kernel with one default card, without running
// the event loop. Each run() call joins as a fresh client, issues one command and leaves; the
// tests then judge the return code, the reply text and the state left in the card or the loop.
// Loop, kernel and reply last for one test, so a later command sees what an earlier one changed,
// while GoogleTest builds a new fixture for the next test.
class Control : public ::testing::Test {
 protected:
  Control() : kernel(opts(), loop) {}
  static Options opts() {
    Options o;
    o.cards.push_back(defaultCard());
    return o;
  }
  // The pid is this process's own, and uid defaults to the user the tests run as, so geteuid() + 1
  // plays a stranger. Clearing reply first keeps a test from matching an earlier command's text.
  // fds stays empty, as if the client had sent no files along.
  uint32_t run(const std::vector<std::string>& words, uid_t uid = geteuid()) {
    Client& c = kernel.addClient(getpid(), uid, "test");
    std::vector<UniqueFd> fds;
    reply.clear();
    uint32_t rc = runControl(kernel, c, words, fds, reply);
    kernel.removeClient(c.id);
    return rc;
  }
  // Looks at the live card, not at the options it was built from. ch indexes without a check here,
  // so callers must keep to the card's inputs.
  const InputSpec& input(int ch) { return kernel.bus().cards()[0]->simulated()->config().inputs[static_cast<size_t>(ch)]; }

  // Must stay declared before kernel, whose constructor takes it: members are built in this order
  // and destroyed in reverse, so the loop outlives the kernel.
  EventLoop loop;
  Kernel kernel;
  std::string reply;
};

TEST_F(Control, ServedOnlyToTheHostsUser) {
  EXPECT_EQ(run({"set", "300:3=1000mV"}, geteuid() + 1), ERROR_ACCESS_DENIED);
  EXPECT_NE(reply.find("only to the host's own user"), std::string::npos);
  EXPECT_EQ(input(3).kind, InputSpec::Kind::Default);
  EXPECT_EQ(run({"set", "300:3=1000mV"}), 0u) << reply;
  EXPECT_EQ(input(3).kind, InputSpec::Kind::DcMv);
}

// The good setting comes first on purpose: a command that applied each word as it parsed it would
// already have changed input 3 on meeting the bad one.
TEST_F(Control, SetIsAllOrNothing) {
  EXPECT_EQ(run({"set", "300:3=1000mV", "300:4=loud"}), ERROR_INVALID_PARAMETER);
  EXPECT_NE(reply.find("300:4=loud"), std::string::npos) << reply;
  EXPECT_EQ(input(3).kind, InputSpec::Kind::Default) << "the good setting was not applied either";
}

TEST_F(Control, RefusalsSayWhy) {
  struct Case {
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {{"set"}, "set needs PORT:CH=SIGNAL"},
      {{"set", "310:3=0"}, "no simulated card at port 310"},
      {{"set", "300:16=0"}, "channel must be 0..15"},
      {{"set", "300:3=replay:x.h5"}, "did not arrive"},
      {{"fault", "300"}, "fault needs PORT"},
      {{"fault", "300", "melt"}, "unknown fault 'melt'"},
      {{"fault", "310", "unplug"}, "no simulated card"},
      {{"fault", "300", "stall"}, "stall needs a number 1..60000"},
      {{"fault", "300", "stall", "0"}, "stall needs a number"},
      {{"fault", "300", "drop-interrupts", "-3"}, "drop-interrupts needs a number"},
      {{"fault", "300", "unplug", "3"}, "unplug takes no number"},
      {{"melt"}, "unknown control command"},
      {{"stop", "now"}, "stop takes no arguments"},
      {{"why"}, "why needs CARD (1..16) and PORT"},
      {{"why", "1"}, "why needs CARD"},
      {{"why", "0", "300"}, "why needs CARD"},
      {{"why", "17", "300"}, "why needs CARD"},
      {{"why", "+1", "300"}, "why needs CARD"},
      {{"why", "1x", "300"}, "why needs CARD"},
      {{"why", "1", "zz"}, "why needs CARD"},
      {{"why", "1", "300", "5"}, "why needs CARD"},
  };
  // Only part of the reply is matched, so a short text such as "why needs CARD" is enough. The
  // card numbers 0 and 17 sit just outside 1..16, while "+1" and "1x" show that a number with a
  // sign or a tail is refused too.
  for (const Case& k : cases) {
    EXPECT_NE(run(k.words), 0u) << k.words[0];
    EXPECT_NE(reply.find(k.says), std::string::npos) << "got: " << reply;
  }
}

TEST_F(Control, FaultsReachTheCard) {
  EXPECT_EQ(run({"fault", "0x300", "unplug"}), 0u) << reply;
  EXPECT_FALSE(kernel.bus().cards()[0]->plugged());
  // An unplugged card no longer drives the bus, so its port reads all ones.
  EXPECT_EQ(kernel.bus().inWord(0x300, kernel.now()), 0xFFFF);
  EXPECT_EQ(run({"fault", "300", "replug"}), 0u) << reply;
  EXPECT_TRUE(kernel.bus().cards()[0]->plugged());
  EXPECT_EQ(run({"fault", "300", "drop-interrupts", "4"}), 0u) << reply;
  EXPECT_NE(kernel.bus().cards()[0]->simulated()->faultText(kernel.now()).find("dropping the next 4"), std::string::npos);
}

TEST_F(Control, StopEndsTheLoop) {
  EXPECT_FALSE(loop.stopped());
  // The refused stop has to come first: after an accepted one the loop is already stopped, and a
  // stranger's stop taking effect would go unnoticed.
  EXPECT_EQ(run({"stop"}, geteuid() + 1), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(loop.stopped());
  EXPECT_EQ(run({"stop"}), 0u) << reply;
  EXPECT_TRUE(loop.stopped());
}

// "why CARD PORT": what another process holds, in the order the card module meets it, then an
// empty bus; nothing of the asker's own process counts.
TEST_F(Control, WhySaysWhoHoldsTheCardOrThatNoCardAnswers) {
  // Differs from the pid run() asks with, which is what makes these holders another process.
  constexpr pid_t kOther = 4242;
  struct Hold {
    bool own;     // held by the asking process itself
    bool slot;    // the card device's slot, not a registration
    int32_t type;
    // Depends on the entry: a card number, the first port of a range, the type being shared, or,
    // with slot set, the index into cardSlots().
    int32_t data;
    // Number of ports in a range: 8 from 0x300 gives 0x300-0x307, and the "ports" case asks for
    // 0x304 inside it. Other entries use 0.
    int32_t size;
    bool shared;
  };
  struct Case {
    const char* name;
    std::vector<Hold> holds;
    std::vector<std::string> ask;
    std::string says;
  } cases[] = {
      {"free card", {}, {"why", "1", "300"}, ""},
      {"no card at the port", {}, {"why", "1", "310"}, "no KQ-7420 answers at port 0x310"},
      {"card number", {{false, false, M_KQ_CARD_TYPE, 1, 0, false}}, {"why", "1", "300"},
       "card 1 is held by process 4242 (trimtool)"},
      {"card number before the empty port", {{false, false, M_KQ_CARD_TYPE, 2, 0, false}}, {"why", "2", "310"},
       "card 2 is held by process 4242 (trimtool)"},
      {"another card number", {{false, false, M_KQ_CARD_TYPE, 2, 0, false}}, {"why", "1", "300"}, ""},
      {"ports", {{false, false, M_RES_PORT_RANGE, 0x300, 8, false}}, {"why", "3", "0x304"},
       "ports 0x300-0x307 are held by process 4242 (trimtool)"},
      {"shared entry", {{false, false, M_RES_CARD_TYPE, M_KQ_CARD_TYPE, 0, true}}, {"why", "1", "300"}, ""},
      {"own registration", {{true, false, M_KQ_CARD_TYPE, 1, 0, false}}, {"why", "1", "300"}, ""},
      {"card device slot", {{false, true, 0, 1, 0, false}}, {"why", "1", "300"},
       "card 1 is held by process 4242 (trimtool)"},
      {"card device slot of the port", {{false, true, 0, 5, 0, false}}, {"why", "1", "300"},
       "the card at port 0x300 is held by process 4242 (trimtool)"},
  };
  for (const Case& k : cases) {
    std::vector<uint64_t> holders;
    for (const Hold& h : k.holds) {
      Client& c = kernel.addClient(h.own ? getpid() : kOther, geteuid(), "trimtool");
      holders.push_back(c.id);
      if (h.slot) {
        // Fills the slot by hand instead of opening the card through its device. With data 5, card
        // number 1 stays free, but slot 5 points at the card at 0x300, so "why 1 300" must name
        // the port instead of the card number.
        CardSlot& s = kernel.cardSlots()[static_cast<size_t>(h.data)];
        s.open = true;
        s.owner = c.id;
        s.card = kernel.bus().cardWithBase(0x300);
      } else {
        // Stops here if the registry turns the entry down; otherwise a case expecting an empty
        // reply would pass with nothing held.
        ASSERT_GT(kernel.registry().add(c.id, h.type, h.data, h.size, h.shared).id, 0) << k.name;
      }
    }
    // The command succeeds even when it names a holder: the finding is in the reply, which is
    // compared whole and is empty when nothing stands in the way.
    EXPECT_EQ(run(k.ask), 0u) << k.name << ": " << reply;
    EXPECT_EQ(reply, k.says) << k.name;
    // The cases share one kernel, so each hold must go before the next case: card 1 left held by
    // "card number" would spoil "another card number", which expects it free.
    for (uint64_t id : holders) kernel.removeClient(id);
  }
}

}  // namespace
}  // namespace qelk

namespace qelk {
namespace {

TEST(Help, DocumentsTheSignalsAndTheCommands) {
  const std::string h = usageText();
  for (const char* word : {"--config", "--seed", "square:", "triangle:", "noise:", "replay:", "A+B", "qel-kernel set",
                           "qel-kernel fault", "qel-kernel stop", "qel-kernel why", "overflow", "drop-interrupts N", "unplug", "replug", "stall MS",
                           "kernel.toml", "QEL_KERNEL_CONFIG", "conv-us=N"})
    EXPECT_NE(h.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace qelk
