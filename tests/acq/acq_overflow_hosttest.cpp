// A reader too late for the card's FIFO: the overflow is counted, the frames around it keep
// their places on the time line, and the gap says where and how long.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "acq_host.h"

namespace acqtest {
namespace {

class AcqOverflow : public HostCard {};

TEST_F(AcqOverflow, AStalledReaderGetsAGapWithItsPositionAndLength) {
  // A FIFO of 16 samples holds four frames of four channels: 40 ms at 100 Hz.
  ASSERT_TRUE(startHost({"--card", "300,fifo=16", "--input", "300:0=ramp"}));
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(qelAcqSetChannels(acq_, 0, 3), 0);
  ASSERT_EQ(qelAcqSetRate(acq_, 100.0, nullptr), 0);
  ASSERT_EQ(qelAcqStart(acq_), 0);

  struct Frame {
    uint64_t index;
    uint16_t ramp;
  };
  std::vector<Frame> seen;
  std::vector<QelAcqRead> reads;
  std::vector<uint16_t> codes(64 * 4);
  auto readSome = [&](uint32_t want) {
    uint32_t got = 0;
    while (got < want) {
      QelAcqRead r{};
      const int n = qelAcqRead(acq_, codes.data(), nullptr, want - got, 10000, &r);
      ASSERT_GT(n, 0) << qelAcqStatusText(n);
      reads.push_back(r);
      for (int i = 0; i < n; ++i) seen.push_back({r.firstFrame + static_cast<uint64_t>(i), codes[static_cast<size_t>(i) * 4]});
      got += static_cast<uint32_t>(n);
    }
  };
  // A loaded machine may keep this reader from the FIFO for 40 ms at other moments too: those
  // are overflows as well, and every check below holds for each of them.
  readSome(3);
  const size_t readsBeforeStall = reads.size();
  usleep(300000);  // the reader stalls: at least 26 frames do not fit
  readSome(10);

  QelAcqStats s{};
  ASSERT_EQ(qelAcqGetStats(acq_, &s), 0);
  EXPECT_GE(s.overflows, 1u);
  ASSERT_GE(s.gaps, 1u);
  // The read after the stall starts behind the gap the stall made.
  EXPECT_GE(reads[readsBeforeStall].lostBefore, 20u);

  // Each read starts where the last one ended, behind the frames it says were lost; each gap
  // starts right after the last frame delivered before it, and the reads report them whole.
  std::vector<uint64_t> ends{0};  // where delivery stopped: the start, then after each read
  uint64_t next = 0, reported = 0;
  for (const auto& r : reads) {
    EXPECT_EQ(r.firstFrame, next + r.lostBefore);
    reported += r.lostBefore;
    next = r.firstFrame + r.frames;
    ends.push_back(next);
  }
  uint64_t lostBeforeEnd = 0, lostAfterEnd = 0, gapEnd = 0;
  for (uint64_t i = 0; i < s.gaps; ++i) {
    QelAcqGap g{};
    ASSERT_EQ(qelAcqGetGap(acq_, i, &g), 0);
    EXPECT_EQ(g.cause, QEL_ACQ_GAP_OVERFLOW) << "gap " << i;
    // Two overflows before a read delivered anything make two gaps end to end.
    const bool afterDelivery = std::find(ends.begin(), ends.end(), g.frame) != ends.end();
    EXPECT_TRUE(afterDelivery || (i > 0 && g.frame == gapEnd))
        << "gap " << i << " at frame " << g.frame << " does not start right after the last frame delivered";
    gapEnd = g.frame + g.length;
    (g.frame < next ? lostBeforeEnd : lostAfterEnd) += g.length;
  }
  // A gap found by the last read is reported by the next one; all the others were.
  EXPECT_EQ(reported, lostBeforeEnd);
  EXPECT_EQ(s.framesLost, lostBeforeEnd + lostAfterEnd);
  EXPECT_EQ(s.framesDelivered, seen.size());
  EXPECT_EQ(next, s.framesDelivered + lostBeforeEnd);

  // The ramp counts the card's conversions: each delivered frame sits at its own index, those
  // before the first gap exactly. A gap's length is measured with the clock across the
  // restart, so the frames behind it may sit a few places further off, the same few for all of
  // them; a length taken from anything but the clock would be off by about the whole stall.
  constexpr int64_t kRestartSlack = 5;  // frames: a restart slowed down by a loaded machine
  const uint32_t ramp0 = rampIndex(seen.front().ramp);
  int64_t offset = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto step = static_cast<int64_t>((rampIndex(seen[i].ramp) - ramp0) % 8192);
    const auto at = static_cast<int64_t>((seen[i].index - seen.front().index) % 8192);
    if (i > 0 && seen[i].index != seen[i - 1].index + 1) {
      EXPECT_LE(std::abs(step - at - offset), kRestartSlack) << "the gap before frame " << seen[i].index;
      offset = step - at;
    }
    EXPECT_EQ(step - at, offset) << "frame " << seen[i].index;
  }
}

}  // namespace
}  // namespace acqtest
