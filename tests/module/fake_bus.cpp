// The in-process command driver and card device of the module tests; see fake_bus.h.
#include "fake_bus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qelw32_test.h"

namespace kqtest {

namespace {

constexpr uint32_t kVersion = 0xC7252004u;
constexpr uint32_t kList = 0xC7252100u;
constexpr uint32_t kDelay = 0xC72520D8u;
constexpr uint32_t kNoCard = 0xFFFF;  // an empty bus
constexpr uint32_t kAcqOn = 0x8000;
constexpr uint32_t kIdleFifo = 0x0005;
constexpr int kReadAinMax = 1024;

std::vector<uint32_t> wordsOf(const void* in, DWORD inSize) {
  std::vector<uint32_t> w(inSize / 4);
  if (!w.empty()) std::memcpy(w.data(), in, w.size() * 4);
  return w;
}

BOOL answer(void* out, DWORD outSize, DWORD* ret, const std::vector<uint32_t>& w) {
  const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(w.size() * 4));
  std::memcpy(out, w.data(), n);
  *ret = n;
  return TRUE;
}

bool overlaps(const Registration& a, int type, int data, int size) {
  if (a.type != type) return false;
  const int64_t aEnd = int64_t{a.data} + std::max(a.size, 1);
  const int64_t bEnd = int64_t{data} + std::max(size, 1);
  return a.data < bEnd && data < aEnd;
}

}  // namespace

FakeBus& FakeBus::instance() {
  static FakeBus* bus = new FakeBus;
  return *bus;
}

void FakeBus::reset() {
  std::lock_guard g(mu_);
  if (!registered_) {
    // Every device the module opens is in-process; never start a real host by accident.
    setenv("QEL_KERNEL_AUTOSTART", "0", 1);
    QelRegisterTestDevice("PXNDRV", comdHandler, nullptr, this);
    QelRegisterTestDevice("KQ7420", cardHandler, nullptr, this);
    registered_ = true;
  }
  cardPorts = {0x300};
  cardPresent = true;
  configBits = 0x0300;
  comdVersion = 0x0203;
  cardDevVersion = 0x0210;
  refuseOpenCard = refuseCreateIntrpt = overReport = false;
  failReadAinCall = -1;
  requests_.clear();
  portLog_.clear();
  registry_.clear();
  readAinAsks_.clear();
  fifo_.clear();
  readAinCalls_ = 0;
  ctl_ = scan_ = aout_[0] = aout_[1] = 0;
  eventHandle_ = 0;
  enabled_ = -1;
  std::fill(std::begin(workWords_), std::end(workWords_), 0u);
  countMask_ = 0;
}

std::vector<Request> FakeBus::requests() const { std::lock_guard g(mu_); return requests_; }
std::vector<PortAccess> FakeBus::portLog() const { std::lock_guard g(mu_); return portLog_; }
std::vector<Registration> FakeBus::registry() const { std::lock_guard g(mu_); return registry_; }
std::vector<int> FakeBus::readAinAsks() const { std::lock_guard g(mu_); return readAinAsks_; }
uint32_t FakeBus::ctl() const { std::lock_guard g(mu_); return ctl_; }
uint32_t FakeBus::scan() const { std::lock_guard g(mu_); return scan_; }
uint32_t FakeBus::aout(int index) const { std::lock_guard g(mu_); return aout_[index]; }
int FakeBus::enabledValue() const { std::lock_guard g(mu_); return enabled_; }
HANDLE FakeBus::intrptEvent() const {
  std::lock_guard g(mu_);
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(eventHandle_));
}

void FakeBus::clearLogs() {
  std::lock_guard g(mu_);
  requests_.clear();
  portLog_.clear();
  readAinAsks_.clear();
}

void FakeBus::pushSamples(const std::vector<uint16_t>& s) {
  std::lock_guard g(mu_);
  fifo_.insert(fifo_.end(), s.begin(), s.end());
}

size_t FakeBus::pendingSamples() const { std::lock_guard g(mu_); return fifo_.size(); }

bool FakeBus::raiseInterrupt() {
  std::lock_guard g(mu_);
  if (enabled_ < 0 || eventHandle_ == 0) return false;
  return SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(eventHandle_))) != FALSE;
}

void FakeBus::holdResource(int type, int data, int size, int share) {
  std::lock_guard g(mu_);
  registry_.push_back({nextId_++, type, data, size, share});
}

BOOL FakeBus::comdHandler(void* ctx, DWORD code, const void* in, DWORD inSize, void* out,
                          DWORD outSize, DWORD* returned) {
  auto* bus = static_cast<FakeBus*>(ctx);
  const auto w = wordsOf(in, inSize);
  std::lock_guard g(bus->mu_);
  bus->requests_.push_back({"PXNDRV", code, w});
  return bus->comd(code, w, out, outSize, returned);
}

BOOL FakeBus::cardHandler(void* ctx, DWORD code, const void* in, DWORD inSize, void* out,
                          DWORD outSize, DWORD* returned) {
  auto* bus = static_cast<FakeBus*>(ctx);
  const auto w = wordsOf(in, inSize);
  std::lock_guard g(bus->mu_);
  bus->requests_.push_back({"KQ7420", code, w});
  return bus->card(code, w, out, outSize, returned);
}

