// host_start.h - starting the kernel host when no host answers.
#ifndef QELW_HOST_START_H
#define QELW_HOST_START_H

#include <sys/types.h>

#include <string>

namespace qelw {

// The qel-kernel executable: the one QEL_KERNEL_PROGRAM names (and no other), else the first of
// ../bin beside the platform library, beside this program, ../bin beside it, the PATH's
// absolute directories, the configured install directory; empty when there is none.
std::string hostExecutable();

// Starts "qel-kernel --daemon --dir dir" detached from our terminal and files; its pid or -1.
pid_t spawnHost(const std::string& exe, const std::string& dir);

enum class ChildState { running, exited, failed };

// Reaps pid if it has ended.  exited: it ended with status 0 or 2 (the host went to the
// background, or another host won the start); failed: it ended otherwise.
ChildState reapHost(pid_t pid);

}  // namespace qelw

#endif
