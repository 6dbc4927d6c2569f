// raw_slot.h - a client's shared slot spoken to directly, so a test can leave a request
// pending in the slot while it sends others on the socket.
#ifndef QELT_RAW_SLOT_H
#define QELT_RAW_SLOT_H

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "kernel_test_util.h"
#include "qelw32_wire.h"
#include "wire_client.h"

namespace qelk::test {

class RawSlot {
 public:
  // Attaches a sealed slot and a doorbell to c, an open device connection.
  explicit RawSlot(WireClient& c)
      : mem_(memfd_create("qel-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING)), bell_(eventfd(0, EFD_CLOEXEC)) {
    constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    if (!mem_ || !bell_ || ftruncate(mem_.get(), sizeof(QelwShmSlot)) != 0 ||
        fcntl(mem_.get(), F_ADD_SEALS, kSeals) != 0)
      return;
    void* p = mmap(nullptr, sizeof(QelwShmSlot), PROT_READ | PROT_WRITE, MAP_SHARED, mem_.get(), 0);
    if (p == MAP_FAILED) return;
    slot_ = static_cast<QelwShmSlot*>(p);
    QelwShmAttach a{QELW_MAGIC, QELW_VERSION, QELW_MSG_SHM, sizeof(QelwShmSlot)};
    int fds[] = {mem_.get(), bell_.get()};
    attached_ = c.sendRaw(std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a), fds) &&
                c.receive().error == 0;
  }
  ~RawSlot() {
    if (slot_) munmap(slot_, sizeof *slot_);
  }
  RawSlot(const RawSlot&) = delete;
  RawSlot& operator=(const RawSlot&) = delete;
  bool attached() const { return attached_; }

  // Hands the host one request and returns without waiting for its reply.
  template <class T>
  void post(uint32_t code, const T& blk) {
    QelwRequest rq = wireRequest(code, sizeof blk, sizeof blk);
    memcpy(slot_->data, &blk, sizeof blk);
    memcpy(&slot_->head.request, &rq, sizeof rq);
    std::atomic_ref<uint32_t>(slot_->state).store(QELW_SHM_REQUEST);
    constexpr uint64_t kRing = 1;
    (void)!write(bell_.get(), &kRing, sizeof kRing);
  }
  // The posted request's reply error, or kWireIoError when none came within timeoutMs.
  uint32_t wait(int timeoutMs) {
    if (!waitState(QELW_SHM_REPLY, timeoutMs)) return kWireIoError;
    std::atomic_ref<uint32_t> state(slot_->state);
    QelwReply rep{};
    memcpy(&rep, &slot_->head.reply, sizeof rep);
    state.store(QELW_SHM_IDLE);
    return rep.error;
  }

  // True once the slot's state is `want` (the host marks a request it answers later DEFERRED
  // when it takes it), false when timeoutMs passed first.
  bool waitState(uint32_t want, int timeoutMs) {
    std::atomic_ref<uint32_t> state(slot_->state);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (state.load() != want && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return state.load() == want;
  }

 private:
  UniqueFd mem_, bell_;
  QelwShmSlot* slot_ = nullptr;
  bool attached_ = false;
};

}  // namespace qelk::test

#endif
