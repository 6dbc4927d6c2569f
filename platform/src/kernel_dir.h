// kernel_dir.h - the kernel host's directory: where it is and whether it is safe to use.
#ifndef QELW_KERNEL_DIR_H
#define QELW_KERNEL_DIR_H

#include <string>

#include "qelw32.h"

namespace qelw {

// QEL_KERNEL_DIR, else $XDG_RUNTIME_DIR/qel, else /tmp/qel-$UID.
std::string kernelDirPath();

// The directory as a person named it: "QEL_KERNEL_DIR=D" when the setting chose it, else the
// path.
std::string kernelDirWords();

// Creates the directory (mode 0700) when missing and checks that it is a directory of this
// user that nobody else may enter.  Its path, or empty with the Win32 error in err and the
// reason noted.
std::string usableKernelDir(DWORD& err);

}  // namespace qelw

#endif
