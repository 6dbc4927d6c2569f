// fd_output.cpp - a write buffer over write(2).
#include "fd_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qelrec {

namespace {

constexpr size_t kBufferBytes = 1 << 16;

}  // namespace

FdOutput::~FdOutput() {
  if (ownFd_ && fd_ >= 0) ::close(fd_);
}

std::string existingFileRefusal(const std::string& path) {
  return "cannot create " + path + ": it exists (give --force to overwrite it)";
}

std::string FdOutput::open(const std::string& path, bool force) {
  name_ = path == "-" ? "standard output" : path;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) {
      struct stat st{};
      const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (regular && !force) return existingFileRefusal(name_);
      fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_TRUNC : 0));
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
  if (err == EPIPE) readerGone_ = true;
  if (error_.empty())
    error_ = err == EPIPE ? "cannot write " + name_ + ": the reading end was closed"
                          : "cannot write " + name_ + ": " + std::strerror(err);
  return error_;
}

void FdOutput::put(const char* p, size_t n) {
  if (!error_.empty()) return;
  if (buf_.size() + n > kBufferBytes) flush();
  if (n >= kBufferBytes) {
    while (n > 0 && error_.empty()) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno != EINTR) fail(errno);
        continue;
      }
      p += w;
      n -= static_cast<size_t>(w);
      written_ += static_cast<uint64_t>(w);
    }
    return;
  }
  buf_.insert(buf_.end(), p, p + n);
}

std::string FdOutput::flush() {
  size_t off = 0;
  while (off < buf_.size() && error_.empty()) {
    const ssize_t w = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (w < 0) {
      if (errno != EINTR) fail(errno);
      continue;
    }
    off += static_cast<size_t>(w);
    written_ += static_cast<uint64_t>(w);
  }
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
    if (::close(fd_) != 0 && error_.empty()) fail(errno);
    fd_ = -1;
    ownFd_ = false;
  }
  return error_;
}

}  // namespace qelrec
