// fake_device.h - an in-process device that records every request and answers as scripted,
// registered under its name through the platform's test-device hook: CreateFileA finds it before
// asking a host, so a test sees every byte a channel sends.  A fake with behaviour of its own (a
// model of a driver) answers through a responder instead of a script.
#ifndef QEL_TEST_FAKE_DEVICE_H
#define QEL_TEST_FAKE_DEVICE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qelw32_test.h"

namespace qeltest {

using Bytes = std::vector<uint8_t>;

// Little-endian bytes of 32-bit words, as control blocks lay them out.
Bytes words(const std::vector<uint32_t>& w);
std::vector<uint32_t> wordsOf(const Bytes& b);

struct Request {
  uint64_t seq = 0;  // place among the requests of every fake device in this process
  DWORD code = 0;
  Bytes in;         // input bytes as the caller sent them
  DWORD outSize = 0;
  Bytes outBefore;  // the output buffer's content when the request arrived
};

struct OpenCall {
  DWORD access, share, disposition, flags;
};

struct Reply {
  bool ok = true;
  Bytes out;             // written over the start of the output buffer
  long returned = -1;    // count reported; -1: out.size()
};

// Computes the reply to a request from the request itself.
using Responder = std::function<Reply(const Request&)>;

class FakeDevice {
 public:
  explicit FakeDevice(std::string name);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  void script(Reply r);        // answers the next request
  void setDefault(Reply r);    // answers requests when nothing is scripted
  // Answers requests when nothing is scripted, instead of the default.  Called outside the
  // device's lock, so it may take locks of its own and reach other fakes.
  void respondWith(Responder r);
  void refuseOpens(bool refuse);

  std::vector<Request> requests() const;
  std::vector<OpenCall> opens() const;
  void clear();

 private:
  static BOOL handle(void* ctx, DWORD code, const void* in, DWORD inSize, void* out,
                     DWORD outSize, DWORD* returned);
  static BOOL open(void* ctx, DWORD access, DWORD share, DWORD disposition, DWORD flags);

  std::string name_;
  mutable std::mutex lock_;
  std::deque<Reply> scripted_;
  Reply default_;
  Responder responder_;
  bool refuseOpens_ = false;
  std::vector<Request> requests_;
  std::vector<OpenCall> opens_;
};

}  // namespace qeltest

#endif
