// child_process.h - programs run by a test: with piped standard streams, or on a
// pseudo-terminal whose far end the test plays.  Every child is stopped by its own pid.
#ifndef QEL_TEST_CHILD_PROCESS_H
#define QEL_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_launcher.h"

namespace qeltest {

using Millis = std::chrono::milliseconds;

struct Outcome {
  bool exited = false;    // ended by exit(); else killed by a signal
  int status = -1;        // exit status, or the signal
  bool timedOut = false;  // the test's time limit ended it
  std::string out;        // standard output (on a pseudo-terminal: both streams as they came)
  std::string err;        // standard error of a piped run
};

// Runs argv with `input` on standard input (then closed) and collects the output; a child still
// running at the time limit is killed.
Outcome runPiped(const std::vector<std::string>& argv, const std::string& input, const Env& env,
                 Millis limit);

// Runs a function in a forked child with the given standard streams: a child fd 0/1 from a
// pipe when `pipeIn`/`pipeOut`; the function's result is the exit status.
Outcome runForked(const std::function<int()>& body, const std::string& input, Millis limit);

// A program or function on a pseudo-terminal.  The test is the terminal: it reads what the
// child writes, answers cursor-position queries (unless told not to) and types keys.
class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const Env& env, int cols, int rows);
  PtySession(const std::function<int()>& body, int cols, int rows);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Where the terminal says the cursor is (zero-based), or no answer at all.
  void answerCursorAt(std::optional<std::pair<int, int>> colRow) { cursor_ = colRow; }
  void type(const std::string& keys);
  // Reads until `text` appears after `from` in the output; the offset just past it, or nullopt.
  std::optional<size_t> waitFor(const std::string& text, Millis limit, size_t from = 0);
  // Waits for the child to end, killing it at the limit.
  Outcome finish(Millis limit);
  const std::string& output() const { return out_; }
  int master() const { return master_; }
  pid_t pid() const { return pid_; }

 private:
  void start(const std::function<void()>& inChild, int cols, int rows);
  bool pump(Millis wait);  // false once the child closed the terminal
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  size_t scanned_ = 0;  // output already searched for cursor queries
  std::optional<std::pair<int, int>> cursor_{std::make_pair(0, 0)};
  bool reaped_ = false;
  Outcome outcome_;
};

// The output with carriage returns removed (the terminal turns "\n" into "\r\n").
std::string withoutCr(const std::string& s);

}  // namespace qeltest

#endif
