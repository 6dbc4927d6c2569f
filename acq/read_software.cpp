// read_software.cpp - reads of a software-paced acquisition (rates below the clock's slowest).
//
// Each frame is one triggered pass over the selected channels, made by the read when the frame
// is due and time-stamped with the moment of its trigger. A frame whose whole period passed
// before a read could trigger it is lost and counted; the next frame keeps its place on the
// time line, so timestamps stay honest.
#include <algorithm>

#include "clock_time.h"
#include "session.h"

namespace qelacq {

namespace {

constexpr int64_t kPassPollNs = 20 * kNsPerUs;    // between reads of a pass in conversion
constexpr int64_t kPassLimitNs = 200 * kNsPerMs;  // a pass that takes longer is a failure

// Triggers one pass and collects its samples into dst; 0 or a status.
int pass(UnitInfo* ain, int nch, uint16_t* dst) {
  int rc = mAinTrigger(ain);
  if (rc != M_OK) return rc;
  int got = 0;
  const int64_t limit = monotonicNs() + kPassLimitNs;
  while (got < nch) {
    const int n = _mAinRead(ain, nch - got, dst + got);
    if (n < 0) return n;
    got += n;
    if (got == nch) break;
    const int64_t now = monotonicNs();
    if (now >= limit) return QEL_ACQ_E_NO_DATA;
    sleepUntil(now + kPassPollNs);
  }
  return 0;
}

}  // namespace

int readSoftware(LocalCard& a, uint16_t* codes, double* times, uint32_t maxFrames,
                 int64_t deadlineNs, QelAcqRead& r) {
  const int nch = a.info.channels;
  uint64_t first = a.nextFrame;
  uint64_t lostBefore = a.pendingLost;
  a.pendingLost = 0;
  double firstTime = 0;
  uint32_t frames = 0;
  while (frames < maxFrames) {
    const int64_t due = a.refNs + static_cast<int64_t>(a.nextFrame) * a.periodNs;
    int64_t now = monotonicNs();
    if (now < due) {
      if (deadlineNs < due) break;
      sleepUntil(due);
      now = monotonicNs();
    }
    const auto slot = static_cast<uint64_t>((now - a.refNs) / a.periodNs);
    if (slot > a.nextFrame) {
      if (frames > 0) break;  // a read never spans a gap: the next one reports it
      addGap(a, slot - a.nextFrame, QEL_ACQ_GAP_LATE);
      lostBefore += a.pendingLost;
      a.pendingLost = 0;
      first = a.nextFrame;
    }
    const int64_t t0 = monotonicNs();
    const int rc = pass(a.ain, nch, codes + static_cast<size_t>(frames) * nch);
    if (rc != 0) return rc;
    const double t = static_cast<double>(t0 - a.refNs) / kNsPerSec;
    if (frames == 0) firstTime = t;
    if (times != nullptr) times[frames] = t;
    ++frames;
    ++a.nextFrame;
  }
  r.firstFrame = first;
  r.frames = frames;
  r.lostBefore = lostBefore;
  r.firstTimeS = frames > 0 ? firstTime : static_cast<double>(first) * a.periodNs / kNsPerSec;
  return static_cast<int>(frames);
}

}  // namespace qelacq
