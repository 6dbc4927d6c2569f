// Event records: an automatically resetting platform event, optionally under a system name.
#include "mEvent.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "sWin32.h"

namespace {

// "OpenVxDHandle" of the platform: one 32-bit handle in, one 32-bit value out.
using OpenVxDHandleProc = DWORD(WINAPI*)(HANDLE);
constexpr const char* kKernelModule = "KERNEL32.DLL";
constexpr const char* kOpenVxDHandle = "OpenVxDHandle";

// Writes "QEL$" and at most 19 characters of name into eventName.
void formEventName(const char* name, char (&eventName)[M_EVENT_NAME_SIZE]) {
  constexpr size_t prefixLen = sizeof(M_EVENT_PREFIX) - 1;
  static_assert(prefixLen + M_EVENT_NAME_MAX + 1 == M_EVENT_NAME_SIZE, "event name buffer");
  const size_t n = std::min<size_t>(std::strlen(name), M_EVENT_NAME_MAX);
  std::memcpy(eventName, M_EVENT_PREFIX, prefixLen);
  std::memcpy(eventName + prefixLen, name, n);
  eventName[prefixLen + n] = '\0';
}

}  // namespace

extern "C" {

int mInitEvent(const char* name, EventInfo* hEvent) {
  // The header goes in first: a failed creation leaves a valid record without an event.
  std::memset(hEvent, 0, sizeof *hEvent);
  hEvent->ver = M_OBJ_VERSION;
  hEvent->mark = M_MARK_EVENT;
  hEvent->name = name;

  HANDLE h = nullptr;
  if (name == nullptr) {
    h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  } else {
    formEventName(name, hEvent->eventName);
    SetLastError(ERROR_SUCCESS);
    h = CreateEventA(nullptr, FALSE, FALSE, hEvent->eventName);
    // A name is never shared with an event some other holder created first.
    if (h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      h = nullptr;
    }
  }
  if (h == nullptr) return M_ERR_OPEN;
  hEvent->hEvent = h;
#if !defined(QEL_CARD_MODULE) || !QEL_CARD_MODULE
  if (sWin32IsNT() == S_WIN32_FAMILY_95) hEvent->hVxdEvent = _mGetVxdHandle(h);
#endif
  return M_OK;
}

int mEndEvent(EventInfo* hEvent) {
  if (const int rc = _mObjCheck(hEvent, M_MARK_EVENT); rc != M_OK) return rc;
  if (hEvent->hEvent == nullptr) return M_ERR_NO_RESOURCE;
  CloseHandle(hEvent->hEvent);
  std::memset(hEvent, 0, sizeof *hEvent);
  return M_OK;
}

int mCreateEvent(const char* name, EventInfo** hEvent_) {
  std::unique_ptr<EventInfo> rec;
  try {
    rec = std::make_unique<EventInfo>();
  } catch (const std::bad_alloc&) {
    return M_ERR_NO_MEMORY;
  }
  if (mInitEvent(name, rec.get()) != M_OK) return M_ERR_INIT;
  *hEvent_ = rec.release();
  return M_OK;
}

int mDeleteEvent(EventInfo* hEvent) {
  if (const int rc = _mObjCheck(hEvent, M_MARK_EVENT); rc != M_OK) return rc;
  if (mEndEvent(hEvent) != M_OK) return M_ERR_END;
  std::unique_ptr<EventInfo> owned(hEvent);  // made by mCreateEvent; freed here
  return M_OK;
}

int mEventReset(EventInfo* hEvent) {
  if (const int rc = _mObjCheck(hEvent, M_MARK_EVENT); rc != M_OK) return rc;
  return ResetEvent(hEvent->hEvent) == TRUE ? M_OK : M_ERR_FAIL;
}

int mEventSet(EventInfo* hEvent) {
  if (const int rc = _mObjCheck(hEvent, M_MARK_EVENT); rc != M_OK) return rc;
  return SetEvent(hEvent->hEvent) == TRUE ? M_OK : M_ERR_FAIL;
}

int mEventWait(EventInfo* hEvent, int timeOut) {
  if (const int rc = _mObjCheck(hEvent, M_MARK_EVENT); rc != M_OK) return rc;
  switch (WaitForSingleObject(hEvent->hEvent, static_cast<DWORD>(timeOut))) {
    case WAIT_OBJECT_0:
      return M_OK;
    case WAIT_TIMEOUT:
      return M_ERR_TIMEOUT;
    default:  // abandoned, failed
      return M_ERR_FAIL;
  }
}

int mEventGetWinHandle(EventInfo* hEvent, void** h_) {
  if (const int rc = _mObjCheck(hEvent, M_MARK_EVENT); rc != M_OK) return rc;
  *h_ = hEvent->hEvent;
  return M_OK;
}

uint32_t _mGetVxdHandle(HANDLE hEvt) {
  // Looked up at every call, and only among the modules already loaded.
  HMODULE kernel = GetModuleHandleA(kKernelModule);
  if (kernel == nullptr) return 0;
  FARPROC entry = GetProcAddress(kernel, kOpenVxDHandle);
  if (entry == nullptr) return 0;
  return reinterpret_cast<OpenVxDHandleProc>(reinterpret_cast<void (*)(void)>(entry))(hEvt);
}

}  // extern "C"
