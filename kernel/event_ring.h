// event_ring.h - ringing an eventfd a client shares with the host.
#ifndef QELK_EVENT_RING_H
#define QELK_EVENT_RING_H

namespace qelk {

// Adds 1 to a client's eventfd without ever blocking the calling thread.  O_NONBLOCK lives
// in the open file, which the client shares and may clear at any time: a ring that finds it
// cleared is refused (false), and a write that blocks all the same (the flag cleared after the
// check, the counter full) is cut short by a timer signal of the ringing thread and refused.
// A full counter is a ring already: true.
bool ringEventFd(int fd);

}  // namespace qelk

#endif
