// qel-node: serves the cards of this machine's kernel host on a NATS server with JetStream.
#include <nats/nats.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "card_server.h"
#include "discover.h"
#include "link.h"
#include "node_log.h"
#include "node_options.h"
#include "subjects.h"

using nlohmann::json;
using namespace qelnode;

namespace {

// The handler does nothing but store the signal number, since logging and NATS calls are not
// async-signal-safe; main's loop polls this value and does the shutdown itself.
volatile sig_atomic_t stopSignal = 0;
void onSignal(int sig) { stopSignal = sig; }

struct SubDeleter {
  void operator()(natsSubscription* s) const {
    natsSubscription_Unsubscribe(s);
    natsSubscription_Destroy(s);
  }
};
using SubPtr = std::unique_ptr<natsSubscription, SubDeleter>;

// Each CardServer is given references to o and the link, so cards is declared last: members are
// destroyed in reverse order, and an early return from main ends the cards before what they refer
// to.
struct Node {
  NodeOptions o;
  std::unique_ptr<qelnet::Link> link;
  std::vector<std::unique_ptr<CardServer>> cards;

  json info() {
    json c = json::array();
    for (auto& card : cards) c.push_back(card->describe());
    return json{{"v", QEL_NET_VERSION}, {"status", 0},     {"node", o.name},
                {"kit_version", QEL_NODE_KIT_VERSION}, {"stream", QEL_NET_STREAM_PREFIX + streamToken()},
                {"cards", c}};
  }
  std::string streamToken() const { return o.name; }
};

// Answers both the discover subject and the node's own info subject. A request without a reply
// subject is dropped; in either case the handler owns msg and must destroy it.
void onInfo(natsConnection* nc, natsSubscription*, natsMsg* msg, void* self) {
  auto* n = static_cast<Node*>(self);
  if (const char* reply = natsMsg_GetReply(msg); reply != nullptr) {
    const std::string text = n->info().dump();
    natsConnection_Publish(nc, reply, text.data(), static_cast<int>(text.size()));
  }
  natsMsg_Destroy(msg);
}

void onControl(natsConnection*, natsSubscription*, natsMsg* msg, void* self) {
  // msg is destroyed as soon as this returns, so the card must not keep the pointer.
  static_cast<CardServer*>(self)->onControl(msg);
  natsMsg_Destroy(msg);
}

// The node's stream: the samples and metadata of all its cards, on file, within the limits.
bool ensureStream(Node& n, std::string& error) {
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  const std::string name = QEL_NET_STREAM_PREFIX + n.streamToken();
  // The * matches exactly one subject token, the card number, so this single subject covers
  // however many cards there are, while control requests end in ctl and are not stored.
  const std::string ai = std::string(QEL_NET_PREFIX) + "." + n.o.name + ".*.ai";
  const char* subjects[] = {ai.c_str()};
  cfg.Name = name.c_str();
  cfg.Subjects = subjects;
  cfg.SubjectsLen = 1;
  cfg.Storage = js_FileStorage;
  cfg.MaxBytes = n.o.streamBytes;
  cfg.MaxAge = n.o.streamAgeS * 1000000000LL;
  cfg.Duplicates = 120LL * 1000000000LL;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  jsStreamInfo* si = nullptr;
  natsStatus s = js_AddStream(&si, n.link->js(), &cfg, nullptr, &jerr);
  // A stream that already exists with other limits makes the add fail with the name-exists code;
  // the update then applies the present limits to it.
  if (s != NATS_OK && jerr == JSStreamNameExistErr) s = js_UpdateStream(&si, n.link->js(), &cfg, nullptr, &jerr);
  if (si != nullptr) jsStreamInfo_Destroy(si);
  if (s != NATS_OK) {
    error = "cannot make the stream " + name + ": " + qelnet::natsText(s);
    return false;
  }
  return true;
}

int listNodes(const NodeOptions& o) {
  std::vector<std::string> infos;
  std::string why;
  if (!qelnet::discoverNodes(o.link, o.listTimeoutMs, infos, why)) {
    std::fprintf(stderr, "qel-node: %s\n", why.c_str());
    return 1;
  }
  int found = 0;
  for (const auto& text : infos) {
    // Each answer has its own try, so one that does not parse, or has a field of the wrong type,
    // is not counted while the others are still listed.
    try {
      const json j = json::parse(text);
      std::printf("%s (kit %s)\n", printable(j.value("node", "?")).c_str(), printable(j.value("kit_version", "?")).c_str());
      for (const auto& c : j.value("cards", json::array())) {
        const std::string holder = c.value("holder", "");
        std::printf("  card %d  port 0x%x  irq %d  %d channels  %s\n", c.value("card", 0), c.value("port", 0u),
                    c.value("irq", 0), c.value("channels", 0),
                    holder.empty() ? "free" : ("held by " + printable(holder)).c_str());
      }
      ++found;
    } catch (const json::exception&) {
      std::fprintf(stderr, "qel-node: an answer that is not JSON was ignored\n");
    }
  }
  if (found == 0) std::fprintf(stderr, "qel-node: no node answered within %d ms\n", o.listTimeoutMs);
  return found > 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  NodeOptions o;
  std::string error;
  if (!parseNodeOptions(argc, argv, o, error)) {
    std::fprintf(stderr, "qel-node: %s\n%s", error.c_str(), nodeUsage());
    return 2;
  }
  if (o.help) {
    std::fputs(nodeUsage(), stdout);
    return 0;
  }
  setVerbose(o.verbose);
  if (o.list) return listNodes(o);

  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // With the default action, a write to a connection the server has closed could kill the process;
  // ignored, it comes back as an error.
  signal(SIGPIPE, SIG_IGN);

  Node n;
  n.o = o;
  n.link = qelnet::Link::connect(o.link, error, [](const std::string& t) { logLine(t); });
  if (!n.link) {
    logLine(error);
    return 1;
  }
  // The subscriptions below receive raw card pointers; holding each card through a unique_ptr
  // keeps its address fixed while the vector grows.
  for (const auto& spec : n.o.cards) n.cards.push_back(std::make_unique<CardServer>(n.o, spec, *n.link));

  std::vector<SubPtr> subs;
  std::vector<std::string> served;
  auto subscribe = [&](const std::string& subject, natsMsgHandler cb, void* self) {
    natsSubscription* s = nullptr;
    const natsStatus st = natsConnection_Subscribe(&s, n.link->nc(), subject.c_str(), cb, self);
    if (st != NATS_OK) {
      error = "cannot serve " + subject + ": " + qelnet::natsText(st);
      return false;
    }
    subs.emplace_back(s);
    served.push_back(subject);
    return true;
  };
  const std::string base = std::string(QEL_NET_PREFIX) + "." + n.o.name;
  bool ok = subscribe(QEL_NET_DISCOVER, onInfo, &n) && subscribe(base + ".info", onInfo, &n);
  for (auto& c : n.cards)
    ok = ok && subscribe(base + "." + std::to_string(c->card()) + ".ctl", onControl, c.get());
  // A subscription the server refuses is only reported asynchronously: a round trip settles it.
  if (ok && natsConnection_FlushTimeout(n.link->nc(), 2000) != NATS_OK) ok = false, error = "the server does not answer";
  if (ok) {
    // The flush proves that the server has seen the subscriptions, but a refusal is recorded
    // asynchronously; the pause gives it time to show up in refusedFor.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& subject : served) {
      const std::string refused = n.link->refusedFor(subject);
      if (!refused.empty()) {
        ok = false;
        error = "the server refuses to let this user serve node " + n.o.name + ": " + refused;
        break;
      }
    }
  }
  if (ok && !ensureStream(n, error)) ok = false;
  if (!ok) {
    logLine(error);
    return 1;
  }
  logLine("node " + n.o.name + " serves " + std::to_string(n.cards.size()) + " card(s) on " + o.link.url);
  while (stopSignal == 0) {
    // This interval sets how soon a signal or an expired lease is noticed: about 50 ms plus the
    // time the ticks take.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& c : n.cards) c->tick();
  }
  logLine("stopping on signal " + std::to_string(stopSignal));
  // The order matters: ending the subscriptions first stops new requests to the cards, the cards
  // go while the link they refer to still exists, and the library is closed after its last user.
  subs.clear();
  n.cards.clear();
  n.link.reset();
  nats_Close();
  return 0;
}
