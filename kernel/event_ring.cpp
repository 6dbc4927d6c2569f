// event_ring.cpp - a ring that a client's flags and counter cannot turn into a wait.
#include "event_ring.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace qelk {

namespace {

constexpr uint64_t kRing = 1;
// Periodic, not one-shot: a signal that fired before the write began would leave the write
// blocked, the next one cuts it.  Long beside a ring, so that a signal left pending after the
// disarm is rare (it would only wake an epoll_wait early).
constexpr long kCutEveryNs = 10'000'000;

void onCut(int) {}

// A timer that signals only the thread that made it; the handler is installed without
// SA_RESTART so the signal ends a blocked write with EINTR.
class CutTimer {
 public:
  CutTimer() {
    static std::once_flag installed;
    std::call_once(installed, [] {
      struct sigaction sa{};
      sa.sa_handler = onCut;
      sigemptyset(&sa.sa_mask);
      sigaction(SIGRTMIN, &sa, nullptr);
    });
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    sigevent sev{};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = SIGRTMIN;
    sev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    ok_ = timer_create(CLOCK_MONOTONIC, &sev, &id_) == 0;
  }
  ~CutTimer() {
    if (ok_) timer_delete(id_);
  }
  CutTimer(const CutTimer&) = delete;
  CutTimer& operator=(const CutTimer&) = delete;
  bool ok() const { return ok_; }
  void arm(bool on) {
    itimerspec its{};
    if (on) its.it_value = its.it_interval = timespec{0, kCutEveryNs};
    timer_settime(id_, 0, &its, nullptr);
  }

 private:
  timer_t id_{};
  bool ok_ = false;
};

}  // namespace

bool ringEventFd(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || (fl & O_NONBLOCK) == 0) return false;
  thread_local CutTimer cut;
  if (!cut.ok()) return false;
  cut.arm(true);
  ssize_t n = write(fd, &kRing, sizeof kRing);
  int err = errno;
  cut.arm(false);
  return n == static_cast<ssize_t>(sizeof kRing) || (n < 0 && err == EAGAIN);
}

}  // namespace qelk
