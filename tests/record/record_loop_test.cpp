// The recorder's loop on a scripted acquisition: the cut at the target, gaps in front of and
// across it, losses by cause, and every way a recording ends, through the real buffer and
// writer thread.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "record_loop.h"

namespace qelrec {
namespace {

// One read of the script: frames delivered (or a negative status), where they start and the
// gap before them.
struct Step {
  int frames;
  uint64_t firstFrame = 0;
  // The gap ends where the read starts: {100, 150, 50} delivers frames 150 to 249 and says that
  // 100 to 149 are lost.
  uint64_t lostBefore = 0;
  int cause = QEL_ACQ_GAP_OVERFLOW;
};

// Plays the script, then times out (0 frames) on every read; each code is its frame's index.
class ScriptedSource : public FrameSource {
 public:
  ScriptedSource(std::vector<Step> steps, int channels) : steps_(std::move(steps)), channels_(channels) {}
  int read(uint16_t* codes, double* times, uint32_t maxFrames, int, QelAcqRead& r) override {
    // Counted before the script is looked at, so timeouts and failed reads count too; the tests
    // use this to show that no read follows an end.
    ++reads;
    if (next_ >= steps_.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a read that timed out
      return 0;
    }
    const Step s = steps_[next_++];
    // A failed read leaves the buffers, `r` and the list of gaps untouched.
    if (s.frames < 0) return s.frames;
    // A step longer than the caller's room is cut, and its rest is never delivered, since `next_`
    // has already moved on.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(s.frames), maxFrames);
    for (uint32_t f = 0; f < n; ++f) {
      // Codes are interleaved by frame and every channel of a frame holds the same value. The cast
      // wraps from frame 65536 on, so scripts must stay below that for a code to identify its
      // frame.
      for (int c = 0; c < channels_; ++c) codes[f * channels_ + c] = static_cast<uint16_t>(s.firstFrame + f);
      times[f] = static_cast<double>(s.firstFrame + f);
    }
    r.firstFrame = s.firstFrame;
    r.frames = n;
    r.lostBefore = s.lostBefore;
    // A gap is stored by its first lost frame, not by the read after it: a read at 130 with 30
    // lost gives a gap at 100 of length 30.
    if (s.lostBefore > 0) gaps_.push_back({s.firstFrame - s.lostBefore, s.lostBefore, s.cause});
    return static_cast<int>(n);
  }
  QelAcqStats stats() const override {
    QelAcqStats st{};
    st.gaps = gaps_.size();
    for (const auto& g : gaps_) st.framesLost += g.length;
    return st;
  }
  bool gap(uint64_t index, QelAcqGap& g) const override {
    if (index >= gaps_.size()) return false;
    g = gaps_[index];
    return true;
  }
  // Gaps the acquisition knows beyond those the script reported on reads.
  void addGap(uint64_t frame, uint64_t length, int cause) { gaps_.push_back({frame, length, cause}); }
  int reads = 0;

 private:
  std::vector<Step> steps_;
  int channels_;
  size_t next_ = 0;
  std::vector<QelAcqGap> gaps_;
};

// Keeps what it is given; fails from block `failAt` on (-1: never).
class KeepingWriter : public Writer {
 public:
  explicit KeepingWriter(int failAt = -1) : failAt_(failAt) {}
  std::string begin(const Metadata&) override { return ""; }
  std::string write(const Block& b) override {
    // The check comes before anything is kept, so a block that fails leaves no trace in `blocks`
    // or `firstColumn`. With failAt 1, block 0 is kept and the next one fails.
    if (failAt_ >= 0 && static_cast<int>(blocks.size()) >= failAt_) return "disk full";
    blocks.push_back({b.firstFrame, b.lostBefore, b.frames});
    // One code per frame, the first channel's, is enough to tell which frame was written. A block
    // of 0 frames, which only carries a gap, adds nothing here but still has its entry in
    // `blocks`.
    for (uint32_t f = 0; f < b.frames; ++f) firstColumn.push_back(b.codes[static_cast<size_t>(f) * channels]);
    return "";
  }
  std::string finish(const std::string&) override { return ""; }
  void discard() override {}
  uint64_t framesWritten() const override { return firstColumn.size(); }
  struct Kept {
    uint64_t firstFrame, lostBefore;
    uint32_t frames;
    bool operator==(const Kept&) const = default;
  };
  std::vector<Kept> blocks;
  std::vector<uint16_t> firstColumn;
  // The stride through the interleaved codes; it must equal the channel count of the source and of
  // the loop's settings, or `firstColumn` would pick the wrong values.
  int channels = 2;

