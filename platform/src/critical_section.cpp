// Critical sections: a recursive pthread mutex in CRITICAL_SECTION's opaque storage.
#include <pthread.h>

#include "qelw32.h"

// Enter, Leave and Delete each forward to one pthread call on the mutex inside the caller's own
// structure, so InitializeCriticalSection must run first and DeleteCriticalSection last, once no
// thread holds it.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "mutex fits a CRITICAL_SECTION");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "mutex alignment");

namespace {
pthread_mutex_t* mutexOf(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t*>(cs->opaque); }
}  // namespace

extern "C" {

QELW32_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A thread may enter a section it already owns; two Enters then need two Leaves before another
  // thread gets in.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutexOf(cs), &attr);
  pthread_mutexattr_destroy(&attr);
}

QELW32_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(mutexOf(cs)); }

QELW32_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(mutexOf(cs)); }

QELW32_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(mutexOf(cs)); }

}  // extern "C"
