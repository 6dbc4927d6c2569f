// qel-record's parts without a card: the command line, the buffer's loss accounting, the
// progress line and the JSON metadata.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_queue.h"
#include "metadata.h"
#include "output_formats.h"
#include "progress.h"
#include "record_options.h"

namespace qelrec {
namespace {

struct OptCase {
  std::vector<std::string> args;
  std::string error;  // "" when accepted; else a part of the message
};

// Each row is parsed into fresh Options, so no row depends on another. The pairs mark the edges:
// card 16 is accepted while 0 and 17 are refused.
TEST(RecordOptions, CommandLinesAreAcceptedOrRefusedWithAReason) {
  const OptCase cases[] = {
      {{"-o", "a.h5"}, ""},
      {{"-o", "-"}, ""},
      {{"-c", "2-5", "--gain", "4", "-r", "0.5", "-d", "10", "-o", "x.csv"}, ""},
      {{"-c", "7", "-n", "100", "-o", "x.bin"}, ""},
      {{"--card", "16", "--port", "0x310", "--irq", "5", "-o", "x", "-f", "raw"}, ""},
      {{}, "no output"},
      {{"-o", "x.dat"}, "cannot tell the format"},
      {{"-o", "a.h5", "-d", "1", "-n", "5"}, "not both"},
      {{"-o", "a.h5", "-c", "0-16"}, "bad channel range 0-16"},
      {{"-o", "a.h5", "-c", "5-2"}, "bad channel range 5-2"},
      {{"-o", "a.h5", "-c", "a-b"}, "FIRST-LAST"},
      {{"-o", "a.h5", "--gain", "3"}, "--gain wants 1, 2, 4 or 8"},
      {{"-o", "a.h5", "--card", "0"}, "--card wants"},
      {{"-o", "a.h5", "--card", "17"}, "--card wants"},
      {{"-o", "a.h5", "--port", "xyz"}, "--port wants"},
      {{"-o", "a.h5", "-r", "fast"}, "-r wants"},
      {{"-o", "a.h5", "-d", "0"}, "-d wants"},
      {{"-o", "a.h5", "-n", "-3"}, "-n wants"},
      {{"-o", "a.h5", "-f", "xls"}, "-f wants"},
      {{"-o", "a.h5", "--buffer", "0"}, "--buffer wants"},
      {{"-o", "a.h5", "--bogus"}, "unknown option \"--bogus\""},
      {{"-o"}, "-o wants"},
      {{"-o", "-", "-f", "hdf5"}, "hdf5 cannot go to standard output"},
      {{"-o", "-", "-f", "h5"}, "hdf5 cannot go to standard output"},
      {{"-o", "-", "-f", "csv"}, ""},
      {{"-o", "a.h5", "--force"}, ""},
  };
  for (const auto& c : cases) {
    Options o;
    const std::string err = parseOptions(c.args, o);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // An accepted line must give exactly the empty string. A refused one need only contain the
    // fragment, so the rest of a message can be reworded without touching the table. The joined
    // arguments name the failing row.
    if (c.error.empty())
      EXPECT_EQ(err, "") << line;
    else
      EXPECT_NE(err.find(c.error), std::string::npos) << line << "-> " << err;
  }
}

TEST(RecordOptions, ValuesLandWhereTheyBelong) {
  Options o;
  // ASSERT stops the test here if parsing fails, as the values below would then say nothing about
  // where options land.
  ASSERT_EQ(parseOptions({"--card", "3", "--port", "310", "--irq", "10", "-c", "2-5", "--gain", "8", "-r", "250.5",
                          "-n", "77", "-o", "-", "-f", "csv", "--codes", "-q", "--buffer", "1.5"},
                         o),
            "");
  EXPECT_EQ(o.card, 3);
  // The port is read as hexadecimal even without a prefix: "310" gives 0x310, which is 784 and not
  // 310.
  EXPECT_EQ(o.port, 0x310u);
  EXPECT_EQ(o.irq, 10);
  EXPECT_EQ(o.firstChannel, 2);
  EXPECT_EQ(o.lastChannel, 5);
  EXPECT_EQ(o.gain, 8);
  EXPECT_DOUBLE_EQ(o.rateHz, 250.5);
  EXPECT_EQ(o.frames, 77u);
  EXPECT_EQ(o.output, "-");
  // Must be an ASSERT, since the next line dereferences the result.
  ASSERT_NE(resolveFormat(o), nullptr);
  EXPECT_STREQ(resolveFormat(o)->id, "csv");
  EXPECT_TRUE(o.codes);
  EXPECT_TRUE(o.quiet);
  EXPECT_DOUBLE_EQ(o.bufferSeconds, 1.5);
}

// Only the output name is set, without parseOptions(), so the name alone decides. Case does not
// matter (A.HDF5), and only the last extension counts: a.h5.txt gives no format although it
// contains .h5.
TEST(RecordOptions, TheNameTellsTheFormat) {
  const std::pair<std::string, const char*> cases[] = {{"a.h5", "hdf5"}, {"A.HDF5", "hdf5"}, {"a.csv", "csv"},
                                                       {"a.raw", "raw"},  {"a.bin", "raw"},    {"-", "raw"},
                                                       {"a.h5.txt", nullptr}};
  for (const auto& [name, id] : cases) {
    Options o;
    o.output = name;
    const OutputFormat* f = resolveFormat(o);
    if (id == nullptr)
      EXPECT_EQ(f, nullptr) << name;
    else
      EXPECT_TRUE(f != nullptr && std::string(f->id) == id) << name;
  }
}

// Every row of the table is reached by its name, its alias and each of its extensions, and
// -f wins over the name; the texts made from the table are those the manual shows.
TEST(RecordFormats, EveryRowIsFoundByEachOfItsNames) {
  // Walks the table itself, so a new row is covered here without a change to the loop.
  for (const OutputFormat& f : outputFormats()) {
    std::vector<std::string> names = {f.id};
    if (f.alias != nullptr) names.push_back(f.alias);
    for (const std::string& n : names) {
      Options o;
      // The first test shows that x.dat alone gives no format, so a match here can come only from
      // -f. The comparison is by address: resolveFormat() must return the table's own row, not an
      // equal copy.
      ASSERT_EQ(parseOptions({"-o", "x.dat", "-f", n}, o), "") << n;
      EXPECT_EQ(resolveFormat(o), &f) << n;
    }
    for (std::string_view e : f.extensions) {
      Options o;
      ASSERT_EQ(parseOptions({"-o", "run" + std::string(e), "-f", f.id}, o), "");
      EXPECT_EQ(formatOfName("run" + std::string(e)), &f) << e;
    }
    EXPECT_NE(f.make, nullptr) << f.id;
  }
  // These texts are compared whole, order included, so adding, renaming or reordering a row means
  // changing the expectations here, and with them the manual.
  EXPECT_EQ(formatChoices(), "hdf5, csv or raw");
  EXPECT_EQ(formatBar(), "hdf5|csv|raw");
  EXPECT_EQ(formatDefaults(), "hdf5 (default for .h5, .hdf5), csv (.csv), raw (.raw, .bin, and -)");
  Options o;
  EXPECT_EQ(parseOptions({"-o", "a.h5", "-f", "xls"}, o), "-f wants hdf5, csv or raw, not \"xls\"");
}

// Makes a block of one channel: one code and one time for each frame, all zero. The queue test
// counts on this size, 10 bytes a frame. lostBefore is the number of frames missing just ahead of
// first.
Block block(uint64_t first, uint32_t frames, uint64_t lostBefore = 0) {
  Block b;
  b.firstFrame = first;
  b.frames = frames;
  b.lostBefore = lostBefore;
  b.codes.assign(frames, 0);
  b.times.assign(frames, 0.0);
  return b;
}

TEST(RecordBuffer, DroppedBlocksBecomeOneGapInFrontOfTheNextBlock) {
  BlockQueue q(100 * 10);  // room for 100 frames of one channel (2 + 8 bytes each)
  // Takes 600 of the 1000 bytes. The next block would need 500 more, 1100 in all, and is refused.
  ASSERT_TRUE(q.push(block(0, 60)));
  EXPECT_FALSE(q.push(block(60, 50)));       // does not fit
  EXPECT_FALSE(q.push(block(115, 50, 5)));   // nor this one, with a layer gap before it
  Block b;
  // Frees the 600 bytes, so that the block pushed next is accepted and can carry the gap.
  ASSERT_TRUE(q.pop(b));
  EXPECT_EQ(b.firstFrame, 0u);
  ASSERT_TRUE(q.push(block(165, 10)));
  ASSERT_TRUE(q.pop(b));
  EXPECT_EQ(b.firstFrame, 165u);
  // The sum of 50 frames refused, 5 already missing ahead of the second refused block, and its own
  // 50. The gap must end right where this block starts: 60 + 105 = 165.
  EXPECT_EQ(b.lostBefore, 105u) << "frames 60..164 are missing";
  // Counts only the frames of the two blocks the queue refused; the 5 lost before they reached it
  // are not its own.
  EXPECT_EQ(q.droppedFrames(), 100u);
  // Dropped at the very end: the writer still hears of them.
  EXPECT_TRUE(q.push(block(175, 90)));
  // The queue holds 900 bytes and this block needs 200, so it is refused, with no later block to
  // carry its gap.
  EXPECT_FALSE(q.push(block(265, 20)));
  q.close();
  ASSERT_TRUE(q.pop(b));
  EXPECT_EQ(b.firstFrame, 175u);
  // After the queued block comes one without frames that only reports the loss. It starts where
  // the next frame would have been, 265 + 20 = 285. A consumer must therefore accept frames == 0
  // and still read lostBefore; only the pop after it returns false.
  ASSERT_TRUE(q.pop(b));
  EXPECT_EQ(b.frames, 0u);
  EXPECT_EQ(b.firstFrame, 285u);
  EXPECT_EQ(b.lostBefore, 20u);
  EXPECT_FALSE(q.pop(b));
}

TEST(RecordProgress, TheLineShowsTimeFramesRateBufferAndLosses) {
  // Time is cut to one decimal (12.34 to 12.3) and the buffer fraction becomes a whole percentage
  // (0.031 to 3%).
  EXPECT_EQ(progressLine({12.34, 60, 12340, 1000, 0.031, 0}),
            "   12.3 s / 60.0 s  12340 frames  1000 Hz  buffer 3%  lost 0");
  // A planned length of 0 leaves out the "/ ..." part. The rate shows decimals only when it has
  // them: 5882.35 here, plain 1000 above.
  EXPECT_EQ(progressLine({1.0, 0, 5, 5882.35, 1.0, 7}), "    1.0 s  5 frames  5882.35 Hz  buffer 100%  lost 7");
}

TEST(RecordMetadata, JsonCarriesEveryFactAndEscapesText) {
  Metadata m;
  m.channelNames = {"ai2", "ai3"};
  m.gain = 4;
  m.rangeLowMv = -10000;
  m.rangeHighMv = 10000;
  m.voltsPerCode = 0.25;
  // The requested and the actual rate differ on purpose of the check: if the two were swapped in
  // the output, the comparison would fail.
  m.requestedRateHz = 6000;
  m.rateHz = 5000;
  m.pacing = "clock";
  m.startTime = "2026-12-18T20:00:00.000000Z";
  m.card = 2;
  m.port = 0x310;
  m.kitVersion = "2.1.0";
  m.hostVersion = "say \"hi\"\n";
  const uint64_t frames = 9;
  const std::vector<Gap> gaps = {{3, 2}, {7, 1}};
  // The whole text is compared, so key order and spacing count too. The port is written in
  // decimal, 0x310 as 784, and each gap as a pair, {3, 2} as [3, 2].
  EXPECT_EQ(toJson(m, &frames, &gaps),
            "{\"channel_names\": [\"ai2\", \"ai3\"], \"gain\": 4, \"range_mv\": [-10000, 10000], "
            "\"volts_per_code\": 0.25, \"requested_rate_hz\": 6000, \"rate_hz\": 5000, \"pacing\": \"clock\", "
            "\"start_time\": \"2026-12-18T20:00:00.000000Z\", \"card\": 2, \"port\": 784, \"kit_version\": \"2.1.0\", "
            "\"host_version\": \"say \\\"hi\\\"\\u000a\", \"dtype\": \"<i2\", \"frames\": 9, \"gaps\": [[3, 2], [7, 1]]}");
}

}  // namespace
}  // namespace qelrec