 private:
  int failAt_;
};

// What one run leaves behind, copied out so that it outlives the queue and the writer thread's
// object, which are local to record().
struct Outcome {
  LoopResult result;
  std::vector<std::string> said;
  std::vector<Gap> gaps;
  uint64_t written = 0;
  int reads = 0;
  bool writerFailed = false;
};

// Runs the loop with a writer thread to its end. stopAfter > 0: a stop is asked after that
// many progress reports.
Outcome record(ScriptedSource& src, KeepingWriter& w, uint64_t target, size_t bufferBytes = 1 << 20, int stopAfter = 0) {
  BlockQueue queue(bufferBytes);
  WriterThread wt(w, queue);
  std::thread t([&] { wt.run(); });
  Outcome run;
  int progress = 0;
  const LoopEvents ev{[&](const std::string& line) { run.said.push_back(line); },
                      [&](const Progress&) { ++progress; },
                      [&] { return stopAfter > 0 && progress >= stopAfter; }};
  // The loop runs on the test's own thread while the writer drains the queue on the other. A
  // target of 0 means no target, so such a run needs a stop or a failure to end.
  run.result = readFrames(src, queue, wt, {2, 100, target, 1000.0, 0}, ev);
  // Closing comes before the join because it tells the writer that no more blocks follow. The
  // writer's results are read only after the join, when its thread can no longer change them.
  queue.close();
  t.join();
  run.gaps = wt.gaps();
  run.written = wt.frames();
  run.reads = src.reads;
  run.writerFailed = wt.failed();
  return run;
}

using Kept = KeepingWriter::Kept;

TEST(RecordLoop, TheRecordingEndsAtItsTargetWhereverTheReadsEnd) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint64_t target;
    // The field order differs from that of the steps: first frame, frames lost before it, frames.
    // In the gap across the target, frames 100 to 399 are lost and the target is 250, so an empty
    // block at 250 carries the 150 lost frames that fall inside the recording.
    std::vector<Kept> blocks;
    uint64_t next;
  } cases[] = {
      {"target inside a read", {{100, 0}, {100, 100}, {100, 200}}, 250, {{0, 0, 100}, {100, 0, 100}, {200, 0, 50}}, 250},
      {"target at the end of a read", {{100, 0}, {100, 100}}, 200, {{0, 0, 100}, {100, 0, 100}}, 200},
      {"a gap inside the recording", {{100, 0}, {100, 150, 50}}, 250, {{0, 0, 100}, {150, 50, 100}}, 250},
      {"a gap across the target is cut there", {{100, 0}, {100, 400, 300}}, 250, {{0, 0, 100}, {250, 150, 0}}, 250},
      {"a gap before the first frame", {{100, 20, 20}}, 60, {{20, 20, 40}}, 60},
      {"timeouts in between", {{0}, {100, 0}, {0}, {100, 100}}, 150, {{0, 0, 100}, {100, 0, 50}}, 150},
  };
  for (const Case& c : cases) {
    ScriptedSource src(c.steps, 2);
    KeepingWriter w;
    const Outcome run = record(src, w, c.target);
    EXPECT_EQ(run.result.acqError, 0) << c.name;
    EXPECT_EQ(w.blocks, c.blocks) << c.name;
    EXPECT_EQ(run.result.next, c.next) << c.name;
    uint64_t delivered = 0;
    // Lost frames are not delivered ones: with the gap inside the recording, `next` reaches 250
    // but only 200 frames are delivered.
    for (const Kept& k : c.blocks) delivered += k.frames;
    EXPECT_EQ(run.result.delivered, delivered) << c.name;
    EXPECT_EQ(run.written, delivered) << c.name;
    // `f` runs on across the blocks while `k` restarts in each, so a code is compared with its
    // block's first frame plus `k`, also after a gap.
    for (size_t i = 0, f = 0; i < c.blocks.size(); ++i)
      for (uint32_t k = 0; k < c.blocks[i].frames; ++k, ++f)
        ASSERT_EQ(w.firstColumn[f], c.blocks[i].firstFrame + k) << c.name << ": the frames are the ones read";
  }
}

TEST(RecordLoop, EachLossIsToldWithItsPlaceAndCause) {
  ScriptedSource src({{100, 0}, {100, 130, 30, QEL_ACQ_GAP_OVERFLOW}, {50, 300, 70, QEL_ACQ_GAP_LATE}}, 2);
  KeepingWriter w;
  const Outcome run = record(src, w, 350);
  EXPECT_EQ(run.said, (std::vector<std::string>{
                          "qel-record: 30 frames lost before frame 130: the card's FIFO overflowed",
                          "qel-record: 70 frames lost before frame 300: a software-paced frame came too late"}));
  ASSERT_EQ(run.gaps.size(), 2u);
  // The messages name the frame after the gap, the stored gaps the first one lost: 130 - 30 = 100,
  // and 300 - 70 = 230.
  EXPECT_EQ(run.gaps[0].frame, 100u);
  EXPECT_EQ(run.gaps[0].length, 30u);
  EXPECT_EQ(run.gaps[1].frame, 230u);
  EXPECT_EQ(run.gaps[1].length, 70u);
}

