// request_timing.h - the time limits of a request and the waits a reply may ask for.
#ifndef QELW_REQUEST_TIMING_H
#define QELW_REQUEST_TIMING_H

#include <cstdint>

namespace qelw {

// QEL_REQUEST_TIMEOUT_MS: how long a request may go unanswered before the call fails with
// ERROR_SEM_TIMEOUT (a host that stopped); a reply the host defers may take QELW_MAX_DEFER_MS
// more.  Positive decimal milliseconds; anything else keeps the default.
inline constexpr char kRequestTimeoutVar[] = "QEL_REQUEST_TIMEOUT_MS";
inline constexpr int64_t kDefaultRequestTimeoutMs = 5000;
int64_t requestTimeoutMs();

int64_t monoNs();

// Returns no sooner than holdUs microseconds after sentNs, the time the reply was taken: a
// short hold is spun out (a delay is a busy wait), a long one slept.
void holdReply(uint32_t holdUs, int64_t sentNs);

}  // namespace qelw

#endif
