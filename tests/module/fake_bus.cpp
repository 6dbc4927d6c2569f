// The model behind the module tests' command driver and card device; see fake_bus.h.
#include "fake_bus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kqtest {

namespace {

constexpr uint32_t kVersion = 0xC7252004u;
constexpr uint32_t kList = 0xC7252100u;
constexpr uint32_t kDelay = 0xC72520D8u;
constexpr uint32_t kNoCard = 0xFFFF;  // an empty bus
// The control bit that a status read gives back, and that selects which low bits go with it.
constexpr uint32_t kAcqOn = 0x8000;
constexpr uint32_t kIdleFifo = 0x0005;
constexpr char kComdName[] = "PXNDRV";
constexpr char kCardName[] = "KQ7420";

// A reply of 32-bit words (cut to the caller's output buffer by the fake device).
qeltest::Reply answer(const std::vector<uint32_t>& w) { return {true, qeltest::words(w), -1}; }
qeltest::Reply refused() { return {false, {}, -1}; }

// Treats both as half-open ranges, where a size of 0 counts as 1 so that single values such as a
// card number can collide. The sums are 64-bit so that an end near the int limit cannot overflow.
// A range of 8 from 0x2FC ends at 0x304, above 0x300, and so meets one starting there.
bool overlaps(const Registration& a, int type, int data, int size) {
  if (a.type != type) return false;
  const int64_t aEnd = int64_t{a.data} + std::max(a.size, 1);
  const int64_t bEnd = int64_t{data} + std::max(size, 1);
  return a.data < bEnd && data < aEnd;
}

}  // namespace

FakeBus& FakeBus::instance() {
  static FakeBus* bus = new FakeBus;  // never destroyed: the module may hold its devices open
  return *bus;
}

// Both handlers capture this, which stays valid because the single instance is never destroyed.
FakeBus::FakeBus() : comdDevice_(kComdName), cardDevice_(kCardName) {
  // Every device the module opens is in-process; never start a real host by accident.
  setenv("QEL_KERNEL_AUTOSTART", "0", 1);
  comdDevice_.respondWith([this](const qeltest::Request& rq) { return comd(rq); });
  cardDevice_.respondWith([this](const qeltest::Request& rq) { return card(rq); });
}

// Puts the model back to one card at 0x300 with both bipolar bits set and nothing refused. The id
// counter is left running, so an id from an earlier test does not come back for a new
// registration.
void FakeBus::reset() {
  comdDevice_.clear();
  cardDevice_.clear();
  std::lock_guard g(mu_);
  cardPorts = {0x300};
  cardPresent = true;
  configBits = 0x0300;
  comdVersion = 0x0203;
  cardDevVersion = 0x0210;
  refuseOpenCard = refuseCreateIntrpt = overReport = false;
  // Read calls are numbered from 0, so -1 matches none of them.
  failReadAinCall = -1;
  registry_.clear();
  fifo_.clear();
  readAinCalls_ = 0;
  ctl_ = scan_ = aout_[0] = aout_[1] = 0;
  eventHandle_ = 0;
  enabled_ = -1;
  std::fill(std::begin(workWords_), std::end(workWords_), 0u);
  countMask_ = 0;
}

// Each device keeps its own log. Merging them by sequence number lets a test check the order of
// requests across both, for example the card close before the registry deletes.
std::vector<Request> FakeBus::requests() const {
  std::vector<std::pair<uint64_t, Request>> all;
  for (const auto* dev : {&comdDevice_, &cardDevice_})
    for (const qeltest::Request& r : dev->requests())
      all.push_back({r.seq, {dev == &comdDevice_ ? kComdName : kCardName, r.code, qeltest::wordsOf(r.in)}});
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Request> out;
  for (auto& [seq, r] : all) out.push_back(std::move(r));
  return out;
}

// Built from the logged requests and not from the model, so accesses to ports where no card
// answers appear too. Reads are listed with value 0, not with what was returned.
std::vector<PortAccess> FakeBus::portLog() const {
  std::vector<PortAccess> log;
  for (const qeltest::Request& r : comdDevice_.requests()) {
    const auto w = qeltest::wordsOf(r.in);
    if (r.code == kPortInWord && !w.empty()) log.push_back({false, w[0], 0});
    if (r.code == kPortOutWord && w.size() > 2) log.push_back({true, w[0], w[2]});
  }
  return log;
}

