// Card numbers on the tools' command line: only plain decimal digits that fit an int count;
// anything else is an illegal option and leaves the card number alone.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "cmdline.h"

namespace {

struct NumberCase {
  const char* text;
  bool taken;
  int value;  // with the target preset to 42
};

TEST(CardNumber, PlainDigitsOnly) {
  const NumberCase cases[] = {
      {"1", true, 1},           {"16", true, 16},          {"0", true, 0},
      {"007", true, 7},         {"2147483647", true, INT_MAX},
      {"2147483648", false, 42}, {"99999999999", false, 42}, {"1.5", false, 42},
      {"1x", false, 42},        {"+2", false, 42},         {"-2", false, 42},
      {" 3", false, 42},        {"3 ", false, 42},         {"", false, 42},
      {"0x10", false, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int v = 42;
    EXPECT_EQ(qeltools::cardNumberInto(c.text, v), c.taken);
    EXPECT_EQ(v, c.value);
  }
}

struct ArgCase {
  std::vector<std::string> args;
  int cardNo;           // starting from 1
  std::string printed;  // on standard output
};

TEST(CardNumber, ArgumentsWithGarbageAreIllegal) {
  const ArgCase cases[] = {
      {{"1.5"}, 1, "illegal option \"1.5\"\n"},
      {{"1x"}, 1, "illegal option \"1x\"\n"},
      {{"+2"}, 1, "illegal option \"+2\"\n"},
      {{"99999999999"}, 1, "illegal option \"99999999999\"\n"},
      {{"-N:3x"}, 1, "illegal option \"N:3x\"\n"},
      {{"/n:+3"}, 1, "illegal option \"n:+3\"\n"},
      {{"-N:99999999999"}, 1, "illegal option \"N:99999999999\"\n"},
      {{"-N:0"}, 0, ""},  // the option takes any number, as before
      {{"4", "2.0"}, 4, "illegal option \"2.0\"\n"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("tool")};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    testing::internal::CaptureStdout();
    int cardNo = 1;
    qeltools::readCommandLine(static_cast<int>(argv.size()), argv.data(), cardNo);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cardNo, c.cardNo) << testing::PrintToString(c.args);
    EXPECT_EQ(printed, c.printed) << testing::PrintToString(c.args);
  }
}

}  // namespace
