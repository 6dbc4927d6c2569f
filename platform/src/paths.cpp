// Locations the loader and the host auto-start search.
#include "paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qelw {

std::string executableDir() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string envString(const char* name) {
  const char* v = std::getenv(name);
  // Callers can't tell unset from set but empty; both make kernelDirPath fall through to its next
  // choice.
  return v ? std::string(v) : std::string();
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isExecutableFile(const std::string& path) {
  return isRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

}  // namespace qelw
