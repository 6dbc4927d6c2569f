// The tools' exit statuses beyond the dialogue: output that cannot be written is an error exit
// of its own, and --help answers on standard output.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "child_process.h"
#include "host_launcher.h"

using namespace std::chrono_literals;

namespace {

constexpr qeltest::Millis kRunLimit = 60000ms;
constexpr int kExitOutputLost = 2;

struct FullCase {
  const char* tool;
  const char* input;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.tool; }

class OutputToFullDevice : public testing::TestWithParam<FullCase> {};

TEST_P(OutputToFullDevice, IsAnErrorExit) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  const FullCase& c = GetParam();
  // The whole run passes; only its output cannot be written.
  qeltest::Outcome o = qeltest::runPiped(
      {"/bin/sh", "-c", "exec \"$0\" 1 >/dev/full", qeltest::programPath(c.tool)}, c.input, host.env(), kRunLimit);
  ASSERT_TRUE(o.exited) << o.err;
  EXPECT_EQ(o.status, kExitOutputLost);
  EXPECT_EQ(o.err, std::string(c.tool) + ": cannot write standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, OutputToFullDevice,
                         testing::Values(FullCase{"boardcheck", "300\n5\n"}, FullCase{"trimtool", "300\n0\n"}),
                         [](const testing::TestParamInfo<FullCase>& i) { return std::string(i.param.tool); });

TEST(Help, BothToolsAnswerOnStandardOutput) {
  for (const char* tool : {"boardcheck", "trimtool"}) {
    SCOPED_TRACE(tool);
    qeltest::Outcome o = qeltest::runPiped({qeltest::programPath(tool), "--help"}, "", {}, kRunLimit);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind(std::string("usage: ") + tool + " [card]", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("Exit status: 0"), std::string::npos);
    EXPECT_EQ(o.err, "");
  }
}

}  // namespace
