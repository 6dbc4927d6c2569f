// service_manager.h - the host under a service manager: the listening socket it hands over,
// readiness and the journal.  Without a manager every call finds nothing and does nothing.
#ifndef QELK_SERVICE_MANAGER_H
#define QELK_SERVICE_MANAGER_H

#include <string>

#include "unique_fd.h"

namespace qelk {

// The one socket passed by socket activation, or none.  False (err says why) when the
// manager passed something the host cannot serve on.
bool takeActivatedSocket(UniqueFd& fd, std::string& err);
// The standard error stream is the journal's (the manager started us with it).
bool stderrIsJournal();
void notifyReady();
void notifyStopping();

}  // namespace qelk

#endif
