// h5_file.h - reads a recording back with the HDF5 C library, as any analysis program would.
#ifndef QEL_TESTS_RECORD_H5_FILE_H
#define QEL_TESTS_RECORD_H5_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rectest {

struct H5Recording {
  bool ok = false;
  std::string error;
  uint64_t frames = 0;
  uint64_t channels = 0;
  std::vector<int16_t> ai;                      // frames x channels
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  std::vector<double> times;                    // "time_s", when present
  // Attributes of "ai".
  std::vector<std::string> channelNames;
  long long gain = 0, card = 0, port = 0;
  std::vector<long long> rangeMv;
  double voltsPerCode = 0, requestedRateHz = 0, rateHz = 0;
  std::string startTime, kitVersion, hostVersion, pacing;
  long long framesWritten = -1;                 // "frames": rows that hold recorded frames
  std::string ended;                            // "ended": why the recording ended
};

H5Recording readH5(const std::string& path);

}  // namespace rectest

#endif
