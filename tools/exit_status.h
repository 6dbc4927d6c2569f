// exit_status.h - the tools' exit statuses, one meaning each.
#ifndef QEL_TOOLS_EXIT_STATUS_H
#define QEL_TOOLS_EXIT_STATUS_H

namespace qeltools {

constexpr int kExitOk = 0;           // the dialogue ended with its good end line
constexpr int kExitFailed = 1;       // a step failed: its message, then the error end line
constexpr int kExitOutputLost = 2;   // standard output could not be written

// Flushes standard output and gives the exit status: kExitOutputLost (with a line on standard
// error) when any write failed, else the dialogue's own.
int finalStatus(const char* argv0, bool failed);

}  // namespace qeltools

#endif
