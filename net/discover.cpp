/*
 * Asks the nodes on a NATS server for their info and gathers the answers until the time runs out.
 * The subscription to a fresh inbox is made before the request goes out, so that no early answer
 * is missed. No answer at all still counts as success.
 */
#include "discover.h"

#include <chrono>

#include "link.h"
#include "subjects.h"

namespace qelnet {

bool discoverNodes(const LinkSettings& s, int timeoutMs, std::vector<std::string>& infos, std::string& why) {
  auto link = Link::connect(s, why);
  if (!link) return false;
  const std::string inbox = link->newInbox();
  natsSubscription* raw = nullptr;
  if (natsConnection_SubscribeSync(&raw, link->nc(), inbox.c_str()) != NATS_OK) {
    why = "cannot listen for the nodes' answers";
    return false;
  }
  const std::unique_ptr<natsSubscription, void (*)(natsSubscription*)> sub(raw, [](natsSubscription* p) {
    natsSubscription_Unsubscribe(p);
    natsSubscription_Destroy(p);
  });
  if (natsConnection_PublishRequestString(link->nc(), QEL_NET_DISCOVER, inbox.c_str(), "{}") != NATS_OK ||
      natsConnection_FlushTimeout(link->nc(), 2000) != NATS_OK) {
    why = "the server does not take the request";
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The count bounds the list however fast answers arrive; each pass waits only for the time left.
  for (int i = 0; i < 10000; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    natsMsg* m = nullptr;
    if (natsSubscription_NextMsg(&m, sub.get(), left) != NATS_OK) break;
    const MsgPtr msg(m);
    infos.emplace_back(natsMsg_GetData(m), static_cast<size_t>(natsMsg_GetDataLength(m)));
  }
  // The server reports a refusal asynchronously, so it is looked up after the wait.
  if (const std::string refused = link->refusedFor(QEL_NET_DISCOVER); !refused.empty()) {
    why = "the server refuses this user's question for nodes: " + refused;
    return false;
  }
  return true;
}

}  // namespace qelnet
