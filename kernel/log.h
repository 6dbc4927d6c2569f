// log.h - the host's log: standard error; once the host is a daemon, syslog, or a file in the
// host directory when the system has no syslog; the journal when a service manager started it.
// Never given the content of a request.
#ifndef QELK_LOG_H
#define QELK_LOG_H

#include <cstdint>
#include <string>

namespace qelk {

enum class LogLevel { Error, Warning, Info };

// The file a daemon logs to when there is no syslog, in the host directory.
inline constexpr char kLogFileName[] = "kernel.log";
// Where a system's syslog listens.
inline constexpr char kSyslogSocket[] = "/dev/log";

// A daemon's log: syslog when syslogSocket is a socket, else kLogFileName in dir (mode 0600,
// appended to, started afresh once it has grown past a limit).
void logAsDaemon(const std::string& dir, const char* syslogSocket = kSyslogSocket);
void logToJournal(bool on);
void logMsg(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Lets at most `burst` lines of one kind through per window and counts the rest, so that a
// client repeating a refused request cannot fill the log.
class LogLimit {
 public:
  LogLimit(uint64_t burst, int64_t windowNs) : burst_(burst), windowNs_(windowNs) {}
  // True when a line may be logged at nowNs; `held` then says how many were held back since
  // the last one let through (for the log to say so).
  bool allow(int64_t nowNs, uint64_t& held) {
    if (nowNs - windowStart_ >= windowNs_) {
      windowStart_ = nowNs;
      inWindow_ = 0;
    }
    if (inWindow_ >= burst_) {
      ++held_;
      return false;
    }
    ++inWindow_;
    held = held_;
    held_ = 0;
    return true;
  }

 private:
  uint64_t burst_;
  int64_t windowNs_;
  int64_t windowStart_ = 0;
  uint64_t inWindow_ = 0;
  uint64_t held_ = 0;
};

}  // namespace qelk

#endif
