// wire_client.cpp - packets over the host's SOCK_SEQPACKET socket.
#include "wire_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clock.h"
#include "qelw32.h"
#include "qelw32_wire.h"

namespace qelk {

// Talks to the host over one Unix socket that keeps packet boundaries, so each send or receive
// handles one whole message. Opening a device, making a request, asking for status and sending a
// control command all build a header, pass it to sendRaw and read the answer with receive. Replies
// are taken in order of arrival, so one exchange must finish before the next begins. A reply that
// fails to arrive or is malformed keeps the error kWireIoError.
std::optional<WireClient> WireClient::connect(const std::string& dir, std::string* err) {
  std::string path = dir + "/" + QELW_SOCKET_NAME;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A length equal to the array is refused too, because the terminating NUL copied below needs a
  // byte.
  if (path.size() >= sizeof addr.sun_path) {
    if (err) *err = "socket path too long";
    return std::nullopt;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (err) *err = path + ": " + strerror(errno);
    return std::nullopt;
  }
  return WireClient(std::move(fd));
}

bool WireClient::sendRaw(std::span<const uint8_t> packet, std::span<const int> fds) {
  iovec iov{const_cast<uint8_t*>(packet.data()), packet.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<char> ctl;
  if (!fds.empty()) {
    // CMSG_SPACE includes the trailing padding that the buffer needs, while cmsg_len below must
    // leave it out.
    ctl.resize(CMSG_SPACE(sizeof(int) * fds.size()));
    msg.msg_control = ctl.data();
    msg.msg_controllen = ctl.size();
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
  }
  // MSG_NOSIGNAL makes a closed peer a false result here instead of a SIGPIPE that could end the
  // process.
  return sendmsg(fd_.get(), &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
}

WireReply WireClient::receive(int timeoutMs) {
  WireReply r;
  pollfd p{fd_.get(), POLLIN, 0};
  // A time-out (0) and a poll error (-1) both return the untouched reply, whose error is
  // kWireIoError.
  if (poll(&p, 1, timeoutMs) != 1) return r;
  std::vector<uint8_t> buf(sizeof(QelwReply) + QELW_MAX_DATA);
  ssize_t n = recv(fd_.get(), buf.data(), buf.size(), 0);
  QelwReply h{};
  // The cast keeps the comparison signed; otherwise a recv result of -1 would pass as a huge
  // length.
  if (n < static_cast<ssize_t>(sizeof h)) return r;
  memcpy(&h, buf.data(), sizeof h);
  // The length must match exactly, and needCnt is bounded before it is used to read h.need.
  if (h.magic != QELW_MAGIC || sizeof h + h.outLen != static_cast<size_t>(n) || h.needCnt > QELW_MAX_HANDLES) return r;
  r.error = h.error;
  r.flags = h.flags;
  r.out.assign(buf.begin() + sizeof h, buf.begin() + n);
  r.need.assign(h.need, h.need + h.needCnt);
  r.holdUs = h.holdUs;
  return r;
}

uint32_t WireClient::open(const std::string& name) {
  QelwOpen o{};
  o.magic = QELW_MAGIC;
  o.version = QELW_VERSION;
  o.kind = QELW_MSG_OPEN;
  o.disposition = 3;  // OPEN_EXISTING
  // The zeroed struct supplies the final NUL; a longer name is cut to fit.
  strncpy(o.name, name.c_str(), sizeof o.name - 1);
  if (!sendRaw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&o), sizeof o))) return kWireIoError;
  return receive().error;
}

WireReply WireClient::call(uint32_t code, std::span<const uint8_t> block, uint32_t outLen, bool vxd,
                           const std::map<uint32_t, int>& handleFds) {
  QelwRequest h{};
  h.magic = QELW_MAGIC;
  h.version = QELW_VERSION;
  h.kind = QELW_MSG_REQUEST;
  h.code = code;
  // With vxd, a 12-byte block and outLen 16 give inLen 0, outInit 16 and a payload padded with 4
  // zero bytes.
  h.inLen = vxd ? 0 : static_cast<uint32_t>(block.size());
  h.outLen = outLen;
  h.outInit = vxd ? outLen : 0;
  std::vector<uint8_t> p(sizeof h);
  std::vector<uint8_t> payload(block.begin(), block.end());
  if (vxd) payload.resize(outLen);
  std::vector<int> fds;
  for (int attempt = 0; attempt < 2; ++attempt) {
    memcpy(p.data(), &h, sizeof h);
    // Drops the payload of the first attempt, so the repeat carries it only once behind the
    // updated header.
    p.resize(sizeof h);
    p.insert(p.end(), payload.begin(), payload.end());
    if (!sendRaw(p, fds)) return {};
    WireReply r = receive();
    if (r.holdUs) {
      const int64_t until = monoNs() + static_cast<int64_t>(r.holdUs) * kNsPerUs;
      // Spins rather than sleeps; the hold is waited out for every reply, including one that asks
      // for handles.
      while (monoNs() < until) {
      }
    }
    if (r.error != QELW_NEED_HANDLES) return r;
    // Resolve the named handles, as the platform does, and repeat the request once.
    h.handleCnt = 0;
    fds.clear();
    // Handles and descriptors are paired by position, so both lists must grow together. A handle
    // without a descriptor ends the call with the host's own reply, need list included.
    for (uint32_t want : r.need) {
      auto it = handleFds.find(want);
      if (it == handleFds.end() || h.handleCnt >= QELW_MAX_HANDLES) return r;
      h.handles[h.handleCnt++] = want;
      fds.push_back(it->second);
    }
  }
  // Reached when the repeated request is again answered with a demand for handles that can be
  // resolved; the caller sees kWireIoError.
  return {};
}

std::optional<std::string> WireClient::status() {
  QelwOpen o{};
  o.magic = QELW_MAGIC;
  o.version = QELW_VERSION;
  o.kind = QELW_MSG_STATUS;
  if (!sendRaw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&o), sizeof o))) return std::nullopt;
  std::string text;
  for (;;) {
    WireReply r = receive();
    // A failure in any piece, a time-out included, discards the text gathered so far.
    if (r.error != 0) return std::nullopt;
    text.append(r.out.begin(), r.out.end());
    if (!(r.flags & QELW_REPLY_MORE)) return text;
  }
}

WireReply WireClient::control(const std::vector<std::string>& words, std::span<const int> fds) {
  QelwOpen o{};
  o.magic = QELW_MAGIC;
  o.version = QELW_VERSION;
  o.kind = QELW_MSG_CONTROL;
  std::vector<uint8_t> p(sizeof o);
  memcpy(p.data(), &o, sizeof o);
  for (const std::string& w : words) {
    p.insert(p.end(), w.begin(), w.end());
    // The NUL separates the words: "input" and "3" take 8 bytes after the header.
    p.push_back('\0');
  }
  // The limit covers the words and their NULs, not the header. The refusal is made here without
  // sending, with its reason in out.
  if (p.size() - sizeof o > QELW_MAX_DATA) {
    WireReply r;
    r.error = ERROR_INVALID_PARAMETER;
    std::string why = "the command is too long";
    r.out.assign(why.begin(), why.end());
    return r;
  }
  if (!sendRaw(p, fds)) return {};
  return receive();
}

}  // namespace qelk
