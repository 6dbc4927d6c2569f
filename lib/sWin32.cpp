// Platform probe, priority helpers and the device path shared by both channel kinds.
#include "sWin32.h"

#include <cstring>

namespace {

// Sets the process class, then the thread priority; the class stays when the thread call fails.
int setPriority(DWORD priorityClass, int threadPriority) {
  if (SetPriorityClass(GetCurrentProcess(), priorityClass) != TRUE) return S_WIN32_FAIL;
  if (SetThreadPriority(GetCurrentThread(), threadPriority) != TRUE) return S_WIN32_FAIL;
  return S_WIN32_OK;
}

}  // namespace

extern "C" {

int sWin32IsNT(void) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = S_WIN32_OSVERSIONINFO_SIZE;
  if (GetVersionExA(&info) != TRUE) return S_WIN32_FAMILY_UNKNOWN;
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS:
      return S_WIN32_FAMILY_95;
    case VER_PLATFORM_WIN32_NT:
      return S_WIN32_FAMILY_NT;
    default:
      return S_WIN32_FAMILY_UNKNOWN;
  }
}

int sWin32GoRealTimePriority(void) {
  return setPriority(REALTIME_PRIORITY_CLASS, THREAD_PRIORITY_TIME_CRITICAL);
}

int sWin32GoHighPriority(void) {
  return setPriority(HIGH_PRIORITY_CLASS, THREAD_PRIORITY_TIME_CRITICAL);
}

int sWin32GoNormalPriority(void) {
  return setPriority(NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL);
}

int _sWin32DevicePath(const char* name, char path[S_WIN32_DEVICE_PATH_SIZE]) {
  constexpr size_t prefixLen = sizeof(S_WIN32_DEVICE_PREFIX) - 1;
  constexpr size_t nameMax = S_WIN32_DEVICE_PATH_SIZE - prefixLen - 1;
  static_assert(nameMax == 35, "device names of up to 35 characters");
  if (name == nullptr) return 0;
  const size_t len = std::strlen(name);
  if (len > nameMax) return 0;
  std::memcpy(path, S_WIN32_DEVICE_PREFIX, prefixLen);
  std::memcpy(path + prefixLen, name, len + 1);
  return 1;
}

}  // extern "C"
