// The kernel host's directory.  Everything that talks to the host, or shares names with other
// processes of this user, lives in it, so it must belong to this user alone.
#include "kernel_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "failure_reason.h"
#include "paths.h"
#include "trace.h"
#include "unique_fd.h"

namespace qelw {
namespace {
constexpr char kDirVar[] = "QEL_KERNEL_DIR";
constexpr char kRuntimeVar[] = "XDG_RUNTIME_DIR";
constexpr char kRuntimeSubdir[] = "/qel";
constexpr char kTmpPrefix[] = "/tmp/qel-";
constexpr mode_t kDirMode = 0700;
constexpr mode_t kForeignAccess = 077;
}  // namespace

std::string kernelDirPath() {
  std::string dir = envString(kDirVar);
  if (!dir.empty()) return dir;
  std::string runtime = envString(kRuntimeVar);
  if (!runtime.empty()) return runtime + kRuntimeSubdir;
  return kTmpPrefix + std::to_string(geteuid());
}

std::string kernelDirWords() {
  std::string set = envString(kDirVar);
  return set.empty() ? kernelDirPath() : std::string(kDirVar) + "=" + set;
}

namespace {

// Notes a refused directory; the particular cause goes to the host trace.
std::string refuse(DWORD& err, DWORD code, const std::string& dir, const char* words, const char* cause) {
  QELW_TRACE(kTraceHost, "directory %s refused: %s", dir.c_str(), cause);
  noteFailure(kernelDirWords() + " refused: " + words);
  err = code;
  return {};
}

std::string modeText(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "mode %04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

}  // namespace

std::string usableKernelDir(DWORD& err) {
  constexpr char kNotPrivate[] = "not a private directory of this user";
  std::string dir = kernelDirPath();
  if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
    int e = errno;
    return refuse(err, e == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND, dir,
                  "it cannot be created", std::strerror(e));
  }
  // O_NOFOLLOW: a symbolic link planted in a shared directory is not this user's directory.
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd) {
    struct stat lst;
    bool link = lstat(dir.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    return refuse(err, ERROR_ACCESS_DENIED, dir, kNotPrivate,
                  link ? "a symbolic link" : std::strerror(errno));
  }
  if (fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
    return refuse(err, ERROR_ACCESS_DENIED, dir, kNotPrivate, "not a directory");
  if (st.st_uid != geteuid()) {
    std::string cause = "owned by uid " + std::to_string(st.st_uid);
    return refuse(err, ERROR_ACCESS_DENIED, dir, kNotPrivate, cause.c_str());
  }
  if ((st.st_mode & kForeignAccess) != 0)
    return refuse(err, ERROR_ACCESS_DENIED, dir, kNotPrivate, modeText(st.st_mode).c_str());
  return dir;
}

}  // namespace qelw
