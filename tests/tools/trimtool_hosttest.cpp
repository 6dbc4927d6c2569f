// trimtool end to end on a pseudo-terminal against a private kernel host: menu, output steps
// seen through the loopback inputs, gain prompt, the live display, and the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_launcher.h"

using namespace std::chrono_literals;

namespace {

constexpr qeltest::Millis kStepLimit = 10000ms;
constexpr int kCols = 80;
constexpr int kRows = 40;

// A printf format and not finished text: its three conversions are the two output codes and the
// gain, filled in by menu() in that order.
const std::string kMenu = std::string("\nCard Calibration Program for KQ-7420\n\n") +
                          "   [1] Output Aout 1 (0x%04x)\n" + "   [2] Output Aout 2 (0x%04x)\n" +
                          "   [3] Calibration Ain\n" + "   [4] Set Ain Gain (%d)\n" +
                          "   [0] Quit\n" + "\n" + "Select Operation : ";

// The codes are printed as four hexadecimal digits, so menu(0, 0, 1) expects 0x0000 for both
// outputs and 1 for the gain.
std::string menu(unsigned out1, unsigned out2, int gain) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kMenu.c_str(), out1, out2, gain);
  return buf;
}

// A trimtool session on a terminal: the test types the answers and reads the screen.
class Trim {
 public:
  // args holds only the arguments; the program path is put in front of them here. By default the
  // session is for card 1.
  explicit Trim(const qeltest::HostLauncher& host, std::vector<std::string> args = {"1"}) {
    args.insert(args.begin(), qeltest::programPath("trimtool"));
    session_ = std::make_unique<qeltest::PtySession>(args, host.env(), kCols, kRows);
  }
  // Waits for `text` (newlines as the program wrote them) after the last thing waited for.
  bool see(const std::string& text) {
    // The terminal writes each newline as carriage return and newline, so the expected text is
    // changed in the same way before the search.
    std::string onScreen;
    for (char c : text) {
      if (c == '\n') onScreen += '\r';
      onScreen += c;
    }
    const auto at = session_->waitFor(onScreen, kStepLimit, from_);
    // from_ moves past the match, so successive calls must find their texts in screen order and an
    // earlier menu cannot satisfy a later wait. After a timeout it stays where it was.
    if (at) from_ = *at;
    return at.has_value();
  }
  void type(const std::string& keys) { session_->type(keys); }
  // The screen output since the last wait, carriage returns removed.
  std::string all() const { return qeltest::withoutCr(session_->output()); }
  qeltest::Outcome finish() { return session_->finish(kStepLimit); }
  int master() const { return session_->master(); }

 private:
  std::unique_ptr<qeltest::PtySession> session_;
  size_t from_ = 0;
};

// The volts are right-aligned in nine columns, so "5.00000" gets two more blanks in front than
// "-10.00000". The bits argument must bring its own trailing blank.
std::string channelLine(int ch, const std::string& bits, const std::string& volts) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "    CH%02d :  %s  %9s[V]\n", ch, bits.c_str(), volts.c_str());
  return buf;
}

