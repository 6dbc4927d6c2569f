// kernel_test_util.h - helpers of the kernel host tests: a host running in-process, and the
// requests the tests send most.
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
#include <memory>
#include <string>
#include <thread>

#include "event_loop.h"
#include "options.h"
#include "private_dir.h"
#include "protocol.h"
#include "server.h"
#include "wire_client.h"

namespace qelk::test {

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

}  // namespace qelk::test

#endif
