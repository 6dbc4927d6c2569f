// record_loop.cpp - the reads, the cut at the target and the gap accounting of a recording.
#include "record_loop.h"

#include <algorithm>
#include <utility>

namespace qelrec {

// Moves blocks from the acquisition to the output through a bounded queue: readFrames fills and
// pushes them while run() pops and writes them on another thread. The two sides share the queue
// and the failed flag, which readFrames polls so that a failed output ends the reading. Positions
// are frame indexes on the time line, so lost frames use up the target just as recorded ones do.
// lossesUpTo totals the source's gap list with the same cut at the target.
void WriterThread::run() {
  Block b;
  while (q_.pop(b)) {
    if (failed_) continue;
    std::string e = w_.write(b);
    if (!e.empty()) {
      error_ = e;
      readerGone_ = w_.readerGone();
      // Set last, so a thread that sees failed() true finds the error and the reader state already
      // stored.
      failed_ = true;
      continue;
    }
    // A failed block is not in the output: neither its frames nor its gap count.
    if (b.lostBefore > 0) gaps_.push_back({b.firstFrame - b.lostBefore, b.lostBefore});
    frames_ += b.frames;
  }
}

const char* gapCause(int cause) {
  return cause == QEL_ACQ_GAP_OVERFLOW ? "the card's FIFO overflowed"
         : cause == QEL_ACQ_GAP_LATE   ? "a software-paced frame came too late"
         : cause == QEL_ACQ_GAP_STREAM ? "the node's stream no longer held them"
                                       : "frames missing";
}

LoopResult readFrames(FrameSource& src, BlockQueue& queue, const WriterThread& writer, const LoopSettings& s,
                      const LoopEvents& ev) {
  LoopResult res;
  const uint64_t target = s.target;
  bool dropping = false;
  uint64_t dropFrom = 0;  // first frame of the stretch the full buffer is dropping
  // Where and how long the stretch was, as the files record it: a reader of standard output
  // can place the gap.
  auto sayDropped = [&](uint64_t upTo) {
    ev.say("qel-record: " + std::to_string(upTo - dropFrom) + " frames lost from frame " + std::to_string(dropFrom) +
           ": the writer's buffer was full");
  };
  while (!ev.stopAsked() && !writer.failed()) {
    uint32_t want = s.blockFrames;
    if (target > 0) {
      // With a target of 1000 and blocks of 300, the reads ask for 300, 300, 300 and then 100.
      if (res.next >= target) break;
      want = static_cast<uint32_t>(std::min<uint64_t>(want, target - res.next));
    }
    Block b;
    b.codes.resize(static_cast<size_t>(want) * s.channels);
    b.times.resize(want);
    QelAcqRead r{};
    int n = src.read(b.codes.data(), b.times.data(), want, s.readTimeoutMs, r);
    if (n < 0) {
      res.acqError = n;
      break;
    }
    if (r.lostBefore > 0) {
      const QelAcqStats st = src.stats();
      QelAcqGap g{};
      if (st.gaps > 0) src.gap(st.gaps - 1, g);
      ev.say("qel-record: " + std::to_string(r.lostBefore) + " frames lost before frame " +
             std::to_string(r.firstFrame) + ": " + gapCause(g.cause));
    }
    // A read without frames but with a gap still goes on as an empty block, so the loss reaches
    // the writer; a plain timeout only updates the progress.
    if (n > 0 || r.lostBefore > 0) {
      // The recording ends at the target: a gap reaching past it is cut there.
      uint32_t keep = static_cast<uint32_t>(n);
      // With a target of 1000, a gap of 150 from frame 900 puts the first frame at 1050: the data
      // is left out and an empty block at 1000 carries the 100 lost frames.
      if (target > 0 && r.firstFrame >= target) {
        const uint64_t gapFrom = r.firstFrame - r.lostBefore;
        if (gapFrom < target) {
          Block tail;
          tail.firstFrame = target;
          tail.lostBefore = target - gapFrom;
          queue.push(std::move(tail));
        }
        res.next = target;
        break;
      }
      if (target > 0) keep = static_cast<uint32_t>(std::min<uint64_t>(keep, target - r.firstFrame));
      n = static_cast<int>(keep);
      b.frames = static_cast<uint32_t>(n);
      b.firstFrame = r.firstFrame;
      b.lostBefore = r.lostBefore;
      b.codes.resize(static_cast<size_t>(n) * s.channels);
      b.times.resize(static_cast<size_t>(n));
      res.next = r.firstFrame + static_cast<uint64_t>(n);
      res.delivered += static_cast<uint64_t>(n);
      // Taken before the move below, after which b must not be read.
      const uint64_t first = b.firstFrame, gapFrom = b.firstFrame - b.lostBefore;
      if (!queue.push(std::move(b))) {
        if (!dropping) {
          ev.say("qel-record: the writer fell behind and its buffer is full: frames dropped");
          dropFrom = gapFrom;
        }
        dropping = true;
      } else {
        if (dropping) sayDropped(first);
        dropping = false;
      }
    }
    const QelAcqStats st = src.stats();
    ev.progress({static_cast<double>(res.next) / s.rateHz,
                 target > 0 ? static_cast<double>(target) / s.rateHz : 0.0, res.delivered, s.rateHz, queue.fill(),
                 st.framesLost + queue.droppedFrames()});
  }
  // No later block ended the stretch, so it runs to the end of the time line covered.
  if (dropping) sayDropped(res.next);
  return res;
}

Losses lossesUpTo(const FrameSource& src, uint64_t target) {
  Losses l;
  const QelAcqStats st = src.stats();
  for (uint64_t i = 0; i < st.gaps; ++i) {
    QelAcqGap g{};
    if (!src.gap(i, g) || (target > 0 && g.frame >= target)) continue;
    // A gap of 150 from frame 900 counts 100 towards a target of 1000; the skip above keeps the
    // subtraction from wrapping.
    const uint64_t len = target > 0 ? std::min(g.length, target - g.frame) : g.length;
    (g.cause == QEL_ACQ_GAP_OVERFLOW ? l.overflow : l.late) += len;
  }
  return l;
}

}  // namespace qelrec
