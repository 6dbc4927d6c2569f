// host_context.h - the host as a family of requests sees it: its clock, options, event loop,
// registry, bus, clients and port rule, and each family's own objects (whose types the families'
// files define).  The Kernel implements it; a family includes this, never kernel.h.
#ifndef QELK_HOST_CONTEXT_H
#define QELK_HOST_CONTEXT_H

#include <cstdint>

namespace qelk {

class Bus;
class CardSlots;
class EventLoop;
class Registry;
struct Client;
struct DrvTimers;
struct IntervalReqs;
struct IntrObjects;
struct Options;

class HostContext {
 public:
  virtual int64_t now() const = 0;
  virtual const Options& options() const = 0;
  virtual EventLoop& loop() = 0;
  virtual Registry& registry() = 0;
  virtual Bus& bus() = 0;
  virtual Client* client(uint64_t id) = 0;
  // Port I/O on behalf of a client: false when another process holds the port exclusively.
  virtual bool portAllowed(uint64_t clientId, uint32_t port) const = 0;

  virtual DrvTimers& timers() = 0;           // drv_timers.h
  virtual IntrObjects& interrupts() = 0;     // drv_interrupts.h
  virtual IntervalReqs& intervals() = 0;     // drv_time.h
  virtual CardSlots& cardSlots() = 0;        // card_slots.h

 protected:
  ~HostContext() = default;
};

}  // namespace qelk

#endif
