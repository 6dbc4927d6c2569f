// writer.h - the output formats of qel-record behind one interface (output_formats.h lists
// them).
//
// A writer is created before acquisition starts (so an unwritable output fails early), gets
// the metadata once the start time is known and before any data, then blocks in time-line
// order, and finally why the recording ended. Every method returns "" or the error for the user.
// After a failed write the output keeps only the blocks written whole before it.
#ifndef QEL_RECORD_WRITER_H
#define QEL_RECORD_WRITER_H

#include <memory>
#include <string>
#include <vector>

#include "block_queue.h"
#include "fd_output.h"
#include "metadata.h"

namespace qelrec {

// What a writer is made with.
struct WriterSetup {
  std::string path;            // "-" for standard output
  int channels = 1;
  bool softwareTimes = false;  // keep each frame's measured time (software pacing)
  bool codes = false;          // text: codes instead of volts
  bool force = false;          // replace an existing file
  StopAsked stop = nullptr;    // ends the output's waits (a FIFO without reader, a stalled pipe)
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::string begin(const Metadata& m) = 0;
  // A block; its lostBefore frames are a gap in front of it.
  virtual std::string write(const Block& b) = 0;
  // Closes the output with the reason the recording ended ("complete", "stopped by SIGINT",
  // ...; the writer's own error wins). An output that holds nothing usable is removed.
  virtual std::string finish(const std::string& ended) = 0;
  // Frames the output holds (after finish: what it keeps).
  virtual uint64_t framesWritten() const = 0;
  // Removes what this writer created (never a file that was there before), after a failure
  // before the metadata was complete.
  virtual void discard() = 0;
  // True when the failure was the reading end of a pipe going away, or a reader that took
  // no data after the stop.
  virtual bool readerGone() const { return false; }
};

}  // namespace qelrec

#endif
