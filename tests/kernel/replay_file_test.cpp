// Reading recordings for replay: both layouts, channel choice by name, and clear refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "input_signal.h"
#include "recording_writer.h"
#include "replay_file.h"
#include "private_dir.h"

namespace qelk {
namespace {

// The loader keeps samples in a finer unit than card codes; this is how many of those units one
// code makes at gain 1.
constexpr int kFinePerCode = 1 << kFineShift;

// Computes the expected samples: a code recorded at a gain stands for an input voltage that many
// times smaller. The multiplication comes before the division so that the fraction of a code
// survives; code 8 at gain 8 becomes exactly kFinePerCode.
std::vector<int32_t> fineOf(const std::vector<int16_t>& codes, int gain) {
  std::vector<int32_t> f;
  for (int16_t c : codes) f.push_back(c * kFinePerCode / gain);
  return f;
}

// The cases cover how the column and the scale are chosen. Channel 4 is the second column through
// its name ai4, -1 takes the first column, and without names channel 1 is simply column index 1. A
// voltsPerCode of 0 leaves that attribute out, so the scale has to come from the gain; the second
// case states the same kind of scale directly, as 10 V / 32768 / 8.
TEST(ReplayFile, Hdf5CodesBecomeTheInputVoltage) {
  qeltest::PrivateDir dir;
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
    std::string path = dir.path() + "/r" + std::to_string(i++) + ".h5";
    ASSERT_TRUE(simtest::writeHdf5(path, frames, k.layout));
    std::shared_ptr<const Recording> rec;
    std::string err;
    ASSERT_TRUE(loadRecording(path, k.channel, rec, err)) << err;
    EXPECT_EQ(rec->fine, k.fine) << path;
  }
}

// Each column holds its channel number times 100, so a replay of the wrong column shows.
TEST(ReplayFile, Hdf5ChannelNamesOfEveryStringKindPickExactlyTheirColumn) {
  // For names(2) the padded field is 3 bytes, just the length of "ai1". For names(11) it is 4
  // bytes, so "ai1" ends in one zero byte beside an unterminated "ai10". Unpadded fixed-length
  // names sit in 8-byte fields.
  qeltest::PrivateDir dir;
  auto names = [](int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("ai" + std::to_string(i));
    return v;
  };
  struct Case {
    std::vector<std::string> names;
    bool variable, padded;
    int channel;
  } cases[] = {
      {names(2), false, true, 1},    // fills its field: no room for a terminator
      {names(2), false, true, 0},
      {names(11), false, true, 1},   // "ai1" must not match "ai10"
      {names(11), false, true, 10},
      {names(11), false, false, 1},  // fixed-length, terminated
      {names(11), true, false, 1},   // variable-length
  };
  int i = 0;
  for (const Case& k : cases) {
    std::vector<int16_t> frame;
    for (size_t c = 0; c < k.names.size(); ++c) frame.push_back(static_cast<int16_t>(c * 100));
    const std::string path = dir.path() + "/n" + std::to_string(i++) + ".h5";
    simtest::RecordingLayout layout{k.names, 1, 10.0 / 32768, k.variable};
    // Matters only for fixed-length names; the writer ignores it when variable is set.
    layout.paddedNames = k.padded;
    ASSERT_TRUE(simtest::writeHdf5(path, {frame, frame}, layout));
    std::shared_ptr<const Recording> rec;
    std::string err;
    ASSERT_TRUE(loadRecording(path, k.channel, rec, err)) << path << ": " << err;
    // Both frames are alike, so channel 10 must give code 1000 twice.
    EXPECT_EQ(rec->fine, fineOf({static_cast<int16_t>(k.channel * 100), static_cast<int16_t>(k.channel * 100)}, 1))
        << path << " channel " << k.channel;
  }
}

TEST(ReplayFile, Hdf5NamesThatCannotTellTheColumnAreRefused) {
  qeltest::PrivateDir dir;
  const std::string d = dir.path();
  // Both files are well-formed HDF5 and fail only by their names: one has two columns called ai1,
  // the other two names for three columns.
  ASSERT_TRUE(simtest::writeHdf5(d + "/twice.h5", {{1, 2}}, {{"ai1", "ai1"}, 1, 0, true}));
  ASSERT_TRUE(simtest::writeHdf5(d + "/short.h5", {{1, 2, 3}}, {{"ai0", "ai1"}, 1, 0, true}));
  struct Case {
    std::string file;
    int channel;
    const char* says;
  } cases[] = {
      {d + "/twice.h5", 1, "twice.h5: channel ai1 names more than one column"},
      {d + "/short.h5", 0, "short.h5: channel_names does not match dataset 'ai'"},
  };
  for (const Case& k : cases) {
    std::shared_ptr<const Recording> rec;
    std::string err;
    EXPECT_FALSE(loadRecording(k.file, k.channel, rec, err)) << k.file;
    EXPECT_NE(err.find(k.says), std::string::npos) << "got: " << err;
  }
}

// Codes scale into the same +-100 V a CSV replay accepts; a scale beyond it is refused, never
// wrapped (an inverted signal) or flushed to 0.
TEST(ReplayFile, Hdf5ScalesBeyondTheInputRangeAreRefused) {
  // The accepted cases land exactly on an end of the range, such as -32768 * 100 / 32768 = -100 V
  // or 100 * 1.0 = 100 V. Code 101 at 1 V per code is the first whole volt outside. The 1e300
  // cases give values far beyond any integer type, so the range has to be checked before the
  // conversion to an integer.
  qeltest::PrivateDir dir;
  struct Case {
    double voltsPerCode;
    int16_t code;
    bool accepted;
  } cases[] = {
      {100.0 / 32768, -32768, true},  // exactly -100 V
      {100.0 / 32767, 32767, true},   // exactly +100 V
      {2.0, 32767, false},
      {2.0, -32768, false},
      {1e300, 32767, false},
      {1e300, 1, false},
      {1.0, 101, false},
      {1.0, 100, true},
  };
  int i = 0;
  for (const Case& k : cases) {
    const std::string path = dir.path() + "/v" + std::to_string(i++) + ".h5";
    // Frame 0 holds 0, which fits at any scale, so the message has to name frame 1.
    ASSERT_TRUE(simtest::writeHdf5(path, {{0}, {k.code}}, {{"ai0"}, 1, k.voltsPerCode, true}));
    std::shared_ptr<const Recording> rec;
    std::string err;
    const bool ok = loadRecording(path, 0, rec, err);
    ASSERT_EQ(ok, k.accepted) << path << " " << k.voltsPerCode << " x " << k.code << ": " << err;
    if (ok) {
      // The expected value is ten times kFinePerVolt10 with the sign of the code, because each
      // accepted case is at plus or minus 100 V.
      EXPECT_EQ(rec->fine[1], (k.code < 0 ? -1 : 1) * kFinePerVolt10 * 10) << "each accepted case is at an end of the input";
    } else {
      EXPECT_NE(err.find("frame 1 is "), std::string::npos) << err;
      EXPECT_NE(err.find("beyond the input's +-100 V"), std::string::npos) << err;
    }
  }
}

TEST(ReplayFile, CsvVoltsInTheNamedColumn) {
  qeltest::PrivateDir dir;
  std::string path = dir.path() + "/r.csv";
  ASSERT_TRUE(simtest::writeCsv(path, {{1.0, -0.5}, {0.000305176, 9.999}}, {"ai2", "ai7"}, 100));
  std::shared_ptr<const Recording> rec;
  std::string err;
  ASSERT_TRUE(loadRecording(path, 7, rec, err)) << err;
  // The expected numbers follow from 52428.8 units per volt, rounded to the nearest: -0.5 V is
  // -26214.4 and becomes -26214, 9.999 V is 524235.6 and becomes 524236.
  EXPECT_EQ(rec->fine, (std::vector<int32_t>{-26214, 524236}));
  // Channel -1 takes the first voltage column, here ai2. The load reuses rec, so it also has to
  // replace the earlier recording.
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
  // bad_row.csv appears twice: with channel 3 it must be refused for the missing column, although
  // it also holds a bad value. The messages are searched for as substrings, since the temporary
  // directory comes before the file name.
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
    EXPECT_NE(err.find(k.says), std::string::npos) << "got: " << err;
  }
}

