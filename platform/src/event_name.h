// event_name.h - exclusive system names of named events.
#ifndef QELW_EVENT_NAME_H
#define QELW_EVENT_NAME_H

#include <string_view>

#include "qelw32.h"
#include "unique_fd.h"

namespace qelw {

// Reserves name for this user; the returned fd holds the name until it is closed or the
// process exits.  Invalid with the Win32 error in err (ERROR_ALREADY_EXISTS for a live name).
UniqueFd reserveEventName(std::string_view name, DWORD& err);

}  // namespace qelw

#endif
