/*
 * Reaches a card on another machine in two ways: control travels as JSON requests, samples come
 * from the node's stream. open() parses the address, connects and asks the node for the card; then
 * it either subscribes as a follower or takes the lease, sets the settings and starts the renewal
 * thread. start() subscribes from the acquisition's metadata message, nextMessage() turns stream
 * messages into one pending block, and read() copies frames out of it. Both threads send through
 * request(), which m_ serializes; the renewal thread reports back through leaseLost_ alone, so the
 * stream state belongs to the caller's thread.
 */
#include "remote_card.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mObj.h"
#include "mono_clock.h"
#include "subjects.h"

using nlohmann::json;

namespace qelnet {
namespace {

using qelsys::monoNs;

// Nanoseconds since the epoch. This clock can be set while running, so deadlines use monoNs() and
// this one serves to place a start time sent by another machine.
int64_t wallNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Null when the header is missing. The text belongs to the message, so it must not be used after
// the message is destroyed.
const char* header(natsMsg* m, const char* name) {
  const char* v = nullptr;
  return natsMsgHeader_Get(m, name, &v) == NATS_OK ? v : nullptr;
}

// A missing header and text without a leading number both give 0, so a caller cannot tell them
// from a real 0.
uint64_t headerNumber(natsMsg* m, const char* name) {
  const char* v = header(m, name);
  return v == nullptr ? 0 : std::strtoull(v, nullptr, 10);
}

// Cuts text that is too long and still ends it with a zero. The fixed "%s" keeps percent signs in
// the text from being read as formats.
void copyText(char* dst, size_t size, const std::string& s) {
  std::snprintf(dst, size, "%s", s.c_str());
}

}  // namespace

bool parseCardUri(const std::string& uri, CardUri& out, std::string& error) {
  CardUri u;
  std::string rest;
  std::string scheme;
  if (uri.rfind("nats://", 0) == 0) {
    scheme = "nats://";
  } else if (uri.rfind("tls://", 0) == 0) {
    scheme = "tls://";
  } else {
    error = "not a nats:// or tls:// card address: " + uri;
    return false;
  }
  rest = uri.substr(scheme.size());
  if (auto q = rest.find('?'); q != std::string::npos) {
    const std::string query = rest.substr(q + 1);
    // The option is cut off before the slashes are looked for, so what follows holds just host,
    // node and card.
    rest.resize(q);
    if (query == "follow") {
      u.follow = true;
    } else if (query == "follow=now") {
      u.follow = u.fromNow = true;
    } else if (query == "follow=start") {
      // Spells out the default: the same result as a plain follow.
      u.follow = true;
    } else {
      error = "unknown option of a card address: " + query + " (follow, follow=now, follow=start)";
      return false;
    }
  }
  const auto slash = rest.find('/');
  if (slash == std::string::npos) {
    error = "a card address names a node and a card: " + scheme + "[HOST[:PORT]]/NODE/CARD";
    return false;
  }
  std::string hostPort = rest.substr(0, slash);
  const std::string path = rest.substr(slash + 1);
  const auto slash2 = path.find('/');
  if (slash2 == std::string::npos) {
    error = "a card address names a node and a card: " + scheme + "[HOST[:PORT]]/NODE/CARD";
    return false;
  }
  u.node = path.substr(0, slash2);
  const std::string card = path.substr(slash2 + 1);
  if (!validNodeName(u.node)) {
    error = "not a node name: " + u.node;
    return false;
  }
  char* end = nullptr;
  const long c = std::strtol(card.c_str(), &end, 10);
  // The number must use up the whole rest of the path, so "2x" and "2/3" are refused. A number too
  // big for long comes back as LONG_MAX and fails the range test.
  if (card.empty() || *end != '\0' || c < 1 || c > 16) {
    error = "not a card number 1..16: " + card;
    return false;
  }
  u.card = static_cast<int>(c);
  if (hostPort.empty()) hostPort = "127.0.0.1";
  // One single colon marks a port, as in lab:4333. A bracketed IPv6 address has several, so it is
  // tested for "]:" instead: [::1]:4333 stays as it is, while [::1] and lab get :4222 appended.
  const bool hasPort = hostPort.back() != ']' && hostPort.find(':') != std::string::npos &&
                       hostPort.find(':') == hostPort.rfind(':');
  const bool v6 = hostPort.front() == '[';
  if (!(hasPort || (v6 && hostPort.find("]:") != std::string::npos))) hostPort += ":4222";
  u.url = scheme + hostPort;
  out = u;
  return true;
}

// out is filled on success alone. A failing return destroys c, and its destructor gives back a
// lease that was already taken.
int RemoteCard::open(const std::string& uri, std::unique_ptr<RemoteCard>& out, std::string& why) {
  auto c = std::make_unique<RemoteCard>(Key{});
  if (!parseCardUri(uri, c->uri_, why)) return QEL_ACQ_E_ARGUMENT;
  LinkSettings s;
  s.url = c->uri_.url;
  fillFromEnvironment(s);
  // Set again after the environment was read, so the server in the address wins over one named
  // there.
  s.url = c->uri_.url;
  // Zero-filled and passed one byte short, because gethostname may leave a truncated name without
  // its ending zero.
  char host[128] = {};
  gethostname(host, sizeof host - 1);
  s.name = std::string("qel client ") + host + " pid " + std::to_string(getpid());
  c->link_ = Link::connect(s, why);
  if (!c->link_) return QEL_ACQ_E_NO_CARD;
  c->subjectCtl_ = std::string(QEL_NET_PREFIX) + "." + c->uri_.node + "." + std::to_string(c->uri_.card) + ".ctl";
  // The node's description says whether the card is there and what it runs.
  const std::string infoSubject = std::string(QEL_NET_PREFIX) + "." + c->uri_.node + ".info";
  std::string ignored;
  const json info = c->request(json::object(), 3000, ignored, infoSubject);
  if (info.is_null()) {
    why = "no node " + c->uri_.node + " answers on " + c->uri_.url;
    return QEL_ACQ_E_NO_CARD;
  }
  json card;
  std::string served;
  // Collects the served numbers along the way, so that a wrong card number gets a message such as
  // "it serves card 1, 3".
  for (const auto& k : info.value("cards", json::array())) {
    if (k.value("card", 0) == c->uri_.card) card = k;
    served += (served.empty() ? "" : ", ") + std::to_string(k.value("card", 0));
  }
  if (card.is_null()) {
    why = "node " + c->uri_.node + " has no card " + std::to_string(c->uri_.card) + " (it serves " +
          (served.empty() ? std::string("none") : "card " + served) + ")";
    return QEL_ACQ_E_NO_CARD;
  }
  c->info_.card = c->uri_.card;
  c->info_.port = card.value("port", 0u);
  c->info_.irq = card.value("irq", 0);
  c->info_.channelCount = card.value("channels", 0);
  // Does nothing when the node sent no metadata, which leaves the fields set just above in place.
  c->applyMeta(card.value("meta", json::object()));
  if (c->uri_.follow) {
    const bool running = card.value("running", false);
    if (!running) {
      why = "card " + std::to_string(c->uri_.card) + " on " + c->uri_.node + " runs no acquisition to follow";
      return QEL_ACQ_E_STOPPED;
    }
    c->info_.running = 1;
    // Must be set before the first message is taken, or the frames before the joining point would
    // be counted as a gap.
    c->joinLate_ = c->uri_.fromNow;
    // Starting at the metadata message replays the acquisition from its beginning as far as the
    // stream still holds it; 0 asks for new messages only.
    if (const int s2 = c->subscribe(running && !c->uri_.fromNow ? card.value("meta_seq", uint64_t{0}) : 0); s2 != 0) {
      why = c->why_;
      return s2;
    }
  } else {
    const json took = c->ctl({{"op", "take"}, {"client", s.name}});
    if (const int s2 = c->answer(took); s2 != 0) {
      why = c->why_;
      return s2;
    }
    // From here on request() adds the token to each body, and the destructor sees that there is a
    // lease to give back.
    c->token_ = took.value("token", "");
    // Set before the thread starts, since renewLoop() reads it without a lock.
    c->leaseMs_ = took.value("lease_ms", 2000);
    // The card's settings after a take are those of a fresh open.
    int s2 = c->answer(c->ctl({{"op", "channels"}, {"first", 0}, {"last", 0}}));
    // The first failure skips the remaining steps and keeps its status and its text in why_.
    if (s2 == 0) s2 = c->answer(c->ctl({{"op", "gain"}, {"gain", 1}}));
    if (s2 == 0) s2 = c->answer(c->ctl({{"op", "rate"}, {"hz", 1000.0}}));
    if (s2 == 0) s2 = c->refreshInfo();
    if (s2 != 0) {
      why = c->why_;
      return s2;
    }
    // Started last, when nothing in open() can fail any more. The plain pointer stays good after
    // the move below, because the object itself does not move.
    c->renewer_ = std::thread([p = c.get()] { p->renewLoop(); });
  }
  out = std::move(c);
  return 0;
}

RemoteCard::~RemoteCard() {
  {
    // Set under the lock, so the change cannot fall between the loop's test and its wait and leave
    // the thread asleep for a full interval.
    std::lock_guard<std::mutex> g(renewLock_);
    closing_ = true;
  }
  renewWake_.notify_all();
  // Joined before the lease is given back, so no renewal can follow the give. This may wait for a
  // renewal already on its way.
  if (renewer_.joinable()) renewer_.join();
  unsubscribe();
  if (!token_.empty() && link_) {
    // The stop goes out while the lease is still held. Both requests have a short timeout and
    // their results are ignored, so a dead node delays destruction but does not block it.
    if (info_.running) ctl({{"op", "stop"}}, 1000);
    ctl({{"op", "give"}}, 1000);
  }
}

// Writes its reason into why_, so it is for the caller's thread; the renewal thread calls
// request() with a string of its own.
json RemoteCard::ctl(json body, int timeoutMs) { return request(std::move(body), timeoutMs, why_); }

json RemoteCard::request(json body, int timeoutMs, std::string& why, const std::string& subject) const {
  // Held for the whole round trip, so a request may first wait for another one to finish or time
  // out.
  std::lock_guard<std::mutex> g(m_);
  const std::string& to = subject.empty() ? subjectCtl_ : subject;
  body["v"] = QEL_NET_VERSION;
  if (!token_.empty()) body["token"] = token_;
  const std::string text = body.dump();
  natsMsg* reply = nullptr;
  const natsStatus s = natsConnection_Request(&reply, link_->nc(), to.c_str(), text.data(),
                                              static_cast<int>(text.size()), timeoutMs);
  if (s != NATS_OK) {
    // Asked first, because the server reports a refused publish separately and the request itself
    // merely fails without an answer.
    const std::string refused = link_->refusedFor(subjectCtl_);
    if (!refused.empty())
      why = "not allowed to control card " + std::to_string(uri_.card) + " on " + uri_.node +
             " (the server refused: a viewer's credentials?)";
    else if (s == NATS_NO_RESPONDERS)
      why = "node " + uri_.node + " lost: nobody serves card " + std::to_string(uri_.card);
    else
      why = "node " + uri_.node + " does not answer: " + natsText(s);
    return nullptr;
  }
  MsgPtr m(reply);
  try {
    // The payload is not zero-terminated text, so its length sets the end. Unreadable JSON becomes
    // null, the same as no answer, and answer() handles both.
    return json::parse(natsMsg_GetData(reply), natsMsg_GetData(reply) + natsMsg_GetDataLength(reply));
  } catch (const json::exception&) {
    why = "node " + uri_.node + " answered with something that is not JSON";
    return nullptr;
  }
}

// Turns a reply into a status and keeps why_ in step: cleared on success, filled on failure. A
// null reply means busy if the server refused the subject, otherwise an I/O error.
int RemoteCard::answer(const json& reply) {
  if (reply.is_null()) {
    if (why_.empty()) why_ = "node " + uri_.node + " does not answer";
    return link_->refusedFor(subjectCtl_).empty() ? M_ERR_DEVICE_IO : QEL_ACQ_E_BUSY;
  }
  const std::string v = reply.value("v", "");
  // Compares the part before the dot: "1.7" is accepted, "2.0" is refused, and a reply without a
  // version passes.
  if (!v.empty() && v.substr(0, v.find('.')) != std::to_string(QEL_NET_VERSION_MAJOR)) {
    why_ = "node " + uri_.node + " speaks contract version " + v + ", this client " QEL_NET_VERSION;
    return QEL_ACQ_E_ARGUMENT;
  }
  // A reply without a status counts as a failure, not as success.
  const int s = reply.value("status", M_ERR_FAIL);
  why_ = s == 0 ? std::string() : reply.value("text", "node " + uri_.node + " failed with status " + std::to_string(s));
  return s;
}

// Reads the settings back from the node instead of assuming that it took the requested values.
int RemoteCard::refreshInfo() {
  const json st = ctl({{"op", "status"}});
  if (const int s = answer(st); s != 0) return s;
  QelAcqInfo& i = info_;
  i.card = uri_.card;
  i.port = st.value("port", 0u);
  i.irq = st.value("irq", 0);
  i.channelCount = st.value("channels", 0);
  if (st.contains("first_channel")) {
    i.firstChannel = st.value("first_channel", 0);
    i.lastChannel = st.value("last_channel", 0);
    // Both ends count: channels 2 to 5 make 4. Blocks are checked against this number and read()
    // uses it as the frame width.
    i.channels = i.lastChannel - i.firstChannel + 1;
    i.gain = st.value("gain", 1);
    i.rangeLowMv = st.value("range_low_mv", -10000);
    i.rangeHighMv = st.value("range_high_mv", 10000);
    i.voltsPerCode = st.value("volts_per_code", 0.0);
    i.requestedRateHz = st.value("requested_rate_hz", 0.0);
    i.rate.rateHz = st.value("rate_hz", 0.0);
  }
  i.running = st.value("running", false) ? 1 : 0;
  return 0;
}

void RemoteCard::applyMeta(const json& meta) {
  // An empty description changes nothing. Any other one replaces the fields as a whole, and a
  // missing entry falls back to its default.
  if (!meta.is_object() || meta.empty()) return;
  QelAcqInfo& i = info_;
  i.card = meta.value("card", uri_.card);
  i.port = meta.value("port", 0u);
  i.irq = meta.value("irq", 0);
  i.channelCount = meta.value("channel_count", 0);
  i.firstChannel = meta.value("first_channel", 0);
  i.lastChannel = meta.value("last_channel", 0);
  i.channels = meta.value("channels", 1);
  i.gain = meta.value("gain", 1);
  i.rangeLowMv = meta.value("range_low_mv", -10000);
  i.rangeHighMv = meta.value("range_high_mv", 10000);
  i.voltsPerCode = meta.value("volts_per_code", 0.0);
  i.requestedRateHz = meta.value("requested_rate_hz", 0.0);
  i.rate.rateHz = meta.value("rate_hz", 0.0);
  i.rate.pacing = meta.value("pacing", 0);
  i.rate.periodUs = meta.value("period_us", 0u);
  copyText(i.startUtc, sizeof i.startUtc, meta.value("start_utc", ""));
  // Frame 0 on this machine's monotonic clock, as far as the two wall clocks agree.
  const int64_t startNs = meta.value("start_ns", int64_t{0});
  // Takes the time since the start off the monotonic clock: started at wall time 20 s, now 50 s,
  // monotonic 100 s gives 70 s. 0 stands for an unknown start.
  i.startMonotonicNs = startNs == 0 ? 0 : monoNs() - (wallNs() - startNs);
  copyText(i.kitVersion, sizeof i.kitVersion, meta.value("kit_version", ""));
  copyText(i.hostVersion, sizeof i.hostVersion, meta.value("host_version", ""));
  // nextMessage() uses this id to drop messages of other acquisitions; while it is empty, any id
  // passes.
  acq_ = meta.value("acq", "");
}

int RemoteCard::setChannels(int first, int last) {
  if (uri_.follow) return QEL_ACQ_E_BUSY;
  const int s = answer(ctl({{"op", "channels"}, {"first", first}, {"last", last}}));
  return s != 0 ? s : refreshInfo();
}

// The refresh matters here because the range and the volts per code are read back along with the
// gain.
int RemoteCard::setGain(int gain) {
  if (uri_.follow) return QEL_ACQ_E_BUSY;
  const int s = answer(ctl({{"op", "gain"}, {"gain", gain}}));
  return s != 0 ? s : refreshInfo();
}

int RemoteCard::setRate(double hz, double* actualHz_) {
  if (uri_.follow) return QEL_ACQ_E_BUSY;
  const json r = ctl({{"op", "rate"}, {"hz", hz}});
  const int s = answer(r);
  if (s != 0) return s;
  // Written before the refresh, so the caller has the actual rate even if that second request
  // fails.
  if (actualHz_ != nullptr) *actualHz_ = r.value("actual_hz", 0.0);
  return refreshInfo();
}

int RemoteCard::info(QelAcqInfo& i) const {
  i = info_;
  return 0;
}

// The metadata is applied and the counters are reset before subscribing, so the first block meets
// the right channel count and frame 0. If subscribing fails, running stays 1, and stop() or the
// destructor still stops the card.
int RemoteCard::start() {
  if (uri_.follow) return 0;  // a follower reads the acquisition the controller started
  const json r = ctl({{"op", "start"}});
  if (const int s = answer(r); s != 0) return s;
  applyMeta(r.value("meta", json::object()));
  info_.running = 1;
  stats_ = QelAcqStats{};
  gaps_.clear();
  nextFrame_ = 0;
  pendingLost_ = 0;
  blockFrames_ = blockUsed_ = 0;
  ended_ = false;
  return subscribe(r.value("meta_seq", uint64_t{0}));
}

// A follower just leaves; the acquisition goes on. For a controller the local side ends even when
// the node reports an error, which is still returned. Frames not yet read are dropped, since
// read() needs a subscription.
int RemoteCard::stop() {
  if (uri_.follow) {
    info_.running = 0;
    unsubscribe();
    return 0;
  }
  if (!info_.running) return 0;
  const int s = answer(ctl({{"op", "stop"}}));
  info_.running = 0;
  unsubscribe();
  return s;
}

int RemoteCard::subscribe(uint64_t fromSeq) {
  unsubscribe();
  const std::string stream = std::string(QEL_NET_STREAM_PREFIX) + uri_.node;
  const std::string subject =
      std::string(QEL_NET_PREFIX) + "." + uri_.node + "." + std::to_string(uri_.card) + ".ai";
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = stream.c_str();
  // An ordered consumer delivers in stream order, which nextMessage() needs: it takes a jump in
  // the frame index as a loss and a step back as a repeat.
  so.Ordered = true;
  if (fromSeq != 0) {
    so.Config.DeliverPolicy = js_DeliverByStartSequence;
    so.Config.OptStartSeq = fromSeq;
  } else {
    so.Config.DeliverPolicy = js_DeliverNew;
  }
  // Given in nanoseconds: 30 s.
  so.Config.InactiveThreshold = 30LL * 1000000000;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  const natsStatus s = js_SubscribeSync(&sub_, link_->js(), subject.c_str(), nullptr, &so, &jerr);
  if (s != NATS_OK) {
    // Kept null after a failure, so read() reports a stopped card and unsubscribe() has nothing to
    // destroy.
    sub_ = nullptr;
    why_ = "cannot read the stream of node " + uri_.node + ": " + natsText(s);
    return M_ERR_DEVICE_IO;
  }
  // A consumer that may buffer a few seconds of blocks before the reader takes them.
  natsSubscription_SetPendingLimits(sub_, 65536, 512 * 1024 * 1024);
  return 0;
}

// Destroyed without unsubscribing: an unsubscription would ask the server to delete the
// consumer, which no reader may do to the stream's consumers (a viewer could end a
// recorder's); the server removes it once it has been idle for its threshold.
void RemoteCard::unsubscribe() {
  if (sub_ == nullptr) return;
  natsSubscription_Destroy(sub_);
  sub_ = nullptr;
}

void RemoteCard::renewLoop() {
  std::unique_lock<std::mutex> g(renewLock_);
  while (!closing_) {
    // Four renewals per lease, at most one each 100 ms: a lease of 2000 ms is renewed after 500 ms
    // waits. An early wake-up just renews sooner.
    renewWake_.wait_for(g, std::chrono::milliseconds(std::max(100, leaseMs_ / 4)));
    if (closing_) break;
    // Unlocked during the request, so the destructor can set closing_ without waiting for the
    // node.
    g.unlock();
    std::string why;
    const json r = request({{"op", "renew"}}, std::max(200, leaseMs_ / 2), why);
    // The lease counts as lost when the node answers with a failure; silence is tried again next
    // round. The flag is never cleared, so each later read() fails.
    if (!r.is_null() && r.value("status", 0) != 0) leaseLost_ = true;
    g.lock();
  }
}

// True with a fresh block in block_. False with status 0 means time ran out or the acquisition
// ended, which ended_ tells apart; a nonzero status is a stream failure. Other messages are
// handled here without returning.
bool RemoteCard::nextMessage(int64_t deadlineNs, int& status) {
  status = 0;
  while (true) {
    // Worked out anew on each pass, so skipped messages do not restart the wait. A deadline
    // already past still gets a 1 ms try, which picks up messages that are queued.
    const int64_t leftMs = std::max<int64_t>(0, (deadlineNs - monoNs()) / 1000000);
    natsMsg* raw = nullptr;
    const natsStatus s = natsSubscription_NextMsg(&raw, sub_, std::max<int64_t>(1, leftMs));
    if (s == NATS_TIMEOUT) return false;
    if (s != NATS_OK) {
      why_ = "the stream of node " + uri_.node + " failed: " + natsText(s);
      status = M_ERR_DEVICE_IO;
      return false;
    }
    MsgPtr m(raw);
    const char* kind = header(raw, QEL_NET_H_KIND);
    const std::string k = kind == nullptr ? "" : kind;
    // Handled before the id is compared, because this message is what sets the id. Frame counting
    // starts again at 0 with it.
    if (k == QEL_NET_KIND_META) {
      try {
        applyMeta(json::parse(natsMsg_GetData(raw), natsMsg_GetData(raw) + natsMsg_GetDataLength(raw)));
      } catch (const json::exception&) {
      }
      info_.running = 1;
      nextFrame_ = 0;
      ended_ = false;
      continue;
    }
    const char* acq = header(raw, QEL_NET_H_ACQ);
    if (acq == nullptr || (!acq_.empty() && acq_ != acq)) continue;  // another acquisition's
    if (k == QEL_NET_KIND_END) {
      ended_ = true;
      return false;
    }
    if (k != QEL_NET_KIND_BLOCK) continue;
    const uint64_t first = headerNumber(raw, QEL_NET_H_FIRST_FRAME);
    const uint64_t frames = headerNumber(raw, QEL_NET_H_FRAMES);
    const uint64_t channels = headerNumber(raw, QEL_NET_H_CHANNELS);
    // The length test guards the copies below: 50 frames of 4 channels must be 400 bytes. With
    // nextFrame_ at 150 a block of frames 100 to 149 is skipped; with nextFrame_ at 120 it is kept
    // for its last 30.
    if (frames == 0 || channels != static_cast<uint64_t>(info_.channels) ||
        static_cast<uint64_t>(natsMsg_GetDataLength(raw)) != frames * channels * 2 || first + frames <= nextFrame_)
      continue;  // malformed, or already delivered
    if (joinLate_) {
      // A reader that joined late starts where it joined, with nothing missing before.
      joinLate_ = false;
      // Frame numbers stay those of the acquisition, so the first read of a late joiner need not
      // start at 0.
      nextFrame_ = first;
    }
    if (first > nextFrame_) {
      // The card's own loss comes with the block after it; any more was lost on the way (the
      // stream dropped its oldest blocks before this reader came for them).
      const char* cause = header(raw, QEL_NET_H_GAP_CAUSE);
      const uint64_t cardLost = headerNumber(raw, QEL_NET_H_LOST_BEFORE);
      pendingLost_ += first - nextFrame_;
      // Expecting 300 and getting 500 is a loss of 200. If the header also says 200, the card lost
      // them and the header names the cause; if it says 50, the whole gap is put down to the
      // stream.
      if (cardLost != first - nextFrame_)
        pendingCause_ = QEL_ACQ_GAP_STREAM;
      else
        pendingCause_ = cause != nullptr && std::strcmp(cause, "late") == 0 ? QEL_ACQ_GAP_LATE : QEL_ACQ_GAP_OVERFLOW;
      gaps_.push_back(QelAcqGap{nextFrame_, first - nextFrame_, pendingCause_});
      stats_.gaps = gaps_.size();
      stats_.framesLost += first - nextFrame_;
      if (pendingCause_ == QEL_ACQ_GAP_OVERFLOW) ++stats_.overflows;
      nextFrame_ = first;
    }
    const auto* p = reinterpret_cast<const int16_t*>(natsMsg_GetData(raw));
    // Copied, because the message is freed on return. The bytes are taken unswapped, which relies
    // on a little-endian machine like the payload.
    block_.assign(p, p + frames * channels);
    blockFirst_ = first;
    blockFrames_ = frames;
    // 0 for a block that starts where expected or after a gap; for an overlapping block, the
    // number of frames already delivered.
    blockUsed_ = nextFrame_ - first;
    return true;
  }
}

// Returns the number of frames, 0 when none came in time, or a status. codes must have room for
// maxFrames times the channel count. A block larger than the request stays pending, and the next
// call goes on inside it.
int RemoteCard::read(uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs, QelAcqRead& r) {
  r = QelAcqRead{};
  if (leaseLost_) {
    why_ = "control of card " + std::to_string(uri_.card) + " on " + uri_.node + " was lost";
    return QEL_ACQ_E_BUSY;
  }
  if (sub_ == nullptr || (!info_.running && blockUsed_ >= blockFrames_)) return QEL_ACQ_E_STOPPED;
  // A negative timeout waits without limit.
  const int64_t deadline = timeoutMs < 0 ? INT64_MAX : monoNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  const auto channels = static_cast<uint64_t>(info_.channels);
  uint32_t got = 0;
  while (got < maxFrames) {
    if (blockUsed_ >= blockFrames_) {
      if (ended_) break;
      int status = 0;
      // Once frames are in hand, a read does not wait past what is already there.
      const int64_t until = got > 0 ? monoNs() : deadline;
      const uint64_t lostBefore = pendingLost_;
      if (!nextMessage(until, status)) {
        if (status != 0) return got > 0 ? static_cast<int>(got) : status;
        break;
      }
      // The new block stays pending and opens the next read. With frames 0 to 49 in hand and the
      // next block at 60, this call returns 50 and the next one reports firstFrame 60 and
      // lostBefore 10.
      if (got > 0 && pendingLost_ != lostBefore) break;  // a read never spans a gap
    }
    if (got == 0) {
      // Taken after nextMessage() has moved nextFrame_ past any gap. The loss is cleared once
      // reported, so it shows up in one read.
      r.firstFrame = nextFrame_;
      r.lostBefore = pendingLost_;
      pendingLost_ = 0;
    }
    const uint64_t take = std::min<uint64_t>(maxFrames - got, blockFrames_ - blockUsed_);
    std::memcpy(codes + got * channels, block_.data() + blockUsed_ * channels, take * channels * 2);
    blockUsed_ += take;
    got += static_cast<uint32_t>(take);
    // Moves together with blockUsed_, so blockFirst_ + blockUsed_ stays equal to nextFrame_; the
    // repeat and gap tests depend on that.
    nextFrame_ += take;
  }
  // The end is reported once nothing is left: the last frames come back as a normal count and the
  // following call gets the stopped status.
  if (ended_ && got == 0 && blockUsed_ >= blockFrames_) {
    info_.running = 0;
    return QEL_ACQ_E_STOPPED;
  }
  r.frames = got;
  // The fallback avoids a division by zero when the rate is unknown; times are then plain frame
  // numbers.
  const double rate = info_.rate.rateHz > 0 ? info_.rate.rateHz : 1.0;
  // Derived from the frame index, so lost frames keep their place in time and no rounding adds up:
  // frame 2500 at 1000 Hz is 2.5 s.
  r.firstTimeS = static_cast<double>(r.firstFrame) / rate;
  if (times != nullptr)
    for (uint32_t k = 0; k < got; ++k) times[k] = static_cast<double>(r.firstFrame + k) / rate;
  stats_.framesDelivered += got;
  return static_cast<int>(got);
}

// Counted by this client from what it read, not asked from the node; start() sets it back to zero
// for a controller.
int RemoteCard::stats(QelAcqStats& s) const {
  s = stats_;
  return 0;
}

// Indexes run from 0 in the order the gaps were met; one past the end leaves g unchanged.
int RemoteCard::gap(uint64_t index, QelAcqGap& g) const {
  if (index >= gaps_.size()) return QEL_ACQ_E_ARGUMENT;
  g = gaps_[index];
  return 0;
}

int RemoteCard::setOutput(int index, uint16_t code) {
  if (uri_.follow) return QEL_ACQ_E_BUSY;
  return answer(ctl({{"op", "output"}, {"index", index}, {"code", code}}));
}

// Open to followers too, since it asks for the status and changes nothing. Both results stay
// untouched on failure.
int RemoteCard::outputRange(int index, int& lowMv, int& highMv) {
  if (index < 0 || index > 1) return QEL_ACQ_E_ARGUMENT;
  const json r = ctl({{"op", "status"}});
  if (const int s = answer(r); s != 0) return s;
  const json ranges = r.value("outputs", json::array());
  if (ranges.size() <= static_cast<size_t>(index)) {
    why_ = "node " + uri_.node + " does not report its outputs' ranges";
    return M_ERR_NOT_SUPPORTED;
  }
  lowMv = ranges[index].value("low_mv", 0);
  highMv = ranges[index].value("high_mv", 0);
  return 0;
}

int RemoteCard::interrupt(bool on) {
  if (uri_.follow) return QEL_ACQ_E_BUSY;
  return answer(ctl({{"op", "interrupt"}, {"on", on}}));
}

int RemoteCard::waitInterrupt(int timeoutMs, unsigned& count) {
  if (uri_.follow) return QEL_ACQ_E_BUSY;
  // The request waits 3 s longer than the node does, so the node's own timeout answer can arrive
  // before this side gives up.
  const json r = ctl({{"op", "wait"}, {"timeout_ms", timeoutMs}}, timeoutMs + 3000);
  const int s = answer(r);
  // Set on failure too, and 0 when no answer came.
  count = r.is_null() ? 0 : r.value("count", 0u);
  return s;
}

}  // namespace qelnet