TEST(Trimtool, MenuOutputsGainDisplayAndQuit) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  Trim t(host);
  ASSERT_TRUE(t.see("KQ7420 Calibration (Card:1) Start\n\nEnter Port Addr (Hex) : "));
  t.type("300\n");
  ASSERT_TRUE(t.see("Open Driver .. Success\nLocate Card .. Success\n"
                    "Port/IRQ Resource .. Port:0x0300h-0x0307h Irq:-1\n"))
      << t.all();
  ASSERT_TRUE(t.see(menu(0, 0, 1))) << t.all();
  t.type("\n");  // nothing selected yet: the menu again
  ASSERT_TRUE(t.see(menu(0, 0, 1))) << t.all();

  t.type("1\n");
  ASSERT_TRUE(t.see("\nAnalog Output  Range(mV) : -10000 <-> 10000\nAnalog Output 1  Code (Hex) : "));
  t.type("4000\n");
  ASSERT_TRUE(t.see(menu(0x4000, 0, 1))) << t.all();
  t.type("2\n");
  ASSERT_TRUE(t.see("Analog Output 2  Code (Hex) : "));
  t.type("c000\n");
  ASSERT_TRUE(t.see(menu(0x4000, 0xc000, 1))) << t.all();
  t.type("1\n");
  ASSERT_TRUE(t.see("Analog Output 1  Code (Hex) : "));
  // The menu that follows still shows 0x4000; had the empty answer been read as 0, it would show
  // 0x0000.
  t.type("\n");  // no number: the remembered code is written again
  ASSERT_TRUE(t.see(menu(0x4000, 0xc000, 1))) << t.all();

  // Outputs 1 and 2 come back on inputs 0 and 1: +5 V and -5 V.
  t.type("3\n");
  ASSERT_TRUE(t.see("Analog Input Calibration\n\n    Gain : 1  Range(mV) : -10000 <-> 10000\n"
                    "    Last 3bits are ignored for Decimal conversion\n"));
  ASSERT_TRUE(t.see("\x1b[?25l"));
  // The escape sequence puts the cursor at row 8, column 1, where the channel lines start. Codes
  // are signed 16-bit values with 32768 standing for 10 V: 0x4000 is 16384, hence 5 V, and 0xa000
  // is -24576, hence -7.5 V.
  ASSERT_TRUE(t.see("\x1b[8;1H" + channelLine(0, "0100 0000 0000 0000 ", "5.00000") +
                    channelLine(1, "1100 0000 0000 0000 ", "-5.00000") +
                    channelLine(2, "1010 0000 0000 0000 ", "-7.50000")))
      << t.all();
  ASSERT_TRUE(t.see(channelLine(15, "0111 0000 0000 0000 ", "8.75000")));
  t.type("q");
  ASSERT_TRUE(t.see("\x1b[?25h"));
  ASSERT_TRUE(t.see(menu(0x4000, 0xc000, 1))) << t.all();

  // A refused gain asks again; 8 ends the prompt and shows in the menu.
  t.type("4\n");
  ASSERT_TRUE(t.see("\nAin Gain : (1/2/4/8) "));
  t.type("3\n");
  // Seeing the prompt a second time, with no menu waited for in between, shows that 3 was refused;
  // the 8 typed next is then an answer to the prompt and not a menu selection.
  ASSERT_TRUE(t.see("\nAin Gain : (1/2/4/8) "));
  t.type("8\n");
  ASSERT_TRUE(t.see(menu(0x4000, 0xc000, 8))) << t.all();
  t.type("5\n");  // not a selection: the menu again
  ASSERT_TRUE(t.see(menu(0x4000, 0xc000, 8)));
  t.type("\n");  // empty: the last selection (5) again
  ASSERT_TRUE(t.see(menu(0x4000, 0xc000, 8)));

  t.type("3\n");
  ASSERT_TRUE(t.see("    Gain : 8  Range(mV) : -1250 <-> 1250\n"));
  // Output 1 still gives 5 V, far above the 1.25 V that gain 8 can measure, so the input stays at
  // its upper limit. The code 0x7FF8 is 32760, and 32760 / 32768 * 1.25 V is 1.24969 V.
  ASSERT_TRUE(t.see(channelLine(0, "0111 1111 1111 1000 ", "1.24969"))) << t.all();
  t.type(" ");
  ASSERT_TRUE(t.see(menu(0x4000, 0xc000, 8)));
  t.type("0\n");
  ASSERT_TRUE(t.see("\nClose Driver .. Success\n\nKQ7420 Calibration End\n")) << t.all();
  const auto o = t.finish();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0);
}

// True when the terminal both collects whole lines and echoes, the state the display has to give
// back. A failed tcgetattr counts as false.
bool lineMode(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

TEST(Trimtool, CtrlCInTheDisplayRestoresTheTerminal) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  Trim t(host);
  ASSERT_TRUE(t.see("Enter Port Addr (Hex) : "));
  // The port and the menu selection are typed together; the second line waits in the terminal
  // until the tool asks for it.
  t.type("300\n3\n");
  ASSERT_TRUE(t.see("\x1b[?25l"));
  // Waiting for the last channel makes sure the display is running when Ctrl-C arrives. It also
  // moves the search position, so the cursor sequence looked for below must come after this point.
  ASSERT_TRUE(t.see("    CH15 :  "));
  t.type("\x03");
  const auto o = t.finish();
  // The tool must end by the signal itself, not by an exit code of its own. In that case status
  // holds the signal number.
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGINT);
  // The process has already ended; this searches the output that the session collected.
  EXPECT_TRUE(t.see("\x1b[?25h")) << "cursor left hidden";
  EXPECT_TRUE(lineMode(t.master())) << "terminal left in key mode";
}

