// shm_channel.cpp - serving a client's shared slot.
//
// The client may write the slot at any time.  The host therefore copies the request header
// once, takes its lengths only from that copy, copies the data into its own buffer and hands
// the copy to the same decoder as a socket packet; the reply is built in host memory and
// copied in.  A scribbling client can only spoil its own answers.
#include "shm_channel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <span>

#include "connection.h"
#include "fd_kind.h"
#include "qelw32.h"
#include "server.h"

namespace qelk {

namespace {

constexpr unsigned kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;
constexpr uint32_t kSleeping = 1;
constexpr uint32_t kAwake = 0;
constexpr int kWakeOne = 1;

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

// A memfd the client can neither shrink (a fault in the host) nor grow, of the slot's size.
bool isSealedSlot(int fd) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (static_cast<unsigned>(seals) & kRequiredSeals) != kRequiredSeals) return false;
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(sizeof(QelwShmSlot));
}

}  // namespace

std::unique_ptr<ShmChannel> ShmChannel::attach(Server& server, uint64_t clientId, UniqueFd mem,
                                               UniqueFd doorbell, uint32_t& error) {
  error = ERROR_INVALID_PARAMETER;
  if (!mem || !doorbell || !isSealedSlot(mem.get()) || !isEventFd(doorbell.get())) return nullptr;
  // Never block the host on the doorbell, whatever the client did to it.
  int fl = fcntl(doorbell.get(), F_GETFL);
  if (fl < 0 || ((fl & O_NONBLOCK) == 0 && fcntl(doorbell.get(), F_SETFL, fl | O_NONBLOCK) != 0)) return nullptr;
  void* p = mmap(nullptr, sizeof(QelwShmSlot), PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(), 0);
  if (p == MAP_FAILED) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  std::unique_ptr<ShmChannel> ch(new ShmChannel(server, clientId, static_cast<QelwShmSlot*>(p), std::move(doorbell)));
  if (!ch->deferTimer_->ok()) {
    error = ERROR_TOO_MANY_OPEN_FILES;  // the client keeps the socket
    return nullptr;
  }
  int fd = ch->doorbell_.get();
  ShmChannel* self = ch.get();
  if (!server.loop().add(fd, EPOLLIN, [self, fd](uint32_t) {
        uint64_t v;
        while (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
        }
        self->server_.shmActive();
      })) {
    error = ERROR_GEN_FAILURE;
    ch->doorbell_.reset();
    return nullptr;
  }
  error = ERROR_SUCCESS;
  return ch;
}

ShmChannel::ShmChannel(Server& server, uint64_t clientId, QelwShmSlot* slot, UniqueFd doorbell)
    : server_(server),
      clientId_(clientId),
      slot_(slot),
      doorbell_(std::move(doorbell)),
      // Made before any request: made later, it could fail with the reply already owed.
      deferTimer_(std::make_unique<Timer>(server.loop(), [this] { finishDeferred(); })) {
  // Until the server says otherwise the client rings: an extra ring costs little, a missing
  // one would leave a request unseen while the host sleeps.
  setHostSleeps(true);
  server_.addShm(this);
}

ShmChannel::~ShmChannel() {
  server_.removeShm(this);
  deferTimer_.reset();
  if (doorbell_) server_.loop().remove(doorbell_.get());
  munmap(slot_, sizeof *slot_);
}

void ShmChannel::setHostSleeps(bool sleeps) {
  word(slot_->hostSleeps).store(sleeps ? kSleeping : kAwake, std::memory_order_seq_cst);
}

bool ShmChannel::serve() {
  // seq_cst: read after the server stored hostSleeps, the other half of the doorbell hand-off.
  if (deferring_ || word(slot_->state).load(std::memory_order_seq_cst) != QELW_SHM_REQUEST) return false;
  Client* c = server_.kernel().client(clientId_);
  if (!c) return false;
  QelwRequest h;
  memcpy(&h, &slot_->head.request, sizeof h);
  std::vector<uint8_t>& buf = server_.recvBuffer();
  memcpy(buf.data(), &h, sizeof h);
  size_t n = sizeof h;
  // Lengths out of range leave the packet a bare header, which the decoder refuses.
  if (h.inLen <= QELW_MAX_DATA && h.outInit <= QELW_MAX_DATA) {
    memcpy(buf.data() + n, slot_->data, size_t{h.inLen} + h.outInit);
    n += size_t{h.inLen} + h.outInit;
  }
  std::vector<UniqueFd> noFds;  // handles travel only on the socket
  Result rs = handleRequestPacket(server_.kernel(), *c, std::span<const uint8_t>(buf.data(), n), noFds);
  if (!rs.then) {
    reply(rs);
    return true;
  }
  deferred_ = std::move(rs);
  deferring_ = true;
  deferTimer_->armAt(deferred_.deferUntil);
  return true;
}

void ShmChannel::finishDeferred() {
  if (!deferring_) return;
  Result rs = std::move(deferred_);
  deferred_ = Result{};
  if (rs.then) rs.then(rs);
  server_.kernel().rescheduleBus();
  rs.then = nullptr;
  deferring_ = false;
  reply(rs);
  server_.shmActive();
}

void ShmChannel::reply(const Result& rs) {
  QelwReply r{};
  r.magic = QELW_MAGIC;
  r.error = rs.error;
  if (rs.out.size() > QELW_MAX_DATA) {
    r.error = ERROR_GEN_FAILURE;  // never past the slot
  } else {
    r.outLen = static_cast<uint32_t>(rs.out.size());
    if (r.outLen) memcpy(slot_->data, rs.out.data(), r.outLen);
  }
  r.needCnt = static_cast<uint32_t>(std::min<size_t>(rs.need.size(), QELW_MAX_HANDLES));
  for (uint32_t i = 0; i < r.needCnt; ++i) r.need[i] = rs.need[i];
  memcpy(&slot_->head.reply, &r, sizeof r);
  word(slot_->state).store(QELW_SHM_REPLY, std::memory_order_seq_cst);
  // Read after the state store (seq_cst on both sides): a client about to sleep either sees
  // the reply or has its flag seen here.
  if (word(slot_->clientSleeps).load(std::memory_order_seq_cst) != kAwake)
    syscall(SYS_futex, &slot_->state, FUTEX_WAKE, kWakeOne, nullptr, nullptr, 0);
}

}  // namespace qelk
