// boardcheck end to end against a private kernel host: the whole self-test on the default card,
// and its failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>
#include <vector>
#include <ostream>
#include <string>

#include "child_process.h"
#include "host_launcher.h"

using namespace std::chrono_literals;

namespace {

// Runs boardcheck on piped streams against a host that each test starts for itself, then checks
// exit status and output. The input answers the two prompts, port in hex and interrupt line in
// decimal. A passing run is compared line by line with only the timings left open, a failing one
// by how its output ends. The last test has trimtool hold the card on a pseudo-terminal while
// boardcheck asks for the same port. This limit covers a whole piped run, kStepLimit a single wait
// on the terminal.
constexpr qeltest::Millis kRunLimit = 60000ms;
constexpr qeltest::Millis kStepLimit = 10000ms;

qeltest::Outcome runBoardcheck(const qeltest::HostLauncher& host, const std::string& input,
                               std::vector<std::string> args = {"1"}) {
  // The caller's arguments leave out the program; its path goes in front as argv[0].
  args.insert(args.begin(), qeltest::programPath("boardcheck"));
  return qeltest::runPiped(args, input, host.env(), kRunLimit);
}

// The self-test's lines on the default card; {t} stands for "MIN usec - MAX usec".
std::vector<std::string> passingLines(const std::string& irq) {
  // Both prompts stand on one line below because piped input is not echoed, so the typed line ends
  // never reach the output.
  return {"KQ7420 Self Test (Card:1) Start",
          "",
          "Enter Port Addr (Hex) : Enter IRQ No (Dec) : ",
          "Open Driver .. Success",
          "Initialize Time Measuring .. Success",
          "Locate Card .. Success",
          "Port/IRQ Resource .. Port:0x0300h-0x0307h Irq:" + irq,
          "Analog Access Test",
          "  Analog Input Unit 1",
          "    Channel Count = 16",
          "    Gain = 1  Range(mV) = -10000 <-> 10000",
          "    Ain Unit  Channel 0 Input Time  {t}",
          "    Ain Unit  Channel 0 Input Data  0x0000 - 0x0000",
          "    Ain Unit  All Channels (Ch0-15) Input Time  {t}",
          "  Analog Output Unit 1",
          "    Gain = 1  Range(mV) = -10000 <-> 10000",
          "    Aout Unit  Output Time  {t}",
          "  Analog Output Unit 2",
          "    Gain = 1  Range(mV) = -10000 <-> 10000",
          "    Aout Unit  Output Time  {t}",
          "Success",
          "Interrupt Test",
          "  Waitting Interrupt use mHintWaitTrigger()",
          "  Interrupt Response time {t}",
          "      (with triger and A/D conversion time)",
          "Success",
          "Close Driver .. Success",
          "",
          "KQ7420 Self Test OK"};
}

// The marker must come last in its pattern: the rest of the output line goes to readTimes(), and
// pattern text after the marker would not be compared.
constexpr std::string_view kTimes = "{t}";

// Reads "MIN usec - MAX usec" exactly; false for anything else.
bool readTimes(const std::string& text, unsigned long& min, unsigned long& max) {
  // Converted only if something follows the second "usec": "3 usec - 9 usec" gives a count of 2,
  // "3 usec - 9 usec!" gives 3 and is refused.
  char tail = 0;
  // sscanf skips leading blanks, accepts a sign and lets one space match several, so the text must
  // also start with a digit and hold no double space.
  return std::sscanf(text.c_str(), "%lu usec - %lu usec%c", &min, &max, &tail) == 2 &&
         text.find_first_not_of("0123456789") != 0 && text.find("  ") == std::string::npos;
}

// Matches output lines against the pattern lines, in order and complete.
void expectLines(const std::string& out, const std::vector<std::string>& patterns) {
  std::vector<std::string> lines;
  size_t from = 0;
  // from ends just past the last line end: "a\nb\n" leaves it at 4, the full size, while "a\nb"
  // leaves it at 2 of 3 and the check below reports it.
  for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(out.substr(from, nl - from));
  EXPECT_EQ(from, out.size()) << "output does not end in a line end";
  // Fatal, because the loop indexes both lists with the same i.
  ASSERT_EQ(lines.size(), patterns.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& p = patterns[i];
    const size_t at = p.find(kTimes);
    if (at == std::string::npos) {
      EXPECT_EQ(lines[i], p) << "line " << i;
      continue;
    }
    // Fatal as well: an equal prefix proves the line has at least at characters, without which
    // substr(at) below could throw.
    ASSERT_EQ(lines[i].substr(0, at), p.substr(0, at)) << "line " << i;
    unsigned long min = 0, max = 0;
    EXPECT_TRUE(readTimes(lines[i].substr(at), min, max)) << lines[i];
    EXPECT_LE(min, max) << lines[i];
  }
}

TEST(Boardcheck, PassesOnTheDefaultCard) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  const auto o = runBoardcheck(host, "300\n5\n");
  // Checked first, since a run killed at the limit carries a signal number in status, not an exit
  // status.
  ASSERT_FALSE(o.timedOut) << o.out;
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << o.out;
  expectLines(o.out, passingLines("5"));
}

