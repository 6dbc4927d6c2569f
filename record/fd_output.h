// fd_output.h - buffered writes to a file descriptor that keep the system's reason for a
// failure (disk full, closed pipe).
#ifndef QEL_RECORD_FD_OUTPUT_H
#define QEL_RECORD_FD_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelrec {

// The refusal of an output that exists and was not to be overwritten.
std::string existingFileRefusal(const std::string& path);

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
  // never truncated.
  std::string open(const std::string& path, bool force);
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
  bool readerGone() const { return readerGone_; }
  // True when the output is a regular file (not a terminal, pipe or device).
  bool regularFile() const { return regular_; }
  // Closes and removes the file if this object created it; anything else stays.
  void removeCreated();

 private:
  std::string fail(int err);

  int fd_ = -1;
  bool ownFd_ = false;
  bool created_ = false;  // made (or replaced, as told) by this object
  std::string name_;
  std::vector<char> buf_;
  std::string error_;
  uint64_t written_ = 0;
  bool readerGone_ = false;
  bool regular_ = false;
};

}  // namespace qelrec

#endif
