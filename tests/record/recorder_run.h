// recorder_run.h - qel-record run as a child process of a test: standard output through a
// pipe the test reads (or leaves unread), standard error kept apart, stopped by its pid.
#ifndef QEL_TESTS_RECORD_RECORDER_RUN_H
#define QEL_TESTS_RECORD_RECORDER_RUN_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

namespace rectest {

struct RecordRun {
  bool exited = false;  // by exit(); else killed
  int status = -1;      // exit status or signal
  bool timedOut = false;
  std::string out;      // standard output
  std::string err;      // standard error
};

class Recorder {
 public:
  // fileSizeLimit >= 0: the child may write no file beyond it (RLIMIT_FSIZE, SIGXFSZ ignored).
  Recorder(const std::vector<std::string>& args, const qeltest::Env& env, long fileSizeLimit = -1);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  pid_t pid() const { return pid_; }
  // Reads up to n bytes of standard output (waiting up to limit); what came.
  std::string readOut(size_t n, std::chrono::milliseconds limit);
  // Closes the test's end of standard output: the recorder's next write finds no reader.
  void closeOut();
  void signal(int sig);
  // Reads standard output to its end (or, with readOut false, leaves it unread, as a reader
  // that stopped) and waits for the exit; killed at the limit.
  RecordRun finish(std::chrono::milliseconds limit, bool readOut = true);
  // Waits until the recorder catches sig (its handler is installed); false at the limit.
  bool catches(int sig, std::chrono::milliseconds limit) const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outSoFar_;
  std::string errSoFar_;
  bool reaped_ = false;
};

// Runs qel-record to its end.
RecordRun record(const std::vector<std::string>& args, const qeltest::Env& env,
                std::chrono::milliseconds limit = std::chrono::milliseconds(30000), long fileSizeLimit = -1);

}  // namespace rectest

#endif
