// fd_kind.h - what kind of object a client's fd is.
#ifndef QELK_FD_KIND_H
#define QELK_FD_KIND_H

namespace qelk {

// True when fd is an eventfd: the only kind a client may hand the host to signal or ring.
bool isEventFd(int fd);

}  // namespace qelk

#endif
