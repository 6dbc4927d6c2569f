// call.h - one request as a handler sees it: the client that sent it, the request, the result
// being built, and the host's services through a narrow context (host_context.h).
#ifndef QELK_CALL_H
#define QELK_CALL_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace qelk {

struct Device;

struct Client {
  uint64_t id = 0;
  pid_t pid = 0;
  uid_t uid = 0;
  std::string comm;                // program name when the connection was accepted
  const Device* device = nullptr;  // the device it opened; null until then
  int32_t timeSlice = 0;           // ms, Windows 95 time slice of this channel
};

// One decoded request.  fds[i] is the fd attached for handles[i].
struct Request {
  uint32_t code = 0;
  std::span<const uint8_t> in;
  uint32_t outLen = 0;
  std::span<const uint8_t> outInit;
  std::span<const uint32_t> handles;
  std::span<UniqueFd> fds;
};

struct Result {
  uint32_t error = 0;           // Win32 error, or QELW_NEED_HANDLES
  std::vector<uint8_t> out;
  std::vector<uint32_t> need;   // with QELW_NEED_HANDLES
  int64_t deferUntil = 0;       // non-zero: run `then` at this time, then reply
  int64_t holdUntil = 0;        // non-zero: the caller completes no sooner than this time
  std::function<void(Result&)> then;
};

class HostContext;

// The context of one handler: the request, its client and the result being built.
class Call {
 public:
  Call(HostContext& h, Client& c, const Request& rq, Result& rs) : host(h), client(c), rq_(rq), rs_(rs) {}

  // Reads the request block of type T as the device carries it; false (and the request
  // fails with ERROR_INVALID_PARAMETER) when its sizes are wrong.
  template <class T>
  bool take(T& block) {
    return takeBytes(&block, sizeof block, sizeof block);
  }
  // As take, but the output buffer may be up to outMax bytes (variable-length replies).
  bool takeBytes(void* block, uint32_t size, uint32_t outMax);
  template <class T>
  void give(const T& block) {
    giveBytes(&block, sizeof block);
  }
  void giveBytes(const void* p, size_t n);
  void fail(uint32_t error) { rs_.error = error; }
  bool failed() const { return rs_.error != 0; }
  uint32_t outLen() const { return rq_.outLen; }
  // The eventfd attached for handle h (ownership moves to the caller).  Without one the
  // request answers "needs handles"; a bad fd fails it.  Check needsHandles()/failed() after.
  UniqueFd event(uint32_t h);
  bool needsHandles() const { return !rs_.need.empty(); }
  // Replies now; the caller's call completes no sooner than atNs.
  void hold(int64_t atNs) { rs_.holdUntil = atNs; }
  // Completes the request at atNs with `then` instead of now.
  void defer(int64_t atNs, std::function<void(Result&)> then) {
    rs_.deferUntil = atNs;
    rs_.then = std::move(then);
  }

  HostContext& host;
  Client& client;

 private:
  const Request& rq_;
  Result& rs_;
};

using Handler = void (*)(Call&);
struct Command {
  uint32_t code;
  Handler fn;
};

// Signals an eventfd without ever blocking.
void signalEvent(const UniqueFd& fd);
// Whether a pulse count starting after `count` signals, with a count mask.
bool countMaskHit(uint32_t count, uint32_t pulses, uint32_t mask);

}  // namespace qelk

#endif
