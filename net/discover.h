// discover.h - the nodes on a NATS server: every node's info, as it answers qel.v1.discover.
#ifndef QEL_NET_DISCOVER_H
#define QEL_NET_DISCOVER_H

#include <string>
#include <vector>

#include "link_settings.h"

namespace qelnet {

// The info JSON of every node that answered within timeoutMs, in the order they answered;
// false with the reason when the server cannot be reached or refuses the request.
bool discoverNodes(const LinkSettings& s, int timeoutMs, std::vector<std::string>& infos, std::string& why);

}  // namespace qelnet

#endif
