// node_options.h - qel-node's command line.
#ifndef QEL_NET_NODE_OPTIONS_H
#define QEL_NET_NODE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "link_settings.h"

namespace qelnode {

struct CardSpec {
  int card = 1;
  uint32_t port = 0x300;
  int irq = 0;
};

struct NodeOptions {
  qelnet::LinkSettings link;
  std::string name;                  // default: the host name
  std::vector<CardSpec> cards;       // default: card 1 at 0x300, line 5
  int64_t streamBytes = 1LL << 30;   // the node's stream: bytes it keeps
  int64_t streamAgeS = 3600;         // and for how long
  int blockMs = 5;                   // a block holds about this much of the acquisition
  int leaseMs = 2000;                // default time to live of a controller's lease
  bool list = false;                 // --list: print the nodes and their cards, then exit
  int listTimeoutMs = 1000;
  bool verbose = false;
  bool help = false;
};

// Parses argv; false with the reason in error.
bool parseNodeOptions(int argc, char** argv, NodeOptions& o, std::string& error);
const char* nodeUsage();

}  // namespace qelnode

#endif
