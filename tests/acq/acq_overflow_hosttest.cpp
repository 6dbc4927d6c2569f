// A reader too late for the card's FIFO: the overflow is counted, the frames around it keep
// their places on the time line, and the gap says where and how long.
#include <unistd.h>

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
      const int n = qelAcqRead(acq_, codes.data(), nullptr, want - got, 3000, &r);
      ASSERT_GT(n, 0) << qelAcqStatusText(n);
      reads.push_back(r);
      for (int i = 0; i < n; ++i) seen.push_back({r.firstFrame + static_cast<uint64_t>(i), codes[static_cast<size_t>(i) * 4]});
      got += static_cast<uint32_t>(n);
    }
  };
  readSome(3);
  usleep(300000);  // the reader stalls: about 26 frames do not fit
  readSome(10);

  QelAcqStats s{};
  ASSERT_EQ(qelAcqGetStats(acq_, &s), 0);
  EXPECT_GE(s.overflows, 1u);
  ASSERT_GE(s.gaps, 1u);
  QelAcqGap g{};
  ASSERT_EQ(qelAcqGetGap(acq_, 0, &g), 0);
  EXPECT_EQ(g.cause, QEL_ACQ_GAP_OVERFLOW);
  EXPECT_EQ(g.frame, 3u) << "the gap starts right after the last frame delivered";
  EXPECT_GE(g.length, 20u);

  // The ramp counts the card's conversions: each delivered frame sits at its own index, those
  // before the gap exactly; the gap's length is measured with the clock across the restart,
  // so the frames behind it may all sit one place off.
  const uint32_t ramp0 = rampIndex(seen.front().ramp);
  int64_t offset = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto step = static_cast<int64_t>((rampIndex(seen[i].ramp) - ramp0) % 8192);
    const auto at = static_cast<int64_t>(seen[i].index % 8192);
    if (i > 0 && seen[i].index != seen[i - 1].index + 1) offset = step - at;
    EXPECT_EQ(step - at, offset) << "frame " << seen[i].index;
    EXPECT_LE(std::abs(offset), 1) << "frame " << seen[i].index;
  }

  // The read after the gap reports it; the totals add up.
  uint64_t lost = 0;
  for (const auto& r : reads) lost += r.lostBefore;
  EXPECT_EQ(lost, s.framesLost);
  EXPECT_EQ(s.framesDelivered, seen.size());
  EXPECT_EQ(seen.back().index + 1, s.framesDelivered + s.framesLost);
}

}  // namespace
}  // namespace acqtest
