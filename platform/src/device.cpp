// Devices: CreateFileA("\\.\NAME") opens a registered test device or, failing that, the kernel
// host's device; DeviceIoControl checks its arguments and runs one request at a time per handle.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "handles.h"
#include "host_device.h"
#include "qelw32.h"
#include "qelw32_wire.h"
#include "test_device.h"
#include "trace.h"

namespace qelw {
namespace {

// Turns a device path into a handle and carries control requests over it. CreateFileA obtains a
// Transport, wraps it in a Device and puts that in the handle table; DeviceIoControl finds the
// Device again and passes the request to its transport. The lookup's shared pointer keeps the
// Device alive during a call even if another thread closes the handle.
constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr double kNsPerUs = 1000.0;

// Only differences between two readings matter; 2 s and 500000 ns give 2000500.0.
double monotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / kNsPerUs;
}

// Counts the forks this process came out of.  A device belongs to the process that opened it:
// a forked child shares its connection, and a request of the child would act on the parent's
// card in the host (a close, a reset, writes the parent never made).
std::atomic<uint32_t> forkGeneration{0};
void onForkChild() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }
[[maybe_unused]] const bool forkWatched = pthread_atfork(nullptr, nullptr, onForkChild) == 0;

class Device : public Object {
 public:
  explicit Device(std::unique_ptr<Transport> t)
      : transport_(std::move(t)), generation_(forkGeneration.load(std::memory_order_relaxed)) {}

  bool call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    // Before the lock: another thread of the parent may have held it at the fork.  To the
    // child the connection is as good as broken, and it fails the same way.
    if (generation_ != forkGeneration.load(std::memory_order_relaxed)) {
      SetLastError(ERROR_BROKEN_PIPE);
      return false;
    }
    std::lock_guard<std::mutex> g(lock_);
    return transport_->call(code, in, inSize, out, outSize, returned);
  }

 private:
  std::mutex lock_;  // one request at a time on this handle
  std::unique_ptr<Transport> transport_;
  uint32_t generation_;  // forkGeneration of the process that opened it
};

}  // namespace
}  // namespace qelw

using namespace qelw;

extern "C" {

QELW32_API HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                                     DWORD disposition, DWORD flags, HANDLE) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string_view p(path);
  // Only devices exist here; the name travels in a fixed field of the open request.
  if (p.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The prefix is four characters: \\.\ABC leaves ABC, and the bare prefix leaves an empty name,
  // refused below.
  std::string_view name = p.substr(kDevicePrefix.size());
  if (name.empty() || name.size() > QELW_MAX_NAME - 1) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  bool found = false;
  std::unique_ptr<Transport> t = openTestDevice(name, access, share, disposition, flags, found);
  // A test device that was found but did not open leaves found true, so the host is not tried in
  // its place.
  if (!found) t = openHostDevice(name, access, share, disposition, flags);
  if (!t) {
    QELW_TRACE(kTraceDevice, "open %s failed: error %u", path, GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = insertHandle(std::make_shared<Device>(std::move(t)));
  if (!h) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  QELW_TRACE(kTraceDevice, "open %s: handle %p%s", path, h, found ? " (test device)" : "");
  SetLastError(ERROR_SUCCESS);
  return h;
}

QELW32_API BOOL WINAPI DeviceIoControl(HANDLE dev, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                       DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  DWORD ignored = 0;
  // Gives the code below a valid counter even when the caller passes null.
  DWORD* count = returned ? returned : &ignored;
  *count = 0;
  auto d = lookupHandle<Device>(dev);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A null buffer is accepted only with size zero.
  if (overlapped || inSize > QELW_MAX_DATA || outSize > QELW_MAX_DATA || (inSize && !in) ||
      (outSize && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!tracing(kTraceDevice)) return d->call(code, in, inSize, out, outSize, count) ? TRUE : FALSE;
  double start = monotonicUs();
  bool ok = d->call(code, in, inSize, out, outSize, count);
  double took = monotonicUs() - start;
  // Saved before tracing, which may change the last error, and put back afterwards.
  DWORD err = GetLastError();
  if (ok)
    traceLine(kTraceDevice, "handle %p code 0x%08X in %u out %u: ok, %u bytes, %.1f us", dev, code, inSize,
              outSize, *count, took);
  else
    traceLine(kTraceDevice, "handle %p code 0x%08X in %u out %u: error %u, %.1f us", dev, code, inSize,
              outSize, err, took);
  SetLastError(err);
  return ok ? TRUE : FALSE;
}

}  // extern "C"
