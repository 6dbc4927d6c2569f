// server.h - the host process: its directory, lock, listening socket, connections, idle exit
// and signals, around one Kernel and one EventLoop.
#ifndef QELK_SERVER_H
#define QELK_SERVER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "event_loop.h"
#include "kernel.h"
#include "host_options.h"
#include "log.h"
#include "qelw32_spin.h"
#include "shm_channel.h"
#include "unique_fd.h"

namespace qelk {

// Exit statuses of the host.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitLockHeld = 2;
// Refused control commands logged per second; the rest are counted.
inline constexpr uint64_t kRefusalsLoggedPerSec = 20;

class Server {
 public:
  Server(const Options& opts, EventLoop& loop);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serve on a listening socket a service manager made (and keeps) at the socket path,
  // instead of binding one.  Before start().
  void adoptListener(UniqueFd fd) { listen_ = std::move(fd); adopted_ = true; }
  // Directory, lock and socket; kExitOk or the status to exit with (err says why).
  int start(std::string& err);
  // Turns SIGTERM and SIGINT into a clean stop (the caller has blocked them).
  bool catchSignals();
  // Runs until a signal, the idle time-out, "qel-kernel stop" or loop.wake(), then ends every
  // connection (their cards reset).
  void run();

  Kernel& kernel() { return kernel_; }
  EventLoop& loop() { return loop_; }
  const std::string& dir() const { return dir_; }
  // Called by a connection that is done; destroys it after the current callback.
  void closeConnection(int fd);
  // Closes the connection of a client that misbehaved, saying why in the log.
  void dropClient(uint64_t clientId, const char* why);
  // The receive buffer the connections share (one loop thread per server).
  std::vector<uint8_t>& recvBuffer() { return recvBuf_; }
  // The limit on logged refusals of control commands (all connections together).
  LogLimit& refusalLog() { return refusalLog_; }

  // Shared slots polled while the host is busy (shm_channel.cpp registers them).
  void addShm(ShmChannel* ch);
  void removeShm(ShmChannel* ch);
  // A slot may have work: poll the slots for a while before sleeping again.
  void shmActive() { shmHot_ = true; }

 private:
  bool listenOnSocket(std::string& err);
  void onIdle();
  void onAccept();
  bool refuseWithSpare();
  void pauseAccepting();
  void armIdle();
  bool serveShm();
  bool serveShm(PassClock& clock);
  void setShmSleeping(bool sleeps);
  void spinShm();
  void sleepOnce();

  Options opts_;
  EventLoop& loop_;
  Kernel kernel_;
  std::string dir_;
  std::string socketPath_;
  UniqueFd lock_;
  UniqueFd listen_;
  UniqueFd signals_;
  UniqueFd spareFd_;  // given up for a moment to accept, and refuse, a client when out of fds
  std::map<int, std::unique_ptr<Connection>> conns_;
  std::vector<std::unique_ptr<Connection>> dead_;
  std::unique_ptr<Timer> idle_;
  std::unique_ptr<Timer> acceptPause_;
  std::vector<uint8_t> recvBuf_;
  std::vector<ShmChannel*> shm_;
  bool shmHot_ = false;
  int64_t spunNs_ = 0;  // how long the last poll of the slots went on after its last request
  qelw::CpuCrowding crowding_;  // crowded, the host sleeps at once after a request
  LogLimit refusalLog_{kRefusalsLoggedPerSec, kNsPerSec};
  bool adopted_ = false;  // the socket path belongs to the service manager
};

}  // namespace qelk

#endif
