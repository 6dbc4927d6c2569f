// The console helper and the platform's console under a pseudo-terminal, in a pipe and without
// standard handles.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "mConsole.h"

using namespace std::chrono_literals;
using qeltest::Millis;
using qeltest::PtySession;

namespace {

constexpr Millis kLimit = 5000ms;

// Prints a marker, so the test can find what one call wrote to the terminal.
void mark(const char* name) {
  // The flush also pushes out any result printed before the marker. Without it the text would stay
  // in stdio's buffer while the next console call writes its escape sequence, and the sections
  // would mix.
  std::printf("<%s>", name);
  std::fflush(stdout);
}

// What the child wrote between <name> and the next marker.
std::string between(const std::string& out, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t a = out.find(open);
  // A marker that never arrived gives a text naming it, so the caller's comparison fails with a
  // readable message.
  if (a == std::string::npos) return "(missing " + open + ")";
  const size_t from = a + open.size();
  // A section ends at the next '<', so text printed between markers must not hold that character.
  // From "<pos>abc<set>" the name "pos" gives "abc"; after the last marker the section runs to the
  // end of the output.
  const size_t b = out.find('<', from);
  return out.substr(from, b == std::string::npos ? std::string::npos : b - from);
}

using Op = std::function<int(ConsoleInfo*)>;
struct NamedOp {
  const char* name;
  Op op;
};

// The two integers are static so the lambdas can use them without a capture and their addresses
// stay valid after this function returns. They only receive results; no test reads them.
std::vector<NamedOp> validatingOps() {
  static int a, b;
  return {
      {"End", [](ConsoleInfo* c) { return mEndConsole(c); }},
      {"Delete", [](ConsoleInfo* c) { return mDeleteConsole(c); }},
      {"GetScreenSize", [](ConsoleInfo* c) { return mConsoleGetScreenSize(c, &a, &b); }},
      {"GetCursorPosition", [](ConsoleInfo* c) { return mConsoleGetCursorPosition(c, &a, &b); }},
      {"SetCursorPosition", [](ConsoleInfo* c) { return mConsoleSetCursorPosition(c, 1, 1); }},
      {"GetCursorVisibility", [](ConsoleInfo* c) { return mConsoleGetCursorVisibility(c, &a); }},
      {"SetCursorVisibility", [](ConsoleInfo* c) { return mConsoleSetCursorVisibility(c, 1); }},
      {"ClearScreen", [](ConsoleInfo* c) { return mConsoleClearScreen(c); }},
  };
}

TEST(ConsoleRecord, EveryValidatingOperationChecksTheHandle) {
  for (const auto& [name, op] : validatingOps()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(nullptr), M_ERR_NULL_HANDLE);
    ConsoleInfo c;
    ASSERT_EQ(mInitConsole(&c), M_OK);
    ASSERT_EQ(mEndConsole(&c), M_OK);
    EXPECT_EQ(op(&c), M_ERR_MARK);  // an ended record is zero-filled
    // The record is started again because the step before left it zero-filled, and the version
    // check is only reached with a valid mark.
    ASSERT_EQ(mInitConsole(&c), M_OK);
    // Only the version is spoilt, so the error can have no other cause. End and Delete must refuse
    // before they zero or free anything: this record lives on the stack, and the second bad
    // version has to meet an intact mark.
    c.ver = 0x20F;
    EXPECT_EQ(op(&c), M_ERR_VERSION);
    c.ver = 0x310;
    EXPECT_EQ(op(&c), M_ERR_VERSION);
  }
}

TEST(ConsoleRecord, InitFillsTheRecordAndEndZeroesIt) {
  ConsoleInfo c;
  // The filler makes a field that mInitConsole leaves unset show up, such as an error that would
  // not read 0.
  std::memset(&c, 0x5A, sizeof c);
  ASSERT_EQ(mInitConsole(&c), M_OK);
  EXPECT_EQ(c.mark, M_MARK_CONSOLE);
  EXPECT_EQ(c.ver, M_OBJ_VERSION);
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.hStdIn, GetStdHandle(STD_INPUT_HANDLE));
  EXPECT_EQ(c.hStdOut, GetStdHandle(STD_OUTPUT_HANDLE));
  EXPECT_NE(c.hStdIn, c.hStdOut);
  ASSERT_EQ(mEndConsole(&c), M_OK);
  // The byte comparison covers the whole record, so a field added later is checked too without a
  // change here.
  const ConsoleInfo zero{};
  EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
  EXPECT_EQ(mEndConsole(&c), M_ERR_MARK);
}