struct Failure {
  const char* name;
  std::vector<std::string> hostOptions;
  const char* input;
  const char* tail;  // how the output ends
};

// GoogleTest finds this by argument lookup and shows a case by its name instead of dumping the
// struct.
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class BoardcheckFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(BoardcheckFailure, PrintsWhereItFailedAndExitsWith1) {
  const Failure& f = GetParam();
  // A new host for each case, so one case's card options cannot affect the next.
  qeltest::HostLauncher host(f.hostOptions);
  ASSERT_TRUE(host.ready());
  const auto o = runBoardcheck(host, f.input);
  ASSERT_FALSE(o.timedOut) << o.out;
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  const std::string tail = f.tail;
  // Guards the subtraction below, which would wrap around if the output were shorter than the
  // expected tail.
  ASSERT_GE(o.out.size(), tail.size()) << o.out;
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardcheckFailure,
    ::testing::Values(
        Failure{"NoCardAtThePort", {}, "310\n5\n",
                "\nOpen Driver .. Fail\n\nKQ7420 Self Test Error !!!\n"},
        Failure{"WrongInterruptLine", {}, "300\n10\n",
                "  Waitting Interrupt use mHintWaitTrigger()\n"
                "    Wait Interrupt Error !!!\nFail\n\nKQ7420 Self Test Error !!!\n"},
        Failure{"CardWithoutInterruptLine", {"--card", "300"}, "300\n0\n",
                "Interrupt Test\n  Waitting Interrupt use mHintWaitTrigger()\n"
                "  Interrupt Enable Error !!!\nFail\n\nKQ7420 Self Test Error !!!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Boardcheck, ACardHeldByAnotherProcessIsRefusedUntilItIsLetGo) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  // Declared after host, so it is destroyed first, also when an assertion leaves the test early.
  qeltest::PtySession holder({qeltest::programPath("trimtool"), "1"}, host.env(), 80, 40);
  ASSERT_TRUE(holder.waitFor("Enter Port Addr (Hex) : ", kStepLimit));
  holder.type("300\n");
  // The refusal below means something only once trimtool has got past its open, and this prompt is
  // the sign for it.
  ASSERT_TRUE(holder.waitFor("Select Operation : ", kStepLimit)) << holder.output();

  const auto refused = runBoardcheck(host, "300\n5\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("\nOpen Driver .. Fail\n\nKQ7420 Self Test Error !!!\n"),
            std::string::npos)
      << refused.out;

  holder.type("0\n");
  // The holder must have ended before the next run, or the card could still be taken.
  const auto held = holder.finish(kStepLimit);
  EXPECT_EQ(held.status, 0) << held.out;
  // The same input now passes, which ties the earlier refusal to the holder and not to the port or
  // the host.
  const auto again = runBoardcheck(host, "300\n5\n");
  EXPECT_EQ(again.status, 0) << again.out;
}

}  // namespace
