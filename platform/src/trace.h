// trace.h - QEL_DEBUG=loader,device,host (or all): what the platform does, on standard error.
//
// The setting is read once; a channel that is off costs one load and a test.
#ifndef QELW_TRACE_H
#define QELW_TRACE_H

#include <cstdint>

namespace qelw {

enum TraceChannel : uint32_t {
  kTraceLoader = 1u << 0,  // module search, found and loaded files
  kTraceDevice = 1u << 1,  // device opens and every request with its code, sizes, status, time
  kTraceHost = 1u << 2,    // host directory, connection, auto-start and refusals
};

// The channels the setting turns on.
uint32_t traceChannels();

// Parses a QEL_DEBUG value: names separated by commas; unknown names are ignored.
uint32_t parseTraceSetting(const char* value);

inline bool tracing(TraceChannel ch) { return (traceChannels() & ch) != 0; }

// One line "qel: CHANNEL: text" on standard error, written whole.
void traceLine(TraceChannel ch, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qelw

#define QELW_TRACE(ch, ...)                                   \
  do {                                                        \
    if (::qelw::tracing(ch)) ::qelw::traceLine(ch, __VA_ARGS__); \
  } while (0)

#endif
