// log.h - the host's log: standard error, syslog once the host is a daemon, or the journal
// when a service manager started it.
// Never given the content of a request.
#ifndef QELK_LOG_H
#define QELK_LOG_H

namespace qelk {

enum class LogLevel { Error, Warning, Info };

void logToSyslog(bool on);
void logToJournal(bool on);
void logMsg(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qelk

#endif