// The kernel side going away in the middle of the display is a failure the display reports
// below its channel lines, with the cursor shown again.
TEST(Trimtool, ADisplayFailureShowsTheCursorAndEndsWithTheErrorLine) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  Trim t(host);
  ASSERT_TRUE(t.see("Enter Port Addr (Hex) : "));
  t.type("300\n3\n");
  ASSERT_TRUE(t.see("    CH15 :  "));
  host.stop();
  ASSERT_TRUE(t.see("\x1b[?25h\x1b[24;1H")) << t.all();  // row 7 + 16 channels
  // Only the end of the line is compared, which leaves open what the tool names as having failed.
  ASSERT_TRUE(t.see(" Error !!!\n")) << t.all();
  ASSERT_TRUE(t.see("Fail\n\nKQ7420 Calibration Error !!!\n")) << t.all();
  const auto o = t.finish();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(lineMode(t.master()));
}

// One display case: options for the host, then the answers that lead from the first menu to the
// display, then the heading and the one channel line that must appear in that order.
struct Shown {
  const char* name;
  std::vector<std::string> hostOptions;
  std::string answers;  // after the port, before the display
  std::string heading;
  std::string line;
};

void PrintTo(const Shown& c, std::ostream* os) { *os << c.name; }

class TrimtoolDisplay : public ::testing::TestWithParam<Shown> {};

TEST_P(TrimtoolDisplay, ShowsCodesAndVolts) {
  const Shown& c = GetParam();
  qeltest::HostLauncher host(c.hostOptions);
  ASSERT_TRUE(host.ready());
  Trim t(host);
  ASSERT_TRUE(t.see("Enter Port Addr (Hex) : "));
  // Everything is typed at once. For Gain8 this is port 300, selection 4, gain 8 and then
  // selection 3 for the display.
  t.type("300\n" + c.answers + "3\n");
  ASSERT_TRUE(t.see(c.heading)) << t.all();
  ASSERT_TRUE(t.see(c.line)) << t.all();
  t.type("x");
  ASSERT_TRUE(t.see("Select Operation : "));
  t.type("0\n");
  ASSERT_TRUE(t.see("KQ7420 Calibration End\n"));
  EXPECT_EQ(t.finish().status, 0);
}

const std::string kUnity = "    Gain : 1  Range(mV) : -10000 <-> 10000\n";

// The bits column shows the full code, but the volts leave out its last three bits: 0x7FFF counts
// as 0x7FF8, and 32760 / 32768 * 10 V is 9.99756 V, while 0xFFF8 is -8 and gives -0.00244 V. At
// gain 8 the same 0x7FFF becomes 1.24969 V. For UnipolarOutput, code 0x8000 is half of a 0 to 10 V
// range, so 5 V comes back on input 0, which reads it as 0x4000.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TrimtoolDisplay,
    ::testing::Values(
        Shown{"Code7FFF", {"--card", "300", "--input", "300:2=code:0x7FFF"}, "", kUnity,
              channelLine(2, "0111 1111 1111 1111 ", "9.99756")},
        Shown{"Code8000", {"--card", "300", "--input", "300:3=code:0x8000"}, "", kUnity,
              channelLine(3, "1000 0000 0000 0000 ", "-10.00000")},
        Shown{"CodeFFF8", {"--card", "300", "--input", "300:4=code:0xFFF8"}, "", kUnity,
              channelLine(4, "1111 1111 1111 1000 ", "-0.00244")},
        Shown{"Gain8", {"--card", "300", "--input", "300:2=code:0x7FFF"}, "4\n8\n",
              "    Gain : 8  Range(mV) : -1250 <-> 1250\n",
              channelLine(2, "0111 1111 1111 1111 ", "1.24969")},
        Shown{"UnipolarOutput", {"--card", "300,bipolar=2"}, "1\n8000\n", kUnity,
              channelLine(0, "0100 0000 0000 0000 ", "5.00000")},
        Shown{"EightChannels", {"--card", "300,channels=8"}, "", kUnity,
              channelLine(7, "1111 0000 0000 0000 ", "-1.25000")}),
    [](const auto& info) { return std::string(info.param.name); });

