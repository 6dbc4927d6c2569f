// The calling thread's last-error code.
#include "qelw32.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" {

QELW32_API DWORD WINAPI GetLastError(void) { return lastError; }

QELW32_API void WINAPI SetLastError(DWORD err) { lastError = err; }

}  // extern "C"
