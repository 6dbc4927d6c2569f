// event_name.h - exclusive system names of named events.
#ifndef QELW_EVENT_NAME_H
#define QELW_EVENT_NAME_H

#include <sys/types.h>

#include <string>
#include <string_view>

#include "qelw32.h"
#include "unique_fd.h"

namespace qelw {

// A name held for one event: a locked file in this user's private kernel directory, which
// other users can neither see nor enter.  The lock goes when the holder closes it or exits;
// the file goes with a holder that lets go in order.
class EventName {
 public:
  EventName() = default;
  EventName(UniqueFd fd, std::string path);
  EventName(EventName&&) = default;
  EventName& operator=(EventName&& other) noexcept;
  ~EventName() { release(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  void release();
  UniqueFd fd_;
  std::string path_;
  pid_t holder_ = 0;  // a forked copy letting go leaves the file to the process that made it
};

// Reserves name for this user; empty with the Win32 error in err (ERROR_ALREADY_EXISTS for a
// live name).
EventName reserveEventName(std::string_view name, DWORD& err);

}  // namespace qelw

#endif
