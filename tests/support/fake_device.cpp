// The fake device.
#include "fake_device.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace qeltest {

namespace {

// Answers opens and control requests in memory under a registered name and keeps a record of both.
// The static callbacks get their device back from the context pointer handed over at registration;
// they and the test-side setters meet in the same members, under lock_. A request is logged first,
// then answered from the front of the script, else by the responder, else with the default. This
// counter is shared by the devices of the process, so seq orders requests across them.
std::atomic<uint64_t> nextSeq{1};

}  // namespace

Bytes words(const std::vector<uint32_t>& w) {
  Bytes b;
  for (uint32_t v : w)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

// Reverses words(); a partial word at the end is dropped, so 10 bytes give 2 words.
std::vector<uint32_t> wordsOf(const Bytes& b) {
  std::vector<uint32_t> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); ++i)
    for (int k = 0; k < 4; ++k) w[i] |= static_cast<uint32_t>(b[4 * i + k]) << (8 * k);
  return w;
}

FakeDevice::FakeDevice(std::string name) : name_(std::move(name)) {
  // The hook keeps this object's address as the context, so the name must be unregistered before
  // the object goes.
  if (!QelRegisterTestDevice(name_.c_str(), &FakeDevice::handle, &FakeDevice::open, this))
    throw std::runtime_error("cannot register test device " + name_);
}

FakeDevice::~FakeDevice() { QelUnregisterTestDevice(name_.c_str()); }

void FakeDevice::script(Reply r) {
  std::lock_guard<std::mutex> g(lock_);
  scripted_.push_back(std::move(r));
}

void FakeDevice::setDefault(Reply r) {
  std::lock_guard<std::mutex> g(lock_);
  default_ = std::move(r);
}

void FakeDevice::respondWith(Responder r) {
  std::lock_guard<std::mutex> g(lock_);
  responder_ = std::move(r);
}

void FakeDevice::refuseOpens(bool refuse) {
  std::lock_guard<std::mutex> g(lock_);
  refuseOpens_ = refuse;
}

std::vector<Request> FakeDevice::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::vector<OpenCall> FakeDevice::opens() const {
  std::lock_guard<std::mutex> g(lock_);
  return opens_;
}

void FakeDevice::clear() {
  std::lock_guard<std::mutex> g(lock_);
  // Only the records are emptied: scripted replies, default, responder and refusal stay in force.
  requests_.clear();
  opens_.clear();
}

BOOL FakeDevice::handle(void* ctx, DWORD code, const void* in, DWORD inSize, void* out,
                        DWORD outSize, DWORD* returned) {
  auto* self = static_cast<FakeDevice*>(ctx);
  // Input and output may be one buffer: take both copies before answering.
  Request req;
  req.code = code;
  if (inSize) req.in.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
  req.outSize = outSize;
  if (outSize)
    req.outBefore.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outSize);

  Reply r;
  Responder respond;
  {
    std::lock_guard<std::mutex> g(self->lock_);
    // Numbered under the lock, so one device's log is in rising seq order.
    req.seq = nextSeq++;
    self->requests_.push_back(req);
    if (!self->scripted_.empty()) {
      r = std::move(self->scripted_.front());
      self->scripted_.pop_front();
    } else if (self->responder_) {
      respond = self->responder_;
    } else {
      r = self->default_;
    }
  }
  if (respond) r = respond(req);
  // A failing reply leaves the output buffer and the returned count untouched.
  if (!r.ok) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // A reply longer than the buffer is cut: 8 bytes for an outSize of 4 copies 4 and reports 4,
  // unless the reply sets its own count, which is reported as given.
  const size_t n = std::min<size_t>(r.out.size(), outSize);
  if (n) std::memcpy(out, r.out.data(), n);
  *returned = r.returned >= 0 ? static_cast<DWORD>(r.returned) : static_cast<DWORD>(n);
  return TRUE;
}

BOOL FakeDevice::open(void* ctx, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  auto* self = static_cast<FakeDevice*>(ctx);
  std::lock_guard<std::mutex> g(self->lock_);
  // Recorded before the refusal check, so refused opens show up in opens() too.
  self->opens_.push_back({access, share, disposition, flags});
  if (self->refuseOpens_) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // namespace qeltest