std::vector<int> FakeBus::readAinAsks() const {
  std::vector<int> asks;
  for (const qeltest::Request& r : cardDevice_.requests()) {
    const auto w = qeltest::wordsOf(r.in);
    if (r.code == kCdReadAin && w.size() > 1) asks.push_back(static_cast<int>(w[1]));
  }
  return asks;
}

std::vector<Registration> FakeBus::registry() const { std::lock_guard g(mu_); return registry_; }
uint32_t FakeBus::ctl() const { std::lock_guard g(mu_); return ctl_; }
uint32_t FakeBus::scan() const { std::lock_guard g(mu_); return scan_; }
uint32_t FakeBus::aout(int index) const { std::lock_guard g(mu_); return aout_[index]; }
int FakeBus::enabledValue() const { std::lock_guard g(mu_); return enabled_; }
HANDLE FakeBus::intrptEvent() const {
  std::lock_guard g(mu_);
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(eventHandle_));
}

// Forgets the requests only; registers, registrations and queued samples stay as they are.
void FakeBus::clearLogs() {
  comdDevice_.clear();
  cardDevice_.clear();
}

void FakeBus::pushSamples(const std::vector<uint16_t>& s) {
  std::lock_guard g(mu_);
  fifo_.insert(fifo_.end(), s.begin(), s.end());
}

size_t FakeBus::pendingSamples() const { std::lock_guard g(mu_); return fifo_.size(); }

// Signals the event as the card would, and returns false while interrupts are disabled or no event
// is connected. An enabled value of 0 still counts as enabled.
bool FakeBus::raiseInterrupt() {
  std::lock_guard g(mu_);
  if (enabled_ < 0 || eventHandle_ == 0) return false;
  return SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(eventHandle_))) != FALSE;
}

// Adds the entry without a conflict check, standing in for another process that got there first.
void FakeBus::holdResource(int type, int data, int size, int share) {
  std::lock_guard g(mu_);
  registry_.push_back({nextId_++, type, data, size, share});
}

// The low three bits of the port pick the register. With configBits 0x300 the status reads 0x8305
// while acquisition is on and 0x301 while it is off; the other registers read 0.
uint32_t FakeBus::portRead(uint32_t port) const {
  if (!answers(port)) return kNoCard;
  if ((port & 7u) == 0) return (ctl_ & kAcqOn) | ((ctl_ & kAcqOn) ? kIdleFifo : 1u) | configBits;
  return 0;
}

void FakeBus::portWrite(uint32_t port, uint32_t value) {
  if (!answers(port)) return;
  switch (port & 7u) {
    case 0: ctl_ = value; break;
    case 2: scan_ = value; break;
    case 4: aout_[0] = value; break;
    case 6: aout_[1] = value; break;
    default: break;
  }
}

// The reply starts as a copy of the request, grown to the caller's output size, and each case
// changes only the words it answers with. Unknown codes are refused.
qeltest::Reply FakeBus::comd(const qeltest::Request& rq) {
  const std::vector<uint32_t> w = qeltest::wordsOf(rq.in);
  std::lock_guard g(mu_);
  std::vector<uint32_t> r = w;
  r.resize(std::max<size_t>(r.size(), rq.outSize / 4));
  switch (rq.code) {
    case kVersion: r[0] = static_cast<uint32_t>(comdVersion); break;
    case kPortInWord: r[3] = portRead(w[0]); break;
    case kPortOutWord: portWrite(w[0], w[2]); break;
    case kDelay: break;
    case kRegister: {
      const int type = static_cast<int>(w[1]), data = static_cast<int>(w[2]);
      const int size = static_cast<int>(w[3]), share = static_cast<int>(w[4]);
      for (const auto& e : registry_) {
        // Overlapping entries can coexist only when both are shared.
        if (overlaps(e, type, data, size) && !(share && e.share)) {
          // A conflict is still a successful request; the caller learns of it from id 0 and the -1
          // in word 5.
          r[0] = 0;
          r[5] = static_cast<uint32_t>(-1);
          return answer(r);
        }
      }
      registry_.push_back({nextId_, type, data, size, share});
      r[0] = static_cast<uint32_t>(nextId_++);
      r[5] = 0;
      break;
    }
    case kDelete: {
      const auto it = std::find_if(registry_.begin(), registry_.end(),
                                   [&](const Registration& e) { return e.id == int(w[0]); });
      if (it == registry_.end()) return refused();
      registry_.erase(it);
      r[5] = 0;
      break;
    }
    case kList: {
      std::vector<Registration> of;
      for (const auto& e : registry_)
        if (e.type == int(w[1])) of.push_back(e);
      // Word 6 is a zero-based index among the entries of one type, and the refusal past the last
      // one tells the caller that the list has ended.
      if (w[6] >= of.size()) return refused();
      const auto& e = of[w[6]];
      r[0] = uint32_t(e.id);
      r[2] = uint32_t(e.data);
      r[3] = uint32_t(e.size);
      r[5] = 0;
      break;
    }
    default: return refused();
  }
  return answer(r);
}

