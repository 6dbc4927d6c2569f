// log.h - the host's log: standard error; once the host is a daemon, syslog, or a file in the
// host directory when the system has no syslog; the journal when a service manager started it.
// Never given the content of a request.
#ifndef QELK_LOG_H
#define QELK_LOG_H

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

}  // namespace qelk

#endif
