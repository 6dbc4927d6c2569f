// Which module files the loader takes from the search directories.
#include "module_trust.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelw {

namespace {

std::string dirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Why others could change what is in dir; empty when they cannot.
std::string openDirReason(const std::string& dir) {
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) return "its directory " + dir + " cannot be checked";
  if ((st.st_mode & S_IWOTH) != 0) return "its directory " + dir + " is writable by others";
  return {};
}

}  // namespace

std::string untrustedModuleReason(const std::string& dir, const std::string& path) {
  char real[PATH_MAX];
  struct stat st{};
  if (!realpath(path.c_str(), real) || stat(real, &st) != 0 || !S_ISREG(st.st_mode))
    return "not a regular file";
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return "owned by user " + std::to_string(st.st_uid) + ", neither root nor this user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  if (std::string why = openDirReason(dir); !why.empty()) return why;
  return openDirReason(dirOf(real));
}

}  // namespace qelw
