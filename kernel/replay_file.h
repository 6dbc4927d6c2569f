// replay_file.h - reading one channel of a recording for replay.
//
// Two layouts, those the recorder writes:
//   HDF5: dataset "ai" of int16 codes, frames x channels, with the attributes "channel_names"
//         (aiN for input channel N), "volts_per_code" (or "gain"); codes become volts with them.
//   CSV:  '#' metadata lines, a header row "time_s,ai0_V,...", then one frame per row in volts.
// The format is told by the file's first bytes (the HDF5 signature), not by its name.
#ifndef QELK_REPLAY_FILE_H
#define QELK_REPLAY_FILE_H

#include <memory>
#include <string>

#include "input_signal.h"

namespace qelk {

// Reads input channel `channel` (-1: the file's first column) of the recording at path.  False
// with a message naming the file in err.
bool loadRecording(const std::string& path, int channel, std::shared_ptr<const Recording>& out, std::string& err);

}  // namespace qelk

#endif
