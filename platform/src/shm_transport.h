// shm_transport.h - the fast path: requests and replies through a slot shared with the host.
#ifndef QELW_SHM_TRANSPORT_H
#define QELW_SHM_TRANSPORT_H

#include <memory>

#include "socket_transport.h"

namespace qelw {

// The opened socket transport moved onto a shared slot; the socket itself back when the slot
// cannot be set up (the device works either way).  Null with the error set when the
// connection broke meanwhile.
std::unique_ptr<Transport> withShmSlot(std::unique_ptr<SocketTransport> sock);

}  // namespace qelw

#endif
