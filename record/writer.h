// writer.h - the output formats of qel-record behind one interface (output_formats.h lists
// them).
//
// A writer is created before acquisition starts (so an unwritable output fails early), gets
// the metadata once the start time is known and before any data, then blocks in time-line
// order, and finally the totals. Every method returns "" or the error for the user.
#ifndef QEL_RECORD_WRITER_H
#define QEL_RECORD_WRITER_H

#include <memory>
#include <string>
#include <vector>

#include "block_queue.h"
#include "metadata.h"

namespace qelrec {

// What a writer is made with.
struct WriterSetup {
  std::string path;            // "-" for standard output
  int channels = 1;
  bool softwareTimes = false;  // keep each frame's measured time (software pacing)
  bool codes = false;          // text: codes instead of volts
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::string begin(const Metadata& m) = 0;
  // A block; its lostBefore frames are a gap in front of it.
  virtual std::string write(const Block& b) = 0;
  // Totals at the end; the output is complete and closed afterwards.
  virtual std::string finish(uint64_t frames, const std::vector<Gap>& gaps) = 0;
  // True when the failure was the reading end of a pipe going away.
  virtual bool readerGone() const { return false; }
};

}  // namespace qelrec

#endif
