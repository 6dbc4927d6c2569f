// The command line: defaults, cards, inputs, versions and refusals.
#include <gtest/gtest.h>

#include "host_options.h"

namespace qelk {
namespace {

// Feeds argument lists to parseOptions and checks the Options it fills in or the refusal it gives.
// The accepting tests go through parse(), which records a failure with the parser's message but
// still returns the options, so a test runs on after a bad parse. The refusal table calls
// parseOptions itself because it also checks the message.
Options parse(std::vector<std::string> args, bool expectOk = true) {
  Options o;
  std::string err;
  EXPECT_EQ(parseOptions(args, o, err), expectOk) << err;
  return o;
}

TEST(Options, DefaultsGiveOneCardAt300) {
  Options o = parse({});
  ASSERT_EQ(o.cards.size(), 1u);
  EXPECT_EQ(o.cards[0].port, 0x300u);
  EXPECT_EQ(o.cards[0].irq, 5);
  EXPECT_EQ(o.cards[0].channels, 16);
  EXPECT_TRUE(o.cards[0].bipolar1 && o.cards[0].bipolar2);
  EXPECT_EQ(o.ntdVersion, 0x0203u);
  EXPECT_EQ(o.vxdVersion, 0x0203u);
  EXPECT_EQ(o.cardVersion, 0x0210u);
  EXPECT_EQ(o.idleExitSec, 30);
}

// Cards named on the command line replace the default one, and do not inherit from it: the first
// has irq -1 where the default card has 5. bipolar=1 sets bipolar1 alone.
TEST(Options, CardGivesOnlyWhatItNames) {
  Options o = parse({"--card", "310", "--card", "0x320,irq=10,channels=8,bipolar=1,fifo=100,conv-us=5,noise=3"});
  ASSERT_EQ(o.cards.size(), 2u);
  EXPECT_EQ(o.cards[0].port, 0x310u);
  EXPECT_EQ(o.cards[0].irq, -1);
  EXPECT_EQ(o.cards[0].fifo, 65536u);
  EXPECT_EQ(o.cards[0].convUs, 0u);
  const CardConfig& c = o.cards[1];
  EXPECT_EQ(c.port, 0x320u);
  EXPECT_EQ(c.irq, 10);
  EXPECT_EQ(c.channels, 8);
  EXPECT_TRUE(c.bipolar1);
  EXPECT_FALSE(c.bipolar2);
  EXPECT_EQ(c.fifo, 100u);
  EXPECT_EQ(c.convUs, 5u);
  EXPECT_EQ(c.noise, 3u);
}

TEST(Options, InputSpecs) {
  Options o = parse({"--card", "300", "--input", "300:2=2500", "--input", "0x300:3=-1250mV", "--input",
                     "300:4=code:0x1234", "--input", "300:5=ramp", "--input", "300:6=sine:5000mV:50Hz", "--input",
                     "300:7=out2"});
  const auto& in = o.cards[0].inputs;
  // A bare number and one ending in mV are both taken as millivolts.
  EXPECT_EQ(in[2].kind, InputSpec::Kind::DcMv);
  EXPECT_EQ(in[2].mv, 2500);
  EXPECT_EQ(in[3].mv, -1250);
  EXPECT_EQ(in[4].kind, InputSpec::Kind::Code);
  EXPECT_EQ(in[4].code, 0x1234);
  EXPECT_EQ(in[5].kind, InputSpec::Kind::Ramp);
  EXPECT_EQ(in[6].kind, InputSpec::Kind::Sine);
  EXPECT_EQ(in[6].mv, 5000);
  EXPECT_DOUBLE_EQ(in[6].hz, 50.0);
  EXPECT_EQ(in[7].kind, InputSpec::Kind::Out2);
}

TEST(Options, VersionsAndTimesInHexAndDecimal) {
  // Versions are read as hex with or without 0x, so "280" gives 0x0280, not decimal 280.
  Options o = parse({"--ntd-version", "0x0201", "--vxd-version", "2FF", "--card-version", "280", "--idle-exit", "2"});
  EXPECT_EQ(o.ntdVersion, 0x0201u);
  EXPECT_EQ(o.vxdVersion, 0x02FFu);
  EXPECT_EQ(o.cardVersion, 0x0280u);
  EXPECT_EQ(o.idleExitSec, 2);
  // --persistent is stored as -1, a value that --idle-exit itself refuses.
  EXPECT_EQ(parse({"--persistent"}).idleExitSec, -1);
  EXPECT_TRUE(parse({"status", "--dir", "/x"}).status);
}

TEST(Options, Refusals) {
  const std::vector<std::vector<std::string>> bad = {
      {"--card", "xyz"},
      {"--card", "300,irq=7"},
      {"--card", "300,channels=12"},
      {"--card", "300,bipolar=3"},
      {"--card", "300,fifo=0"},
      {"--card", "300,colour=red"},
      {"--card", "FFFC"},
      {"--card", "300", "--card", "304"},
      {"--input", "300:16=0"},
      {"--input", "310:1=0"},
      {"--input", "300:1=loud"},
      {"--input", "300"},
      {"--idle-exit", "-1"},
      {"--ntd-version", "zz"},
      {"--dir"},
      {"--frobnicate"},
  };
  // Some entries fail only in context: a card uses ports up to base+7, so 304 overlaps the card at
  // 300 and FFFC would run past 0xFFFF, and 310:1=0 names a port where the default setup has no
  // card.
  for (const auto& args : bad) {
    Options o;
    std::string err;
    EXPECT_FALSE(parseOptions(args, o, err)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(err.empty());
  }
}

TEST(Options, HelpDocumentsEveryOption) {
  std::string h = usageText();
  // The list is kept by hand, so a new option is covered only once it is added here.
  for (const char* opt : {"--dir", "--daemon", "--idle-exit", "--persistent", "--card", "--input", "--ntd-version",
                          "--vxd-version", "--card-version", "status", "ramp", "sine:", "code:", "irq=", "conv-us="})
    EXPECT_NE(h.find(opt), std::string::npos) << opt;
}

}  // namespace
}  // namespace qelk
