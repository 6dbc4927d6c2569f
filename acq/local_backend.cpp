// local_backend.cpp - the local kit as a backend: a card of this machine's kit, opened through
// the client library in this process. Its URI is "local:CARD[@PORT[/IRQ]]", or the same
// without the scheme.
#include <cctype>
#include <charconv>
#include <string_view>
#include <system_error>

#include "session.h"

namespace qelacq {

namespace {

constexpr int kDecimal = 10;
constexpr int kHex = 16;

// Reads the digits at the start of s into v and leaves the rest in s; false when s does not
// start with a digit (no sign, no space) or the number does not fit.
template <typename T>
bool number(std::string_view& s, int base, T& v) {
  if (s.empty() || std::isxdigit(static_cast<unsigned char>(s.front())) == 0) return false;
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v, base);
  if (ec != std::errc{} || p == s.data()) return false;
  s.remove_prefix(static_cast<size_t>(p - s.data()));
  return true;
}

LocalCard* local(QelAcqDevice* d) { return static_cast<LocalCard*>(d); }
const LocalCard* local(const QelAcqDevice* d) { return static_cast<const LocalCard*>(d); }

int openTarget(const char* target, QelAcqDevice** dev_) {
  LocalTarget t{};
  const int rc = parseLocalTarget(target, t);
  if (rc != 0) return rc;
  return openLocal(t.card, t.port, t.irq, dev_);
}

constexpr QelAcqBackendOps kLocalOps = {
    .open = openTarget,
    .close = [](QelAcqDevice* d) { return closeLocal(local(d)); },
    .setChannels = [](QelAcqDevice* d, int first, int last) {
      return localSetChannels(local(d), first, last);
    },
    .setGain = [](QelAcqDevice* d, int gain) { return localSetGain(local(d), gain); },
    .setRate = [](QelAcqDevice* d, double hz, double* actualHz_) {
      return localSetRate(local(d), hz, actualHz_);
    },
    .getInfo = [](const QelAcqDevice* d, QelAcqInfo* info_) { return localGetInfo(local(d), info_); },
    .start = [](QelAcqDevice* d) { return localStart(local(d)); },
    .stop = [](QelAcqDevice* d) { return localStop(local(d)); },
    .read = [](QelAcqDevice* d, uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs,
               QelAcqRead* r_) { return localRead(local(d), codes, times, maxFrames, timeoutMs, r_); },
    .getStats = [](const QelAcqDevice* d, QelAcqStats* s_) { return localGetStats(local(d), s_); },
    .getGap = [](const QelAcqDevice* d, uint64_t index, QelAcqGap* gap_) {
      return localGetGap(local(d), index, gap_);
    },
    .kitCard = [](QelAcqDevice* d) { return local(d)->card; },
    .setOutput = [](QelAcqDevice* d, int index, uint16_t code) { return localSetOutput(local(d), index, code); },
    .outputRange = [](QelAcqDevice* d, int index, int* lowMv_, int* highMv_) {
      return localOutputRange(local(d), index, lowMv_, highMv_);
    },
    .setInterrupt = [](QelAcqDevice* d, int on) { return localSetInterrupt(local(d), on); },
    .waitInterrupt = [](QelAcqDevice* d, int timeoutMs, unsigned* count_) {
      return localWaitInterrupt(local(d), timeoutMs, count_);
    },
};

}  // namespace

int parseLocalTarget(const char* target, LocalTarget& t) {
  if (target == nullptr) return QEL_ACQ_E_ARGUMENT;
  std::string_view s(target);
  LocalTarget r{};
  if (s.empty()) {
    t = r;
    return 0;
  }
  if (!number(s, kDecimal, r.card)) return QEL_ACQ_E_ARGUMENT;
  if (!s.empty()) {
    if (s.front() != '@') return QEL_ACQ_E_ARGUMENT;
    s.remove_prefix(1);
    if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
    if (!number(s, kHex, r.port)) return QEL_ACQ_E_ARGUMENT;
  }
  if (!s.empty()) {
    if (s.front() != '/') return QEL_ACQ_E_ARGUMENT;
    s.remove_prefix(1);
    if (!number(s, kDecimal, r.irq)) return QEL_ACQ_E_ARGUMENT;
  }
  if (!s.empty()) return QEL_ACQ_E_ARGUMENT;
  t = r;
  return 0;
}

const QelAcqBackend kLocalBackend = {"local", "local:", &kLocalOps};

}  // namespace qelacq