TEST(ConsoleRecord, EndWithoutAHandleFailsAndKeepsTheRecord) {
  ConsoleInfo* c = nullptr;
  ASSERT_EQ(mCreateConsole(&c), M_OK);
  ASSERT_NE(c, nullptr);
  // The handle is kept because the final delete succeeds only once it is back in the record;
  // without that the record would leak.
  HANDLE in = c->hStdIn;
  c->hStdIn = nullptr;
  EXPECT_EQ(mEndConsole(c), M_ERR_NO_RESOURCE);
  EXPECT_EQ(c->mark, M_MARK_CONSOLE);
  EXPECT_EQ(mDeleteConsole(c), M_ERR_END);  // nothing freed: the record is still usable
  EXPECT_EQ(c->mark, M_MARK_CONSOLE);
  c->hStdIn = in;
  EXPECT_EQ(mDeleteConsole(c), M_OK);
}

TEST(ConsoleRecord, StandardHandlesStayTheSameAndSurviveAClose) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
  // An unknown handle number gives INVALID_HANDLE_VALUE, which callers must tell apart from a null
  // handle.
  EXPECT_EQ(GetStdHandle(12345), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(out));
  HANDLE again = GetStdHandle(STD_OUTPUT_HANDLE);  // entered again; fd 1 itself stays open
  EXPECT_NE(again, nullptr);
  // Writing zero bytes adds nothing to the test's output, yet returns -1 if the descriptor has
  // been closed.
  EXPECT_EQ(write(1, "", 0), 0);
}

TEST(ConsoleRecord, InitWithoutStandardOutputFails) {
  // The check runs in a forked child because closing descriptor 1 here would cut off the test
  // program's own output. Each failed step returns its own number, which arrives as the exit
  // status.
  const auto o = qeltest::runForked(
      [] {
        close(1);
        ConsoleInfo c;
        std::memset(&c, 0x5A, sizeof c);
        const ConsoleInfo zero{};
        if (mInitConsole(&c) != M_ERR_OPEN) return 1;
        // A failed start must leave the record zeroed, not holding the 0x5A filler or a
        // half-filled state.
        if (std::memcmp(&c, &zero, sizeof c) != 0) return 2;
        ConsoleInfo* h = nullptr;
        // The creating call reports the failed start under its own code, M_ERR_INIT, and must hand
        // out no record.
        if (mCreateConsole(&h) != M_ERR_INIT || h != nullptr) return 3;
        return 0;
      },
      "", kLimit);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << o.out;
}

TEST(ConsoleScreen, InAPipeEveryScreenCallFailsAndWritesNothing) {
  const auto o = qeltest::runForked(
      [] {
        ConsoleInfo c;
        if (mInitConsole(&c) != M_OK) return 10;
        int a = -7, b = -7;
        // Each check owns one bit, so the exit status tells which failed: 5 would mean bits 0 and
        // 2, the screen size and the cursor position setter. Bits 0 to 7 just fit in an exit
        // status, so a ninth check would be lost.
        int bad = 0;
        bad |= (mConsoleGetScreenSize(&c, &a, &b) != M_ERR_FAIL) << 0;
        bad |= (mConsoleGetCursorPosition(&c, &a, &b) != M_ERR_FAIL) << 1;
        bad |= (mConsoleSetCursorPosition(&c, 0, 0) != M_ERR_FAIL) << 2;
        bad |= (mConsoleGetCursorVisibility(&c, &a) != M_ERR_FAIL) << 3;
        bad |= (mConsoleSetCursorVisibility(&c, 0) != M_ERR_FAIL) << 4;
        bad |= (mConsoleClearScreen(&c) != M_ERR_FAIL) << 5;
        bad |= (a != -7 || b != -7) << 6;  // a failed query writes nothing
        bad |= (GetLastError() != ERROR_INVALID_HANDLE) << 7;
        return bad;
      },
      "", kLimit);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0);
  // Empty output shows that no escape sequence leaks into a pipe, where it would spoil the text a
  // tool prints.
  EXPECT_EQ(o.out, "");
}

