// The socket transport: requests and replies of qelw32_wire.h on a SOCK_SEQPACKET connection,
// one packet each.  Every reply length is checked against the packet received.  When the host
// asks for handles, the same request is sent once more with the events' fds attached.
#include "socket_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <span>
#include <cerrno>
#include <cstring>
#include <vector>

#include "event.h"
#include "qelw32_wire.h"
#include "request_timing.h"

namespace qelw {
namespace {

constexpr size_t kReplyBuffer = sizeof(QelwReply) + QELW_MAX_DATA;
constexpr int64_t kNsPerMs = 1'000'000;

DWORD ioError(int e) {
  return (e == EPIPE || e == ECONNRESET || e == ENOTCONN) ? ERROR_BROKEN_PIPE : ERROR_GEN_FAILURE;
}

// Sends one packet made of parts, with fds attached when there are any; 0 or an errno value.
int sendPacket(int sock, std::span<iovec> parts, std::span<const int> fds) {
  msghdr msg{};
  msg.msg_iov = parts.data();
  msg.msg_iovlen = parts.size();
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * QELW_MAX_HANDLES)> control{};
  if (!fds.empty()) {
    msg.msg_control = control.data();
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t n;
  do {
    n = sendmsg(sock, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? errno : 0;
}

// A pidfd of the process at the far end of sock, invalid when it cannot be had.
UniqueFd hostPidfd(int sock) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return {};
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, cred.pid, 0)));
}

// Waits up to timeoutMs for a packet; false with err set when none came.
bool awaitPacket(int sock, int64_t timeoutMs, DWORD& err) {
  const int64_t until = monoNs() + timeoutMs * kNsPerMs;
  for (;;) {
    int64_t left = until - monoNs();
    if (left <= 0) {
      err = ERROR_SEM_TIMEOUT;
      return false;
    }
    pollfd p{sock, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>((left + kNsPerMs - 1) / kNsPerMs));
    if (n > 0) return true;  // a packet, or the end: recvmsg tells which
    if (n < 0 && errno != EINTR) {
      err = ioError(errno);
      return false;
    }
  }
}

// Receives one packet into buf within timeoutMs; its length, or -1 with err set (the peer's
// end included).
ssize_t recvPacket(int sock, std::span<std::byte> buf, int64_t timeoutMs, DWORD& err) {
  if (!awaitPacket(sock, timeoutMs, err)) return -1;
  iovec iov{buf.data(), buf.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    err = ioError(errno);
    return -1;
  }
  if (n == 0) {
    err = ERROR_BROKEN_PIPE;
    return -1;
  }
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    err = ERROR_GEN_FAILURE;
    return -1;
  }
  return n;
}

// Resolves the handles the host needs into the request and their events' fds (kept alive in
// events while the request travels); false with the error set.
bool resolveHandles(std::span<const uint32_t> need, QelwRequest& req, std::array<int, QELW_MAX_HANDLES>& fds,
                    std::vector<std::shared_ptr<Event>>& events) {
  if (need.empty() || need.size() > QELW_MAX_HANDLES) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  events.clear();
  for (size_t i = 0; i < need.size(); ++i) {
    auto ev = eventFromValue(need[i]);
    if (!ev) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    req.handles[i] = need[i];
    fds[i] = ev->fd();
    events.push_back(std::move(ev));
  }
  req.handleCnt = static_cast<uint32_t>(need.size());
  return true;
}

}  // namespace

SocketTransport::SocketTransport(UniqueFd sock)
    : sock_(std::move(sock)), reply_(kReplyBuffer), timeoutMs_(requestTimeoutMs()) {}

bool SocketTransport::open(std::string_view name, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags) {
  QelwOpen req{};
  req.magic = QELW_MAGIC;
  req.version = QELW_VERSION;
  req.kind = QELW_MSG_OPEN;
  req.access = access;
  req.share = share;
  req.disposition = disposition;
  req.flags = flags;
  std::memcpy(req.name, name.data(), name.size());
  iovec part{&req, sizeof req};
  if (int e = sendPacket(sock_.get(), std::span(&part, 1), {})) {
    if (!queuedRefusal()) fail(ioError(e));
    return false;
  }
  QelwReply rep;
  if (!receiveReply(rep)) {
    queuedRefusal();
    return false;
  }
  if (rep.error != ERROR_SUCCESS) {
    SetLastError(rep.error == QELW_NEED_HANDLES ? ERROR_GEN_FAILURE : rep.error);
    return false;
  }
  shmOffered_ = (rep.flags & QELW_REPLY_SHM) != 0;
  return true;
}

