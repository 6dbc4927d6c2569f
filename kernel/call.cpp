// call.cpp - a handler's view of its request: the request block, the reply, its events.
#include "call.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "devices.h"
#include "event_ring.h"
#include "fd_kind.h"
#include "qelw32.h"
#include "qelw32_wire.h"

namespace qelk {

bool Call::takeBytes(void* block, uint32_t size, uint32_t outMax) {
  // NT and the card device: the block is the input and the output buffer.  Windows 95: the
  // request has no input and carries the output buffer's content instead.
  const bool inOutput = client.device->blockInOutput;
  std::span<const uint8_t> src = inOutput ? rq_.outInit : rq_.in;
  bool ok = src.size() == size && rq_.outLen >= size && rq_.outLen <= outMax &&
            (!inOutput || rq_.in.empty());
  if (!ok) {
    fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  memcpy(block, src.data(), size);
  return true;
}

void Call::giveBytes(const void* p, size_t n) {
  n = std::min<size_t>(n, rq_.outLen);
  const auto* b = static_cast<const uint8_t*>(p);
  rs_.out.assign(b, b + n);
}

UniqueFd Call::event(uint32_t h) {
  for (size_t i = 0; i < rq_.handles.size() && i < rq_.fds.size(); ++i) {
    if (rq_.handles[i] != h || !rq_.fds[i]) continue;
    UniqueFd fd = std::move(rq_.fds[i]);
    if (!isEventFd(fd.get())) {
      fail(ERROR_INVALID_HANDLE);
      return {};
    }
    // Never block the host on a client's event, whatever the client did to its counter.
    int fl = fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ((fl & O_NONBLOCK) == 0 && fcntl(fd.get(), F_SETFL, fl | O_NONBLOCK) != 0)) {
      fail(ERROR_INVALID_HANDLE);
      return {};
    }
    return fd;
  }
  if (rs_.need.size() < QELW_MAX_HANDLES) rs_.need.push_back(h);
  return {};
}

void signalEvent(const UniqueFd& fd) {
  if (!fd) return;
  // Refused (the client made its event blocking): that event is not signalled, the host goes on.
  (void)ringEventFd(fd.get());
}

bool countMaskHit(uint32_t count, uint32_t pulses, uint32_t mask) {
  if (mask == 0) return pulses > 0;
  constexpr uint32_t kMaxScan = 1u << 16;
  if (pulses > kMaxScan) return true;
  for (uint32_t i = 1; i <= pulses; ++i)
    if (((count + i) & mask) == 0) return true;
  return false;
}

}  // namespace qelk