uint32_t FakeBus::portRead(uint32_t port) {
  portLog_.push_back({false, port, 0});
  if (!answers(port)) return kNoCard;
  if ((port & 7u) == 0) return (ctl_ & kAcqOn) | ((ctl_ & kAcqOn) ? kIdleFifo : 1u) | configBits;
  return 0;
}

void FakeBus::portWrite(uint32_t port, uint32_t value) {
  portLog_.push_back({true, port, value});
  if (!answers(port)) return;
  switch (port & 7u) {
    case 0: ctl_ = value; break;
    case 2: scan_ = value; break;
    case 4: aout_[0] = value; break;
    case 6: aout_[1] = value; break;
    default: break;
  }
}

BOOL FakeBus::comd(DWORD code, const std::vector<uint32_t>& w, void* out, DWORD outSize,
                   DWORD* ret) {
  std::vector<uint32_t> r = w;
  r.resize(std::max<size_t>(r.size(), outSize / 4));
  switch (code) {
    case kVersion: r[0] = static_cast<uint32_t>(comdVersion); break;
    case kPortInWord: r[3] = portRead(w[0]); break;
    case kPortOutWord: portWrite(w[0], w[2]); break;
    case kDelay: break;
    case kRegister: {
      const int type = static_cast<int>(w[1]), data = static_cast<int>(w[2]);
      const int size = static_cast<int>(w[3]), share = static_cast<int>(w[4]);
      for (const auto& e : registry_) {
        if (overlaps(e, type, data, size) && !(share && e.share)) {
          r[0] = 0;
          r[5] = static_cast<uint32_t>(-1);
          return answer(out, outSize, ret, r);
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
      if (it == registry_.end()) return FALSE;
      registry_.erase(it);
      r[5] = 0;
      break;
    }
    case kList: {
      std::vector<Registration> of;
      for (const auto& e : registry_)
        if (e.type == int(w[1])) of.push_back(e);
      if (w[6] >= of.size()) return FALSE;
      const auto& e = of[w[6]];
      r[0] = uint32_t(e.id);
      r[2] = uint32_t(e.data);
      r[3] = uint32_t(e.size);
      r[5] = 0;
      break;
    }
    default: return FALSE;
  }
  return answer(out, outSize, ret, r);
}

BOOL FakeBus::card(DWORD code, const std::vector<uint32_t>& w, void* out, DWORD outSize,
                   DWORD* ret) {
  std::vector<uint32_t> r = w;
  r.resize(std::max<size_t>(r.size(), 4));
  switch (code) {
    case kVersion: r[0] = static_cast<uint32_t>(cardDevVersion); break;
    case kCdOpenCard:
      if (refuseOpenCard) return FALSE;
      break;
    case kCdCloseCard: break;
    case kCdCreateIntrpt:
      if (refuseCreateIntrpt) return FALSE;
      eventHandle_ = w[1];
      break;
    case kCdCloseIntrpt: eventHandle_ = 0; break;
    case kCdEnable:
      if (w[0] == 0) return FALSE;
      enabled_ = static_cast<int>(w[1]);
      break;
    case kCdDisable:
      if (w[0] == 0) return FALSE;
      enabled_ = -1;
      break;
    case kCdGetStatus:
      if (w[0] == 0) return FALSE;
      r[2] = 0x55;
      r[3] = 7;
      break;
    case kCdCountMask:
      if (w[0] == 0) return FALSE;
      countMask_ = w[1];
      break;
    case kCdSetWork:
      if (w[0] == 0 || w[1] >= 8) return FALSE;
      workWords_[w[1]] = w[2];
      break;
    case kCdGetWork:
      if (w[0] == 0 || w[1] >= 8) return FALSE;
      r[2] = workWords_[w[1]];
      break;
    case kCdReadAin: {
      const int asked = static_cast<int>(w[1]);
      readAinAsks_.push_back(asked);
      if (readAinCalls_++ == failReadAinCall) return FALSE;
      const int n = std::min<int>(asked, static_cast<int>(fifo_.size()));
      std::vector<uint8_t> bytes(12 + 2 * kReadAinMax, 0);
      const uint32_t claimed = static_cast<uint32_t>(overReport ? n + 1 : n);
      std::memcpy(bytes.data(), w.data(), 8);
      std::memcpy(bytes.data() + 8, &claimed, 4);
      for (int i = 0; i < n; ++i) {
        const uint16_t s = fifo_.front();
        fifo_.pop_front();
        std::memcpy(bytes.data() + 12 + 2 * i, &s, 2);
      }
      const DWORD len = overReport ? DWORD(12 + 2 * (n + 1)) : DWORD(12 + 2 * n);
      const DWORD m = std::min<DWORD>(outSize, len);
      std::memcpy(out, bytes.data(), m);
      *ret = m;
      return TRUE;
    }
    case kCdWriteControl: ctl_ = w[2]; break;
    default: return FALSE;
  }
  return answer(out, outSize, ret, r);
}

}  // namespace kqtest