// Runs the console calls on a 100 x 30 terminal that puts the cursor at column 11, row 4.
TEST(ConsoleScreen, OnATerminalTheCallsSpeakToIt) {
  PtySession s(
      [] {
        ConsoleInfo c;
        if (mInitConsole(&c) != M_OK) return 1;
        int x = 0, y = 0, v = -1;
        mark("size");
        int rc = mConsoleGetScreenSize(&c, &x, &y);
        std::printf("%d %d %d", rc, x, y);
        mark("pos");
        rc = mConsoleGetCursorPosition(&c, &x, &y);
        std::printf("%d %d %d", rc, x, y);
        mark("set");
        std::printf("%d", mConsoleSetCursorPosition(&c, 3, 4));
        mark("setlow16");
        // 0x10003 has 3 in its low 16 bits, so the call is expected to act exactly as column 3 did
        // above.
        std::printf("%d", mConsoleSetCursorPosition(&c, 0x10003, 4));
        mark("setoutside");
        // Columns run from 0 to 99 here, so 100 is the first one outside. The order in which the
        // two arguments are evaluated is open, which does not matter as both calls must return -1
        // and write nothing.
        std::printf("%d %d", mConsoleSetCursorPosition(&c, 100, 0),
                    mConsoleSetCursorPosition(&c, -1, 0));
        mark("hide");
        std::printf("%d", mConsoleSetCursorVisibility(&c, 0));
        mark("hidden");
        rc = mConsoleGetCursorVisibility(&c, &v);
        std::printf("%d %d", rc, v);
        mark("show");
        // A nonzero value other than 1 shows that visibility is normalised: it is read back below
        // as 1.
        std::printf("%d", mConsoleSetCursorVisibility(&c, 5));
        mark("shown");
        rc = mConsoleGetCursorVisibility(&c, &v);
        std::printf("%d %d", rc, v);
        mark("clear");
        std::printf("%d", mConsoleClearScreen(&c));
        mark("end");
        return 0;
      },
      100, 30);
  s.answerCursorAt(std::make_pair(11, 4));
  const auto o = s.finish(kLimit);
  ASSERT_TRUE(o.exited) << o.out;
  EXPECT_EQ(o.status, 0);
  // The terminal is first asked for its cursor position (ESC [6n); then come the printed return
  // code 0 and the size. The digits follow the query because they stay buffered until the next
  // marker flushes them.
  EXPECT_EQ(between(o.out, "size"), "\x1b[6n0 100 30");
  EXPECT_EQ(between(o.out, "pos"), "\x1b[6n0 11 4");
  // The sequence names the row before the column and counts from one, so column 3, row 4 becomes
  // 5;4. The last 0 is the printed return code.
  EXPECT_EQ(between(o.out, "set"), "\x1b[5;4H0");
  EXPECT_EQ(between(o.out, "setlow16"), "\x1b[5;4H0");
  EXPECT_EQ(between(o.out, "setoutside"), "-1 -1");
  EXPECT_EQ(between(o.out, "hide"), "\x1b[?25l0");
  EXPECT_EQ(between(o.out, "hidden"), "0 0");
  EXPECT_EQ(between(o.out, "show"), "\x1b[?25h0");
  EXPECT_EQ(between(o.out, "shown"), "0 1");
  // Clearing blanks every cell of every row and puts the cursor back where it was.
  const std::string clear = between(o.out, "clear");
  // The literal is split because a hex escape takes every hex digit that follows, so "\x1b7" would
  // not be ESC and 7. ESC 7 saves the cursor and ESC 8 restores it; the final 0 in the next check
  // is the return code.
  EXPECT_EQ(clear.substr(0, 6), "\x1b[6n\x1b" "7");
  EXPECT_EQ(clear.substr(clear.size() - 3), "\x1b" "80");
  std::string expected = "\x1b[6n\x1b" "7";
  // Each row is addressed by its own number and filled with 100 blanks, so the expected text
  // depends on the size given to the session.
  for (int row = 1; row <= 30; ++row) expected += "\x1b[" + std::to_string(row) + ";1H" + std::string(100, ' ');
  expected += "\x1b" "80";
  EXPECT_EQ(clear, expected);
}

