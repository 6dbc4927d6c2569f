// event.h - events on eventfds, as the platform's other parts see them.
#ifndef QELW_EVENT_H
#define QELW_EVENT_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "event_name.h"
#include "handles.h"
#include "unique_fd.h"

namespace qelw {

class Event : public Object {
 public:
  Event(UniqueFd efd, EventName reservation, bool manualReset)
      : efd_(std::move(efd)), reservation_(std::move(reservation)), manualReset_(manualReset) {}

  int fd() const { return efd_.get(); }
  bool manualReset() const { return manualReset_; }
  // The host this event was last handed to (a pidfd of it, shared by all events handed to
  // it): a wait on the event fails once that host has ended, as its requests do.
  void handedTo(std::shared_ptr<const UniqueFd> hostPidfd) {
    std::lock_guard<std::mutex> g(hostLock_);
    host_ = std::move(hostPidfd);
  }
  std::shared_ptr<const UniqueFd> host() const {
    std::lock_guard<std::mutex> g(hostLock_);
    return host_;
  }

 private:
  mutable std::mutex hostLock_;
  std::shared_ptr<const UniqueFd> host_;
  UniqueFd efd_;
  EventName reservation_;  // holds the event's system name while the event lives
  bool manualReset_;
};

// The event behind a handle value, or behind a value OpenVxDHandle handed out (95 family).
std::shared_ptr<Event> eventFromValue(uint32_t value);

}  // namespace qelw

#endif
