// The shared-slot transport.  A request is written into the slot and handed over with the
// state word; the reply is awaited spinning briefly (a host that is awake answers within
// microseconds), then yielding, then sleeping on a futex whose time-out checks that the host
// still lives, so a dead host gives an error, never a hang, and a waiting client burns nothing.
#include "shm_transport.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace qelw {
namespace {

constexpr char kSlotName[] = "qel-slot";
constexpr unsigned kSlotSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr int64_t kSpinNs = 50'000;           // spin this long for a reply
constexpr unsigned kSpinsPerClockRead = 64;
constexpr int kYields = 4;                    // then give the CPU away this often
constexpr long kAliveCheckNs = 10'000'000;    // then sleep, checking the host this often
constexpr uint32_t kSleeping = 1;
constexpr uint32_t kAwake = 0;
constexpr uint64_t kRing = 1;
constexpr long kNsPerSec = 1'000'000'000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

int64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

class ShmTransport : public Transport {
 public:
  ShmTransport(std::unique_ptr<SocketTransport> sock, QelwShmSlot* slot, UniqueFd doorbell)
      : sock_(std::move(sock)), slot_(slot), doorbell_(std::move(doorbell)) {}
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
    const QelwRequest req = makeRequest(code, inSize, outSize);
    if (inSize) std::memcpy(slot_->data, in, inSize);
    if (req.outInit) std::memcpy(slot_->data + inSize, out, req.outInit);
    std::memcpy(&slot_->head.request, &req, sizeof req);
    word(slot_->state).store(QELW_SHM_REQUEST, std::memory_order_seq_cst);
    // Read after the state store (seq_cst on both sides): a host about to sleep either sees
    // the request or has its flag seen here.
    if (word(slot_->hostSleeps).load(std::memory_order_seq_cst) != kAwake) ring();
    if (!awaitReply()) return false;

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
    return true;
  }

 private:
  void ring() {
    ssize_t r = write(doorbell_.get(), &kRing, sizeof kRing);
    (void)r;  // a full counter still wakes the host
  }

  // Waits for state REPLY; false with the error set when the host is gone.
  bool awaitReply() {
    auto state = word(slot_->state);
    const int64_t spinUntil = monoNs() + kSpinNs;
    for (unsigned i = 1;; ++i) {
      if (state.load(std::memory_order_acquire) == QELW_SHM_REPLY) return true;
      cpuRelax();
      if (i % kSpinsPerClockRead == 0 && monoNs() >= spinUntil) break;
    }
    for (int i = 0; i < kYields; ++i) {
      sched_yield();
      if (state.load(std::memory_order_acquire) == QELW_SHM_REPLY) return true;
    }
    auto sleeps = word(slot_->clientSleeps);
    for (;;) {
      sleeps.store(kSleeping, std::memory_order_seq_cst);
      uint32_t seen = state.load(std::memory_order_seq_cst);
      if (seen == QELW_SHM_REPLY) break;
      timespec ts{0, kAliveCheckNs};
      long r = syscall(SYS_futex, &slot_->state, FUTEX_WAIT, seen, &ts, nullptr, 0);
      int e = errno;
      if (state.load(std::memory_order_acquire) == QELW_SHM_REPLY) break;
      if (r != 0 && e == ETIMEDOUT && hostGone()) {
        sleeps.store(kAwake, std::memory_order_relaxed);
        return fail(ERROR_BROKEN_PIPE);
      }
    }
    sleeps.store(kAwake, std::memory_order_relaxed);
    return true;
  }

  // The host sends nothing on the socket while a slot request is open: anything there, or
  // its end, means the host is gone or out of step.
  bool hostGone() const {
    pollfd p{sock_->fd(), POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) != 0;
  }

  bool fail(DWORD err) {
    broken_ = true;
    SetLastError(err);
    return false;
  }

  std::unique_ptr<SocketTransport> sock_;
  QelwShmSlot* slot_;
  UniqueFd doorbell_;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<Transport> withShmSlot(std::unique_ptr<SocketTransport> sock) {
  UniqueFd mem(memfd_create(kSlotName, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  UniqueFd bell(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The host maps the slot too: sealed, it can never shrink under the host's feet.
  if (!mem || !bell || ftruncate(mem.get(), sizeof(QelwShmSlot)) != 0 ||
      fcntl(mem.get(), F_ADD_SEALS, kSlotSeals) != 0)
    return sock;
  void* p = mmap(nullptr, sizeof(QelwShmSlot), PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(), 0);
  if (p == MAP_FAILED) return sock;
  DWORD err = sock->attachShm(mem.get(), bell.get());
  if (err != ERROR_SUCCESS) {
    munmap(p, sizeof(QelwShmSlot));
    if (sock->broken()) {
      SetLastError(err);
      return nullptr;
    }
    return sock;
  }
  return std::make_unique<ShmTransport>(std::move(sock), static_cast<QelwShmSlot*>(p),
                                        std::move(bell));
}

}  // namespace qelw
