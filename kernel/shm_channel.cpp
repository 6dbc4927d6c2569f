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
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "clock.h"
#include "connection.h"
#include "event_ring.h"
#include "fd_kind.h"
#include "qelw32.h"
#include "server.h"

namespace qelk {

namespace {

constexpr unsigned kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;
constexpr uint32_t kSleeping = 1;
constexpr uint32_t kAwake = 0;
constexpr int kWakeOne = 1;
constexpr uint64_t kProbe = 2;
// The host's spin for a slot's next request: requests come in bursts, and a sleeping host
// costs a client some microseconds to wake.  Short: a client that takes longer than this to
// send its next request is cheaper woken than waited for.
constexpr int64_t kSpinCapNs = qelw::kHostSpinCapNs;
constexpr int64_t kSpinFloorNs = 3 * kNsPerUs;
static_assert(kSpinFloorNs < kSpinCapNs);

// The slot's first cache line: the state word, the flags, the head and the first data bytes.
constexpr size_t kStateLine = 64;
constexpr size_t kHeadAt = offsetof(QelwShmSlot, head);
constexpr size_t kDataAt = offsetof(QelwShmSlot, data);
constexpr size_t kDataInStateLine = kStateLine - kDataAt;
static_assert(kHeadAt + sizeof(QelwReply) <= kDataAt && kDataAt < kStateLine, "the head in the state's line");

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

// A memfd the client can neither shrink (a fault in the host) nor grow, of the slot's size.
bool isSealedSlot(int fd) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (static_cast<unsigned>(seals) & kRequiredSeals) != kRequiredSeals) return false;
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(sizeof(QelwShmSlot));
}

bool setNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && ((fl & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0);
}

// A semaphore-mode eventfd hands out its count one by one: a client could make the host read
// it for ever.  Counter mode reads back everything written, semaphore mode 1; the probe only
// adds a ring (or, on a full counter, nothing).
bool isCounterMode(int fd) {
  ssize_t w = write(fd, &kProbe, sizeof kProbe);
  (void)w;
  uint64_t v = 0;
  return read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v) && v >= kProbe;
}

}  // namespace

std::unique_ptr<ShmChannel> ShmChannel::attach(Server& server, uint64_t clientId, UniqueFd mem,
                                               UniqueFd doorbell, UniqueFd replyBell, uint32_t& error) {
  error = ERROR_INVALID_PARAMETER;
  if (!mem || !doorbell || !isSealedSlot(mem.get()) || !isEventFd(doorbell.get())) return nullptr;
  if (replyBell && !isEventFd(replyBell.get())) return nullptr;
  // Never block the host on the doorbell or the reply bell, whatever the client did to them.
  if (!setNonBlocking(doorbell.get()) || (replyBell && !setNonBlocking(replyBell.get()))) return nullptr;
  if (!isCounterMode(doorbell.get())) return nullptr;
  void* p = mmap(nullptr, sizeof(QelwShmSlot), PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(), 0);
  if (p == MAP_FAILED) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  std::unique_ptr<ShmChannel> ch(
      new ShmChannel(server, clientId, static_cast<QelwShmSlot*>(p), std::move(doorbell), std::move(replyBell)));
  if (!ch->deferTimer_->ok()) {
    error = ERROR_TOO_MANY_OPEN_FILES;  // the client keeps the socket
    return nullptr;
  }
  ShmChannel* self = ch.get();
  if (!server.loop().add(ch->doorbell_.get(), EPOLLIN, [self](uint32_t) { self->onDoorbell(); })) {
    error = ERROR_GEN_FAILURE;
    ch->doorbell_.reset();
    return nullptr;
  }
  error = ERROR_SUCCESS;
  return ch;
}

ShmChannel::ShmChannel(Server& server, uint64_t clientId, QelwShmSlot* slot, UniqueFd doorbell, UniqueFd replyBell)
    : server_(server),
      clientId_(clientId),
      slot_(slot),
      doorbell_(std::move(doorbell)),
      replyBell_(std::move(replyBell)),
      together_(true),
      spin_(kSpinCapNs, kSpinFloorNs),
      // Made before any request: made later, it could fail with the reply already owed.
      deferTimer_(std::make_unique<Timer>(server.loop(), [this] { finishDeferred(); })) {
  if (const Client* c = server_.kernel().client(clientId_)) together_ = qelw::canRunWith(c->pid);
  // Until the server says otherwise the client rings: an extra ring costs little, a missing
  // one would leave a request unseen while the host sleeps.
  word(slot_->hostSleeps).store(kSleeping, std::memory_order_seq_cst);
  server_.addShm(this);
}

