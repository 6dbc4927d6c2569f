// Events on non-semaphore eventfds.  SetEvent adds 1; an auto-reset wait polls and then reads
// the count to zero without blocking, so one signal releases one waiter, signals given while
// the event is set collapse into one, and a waiter that loses the read to another waits on.
// A manual-reset event is waited for without reading; ResetEvent drains it.
#include "event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "event_name.h"
#include "family.h"

namespace qelw {
namespace {

constexpr uint64_t kSignal = 1;
constexpr int64_t kMsPerSec = 1000;
constexpr int64_t kNsPerMs = 1000000;
// OpenVxDHandle values: odd and above every handle-table value, so the two never meet.
constexpr uint32_t kVxdFirst = 0x40000001u;
constexpr uint32_t kVxdStep = 2;

// Values OpenVxDHandle handed out, each for one event.
struct VxdTable {
  std::mutex lock;
  std::unordered_map<uint32_t, std::weak_ptr<Event>> byValue;
  std::unordered_map<const Event*, uint32_t> byEvent;
  uint32_t next = kVxdFirst;
};

VxdTable& vxdTable() {
  static VxdTable* t = new VxdTable;
  return *t;
}

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kMsPerSec + ts.tv_nsec / kNsPerMs;
}

enum class Poll { ready, timeout, failed, hostGone };

// Blocks until fd is readable, the host behind hostFd (a pidfd, -1: none) has ended, or the
// deadline passes (timeout INFINITE: no limit).  A signal already given wins over the end.
Poll pollReadable(int fd, int hostFd, DWORD timeout, int64_t deadline) {
  for (;;) {
    int wait = -1;
    if (timeout != INFINITE) {
      int64_t left = std::max<int64_t>(deadline - nowMs(), 0);
      wait = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    std::array<pollfd, 2> p{{{fd, POLLIN, 0}, {hostFd, POLLIN, 0}}};
    int n = poll(p.data(), hostFd >= 0 ? 2 : 1, wait);
    if (n > 0 && (p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) return Poll::ready;
    if (n > 0) return Poll::hostGone;
    if (n == 0) {
      if (timeout != INFINITE && nowMs() >= deadline) return Poll::timeout;
      continue;  // a slice of a very long wait ended
    }
    if (errno != EINTR) return Poll::failed;
  }
}

}  // namespace

std::shared_ptr<Event> eventFromValue(uint32_t value) {
  if (auto ev = lookupHandle<Event>(handleFromValue(value))) return ev;
  if (windowsFamily() != Family::win95) return nullptr;
  VxdTable& t = vxdTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byValue.find(value);
  return it == t.byValue.end() ? nullptr : it->second.lock();
}

}  // namespace qelw

using namespace qelw;

extern "C" {

QELW32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                                      LPCSTR name) {
  EventName reservation;
  if (name && *name) {
    DWORD err = ERROR_SUCCESS;
    reservation = reserveEventName(name, err);
    if (!reservation) {
      SetLastError(err);
      return nullptr;
    }
  }
  UniqueFd efd(eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!efd) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  HANDLE h = insertHandle(std::make_shared<Event>(std::move(efd), std::move(reservation),
                                                  manualReset != FALSE));
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

QELW32_API BOOL WINAPI SetEvent(HANDLE event) {
  auto ev = lookupHandle<Event>(event);
  if (!ev) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  uint64_t one = kSignal;
  // EAGAIN: the count is at its limit, which is signalled all the same.
  if (write(ev->fd(), &one, sizeof one) != sizeof one && errno != EAGAIN) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

QELW32_API BOOL WINAPI ResetEvent(HANDLE event) {
  auto ev = lookupHandle<Event>(event);
  if (!ev) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  uint64_t count;
  if (read(ev->fd(), &count, sizeof count) != sizeof count && errno != EAGAIN) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

QELW32_API DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  auto ev = lookupHandle<Event>(h);
  if (!ev) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  int64_t deadline = nowMs() + milliseconds;
  const std::shared_ptr<const UniqueFd> host = ev->host();
  for (;;) {
    Poll p = pollReadable(ev->fd(), host ? host->get() : -1, milliseconds, deadline);
    if (p == Poll::timeout) return WAIT_TIMEOUT;
    if (p == Poll::hostGone) {
      SetLastError(ERROR_BROKEN_PIPE);  // what the host's requests fail with now
      return WAIT_FAILED;
    }
    if (p == Poll::failed) {
      SetLastError(ERROR_GEN_FAILURE);
      return WAIT_FAILED;
    }
    if (ev->manualReset()) return WAIT_OBJECT_0;
    uint64_t count;
    if (read(ev->fd(), &count, sizeof count) == sizeof count) return WAIT_OBJECT_0;
    if (errno != EAGAIN && errno != EINTR) {
      SetLastError(ERROR_GEN_FAILURE);
      return WAIT_FAILED;
    }
    // Another waiter took the signal: wait on for the time that is left.
  }
}

// The value a kernel-side driver of the 95 family names this event by; 0 for a non-event.
QELW32_API DWORD WINAPI OpenVxDHandle(HANDLE event) {
  auto ev = lookupHandle<Event>(event);
  if (!ev) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  VxdTable& t = vxdTable();
  std::lock_guard<std::mutex> g(t.lock);
  if (auto it = t.byEvent.find(ev.get()); it != t.byEvent.end()) {
    auto known = t.byValue.find(it->second);
    if (known != t.byValue.end() && known->second.lock() == ev) return it->second;
  }
  // Forget values of events that are gone, so the tables do not grow without bound.
  std::erase_if(t.byValue, [&](const auto& kv) {
    if (!kv.second.expired()) return false;
    std::erase_if(t.byEvent, [&](const auto& e) { return e.second == kv.first; });
    return true;
  });
  uint32_t value = t.next;
  t.next = t.next + kVxdStep < kVxdFirst ? kVxdFirst : t.next + kVxdStep;
  t.byValue[value] = ev;
  t.byEvent[ev.get()] = value;
  return value;
}

}  // extern "C"
