// log.cpp - standard error, syslog or the journal.
#include "log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace qelk {

namespace {
std::atomic<bool> useSyslog{false};
std::atomic<bool> useJournal{false};
}

void logToSyslog(bool on) {
  if (on) openlog("qel-kernel", LOG_PID, LOG_DAEMON);
  useSyslog = on;
}

void logToJournal(bool on) { useJournal = on; }

void logMsg(LogLevel level, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  int prio = level == LogLevel::Error ? LOG_ERR : level == LogLevel::Warning ? LOG_WARNING : LOG_INFO;
  if (useJournal) {
    sd_journal_print(prio, "%s", text);
  } else if (useSyslog) {
    syslog(prio, "%s", text);
  } else {
    const char* tag = level == LogLevel::Error ? "error: " : level == LogLevel::Warning ? "warning: " : "";
    fprintf(stderr, "qel-kernel: %s%s\n", tag, text);
  }
}

}  // namespace qelk