ShmChannel::~ShmChannel() {
  server_.removeShm(this);
  deferTimer_.reset();
  if (doorbell_) server_.loop().remove(doorbell_.get());
  munmap(slot_, sizeof *slot_);
}

// One read takes the whole count of a counter-mode eventfd, so a client ringing without pause
// costs the loop one read per pass, like any other fd.  Only a ring with a request behind it
// makes the host poll the slots.
void ShmChannel::onDoorbell() {
  uint64_t v;
  ssize_t r = read(doorbell_.get(), &v, sizeof v);
  (void)r;
  if (!deferring_ && word(slot_->state).load(std::memory_order_seq_cst) == QELW_SHM_REQUEST) server_.shmActive();
}

void ShmChannel::setHostSleeps(bool sleeps, int64_t spunNs) {
  if (sleeps && !sleptSinceReply_) {
    sleptSinceReply_ = true;
    spunAfterReply_ = spunNs;
  }
  // Unchanged, the word is left alone: a store there takes the line the client spins on.
  if (sleeps == hostSleeps_) return;
  hostSleeps_ = sleeps;
  word(slot_->hostSleeps).store(sleeps ? kSleeping : kAwake, std::memory_order_seq_cst);
}

// Records the gap from the last reply to this request as far as a spin would have seen it:
// whole while the host kept polling; when it gave up polling after at least the floor, a slow
// one (a spin of twice the usual gap missed it, and spinning longer one miss at a time only
// burns the host's CPU for a paced client: two requests, then a pause); when it slept at once,
// nothing.  Across a sleep the gap holds the host's own wake-up, which no spin waits for.
void ShmChannel::recordGap(int64_t now) {
  if (lastReplyNs_ != 0 && !sleptSinceReply_)
    spin_.record(now - lastReplyNs_);
  else if (lastReplyNs_ != 0 && spunAfterReply_ >= kSpinFloorNs)
    spin_.recordSlow();
  lastReplyNs_ = now;
  sleptSinceReply_ = false;
}

bool ShmChannel::serve(PassClock& clock) {
  // seq_cst: read after the server stored hostSleeps, the other half of the doorbell hand-off.
  if (dropped_ || deferring_ || word(slot_->state).load(std::memory_order_seq_cst) != QELW_SHM_REQUEST)
    return false;
  Client* c = server_.kernel().client(clientId_);
  if (!c) return false;
  recordGap(clock.now());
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
  // The client sleeps instead of spinning for an answer that comes late.
  word(slot_->state).store(QELW_SHM_DEFERRED, std::memory_order_seq_cst);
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
  std::span<const uint8_t> out;
  if (rs.out.size() > QELW_MAX_DATA) {
    r.error = ERROR_GEN_FAILURE;  // never past the slot
  } else {
    out = rs.out;
    r.outLen = static_cast<uint32_t>(out.size());
  }
  r.needCnt = static_cast<uint32_t>(std::min<size_t>(rs.need.size(), QELW_MAX_HANDLES));
  for (uint32_t i = 0; i < r.needCnt; ++i) r.need[i] = rs.need[i];
  r.holdUs = holdUsOf(rs);
  // The client polls the state's cache line, which also holds the head and the first data
  // bytes: the data past that line goes first, then the line's part in one copy and the state
  // last, so the line is taken from the client once, not once per store.
  const size_t inLine = std::min(out.size(), kDataInStateLine);
  if (out.size() > inLine) memcpy(slot_->data + inLine, out.data() + inLine, out.size() - inLine);
  std::array<uint8_t, kStateLine - kHeadAt> line{};
  memcpy(line.data(), &r, sizeof r);
  if (inLine) memcpy(line.data() + (kDataAt - kHeadAt), out.data(), inLine);
  memcpy(reinterpret_cast<uint8_t*>(slot_) + kHeadAt, line.data(), kDataAt - kHeadAt + inLine);
  word(slot_->state).store(QELW_SHM_REPLY, std::memory_order_seq_cst);
  if (rs.deferUntil != 0) {  // the next request's gap counts from here
    lastReplyNs_ = monoNs();
    sleptSinceReply_ = false;
  }
  // Read after the state store (seq_cst on both sides): a client about to sleep either sees
  // the reply or has its flag seen here.
  if (word(slot_->clientSleeps).load(std::memory_order_seq_cst) == kAwake) return;
  if (replyBell_) {
    // A bell the client made blocking could hold the host: that client is dropped instead.
    if (!ringEventFd(replyBell_.get())) {
      dropped_ = true;
      replyBell_.reset();
      server_.dropClient(clientId_, "its reply bell would block the host");
    }
  } else {
    syscall(SYS_futex, &slot_->state, FUTEX_WAKE, kWakeOne, nullptr, nullptr, 0);
  }
}

}  // namespace qelk
