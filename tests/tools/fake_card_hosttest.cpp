// The tools on a stand-in card module: more input channels than a tool's sample buffer holds
// are refused with the read error, and the self-test's handler mode hands its times over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "host_launcher.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr qeltest::Millis kLimit = 60000ms;

// Copies of the tools beside the stand-in module, so their loader finds it first.
class FakeCardTools {
 public:
  FakeCardTools() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/qel-fake-card-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    root_ = tmpl;
    std::error_code ec;
    fs::create_directory(root_ / "bin", ec);
    fs::create_directory_symlink(QEL_TEST_LIB_DIR, root_ / "lib", ec);
    for (const char* tool : {"trimtool", "boardcheck"})
      fs::copy_file(qeltest::programPath(tool), root_ / "bin" / tool, ec);
    fs::copy_file(QEL_TEST_FAKE_CARD, root_ / "bin" / "kq7420.so", ec);
    ready_ = !ec;
  }
  ~FakeCardTools() {
    std::error_code ec;
    // remove_all deletes the lib link itself and does not follow it, so the real library directory
    // stays untouched.
    fs::remove_all(root_, ec);
  }
  bool ready() const { return ready_; }
  std::string tool(const char* name) const { return (root_ / "bin" / name).string(); }

 private:
  fs::path root_;
  bool ready_ = false;
};

qeltest::Outcome run(const FakeCardTools& tools, const qeltest::HostLauncher& host,
                     const char* tool, const std::string& input, qeltest::Env extra) {
  qeltest::Env env = host.env();
  env.insert(extra.begin(), extra.end());
  return qeltest::runPiped({tools.tool(tool), "1"}, input, env, kLimit);
}

// The size is compared first because the subtraction would wrap round for a text shorter than the
// tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(FakeCard, BoardcheckRefusesMoreChannelsThanItsBuffer) {
  FakeCardTools tools;
  ASSERT_TRUE(tools.ready());
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  // 17 is one more than the sample buffer takes. The module itself accepts the selection, so the
  // refusal must come from the tool: reading channel 0 alone still works, and the read of all
  // channels fails.
  const auto o = run(tools, host, "boardcheck", "300\n5\n", {{"FAKE_CARD_CHANNELS", "17"}});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_NE(o.out.find("    Channel Count = 17\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("    Ain Unit  Channel 0 Input Data  0x0000 - 0x0000\n"
                       "    Analog Input Read Error !!!\nFail\n"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(endsWith(o.out, "\nKQ7420 Self Test Error !!!\n"));
}

// The other side of the limit: 16 channels fill the buffer exactly, and "Ch0-15" shows that they
// were read together.
TEST(FakeCard, BoardcheckTakesSixteenChannels) {
  FakeCardTools tools;
  ASSERT_TRUE(tools.ready());
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  const auto o = run(tools, host, "boardcheck", "300\n5\n", {{"FAKE_CARD_CHANNELS", "16"}});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("    Ain Unit  All Channels (Ch0-15) Input Time  "), std::string::npos);
}

// The channel count is text because it is passed on unchanged as an environment variable.
struct Display {
  const char* channels;
  int status;
  const char* expected;
};

void PrintTo(const Display& d, std::ostream* os) { *os << d.channels << " channels"; }

class FakeCardDisplay : public ::testing::TestWithParam<Display> {};

TEST_P(FakeCardDisplay, TrimtoolTakesAtMost32Channels) {
  const Display& d = GetParam();
  FakeCardTools tools;
  ASSERT_TRUE(tools.ready());
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  // The input selects the display with 3, ends it with the key k and leaves the menu with 0. With
  // 33 channels the error ends the run before the last two are needed.
  const auto o = run(tools, host, "trimtool", "300\n3\nk0\n", {{"FAKE_CARD_CHANNELS", d.channels}});
  EXPECT_EQ(o.status, d.status) << o.out;
  EXPECT_NE(o.out.find(d.expected), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Channels, FakeCardDisplay,
    ::testing::Values(Display{"32", 0, "    Last 3bits are ignored for Decimal conversion\n"},
                      Display{"33", 1,
                              "Select Operation : Analog Input Read Error !!!\nFail\n\n"
                              "KQ7420 Calibration Error !!!\n"}));

TEST(FakeCard, BoardcheckWaitsForAnAttachedHandler) {
  FakeCardTools tools;
  ASSERT_TRUE(tools.ready());
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  const auto o = run(tools, host, "boardcheck", "300\n5\n", {{"FAKE_CARD_HANDLERS", "1"}});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("Interrupt Test\n  Waitting Interrupt use interrupt handler\n"
                       "  Interrupt Response time "),
            std::string::npos)
      << o.out;
  // The handler runs on a thread of its own beside the self-test, so a sanitizer report in the
  // output fails the test as well.
  EXPECT_EQ(o.out.find("Sanitizer"), std::string::npos) << o.out;
}

TEST(FakeCard, AHandlerThatNeverRunsFailsTheWait) {
  FakeCardTools tools;
  ASSERT_TRUE(tools.ready());
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  // Attaching succeeds but no call follows, so the tool has to give up by its own wait and exit
  // with status 1, well before the time limit of the run.
  const auto o = run(tools, host, "boardcheck", "300\n5\n", {{"FAKE_CARD_HANDLERS", "silent"}});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_NE(o.out.find("  Waitting Interrupt use interrupt handler\n"
                       "    Wait Interrupt Error !!!\nFail\n"),
            std::string::npos)
      << o.out;
}

}  // namespace