TEST(ConsoleScreen, ATerminalThatDoesNotAnswerGetsTheLastPositionSet) {
  PtySession s(
      [] {
        ConsoleInfo c;
        if (mInitConsole(&c) != M_OK) return 1;
        int x = 0, y = 0;
        // This position becomes the expected answer later, since the terminal stays silent. It
        // lies within 80 x 24, so the call accepts it.
        mConsoleSetCursorPosition(&c, 7, 9);
        mark("pos");
        int rc = mConsoleGetCursorPosition(&c, &x, &y);
        std::printf("%d %d %d", rc, x, y);
        mark("again");  // asked once only: the second query does not wait
        // Resetting both values proves that the second query stores the position itself rather
        // than leaving the first result in place.
        x = y = -1;
        rc = mConsoleGetCursorPosition(&c, &x, &y);
        std::printf("%d %d %d", rc, x, y);
        mark("end");
        return 0;
      },
      0, 0);  // a terminal without a size reads as 80 x 24
  s.answerCursorAt(std::nullopt);
  const auto o = s.finish(kLimit);
  ASSERT_TRUE(o.exited) << o.out;
  EXPECT_EQ(between(o.out, "pos"), "\x1b[6n0 7 9");
  // The missing ESC [6n shows that a terminal which failed to answer once is not asked again.
  EXPECT_EQ(between(o.out, "again"), "0 7 9");
}

TEST(ConsoleScreen, ATerminalWithoutASizeCountsAs80By24) {
  PtySession s(
      [] {
        ConsoleInfo c;
        int x = 0, y = 0;
        if (mInitConsole(&c) != M_OK) return 1;
        mark("size");
        const int rc = mConsoleGetScreenSize(&c, &x, &y);
        std::printf("%d %d %d", rc, x, y);
        mark("end");
        return 0;
      },
      0, 0);
  const auto o = s.finish(kLimit);
  EXPECT_EQ(between(o.out, "size"), "\x1b[6n0 80 24");
}

// Line mode here means that both line editing and echo are on. A failed tcgetattr counts as not in
// line mode, so a bad descriptor fails the test. It is used on the child's input and on the
// parent's side of the terminal.
bool lineMode(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

TEST(ConsoleKeys, AKeyIsSeenReadUnechoedAndTheTerminalRestored) {
  PtySession s(
      [] {
        if (_kbhit()) return 2;  // nothing typed yet
        std::printf("ready\n");
        std::fflush(stdout);
        // Polls about once a millisecond for some five seconds, so a key that never arrives does
        // not spin forever.
        for (int i = 0; i < 5000 && !_kbhit(); ++i) usleep(1000);
        const int key = _getch();
        // The mode is read only after the key has been taken, as the terminal must be back in line
        // mode by then.
        std::printf("key=%d mode=%s\n", key, lineMode(0) ? "line" : "keys");
        return 0;
      },
      80, 24);
  // Waiting for "ready" ensures that the child's first key test ran on empty input; typing earlier
  // would make it return 2.
  ASSERT_TRUE(s.waitFor("ready", kLimit));
  s.type("x");
  const auto o = s.finish(kLimit);
  ASSERT_TRUE(o.exited) << o.out;
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("key=120 mode=line"), std::string::npos) << o.out;
  // The child's own text has no x in it, so an x in the output can only be the echo.
  EXPECT_EQ(o.out.find('x'), std::string::npos) << "the key was echoed: " << o.out;
}

