// Reading recordings for replay: both layouts, channel choice by name, and clear refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "input_signal.h"
#include "recording_writer.h"
#include "replay_file.h"
#include "private_dir.h"

namespace qelk {
namespace {

// Recordings are held in fractions of a code, so that codes taken at a higher gain keep their
// resolution.
constexpr int kFinePerCode = 1 << kFineShift;

std::vector<int32_t> fineOf(const std::vector<int16_t>& codes, int gain) {
  std::vector<int32_t> f;
  // Multiplying before dividing keeps the fraction: code 8 at gain 8 is one whole code at the
  // input, where 1 at gain 8 would be an eighth of one.
  for (int16_t c : codes) f.push_back(c * kFinePerCode / gain);
  return f;
}

TEST(ReplayFile, Hdf5CodesBecomeTheInputVoltage) {
  qeltest::PrivateDir dir;
  // Each inner list is one frame and each position a channel. With the names ai3 and ai4, channel
  // 4 reads down the second column: -8000, 16, 0.
  const std::vector<std::vector<int16_t>> frames = {{8, -8000}, {-32768, 16}, {32760, 0}};
  struct Case {
    simtest::RecordingLayout layout;
    int channel;
    std::vector<int32_t> fine;
  } cases[] = {
      {{{"ai3", "ai4"}, 1, 10.0 / 32768, true}, 4, fineOf({-8000, 16, 0}, 1)},
      {{{"ai3", "ai4"}, 8, 10.0 / 32768 / 8, false}, 3, fineOf({8, -32768, 32760}, 8)},
      {{{"ai3", "ai4"}, 2, 0, true}, -1, fineOf({8, -32768, 32760}, 2)},  // gain alone
      {{{}, 1, 0, true}, 1, fineOf({-8000, 16, 0}, 1)},                   // no names: column = channel
  };
  int i = 0;
  for (const Case& k : cases) {
    // Each case writes its own file, and the number in the path tells which layout failed.
    std::string path = dir.path() + "/r" + std::to_string(i++) + ".h5";
    ASSERT_TRUE(simtest::writeHdf5(path, frames, k.layout));
    std::shared_ptr<const Recording> rec;
    std::string err;
    ASSERT_TRUE(loadRecording(path, k.channel, rec, err)) << err;
    EXPECT_EQ(rec->fine, k.fine) << path;
  }
}

TEST(ReplayFile, CsvVoltsInTheNamedColumn) {
  qeltest::PrivateDir dir;
  std::string path = dir.path() + "/r.csv";
  ASSERT_TRUE(simtest::writeCsv(path, {{1.0, -0.5}, {0.000305176, 9.999}}, {"ai2", "ai7"}, 100));
  std::shared_ptr<const Recording> rec;
  std::string err;
  ASSERT_TRUE(loadRecording(path, 7, rec, err)) << err;
  // One volt is 52428.8 fine units, rounded to the nearest: -0.5 V is -26214.4 and becomes -26214,
  // and 9.999 V is 524235.57 and becomes 524236.
  EXPECT_EQ(rec->fine, (std::vector<int32_t>{-26214, 524236}));
  ASSERT_TRUE(loadRecording(path, -1, rec, err)) << err;
  EXPECT_EQ(rec->fine, (std::vector<int32_t>{52429, 16}));
}

TEST(ReplayFile, RefusalsNameTheFile) {
  qeltest::PrivateDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/bad_row.csv") << "# x\ntime_s,ai0_V\n0,1.0\n0.001,volts\n";
  std::ofstream(d + "/no_header.csv") << "0,1.0\n";
  std::ofstream(d + "/empty.csv") << "time_s,ai0_V\n";
  ASSERT_TRUE(simtest::writeHdf5(d + "/two.h5", {{1, 2}}, {{"ai0", "ai1"}, 1, 0, true}));
  // The file bad_row.csv is used twice. Asked for channel 3 it is refused for the missing column,
  // not for the bad value further down, so the header is checked first.
  struct Case {
    std::string file;
    int channel;
    const char* says;
  } cases[] = {
      {d + "/bad_row.csv", -1, "bad_row.csv:4: 'volts' is not a voltage"},
      {d + "/no_header.csv", -1, "no_header.csv:1: expected the header row"},
      {d + "/empty.csv", -1, "empty.csv: the recording holds no frames"},
      {d + "/two.h5", 5, "two.h5: no channel ai5"},
      {d + "/bad_row.csv", 3, "bad_row.csv: no column ai3_V"},
      {d + "/absent.h5", -1, "absent.h5: No such file"},
  };
  for (const Case& k : cases) {
    std::shared_ptr<const Recording> rec;
    std::string err;
    EXPECT_FALSE(loadRecording(k.file, k.channel, rec, err)) << k.file;
    // The message carries the temporary directory's path, which differs from run to run, so only
    // the part from the file name on is looked for.
    EXPECT_NE(err.find(k.says), std::string::npos) << "got: " << err;
  }
}

}  // namespace
}  // namespace qelk
