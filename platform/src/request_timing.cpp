// The request bound setting and the caller's side of a delay.
#include "request_timing.h"

#include <time.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "paths.h"
#include "qelw32_spin.h"

namespace qelw {
namespace {

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kMaxTimeoutMs = 24LL * 3600 * 1000;
constexpr uint32_t kHoldSpinMaxUs = 200;  // longer holds sleep

}  // namespace

int64_t requestTimeoutMs() {
  std::string v = envString(kRequestTimeoutVar);
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  // The whole value must be a number from 1 to 86400000: "500ms" stops before the end and is
  // rejected. Bad values select the default instead of being clamped.
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || ms <= 0 || ms > kMaxTimeoutMs)
    return kDefaultRequestTimeoutMs;
  return ms;
}

int64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

void holdReply(uint32_t holdUs, int64_t sentNs) {
  if (holdUs == 0) return;
  // The deadline runs from sentNs, which must be a monoNs reading, so time already spent on the
  // request counts towards the hold. If it has passed, neither wait below delays the caller.
  const int64_t until = sentNs + static_cast<int64_t>(holdUs) * kNsPerUs;
  if (holdUs > kHoldSpinMaxUs) {
    timespec ts{static_cast<time_t>(until / kNsPerSec), static_cast<long>(until % kNsPerSec)};
    // The absolute deadline lets an interrupted sleep restart with the same ts without lengthening
    // the hold.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return;
  }
  while (monoNs() < until) cpuRelax();
}

}  // namespace qelw
