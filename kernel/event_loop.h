// event_loop.h - the host's one epoll loop: fds with callbacks, and timers on timerfds.
#ifndef QELK_EVENT_LOOP_H
#define QELK_EVENT_LOOP_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "unique_fd.h"

namespace qelk {

class EventLoop {
 public:
  using Callback = std::function<void(uint32_t events)>;

  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool ok() const { return static_cast<bool>(epoll_); }
  // Watches fd for events (EPOLLIN, ...); the callback may remove any watch, its own too.
  bool add(int fd, uint32_t events, Callback cb);
  bool modify(int fd, uint32_t events);
  void remove(int fd);
  // Waits up to timeoutMs (-1: forever) and runs the callbacks of ready fds.
  void runOnce(int timeoutMs);
  // Runs until stop(); stop() may be called from a callback or, via wake(), another thread.
  void run();
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  // Thread-safe: makes run() return.
  void wake();

 private:
  UniqueFd epoll_;
  UniqueFd wakeFd_;
  std::map<int, std::shared_ptr<Callback>> watches_;
  bool stopped_ = false;
};

// A one-shot timer on a timerfd, run by the loop.  Destroying it cancels it.
class Timer {
 public:
  Timer(EventLoop& loop, std::function<void()> fire);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  bool ok() const { return static_cast<bool>(fd_); }
  // Fires once at the absolute CLOCK_MONOTONIC time atNs (at once if it has passed).
  void armAt(int64_t atNs);
  // Fires every periodNs, the first time periodNs from now.
  void armPeriodic(int64_t periodNs);
  void disarm();
  bool armed() const { return armed_; }
  // Expirations since the last fire (read from the timerfd when the loop ran the callback).
  uint64_t lastExpirations() const { return expirations_; }

 private:
  EventLoop& loop_;
  UniqueFd fd_;
  std::function<void()> fire_;
  bool armed_ = false;
  bool periodic_ = false;
  uint64_t expirations_ = 0;
};

}  // namespace qelk

#endif