TEST(ConsoleKeys, KeysTypedBeforeACursorQueryAreNotLost) {
  // The pipe holds the child back until both keys sit in the terminal's input, so the cursor
  // answer arrives behind them and has to be told apart from them.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  PtySession s(
      [&] {
        std::printf("ready\n");
        std::fflush(stdout);
        char c;
        if (read(go[0], &c, 1) != 1) return 3;
        ConsoleInfo con;
        int x = 0, y = 0;
        mInitConsole(&con);
        const int rc = mConsoleGetCursorPosition(&con, &x, &y);
        // -2 marks a key that was not there and differs from EOF and from any character. Two
        // statements keep the reads in order, so 97,98 also proves that a came before b.
        const int k1 = _kbhit() ? _getch() : -2;
        const int k2 = _kbhit() ? _getch() : -2;
        std::printf("rc=%d pos=%d,%d keys=%d,%d\n", rc, x, y, k1, k2);
        return 0;
      },
      80, 24);
  close(go[0]);
  s.answerCursorAt(std::make_pair(2, 3));
  ASSERT_TRUE(s.waitFor("ready", kLimit));
  s.type("ab");
  ASSERT_TRUE(s.waitFor("ab", kLimit));  // echoed: the keys wait in the terminal's input
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  const auto o = s.finish(kLimit);
  EXPECT_NE(o.out.find("rc=0 pos=2,3 keys=97,98"), std::string::npos) << o.out;
}

TEST(ConsoleKeys, AtTheEndOfInputTheKeyTestSaysReadyAndTheReadEnds) {
  // The parent closes the input after the fork: wait (bounded) until the end is visible.
  const auto o = qeltest::runForked(
      [] {
        for (int i = 0; i < 2000 && !_kbhit(); ++i) usleep(1000);
        // The key test must still report ready when asked again at the end of input, and only then
        // is the read made, which must return EOF instead of blocking.
        return _kbhit() && _getch() == EOF ? 0 : 1;
      },
      "", kLimit);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0);
}

struct Interrupt {
  const char* name;
  int signal;
  bool typed;  // Ctrl-C typed on the terminal, else the signal sent by pid
};

void PrintTo(const Interrupt& c, std::ostream* os) { *os << c.name; }

class ConsoleInterrupt : public ::testing::TestWithParam<Interrupt> {};

TEST_P(ConsoleInterrupt, RestoresTheTerminalAndDiesByTheSignal) {
  const Interrupt how = GetParam();
  PtySession s(
      [] {
        ConsoleInfo c;
        mInitConsole(&c);
        mConsoleSetCursorVisibility(&c, 0);
        _kbhit();  // key mode held, as in a display loop
        std::printf("ready\n");
        std::fflush(stdout);
        // Blocks until the signal arrives. Should it return, the child exits normally and the test
        // fails on o.exited.
        _getch();
        return 0;
      },
      80, 24);
  ASSERT_TRUE(s.waitFor("ready", kLimit));
  if (how.typed) {
    // Byte 3 is Ctrl-C. It must end the child by SIGINT even in key mode, not come back from
    // _getch as an ordinary key.
    s.type("\x03");
  } else {
    kill(s.pid(), how.signal);
  }
  const auto o = s.finish(kLimit);
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, how.signal);
  // The search for the show sequence starts at the hide sequence, so only a cursor shown again
  // afterwards counts.
  const size_t hidden = o.out.find("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos);
  EXPECT_NE(o.out.find("\x1b[?25h", hidden), std::string::npos) << "cursor not shown again";
  EXPECT_TRUE(lineMode(s.master())) << "terminal left in key mode";
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleInterrupt,
                         ::testing::Values(Interrupt{"CtrlC", SIGINT, true},
                                           Interrupt{"Sigint", SIGINT, false},
                                           Interrupt{"Sigterm", SIGTERM, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleKeys, ExitRestoresTheTerminalLeftInKeyMode) {
  PtySession s(
      []() -> int {
        ConsoleInfo c;
        mInitConsole(&c);
        mConsoleSetCursorVisibility(&c, 0);
        _kbhit();
        std::printf("bye\n");
        std::exit(0);  // exit with key mode held and the cursor hidden
      },
      80, 24);
  const auto o = s.finish(kLimit);
  EXPECT_TRUE(o.exited);
  // Only a show sequence after "bye" counts, which places the restoring in the exit itself.
  const size_t bye = o.out.find("bye");
  ASSERT_NE(bye, std::string::npos);
  EXPECT_NE(o.out.find("\x1b[?25h", bye), std::string::npos);
  EXPECT_TRUE(lineMode(s.master()));
}

}  // namespace
