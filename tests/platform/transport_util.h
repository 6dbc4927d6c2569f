// transport_util.h - helpers of the transport tests: a private host with the platform pointed
// at it, the transport setting, and the requests the tests send.
#ifndef QELT_TRANSPORT_UTIL_H
#define QELT_TRANSPORT_UTIL_H

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host_launcher.h"
#include "host_process_util.h"
#include "process_cpu.h"
#include "protocol.h"
#include "qelw32.h"

namespace qelk::fastpath {

inline constexpr char kTransportVar[] = "QEL_TRANSPORT";
inline constexpr char kShm[] = "shm";
inline constexpr char kSocket[] = "socket";
inline constexpr char kSlotMapName[] = "memfd:qel-slot";
inline constexpr uint32_t kEmptyPort = 0x200;  // no card there: the bus reads all ones
inline constexpr uint32_t kEmptyBus = 0xFFFF;

using qeltest::processCpuNs;
using qeltest::ScopedEnv;

// A private host process with the platform of this process pointed at it.
class PlatformHost {
 public:
  PlatformHost() : host_({}, {.exportEnv = true}) { EXPECT_TRUE(host_.ready()) << host_.error(); }
  pid_t pid() const { return host_.pid(); }
  const std::string& dir() const { return host_.dir(); }

 private:
  qeltest::HostLauncher host_;
};

inline HANDLE openDevice(const char* name) {
  return CreateFileA((std::string("\\\\.\\") + name).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// NT style: the block is the input and the output buffer.
template <class T>
BOOL ntd(HANDLE h, uint32_t code, T& blk) {
  DWORD n = 0;
  return DeviceIoControl(h, code, &blk, sizeof blk, &blk, sizeof blk, &n, nullptr);
}

// How a call made on a thread of its own ended.
struct CallResult {
  BOOL ok;
  DWORD error;
};

// Makes call() (a BOOL-returning platform call) on a detached thread: a call that hangs leaves
// the thread behind and the test fails on its wait instead of hanging with it.
template <class Call>
std::future<CallResult> callAside(Call call) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  std::future<CallResult> done = promise->get_future();
  std::thread([call, promise] {
    BOOL ok = call();
    promise->set_value({ok, ok ? ERROR_SUCCESS : GetLastError()});
  }).detach();
  return done;
}

// Shared slots this process has mapped (one per device on the fast path).
inline int slotMappings() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.find(kSlotMapName) != std::string::npos) ++n;
  return n;
}

}  // namespace qelk::fastpath

#endif
