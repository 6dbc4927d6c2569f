// kernel.h - the kernel host's state and request dispatch, independent of sockets.
//
// A Kernel owns everything the devices share: the resource registry, the simulated bus, and
// the state of each object family (the command drivers' timers, interrupt objects and interval
// requests, the card device's cards); each family's requests live in its own file.  A Client
// is one open device channel (one connection).  dispatch() validates and answers one request
// through the device table (devices.h); the connection layer (connection.cpp) moves requests
// and replies over the socket.
#ifndef QELK_KERNEL_H
#define QELK_KERNEL_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bus.h"
#include "card_slots.h"
#include "drv_interrupts.h"
#include "drv_time.h"
#include "drv_timers.h"
#include "event_loop.h"
#include "host_options.h"
#include "owned_objects.h"
#include "protocol.h"
#include "registry.h"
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

class Kernel;

// The context of one handler: the request, its client and the result being built.
class Call {
 public:
  Call(Kernel& k, Client& c, const Request& rq, Result& rs) : kernel(k), client(c), rq_(rq), rs_(rs) {}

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

  Kernel& kernel;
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

class Kernel {
 public:
  Kernel(const Options& opts, EventLoop& loop);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  Client& addClient(pid_t pid, uid_t uid, std::string comm);
  // Drops a client with everything it holds.
  void removeClient(uint64_t id);
  Client* client(uint64_t id);
  // Opens the named device on a client: 0 or ERROR_FILE_NOT_FOUND.
  uint32_t open(Client& c, const char* name);
  // Validates and answers one request.
  Result dispatch(Client& c, const Request& rq);
  // The host's state as text for a person.
  std::string statusText(const std::string& dir) const;

  int64_t now() const;
  const Options& options() const { return opts_; }
  EventLoop& loop() { return loop_; }
  Registry& registry() { return registry_; }
  Bus& bus() { return bus_; }

  // Port I/O on behalf of a client: false when another process holds the port exclusively.
  bool portAllowed(uint64_t clientId, uint32_t port) const;
  // Signals an eventfd without ever blocking.
  static void signal(const UniqueFd& fd);
  // Re-arms the bus timer for the next interrupt a card may raise.
  void rescheduleBus();

  // The object families' state, each used by its own requests: timers (drv_timers.cpp),
  // interrupt objects (drv_interrupts.cpp), interval requests (drv_time.cpp), cards
  // (card_device_server.cpp).
  OwnedObjects<DrvTimer>& timers() { return timers_; }
  const OwnedObjects<DrvTimer>& timers() const { return timers_; }
  OwnedObjects<IntrObj>& interrupts() { return intrs_; }
  const OwnedObjects<IntrObj>& interrupts() const { return intrs_; }
  OwnedObjects<IntervalReq>& intervals() { return intervals_; }
  const OwnedObjects<IntervalReq>& intervals() const { return intervals_; }
  CardSlots& cardSlots() { return cardSlots_; }
  const CardSlots& cardSlots() const { return cardSlots_; }

 private:
  void onIrq(int line, CardModel& card, uint32_t pulses);

  // Destroyed last: the families' objects go after the bus and the clients, as before.
  OwnedObjects<DrvTimer> timers_;
  OwnedObjects<IntrObj> intrs_;
  OwnedObjects<IntervalReq> intervals_;
  CardSlots cardSlots_;
  Options opts_;
  EventLoop& loop_;
  Registry registry_;
  Bus bus_;
  std::map<uint64_t, Client> clients_;
  uint64_t lastClientId_ = 0;
  std::unique_ptr<Timer> busTimer_;
};

// Whether a pulse count starting after `count` signals, with a count mask.
bool countMaskHit(uint32_t count, uint32_t pulses, uint32_t mask);

}  // namespace qelk

#endif