// A FIFO, a device or a file past any recording's size is refused before anything is read,
// and opening it does not block.
TEST(ReplayFile, OnlyARegularFileOfBoundedSizeIsRead) {
  constexpr auto kBound = std::chrono::seconds(10);  // a hang, not a time
  qeltest::PrivateDir dir;
  const std::string d = dir.path();
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(mkfifo((d + "/fifo.csv").c_str(), 0600), 0);
  {
    std::ofstream(d + "/huge.csv") << "time_s,ai0_V\n";
    // Extends the file to 2^40 bytes, 1 TiB, without storing them.
    ASSERT_EQ(truncate((d + "/huge.csv").c_str(), off_t{1} << 40), 0);  // sparse
  }
  struct Case {
    std::string file;
    const char* says;
  } cases[] = {
      {d + "/fifo.csv", "fifo.csv: not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {d, "not a regular file"},
      {d + "/huge.csv", "huge.csv: larger than"},
  };
  for (const Case& k : cases) {
    // The promise is shared and the file name copied into the thread, so a load that hangs past
    // the end of the test touches no local variable of it.
    auto result = std::make_shared<std::promise<std::string>>();
    std::future<std::string> done = result->get_future();
    std::thread([file = k.file, result] {
      std::shared_ptr<const Recording> rec;
      std::string err;
      result->set_value(loadRecording(file, -1, rec, err) ? "loaded" : err);
    }).detach();  // a load that hangs leaves the thread behind, the test fails on its wait
    // The wait must come before get(), which has no time limit and would hang the test along with
    // the load.
    ASSERT_EQ(done.wait_for(kBound), std::future_status::ready) << k.file << " holds the load";
    const std::string err = done.get();
    EXPECT_NE(err.find(k.says), std::string::npos) << "got: " << err;
  }
}

}  // namespace
}  // namespace qelk
