// read_clock.cpp - reads of a clock-paced acquisition.
//
// The card converts one frame per clock period into its FIFO; a read sleeps until the frames
// it needs are due, then drains the FIFO through _mAinRead. It wakes at least every drain
// interval, so a long read does not leave the FIFO to fill.
//
// The FIFO's overflow flag is sticky and every way of clearing it also flushes the FIFO, so an
// overflow is handled by restarting: the samples drained since the last clean status check
// may already lie behind the lost stretch (and frames split by it are misaligned), so they are
// dropped with it, the input is disabled and enabled again, and the frame index jumps by the
// clock periods that passed. The gap thus starts exactly after the last frame delivered; its
// length comes from the clock, to within the time a restart takes.
#include <algorithm>
#include <climits>
#include <cstring>

#include "clock_time.h"
#include "session.h"

namespace qelacq {

namespace {

constexpr int64_t kMaxDrainIntervalNs = 100 * kNsPerMs;
constexpr int64_t kMinDrainIntervalNs = kNsPerMs;
constexpr int64_t kDrainSamples = 8192;  // drain before this many samples wait in the FIFO
constexpr int64_t kMinSliceNs = 100 * kNsPerUs;  // wait for frames due but not yet delivered
constexpr int64_t kMaxSliceNs = 2 * kNsPerMs;
constexpr int kMaxReadChunk = 1 << 20;  // samples per _mAinRead
constexpr int kDeviceBlock = 1024;      // samples the card module fetches per device request

// Drains what the card holds into dst (room for `room` samples): the count, or a status.
// Samples keep coming while it drains; it stops at the first read that found the card empty,
// so it never turns into polling.
int64_t drain(UnitInfo* ain, uint16_t* dst, int64_t room) {
  int64_t got = 0;
  while (got < room) {
    const int want = static_cast<int>(std::min<int64_t>(room - got, kMaxReadChunk));
    const int n = _mAinRead(ain, want, dst + got);
    if (n < 0) return n;
    got += n;
    // A read fetches up to one device block; a shorter one found the card drained.
    if (n < std::min(want, kDeviceBlock)) break;
  }
  return got;
}

// After an overflow: restart the input and move the time line past the lost stretch. The
// clock made one frame per period until the disable stopped it (timed at the call's middle);
// the enable converts the next one.
int restart(LocalCard& a) {
  const int64_t t0 = monotonicNs();
  int rc = mAinDisable(a.ain);
  const int64_t t1 = monotonicNs();
  if (rc == M_OK) rc = mAinEnable(a.ain);
  if (rc != M_OK) return rc;
  const int64_t stopped = t0 + (t1 - t0) / 2 - a.refNs;
  const uint64_t made = stopped < 0 ? 0 : static_cast<uint64_t>(stopped / a.periodNs) + 1;
  const uint64_t first = std::max(a.refFrame + made, a.nextFrame + 1);  // at least one lost
  ++a.stats.overflows;
  a.drainIntervalNs = std::max(kMinDrainIntervalNs, a.drainIntervalNs / 2);
  addGap(a, first - a.nextFrame, QEL_ACQ_GAP_OVERFLOW);
  a.refFrame = a.nextFrame;
  a.refNs = monotonicNs();
  a.carryCount = 0;
  return 0;
}

int64_t dueNs(const LocalCard& a, uint64_t frame) {
  return a.refNs + static_cast<int64_t>(frame - a.refFrame) * a.periodNs;
}

}  // namespace

int readClock(LocalCard& a, uint16_t* codes, double* times, uint32_t maxFrames, int64_t deadlineNs,
              QelAcqRead& r) {
  const int nch = a.info.channels;
  const int64_t room = static_cast<int64_t>(maxFrames) * nch;
  if (a.drainIntervalNs == 0) a.drainIntervalNs = std::min(kMaxDrainIntervalNs, kDrainSamples * a.periodNs / nch);
  std::memcpy(codes, a.carry.data(), sizeof(uint16_t) * static_cast<size_t>(a.carryCount));
  int64_t have = a.carryCount;
  a.carryCount = 0;
  uint64_t first = a.nextFrame;
  uint64_t lostBefore = a.pendingLost;
  a.pendingLost = 0;
  bool gapAfter = false;
  for (;;) {
    const int64_t before = have;
    const int64_t n = drain(a.ain, codes + have, room - have);
    if (n < 0) return static_cast<int>(n);
    have += n;
    unsigned sts = 0;
    mUnitGetStatus(a.ain, &sts);
    if (sts & M_KQ_AIN_STS_OVERFLOW) {
      const int64_t keep = before / nch;  // whole frames from before this drain
      a.nextFrame = first + static_cast<uint64_t>(keep);
      const int rc = restart(a);
      if (rc != 0) return rc;
      if (keep > 0) {
        have = keep * nch;
        gapAfter = true;  // the next read reports it
        break;
      }
      // Nothing delivered yet: this read starts after the gap.
      first = a.nextFrame;
      lostBefore += a.pendingLost;
      a.pendingLost = 0;
      have = 0;
      continue;
    }
    const int64_t frames = have / nch;
    if (frames == maxFrames) break;
    const int64_t now = monotonicNs();
    if (now >= deadlineNs) break;
    int64_t wake = dueNs(a, first + static_cast<uint64_t>(maxFrames) - 1);
    if (wake <= now) wake = now + std::clamp(a.periodNs, kMinSliceNs, kMaxSliceNs);
    sleepUntil(std::min({wake, now + a.drainIntervalNs, deadlineNs}));
  }
  const int64_t frames = have / nch;
  a.carryCount = static_cast<int>(have - frames * nch);
  std::memcpy(a.carry.data(), codes + frames * nch, sizeof(uint16_t) * static_cast<size_t>(a.carryCount));
  r.firstFrame = first;
  r.frames = static_cast<uint32_t>(frames);
  r.lostBefore = lostBefore;
  r.firstTimeS = static_cast<double>(first) * a.periodNs / kNsPerSec;
  if (times != nullptr)
    for (int64_t i = 0; i < frames; ++i)
      times[i] = static_cast<double>(first + static_cast<uint64_t>(i)) * a.periodNs / kNsPerSec;
  if (!gapAfter) a.nextFrame = first + static_cast<uint64_t>(frames);
  return static_cast<int>(frames);
}

}  // namespace qelacq
