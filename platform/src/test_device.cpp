// The test-device hook: named in-process devices answering DeviceIoControl through a handler.
// Open handles keep their device's registration; after QelUnregisterTestDevice their requests
// fail, and unregistering waits for a request in progress, so the handler's context may be
// freed as soon as it returns.
#include "test_device.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "qelw32_test.h"
#include "qelw32_wire.h"

namespace qelw {
namespace {

// Keeps a map from upper-cased names to shared registration records. Opening looks a record up and
// hands the transport its own reference, so later requests go straight to the handler without the
// map. The registry mutex guards the map alone and is released before a hook or handler runs; each
// record's shared mutex guards its live flag. Unregistering removes the name first, then clears
// the flag under that second lock.
struct Registration {
  QelTestDeviceHandler handler;
  QelTestDeviceOpen onOpen;
  void* ctx;
  std::shared_mutex use;  // shared by requests, exclusive to unregister
  bool live = true;
};

struct Registry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Registration>> devices;
};

// Allocated once and never deleted, so code running during static destruction can still use it.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The unsigned char parameter matters: toupper is undefined for negative values other than EOF,
// which a plain char could give.
std::string keyOf(std::string_view name) {
  std::string k(name);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::toupper(c); });
  return k;
}

// Runs fn; when it failed without saying why, the error is fallback.
template <class Fn>
bool withDefaultError(DWORD fallback, Fn fn) {
  // Cleared first, so an error left by an earlier call is not mistaken for fn's own reason.
  SetLastError(ERROR_SUCCESS);
  if (fn()) return true;
  if (GetLastError() == ERROR_SUCCESS) SetLastError(fallback);
  return false;
}

class TestTransport : public Transport {
 public:
  explicit TestTransport(std::shared_ptr<Registration> reg) : reg_(std::move(reg)) {}

  bool call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
            DWORD* returned) override {
    // Held across the handler, so a handler must not unregister its own device: that would wait
    // for the lock this thread already holds.
    std::shared_lock<std::shared_mutex> g(reg_->use);
    if (!reg_->live) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    DWORD count = 0;
    bool ok = withDefaultError(ERROR_GEN_FAILURE, [&] {
      return reg_->handler(reg_->ctx, code, in, inSize, out, outSize, &count) != FALSE;
    });
    if (ok && count > outSize) {  // a handler cannot have written more than the buffer
      SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    *returned = ok ? count : 0;
    return ok;
  }

 private:
  std::shared_ptr<Registration> reg_;
};

}  // namespace

std::unique_ptr<Transport> openTestDevice(std::string_view name, DWORD access, DWORD share,
                                          DWORD disposition, DWORD flags, bool& found) {
  std::shared_ptr<Registration> reg;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.devices.find(keyOf(name));
    found = it != r.devices.end();
    if (!found) return nullptr;
    reg = it->second;
  }
  // Without a hook the open succeeds at once; a device unregistered since the lookup is then
  // noticed at the first call.
  if (reg->onOpen) {
    std::shared_lock<std::shared_mutex> g(reg->use);
    bool ok = reg->live && withDefaultError(ERROR_ACCESS_DENIED, [&] {
                return reg->onOpen(reg->ctx, access, share, disposition, flags) != FALSE;
              });
    if (!ok) {
      // A dead registration skips the hook and withDefaultError with it, so no error has been set
      // yet.
      if (!reg->live) SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
  }
  return std::make_unique<TestTransport>(std::move(reg));
}

}  // namespace qelw

using namespace qelw;

extern "C" {

QELW32_API BOOL QelRegisterTestDevice(LPCSTR name, QelTestDeviceHandler handler,
                                      QelTestDeviceOpen onOpen, void* ctx) {
  if (!name || !*name || !handler || std::string_view(name).size() >= QELW_MAX_NAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto reg = std::make_shared<Registration>();
  reg->handler = handler;
  reg->onOpen = onOpen;
  reg->ctx = ctx;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  // emplace leaves an existing entry alone: after "Dev", registering "DEV" meets the same key and
  // is refused.
  if (!r.devices.emplace(keyOf(name), std::move(reg)).second) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return TRUE;
}

QELW32_API BOOL QelUnregisterTestDevice(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<Registration> reg;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.devices.find(keyOf(name));
    if (it == r.devices.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    reg = std::move(it->second);
    r.devices.erase(it);
  }
  // Taken after the registry lock is released, so other devices stay usable during the wait. The
  // local reg keeps the mutex alive after the erase.
  std::unique_lock<std::shared_mutex> g(reg->use);
  reg->live = false;
  return TRUE;
}

}  // extern "C"
