// The process-wide handle table: slot i holds handle value (i + 1) * 4, like Win32's multiples
// of four, so a handle is never 0 or -1 and stays a small 32-bit number.
#include "handles.h"

#include <mutex>
#include <vector>

namespace qelw {
namespace {

constexpr uintptr_t kHandleStep = 4;
constexpr size_t kMaxHandles = 1u << 20;

struct Table {
  std::mutex lock;
  std::vector<std::shared_ptr<Object>> slots;
  std::vector<size_t> freeSlots;
};

Table& table() {
  // Never destroyed: handles may be closed from atexit handlers and late destructors.
  static Table* t = new Table;
  return *t;
}

bool slotOf(HANDLE h, size_t& slot) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v == 0 || v % kHandleStep != 0 || v / kHandleStep > kMaxHandles) return false;
  slot = v / kHandleStep - 1;
  return true;
}

}  // namespace

HANDLE insertHandle(std::shared_ptr<Object> obj) {
  if (!obj) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  size_t slot;
  if (!t.freeSlots.empty()) {
    slot = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else if (t.slots.size() < kMaxHandles) {
    slot = t.slots.size();
    t.slots.emplace_back();
  } else {
    return nullptr;
  }
  t.slots[slot] = std::move(obj);
  return reinterpret_cast<HANDLE>((slot + 1) * kHandleStep);
}

std::shared_ptr<Object> lookupObject(HANDLE h) {
  size_t slot;
  if (!slotOf(h, slot)) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (slot >= t.slots.size()) return nullptr;
  return t.slots[slot];
}

bool closeHandle(HANDLE h) {
  size_t slot;
  if (!slotOf(h, slot)) return false;
  std::shared_ptr<Object> victim;  // released outside the lock: its destructor may call us
  Table& t = table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (slot >= t.slots.size() || !t.slots[slot]) return false;
    victim = std::move(t.slots[slot]);
    t.freeSlots.push_back(slot);
  }
  return true;
}

}  // namespace qelw

namespace {
// GetCurrentProcess() and GetCurrentThread() values; closing them does nothing, as on Win32.
bool isPseudoHandle(HANDLE h) {
  auto v = reinterpret_cast<intptr_t>(h);
  return v == -1 || v == -2;
}
}  // namespace

extern "C" {

// Closes a handle of any kind.
QELW32_API BOOL WINAPI CloseHandle(HANDLE h) {
  if (isPseudoHandle(h)) return TRUE;
  if (!qelw::closeHandle(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
