// wire_client.h - a raw client of the host's wire protocol: one connection, one device.
// Used by "qel-kernel status", the tests, the fuzz target and the benchmark.
#ifndef QELK_WIRE_CLIENT_H
#define QELK_WIRE_CLIENT_H

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace qelk {

// Sentinel error of a reply that never came (I/O failure or time-out).
inline constexpr uint32_t kWireIoError = 0xFFFFFFFFu;

struct WireReply {
  uint32_t error = kWireIoError;
  uint32_t flags = 0;
  std::vector<uint8_t> out;
  std::vector<uint32_t> need;
  uint32_t holdUs = 0;  // call() has already waited it out
};

class WireClient {
 public:
  // Connects to kernel.sock in dir; empty on failure (err says why).
  static std::optional<WireClient> connect(const std::string& dir, std::string* err = nullptr);

  // Opens a device on this connection: the reply's error (0 on success).
  uint32_t open(const std::string& name);
  // One request.  vxd: the block travels as the output buffer's content (no input).  Handles
  // whose fds are in handleFds are resolved through the "needs handles" retry.  Returns no
  // sooner than the reply's hold, as the platform does.
  WireReply call(uint32_t code, std::span<const uint8_t> block, uint32_t outLen, bool vxd = false,
                 const std::map<uint32_t, int>& handleFds = {});
  // Typed: sends blk, on success copies the reply back into it.
  template <class T>
  uint32_t ctl(uint32_t code, T& blk, bool vxd = false, const std::map<uint32_t, int>& handleFds = {}) {
    WireReply r = call(code, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&blk), sizeof blk),
                       sizeof blk, vxd, handleFds);
    if (r.error == 0) std::copy(r.out.begin(), r.out.begin() + std::min(r.out.size(), sizeof blk),
                                reinterpret_cast<uint8_t*>(&blk));
    return r.error;
  }
  // The running host's status text; empty on failure.
  std::optional<std::string> status();
  // A control command (its words) with data files attached; the reply's text is the reason
  // of a refusal.
  WireReply control(const std::vector<std::string>& words, std::span<const int> fds = {});

  // Raw packets, for tests of malformed input.
  bool sendRaw(std::span<const uint8_t> packet, std::span<const int> fds = {});
  WireReply receive(int timeoutMs = 5000);
  int fd() const { return fd_.get(); }

 private:
  explicit WireClient(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace qelk

#endif
