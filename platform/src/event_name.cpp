// Named events hold their name as a file locked with flock() in this user's private kernel
// directory (mode 0700): invisible and unreachable to other users, released by the system when
// the holder exits.  The file is named by the event name in hex, so any name is a file name.
// A holder that lets go unlinks the file before unlocking it; a reserver therefore checks,
// once it holds the lock, that the path still names the file it locked.
#include "event_name.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kernel_dir.h"

namespace qelw {
namespace {

constexpr char kFilePrefix[] = "/event-";
constexpr mode_t kFileMode = 0600;
constexpr int kAttempts = 8;  // each lost only to a holder letting go meanwhile

std::string hexName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * name.size());
  for (unsigned char c : name) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

bool sameFile(int fd, const std::string& path) {
  struct stat held{}, named{};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

EventName::EventName(UniqueFd fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)), holder_(getpid()) {}

EventName& EventName::operator=(EventName&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    holder_ = other.holder_;
  }
  return *this;
}

void EventName::release() {
  if (!fd_) return;
  // Still locked: nobody can take the name from the old file now.  A forked copy closes only
  // its descriptor; the lock stays with the copy that remains.
  if (holder_ == getpid()) unlink(path_.c_str());
  fd_.reset();
}

EventName reserveEventName(std::string_view name, DWORD& err) {
  std::string dir = usableKernelDir(err);
  if (dir.empty()) return {};
  if (name.find('\0') != std::string_view::npos) {
    err = ERROR_INVALID_NAME;
    return {};
  }
  std::string path = dir + kFilePrefix + hexName(name);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!fd) {
      err = errno == ENAMETOOLONG ? ERROR_INVALID_NAME
            : errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES
                                                 : ERROR_ACCESS_DENIED;
      return {};
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      err = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : ERROR_GEN_FAILURE;
      return {};
    }
    if (sameFile(fd.get(), path)) return EventName(std::move(fd), std::move(path));
  }
  err = ERROR_GEN_FAILURE;
  return {};
}

}  // namespace qelw
