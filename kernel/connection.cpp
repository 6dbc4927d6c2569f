// connection.cpp - the wire protocol on one connection.
//
// Every packet is checked against the length actually received before any field is used; a
// malformed packet fails that request (ERROR_INVALID_PARAMETER) and the connection goes on.
// One request is served at a time: while a reply is deferred or cannot be sent, nothing more is
// read from the connection, so a client that never reads its replies only stalls itself.
#include "connection.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "control.h"
#include "log.h"
#include "qelw32.h"
#include "qelw32_wire.h"
#include "server.h"

namespace qelk {

namespace {

constexpr size_t kMaxFdsPerPacket = QELW_MAX_HANDLES + 4;  // room to see (and close) extras
constexpr int kPacketsPerWake = 16;                        // then let other clients in

Result invalid() {
  Result rs;
  rs.error = ERROR_INVALID_PARAMETER;
  return rs;
}

// The attach message of the fast path, told apart from requests by its kind.
bool isShmAttach(std::span<const uint8_t> packet) {
  QelwShmAttach a{};
  if (packet.size() < sizeof a) return false;
  memcpy(&a, packet.data(), sizeof a);
  return a.magic == QELW_MAGIC && a.version == QELW_VERSION && a.kind == QELW_MSG_SHM;
}

// A control command: QelwOpen kind QELW_MSG_CONTROL and the command's words.
bool isControl(std::span<const uint8_t> packet) {
  QelwOpen o{};
  if (packet.size() < sizeof o) return false;
  memcpy(&o, packet.data(), sizeof o);
  return o.magic == QELW_MAGIC && o.version == QELW_VERSION && o.kind == QELW_MSG_CONTROL;
}

}  // namespace

uint32_t holdUsOf(const Result& rs) {
  if (rs.holdUntil == 0) return 0;
  int64_t left = rs.holdUntil - monoNs();
  return left > 0 ? static_cast<uint32_t>((left + kNsPerUs - 1) / kNsPerUs) : 0;
}

std::vector<uint8_t> encodeReply(const Result& rs, uint32_t flags) {
  QelwReply r{};
  r.magic = QELW_MAGIC;
  r.error = rs.error;
  r.flags = flags;
  r.outLen = static_cast<uint32_t>(rs.out.size());
  r.needCnt = static_cast<uint32_t>(std::min<size_t>(rs.need.size(), QELW_MAX_HANDLES));
  for (uint32_t i = 0; i < r.needCnt; ++i) r.need[i] = rs.need[i];
  r.holdUs = holdUsOf(rs);
  std::vector<uint8_t> p(sizeof r + rs.out.size());
  memcpy(p.data(), &r, sizeof r);
  if (!rs.out.empty()) memcpy(p.data() + sizeof r, rs.out.data(), rs.out.size());
  return p;
}

Result handleRequestPacket(Kernel& k, Client& c, std::span<const uint8_t> packet, std::vector<UniqueFd>& fds) {
  QelwRequest h{};
  if (packet.size() < sizeof h) return invalid();
  memcpy(&h, packet.data(), sizeof h);
  if (h.magic != QELW_MAGIC || h.version != QELW_VERSION || h.kind != QELW_MSG_REQUEST) return invalid();
  if (h.inLen > QELW_MAX_DATA || h.outLen > QELW_MAX_DATA || (h.outInit != 0 && h.outInit != h.outLen) ||
      h.handleCnt > QELW_MAX_HANDLES)
    return invalid();
  if (packet.size() != sizeof h + h.inLen + h.outInit || fds.size() != h.handleCnt) return invalid();
  Request rq;
  rq.code = h.code;
  rq.in = packet.subspan(sizeof h, h.inLen);
  rq.outLen = h.outLen;
  rq.outInit = packet.subspan(sizeof h + h.inLen, h.outInit);
  std::array<uint32_t, QELW_MAX_HANDLES> handles{};
  std::copy(h.handles, h.handles + h.handleCnt, handles.begin());
  rq.handles = std::span<const uint32_t>(handles.data(), h.handleCnt);
  rq.fds = std::span<UniqueFd>(fds.data(), fds.size());
  return k.dispatch(c, rq);
}

Connection::Connection(Server& server, UniqueFd fd, uint64_t clientId)
    : server_(server),
      fd_(std::move(fd)),
      clientId_(clientId),
      // Made before any request: made later, it could fail with the reply already owed.
      deferTimer_(std::make_unique<Timer>(server.loop(), [this] { finishDeferred(); })) {
  if (!deferTimer_->ok()) return;
  watching_ = EPOLLIN;
  server_.loop().add(fd_.get(), watching_, [this](uint32_t ev) { onEvents(ev); });
}

Connection::~Connection() {
  shm_.reset();  // before its client goes
  deferTimer_.reset();
  if (fd_) server_.loop().remove(fd_.get());
  server_.kernel().removeClient(clientId_);
}

void Connection::onEvents(uint32_t events) {
  if (state_ == State::Closing) return;
  if (events & EPOLLOUT) {
    if (!flush()) return;
    if (state_ == State::Draining && outq_.empty()) {
      state_ = State::Closing;
      server_.closeConnection(fd_.get());
      return;
    }
  }
  if (events & EPOLLIN) {
    for (int i = 0; i < kPacketsPerWake && (state_ == State::AwaitOpen || state_ == State::Open) && outq_.empty() &&
                    !deferring_;
         ++i)
      if (!readOne()) break;
  }
  if (state_ != State::Closing && (events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN)) {
    state_ = State::Closing;
    server_.closeConnection(fd_.get());
    return;
  }
  if (state_ != State::Closing) updateWatch();
}

// Reads and answers one packet; false when there is nothing more to read now.
bool Connection::readOne() {
  std::vector<uint8_t>& buf = server_.recvBuffer();
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * kMaxFdsPerPacket)];
  iovec iov{buf.data(), buf.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctl;
  msg.msg_controllen = sizeof ctl;
  ssize_t n = recvmsg(fd_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    state_ = State::Closing;
    server_.closeConnection(fd_.get());
    return false;
  }
  std::vector<UniqueFd> fds;
  for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
    size_t cnt = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < cnt; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
      fds.emplace_back(fd);
    }
  }
  if (n == 0) {  // orderly shutdown by the peer
    state_ = State::Closing;
    server_.closeConnection(fd_.get());
    return false;
  }
  std::span<const uint8_t> packet(buf.data(), static_cast<size_t>(n));
  bool truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  if (state_ == State::AwaitOpen) {
    if (truncated) packet = {};
    if (isControl(packet))
      handleControl(packet, fds);
    else
      handleOpen(packet);
    return true;
  }
  if (truncated) {
    queue(encodeReply(invalid()));
    return true;
  }
  if (isShmAttach(packet))
    handleShmAttach(packet, fds);
  else
    handleRequest(packet, fds);
  return true;
}

