// connection.h - one client connection: packets in, replies out, one request at a time.
#ifndef QELK_CONNECTION_H
#define QELK_CONNECTION_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "event_loop.h"
#include "kernel.h"
#include "shm_channel.h"
#include "unique_fd.h"

namespace qelk {

class Server;

// Decodes one packet of an open device channel and answers it (shared with the fuzz target).
// Received fds are consumed.  A deferred result comes back with `then` set.
Result handleRequestPacket(Kernel& k, Client& c, std::span<const uint8_t> packet, std::vector<UniqueFd>& fds);
// The reply packet for a result.
std::vector<uint8_t> encodeReply(const Result& rs, uint32_t flags = 0);
// What is left of a result's hold, in whole microseconds rounded up (QelwReply.holdUs).
uint32_t holdUsOf(const Result& rs);

class Connection {
 public:
  Connection(Server& server, UniqueFd fd, uint64_t clientId);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False when the connection could not get its deferred-reply timer (out of fds): it must
  // not serve, since a deferred request of it could never be answered.
  bool ok() const { return deferTimer_->ok(); }
  int fd() const { return fd_.get(); }
  uint64_t clientId() const { return clientId_; }
  // The loop's callback; may ask the server to close this connection.
  void onEvents(uint32_t events);

 private:
  enum class State { AwaitOpen, Open, Draining, Closing };

  bool readOne();
  void handleOpen(std::span<const uint8_t> packet);
  void handleRequest(std::span<const uint8_t> packet, std::vector<UniqueFd>& fds);
  void handleControl(std::span<const uint8_t> packet, std::vector<UniqueFd>& fds);
  void drainAndClose();
  void handleShmAttach(std::span<const uint8_t> packet, std::vector<UniqueFd>& fds);
  void finishDeferred();
  void queue(std::vector<uint8_t> packet);
  bool flush();
  void updateWatch();

  Server& server_;
  UniqueFd fd_;
  uint64_t clientId_;
  State state_ = State::AwaitOpen;
  std::deque<std::vector<uint8_t>> outq_;
  std::unique_ptr<Timer> deferTimer_;
  Result deferred_;
  bool deferring_ = false;
  uint32_t watching_ = 0;
  std::unique_ptr<ShmChannel> shm_;
};

}  // namespace qelk

#endif
