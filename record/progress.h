// progress.h - the progress line of a recording on a terminal, and the closing summary.
#ifndef QEL_RECORD_PROGRESS_H
#define QEL_RECORD_PROGRESS_H

#include <cstdint>
#include <string>

namespace qelrec {

struct Progress {
  double elapsedS = 0;   // time line covered so far
  double totalS = 0;     // 0: until stopped
  uint64_t frames = 0;   // frames written to the buffer
  double rateHz = 0;     // the actual rate
  double bufferFill = 0; // 0..1
  uint64_t lost = 0;     // frames lost so far
};

// "  12.3 s / 60.0 s  12300 frames  1000 Hz  buffer 3%  lost 0"
std::string progressLine(const Progress& p);

}  // namespace qelrec

#endif