void Connection::handleOpen(std::span<const uint8_t> packet) {
  QelwOpen o{};
  Result rs;
  bool ok = packet.size() == sizeof o;
  if (ok) memcpy(&o, packet.data(), sizeof o);
  ok = ok && o.magic == QELW_MAGIC && o.version == QELW_VERSION;
  if (ok && o.kind == QELW_MSG_STATUS) {
    // The text in packets of at most QELW_MAX_DATA bytes, then the connection ends.
    std::string text = server_.kernel().statusText(server_.dir());
    size_t pos = 0;
    do {
      size_t n = std::min<size_t>(QELW_MAX_DATA, text.size() - pos);
      Result part;
      part.out.assign(text.begin() + static_cast<std::ptrdiff_t>(pos), text.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
      queue(encodeReply(part, pos < text.size() ? QELW_REPLY_MORE : 0));
    } while (pos < text.size());
    state_ = State::Closing;
  } else if (ok && o.kind == QELW_MSG_OPEN && memchr(o.name, '\0', sizeof o.name) != nullptr) {
    Client* c = server_.kernel().client(clientId_);
    rs.error = c ? server_.kernel().open(*c, o.name) : ERROR_GEN_FAILURE;
    queue(encodeReply(rs, rs.error == 0 ? QELW_REPLY_SHM : 0));
    state_ = rs.error == 0 ? State::Open : State::Closing;
  } else {
    rs.error = ok && o.kind == QELW_MSG_OPEN ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER;
    queue(encodeReply(rs));
    state_ = State::Closing;
  }
  if (state_ == State::Closing) drainAndClose();
}

// The peer reads what was sent after our close; close once everything is sent.
void Connection::drainAndClose() {
  state_ = State::Draining;
  if (flush() && outq_.empty()) {
    state_ = State::Closing;
    server_.closeConnection(fd_.get());
  }
}

// One control command, answered at once (the host's own user only), then the connection ends.
void Connection::handleControl(std::span<const uint8_t> packet, std::vector<UniqueFd>& fds) {
  Result rs;
  std::span<const uint8_t> text = packet.subspan(sizeof(QelwOpen));
  std::vector<std::string> words;
  if (!text.empty() && text.back() == '\0') {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\0') {
        words.emplace_back(reinterpret_cast<const char*>(text.data()) + start, i - start);
        start = i + 1;
      }
  }
  std::string reply;
  Client* c = server_.kernel().client(clientId_);
  if (words.empty()) {
    rs.error = ERROR_INVALID_PARAMETER;
    reply = "malformed control command";
  } else {
    rs.error = c ? runControl(server_.kernel(), *c, words, fds, reply) : ERROR_GEN_FAILURE;
  }
  if (reply.size() > QELW_MAX_DATA) reply.resize(QELW_MAX_DATA);
  rs.out.assign(reply.begin(), reply.end());
  uint64_t held = 0;
  if (rs.error != 0 && server_.refusalLog().allow(monoNs(), held)) {
    if (held != 0) logMsg(LogLevel::Info, "%llu more refused control commands not logged", static_cast<unsigned long long>(held));
    logMsg(LogLevel::Info, "control %s refused: %s", words.empty() ? "?" : words[0].c_str(), reply.c_str());
  }
  queue(encodeReply(rs));
  drainAndClose();
}

