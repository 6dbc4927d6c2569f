/*
 * Opens a NATS connection with its JetStream context from checked settings, and keeps what the
 * library reports about it later. The callbacks run on the library's thread and reach only a
 * Shared block, which belongs to the Link until the connect succeeds and to the connection
 * afterwards. Permission errors collected there by the error callback are what refusedFor
 * searches, under the block's mutex. Closing the connection in the destructor leads to the closed
 * callback, which frees the block.
 */
#include "link.h"

namespace qelnet {
namespace {

struct OptionsDeleter {
  void operator()(natsOptions* o) const { natsOptions_Destroy(o); }
};

// An inbox prefix of the connection's own, so that permissions can give each user the
// replies meant for it alone.
std::string inboxPrefix(const LinkSettings& s) {
  // Characters outside the allowed set become '_', since a dot would split the prefix into two
  // subject tokens: user "lab.pc" gives "_INBOX_lab_pc". Without a user name the prefix is
  // "_INBOX_creds".
  std::string who = s.user.empty() ? std::string("creds") : s.user;
  for (char& c : who)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      c = '_';
  return "_INBOX_" + who;
}

}  // namespace

std::string natsText(natsStatus s) {
  std::string t = natsStatus_GetText(s);
  const char* last = nats_GetLastError(nullptr);
  if (last != nullptr && *last != '\0' && t != last) t += ": " + std::string(last);
  return t;
}

std::unique_ptr<Link> Link::connect(const LinkSettings& s, std::string& error, LogFn log) {
  // The settings are checked before anything of the library is created, so a refused link never
  // touches the network.
  if (auto r = refusal(s)) {
    error = *r;
    return nullptr;
  }
  natsOptions* raw = nullptr;
  if (natsOptions_Create(&raw) != NATS_OK) {
    error = "out of memory";
    return nullptr;
  }
  std::unique_ptr<natsOptions, OptionsDeleter> o(raw);
  auto link = std::make_unique<Link>(Key{});
  // Until the connect succeeds, own_ frees the shared part on every early return. shared_ is the
  // plain pointer that stays usable after own_ lets go.
  link->own_ = std::make_unique<Shared>();
  link->own_->log = std::move(log);
  link->shared_ = link->own_.get();

  natsStatus st = natsOptions_SetURL(o.get(), s.url.c_str());
  if (st == NATS_OK && !s.name.empty()) st = natsOptions_SetName(o.get(), s.name.c_str());
  link->inboxPrefix_ = inboxPrefix(s);
  if (st == NATS_OK) st = natsOptions_SetCustomInboxPrefix(o.get(), link->inboxPrefix_.c_str());
  if (st == NATS_OK && !s.credsFile.empty())
    st = natsOptions_SetUserCredentialsFromFiles(o.get(), s.credsFile.c_str(), nullptr);
  // A credentials file wins; the password file is read only without one.
  if (st == NATS_OK && s.credsFile.empty()) {
    std::string password;
    if (auto r = readPassword(s.passwordFile, password)) {
      error = *r;
      return nullptr;
    }
    st = natsOptions_SetUserInfo(o.get(), s.user.c_str(), password.c_str());
  }
  if (st == NATS_OK && isTlsUrl(s.url)) {
    st = natsOptions_SetSecure(o.get(), true);
    if (st == NATS_OK && !s.caFile.empty()) st = natsOptions_LoadCATrustedCertificates(o.get(), s.caFile.c_str());
    if (st == NATS_OK && !s.certFile.empty())
      st = natsOptions_LoadCertificatesChain(o.get(), s.certFile.c_str(), s.keyFile.c_str());
  }
  if (st == NATS_OK) st = natsOptions_SetTimeout(o.get(), 2000);
  // -1 means reconnecting without a limit, here with 250 ms between attempts.
  if (st == NATS_OK) st = natsOptions_SetMaxReconnect(o.get(), -1);
  if (st == NATS_OK) st = natsOptions_SetReconnectWait(o.get(), 250);
  if (st == NATS_OK) st = natsOptions_SetErrorHandler(o.get(), &Link::onError, link->shared_);
  if (st == NATS_OK) st = natsOptions_SetDisconnectedCB(o.get(), &Link::onDisconnected, link->shared_);
  if (st == NATS_OK) st = natsOptions_SetReconnectedCB(o.get(), &Link::onReconnected, link->shared_);
  if (st == NATS_OK) st = natsOptions_SetClosedCB(o.get(), &Link::onClosed, link->shared_);
  if (st != NATS_OK) {
    error = "NATS options: " + natsText(st);
    return nullptr;
  }
  st = natsConnection_Connect(&link->nc_, o.get());
  if (st != NATS_OK) {
    error = "cannot connect to " + s.url + ": " + natsText(st);
    return nullptr;
  }
  // Connected: the closed callback frees the shared part, after the last callback.
  (void)link->own_.release();
  // From here on a failure returns through ~Link, which closes the connection and so frees the
  // shared part too.
  st = natsConnection_JetStream(&link->js_, link->nc_, nullptr);
  if (st != NATS_OK) {
    error = "JetStream: " + natsText(st);
    return nullptr;
  }
  return link;
}

std::string Link::newInbox() const {
  natsInbox* raw = nullptr;
  if (natsInbox_Create(&raw) != NATS_OK) return inboxPrefix_ + ".x";
  // The library's inbox is "_INBOX.<unique>": keep the unique part under our own prefix.
  std::string unique = raw;
  natsInbox_Destroy(raw);
  const auto dot = unique.find('.');
  return inboxPrefix_ + "." + (dot == std::string::npos ? unique : unique.substr(dot + 1));
}

Link::~Link() {
  // The context goes before the connection it was made from. After the close, shared_ may already
  // be freed and must not be used.
  if (js_ != nullptr) jsCtx_Destroy(js_);
  if (nc_ != nullptr) {
    natsConnection_Close(nc_);
    natsConnection_Destroy(nc_);
  }
}

// The subject is matched with its quotes, so "a.b" does not match a refusal of "a.b.c". The oldest
// match kept is returned.
std::string Link::refusedFor(const std::string& subject) const {
  std::lock_guard<std::mutex> g(shared_->m);
  for (const auto& r : shared_->refusals)
    if (r.find('"' + subject + '"') != std::string::npos) return r;
  return {};
}

void Link::onError(natsConnection* nc, natsSubscription*, natsStatus err, void* shared) {
  auto* l = static_cast<Shared*>(shared);
  const char* text = nullptr;
  natsConnection_GetLastError(nc, &text);
  std::string t = text != nullptr ? text : natsStatus_GetText(err);
  if (err == NATS_NOT_PERMITTED || t.find("Permissions Violation") != std::string::npos) {
    std::lock_guard<std::mutex> g(l->m);
    // The oldest refusal makes way, so a client that keeps being refused cannot grow the list past
    // kRefusalsKept.
    if (l->refusals.size() == kRefusalsKept) l->refusals.erase(l->refusals.begin());
    l->refusals.push_back(t);
  }
  if (l->log) l->log("NATS: " + t);
}

void Link::onDisconnected(natsConnection*, void* shared) {
  auto* l = static_cast<Shared*>(shared);
  if (l->log) l->log("link to the NATS server lost; reconnecting");
}

void Link::onReconnected(natsConnection*, void* shared) {
  auto* l = static_cast<Shared*>(shared);
  if (l->log) l->log("link to the NATS server back");
}

void Link::onClosed(natsConnection*, void* shared) {
  const std::unique_ptr<Shared> owned(static_cast<Shared*>(shared));
}

}  // namespace qelnet
