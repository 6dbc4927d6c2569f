// log.cpp - standard error, syslog, the host directory's log file or the journal.
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "printable.h"
#include "unique_fd.h"

namespace qelk {

namespace {

enum class Sink { Stderr, Syslog, File, Journal };

constexpr mode_t kFileMode = 0600;
constexpr off_t kMaxLogBytes = off_t{1} << 20;

std::atomic<Sink> sink{Sink::Stderr};
UniqueFd logFile;
off_t logBytes = 0;  // the file's size as this host wrote it

const char* tagOf(LogLevel level) {
  return level == LogLevel::Error ? "error: " : level == LogLevel::Warning ? "warning: " : "";
}

bool isSocket(const char* path) {
  struct stat st{};
  return stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One line with its time (UTC) and pid, written whole by one write.
void writeFileLine(LogLevel level, const char* text) {
  char line[640];
  time_t now = time(nullptr);
  tm t{};
  gmtime_r(&now, &t);
  int n = snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02dZ qel-kernel[%d]: %s%s\n", t.tm_year + 1900,
                   t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(getpid()), tagOf(level),
                   text);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (len == sizeof line - 1) line[len - 1] = '\n';
  // Cut while running too: a client that makes the host log without pause cannot fill the disk.
  if (logBytes + static_cast<off_t>(len) > kMaxLogBytes && ftruncate(logFile.get(), 0) == 0) logBytes = 0;
  ssize_t w = write(logFile.get(), line, len);
  if (w > 0) logBytes += w;  // a full disk must not stop the host
}

}  // namespace

void logAsDaemon(const std::string& dir, const char* syslogSocket) {
  if (isSocket(syslogSocket)) {
    openlog("qel-kernel", LOG_PID, LOG_DAEMON);
    sink = Sink::Syslog;
    return;
  }
  // The directory is checked to be this user's alone; O_NOFOLLOW keeps the file in it, and
  // O_NONBLOCK keeps a FIFO put there from holding the open (only a regular file is taken).
  std::string path = dir + "/" + kLogFileName;
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
  if (!fd) return;  // nowhere to log: standard error is /dev/null by now
  struct stat st{};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size > kMaxLogBytes && ftruncate(fd.get(), 0) != 0) return;
  logBytes = st.st_size > kMaxLogBytes ? 0 : st.st_size;
  logFile = std::move(fd);
  sink = Sink::File;
}

void logToJournal(bool on) { sink = on ? Sink::Journal : Sink::Stderr; }

void logMsg(LogLevel level, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // Values come from clients and files: none may break a line or speak to a terminal.
  for (char& c : text) {
    if (c == '\0') break;
    if (!qel::isPrintableByte(c)) c = '?';
  }
  int prio = level == LogLevel::Error ? LOG_ERR : level == LogLevel::Warning ? LOG_WARNING : LOG_INFO;
  switch (sink.load()) {
    case Sink::Journal:
      sd_journal_print(prio, "%s", text);
      return;
    case Sink::Syslog:
      syslog(prio, "%s", text);
      return;
    case Sink::File:
      writeFileLine(level, text);
      return;
    case Sink::Stderr:
      fprintf(stderr, "qel-kernel: %s%s\n", tagOf(level), text);
      return;
  }
}

}  // namespace qelk
