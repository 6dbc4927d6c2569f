// host_device.h - opening a device of the kernel host on the transport the setting selects.
#ifndef QELW_HOST_DEVICE_H
#define QELW_HOST_DEVICE_H

#include <memory>
#include <string_view>

#include "transport.h"

namespace qelw {

// QEL_TRANSPORT: "shm" (the default: the shared slot where the host offers it, else the
// socket) or "socket" (the socket only).
inline constexpr char kTransportVar[] = "QEL_TRANSPORT";
inline constexpr char kTransportShm[] = "shm";
inline constexpr char kTransportSocket[] = "socket";

// Connects to the host and opens the named device; null with the error set.
std::unique_ptr<Transport> openHostDevice(std::string_view name, DWORD access, DWORD share,
                                          DWORD disposition, DWORD flags);

}  // namespace qelw

#endif
