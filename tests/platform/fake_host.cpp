// The fake kernel host of the platform tests.
#include "fake_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace qelt {

// Plays the host's side of the socket on one thread: it accepts a connection, runs the scripted
// session on it, closes it when the session returns, and only then accepts the next. A session
// reads whole packets with receive and answers with reply, which builds header and payload and
// passes them to sendRaw. An empty packet tells the session to return. The atomic stop flag is
// looked at only between sessions, so stop blocks until a running session has ended.
Packet FakeConn::receive() {
  Packet p;
  p.bytes.resize(QELW_MAX_PACKET);
  iovec iov{p.bytes.data(), p.bytes.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * QELW_MAX_HANDLES)> control{};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  // The socket keeps packet boundaries, so one call takes one message. End of connection and error
  // both leave bytes empty.
  ssize_t n = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
  p.bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the control header: with 4-byte ints, 8 bytes beyond CMSG_LEN(0) mean two
    // descriptors.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      p.fds.push_back(fd);
    }
  }
  return p;
}

void FakeConn::reply(uint32_t error, const void* out, uint32_t outLen, std::vector<uint32_t> need) {
  std::vector<std::byte> buf(sizeof(QelwReply) + outLen);
  QelwReply r{};
  r.magic = QELW_MAGIC;
  r.error = error;
  r.outLen = outLen;
  // The count is sent as given even when it exceeds the slots filled below, so a test can announce
  // too many handles.
  r.needCnt = static_cast<uint32_t>(need.size());
  for (size_t i = 0; i < need.size() && i < QELW_MAX_HANDLES; ++i) r.need[i] = need[i];
  std::memcpy(buf.data(), &r, sizeof r);
  if (outLen) std::memcpy(buf.data() + sizeof r, out, outLen);
  sendRaw(buf.data(), buf.size());
}

void FakeConn::sendRaw(const void* data, size_t size) {
  (void)send(fd_, data, size, MSG_NOSIGNAL);
}

FakeHost::FakeHost(const std::string& dir, Session session)
    : path_(dir + "/" + QELW_SOCKET_NAME), session_(std::move(session)) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  listen_ = fd;
  thread_ = std::thread([this] {
    constexpr int kPollMs = 20;
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      // Nothing wakes the thread on stop, so this time-out bounds the delay to about 20 ms when
      // idle.
      if (poll(&p, 1, kPollMs) <= 0) continue;
      int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      FakeConn c(conn);
      session_(c);
      close(conn);
    }
  });
}

void FakeHost::stop() {
  stop_ = true;
  // The thread uses listen_ without a lock, so it must be joined before the descriptor is closed
  // and reset.
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) {
    close(listen_);
    unlink(path_.c_str());
    listen_ = -1;
  }
}

FakeHost::~FakeHost() { stop(); }

}  // namespace qelt
