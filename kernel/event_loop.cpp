// event_loop.cpp - epoll, timerfds and a wake eventfd.
#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "clock.h"

namespace qelk {

namespace {
// Timers wake the loop when due: the default slack (50 us) would make every deferred delay and
// paced card that much late.
constexpr unsigned long kTimerSlackNs = 1;
}  // namespace

EventLoop::EventLoop()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The slack belongs to the calling thread, so the loop should be constructed on the thread that
  // will run it.
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
  if (epoll_ && wakeFd_) {
    int fd = wakeFd_.get();
    add(fd, EPOLLIN, [this, fd](uint32_t) {
      uint64_t v;
      // The first read returns the counter and zeroes it, the next fails with EAGAIN and ends the
      // loop. Left undrained, the level-triggered fd would stay ready.
      while (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
      }
      stopped_ = true;
    });
  }
}

bool EventLoop::add(int fd, uint32_t events, Callback cb) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  // Registered with epoll first, so a refused fd leaves no entry; adding a watched fd again fails
  // and keeps its old callback.
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  watches_[fd] = std::make_shared<Callback>(std::move(cb));
  return true;
}

bool EventLoop::modify(int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::remove(int fd) {
  // Call this while fd is still open, since epoll cannot delete a closed one; an unwatched fd is
  // ignored.
  if (watches_.erase(fd) != 0) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::runOnce(int timeoutMs) {
  std::array<epoll_event, 64> evs{};
  // On failure, such as EINTR, n is -1 and no callback runs; run() simply waits again.
  int n = epoll_wait(epoll_.get(), evs.data(), static_cast<int>(evs.size()), timeoutMs);
  for (int i = 0; i < n; ++i) {
    // A callback may have removed (and a new fd reused) this watch: look it up afresh.
    auto it = watches_.find(evs[i].data.fd);
    if (it == watches_.end()) continue;
    // This copy keeps the callback alive while it runs, even if it removes its own watch.
    std::shared_ptr<Callback> cb = it->second;
    (*cb)(evs[i].events);
  }
}

void EventLoop::run() {
  while (!stopped_) runOnce(-1);
}

void EventLoop::wake() {
  uint64_t one = 1;
  ssize_t r = write(wakeFd_.get(), &one, sizeof one);
  (void)r;
}

Timer::Timer(EventLoop& loop, std::function<void()> fire)
    : loop_(loop), fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)), fire_(std::move(fire)) {
  if (!fd_) return;
  int fd = fd_.get();
  if (!loop_.add(fd, EPOLLIN, [this, fd](uint32_t) {
        uint64_t n = 0;
        // If the timer was re-armed or disarmed after epoll reported it, the non-blocking read
        // finds nothing and the callback is skipped.
        if (read(fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return;
        expirations_ = n;
        // Cleared before fire() so that a callback which re-arms the timer leaves armed_ true.
        if (!periodic_) armed_ = false;
        auto fire = fire_;  // the callback may destroy this timer
        fire();
      }))
    fd_.reset();
}

Timer::~Timer() {
  // The watch goes before the member fd_ closes, as remove() needs an open fd.
  if (fd_) loop_.remove(fd_.get());
}

static timespec toTimespec(int64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
  ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
  return ts;
}

void Timer::armAt(int64_t atNs) {
  if (!fd_) return;
  if (atNs < 1) atNs = 1;  // 0 would disarm
  itimerspec its{};
  its.it_value = toTimespec(atNs);
  periodic_ = false;
  armed_ = timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME, &its, nullptr) == 0;
}

void Timer::armPeriodic(int64_t periodNs) {
  if (!fd_) return;
  if (periodNs < 1) periodNs = 1;
  itimerspec its{};
  its.it_value = toTimespec(periodNs);
  its.it_interval = its.it_value;
  periodic_ = true;
  // Flags of 0 make the first expiry relative to now, unlike the absolute time in armAt.
  armed_ = timerfd_settime(fd_.get(), 0, &its, nullptr) == 0;
}

void Timer::disarm() {
  if (!fd_) return;
  itimerspec its{};
  // An all-zero value stops the timerfd and also drops expirations not yet read.
  timerfd_settime(fd_.get(), 0, &its, nullptr);
  armed_ = false;
  periodic_ = false;
}

}  // namespace qelk
