// A run recorded by qel-record replays into a channel and gives back its codes, from HDF5 and
// from CSV.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "h5_file.h"
#include "host_launcher.h"
#include "host_util.h"
#include "qel.h"
#include "private_dir.h"

namespace kqtest {
namespace {

using namespace std::chrono_literals;

// Records two channels from one host into an HDF5 and a CSV file, then starts a second host that
// plays these files into other channels and reads them through the driver calls. The two
// recordings are separate runs of noisy signals, so each replayed channel is compared with its own
// file and never with the other. HDF5 is compared code by code, while CSV holds volts that are
// first turned back into codes.
constexpr size_t kFrames = 200;
// 32768 codes over 10 V: 3 V gives 9830.4, which rounds to 9830.
constexpr double kCodesPerVolt = 3276.8;  // gain 1

// Column `col` of a CSV recording, in volts.
std::vector<double> csvColumn(const std::string& path, size_t col) {
  std::ifstream f(path);
  std::vector<double> v;
  std::string line;
  bool header = false;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!header) {
      header = true;
      continue;
    }
    std::stringstream row(line);
    std::string field;
    // The empty body is intended: each pass overwrites field, so after col + 1 passes it holds the
    // wanted column.
    for (size_t i = 0; i <= col && std::getline(row, field, ','); ++i) {
    }
    v.push_back(std::stod(field));
  }
  return v;
}

// Clock-paced frames of channels first..first+count-1 through the kit.
std::vector<int16_t> acquire(int first, int count, size_t frames) {
  DriverInfo* d = nullptr;
  CardInfo* c = nullptr;
  UnitInfo *ain = nullptr, *clk = nullptr;
  std::vector<int16_t> out;
  EXPECT_EQ(mOpenDriver(M_KQ_CARD_TYPE, 1, 0x300, 0, 5, 0, &d), M_OK);
  // Nothing below works without a driver; the empty result then fails the caller's size check.
  if (d == nullptr) return out;
  EXPECT_EQ(mDriverGetCard(d, &c), M_OK);
  EXPECT_EQ(mCardOpen(c, 0), M_OK);
  EXPECT_EQ(mCardGetUnit(c, M_UNIT_AIN, 1, &ain), M_OK);
  EXPECT_EQ(mCardGetUnit(c, M_UNIT_CLOCK, 1, &clk), M_OK);
  EXPECT_EQ(mAinSelectChannel(ain, first, count), M_OK);
  EXPECT_EQ(mClockSetRateFreq(clk, 1000), M_OK);
  EXPECT_EQ(mClockStart(clk), M_OK);
  EXPECT_EQ(mAinEnable(ain), M_OK);
  std::vector<unsigned short> buf(1024);
  const size_t want = frames * size_t(count);
  // 200 frames at 1 kHz take 0.2 s, so the limit only ends a run that has stalled.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (out.size() < want && std::chrono::steady_clock::now() < limit) {
    // Asks for no more than is still missing, so the result ends on a whole frame.
    const int n = _mAinRead(ain, int(std::min(buf.size(), want - out.size())), buf.data());
    if (n < 0) break;
    // The word is reread as signed: 0xFFFF becomes -1.
    for (int i = 0; i < n; ++i) out.push_back(int16_t(buf[size_t(i)]));
  }
  EXPECT_EQ(mAinDisable(ain), M_OK);
  EXPECT_EQ(mCloseDriver(d), M_OK);
  return out;
}

TEST(RecordReplay, ARecordedRunReplaysToItsCodes) {
  qeltest::PrivateDir dir;
  const std::string h5 = dir.path() + "/run.h5", csv = dir.path() + "/run.csv";
  {
    qeltest::HostLauncher rec({"--seed", "3", "--input", "300:2=sine:3000mV:37Hz+noise:300mV", "--input",
                               "300:3=-4000mV+noise:50mV"},
                              {.exportEnv = true});
    ASSERT_TRUE(rec.ready()) << rec.error();
    const std::string n = std::to_string(kFrames);
    ASSERT_EQ(runProgram("qel-record", {"--irq", "5", "-c", "2-3", "-r", "1000", "-n", n, "-q", "-o", h5}), 0);
    ASSERT_EQ(runProgram("qel-record", {"--irq", "5", "-c", "2-3", "-r", "1000", "-n", n, "-q", "-o", csv}), 0);
  }
  rectest::H5Recording r = rectest::readH5(h5);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.frames, kFrames);
  ASSERT_EQ(r.channelNames, (std::vector<std::string>{"ai2", "ai3"}));
  const std::vector<double> volts = csvColumn(csv, 1);  // ai2_V
  ASSERT_EQ(volts.size(), kFrames);

  // Channel 5 plays ai3 from HDF5 and channel 6 plays ai2 from CSV.
  qeltest::HostLauncher play({"--input", "300:5=replay:" + h5 + ":3", "--input", "300:6=replay:" + csv + ":2"},
                             {.exportEnv = true});
  ASSERT_TRUE(play.ready()) << play.error();
  std::vector<int16_t> s = acquire(5, 2, kFrames);
  ASSERT_EQ(s.size(), 2 * kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    // Both arrays are interleaved by channel: for frame 10, s[20] is channel 5 and r.ai[21] is
    // ai3.
    ASSERT_EQ(s[2 * i], r.ai[2 * i + 1]) << "HDF5 frame " << i;
    // Rounding recovers the code only if the CSV volts are within half a code, about 0.15 mV.
    ASSERT_EQ(s[2 * i + 1], int16_t(std::lround(volts[i] * kCodesPerVolt))) << "CSV frame " << i;
  }
}

}  // namespace
}  // namespace kqtest