TEST(RecordLoop, LossesAreCountedByCauseUpToTheTarget) {
  // No script is needed, as the losses are counted from the source's gaps without a read.
  ScriptedSource src({}, 1);
  src.addGap(10, 5, QEL_ACQ_GAP_OVERFLOW);
  src.addGap(240, 20, QEL_ACQ_GAP_LATE);
  src.addGap(300, 9, QEL_ACQ_GAP_OVERFLOW);
  struct Case {
    uint64_t target;
    uint64_t overflow, late;
  } cases[] = {{0, 14, 20}, {250, 5, 10}, {240, 5, 0}, {1000, 14, 20}, {10, 0, 0}};
  // A gap counts only for its part below the target: at 250, the late gap over frames 240 to 259
  // gives 10, and at 240 it gives none. Target 0 counts every gap, 5 + 9 = 14 by overflow and 20
  // late.
  for (const Case& c : cases) {
    const Losses l = lossesUpTo(src, c.target);
    EXPECT_EQ(l.overflow, c.overflow) << "target " << c.target;
    EXPECT_EQ(l.late, c.late) << "target " << c.target;
  }
}

TEST(RecordLoop, EveryEndOfARecordingStopsTheReads) {
  std::vector<Step> endless;
  for (uint64_t i = 0; i < 50; ++i) endless.push_back({100, i * 100});
  {
    SCOPED_TRACE("a failed read");
    std::vector<Step> steps = {{100, 0}, {QEL_ACQ_E_STOPPED}};
    ScriptedSource src(steps, 2);
    KeepingWriter w;
    const Outcome run = record(src, w, 0);
    EXPECT_EQ(run.result.acqError, QEL_ACQ_E_STOPPED);
    EXPECT_EQ(run.result.next, 100u);
    EXPECT_EQ(run.reads, 2);
  }
  {
    SCOPED_TRACE("a stop asked");
    ScriptedSource src(endless, 2);
    KeepingWriter w;
    const Outcome run = record(src, w, 0, 1 << 20, 3);
    EXPECT_EQ(run.result.acqError, 0);
    // Progress is reported once per read, so a stop asked after three reports ends the loop after
    // three reads, at frame 300.
    EXPECT_EQ(run.reads, 3);
    EXPECT_EQ(run.result.next, 300u);
  }
  {
    SCOPED_TRACE("a failed writer");
    ScriptedSource src(endless, 2);
    // The first block is kept and the second fails. How many reads the loop makes before it
    // notices depends on the timing of the threads, so neither `reads` nor `next` is checked.
    KeepingWriter w(1);
    const Outcome run = record(src, w, 0);
    // Only the writer's failure ends this run: no target, no stop, reads that never fail.
    EXPECT_EQ(run.result.acqError, 0);
    EXPECT_TRUE(run.writerFailed);
    EXPECT_EQ(w.blocks.size(), 1u);
    EXPECT_EQ(run.written, w.firstColumn.size()) << "the block that failed is not counted as written";
  }
}

TEST(RecordLoop, AFullBufferIsToldOnceAndBecomesAGapInFrontOfTheNextBlock) {
  // Room for one block of 100 frames (2 channels: 4 bytes of codes and 8 of time each), and a
  // writer that cannot start before the loop is done: the second and third blocks are dropped.
  ScriptedSource src({{100, 0}, {100, 100}, {100, 200}}, 2);
  KeepingWriter w;
  BlockQueue queue(100 * 12);
  WriterThread wt(w, queue);
  std::vector<std::string> said;
  const LoopEvents ev{[&](const std::string& line) { said.push_back(line); }, [](const Progress&) {},
                      [] { return false; }};
  // record() cannot be used here, since it starts the writer before the loop; with the writer
  // idle, what is dropped does not depend on timing.
  const LoopResult r = readFrames(src, queue, wt, {2, 100, 300, 1000.0, 0}, ev);
  queue.close();
  std::thread t([&] { wt.run(); });
  t.join();
  // Dropped frames still move the loop towards its target, so it ends at 300 although only 100
  // frames were queued.
  EXPECT_EQ(r.next, 300u);
  EXPECT_EQ(said, (std::vector<std::string>{"qel-record: the writer fell behind and its buffer is full: frames dropped",
                                            "qel-record: 200 frames lost from frame 100: the writer's buffer was full"}));
  EXPECT_EQ(queue.droppedFrames(), 200u);
  // No block follows the dropped ones, so an empty block at the end, frame 300, carries the 200
  // lost frames, and the writer's gap starts at 300 - 200 = 100.
  EXPECT_EQ(w.blocks, (std::vector<Kept>{{0, 0, 100}, {300, 200, 0}}));
  ASSERT_EQ(wt.gaps().size(), 1u);
  EXPECT_EQ(wt.gaps()[0].frame, 100u);
  EXPECT_EQ(wt.gaps()[0].length, 200u);
}

}  // namespace
}  // namespace qelrec
