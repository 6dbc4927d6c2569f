// node_log.h - qel-node's log: one line per event on standard error, which the service
// manager's journal keeps. Values from the network are escaped before they are logged.
#ifndef QEL_NET_NODE_LOG_H
#define QEL_NET_NODE_LOG_H

#include <string>

namespace qelnode {

void setVerbose(bool on);
void logLine(const std::string& text);
void logDebug(const std::string& text);
// text with control characters and non-ASCII bytes as \xNN, at most 200 bytes of it.
std::string printable(const std::string& text);

}  // namespace qelnode

#endif
