// host_connection.h - a new connection to the kernel host, starting the host when needed.
#ifndef QELW_HOST_CONNECTION_H
#define QELW_HOST_CONNECTION_H

#include "qelw32.h"
#include "unique_fd.h"

namespace qelw {

// A connected SOCK_SEQPACKET socket, or invalid with the Win32 error in err
// (ERROR_FILE_NOT_FOUND when no host answers and none could be started).
UniqueFd connectToHost(DWORD& err);

}  // namespace qelw

#endif
