// socket_transport.h - devices served by the kernel host, one connection per open device.
#ifndef QELW_SOCKET_TRANSPORT_H
#define QELW_SOCKET_TRANSPORT_H

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "qelw32_wire.h"
#include "transport.h"
#include "unique_fd.h"

namespace qelw {

class SocketTransport : public Transport {
 public:
  explicit SocketTransport(UniqueFd sock);

  // Sends the open request; false with the error set when the host refuses.
  bool open(std::string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
  // Whether the host's open reply offered the shared slot.
  bool shmOffered() const { return shmOffered_; }
  // Hands the host a slot's memfd, its doorbell and the reply bell; ERROR_SUCCESS when the
  // host took them.
  DWORD attachShm(int memFd, int doorbellFd, int replyBellFd);

  bool call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
            DWORD* returned) override;
  // As call, sending at once the fds of handles the host said it needs.
  bool callWithHandles(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned, std::span<const uint32_t> need);

  int fd() const { return sock_.get(); }
  bool broken() const { return broken_; }
  // A fault elsewhere (the shared slot) leaves the connection out of step too.
  void markBroken() { broken_ = true; }
  // How long a request may go unanswered (QEL_REQUEST_TIMEOUT_MS).
  int64_t timeoutMs() const { return timeoutMs_; }

 private:
  bool receiveReply(QelwReply& rep);
  bool fail(DWORD err);
  bool queuedRefusal();

  UniqueFd sock_;
  std::vector<std::byte> reply_;
  size_t replyLen_ = 0;
  bool broken_ = false;
  std::shared_ptr<const UniqueFd> hostPidfd_;  // made when the first event is handed over
  bool shmOffered_ = false;
  int64_t timeoutMs_;
};

}  // namespace qelw

#endif
