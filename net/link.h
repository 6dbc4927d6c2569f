// link.h - one connection to a NATS server with its JetStream context, made from LinkSettings.
#ifndef QEL_NET_LINK_H
#define QEL_NET_LINK_H

#include <nats/nats.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link_settings.h"

namespace qelnet {

class Link {
 public:
  using LogFn = std::function<void(const std::string&)>;

  // Connects, or returns null with the reason in error. log (may be empty) hears of cuts,
  // reconnections and errors the server reports later.
  static std::unique_ptr<Link> connect(const LinkSettings& s, std::string& error, LogFn log = {});
  struct Key {
    explicit Key() = default;
  };
  explicit Link(Key) {}
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  natsConnection* nc() const { return nc_; }
  // A fresh reply subject under this connection's own inbox prefix.
  std::string newInbox() const;
  jsCtx* js() const { return js_; }

  // A permissions violation the server reported lately for subject (a publish or a
  // subscription this connection's user may not make), or "".
  std::string refusedFor(const std::string& subject) const;

 private:
  // What the library's callbacks reach. They run on its own thread and may still come after
  // the connection is destroyed, up to the closed callback, which frees this.
  struct Shared {
    LogFn log;
    std::mutex m;
    std::vector<std::string> refusals;
  };
  static void onError(natsConnection*, natsSubscription*, natsStatus, void* shared);
  static void onDisconnected(natsConnection*, void* shared);
  static void onReconnected(natsConnection*, void* shared);
  static void onClosed(natsConnection*, void* shared);

  std::string inboxPrefix_;
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
  std::unique_ptr<Shared> own_;  // until the connection holds it
  Shared* shared_ = nullptr;
  static constexpr size_t kRefusalsKept = 16;

};

// "nats: TEXT" of a status, with the library's last error where it adds to it.
std::string natsText(natsStatus s);

// RAII for the library's objects.
struct MsgDeleter {
  void operator()(natsMsg* m) const { natsMsg_Destroy(m); }
};
using MsgPtr = std::unique_ptr<natsMsg, MsgDeleter>;

}  // namespace qelnet

#endif