// With bipolar=2 the first output spans 0 to 10000 mV and the second keeps -10000 to 10000 mV.
// Both prompts are checked, so a range taken from the wrong output would show.
TEST(Trimtool, TheUnipolarOutputShowsItsRange) {
  qeltest::HostLauncher host({"--card", "300,bipolar=2"});
  ASSERT_TRUE(host.ready());
  Trim t(host);
  ASSERT_TRUE(t.see("Enter Port Addr (Hex) : "));
  t.type("300\n1\n");
  ASSERT_TRUE(t.see("\nAnalog Output  Range(mV) : 0 <-> 10000\nAnalog Output 1  Code (Hex) : "));
  t.type("\n");  // no number: the remembered code (0) is written again
  ASSERT_TRUE(t.see(menu(0, 0, 1)));
  t.type("2\n");
  ASSERT_TRUE(t.see("\nAnalog Output  Range(mV) : -10000 <-> 10000\nAnalog Output 2  Code (Hex) : "));
  // The first 0 is the code for output 2; the second is the menu selection that quits.
  t.type("0\n0\n");
  ASSERT_TRUE(t.see("KQ7420 Calibration End\n"));
  EXPECT_EQ(t.finish().status, 0);
}

// start is a printf format: its %s takes the tool's title, so one entry serves both tools.
struct CommandLine {
  std::vector<std::string> args;
  std::string start;  // what the tool prints before its first question
};

void PrintTo(const CommandLine& c, std::ostream* os) {
  *os << "args:";
  for (const auto& a : c.args) *os << " " << a;
}

class ToolCommandLine
    : public ::testing::TestWithParam<std::tuple<std::string, CommandLine>> {};

TEST_P(ToolCommandLine, SetsTheCardNumberOrSaysWhatIsIllegal) {
  const auto& [tool, c] = GetParam();
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  std::vector<std::string> argv = {qeltest::programPath(tool)};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // The input is empty, so the port question meets the end of input at once and the run cannot
  // hang waiting for an answer.
  const auto o = qeltest::runPiped(argv, "", host.env(), kStepLimit);
  ASSERT_FALSE(o.timedOut);
  const std::string title = tool == "trimtool" ? "Calibration" : "Self Test";
  char expected[256];
  std::snprintf(expected, sizeof expected, c.start.c_str(), title.c_str());
  // Only as many characters as expected holds are compared, because the prompts after the start
  // line differ between the tools.
  EXPECT_EQ(o.out.substr(0, std::string(expected).size()), expected) << o.out;
  EXPECT_EQ(o.status, 1);  // no port entered: no card at port 0
}

// Combine runs the ten command lines with both tools, 20 tests in all. A card number is taken bare
// or after n: in either case, with - or / in front, and the last one wins: 4, /n:6, 5 gives card
// 5. An illegal argument is reported without its leading dash and leaves the card at 1, and a lone
// dash is passed over silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCommandLine,
    ::testing::Combine(
        ::testing::Values(std::string("trimtool"), std::string("boardcheck")),
        ::testing::Values(
            CommandLine{{}, "KQ7420 %s (Card:1) Start\n\n"},
            CommandLine{{"3"}, "KQ7420 %s (Card:3) Start\n\n"},
            CommandLine{{"0"}, "illegal option \"0\"\nKQ7420 %s (Card:1) Start\n\n"},
            CommandLine{{"abc"}, "illegal option \"abc\"\nKQ7420 %s (Card:1) Start\n\n"},
            CommandLine{{"-n:2"}, "KQ7420 %s (Card:2) Start\n\n"},
            CommandLine{{"/N:2"}, "KQ7420 %s (Card:2) Start\n\n"},
            CommandLine{{"-x", "-N2"},
                        "illegal option \"x\"\nillegal option \"N2\"\nKQ7420 %s (Card:1) Start\n\n"},
            CommandLine{{"-"}, "KQ7420 %s (Card:1) Start\n\n"},
            CommandLine{{"-N:"}, "illegal option \"N:\"\nKQ7420 %s (Card:1) Start\n\n"},
            CommandLine{{"4", "/n:6", "5"}, "KQ7420 %s (Card:5) Start\n\n"})));

}  // namespace
