// fd_output.cpp - a write buffer over write(2).
#include "fd_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qelrec {

namespace {

constexpr size_t kBufferBytes = 1 << 16;
constexpr int kWaitStepMs = 50;      // how soon a stop is seen while an output waits
constexpr int64_t kStopGraceMs = 1000;  // after a stop, how long a stalled reader is waited for

}  // namespace

FdOutput::~FdOutput() {
  if (ownFd_ && fd_ >= 0) ::close(fd_);
}

std::string existingFileRefusal(const std::string& path) {
  return "cannot create " + path + ": it exists (give --force to overwrite it)";
}

// Opens a FIFO for writing without blocking for its reader, which may never come: waits in
// short steps until one does or a stop is asked; -1 with errno otherwise.
int openFifo(const std::string& path, StopAsked stop) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO) return -1;  // ENXIO: no reader yet
    if (stop != nullptr && stop()) {
      errno = EINTR;
      return -1;
    }
    ::poll(nullptr, 0, kWaitStepMs);
  }
}

std::string FdOutput::open(const std::string& path, bool force, StopAsked stop) {
  name_ = path == "-" ? "standard output" : path;
  stop_ = stop;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) {
      struct stat st{};
      const bool exists = ::stat(path.c_str(), &st) == 0;
      const bool regular = exists && S_ISREG(st.st_mode);
      if (regular && !force) return existingFileRefusal(name_);
      if (exists && S_ISFIFO(st.st_mode)) {
        fd_ = openFifo(path, stop);
        if (fd_ < 0 && errno == EINTR) return "cannot open " + name_ + ": stopped while waiting for its reader";
      } else {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_TRUNC : 0));
      }
      created_ = fd_ >= 0 && regular;
    }
    if (fd_ < 0) return "cannot create " + name_ + ": " + std::strerror(errno);
    ownFd_ = true;
  }
  struct stat st{};
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  buf_.reserve(kBufferBytes);
  return "";
}

std::string FdOutput::fail(int err) {
  // write(2) returns EPIPE only when SIGPIPE is ignored, blocked or handled; by default the signal
  // ends the process first.
  if (err == EPIPE) readerGone_ = true;
  if (error_.empty())
    error_ = err == EPIPE ? "cannot write " + name_ + ": the reading end was closed"
                          : "cannot write " + name_ + ": " + std::strerror(err);
  return error_;
}

// A pipe, FIFO or terminal is written only when it takes data, at most PIPE_BUF at a time (a
// write that fits never blocks), so a reader that stopped reading holds the writer only until
// a stop is asked and then kStopGraceMs more.
void FdOutput::writeOut(const char* p, size_t n) {
  int64_t waitedSinceStop = 0;
  while (n > 0 && error_.empty()) {
    size_t chunk = n;
    if (!regular_) {
      pollfd pfd{fd_, POLLOUT, 0};
      const int r = ::poll(&pfd, 1, kWaitStepMs);
      if (r < 0 && errno != EINTR) {
        fail(errno);
        break;
      }
      if (r <= 0) {
        if (stop_ != nullptr && stop_() && (waitedSinceStop += kWaitStepMs) >= kStopGraceMs) {
          stalled_ = true;
          error_ = name_ + " took no data since the stop: what was not written is not in it";
        }
        continue;
      }
      if ((pfd.revents & (POLLERR | POLLHUP)) == 0) chunk = std::min<size_t>(n, PIPE_BUF);
    }
    const ssize_t w = ::write(fd_, p, chunk);
    if (w < 0) {
      if (errno != EINTR && errno != EAGAIN) fail(errno);
      continue;
    }
    p += w;
    n -= static_cast<size_t>(w);
    written_ += static_cast<uint64_t>(w);
  }
}

void FdOutput::put(const char* p, size_t n) {
  if (!error_.empty()) return;
  if (buf_.size() + n > kBufferBytes) flush();
  if (n >= kBufferBytes) {
    writeOut(p, n);
    return;
  }
  buf_.insert(buf_.end(), p, p + n);
}

std::string FdOutput::flush() {
  if (!buf_.empty()) writeOut(buf_.data(), buf_.size());
  buf_.clear();
  return error_;
}

void FdOutput::removeCreated() {
  buf_.clear();
  if (ownFd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ownFd_ = false;
  if (created_) ::unlink(name_.c_str());
  created_ = false;
}

bool FdOutput::cutTo(uint64_t bytes) {
  buf_.clear();
  if (!created_ || fd_ < 0 || !regular_) return false;
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return false;
  written_ = bytes;
  return true;
}

std::string FdOutput::close() {
  flush();
  if (ownFd_ && fd_ >= 0) {
    // close(2) can be the first call to report a delayed write error, so its result counts.
    if (::close(fd_) != 0 && error_.empty()) fail(errno);
    fd_ = -1;
    ownFd_ = false;
  }
  return error_;
}

}  // namespace qelrec
