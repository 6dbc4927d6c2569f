// A tiny kernel host for the tests: listens on kernel.sock in a directory and runs a scripted
// session on every connection, speaking qelw32_wire.h.
#ifndef QELT_FAKE_HOST_H
#define QELT_FAKE_HOST_H

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qelw32_wire.h"

namespace qelt {

struct Packet {
  std::vector<std::byte> bytes;  // empty: the client closed the connection
  std::vector<int> fds;          // received descriptors, owned by the receiver
  template <class T>
  T as() const {
    T v{};
    std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
    return v;
  }
};

class FakeConn {
 public:
  explicit FakeConn(int fd) : fd_(fd) {}
  Packet receive();
  // A reply header with error and payload (or the handles it needs).
  void reply(uint32_t error, const void* out = nullptr, uint32_t outLen = 0,
             std::vector<uint32_t> need = {});
  // A raw packet, for malformed replies.
  void sendRaw(const void* data, size_t size);
  int fd() const { return fd_; }

 private:
  int fd_;
};

class FakeHost {
 public:
  using Session = std::function<void(FakeConn&)>;
  FakeHost(const std::string& dir, Session session);
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  bool listening() const { return listen_ >= 0; }
  // Stops accepting and removes the socket.
  void stop();

 private:
  std::string path_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  Session session_;
  std::thread thread_;
};

}  // namespace qelt

#endif
