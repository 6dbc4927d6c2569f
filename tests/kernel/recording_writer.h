// recording_writer.h - small recordings in the recorder's layouts, written by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

struct RecordingLayout {
  std::vector<std::string> names;  // channel_names; empty: no attribute
  double gain = 1;
  double voltsPerCode = 0;         // 0: no attribute
  bool variableNames = true;       // variable- or fixed-length strings
  bool paddedNames = false;        // fixed-length: as long as the longest name, NULLPAD (NumPy's bytes)
};

// frames[i] holds one code per channel.  False when HDF5 refused.
bool writeHdf5(const std::string& path, const std::vector<std::vector<int16_t>>& frames, const RecordingLayout& l);
// '#' metadata, the header time_s,NAME_V,..., then volts with 9 decimals.
bool writeCsv(const std::string& path, const std::vector<std::vector<double>>& volts, const std::vector<std::string>& names,
              double rateHz);

}  // namespace simtest
