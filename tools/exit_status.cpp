// The tools' exit status, with the output's own failure counted.
#include "exit_status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qeltools {

int finalStatus(const char* argv0, bool failed) {
  errno = 0;
  bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (lost) {
    int e = errno;
    const char* slash = std::strrchr(argv0, '/');
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", slash ? slash + 1 : argv0,
                 e ? std::strerror(e) : "write error");
    return kExitOutputLost;
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace qeltools
