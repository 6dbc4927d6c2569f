// fd_kind.cpp - what kind of object a client's fd is.
#include "fd_kind.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qelk {

namespace {
constexpr char kEventFdLink[] = "anon_inode:[eventfd]";
}

bool isEventFd(int fd) {
  char path[64];
  char link[64] = {};
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, link, sizeof link - 1);
  return n == static_cast<ssize_t>(sizeof kEventFdLink - 1) && memcmp(link, kEventFdLink, n) == 0;
}

}  // namespace qelk
