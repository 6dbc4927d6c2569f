// Scenario files: what they set, how the command line overrides them, and errors that name
// the file, the line and the key.
#include <gtest/gtest.h>

#include <fstream>

#include "host_options.h"
#include "recording_writer.h"
#include "scenario.h"
#include "private_dir.h"

namespace qelk {
namespace {

// Numbers may be written bare or quoted, in decimal or hex, and a bare number as an input is a
// level in mV. [card.inputs] belongs to the [[card]] above it, so the second card keeps its
// default inputs.
TEST(Scenario, CardsAndSignals) {
  Scenario sc;
  std::string err;
  ASSERT_TRUE(parseScenario(R"(
seed = 42
card-version = 0x0211
[[card]]
port = 0x300
irq = 5
conv-us = 4
bipolar = "1"
[card.inputs]
0 = "out1"
2 = "sine:1000mV:50Hz"
3 = -2500
[[card]]
port = "0x310"
channels = 8
fifo = 128
)",
                            "s.toml", sc, err))
      << err;
  // Stops the test here if a card is missing, since the lines below index both.
  ASSERT_EQ(sc.cards.size(), 2u);
  EXPECT_EQ(sc.seed, 42u);
  EXPECT_EQ(sc.cardVersion, 0x0211u);
  const CardConfig& a = sc.cards[0];
  EXPECT_EQ(a.port, 0x300u);
  EXPECT_EQ(a.irq, 5);
  EXPECT_EQ(a.convUs, 4u);
  EXPECT_TRUE(a.bipolar1);
  EXPECT_FALSE(a.bipolar2);
  EXPECT_EQ(a.inputs[0].kind, InputSpec::Kind::Out1);
  EXPECT_EQ(a.inputs[2].kind, InputSpec::Kind::Sine);
  EXPECT_EQ(a.inputs[3].kind, InputSpec::Kind::DcMv);
  EXPECT_EQ(a.inputs[3].mv, -2500);
  EXPECT_EQ(sc.cards[1].port, 0x310u);
  EXPECT_EQ(sc.cards[1].channels, 8);
  EXPECT_EQ(sc.cards[1].fifo, 128u);
  // A card without an irq key has -1, no interrupt line.
  EXPECT_EQ(sc.cards[1].irq, -1);
}

// Each text has one fault, and the message must point at the line where it stands, counting from 1
// with blank lines included. A missing port has no line of its own, so it is reported at the
// [[card]] header. In the overlap case the later card is blamed: 0x304 lies within the ports of
// the card at 0x300.
TEST(Scenario, ErrorsNameFileLineAndKey) {
  struct Case {
    const char* text;
    const char* where;  // the start of the message
  } cases[] = {
      {"[[card]]\nport = 0x300\nirq = 7\n", "f.toml:3: card[0].irq: irq must be"},
      {"[[card]]\nport = 0x300\nconv-us = 1000\n", "f.toml:3: card[0].conv-us: conv-us must be 0..10"},
      {"[[card]]\nport = 0x300\n[[card]]\nport = 0x304\n", "f.toml:3: card[1].port: overlaps"},
      {"[[card]]\nirq = 5\n", "f.toml:1: card[0]: a card needs a port"},
      {"[[card]]\nport = 0x300\ncolour = \"red\"\n", "f.toml:3: card[0].colour: unknown setting"},
      {"[[card]]\nport = 0x300\n[card.inputs]\n2 = \"sine:5mV\"\n", "f.toml:4: card[0].inputs.2: sine needs"},
      {"[[card]]\nport = 0x300\n[card.inputs]\n16 = \"0\"\n", "f.toml:4: card[0].inputs.16: the channel must be"},
      {"[[card]]\nport = 0x300\n[card.inputs]\n1 = true\n", "f.toml:4: card[0].inputs.1: a signal is a string"},
      {"[[card]]\nport = 0x300\nfifo = 1.5\n", "f.toml:3: card[0].fifo: must be a number or a string"},
      {"\n\nseed = 0\n", "f.toml:3: seed:"},
      {"frequency = 3\n", "f.toml:1: frequency: unknown key"},
      {"[[card]]\nport = 0x300\nirq = \n", "f.toml:3: "},  // the parser's own message
      {"[[card]]\nport = 0x300\n[card.inputs]\n0 = \"replay:missing.h5\"\n", "f.toml:4: card[0].inputs.0: "},
  };
  for (const Case& k : cases) {
    Scenario sc;
    std::string err;
    EXPECT_FALSE(parseScenario(k.text, "f.toml", sc, err)) << k.text;
    // rfind with position 0 matches only at the start, so the place has to lead the message rather
    // than appear somewhere in it.
    EXPECT_EQ(err.rfind(k.where, 0), 0u) << "got: " << err;
  }
}

// Text that repeats `unit` n times between `head` and `tail`.
std::string repeated(const std::string& head, const std::string& unit, int n, const std::string& tail) {
  std::string s = head;
  for (int i = 0; i < n; ++i) s += unit;
  return s + tail;
}

TEST(Scenario, NestingDeeperThanAnyScenarioIsRefusedBeforeParsing) {
  constexpr int kDeep = 40000;  // well under the size limit, far past any parser's stack
  struct Case {
    const char* what;
    std::string text;
    const char* where;
  } cases[] = {
      {"a dotted table header", repeated("seed = 1\n\n[a", ".a", kDeep, "]\n"), "f.toml:3: nested deeper"},
      {"table headers one inside the other", repeated("", "[a]\n", 1, "") + repeated("[a", ".a", kDeep, "]\n"),
       "f.toml:2: nested deeper"},
      {"a dotted key", repeated("a", ".a", kDeep, " = 1\n"), "f.toml:1: nested deeper"},
      {"arrays", repeated("x = ", "[", kDeep, "") + repeated("", "]", kDeep, "\n"), "f.toml:1: nested deeper"},
      {"inline tables", repeated("x = ", "{a=", kDeep, "1") + repeated("", "}", kDeep, "\n"),
       "f.toml:1: nested deeper"},
  };
  for (const Case& k : cases) {
    Scenario sc;
    std::string err;
    EXPECT_FALSE(parseScenario(k.text, "f.toml", sc, err)) << k.what;
    // Cuts the message in the failure output, because it could quote a line of some 80000
    // characters.
    EXPECT_EQ(err.rfind(k.where, 0), 0u) << k.what << ": " << err.substr(0, 200);
  }
  // Dots in values, strings and comments nest nothing.
  const std::string flat = repeated("seed = 1 # ", "a.", 100, "\n") + repeated("ntd-version = \"", "..", 100, "\"\n");
  Scenario sc;
  std::string err;
  // This text is refused as well, but for another reason; what counts is that its many dots are
  // not reported as nesting.
  EXPECT_FALSE(parseScenario(flat, "f.toml", sc, err));
  EXPECT_EQ(err.find("nested"), std::string::npos) << err;
}

TEST(Scenario, CommandLineOverridesTheFile) {
  qeltest::PrivateDir dir;
  std::string path = dir.path() + "/k.toml";
  std::ofstream(path) << "seed = 5\n[[card]]\nport = 0x300\nirq = 10\n[card.inputs]\n2 = \"1000mV\"\n3 = \"2000mV\"\n"
                         "[[card]]\nport = 0x320\n";
  Options o;
  std::string err;
  // --card finds the file's second card by its port 0x320. --input names its card by port too, in
  // hex without the prefix, then the channel: 300:3 is input 3 of the card at 0x300. Input 2 isn't
  // named, so it keeps the file's 1000 mV.
  ASSERT_TRUE(parseOptions({"--config", path, "--card", "0x320,irq=12", "--input", "300:3=-500mV", "--seed", "9"}, o, err))
      << err;
  ASSERT_EQ(o.cards.size(), 2u);
  EXPECT_EQ(o.cards[0].irq, 10);
  EXPECT_EQ(o.cards[0].inputs[2].mv, 1000);
  EXPECT_EQ(o.cards[0].inputs[3].mv, -500) << "--input wins";
  EXPECT_EQ(o.cards[1].irq, 12) << "--card replaces the file's card at its port";
  // The seed is checked on a card because that is where the options hand it on; the file's 5 must
  // not get there.
  EXPECT_EQ(o.cards[0].seed, 9u) << "--seed wins";
  EXPECT_EQ(o.configUsed, path);
  // Uses fresh options so that nothing from the successful parse above carries over.
  Options missing;
  EXPECT_FALSE(parseOptions({"--config", dir.path() + "/none.toml"}, missing, err));
  EXPECT_NE(err.find("none.toml"), std::string::npos);
}

TEST(Scenario, AutoStartedHostReadsTheUsersFile) {
  qeltest::PrivateDir dir;
  std::string path = dir.path() + "/kernel.toml";
  std::ofstream(path) << "[[card]]\nport = 0x340\n";
  // The variable belongs to the whole process, so it is set just around the two parses and removed
  // before the checks. With the same environment, only --daemon may make a difference.
  setenv("QEL_KERNEL_CONFIG", path.c_str(), 1);
  Options daemon, plain;
  std::string err;
  ASSERT_TRUE(parseOptions({"--daemon"}, daemon, err)) << err;
  ASSERT_TRUE(parseOptions({}, plain, err)) << err;
  unsetenv("QEL_KERNEL_CONFIG");
  ASSERT_EQ(daemon.cards.size(), 1u);
  EXPECT_EQ(daemon.cards[0].port, 0x340u);
  // Port 0x300 is the card a host gets when nothing configures one.
  EXPECT_EQ(plain.cards[0].port, 0x300u) << "a host started by hand reads only --config";
}

TEST(Scenario, ReplayFilesAreFoundBesideTheScenario) {
  qeltest::PrivateDir dir;
  ASSERT_TRUE(simtest::writeCsv(dir.path() + "/run.csv", {{0.5}, {-0.25}}, {"ai0"}, 1000));
  std::string path = dir.path() + "/s.toml";
  // The replay name has no directory, and the test does not change the working directory, so the
  // file can be found only relative to s.toml. No channel is given either: input 5 plays the
  // file's one column, ai0.
  std::ofstream(path) << "[[card]]\nport = 0x300\n[card.inputs]\n5 = \"replay:run.csv:loop\"\n";
  Scenario sc;
  std::string err;
  ASSERT_TRUE(loadScenario(path, sc, err)) << err;
  const InputSpec& in = sc.cards[0].inputs[5];
  ASSERT_EQ(in.kind, InputSpec::Kind::Replay);
  EXPECT_TRUE(in.loop);
  // 0.5 V is 26214.4 units and -0.25 V is -13107.2, each rounded to the nearest.
  EXPECT_EQ(in.recording->fine, (std::vector<int32_t>{26214, -13107}));
}

}  // namespace
}  // namespace qelk