void Connection::handleRequest(std::span<const uint8_t> packet, std::vector<UniqueFd>& fds) {
  Client* c = server_.kernel().client(clientId_);
  if (!c) return;
  Result rs = handleRequestPacket(server_.kernel(), *c, packet, fds);
  if (!rs.then) {
    queue(encodeReply(rs));
    return;
  }
  deferred_ = std::move(rs);
  deferring_ = true;
  deferTimer_->armAt(deferred_.deferUntil);
}

// Takes the client's slot for this channel: from now on its requests may come from there.
void Connection::handleShmAttach(std::span<const uint8_t> packet, std::vector<UniqueFd>& fds) {
  QelwShmAttach a{};
  Result rs;
  rs.error = ERROR_INVALID_PARAMETER;
  if (packet.size() == sizeof a) memcpy(&a, packet.data(), sizeof a);
  bool fdsOk = fds.size() == 2 || fds.size() == 3;  // the slot, the doorbell, the reply bell
  if (packet.size() == sizeof a && a.size == sizeof(QelwShmSlot) && fdsOk && !shm_) {
    UniqueFd replyBell = fds.size() == 3 ? std::move(fds[2]) : UniqueFd();
    shm_ = ShmChannel::attach(server_, clientId_, std::move(fds[0]), std::move(fds[1]), std::move(replyBell), rs.error);
  }
  queue(encodeReply(rs));
}

void Connection::finishDeferred() {
  if (!deferring_) return;
  deferring_ = false;
  Result rs = std::move(deferred_);
  deferred_ = Result{};
  if (rs.then) rs.then(rs);
  server_.kernel().rescheduleBus();
  rs.then = nullptr;
  queue(encodeReply(rs));
  if (state_ != State::Closing) updateWatch();
}

void Connection::queue(std::vector<uint8_t> packet) {
  outq_.push_back(std::move(packet));
  flush();
}

// Sends queued replies; false when the connection broke.
bool Connection::flush() {
  while (!outq_.empty()) {
    const std::vector<uint8_t>& p = outq_.front();
    ssize_t n = send(fd_.get(), p.data(), p.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n < 0) {
      if (state_ != State::Closing) {
        state_ = State::Closing;
        server_.closeConnection(fd_.get());
      }
      return false;
    }
    outq_.pop_front();
  }
  return true;
}

void Connection::updateWatch() {
  uint32_t want = !outq_.empty() ? uint32_t{EPOLLOUT} : deferring_ ? 0u : uint32_t{EPOLLIN};
  if (want != watching_ && server_.loop().modify(fd_.get(), want)) watching_ = want;
}

}  // namespace qelk
