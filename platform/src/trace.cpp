// The platform's trace on standard error.
#include "trace.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qelw {
namespace {

// Turns a comma-separated setting into a channel mask, kept for the life of the process, and
// formats each trace line in a stack buffer before writing it.
constexpr char kDebugVar[] = "QEL_DEBUG";

struct ChannelName {
  std::string_view name;
  uint32_t bits;
};
constexpr ChannelName kChannels[] = {
    {"loader", kTraceLoader},
    {"device", kTraceDevice},
    {"host", kTraceHost},
    {"all", kTraceLoader | kTraceDevice | kTraceHost},
};

// Matches the whole mask, not single bits; data() can serve as a C string because the names are
// literals.
const char* channelName(TraceChannel ch) {
  for (const auto& c : kChannels)
    if (c.bits == ch) return c.name.data();
  return "?";
}

}  // namespace

uint32_t parseTraceSetting(const char* value) {
  uint32_t bits = 0;
  if (!value) return bits;
  std::string_view rest(value);
  // "loader,host" gives 1 | 4 = 5. Words must match exactly, as neither spaces nor case are
  // adjusted.
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view word = rest.substr(0, comma);
    for (const auto& c : kChannels)
      if (word == c.name) bits |= c.bits;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return bits;
}

uint32_t traceChannels() {
  static const uint32_t bits = parseTraceSetting(std::getenv(kDebugVar));
  return bits;
}

void traceLine(TraceChannel ch, const char* fmt, ...) {
  char line[1024];
  int head = std::snprintf(line, sizeof line, "qel: %s: ", channelName(ch));
  va_list ap;
  va_start(ap, fmt);
  int body = std::vsnprintf(line + head, sizeof line - static_cast<size_t>(head) - 1, fmt, ap);
  va_end(ap);
  size_t len = static_cast<size_t>(head) + (body < 0 ? 0 : static_cast<size_t>(body));
  // vsnprintf returns the untruncated length. With a 13-character head it stores at most 1009
  // characters, so len is capped at 1022, where the newline replaces the terminator.
  if (len > sizeof line - 2) len = sizeof line - 2;
  line[len++] = '\n';
  // One write: lines of several threads and processes do not interleave.
  ssize_t w = write(STDERR_FILENO, line, len);
  (void)w;
}

}  // namespace qelw