// A host out of descriptors sends a refusal and closes at once, perhaps before it has read our
// open: then our send fails, or the reset of that close comes before the refusal queued behind
// it.  True with the refusal's status set (and the transport broken) when one is there.
bool SocketTransport::queuedRefusal() {
  for (int i = 0; i < 2; ++i) {  // the reset, then the packet
    QelwReply rep{};
    ssize_t n = recv(sock_.get(), &rep, sizeof rep, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof rep) && rep.magic == QELW_MAGIC && rep.error != ERROR_SUCCESS &&
        rep.error != QELW_NEED_HANDLES) {
      fail(rep.error);
      return true;
    }
    if (n >= 0 || errno != ECONNRESET) return false;
  }
  return false;
}

DWORD SocketTransport::attachShm(int memFd, int doorbellFd, int replyBellFd) {
  QelwShmAttach req{};
  req.magic = QELW_MAGIC;
  req.version = QELW_VERSION;
  req.kind = QELW_MSG_SHM;
  req.size = sizeof(QelwShmSlot);
  iovec part{&req, sizeof req};
  std::array<int, 3> fds{memFd, doorbellFd, replyBellFd};
  if (int e = sendPacket(sock_.get(), std::span(&part, 1), fds)) {
    fail(ioError(e));
    return ioError(e);
  }
  QelwReply rep;
  if (!receiveReply(rep)) return GetLastError();
  if (rep.error == ERROR_SUCCESS && replyLen_ != sizeof rep) return ERROR_GEN_FAILURE;
  return rep.error == QELW_NEED_HANDLES ? ERROR_GEN_FAILURE : rep.error;
}

bool SocketTransport::call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned) {
  return callWithHandles(code, in, inSize, out, outSize, returned, {});
}

bool SocketTransport::callWithHandles(DWORD code, const void* in, DWORD inSize, void* out,
                                      DWORD outSize, DWORD* returned,
                                      std::span<const uint32_t> need) {
  *returned = 0;
  if (broken_) {
    SetLastError(ERROR_BROKEN_PIPE);
    return false;
  }
  QelwRequest req = makeRequest(code, inSize, outSize);
  // Kept alive until the request is sent: their fds travel with it.
  std::vector<std::shared_ptr<Event>> events;
  std::array<int, QELW_MAX_HANDLES> fds{};
  if (!need.empty() && !resolveHandles(need, req, fds, events)) return false;
  for (int attempt = need.empty() ? 0 : 1;; ++attempt) {
    std::array<iovec, 3> parts{{{&req, sizeof req},
                                {const_cast<void*>(in), inSize},
                                {out, req.outInit}}};
    int e = sendPacket(sock_.get(), parts, std::span<const int>(fds.data(), req.handleCnt));
    if (e) return fail(ioError(e));
    if (!events.empty()) {
      if (!hostPidfd_) hostPidfd_ = std::make_shared<const UniqueFd>(hostPidfd(sock_.get()));
      for (const auto& ev : events) ev->handedTo(hostPidfd_);
    }
    QelwReply rep;
    if (!receiveReply(rep)) return false;
    if (rep.error == QELW_NEED_HANDLES) {
      // Handles go once: a host asking again would ask forever.
      if (attempt > 0 || rep.needCnt > QELW_MAX_HANDLES) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
      }
      if (!resolveHandles(std::span<const uint32_t>(rep.need, rep.needCnt), req, fds, events))
        return false;
      continue;
    }
    if (rep.error != ERROR_SUCCESS) {
      SetLastError(rep.error);
      return false;
    }
    if (rep.outLen > outSize || sizeof rep + rep.outLen != replyLen_) {
      SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    if (rep.outLen) std::memcpy(out, reply_.data() + sizeof rep, rep.outLen);
    *returned = rep.outLen;
    if (rep.holdUs) holdReply(rep.holdUs, monoNs());
    return true;
  }
}

// Receives one reply header into rep, its payload staying in reply_.  The host gives no word
// when it defers a reply on the socket, so the bound always allows for the longest deferral.
bool SocketTransport::receiveReply(QelwReply& rep) {
  DWORD err = ERROR_SUCCESS;
  ssize_t n = recvPacket(sock_.get(), reply_, timeoutMs_ + QELW_MAX_DEFER_MS, err);
  if (n < 0) return fail(err);
  if (static_cast<size_t>(n) < sizeof rep) return fail(ERROR_GEN_FAILURE);
  std::memcpy(&rep, reply_.data(), sizeof rep);
  if (rep.magic != QELW_MAGIC) return fail(ERROR_GEN_FAILURE);
  replyLen_ = static_cast<size_t>(n);
  return true;
}

// A transport fault leaves the connection out of step: later calls fail at once.
bool SocketTransport::fail(DWORD err) {
  broken_ = true;
  SetLastError(err);
  return false;
}

}  // namespace qelw
