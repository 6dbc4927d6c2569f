// host_reason.h - asking the kernel host why it would not give this process a card.
#ifndef QELW_HOST_REASON_H
#define QELW_HOST_REASON_H

#include <cstdint>
#include <string>

namespace qelw {

// The host's answer to "why CARD PORT" on a control connection: empty when the host sees
// nothing in the way, refuses, or does not answer within a second.  Never starts a host.
std::string askHostWhy(uint32_t cardNo, uint32_t port);
// The running host's "cards" answer: a line per card on its bus; "" when no host answers.
std::string askHostCards();

}  // namespace qelw

#endif
