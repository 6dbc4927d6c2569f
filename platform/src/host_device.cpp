// Opening a kernel host device: connect, open on the socket, then move requests to a shared
// slot when the setting allows it and the host offers one.
#include "host_device.h"

#include <string>

#include "host_connection.h"
#include "paths.h"
#include "shm_transport.h"
#include "socket_transport.h"

namespace qelw {

namespace {
constexpr int kOpenAttempts = 3;
}  // namespace

std::unique_ptr<Transport> openHostDevice(std::string_view name, DWORD access, DWORD share,
                                          DWORD disposition, DWORD flags) {
  std::string setting = envString(kTransportVar);
  bool wantShm = setting.empty() || setting == kTransportShm;
  if (!wantShm && setting != kTransportSocket) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a misspelt setting must not pass unnoticed
    return nullptr;
  }
  std::unique_ptr<SocketTransport> t;
  for (int attempt = 1;; ++attempt) {
    DWORD err = ERROR_SUCCESS;
    UniqueFd sock = connectToHost(err);
    if (!sock) {
      SetLastError(err);
      return nullptr;
    }
    t = std::make_unique<SocketTransport>(std::move(sock));
    if (t->open(name, access, share, disposition, flags)) break;
    // A host that drops the connection before answering the open is leaving: a new
    // connection reaches its successor (or starts one).  A refusal is an answer.
    if (!t->broken() || attempt == kOpenAttempts) return nullptr;
  }
  if (!wantShm || !t->shmOffered()) return t;
  return withShmSlot(std::move(t));
}

}  // namespace qelw
