// failure_reason.h - why the last open of a device or a module failed, in words for a person.
//
// The kit's status codes say only that something failed; the platform often knows why (the
// host directory, the setting, the loader's search).  It keeps that text per thread, where the
// failed call ran, until a tool asks for it.
#ifndef QELW_FAILURE_REASON_H
#define QELW_FAILURE_REASON_H

#include <cstdint>
#include <string>

namespace qelw {

// Records the reason of a failure on this thread, replacing an earlier one.
void noteFailure(std::string text);

// Counts the reasons noted on this thread: a caller compares two counts to learn whether a
// nested call already said why it failed.
uint64_t failureCount();

}  // namespace qelw

#endif
