// A module for the loader tests.  QELT_KIND 1: ordinals, a named entry and a DllMain that
// fails its attach when QELT_FAIL_ATTACH is set; 2: a DllMain that loads kind 1 itself and
// takes a critical section; 3: reports QELT_WHERE (which copy was found).
#include <dlfcn.h>

#include <cstdlib>

#include "qelw32.h"

namespace {

using RecordFn = void (*)(const char* module, DWORD reason);

// Tells the test program about a DllMain call, when the program offers the hook.
[[maybe_unused]] void record(const char* module, DWORD reason) {
  if (auto fn = reinterpret_cast<RecordFn>(dlsym(RTLD_DEFAULT, "qelt_record_dllmain")))
    fn(module, reason);
}

}  // namespace

#if QELT_KIND == 1
namespace {
constexpr int kFirst = 1001;
constexpr int kSecond = 1002;
int first() { return kFirst; }
int second() { return kSecond; }
}  // namespace
QEL_ORDINAL_TABLE(first, second);

extern "C" QELW32_API int qelt_named(void) { return kSecond; }

extern "C" QELW32_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  record("basic", reason);
  if (reason == DLL_PROCESS_ATTACH && std::getenv("QELT_FAIL_ATTACH")) return FALSE;
  return TRUE;
}
#elif QELT_KIND == 2
namespace {
HMODULE inner;
CRITICAL_SECTION lock;
}  // namespace
extern "C" QELW32_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  record("nested", reason);
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&lock);
    EnterCriticalSection(&lock);
    inner = LoadLibraryA("QELT_BASIC.DLL");
    LeaveCriticalSection(&lock);
    return inner != nullptr;
  }
  if (reason == DLL_PROCESS_DETACH) {
    FreeLibrary(inner);
    DeleteCriticalSection(&lock);
  }
  return TRUE;
}
#else
extern "C" QELW32_API int qelt_where(void) { return QELT_WHERE; }
#endif
