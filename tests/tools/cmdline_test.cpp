// The tools' command line: card numbers are plain decimal digits that fit an int, anything else
// is an illegal option and leaves the card number alone; N options, and the order arguments
// are applied in.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "cmdline.h"
#include "into_cases.h"

namespace {

using qeltools::test::IntoCase;

TEST(CardNumber, PlainDigitsOnly) {
  const IntoCase<int> cases[] = {
      {"1", true, 1},           {"16", true, 16},          {"0", true, 0},
      {"007", true, 7},         {"2147483647", true, INT_MAX},
      {"2147483648", false, 42}, {"99999999999", false, 42}, {"1.5", false, 42},
      {"1x", false, 42},        {"+2", false, 42},         {"-2", false, 42},
      {" 3", false, 42},        {"3 ", false, 42},         {"", false, 42},
      {"0x10", false, 42},
  };
  qeltools::test::expectInto(qeltools::cardNumberInto, 42, cases);
}

// Arguments after the program name, the card number they leave (starting from 1), and what
// they print on standard output.
struct ArgsCase {
  std::vector<std::string> args;
  int cardNo;
  std::string printed;
};

template <std::size_t N>
void expectCommandLines(const ArgsCase (&cases)[N]) {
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

TEST(CardNumber, ArgumentsWithGarbageAreIllegal) {
  const ArgsCase cases[] = {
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
  expectCommandLines(cases);
}

TEST(CommandLine, CardNumberAndOptions) {
  const ArgsCase cases[] = {
      {{}, 1, ""},
      {{"3"}, 3, ""},
      {{"0"}, 1, "illegal option \"0\"\n"},
      {{"abc"}, 1, "illegal option \"abc\"\n"},
      {{"-n:2"}, 2, ""},
      {{"/N:2"}, 2, ""},
      {{"-x"}, 1, "illegal option \"x\"\n"},
      {{"-N2"}, 1, "illegal option \"N2\"\n"},
      {{"-"}, 1, ""},
      {{"/"}, 1, ""},
      {{"-N:"}, 1, "illegal option \"N:\"\n"},
      {{"-n:-4"}, 1, "illegal option \"n:-4\"\n"},
      {{"2", "-n:5", "7"}, 7, ""},
      {{"-n:5", "x", "/n:6"}, 6, "illegal option \"x\"\n"},
  };
  expectCommandLines(cases);
}

}  // namespace
