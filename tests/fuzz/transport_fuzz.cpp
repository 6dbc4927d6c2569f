// libFuzzer target: the host's socket and slot layer.  A real Connection reads packets from one
// end of a socket pair (framing, truncation, the open, requests, the slot attach message) with
// fds of chosen kinds attached (handle passing, attach checks); a slot attached directly is then
// scribbled over and served.
//
// Input: operations, each an opcode byte and its bytes:
//   0 len(2) bytes fdspec   raw packet with the fds fdspec names (2 bits each: kind, up to 3)
//   1 len(1) name           open request for a name
//   2 fdspec                slot attach message with the fds fdspec names
//   3 len(2) bytes          slot: bytes over the slot's head and data, a request handed over
//   4 ms(1)                 run the loop for that long (deferred replies and timers)
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "clock.h"
#include "connection.h"
#include "event_loop.h"
#include "kernel.h"
#include "host_options.h"
#include "qelw32_wire.h"
#include "server.h"
#include "shm_channel.h"

namespace {

using namespace qelk;

constexpr unsigned kSlotSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr int kMaxOps = 64;
constexpr int kFdKinds = 4;

struct World {
  EventLoop loop;
  std::unique_ptr<Server> server;
  World() {
    Options o;
    o.cards = {defaultCard()};
    o.idleExitSec = -1;
    server = std::make_unique<Server>(o, loop);  // never started: no directory, no socket
  }
};

// An fd of kind k: 0 eventfd, 1 semaphore eventfd, 2 sealed slot-sized memfd, 3 pipe end.
UniqueFd makeFd(unsigned k) {
  switch (k % kFdKinds) {
    case 0: return UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    case 1: return UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    case 2: {
      UniqueFd m(memfd_create("fuzz-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING));
      if (m && ftruncate(m.get(), sizeof(QelwShmSlot)) == 0) (void)fcntl(m.get(), F_ADD_SEALS, kSlotSeals);
      return m;
    }
    default: {
      int p[2];
      if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return {};
      close(p[1]);
      return UniqueFd(p[0]);
    }
  }
}

// fdspec: bits 0-1 the count (0..3), then 2 bits per fd its kind.
std::vector<UniqueFd> makeFds(uint8_t spec) {
  std::vector<UniqueFd> fds;
  for (unsigned i = 0; i < (spec & 3u); ++i) fds.push_back(makeFd(spec >> (2 + 2 * i)));
  return fds;
}

void sendPacket(int sock, const void* data, size_t len, const std::vector<UniqueFd>& fds) {
  iovec iov{const_cast<void*>(data), len};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * 3)] = {};
  if (!fds.empty()) {
    msg.msg_control = ctl;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
      int fd = fds[i].get();
      memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof fd);
    }
  }
  (void)sendmsg(sock, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Every reply the host sent: a whole reply header with its magic, no fds, a sane length.
void checkReplies(int sock) {
  std::vector<uint8_t> buf(QELW_MAX_PACKET + 1);
  for (;;) {
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl;
    msg.msg_controllen = sizeof ctl;
    ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n <= 0) return;
    if (msg.msg_controllen != 0) __builtin_trap();  // the host never passes fds back
    if (static_cast<size_t>(n) < sizeof(QelwReply)) __builtin_trap();
    QelwReply r;
    memcpy(&r, buf.data(), sizeof r);
    if (r.magic != QELW_MAGIC || r.outLen > QELW_MAX_DATA || sizeof r + r.outLen != static_cast<size_t>(n))
      __builtin_trap();
  }
}

// A slot attached to the host directly, the fuzzer keeping its own mapping.
struct DirectSlot {
  std::unique_ptr<ShmChannel> channel;
  QelwShmSlot* slot = nullptr;
  explicit DirectSlot(Server& server, uint64_t clientId) {
    UniqueFd mem = makeFd(2);
    UniqueFd bell(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!mem || !bell) return;
    void* p = mmap(nullptr, sizeof(QelwShmSlot), PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(), 0);
    if (p == MAP_FAILED) return;
    slot = static_cast<QelwShmSlot*>(p);
    uint32_t error = 0;
    channel = ShmChannel::attach(server, clientId, std::move(mem), std::move(bell), error);
    if (!channel && error == 0) __builtin_trap();  // a refusal must say why
  }
  ~DirectSlot() {
    channel.reset();
    if (slot) munmap(slot, sizeof *slot);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  Server& server = *w.server;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return 0;
  UniqueFd peer(sv[1]);
  Client& c = server.kernel().addClient(getpid(), getuid(), "fuzz");
  auto conn = std::make_unique<Connection>(server, UniqueFd(sv[0]), c.id);
  Client& other = server.kernel().addClient(getpid() + 1, getuid(), "fuzz-slot");
  const uint64_t otherId = other.id;
  server.kernel().open(other, "KQ7420");
  DirectSlot direct(server, otherId);

  size_t pos = 0;
  auto take = [&](size_t n) {
    n = std::min(n, size - pos);
    const uint8_t* p = data + pos;
    pos += n;
    return std::span<const uint8_t>(p, n);
  };
  for (int op = 0; op < kMaxOps && pos < size; ++op) {
    switch (data[pos++] % 5) {
      case 0: {
        auto lenBytes = take(2);
        size_t len = lenBytes.size() == 2 ? (lenBytes[0] | (lenBytes[1] << 8)) : 0;
        auto bytes = take(len);
        auto spec = take(1);
        sendPacket(peer.get(), bytes.data(), bytes.size(), makeFds(spec.empty() ? 0 : spec[0]));
        break;
      }
      case 1: {
        auto lenByte = take(1);
        auto name = take(lenByte.empty() ? 0 : lenByte[0] % QELW_MAX_NAME);
        QelwOpen o{};
        o.magic = QELW_MAGIC;
        o.version = QELW_VERSION;
        o.kind = QELW_MSG_OPEN;
        memcpy(o.name, name.data(), name.size());
        sendPacket(peer.get(), &o, sizeof o, {});
        break;
      }
      case 2: {
        auto spec = take(1);
        QelwShmAttach a{QELW_MAGIC, QELW_VERSION, QELW_MSG_SHM, sizeof(QelwShmSlot)};
        sendPacket(peer.get(), &a, sizeof a, makeFds(spec.empty() ? 0 : spec[0]));
        break;
      }
      case 3: {
        auto lenBytes = take(2);
        size_t len = lenBytes.size() == 2 ? (lenBytes[0] | (lenBytes[1] << 8)) : 0;
        auto bytes = take(len);
        if (!direct.channel) break;
        auto* raw = reinterpret_cast<uint8_t*>(direct.slot) + offsetof(QelwShmSlot, head);
        memcpy(raw, bytes.data(), std::min(bytes.size(), sizeof(QelwShmSlot) - offsetof(QelwShmSlot, head)));
        std::atomic_ref<uint32_t>(direct.slot->state).store(QELW_SHM_REQUEST);
        (void)direct.channel->serve();
        break;
      }
      default: {
        auto ms = take(1);
        int64_t until = monoNs() + (ms.empty() ? 0 : ms[0] % 4) * 1'000'000;
        do w.loop.runOnce(0);
        while (monoNs() < until);
        break;
      }
    }
    w.loop.runOnce(0);
    checkReplies(peer.get());
  }
  conn.reset();
  direct.channel.reset();
  server.kernel().removeClient(otherId);
  w.loop.runOnce(0);
  return 0;
}
