/*
 * Serves one card over NATS: a client takes it under a lease, sets it up, runs acquisitions and
 * gives it back. Control requests pass through onControl to handle, which checks the holder's
 * token under m_. A running acquisition has its own thread, which reads blocks and publishes them
 * to the stream between a meta and an end message. m_ guards the holder and the card handle, while
 * statsLock_ guards the counters shared with that thread. When both are held, m_ is taken first.
 * tick takes the card back once a lease has run out.
 */
#include "card_server.h"

#include <time.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kq7420.h"
#include "node_log.h"
#include "qel.h"
#include "subjects.h"

using nlohmann::json;

namespace qelnode {
namespace {

// Nanoseconds of the system clock, which can be stepped; used for timestamps and acquisition ids
// rather than for timeouts.
int64_t wallNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Gives 32 hex digits; the loop stops before the 33rd element, which stays 0 and ends the string.
std::string randomToken() {
  std::random_device rd;
  std::array<char, 33> out{};
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i] = kHex[rd() & 15];
  return std::string(out.data());
}

// A number field of rq, or why not.
template <typename T>
bool field(const json& rq, const char* name, T& out, std::string& error) {
  // Integers and fractions both pass and are converted to T, so 2.7 read into an int becomes 2.
  // Booleans and numeric strings are refused.
  auto it = rq.find(name);
  if (it == rq.end() || !it->is_number()) {
    error = std::string("the request needs a number \"") + name + "\"";
    return false;
  }
  out = it->get<T>();
  return true;
}

void respond(natsConnection* nc, const std::string& reply, const json& j) {
  if (reply.empty()) return;
  const std::string text = j.dump();
  natsConnection_Publish(nc, reply.c_str(), text.data(), static_cast<int>(text.size()));
}

}  // namespace

CardServer::CardServer(const NodeOptions& o, const CardSpec& spec, qelnet::Link& link)
    : o_(o), spec_(spec), link_(link), leaseMs_(o.leaseMs) {
  // Learn the card's channels once, and leave it free for whoever takes it.
  QelAcq* a = nullptr;
  const int s = qelAcqOpen(spec_.card, spec_.port, spec_.irq, &a);
  if (s == 0) {
    QelAcqInfo i{};
    qelAcqGetInfo(a, &i);
    channelCount_ = i.channelCount;
    qelAcqClose(a);
  } else {
    openError_ = qelAcqStatusText(s);
  }
}

