// The shared-slot transport.  A request is written into the slot and handed over with the
// state word; the reply is awaited spinning while that pays (the host can run beside us and has
// lately answered within the budget), else sleeping on the reply bell and the socket together,
// so a dead host gives an error at once, a stopped one after the request bound, and a waiting
// client burns nothing.
#include "shm_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "qelw32_spin.h"
#include "request_timing.h"

namespace qelw {
namespace {

constexpr char kSlotName[] = "qel-slot";
constexpr unsigned kSlotSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr int64_t kSpinCapNs = 50'000;     // never spin longer for a reply
constexpr int64_t kSpinFloorNs = 30'000;  // nor shorter, once spinning at all: a miss costs more
constexpr unsigned kSpinsPerClockRead = 64;
constexpr unsigned kCallsPerAffinityCheck = 4096;  // CPUs may be reassigned while we run
constexpr uint32_t kSleeping = 1;
constexpr uint32_t kAwake = 0;
constexpr uint64_t kRing = 1;
constexpr int64_t kNsPerMs = 1'000'000;
constexpr long kNsPerSec = 1'000'000'000;

// This thread's calls, on every slot: a burst of calls often goes to more than one device (a
// trigger to the card, then reads), and the host serves all of them in one spin.
struct ThreadCalls {
  int64_t lastReplyNs = 0;
  // How soon the call after a spin for a host we rang came.  Only a burst that goes on after
  // such a spin teaches the host to stay awake; after the last call of a short exchange (the
  // two of a paced read) the spin merely costs the wait, so it is left off until bursts go on
  // again (seen by the probes).
  SpinBudget goesOn{kHostSpinCapNs, 1};
  bool judging = false;  // the last call spun for a host it rang
  CpuCrowding crowding;
};
thread_local ThreadCalls tCalls;

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

pid_t peerPid(int sock) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
}

class ShmTransport : public Transport {
 public:
  ShmTransport(std::unique_ptr<SocketTransport> sock, QelwShmSlot* slot, UniqueFd doorbell, UniqueFd replyBell)
      : sock_(std::move(sock)),
        slot_(slot),
        doorbell_(std::move(doorbell)),
        replyBell_(std::move(replyBell)),
        hostPid_(peerPid(sock_->fd())),
        together_(canRunWith(hostPid_)) {}
  ~ShmTransport() override { munmap(slot_, sizeof *slot_); }
  ShmTransport(const ShmTransport&) = delete;
  ShmTransport& operator=(const ShmTransport&) = delete;

  bool call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
            DWORD* returned) override {
    *returned = 0;
    if (broken_ || sock_->broken()) {
      SetLastError(ERROR_BROKEN_PIPE);
      return false;
    }
    if (++callCount_ % kCallsPerAffinityCheck == 0) together_ = canRunWith(hostPid_);
    const QelwRequest req = makeRequest(code, inSize, outSize);
    if (inSize) std::memcpy(slot_->data, in, inSize);
    if (req.outInit) std::memcpy(slot_->data + inSize, out, req.outInit);
    std::memcpy(&slot_->head.request, &req, sizeof req);
    const int64_t sent = monoNs();
    word(slot_->state).store(QELW_SHM_REQUEST, std::memory_order_seq_cst);
    // Read after the state store (seq_cst on both sides): a host about to sleep either sees
    // the request or has its flag seen here.
    const bool hostAsleep = word(slot_->hostSleeps).load(std::memory_order_seq_cst) != kAwake;
    if (hostAsleep) ring();
    if (!awaitReply(sent, hostAsleep)) return false;

    QelwReply rep;
    std::memcpy(&rep, &slot_->head.reply, sizeof rep);
    if (rep.magic != QELW_MAGIC) return fail(ERROR_GEN_FAILURE);
    if (rep.error == QELW_NEED_HANDLES) {
      // Handles travel only on the socket: the same request goes there with their fds.
      if (rep.needCnt > QELW_MAX_HANDLES) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
      }
      std::array<uint32_t, QELW_MAX_HANDLES> need{};
      std::memcpy(need.data(), rep.need, sizeof(uint32_t) * rep.needCnt);
      return sock_->callWithHandles(code, in, inSize, out, outSize, returned,
                                    std::span<const uint32_t>(need.data(), rep.needCnt));
    }
    if (rep.error != ERROR_SUCCESS) {
      SetLastError(rep.error);
      return false;
    }
    if (rep.outLen > outSize) {
      SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    if (rep.outLen) std::memcpy(out, slot_->data, rep.outLen);
    *returned = rep.outLen;
    if (rep.holdUs) holdReply(rep.holdUs, monoNs());
    return true;
  }

 private:
  void ring() {
    ssize_t r = write(doorbell_.get(), &kRing, sizeof kRing);
    (void)r;  // a full counter still wakes the host
  }

