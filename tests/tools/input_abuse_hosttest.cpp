// Neither tool can be hung or overrun by what it reads: long lines, binary garbage and an early
// end of input, each run under a time limit.
#include <gtest/gtest.h>

#include <random>
#include <ostream>
#include <string>

#include "child_process.h"
#include "host_launcher.h"

using namespace std::chrono_literals;

namespace {

constexpr qeltest::Millis kLimit = 60000ms;

std::string garbage(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(byte(gen)));
  return s;
}

struct Abuse {
  const char* name;
  const char* tool;
  std::string input;
  int status;            // -1: any exit status, but an exit
  std::string expected;  // found in the output
};

void PrintTo(const Abuse& c, std::ostream* os) { *os << c.name; }

class ToolInput : public ::testing::TestWithParam<Abuse> {};

TEST_P(ToolInput, EndsInTimeWithoutOverrun) {
  const Abuse& a = GetParam();
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready());
  const auto o = qeltest::runPiped({qeltest::programPath(a.tool), "1"}, a.input, host.env(), kLimit);
  ASSERT_FALSE(o.timedOut) << o.out.substr(0, 2000);
  ASSERT_TRUE(o.exited) << "killed by signal " << o.status;
  if (a.status >= 0) {
    EXPECT_EQ(o.status, a.status) << o.out.substr(0, 4000);
  }
  EXPECT_NE(o.out.find(a.expected), std::string::npos) << o.out.substr(0, 4000);
  EXPECT_EQ(o.out.find("Sanitizer"), std::string::npos) << o.out.substr(0, 4000);
}

const std::string kLong(5000, 'A');
const std::string kCalEnd = "\nClose Driver .. Success\n\nKQ7420 Calibration End\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolInput,
    ::testing::Values(
        Abuse{"BoardcheckNoInput", "boardcheck", "", 1,
              "Enter IRQ No (Dec) : \nOpen Driver .. Fail\n"},
        Abuse{"BoardcheckLongLines", "boardcheck", kLong + "\n" + kLong + "\n", 1,
              "Open Driver .. Fail\n"},
        // The rest of a long line is dropped, not taken as the interrupt line.
        Abuse{"BoardcheckLongValidLine", "boardcheck", "300" + std::string(500, 'x') + "\n5\n", 0,
              "\nKQ7420 Self Test OK\n"},
        Abuse{"BoardcheckGarbage", "boardcheck", garbage(20000, 1), -1, "KQ7420 Self Test"},
        Abuse{"TrimtoolNoInput", "trimtool", "", 1, "Open Driver .. Fail\n"},
        Abuse{"TrimtoolEndsAtTheMenu", "trimtool", "300\n", 0, kCalEnd},
        Abuse{"TrimtoolEndsAfterTheDisplay", "trimtool", "300\n3\n", 0, kCalEnd},
        Abuse{"TrimtoolEndsAtTheCodePrompt", "trimtool", "300\n1\n", 0, kCalEnd},
        Abuse{"TrimtoolEndsOnARefusedGain", "trimtool", "300\n4\n3\n", 0,
              "   [4] Set Ain Gain (1)\n"},
        Abuse{"TrimtoolLongLines", "trimtool",
              "300" + std::string(300, 'z') + "\n2" + std::string(300, 'y') + "\n7fff" +
                  std::string(200, 'q') + "\n4" + std::string(300, 'w') + "\n8" +
                  std::string(300, 'v') + "\n0\n",
              0, "   [2] Output Aout 2 (0x7fff)\n   [3] Calibration Ain\n   [4] Set Ain Gain (8)\n"},
        Abuse{"TrimtoolGarbage", "trimtool", "300\n" + garbage(20000, 2), -1,
              "KQ7420 Calibration"},
        Abuse{"TrimtoolGarbageLines", "trimtool", "300\n" + garbage(3000, 3) + "\n" + kLong + "\n",
              -1, "KQ7420 Calibration"},
        // In a pipe the screen calls change nothing and the byte after the selection is the
        // key that ends the display after its first pass.
        Abuse{"TrimtoolDisplayInAPipe", "trimtool", "300\n3\nk0\n", 0,
              "Analog Input Calibration\n\n    Gain : 1  Range(mV) : -10000 <-> 10000\n"
              "    Last 3bits are ignored for Decimal conversion\n    CH00 :  "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
