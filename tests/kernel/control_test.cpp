// Control commands on the host's loop: only for the host's user, all or nothing, and each
// refusal says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include "control.h"
#include "event_loop.h"
#include "kernel.h"
#include "options.h"
#include "qelw32.h"

namespace qelk {
namespace {

class Control : public ::testing::Test {
 protected:
  Control() : kernel(opts(), loop) {}
  static Options opts() {
    Options o;
    o.cards.push_back(defaultCard());
    return o;
  }
  uint32_t run(const std::vector<std::string>& words, uid_t uid = geteuid()) {
    Client& c = kernel.addClient(getpid(), uid, "test");
    std::vector<UniqueFd> fds;
    reply.clear();
    uint32_t rc = runControl(kernel, c, words, fds, reply);
    kernel.removeClient(c.id);
    return rc;
  }
  const InputSpec& input(int ch) { return kernel.bus().cards()[0]->config().inputs[static_cast<size_t>(ch)]; }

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
  };
  for (const Case& k : cases) {
    EXPECT_NE(run(k.words), 0u) << k.words[0];
    EXPECT_NE(reply.find(k.says), std::string::npos) << "got: " << reply;
  }
}

TEST_F(Control, FaultsReachTheCard) {
  EXPECT_EQ(run({"fault", "0x300", "unplug"}), 0u) << reply;
  EXPECT_FALSE(kernel.bus().cards()[0]->plugged());
  EXPECT_EQ(kernel.bus().inWord(0x300, kernel.now()), 0xFFFF);
  EXPECT_EQ(run({"fault", "300", "replug"}), 0u) << reply;
  EXPECT_TRUE(kernel.bus().cards()[0]->plugged());
  EXPECT_EQ(run({"fault", "300", "drop-interrupts", "4"}), 0u) << reply;
  EXPECT_NE(kernel.bus().cards()[0]->faultText(kernel.now()).find("dropping the next 4"), std::string::npos);
}

}  // namespace
}  // namespace qelk

namespace qelk {
namespace {

TEST(Help, DocumentsTheSignalsAndTheCommands) {
  const std::string h = usageText();
  for (const char* word : {"--config", "--seed", "square:", "triangle:", "noise:", "replay:", "A+B", "qel-kernel set",
                           "qel-kernel fault", "overflow", "drop-interrupts N", "unplug", "replug", "stall MS",
                           "kernel.toml", "QEL_KERNEL_CONFIG", "conv-us=N"})
    EXPECT_NE(h.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace qelk
