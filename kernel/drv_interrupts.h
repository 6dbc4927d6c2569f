// drv_interrupts.h - the command drivers' interrupt objects on the lines of the simulated bus:
// an optional port test that says an interrupt is theirs, an optional clear action, a count
// and a count mask that decides when the event is signalled.
#ifndef QELK_DRV_INTERRUPTS_H
#define QELK_DRV_INTERRUPTS_H

#include <cstddef>
#include <cstdint>

#include "owned_objects.h"
#include "unique_fd.h"

namespace qelk {

class HostContext;

inline constexpr size_t kMaxIntrsPerClient = 64;

struct IntrObj {
  int32_t id = 0;
  uint64_t owner = 0;
  int line = 0;
  bool enabled = false;
  int32_t status = 0;
  uint32_t count = 0;
  uint32_t countMask = 0;
  UniqueFd event;
  bool hasMask = false;
  uint32_t maskPort = 0, maskXor = 0, maskAnd = 0, maskChk = 0;
  bool hasClear = false;
  uint32_t clrIn = 0, clrXor = 0, clrAnd = 0, clrOr = 0, clrOut = 0;
};

// The family's objects, which the host keeps for it.
struct IntrObjects : OwnedObjects<IntrObj> {};

// Routes a line's pulses to the enabled interrupt objects on it.
void deliverToIntrObjects(HostContext& k, int line, uint32_t pulses);

}  // namespace qelk

#endif
