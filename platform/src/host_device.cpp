// Opening a kernel host device: connect, open on the socket, then move requests to a shared
// slot when the setting allows it and the host offers one.
#include "host_device.h"

#include <string>

#include "failure_reason.h"
#include "host_connection.h"
#include "paths.h"
#include "shm_transport.h"
#include "socket_transport.h"
#include "trace.h"

namespace qelw {

namespace {
constexpr int kOpenAttempts = 3;

// Notes why the host did not open the device, keeping the error for the caller.
void noteRefusedOpen(std::string_view name) {
  DWORD e = GetLastError();
  QELW_TRACE(kTraceHost, "the host refused to open %.*s: error %u", static_cast<int>(name.size()), name.data(), e);
  if (e == ERROR_FILE_NOT_FOUND)
    noteFailure("the kernel host serves no device " + std::string(name));
  else
    noteFailure("the kernel host did not open " + std::string(name) + " (error " + std::to_string(e) + ")");
  SetLastError(e);
}

}  // namespace

std::unique_ptr<Transport> openHostDevice(std::string_view name, DWORD access, DWORD share,
                                          DWORD disposition, DWORD flags) {
  std::string setting = envString(kTransportVar);
  bool wantShm = setting.empty() || setting == kTransportShm;
  if (!wantShm && setting != kTransportSocket) {
    noteFailure(std::string(kTransportVar) + "=" + setting + ": use " + kTransportShm + " or " +
                kTransportSocket);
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
    if (!t->broken() || attempt == kOpenAttempts) {
      noteRefusedOpen(name);
      return nullptr;
    }
  }
  if (!wantShm || !t->shmOffered()) return t;
  return withShmSlot(std::move(t));
}

}  // namespace qelw
