// socket_transport.h - devices served by the kernel host, one connection per open device.
#ifndef QELW_SOCKET_TRANSPORT_H
#define QELW_SOCKET_TRANSPORT_H

#include <memory>
#include <string_view>

#include "transport.h"

namespace qelw {

// Connects to the host and opens the named device; null with the error set.
std::unique_ptr<Transport> openHostDevice(std::string_view name, DWORD access, DWORD share,
                                          DWORD disposition, DWORD flags);

}  // namespace qelw

#endif
