// transport.h - how one open device carries its requests to whoever serves it.
#ifndef QELW_TRANSPORT_H
#define QELW_TRANSPORT_H

#include "qelw32.h"

namespace qelw {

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
