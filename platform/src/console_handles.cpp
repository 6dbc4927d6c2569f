// The standard handles: fds 0, 1 and 2 entered once in the handle table.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "console.h"

namespace qelw::console {
namespace {

constexpr int kStdStreams = 3;

struct StdHandles {
  std::mutex lock;
  std::array<HANDLE, kStdStreams> handles{};
};

StdHandles& stdHandles() {
  static StdHandles* s = new StdHandles;  // never destroyed: used from exit handlers
  return *s;
}

int fdOf(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE:
      return kStdinFd;
    case STD_OUTPUT_HANDLE:
      return kStdoutFd;
    case STD_ERROR_HANDLE:
      return kStderrFd;
    default:
      return -1;
  }
}

}  // namespace

std::optional<int> terminalOutput(HANDLE h) {
  auto stream = lookupHandle<Stream>(h);
  if (!stream || stream->fd == kStdinFd || !isatty(stream->fd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  return stream->fd;
}

}  // namespace qelw::console

extern "C" {

// The process's standard input, output or error handle; null when that fd is not open.
QELW32_API HANDLE WINAPI GetStdHandle(DWORD which) {
  using namespace qelw::console;
  const int fd = fdOf(which);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (fcntl(fd, F_GETFD) == -1) return nullptr;
  StdHandles& s = stdHandles();
  std::lock_guard<std::mutex> g(s.lock);
  HANDLE& h = s.handles[static_cast<size_t>(fd)];
  // A closed standard handle is entered again, so the process always has its streams.
  if (h == nullptr || !qelw::lookupHandle<Stream>(h)) h = qelw::insertHandle(std::make_shared<Stream>(fd));
  return h;
}

}  // extern "C"
