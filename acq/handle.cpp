// handle.cpp - the public calls of the acquisition layer: open through a backend, then forward
// every call on the handle to the backend that opened it.
#include <new>
#include <string>

#include "backend.h"

struct QelAcq {
  const QelAcqBackend* backend;
  QelAcqDevice* dev;
};

namespace qelacq {

namespace {

int wrap(const QelAcqBackend* backend, QelAcqDevice* dev, QelAcq** a_) {
  auto* a = new (std::nothrow) QelAcq{backend, dev};
  if (a == nullptr) {
    backend->ops->close(dev);
    return QEL_ACQ_E_NO_MEMORY;
  }
  *a_ = a;
  return 0;
}

const QelAcqBackendOps& ops(const QelAcq* a) { return *a->backend->ops; }

// The backend's words for this thread's last failure; cleared as each call begins.
thread_local std::string reason;

// Every call clears the reason before it reaches the backend.
struct Call {
  Call() { reason.clear(); }
};

}  // namespace

void setReason(const std::string& why) { reason = why; }

int openWith(BackendTable table, const char* uri, QelAcq** a_) {
  if (a_ == nullptr) return QEL_ACQ_E_ARGUMENT;
  const QelAcqBackend* backend = nullptr;
  const char* target = nullptr;
  int rc = findBackend(table, uri, &backend, &target);
  if (rc != 0) return rc;
  QelAcqDevice* dev = nullptr;
  if ((rc = backend->ops->open(target, &dev)) != 0) return rc;
  return wrap(backend, dev, a_);
}

}  // namespace qelacq

extern "C" {

int qelAcqOpenUri(const char* uri, QelAcq** a_) {
  const qelacq::Call call;
  return qelacq::openWith(qelacq::builtinBackends(), uri, a_);
}

int qelAcqOpen(int card, uint32_t port, int irq, QelAcq** a_) {
  const qelacq::Call call;
  if (a_ == nullptr) return QEL_ACQ_E_ARGUMENT;
  QelAcqDevice* dev = nullptr;
  const int rc = qelacq::openLocal(card, port, irq, &dev);
  if (rc != 0) return rc;
  return qelacq::wrap(&qelacq::kLocalBackend, dev, a_);
}

int qelAcqClose(QelAcq* a) {
  const qelacq::Call call;
  if (a == nullptr) return 0;
  const int rc = qelacq::ops(a).close(a->dev);
  delete a;
  return rc;
}

int qelAcqSetChannels(QelAcq* a, int first, int last) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).setChannels(a->dev, first, last);
}

int qelAcqSetGain(QelAcq* a, int gain) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).setGain(a->dev, gain);
}

int qelAcqSetRate(QelAcq* a, double hz, double* actualHz_) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).setRate(a->dev, hz, actualHz_);
}

int qelAcqGetInfo(const QelAcq* a, QelAcqInfo* info_) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).getInfo(a->dev, info_);
}

int qelAcqStart(QelAcq* a) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).start(a->dev);
}

int qelAcqStop(QelAcq* a) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).stop(a->dev);
}

int qelAcqRead(QelAcq* a, uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs,
               QelAcqRead* r_) {
  const qelacq::Call call;
  if (a == nullptr) return QEL_ACQ_E_ARGUMENT;
  return qelacq::ops(a).read(a->dev, codes, times, maxFrames, timeoutMs, r_);
}

int qelAcqGetStats(const QelAcq* a, QelAcqStats* stats_) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).getStats(a->dev, stats_);
}

int qelAcqGetGap(const QelAcq* a, uint64_t index, QelAcqGap* gap_) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).getGap(a->dev, index, gap_);
}

int qelAcqToVolts(const QelAcq* a, const uint16_t* codes, double* volts, size_t n) {
  const qelacq::Call call;
  if (a == nullptr || (n > 0 && (codes == nullptr || volts == nullptr))) return QEL_ACQ_E_ARGUMENT;
  QelAcqInfo info{};
  const int rc = qelacq::ops(a).getInfo(a->dev, &info);
  if (rc != 0) return rc;
  for (size_t i = 0; i < n; ++i)
    volts[i] = qelAcqCodeToVolts(codes[i], info.gain, info.rangeLowMv, info.rangeHighMv);
  return 0;
}

CardInfo* qelAcqKitCard(QelAcq* a) {
  const qelacq::Call call;
  if (a == nullptr || qelacq::ops(a).kitCard == nullptr) return nullptr;
  return qelacq::ops(a).kitCard(a->dev);
}

int qelAcqSetOutputCode(QelAcq* a, int index, uint16_t code) {
  const qelacq::Call call;
  if (a == nullptr) return QEL_ACQ_E_ARGUMENT;
  return qelacq::ops(a).setOutput(a->dev, index, code);
}

int qelAcqGetOutputRange(QelAcq* a, int index, int* lowMv_, int* highMv_) {
  const qelacq::Call call;
  if (a == nullptr || lowMv_ == nullptr || highMv_ == nullptr) return QEL_ACQ_E_ARGUMENT;
  return qelacq::ops(a).outputRange(a->dev, index, lowMv_, highMv_);
}

int qelAcqSetInterrupt(QelAcq* a, int on) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).setInterrupt(a->dev, on);
}

int qelAcqWaitInterrupt(QelAcq* a, int timeoutMs, unsigned* count_) {
  const qelacq::Call call;
  return a == nullptr ? QEL_ACQ_E_ARGUMENT : qelacq::ops(a).waitInterrupt(a->dev, timeoutMs, count_);
}

const char* qelAcqLastReason(void) { return qelacq::reason.c_str(); }

}  // extern "C"
