// family.h - which Windows family the platform plays (QEL_WINDOWS_FAMILY).
#ifndef QELW_FAMILY_H
#define QELW_FAMILY_H

namespace qelw {

enum class Family { nt, win95, unknown };

// Read afresh at every call, like the kit's own probe.
Family windowsFamily();

}  // namespace qelw

#endif
