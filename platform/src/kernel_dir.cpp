// The kernel host's directory.  Everything that talks to the host, or shares names with other
// processes of this user, lives in it, so it must belong to this user alone.
#include "kernel_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paths.h"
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

std::string usableKernelDir(DWORD& err) {
  std::string dir = kernelDirPath();
  if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
    err = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    return {};
  }
  // O_NOFOLLOW: a symbolic link planted in a shared directory is not this user's directory.
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & kForeignAccess) != 0) {
    err = ERROR_ACCESS_DENIED;
    return {};
  }
  return dir;
}

}  // namespace qelw
