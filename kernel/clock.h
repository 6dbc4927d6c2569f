// clock.h - the host's names for the build's one monotonic clock (common/mono_clock.h).
#ifndef QELK_CLOCK_H
#define QELK_CLOCK_H

#include "mono_clock.h"

namespace qelk {

using qelsys::kNsPerMs;
using qelsys::kNsPerSec;
using qelsys::kNsPerUs;
using qelsys::monoNs;

}  // namespace qelk

#endif