  // Waits for state REPLY; false with the error set when the host is gone or out of time.
  // No spinning for a host that cannot run beside us, nor on a machine with no CPU to spare.  A
  // sleeping host is spun for (on its own record of wake-ups) only within a burst of calls that
  // lately went on after such spins: there, once we answer its replies at once, the host learns
  // to stay awake for our next request, which no sleeping pair ever teaches it.
  bool awaitReply(int64_t sent, bool hostAsleep) {
    auto state = word(slot_->state);
    ThreadCalls& calls = tCalls;
    if (calls.judging) {
      calls.goesOn.record(sent - calls.lastReplyNs);
      calls.judging = false;
    }
    SpinBudget& spin = hostAsleep ? wakeSpin_ : spin_;
    bool worth = together_ && !calls.crowding.crowded(sent);
    if (worth && hostAsleep)
      worth = sent - calls.lastReplyNs <= kHostSpinCapNs && calls.goesOn.nextBudget() > 0;
    const int64_t budget = worth ? spin.nextBudget() : 0;
    calls.judging = hostAsleep && budget > 0;
    bool spun = false;
    if (budget > 0) {
      spun = true;
      const int64_t spinUntil = sent + budget;
      for (unsigned i = 1;; ++i) {
        uint32_t s = state.load(std::memory_order_acquire);
        if (s == QELW_SHM_REPLY) {
          calls.lastReplyNs = monoNs();
          spin.record(calls.lastReplyNs - sent);
          return true;
        }
        if (s == QELW_SHM_DEFERRED) {
          spun = false;  // a late answer by design says nothing of the host's speed
          // ... but spinning while a host we rang wakes only to say so bought nothing.
          if (calls.judging) {
            calls.goesOn.recordSlow();
            calls.judging = false;
          }
          break;
        }
        cpuRelax();
        if (i % kSpinsPerClockRead == 0 && monoNs() >= spinUntil) break;
      }
    }
    bool deferred = false;
    if (!sleepForReply(sent, deferred)) return false;
    calls.lastReplyNs = monoNs();
    // The reply came after the spin gave up: a miss, longer than the budget; the gap itself
    // holds our own wake-up.  Without a spin nothing was seen.
    if (spun && !deferred) spin.recordMiss(budget);
    return true;
  }

  // Sleeps on the reply bell and the socket until the reply, the host's end or the bound.
  bool sleepForReply(int64_t sent, bool& deferred) {
    auto state = word(slot_->state);
    auto sleeps = word(slot_->clientSleeps);
    int64_t deadline = sent + sock_->timeoutMs() * kNsPerMs;
    bool ok = true;
    for (;;) {
      sleeps.store(kSleeping, std::memory_order_seq_cst);
      uint32_t s = state.load(std::memory_order_seq_cst);
      if (s == QELW_SHM_REPLY) break;
      if (s == QELW_SHM_DEFERRED && !deferred) {
        deferred = true;
        deadline += static_cast<int64_t>(QELW_MAX_DEFER_MS) * kNsPerMs;
      }
      int64_t left = deadline - monoNs();
      if (left <= 0) {
        ok = fail(ERROR_SEM_TIMEOUT);
        break;
      }
      std::array<pollfd, 2> p{{{replyBell_.get(), POLLIN, 0}, {sock_->fd(), POLLIN | POLLRDHUP, 0}}};
      timespec ts{static_cast<time_t>(left / kNsPerSec), static_cast<long>(left % kNsPerSec)};
      int n = ppoll(p.data(), p.size(), &ts, nullptr);
      if (n < 0 && errno != EINTR) {
        ok = fail(ERROR_GEN_FAILURE);
        break;
      }
      if (p[0].revents & POLLIN) {
        uint64_t v;
        ssize_t r = read(replyBell_.get(), &v, sizeof v);  // a stale ring only costs a pass
        (void)r;
      }
      // The host sends nothing on the socket while a slot request is open: anything there,
      // or its end, means the host is gone or out of step.
      if (p[1].revents != 0 && state.load(std::memory_order_acquire) != QELW_SHM_REPLY) {
        ok = fail(ERROR_BROKEN_PIPE);
        break;
      }
    }
    sleeps.store(kAwake, std::memory_order_relaxed);
    return ok;
  }

  // The slot is out of step after a failure: the socket goes down with it.
  bool fail(DWORD err) {
    broken_ = true;
    sock_->markBroken();
    SetLastError(err);
    return false;
  }

  std::unique_ptr<SocketTransport> sock_;
  QelwShmSlot* slot_;
  UniqueFd doorbell_;
  UniqueFd replyBell_;
  pid_t hostPid_;
  bool together_;
  SpinBudget spin_{kSpinCapNs, kSpinFloorNs};      // answers of a host awake at the request
  SpinBudget wakeSpin_{kSpinCapNs, kSpinFloorNs};  // ... of a host that had to be rung awake
  unsigned callCount_ = 0;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<Transport> withShmSlot(std::unique_ptr<SocketTransport> sock) {
  UniqueFd mem(memfd_create(kSlotName, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  UniqueFd bell(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd replyBell(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The host maps the slot too: sealed, it can never shrink under the host's feet.
  if (!mem || !bell || !replyBell || ftruncate(mem.get(), sizeof(QelwShmSlot)) != 0 ||
      fcntl(mem.get(), F_ADD_SEALS, kSlotSeals) != 0)
    return sock;
  void* p = mmap(nullptr, sizeof(QelwShmSlot), PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(), 0);
  if (p == MAP_FAILED) return sock;
  DWORD err = sock->attachShm(mem.get(), bell.get(), replyBell.get());
  if (err != ERROR_SUCCESS) {
    munmap(p, sizeof(QelwShmSlot));
    if (sock->broken()) {
      SetLastError(err);
      return nullptr;
    }
    return sock;
  }
  return std::make_unique<ShmTransport>(std::move(sock), static_cast<QelwShmSlot*>(p),
                                        std::move(bell), std::move(replyBell));
}

}  // namespace qelw