// The lock is released before the waiting loop, because interruptWait needs m_ to finish and only
// then counts waits_ down. The loop lasts about six seconds at most.
CardServer::~CardServer() {
  std::unique_lock<std::mutex> g(m_);
  if (acq_ != nullptr) releaseLocked("the node stops");
  g.unlock();
  // Interrupt waits answer within their bound; the card they used is closed.
  for (int i = 0; i < 600 && waits_ > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Node "bench", card 0 and leaf "ai" give the prefix followed by ".bench.0.ai".
std::string CardServer::subject(const char* leaf) const {
  return std::string(QEL_NET_PREFIX) + "." + o_.name + "." + std::to_string(spec_.card) + "." + leaf;
}

json CardServer::reason(int status, const std::string& text) const {
  return json{{"v", QEL_NET_VERSION}, {"status", status}, {"text", text.empty() ? qelAcqStatusText(status) : text}};
}

json CardServer::describe() {
  std::lock_guard<std::mutex> g(m_);
  json c{{"card", spec_.card},    {"port", spec_.port},         {"irq", spec_.irq},
         {"channels", channelCount_}, {"holder", holder_},          {"running", running_.load()},
         {"acq", acqId_}};
  // The opening error is shown only while the channel count is unknown; a successful take clears
  // it.
  if (!openError_.empty() && channelCount_ == 0) c["unavailable"] = openError_;
  // What a reader needs to follow the running acquisition from its start.
  if (running_) {
    c["meta_seq"] = metaSeq_;
    c["meta"] = meta_;
  }
  return c;
}

// Each malformed request is answered with an argument error instead of being dropped. The second
// try also covers fields of the wrong type that handle and its helpers meet further in.
void CardServer::onControl(natsMsg* msg) {
  const std::string reply = natsMsg_GetReply(msg) != nullptr ? natsMsg_GetReply(msg) : "";
  json rq;
  try {
    rq = json::parse(natsMsg_GetData(msg), natsMsg_GetData(msg) + natsMsg_GetDataLength(msg));
  } catch (const json::exception&) {
    respond(link_.nc(), reply, reason(QEL_ACQ_E_ARGUMENT, "malformed control request: not JSON"));
    return;
  }
  if (!rq.is_object() || !rq.contains("op") || !rq["op"].is_string()) {
    respond(link_.nc(), reply, reason(QEL_ACQ_E_ARGUMENT, "malformed control request: no \"op\""));
    return;
  }
  // A major version apart speaks another contract; a minor apart only adds fields.
  if (auto v = rq.find("v"); v != rq.end()) {
    // A version that is not a string becomes "?" and fails the comparison. Otherwise the part
    // before the first dot counts, so "1.4" is compared as "1". A request without a version is
    // accepted.
    const std::string cv = v->is_string() ? v->get<std::string>() : std::string("?");
    if (cv.substr(0, cv.find('.')) != std::to_string(QEL_NET_VERSION_MAJOR)) {
      respond(link_.nc(), reply,
              reason(QEL_ACQ_E_ARGUMENT, "contract version " + cv + " of the client is not that of node " + o_.name +
                                             " (" QEL_NET_VERSION ")"));
      return;
    }
  }
  json out;
  try {
    out = handle(rq, reply);
  } catch (const json::exception& e) {
    out = reason(QEL_ACQ_E_ARGUMENT, std::string("malformed control request: ") + e.what());
  }
  // A null result means that the answer comes later, from the thread of an interrupt wait.
  if (!out.is_null()) respond(link_.nc(), reply, out);
}

json CardServer::handle(const json& rq, const std::string& reply) {
  const std::string op = rq["op"].get<std::string>();
  logDebug("card " + std::to_string(spec_.card) + ": " + printable(op));
  // status and take lock m_ themselves, so they must be called before the lock below. They are
  // also the two operations that need no token.
  if (op == "status") return status();
  if (op == "take") return take(rq);

  std::unique_lock<std::mutex> g(m_);
  const std::string token = rq.contains("token") && rq["token"].is_string() ? rq["token"].get<std::string>() : "";
  // The test for an empty holder is needed: on a free card token_ is empty too, and a request
  // without a token would match it.
  if (holder_.empty() || token != token_) {
    const std::string who = holder_.empty() ? "nobody: take it first" : holder_;
    return reason(QEL_ACQ_E_BUSY,
                  "card " + std::to_string(spec_.card) + " on " + o_.name + " is held by " + who);
  }
  // Any request with the right token extends the lease, even if it is refused further down.
  leaseEnd_ = Clock::now() + std::chrono::milliseconds(leaseMs_);
  std::string error;
  if (op == "renew") return reason(0);
  // Settings and a second start wait for a stop: the acquisition thread owns the handle.
  if (running_ && (op == "channels" || op == "gain" || op == "rate" || op == "start"))
    return reason(QEL_ACQ_E_RUNNING);
  if (op == "give") {
    releaseLocked("given back by " + printable(holder_));
    return reason(0);
  }
  if (op == "channels") {
    int first = 0, last = 0;
    if (!field(rq, "first", first, error) || !field(rq, "last", last, error)) return reason(QEL_ACQ_E_ARGUMENT, error);
    return reason(qelAcqSetChannels(acq_, first, last));
  }
  if (op == "gain") {
    int gain = 0;
    if (!field(rq, "gain", gain, error)) return reason(QEL_ACQ_E_ARGUMENT, error);
    return reason(qelAcqSetGain(acq_, gain));
  }
  if (op == "rate") {
    double hz = 0, actual = 0;
    if (!field(rq, "hz", hz, error)) return reason(QEL_ACQ_E_ARGUMENT, error);
    json r = reason(qelAcqSetRate(acq_, hz, &actual));
    r["actual_hz"] = actual;
    return r;
  }
  if (op == "start") return start();
  if (op == "stop") return reason(stopLocked());
  if (op == "output") return output(rq);
  if (op == "interrupt") {
    bool on = false;
    if (!rq.contains("on") || !rq["on"].is_boolean()) return reason(QEL_ACQ_E_ARGUMENT, "the request needs \"on\"");
    on = rq["on"].get<bool>();
    UnitInfo* u = nullptr;
    int s = mCardGetUnit(qelAcqKitCard(acq_), M_UNIT_HINT, 1, &u);
    if (s == 0) s = mUnitControl(u, on ? M_KQ_HINT_ARM : M_KQ_HINT_DISARM);
    // The flag follows the hardware only on success, so after a failed arming the next wait tries
    // again.
    if (s == 0) interruptOn_ = on;
    return reason(s);
  }
  if (op == "wait") {
    int timeoutMs = 0;
    if (!field(rq, "timeout_ms", timeoutMs, error)) return reason(QEL_ACQ_E_ARGUMENT, error);
    if (timeoutMs < 0 || timeoutMs > 600000) return reason(QEL_ACQ_E_ARGUMENT, "timeout_ms outside 0..600000");
    // Each wait takes a thread, so their number is limited. The check and the increment below
    // happen under the same lock, so two requests cannot both take the last place.
    if (waits_ >= 4) return reason(QEL_ACQ_E_BUSY, "four interrupt waits are already under way");
    // A wait arms the interrupt if the client has not, and it stays armed afterwards.
    if (!interruptOn_) {
      UnitInfo* u = nullptr;
      int s = mCardGetUnit(qelAcqKitCard(acq_), M_UNIT_HINT, 1, &u);
      if (s == 0) s = mUnitControl(u, M_KQ_HINT_ARM);
      if (s != 0) return reason(s);
      interruptOn_ = true;
    }
    // Counted before the thread exists, so the destructor cannot miss a wait that is just
    // starting.
    ++waits_;
    g.unlock();
    std::thread([this, timeoutMs, reply] { interruptWait(timeoutMs, reply); }).detach();
    return nullptr;  // answered by the wait
  }
  return reason(QEL_ACQ_E_ARGUMENT, "unknown control request: " + printable(op));
}

json CardServer::take(const json& rq) {
  std::lock_guard<std::mutex> g(m_);
  if (!rq.contains("client") || !rq["client"].is_string() || rq["client"].get<std::string>().empty())
    return reason(QEL_ACQ_E_ARGUMENT, "the request needs a \"client\" name");
  const std::string client = printable(rq["client"].get<std::string>());
  if (!holder_.empty())
    return reason(QEL_ACQ_E_BUSY, "card " + std::to_string(spec_.card) + " on " + o_.name + " is held by " + holder_);
  int lease = o_.leaseMs;
  if (rq.contains("lease_ms")) {
    // The range is checked at 64 bits before the value is narrowed to int.
    if (!rq["lease_ms"].is_number_integer() || rq["lease_ms"].get<int64_t>() < 200 ||
        rq["lease_ms"].get<int64_t>() > 600000)
      return reason(QEL_ACQ_E_ARGUMENT, "lease_ms outside 200..600000");
    lease = rq["lease_ms"].get<int>();
  }
  QelAcq* a = nullptr;
  // Nothing of the holder's state is set until the card is open, so a failed opening leaves the
  // card free for the next take.
  const int s = qelAcqOpen(spec_.card, spec_.port, spec_.irq, &a);
  if (s != 0) return reason(s, std::string(qelAcqStatusText(s)) + " (card " + std::to_string(spec_.card) + " on " + o_.name + ")");
  acq_ = a;
  QelAcqInfo i{};
  qelAcqGetInfo(a, &i);
  channelCount_ = i.channelCount;
  openError_.clear();
  holder_ = client;
  // A new token for each take: one from an earlier lease stops working.
  token_ = randomToken();
  leaseMs_ = lease;
  leaseEnd_ = Clock::now() + std::chrono::milliseconds(leaseMs_);
  interruptOn_ = false;
  logLine("card " + std::to_string(spec_.card) + " taken by " + holder_);
  json r = reason(0);
  r["token"] = token_;
  r["lease_ms"] = leaseMs_;
  return r;
}

json CardServer::status() {
  std::lock_guard<std::mutex> g(m_);
  json r = reason(0);
  r["node"] = o_.name;
  r["card"] = spec_.card;
  r["port"] = spec_.port;
  r["irq"] = spec_.irq;
  r["channels"] = channelCount_;
  r["holder"] = holder_;
  r["running"] = running_.load();
  r["acq"] = acqId_;
  r["meta_seq"] = metaSeq_;
  if (!meta_.is_null()) r["meta"] = meta_;
  if (acq_ != nullptr) {
    json outs = json::array();
    // Output units are numbered from 1. One that cannot give its range is left out of the list.
    for (int k = 1; k <= 2; ++k) {
      UnitInfo* u = nullptr;
      int low = 0, high = 0;
      if (mCardGetUnit(qelAcqKitCard(acq_), M_UNIT_AOUT, k, &u) == 0 && mAoutGetRange(u, &low, &high) == 0)
        outs.push_back(json{{"low_mv", low}, {"high_mv", high}});
    }
    r["outputs"] = outs;
  }
  // While an acquisition runs, its settings are reported through meta instead, because the
  // acquisition thread is using the handle.
  if (acq_ != nullptr && !running_) {
    QelAcqInfo i{};
    qelAcqGetInfo(acq_, &i);
    r["first_channel"] = i.firstChannel;
    r["last_channel"] = i.lastChannel;
    r["gain"] = i.gain;
    r["requested_rate_hz"] = i.requestedRateHz;
    r["rate_hz"] = i.rate.rateHz;
    r["volts_per_code"] = i.voltsPerCode;
    r["range_low_mv"] = i.rangeLowMv;
    r["range_high_mv"] = i.rangeHighMv;
  }
  std::lock_guard<std::mutex> s(statsLock_);
  r["frames"] = stats_.framesDelivered;
  r["lost"] = stats_.framesLost;
  r["gaps"] = stats_.gaps;
  r["blocks"] = published_;
  if (!publishError_.empty()) r["publish_error"] = publishError_;
  return r;
}

// Called with m_ held. The card starts first, so that the meta message can carry the actual rate;
// the publishing thread starts only once the stream has stored that message, so meta precedes
// every block.
json CardServer::start() {
  if (running_) return reason(QEL_ACQ_E_RUNNING);
  int s = qelAcqStart(acq_);
  if (s != 0) return reason(s);
  QelAcqInfo i{};
  qelAcqGetInfo(acq_, &i);
  acqId_ = std::to_string(wallNs());
  meta_ = json{{"v", QEL_NET_VERSION},
               {"node", o_.name},
               {"acq", acqId_},
               {"card", i.card},
               {"port", i.port},
               {"irq", i.irq},
               {"channel_count", i.channelCount},
               {"first_channel", i.firstChannel},
               {"last_channel", i.lastChannel},
               {"channels", i.channels},
               {"gain", i.gain},
               {"range_low_mv", i.rangeLowMv},
               {"range_high_mv", i.rangeHighMv},
               {"volts_per_code", i.voltsPerCode},
               {"requested_rate_hz", i.requestedRateHz},
               {"rate_hz", i.rate.rateHz},
               {"pacing", i.rate.pacing},
               {"period_us", i.rate.periodUs},
               {"start_utc", i.startUtc},
               {"start_ns", wallNs()},
               {"kit_version", i.kitVersion},
               {"host_version", i.hostVersion}};
  const std::string text = meta_.dump();
  natsMsg* raw = nullptr;
  natsMsg_Create(&raw, subject("ai").c_str(), nullptr, text.data(), static_cast<int>(text.size()));
  qelnet::MsgPtr m(raw);
  // Message ids are the acquisition id followed by ":meta", a first frame number or ":end", so
  // they differ within one acquisition.
  natsMsgHeader_Set(m.get(), QEL_NET_H_MSG_ID, (acqId_ + ":meta").c_str());
  natsMsgHeader_Set(m.get(), QEL_NET_H_VERSION, QEL_NET_VERSION);
  natsMsgHeader_Set(m.get(), QEL_NET_H_KIND, QEL_NET_KIND_META);
  natsMsgHeader_Set(m.get(), QEL_NET_H_ACQ, acqId_.c_str());
  jsPubAck* ack = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  // This publish waits for the acknowledgement, since its sequence number tells readers where the
  // acquisition begins in the stream.
  const natsStatus st = js_PublishMsg(&ack, link_.js(), m.get(), nullptr, &jerr);
  if (st != NATS_OK) {
    // running_ is still false here, so stopLocked would not stop the card; it has to be stopped
    // directly.
    qelAcqStop(acq_);
    return reason(QEL_ACQ_E_ARGUMENT, "the node's stream refused the acquisition: " + qelnet::natsText(st));
  }
  metaSeq_ = ack->Sequence;
  jsPubAck_Destroy(ack);
  {
    std::lock_guard<std::mutex> g(statsLock_);
    stats_ = QelAcqStats{};
    published_ = 0;
    nextFrame_ = 0;
    publishError_.clear();
  }
  // Set before the thread starts, because publishLoop tests it at once and would otherwise end
  // immediately.
  running_ = true;
  publisher_ = std::thread([this] { publishLoop(); });
  logLine("card " + std::to_string(spec_.card) + ": acquisition " + acqId_ + " started, " +
          std::to_string(i.channels) + " channels at " + std::to_string(i.rate.rateHz) + " Hz");
  json r = reason(0);
  r["acq"] = acqId_;
  r["meta_seq"] = metaSeq_;
  r["meta"] = meta_;
  return r;
}

// Called with m_ held. Joining under that lock cannot deadlock, because the publishing thread
// takes only statsLock_. The card is stopped after the join, when nobody reads from it, and the
// end message goes last, when nextFrame_ is final. If the thread ended early on an error, running_
// is still true and this does the cleaning up.
int CardServer::stopLocked() {
  if (!running_) return 0;
  running_ = false;
  if (publisher_.joinable()) publisher_.join();
  const int s = qelAcqStop(acq_);
  publishEnd();
  logLine("card " + std::to_string(spec_.card) + ": acquisition " + acqId_ + " stopped");
  return s;
}

// Called with m_ held and the card open. An acquisition still running is stopped first, since its
// thread uses the handle that is closed next.
void CardServer::releaseLocked(const std::string& why) {
  stopLocked();
  qelAcqClose(acq_);  // closing the card puts its outputs at code 0
  acq_ = nullptr;
  logLine("card " + std::to_string(spec_.card) + " released: " + why);
  holder_.clear();
  token_.clear();
  interruptOn_ = false;
}

void CardServer::tick() {
  std::lock_guard<std::mutex> g(m_);
  // Leases are examined only here, so a card whose lease has passed stays held until the next
  // tick.
  if (!holder_.empty() && Clock::now() > leaseEnd_) releaseLocked("the lease of " + holder_ + " ran out");
}

json CardServer::output(const json& rq) {
  int index = 0;
  std::string error;
  if (!field(rq, "index", index, error)) return reason(QEL_ACQ_E_ARGUMENT, error);
  if (index < 0 || index > 1) return reason(QEL_ACQ_E_ARGUMENT, "output index is 0 or 1");
  UnitInfo* u = nullptr;
  int s = mCardGetUnit(qelAcqKitCard(acq_), M_UNIT_AOUT, index + 1, &u);
  if (s != 0) return reason(s);
  int low = 0, high = 0;
  s = mAoutGetRange(u, &low, &high);
  if (s != 0) return reason(s);
  int64_t code = 0;
  if (rq.contains("code")) {
    if (!field(rq, "code", code, error)) return reason(QEL_ACQ_E_ARGUMENT, error);
    // A raw code is passed on as it is; clamping applies only to volts.
    if (code < 0 || code > 0xFFFF) return reason(QEL_ACQ_E_ARGUMENT, "code outside 0..0xffff");
  } else {
    double volts = 0;
    if (!field(rq, "volts", volts, error)) return reason(QEL_ACQ_E_ARGUMENT, "the request needs \"volts\" or \"code\"");
    if (!std::isfinite(volts)) return reason(QEL_ACQ_E_ARGUMENT, "volts is not a number");
    // The range spans 65536 codes. For -10000..10000 mV, 5 V gives 5000 / 20000 * 65536 = 16384.
    // For 0..10000 mV, 10 V gives 65536, which is clamped to 65535.
    code = std::llround(volts * 1000.0 / (high - low) * 65536.0);
    code = low < 0 ? std::clamp<int64_t>(code, -0x8000, 0x7FFF) : std::clamp<int64_t>(code, 0, 0xFFFF);
    // Turns a negative code into its 16-bit two's complement: -5 V on the range of 10 V either
    // side is -16384, which becomes 0xC000.
    code &= 0xFFFF;
  }
  s = mAoutEnable(u);
  if (s == 0) s = _mAoutPut(u, static_cast<unsigned short>(code));
  logLine("card " + std::to_string(spec_.card) + ": output " + std::to_string(index + 1) + " code " +
          std::to_string(code) + " by " + holder_);
  // Only a negative result is an error; a positive one is reported as success.
  json r = reason(s < 0 ? s : 0);
  r["code"] = code;
  return r;
}

// Runs on a detached thread. m_ is held to look up the unit and again to read the status, but not
// during the wait, so other requests are handled meanwhile.
void CardServer::interruptWait(int timeoutMs, const std::string& reply) {
  json r;
  {
    std::unique_lock<std::mutex> g(m_);
    UnitInfo* u = nullptr;
    const int s = acq_ == nullptr ? QEL_ACQ_E_STOPPED : mCardGetUnit(qelAcqKitCard(acq_), M_UNIT_HINT, 1, &u);
    g.unlock();
    if (s != 0) {
      r = reason(s);
    } else {
      const int w = mHintWaitTrigger(u, timeoutMs);  // the module waits unlocked
      unsigned status = 0, count = 0;
      g.lock();
      // The card may have been released during the wait, so the handle is tested again before the
      // unit is used.
      const int q = acq_ == nullptr ? QEL_ACQ_E_STOPPED : mHintGetStatus(u, &status, &count);
      g.unlock();
      // A failed wait takes precedence over the result of the status read.
      r = reason(w != 0 ? w : q);
      r["count"] = count;
    }
  }
  respond(link_.nc(), reply, r);
  // Comes last, after the answer: once it reaches 0 the destructor may finish, and this object can
  // no longer be used.
  --waits_;
}

void CardServer::publishLoop() {
  QelAcqInfo i{};
  qelAcqGetInfo(acq_, &i);
  const int channels = i.channels;
  // A block: about blockMs of frames, no larger than the server takes in one message.
  const int64_t maxPayload = natsConnection_GetMaxPayload(link_.nc()) - 4096;
  // At 1000 Hz with blockMs 100 this is 100 frames. At 5 Hz it is 0, which the clamp raises to 1,
  // so slow rates still send single frames.
  const int64_t byRate = static_cast<int64_t>(i.rate.rateHz * o_.blockMs / 1000.0);
  const auto frames = static_cast<uint32_t>(
      std::clamp<int64_t>(byRate, 1, std::max<int64_t>(1, maxPayload / (2 * channels))));
  // Twice the block time plus the time the frames take: for 100 frames at 1000 Hz with blockMs
  // 100, 200 + 100 = 300 ms. This also bounds how long a stop waits for a read.
  const int timeoutMs = std::max(20, 2 * o_.blockMs + static_cast<int>(1000.0 * frames / i.rate.rateHz));
  std::vector<uint16_t> codes(static_cast<size_t>(frames) * channels);
  while (running_) {
    QelAcqRead r{};
    const int n = qelAcqRead(acq_, codes.data(), nullptr, frames, timeoutMs, &r);
    // The error is kept for status. running_ stays true until someone stops or releases the card.
    if (n < 0) {
      std::lock_guard<std::mutex> g(statsLock_);
      publishError_ = std::string("the card stopped: ") + qelAcqStatusText(n);
      logLine("card " + std::to_string(spec_.card) + ": " + publishError_);
      break;
    }
    QelAcqStats st{};
    qelAcqGetStats(acq_, &st);
    {
      std::lock_guard<std::mutex> g(statsLock_);
      stats_ = st;
    }
    // A read that timed out without frames only refreshes the counters and tests running_ again.
    if (n == 0) continue;
    // Estimates the time of the block's first frame by going back n - 1 periods from now: 100
    // frames at 1000 Hz lie 99 ms back.
    const int64_t clockNs = wallNs() - static_cast<int64_t>(1e9 * (n - 1) / i.rate.rateHz);
    if (!publishBlock(codes.data(), r, channels, clockNs)) break;
  }
  // Waits for the blocks still in flight, so that the end message sent after the join does not
  // overtake them.
  js_PublishAsyncComplete(link_.js(), nullptr);
}

bool CardServer::publishBlock(const uint16_t* codes, const QelAcqRead& r, int channels, int64_t clockNs) {
  natsMsg* raw = nullptr;
  // Two bytes for each code, with the channels of a frame side by side.
  const int bytes = static_cast<int>(r.frames) * channels * 2;
  // The codes travel little-endian, which is this machine's order.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "blocks are little-endian int16");
  if (natsMsg_Create(&raw, subject("ai").c_str(), nullptr, reinterpret_cast<const char*>(codes), bytes) != NATS_OK)
    return false;
  qelnet::MsgPtr m(raw);
  const std::string id = acqId_ + ":" + std::to_string(r.firstFrame);
  natsMsgHeader_Set(m.get(), QEL_NET_H_MSG_ID, id.c_str());
  natsMsgHeader_Set(m.get(), QEL_NET_H_VERSION, QEL_NET_VERSION);
  natsMsgHeader_Set(m.get(), QEL_NET_H_KIND, QEL_NET_KIND_BLOCK);
  natsMsgHeader_Set(m.get(), QEL_NET_H_ACQ, acqId_.c_str());
  natsMsgHeader_Set(m.get(), QEL_NET_H_FIRST_FRAME, std::to_string(r.firstFrame).c_str());
  natsMsgHeader_Set(m.get(), QEL_NET_H_FRAMES, std::to_string(r.frames).c_str());
  natsMsgHeader_Set(m.get(), QEL_NET_H_CHANNELS, std::to_string(channels).c_str());
  natsMsgHeader_Set(m.get(), QEL_NET_H_LOST_BEFORE, std::to_string(r.lostBefore).c_str());
  if (r.lostBefore != 0) {
    QelAcqStats st{};
    qelAcqGetStats(acq_, &st);
    QelAcqGap gap{};
    // Gaps are indexed from 0, so gaps - 1 is the latest one. Without it the block goes out with
    // no cause header.
    if (st.gaps > 0 && qelAcqGetGap(acq_, st.gaps - 1, &gap) == 0)
      natsMsgHeader_Set(m.get(), QEL_NET_H_GAP_CAUSE, gap.cause == QEL_ACQ_GAP_OVERFLOW ? "overflow" : "late");
  }
  natsMsgHeader_Set(m.get(), QEL_NET_H_CLOCK_NS, std::to_string(clockNs).c_str());
  // Blocks until the stream has room for another block in flight: the card's FIFO keeps
  // the samples meanwhile, and a wait too long shows as a gap the acquisition reports.
  for (int tries = 0; running_ && tries < 100; ++tries) {
    // The library takes the message only on success; after a failure m still owns it, so the next
    // try can send the same one.
    natsMsg* pending = m.get();
    const natsStatus st = js_PublishMsgAsync(link_.js(), &pending, nullptr);
    if (st == NATS_OK) {
      (void)m.release();  // the library owns it now
      std::lock_guard<std::mutex> g(statsLock_);
      ++published_;
      // Moves only when a block has been accepted for sending, so the end message counts up to the
      // last such block.
      nextFrame_ = r.firstFrame + r.frames;
      return true;
    }
    // A timeout means that too many blocks are still unacknowledged, and is tried again; any other
    // error ends the publishing.
    if (st != NATS_TIMEOUT) {
      std::lock_guard<std::mutex> g(statsLock_);
      publishError_ = "cannot publish a block: " + qelnet::natsText(st);
      logLine("card " + std::to_string(spec_.card) + ": " + publishError_);
      return false;
    }
  }
  // Reached when a stop was requested or all 100 tries timed out; either way this block is not
  // published.
  return false;
}

// Tells readers where the acquisition ends: the frame number after the last published block, or 0
// if there was none. A failure here is not reported, and the stop goes on.
void CardServer::publishEnd() {
  uint64_t next = 0;
  {
    std::lock_guard<std::mutex> g(statsLock_);
    next = nextFrame_;
  }
  const std::string text = json{{"acq", acqId_}, {"frames", next}}.dump();
  natsMsg* raw = nullptr;
  if (natsMsg_Create(&raw, subject("ai").c_str(), nullptr, text.data(), static_cast<int>(text.size())) != NATS_OK)
    return;
  qelnet::MsgPtr m(raw);
  natsMsgHeader_Set(m.get(), QEL_NET_H_MSG_ID, (acqId_ + ":end").c_str());
  natsMsgHeader_Set(m.get(), QEL_NET_H_VERSION, QEL_NET_VERSION);
  natsMsgHeader_Set(m.get(), QEL_NET_H_KIND, QEL_NET_KIND_END);
  natsMsgHeader_Set(m.get(), QEL_NET_H_ACQ, acqId_.c_str());
  natsMsgHeader_Set(m.get(), QEL_NET_H_FIRST_FRAME, std::to_string(next).c_str());
  jsPubAck* ack = nullptr;
  if (js_PublishMsg(&ack, link_.js(), m.get(), nullptr, nullptr) == NATS_OK) jsPubAck_Destroy(ack);
}

}  // namespace qelnode
