// The reason of the last failed open, per thread, and the calls that hand it to a program.
#include "failure_reason.h"

#include <cstring>

#include "qelw32.h"

namespace qelw {
namespace {
thread_local std::string reason;
thread_local uint64_t noted = 0;
}  // namespace

void noteFailure(std::string text) {
  reason = std::move(text);
  ++noted;
}

uint64_t failureCount() { return noted; }

}  // namespace qelw

extern "C" {

QELW32_API DWORD WINAPI QelGetFailureReason(LPSTR buffer, DWORD size) {
  const std::string& r = qelw::reason;
  if (buffer && size > 0) {
    size_t n = r.size() < size - 1 ? r.size() : size - 1;
    std::memcpy(buffer, r.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<DWORD>(r.size());
}

QELW32_API void WINAPI QelClearFailureReason(void) { qelw::reason.clear(); }

}  // extern "C"
