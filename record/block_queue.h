// block_queue.h - the bounded buffer between the reads and the writer thread.
//
// The reader never waits for the writer: a block that does not fit is dropped and counted,
// and the next block that fits carries the dropped frames as a gap in front of it.
#ifndef QEL_RECORD_BLOCK_QUEUE_H
#define QEL_RECORD_BLOCK_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace qelrec {

struct Block {
  uint64_t firstFrame = 0;         // time-line index of the first frame
  uint64_t lostBefore = 0;         // frames missing directly before it
  uint32_t frames = 0;
  std::vector<uint16_t> codes;     // frames x channels
  std::vector<double> times;       // seconds since frame 0, one per frame
};

class BlockQueue {
 public:
  explicit BlockQueue(size_t capacityBytes) : capacity_(capacityBytes) {}

  // Queues the block, or drops it when it does not fit; false when dropped.
  bool push(Block&& b);
  // Waits for a block; false once the queue is closed and empty.
  bool pop(Block& b);
  // No more blocks; a frame count dropped last still reaches the writer as a gap.
  void close();

  uint64_t droppedFrames() const;
  // Bytes queued over capacity, 0..1.
  double fill() const;

 private:
  static size_t bytes(const Block& b) { return b.codes.size() * 2 + b.times.size() * 8; }

  const size_t capacity_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Block> q_;
  size_t used_ = 0;
  uint64_t dropped_ = 0;      // frames dropped in all
  uint64_t pendingLost_ = 0;  // dropped frames not yet in front of a queued block
  uint64_t pendingFrom_ = 0;  // where they begin
  bool closed_ = false;
};

}  // namespace qelrec

#endif