// Answers like comd, with at least four reply words. The interrupt and work-word cases refuse a
// request whose first word is 0.
qeltest::Reply FakeBus::card(const qeltest::Request& rq) {
  const std::vector<uint32_t> w = qeltest::wordsOf(rq.in);
  std::lock_guard g(mu_);
  std::vector<uint32_t> r = w;
  r.resize(std::max<size_t>(r.size(), 4));
  switch (rq.code) {
    case kVersion: r[0] = static_cast<uint32_t>(cardDevVersion); break;
    case kCdOpenCard:
      if (refuseOpenCard) return refused();
      break;
    case kCdCloseCard: break;
    case kCdCreateIntrpt:
      if (refuseCreateIntrpt) return refused();
      eventHandle_ = w[1];
      break;
    case kCdCloseIntrpt: eventHandle_ = 0; break;
    case kCdEnable:
      if (w[0] == 0) return refused();
      enabled_ = static_cast<int>(w[1]);
      break;
    case kCdDisable:
      if (w[0] == 0) return refused();
      enabled_ = -1;
      break;
    case kCdGetStatus:
      if (w[0] == 0) return refused();
      r[2] = 0x55;
      r[3] = 7;
      break;
    case kCdCountMask:
      if (w[0] == 0) return refused();
      countMask_ = w[1];
      break;
    case kCdSetWork:
      // The index is checked before use because only eight words exist.
      if (w[0] == 0 || w[1] >= 8) return refused();
      workWords_[w[1]] = w[2];
      break;
    case kCdGetWork:
      if (w[0] == 0 || w[1] >= 8) return refused();
      r[2] = workWords_[w[1]];
      break;
    case kCdReadAin: {
      // The counter moves on for failed calls too, so exactly one call fails: a setting of 1
      // refuses the second read, and the third works again.
      if (readAinCalls_++ == failReadAinCall) return refused();
      const int n = std::min<int>(static_cast<int>(w[1]), static_cast<int>(fifo_.size()));
      // The block {card, asked, got}, then the samples; a claim of one more than it carries
      // when the test asks for an over-report.
      const uint32_t claimed = static_cast<uint32_t>(overReport ? n + 1 : n);
      qeltest::Bytes bytes = qeltest::words({w[0], w[1], claimed});
      for (int i = 0; i < n; ++i) {
        const uint16_t s = fifo_.front();
        fifo_.pop_front();
        // Samples go out low byte first, so 0x1234 becomes 0x34, 0x12.
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(s >> 8));
      }
      // Pads the block so that its length agrees with the raised claim: 3 real samples are claimed
      // as 4 and fill 12 + 6 + 2 = 20 bytes.
      if (overReport) bytes.insert(bytes.end(), 2, 0);
      return {true, std::move(bytes), -1};
    }
    // Changes the control register without a port write, so this shows in ctl() and requests() but
    // not in portLog().
    case kCdWriteControl: ctl_ = w[2]; break;
    default: return refused();
  }
  return answer(r);
}

}  // namespace kqtest
