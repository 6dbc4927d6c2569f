// metadata.h - what makes a recording self-describing, and its JSON form.
#ifndef QEL_RECORD_METADATA_H
#define QEL_RECORD_METADATA_H

#include <cstdint>
#include <string>
#include <vector>

#include "qelacq.h"

namespace qelrec {

struct Gap {
  uint64_t frame;   // time-line index of the first missing frame
  uint64_t length;  // frames missing
};

struct Metadata {
  std::vector<std::string> channelNames;  // "ai0", "ai1", ...
  int gain = 1;
  int rangeLowMv = 0;
  int rangeHighMv = 0;
  double voltsPerCode = 0;
  double requestedRateHz = 0;
  double rateHz = 0;
  std::string pacing;     // "clock" or "software"
  std::string startTime;  // ISO 8601 UTC
  int card = 0;
  uint32_t port = 0;
  std::string kitVersion;
  std::string hostVersion;
};

Metadata describe(const QelAcqInfo& info);

// One JSON object; frames, gaps and why the recording ended only when given (the final
// sidecar).
std::string toJson(const Metadata& m, const uint64_t* frames, const std::vector<Gap>* gaps,
                   const std::string* ended = nullptr);

}  // namespace qelrec

#endif
