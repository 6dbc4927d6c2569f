// nats_backend.cpp - cards of nodes on a NATS server as a backend: "nats://[HOST[:PORT]]/NODE/CARD"
// (tls:// alike, "?follow" or "?follow=now" to read without control). The device is a
// RemoteCard; the settings of the link come from the environment (QEL_NATS_*).
#include <memory>
#include <new>
#include <string>

#include "backend.h"
#include "remote_card.h"

namespace qelacq {

namespace {

// Deriving from QelAcqDevice lets the operations cast the handle they are given back to this type.
struct NatsCard : QelAcqDevice {
  std::unique_ptr<qelnet::RemoteCard> card;
};

qelnet::RemoteCard& remote(QelAcqDevice* d) { return *static_cast<NatsCard*>(d)->card; }
const qelnet::RemoteCard& remote(const QelAcqDevice* d) { return *static_cast<const NatsCard*>(d)->card; }

// A status, with the card's own words for it when it failed.
int said(QelAcqDevice* d, int rc) {
  // Results of 0 or more, such as a frame count, pass through without touching the reason, and an
  // empty text never replaces one already set.
  if (rc < 0 && !remote(d).why().empty()) setReason(remote(d).why());
  return rc;
}

template <const char* kScheme>
int openScheme(const char* target, QelAcqDevice** dev_) {
  if (target == nullptr) return QEL_ACQ_E_ARGUMENT;
  auto dev = std::unique_ptr<NatsCard>(new (std::nothrow) NatsCard);
  if (!dev) return QEL_ACQ_E_NO_MEMORY;
  std::string why;
  const int rc = qelnet::RemoteCard::open(std::string(kScheme) + target, dev->card, why);
  if (rc != 0) {
    // No device reaches the caller on this path, so the reason comes from why instead of through
    // said(); dev frees the object on return and *dev_ stays unwritten.
    setReason(why);
    return rc;
  }
  *dev_ = dev.release();
  return 0;
}

// Named arrays, because a string literal cannot be a template argument; the same arrays serve as
// the prefixes in the backend entries below.
constexpr char kNats[] = "nats:";
constexpr char kTls[] = "tls:";

template <const char* kScheme>
constexpr QelAcqBackendOps kOps = {
    .open = openScheme<kScheme>,
    .close = [](QelAcqDevice* d) {
      // Deleting as NatsCard also destroys the RemoteCard it owns.
      delete static_cast<NatsCard*>(d);
      return 0;
    },
    .setChannels = [](QelAcqDevice* d, int first, int last) { return said(d, remote(d).setChannels(first, last)); },
    .setGain = [](QelAcqDevice* d, int gain) { return said(d, remote(d).setGain(gain)); },
    .setRate = [](QelAcqDevice* d, double hz, double* actualHz_) { return said(d, remote(d).setRate(hz, actualHz_)); },
    .getInfo = [](const QelAcqDevice* d, QelAcqInfo* info_) { return remote(d).info(*info_); },
    .start = [](QelAcqDevice* d) { return said(d, remote(d).start()); },
    .stop = [](QelAcqDevice* d) { return said(d, remote(d).stop()); },
    .read = [](QelAcqDevice* d, uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs,
               QelAcqRead* r_) {
      // The card's read needs a real object, while r_ may be null; a non-null r_ is written even
      // when the read fails.
      QelAcqRead r{};
      const int rc = said(d, remote(d).read(codes, times, maxFrames, timeoutMs, r));
      if (r_ != nullptr) *r_ = r;
      return rc;
    },
    .getStats = [](const QelAcqDevice* d, QelAcqStats* s_) { return remote(d).stats(*s_); },
    .getGap = [](const QelAcqDevice* d, uint64_t index, QelAcqGap* gap_) { return remote(d).gap(index, *gap_); },
    .kitCard = [](QelAcqDevice*) -> CardInfo* { return nullptr; },
    .setOutput = [](QelAcqDevice* d, int index, uint16_t code) { return said(d, remote(d).setOutput(index, code)); },
    .outputRange = [](QelAcqDevice* d, int index, int* lowMv_, int* highMv_) {
      // Both pointers are bound to references here, so they must not be null.
      return said(d, remote(d).outputRange(index, *lowMv_, *highMv_));
    },
    .setInterrupt = [](QelAcqDevice* d, int on) { return said(d, remote(d).interrupt(on != 0)); },
    .waitInterrupt = [](QelAcqDevice* d, int timeoutMs, unsigned* count_) {
      // Starts at 0, so a wait that fails without setting it reports 0 interrupts.
      unsigned count = 0;
      const int rc = said(d, remote(d).waitInterrupt(timeoutMs, count));
      if (count_ != nullptr) *count_ = count;
      return rc;
    },
};

}  // namespace

const QelAcqBackend kNatsBackend = {"nats", kNats, &kOps<kNats>};
const QelAcqBackend kTlsBackend = {"tls", kTls, &kOps<kTls>};

}  // namespace qelacq
