// fd_output.h - buffered writes to a file descriptor that keep the system's reason for a
// failure (disk full, closed pipe).
#ifndef QEL_RECORD_FD_OUTPUT_H
#define QEL_RECORD_FD_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelrec {

// True once the recorder is asked to stop: every wait of an output ends then.
using StopAsked = bool (*)();

// The refusal of an output that exists and was not to be overwritten.
std::string existingFileRefusal(const std::string& path);

// True once the recorder is asked to stop: every wait of an output ends then.
using StopAsked = bool (*)();

// The refusal of an output that exists and was not to be overwritten.
std::string existingFileRefusal(const std::string& path);

class FdOutput {
 public:
  FdOutput() = default;
  ~FdOutput();
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  // Creates path, or takes standard output for "-"; "" or the error. An existing regular file
  // is refused unless `force` (then it is replaced); an existing device or FIFO is written to,
  // never truncated; a FIFO is waited for its reader until `stop` says so. A pipe whose
  // reader stopped reading is given up a second after the stop (stalled()).
  std::string open(const std::string& path, bool force, StopAsked stop = nullptr);
  void put(const char* p, size_t n);
  void put(const std::string& s) { put(s.data(), s.size()); }
  // Writes what is buffered; "" or the error (also any earlier one).
  std::string flush();
  // Flushes and closes; "" or the error.
  std::string close();
  // Bytes that reached the output.
  uint64_t written() const { return written_; }
  // Cuts a file this object created back to its first `bytes` (a block written only in part);
  // false for anything else (standard output, a device).
  bool cutTo(uint64_t bytes);
  const std::string& name() const { return name_; }
  bool readerGone() const { return readerGone_ || stalled_; }
  // True when the output was given up after a stop because it took no data.
  bool stalled() const { return stalled_; }
  // True when the output is a regular file (not a terminal, pipe or device).
  bool regularFile() const { return regular_; }
  // Closes and removes the file if this object created it; anything else stays.
  void removeCreated();

 private:
  std::string fail(int err);
  void writeOut(const char* p, size_t n);

  int fd_ = -1;
  bool ownFd_ = false;
  bool created_ = false;  // made (or replaced, as told) by this object
  std::string name_;
  std::vector<char> buf_;
  std::string error_;
  uint64_t written_ = 0;
  bool readerGone_ = false;
  bool stalled_ = false;
  StopAsked stop_ = nullptr;
  bool regular_ = false;
};

}  // namespace qelrec

#endif
