// kernel_test_util.h - the fixture of the kernel host tests: a host running in-process, the
// requests the tests send most, hand-built packets and the test's own events.
#ifndef QELK_KERNEL_TEST_UTIL_H
#define QELK_KERNEL_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "event_loop.h"
#include "host_options.h"
#include "private_dir.h"
#include "protocol.h"
#include "qelw32_wire.h"
#include "server.h"
#include "wire_client.h"
#include "wire_request.h"

namespace qelk::test {

// The port of the host's default card.
inline constexpr uint32_t kCardBase = 0x300;
// How long a test waits for an event that must come.  Generous: the wait ends when it comes, and
// a loaded machine may take long to schedule the host's thread.
inline constexpr int kEventWaitMs = 10000;

// A connection to the host in dir with the device opened.
inline WireClient openOn(const std::string& dir, const std::string& device) {
  auto c = WireClient::connect(dir);
  EXPECT_TRUE(c.has_value());
  EXPECT_EQ(c->open(device), 0u) << device;
  return std::move(*c);
}

// A host whose loop runs in a thread of the test; stopped and joined on destruction.
class InProcessHost {
 public:
  explicit InProcessHost(Options o = {}) {
    o.dir = dir_.path();
    o.idleExitSec = -1;
    if (o.cards.empty()) o.cards.push_back(defaultCard());
    server_ = std::make_unique<Server>(o, loop_);
    std::string err;
    started_ = server_->start(err) == kExitOk;
    EXPECT_TRUE(started_) << err;
    if (started_) thread_ = std::thread([this] { server_->run(); });
  }
  ~InProcessHost() {
    loop_.wake();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }
  const std::string& dir() const { return dir_.path(); }
  // A connection with the device opened.
  WireClient open(const std::string& device) { return openOn(dir(), device); }

 private:
  qeltest::PrivateDir dir_;
  EventLoop loop_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  bool started_ = false;
};

inline uint32_t portInWord(WireClient& c, uint32_t port, uint32_t* err = nullptr) {
  ComdNtdPortCtb b{port, 1, 0, 0, 0, 0, 0};
  uint32_t e = c.ctl(M_NTD_CODE_PORT_IN_WORD, b);
  if (err) *err = e;
  EXPECT_TRUE(err || e == 0) << "port in 0x" << std::hex << port;
  return b.indat;
}

inline uint32_t portOutWord(WireClient& c, uint32_t port, uint32_t value) {
  ComdNtdPortCtb b{port, 1, value, 0, 0, 0, 0};
  return c.ctl(M_NTD_CODE_PORT_OUT_WORD, b);
}

inline ComdNtdResourceCtb resource(WireClient& c, uint32_t code, int32_t type, int32_t data, int32_t size, int32_t share,
                            int32_t id = 0, int32_t index = 0) {
  ComdNtdResourceCtb b{id, type, data, size, share, 0, index};
  EXPECT_EQ(c.ctl(code, b), 0u);
  return b;
}

inline ComdNtdResourceCtb registerRes(WireClient& c, int32_t type, int32_t data, int32_t size, int32_t share) {
  return resource(c, M_NTD_CODE_REGISTER_RESOURCE, type, data, size, share);
}

inline ComdNtdResourceCtb listRes(WireClient& c, int32_t type, int32_t index) {
  return resource(c, M_NTD_CODE_GET_LIST_RESOURCE, type, 0, 0, 0, 0, index);
}

// Reads up to max samples of an open card.
inline std::vector<uint16_t> readSamples(WireClient& c, int32_t cardNo, int32_t max, uint32_t* err = nullptr) {
  CardDevReadAinCtb b{cardNo, max, 0};
  WireReply r = c.call(M_CARD_DEV_CODE_READ_AIN, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&b), sizeof b),
                       M_CARD_DEV_READ_AIN_OUT_SIZE);
  if (err) *err = r.error;
  std::vector<uint16_t> s;
  if (r.error != 0 || r.out.size() < sizeof b) return s;
  memcpy(&b, r.out.data(), sizeof b);
  s.resize(static_cast<size_t>(b.got));
  EXPECT_EQ(r.out.size(), sizeof b + s.size() * 2);
  if (!s.empty()) memcpy(s.data(), r.out.data() + sizeof b, s.size() * 2);
  return s;
}

// Waits for an eventfd to be signalled; true when it was within timeoutMs.
inline bool waitEvent(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  uint64_t v;
  return read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
}

// An event of the test, as a client would hand it over, closed with its scope.
class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { EXPECT_GE(fd_, 0); }
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  int get() const { return fd_; }
  // The handle map of a request that names this event as `handle`.
  std::map<uint32_t, int> as(uint32_t handle) const { return {{handle, fd_}}; }

 private:
  int fd_;
};

using qeltest::wireRequest;

// A request packet built by hand: the header as given, then `payload` zero bytes.
inline std::vector<uint8_t> packet(uint32_t code, uint32_t inLen, uint32_t outLen, uint32_t outInit, size_t payload,
                                   uint32_t magic = QELW_MAGIC, uint32_t handleCnt = 0) {
  QelwRequest rq = wireRequest(code, inLen, outLen);
  rq.magic = magic;
  rq.outInit = outInit;
  rq.handleCnt = handleCnt;
  std::vector<uint8_t> p(sizeof rq + payload);
  memcpy(p.data(), &rq, sizeof rq);
  return p;
}

// A well-formed request packet carrying `block` both ways.
template <class T>
std::vector<uint8_t> packetWith(uint32_t code, const T& block) {
  std::vector<uint8_t> p = packet(code, sizeof block, sizeof block, 0, sizeof block);
  memcpy(p.data() + sizeof(QelwRequest), &block, sizeof block);
  return p;
}

}  // namespace qelk::test

#endif
