// kernel.h - the kernel host's state and request dispatch, independent of sockets.
//
// A Kernel owns everything the devices share: the resource registry, the bus, and the state of
// each object family (the command drivers' timers, interrupt objects and interval requests, the
// card device's cards), each of a type its family's file defines; a family sees the host only
// through HostContext (host_context.h).  A Client
// is one open device channel (one connection).  dispatch() validates and answers one request
// through the device table (devices.h); the connection layer (connection.cpp) moves requests
// and replies over the socket.
#ifndef QELK_KERNEL_H
#define QELK_KERNEL_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bus.h"
#include "call.h"
#include "event_loop.h"
#include "host_context.h"
#include "host_options.h"
#include "registry.h"

namespace qelk {

class Kernel final : public HostContext {
 public:
  Kernel(const Options& opts, EventLoop& loop);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  Client& addClient(pid_t pid, uid_t uid, std::string comm);
  // Drops a client with everything it holds.
  void removeClient(uint64_t id);
  Client* client(uint64_t id) override;
  // Opens the named device on a client: 0 or ERROR_FILE_NOT_FOUND.
  uint32_t open(Client& c, const char* name);
  // Validates and answers one request.
  Result dispatch(Client& c, const Request& rq);
  // The host's state as text for a person.
  std::string statusText(const std::string& dir) const;

  int64_t now() const override;
  const Options& options() const override { return opts_; }
  EventLoop& loop() override { return loop_; }
  Registry& registry() override { return registry_; }
  Bus& bus() override { return bus_; }

  // Port I/O on behalf of a client: false when another process holds the port exclusively.
  bool portAllowed(uint64_t clientId, uint32_t port) const override;
  // Re-arms the bus timer for the next interrupt a card may raise.
  void rescheduleBus();

  // The object families' state, each of a type its own file defines.
  DrvTimers& timers() override { return *timers_; }
  IntrObjects& interrupts() override { return *intrs_; }
  IntervalReqs& intervals() override { return *intervals_; }
  CardSlots& cardSlots() override { return *cardSlots_; }
  const CardSlots& cardSlots() const { return *cardSlots_; }

 private:
  void onIrq(int line, CardModel& card, uint32_t pulses);

  // Destroyed last: the families' objects go after the bus and the clients, as before.
  std::unique_ptr<DrvTimers> timers_;
  std::unique_ptr<IntrObjects> intrs_;
  std::unique_ptr<IntervalReqs> intervals_;
  std::unique_ptr<CardSlots> cardSlots_;
  Options opts_;
  EventLoop& loop_;
  Registry registry_;
  Bus bus_;
  std::map<uint64_t, Client> clients_;
  uint64_t lastClientId_ = 0;
  std::unique_ptr<Timer> busTimer_;
};

}  // namespace qelk

#endif
