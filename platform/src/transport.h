// transport.h - how one open device carries its requests to whoever serves it.
#ifndef QELW_TRANSPORT_H
#define QELW_TRANSPORT_H

#include "qelw32.h"
#include "qelw32_wire.h"

namespace qelw {

// The header of one request.  A request without input carries the caller's output buffer
// (outInit), for drivers that read their inputs there.
inline QelwRequest makeRequest(DWORD code, DWORD inSize, DWORD outSize) {
  QelwRequest req{};
  req.magic = QELW_MAGIC;
  req.version = QELW_VERSION;
  req.kind = QELW_MSG_REQUEST;
  req.code = code;
  req.inLen = inSize;
  req.outLen = outSize;
  req.outInit = (inSize == 0 && outSize > 0) ? outSize : 0;
  return req;
}

class Transport {
 public:
  virtual ~Transport() = default;
  // One DeviceIoControl with arguments already checked by the caller (sizes within
  // QELW_MAX_DATA, buffers present where sizes are non-zero; in may alias out).  TRUE with
  // *returned set, or FALSE with the Win32 error set.  Calls on one transport never overlap.
  virtual bool call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) = 0;
};

}  // namespace qelw

#endif
