// record_loop.h - the recording itself, apart from the program around it: the reads, the cut
// at the target, the hand-over to the writer thread through the buffer, and the accounting of
// the gaps. The acquisition comes in as a FrameSource, so the loop runs on a fake in tests.
#ifndef QEL_RECORD_RECORD_LOOP_H
#define QEL_RECORD_RECORD_LOOP_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "block_queue.h"
#include "metadata.h"
#include "progress.h"
#include "qelacq.h"
#include "writer.h"

namespace qelrec {

// The acquisition as the loop reads it; the calls of qelacq.h on one started handle.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // qelAcqRead: frames read (0 after the timeout) or a negative status.
  virtual int read(uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs, QelAcqRead& r) = 0;
  virtual QelAcqStats stats() const = 0;
  // Gap `index` of the acquisition's list; false when there is none.
  virtual bool gap(uint64_t index, QelAcqGap& g) const = 0;
};

// Writes blocks until the queue closes, keeping the first error; after an error it only
// drains, so the reads never wait.
class WriterThread {
 public:
  WriterThread(Writer& writer, BlockQueue& queue) : w_(writer), q_(queue) {}
  void run();
  bool failed() const { return failed_; }
  // After run() has returned:
  const std::string& error() const { return error_; }
  bool readerGone() const { return readerGone_; }
  uint64_t frames() const { return frames_; }          // frames of the blocks written
  const std::vector<Gap>& gaps() const { return gaps_; }  // gaps in front of them

 private:
  Writer& w_;
  BlockQueue& q_;
  std::atomic<bool> failed_{false};
  std::string error_;
  bool readerGone_ = false;
  std::vector<Gap> gaps_;
  uint64_t frames_ = 0;
};

struct LoopSettings {
  int channels = 1;
  uint32_t blockFrames = 1;  // frames asked for per read
  uint64_t target = 0;       // frames on the time line to record; 0: until stopped
  double rateHz = 1;
  int readTimeoutMs = 200;   // how soon a stop request is seen
};

// What the loop tells the user, and asks.
struct LoopEvents {
  std::function<void(const std::string&)> say;        // one line for standard error
  std::function<void(const Progress&)> progress;      // after every read
  std::function<bool()> stopAsked;                    // a signal came
};

struct LoopResult {
  int acqError = 0;        // a failed read's status, else 0
  uint64_t next = 0;       // the time line covered: the index after the last frame kept
  uint64_t delivered = 0;  // frames handed to the buffer
};

// Reads until the target, a stop, a failed read or a failed writer; the queue stays open.
LoopResult readFrames(FrameSource& src, BlockQueue& queue, const WriterThread& writer, const LoopSettings& s,
                      const LoopEvents& ev);

struct Losses {
  uint64_t overflow = 0;  // the card's FIFO overflowed
  uint64_t late = 0;      // software-paced frames came too late
};

// The acquisition's gaps by cause, cut at the target (0: none).
Losses lossesUpTo(const FrameSource& src, uint64_t target);

// The text of a gap's cause, for the line the loop prints.
const char* gapCause(int cause);

}  // namespace qelrec

#endif
