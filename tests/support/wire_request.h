// wire_request.h - a request header built by hand, for tests that speak the wire themselves.
#ifndef QELTEST_WIRE_REQUEST_H
#define QELTEST_WIRE_REQUEST_H

#include <cstdint>

#include "qelw32_wire.h"

namespace qeltest {

// A request header for code with the given block lengths, nothing else set.
inline QelwRequest wireRequest(uint32_t code, uint32_t inLen, uint32_t outLen) {
  QelwRequest r{};
  r.magic = QELW_MAGIC;
  r.version = QELW_VERSION;
  r.kind = QELW_MSG_REQUEST;
  r.code = code;
  r.inLen = inLen;
  r.outLen = outLen;
  return r;
}

}  // namespace qeltest

#endif
