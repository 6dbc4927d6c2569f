// trimtool's live display as a terminal user meets it: a key press ends it whole (an arrow's
// sequence does not spill into the menu), a small terminal keeps the heading and shows the
// channels that fit, Ctrl-Z and a continue give the shell its terminal back and take it
// again, and in a pipe a full set of channel lines comes before the key is looked at.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_launcher.h"

using namespace std::chrono_literals;

namespace {

constexpr qeltest::Millis kStepLimit = 10000ms;
constexpr int kCols = 80;
constexpr int kRows = 40;
constexpr int kChannels = 16;
const std::string kHeading = "Analog Input Calibration\r\n";
const std::string kHideCursor = "\x1b[?25l";
const std::string kShowCursor = "\x1b[?25h";
const std::string kMenuPrompt = "Select Operation : ";
const std::string kEnd = "Close Driver .. Success\r\n\r\nKQ7420 Calibration End\r\n";

std::string channelStart(int ch) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "    CH%02d :  ", ch);
  return buf;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool lineMode(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

std::vector<std::string> trimtool() { return {qeltest::programPath("trimtool"), "1"}; }

struct KeyCase {
  const char* name;
  std::string keys;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class DisplayKey : public ::testing::TestWithParam<KeyCase> {};

// The key ends the display; then 0 Enter quits, which it would not if a part of the key's
// sequence were read as the start of that answer.
TEST_P(DisplayKey, EndsTheDisplayAndLeavesNothingForTheMenu) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  qeltest::PtySession s(trimtool(), host.env(), kCols, kRows);
  ASSERT_TRUE(s.waitFor("Enter Port Addr (Hex) : ", kStepLimit));
  s.type("300\n3\n");
  auto at = s.waitFor(channelStart(kChannels - 1), kStepLimit);
  ASSERT_TRUE(at) << s.output();
  s.type(GetParam().keys);
  at = s.waitFor(kMenuPrompt, kStepLimit, *at);
  ASSERT_TRUE(at) << s.output();
  s.type("0\n");
  ASSERT_TRUE(s.waitFor(kEnd, kStepLimit, *at)) << s.output().substr(*at);
  EXPECT_EQ(s.finish(kStepLimit).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, DisplayKey,
                         ::testing::Values(KeyCase{"Letter", "q"}, KeyCase{"Up", "\x1b[A"},
                                           KeyCase{"ApplicationModeLeft", "\x1bOD"}, KeyCase{"F1", "\x1bOP"},
                                           KeyCase{"PageDown", "\x1b[6~"}, KeyCase{"F12", "\x1b[24~"},
                                           KeyCase{"ShiftUp", "\x1b[1;2A"}, KeyCase{"UnknownSequence", "\x1b[99~"},
                                           KeyCase{"LoneEscape", "\x1b"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
  const char* name;
  int cols;
  int rows;
  int shown;  // channel lines that fit below the heading without scrolling it away
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class DisplaySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DisplaySize, DrawsTheChannelsThatFitAndKeepsTheHeading) {
  const SizeCase& c = GetParam();
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  qeltest::PtySession s(trimtool(), host.env(), c.cols, c.rows);
  ASSERT_TRUE(s.waitFor("Enter Port Addr (Hex) : ", kStepLimit));
  s.type("300\n3\n");
  auto start = s.waitFor(kHeading, kStepLimit);
  ASSERT_TRUE(start) << s.output();
  // Three redraws: each starts at row 8 and writes the lines that fit, no more.
  auto at = start;
  for (int redraw = 0; redraw < 3 && at; ++redraw) at = s.waitFor("\x1b[8;1H", kStepLimit, *at);
  ASSERT_TRUE(at) << s.output();
  at = s.waitFor("\x1b[8;1H", kStepLimit, *at);
  ASSERT_TRUE(at) << s.output();
  s.type("q");
  auto menu = s.waitFor(kMenuPrompt, kStepLimit, *at);
  ASSERT_TRUE(menu) << s.output();
  const std::string display = s.output().substr(*start, *menu - *start);
  const size_t redraws = count(display, "\x1b[8;1H");
  ASSERT_GE(redraws, 4u);
  if (c.shown > 0) {
    EXPECT_GE(count(display, channelStart(c.shown - 1)), redraws - 1) << display;
  }
  EXPECT_EQ(count(display, channelStart(c.shown)), 0u) << "a line past the screen's end: " << display;
  EXPECT_EQ(count(display, kHeading), 0u) << "the heading is drawn once, at the start";
  s.type("0\n");
  ASSERT_TRUE(s.waitFor(kEnd, kStepLimit, *menu)) << s.output();
  EXPECT_EQ(s.finish(kStepLimit).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, DisplaySize,
                         ::testing::Values(SizeCase{"AllFit", 80, 24, 16}, SizeCase{"SixteenRows", 80, 16, 8},
                                           SizeCase{"TenRows", 80, 10, 2}, SizeCase{"HeadingOnly", 80, 8, 0},
                                           SizeCase{"NarrowLinesWrap", 40, 24, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state field of /proc/PID/stat: 'T' while stopped.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

// Ctrl-Z stops only a process group with a parent in its session (the shell); this child
// plays that shell: trimtool in a foreground group of its own, waited for to its end.
int runLikeAShell(const qeltest::Env& env) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  int go[2];
  if (pipe(go) != 0) return 127;
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    close(go[1]);
    char b;
    if (read(go[0], &b, 1) != 1) _exit(127);  // until the terminal is ours
    const std::vector<std::string> argv = trimtool();
    execl(argv[0].c_str(), argv[0].c_str(), argv[1].c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(go[0]);
  setpgid(child, child);
  signal(SIGTTOU, SIG_IGN);
  std::printf("trimtool is process %d\n", static_cast<int>(child));
  std::fflush(stdout);
  tcsetpgrp(STDIN_FILENO, child);
  if (write(go[1], "g", 1) != 1) return 127;
  close(go[1]);
  int st = 0;
  while (waitpid(child, &st, 0) == child && !WIFEXITED(st) && !WIFSIGNALED(st)) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(DisplayStop, CtrlZGivesTheTerminalBackAndTheContinueTakesItAgain) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  const qeltest::Env env = host.env();
  qeltest::PtySession s([&env] { return runLikeAShell(env); }, kCols, kRows);
  auto at = s.waitFor("trimtool is process ", kStepLimit);
  ASSERT_TRUE(at);
  const pid_t pid = static_cast<pid_t>(std::atoi(s.output().c_str() + *at));
  ASSERT_GT(pid, 0);
  at = s.waitFor("Enter Port Addr (Hex) : ", kStepLimit, *at);
  ASSERT_TRUE(at);
  s.type("300\n3\n");
  at = s.waitFor(channelStart(kChannels - 1), kStepLimit, *at);
  ASSERT_TRUE(at) << s.output();
  EXPECT_FALSE(lineMode(s.master())) << "the display reads keys";

  s.type("\x1a");
  at = s.waitFor(kShowCursor, kStepLimit, *at);
  ASSERT_TRUE(at) << "the cursor is shown for the shell: " << s.output();
  for (int i = 0; i < 200 && processState(pid) != 'T'; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(processState(pid), 'T') << "Ctrl-Z stops trimtool";
  EXPECT_TRUE(lineMode(s.master())) << "the shell gets line mode with echo back";

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  at = s.waitFor(kHideCursor, kStepLimit, *at);
  ASSERT_TRUE(at) << "the cursor is hidden again: " << s.output();
  at = s.waitFor(kHeading, kStepLimit, *at);
  ASSERT_TRUE(at) << "the display is drawn again: " << s.output();
  at = s.waitFor(channelStart(kChannels - 1), kStepLimit, *at);
  ASSERT_TRUE(at) << s.output();
  EXPECT_FALSE(lineMode(s.master())) << "key mode again";

  s.type("q");
  at = s.waitFor(kMenuPrompt, kStepLimit, *at);
  ASSERT_TRUE(at) << s.output();
  s.type("0\n");
  ASSERT_TRUE(s.waitFor(kEnd, kStepLimit, *at)) << s.output();
  EXPECT_EQ(s.finish(kStepLimit).status, 0);
  EXPECT_TRUE(lineMode(s.master()));
}

struct PipeCase {
  const char* name;
  std::string afterDisplay;  // input that is already waiting when the display starts
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class DisplayInAPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(DisplayInAPipe, PrintsOneFullSetBeforeTheKey) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  const qeltest::Outcome o =
      qeltest::runPiped(trimtool(), "300\n3\n" + GetParam().afterDisplay, host.env(), kStepLimit);
  ASSERT_TRUE(o.exited) << o.out;
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  const size_t heading = o.out.find("Analog Input Calibration\n");
  ASSERT_NE(heading, std::string::npos) << o.out;
  // The first display, up to the menu after it.
  const std::string display = o.out.substr(heading, o.out.find(kMenuPrompt, heading) - heading);
  for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(count(display, channelStart(ch)), 1u) << ch << ": " << o.out;
  EXPECT_NE(o.out.find("KQ7420 Calibration End\n"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Inputs, DisplayInAPipe,
                         ::testing::Values(PipeCase{"KeyThenQuit", "q0\n"}, PipeCase{"ArrowThenQuit", "\x1b[A0\n"},
                                           PipeCase{"InputEnds", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
