// Module name mapping and search order.
#include "module_name.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>

#include "paths.h"

#ifndef QEL_INSTALL_MODULE_DIR
#define QEL_INSTALL_MODULE_DIR "/usr/local/lib/qel"
#endif

namespace qelw {
namespace {

constexpr std::string_view kDllSuffix = ".dll";
constexpr std::string_view kSoSuffix = ".so";
constexpr std::string_view kBesideExeModuleDir = "/../lib/qel";
constexpr std::string_view kBesidePlatformModuleDir = "/qel";
constexpr char kModulePathVar[] = "QEL_MODULE_PATH";
constexpr char kPathSeparator = ':';

std::string lower(std::string_view s) {
  std::string r(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
  return r;
}

}  // namespace

std::string moduleFileName(std::string_view name) {
  // The strict size test leaves a bare ".dll" unmapped, since it has no name in front of the
  // suffix. "Card.DLL" becomes "card.so", while "Card.so" and "Card" keep their case and gain no
  // suffix.
  if (name.size() > kDllSuffix.size() && !isModulePath(name) &&
      lower(name.substr(name.size() - kDllSuffix.size())) == kDllSuffix)
    return lower(name.substr(0, name.size() - kDllSuffix.size())) + std::string(kSoSuffix);
  return std::string(name);
}

bool isModulePath(std::string_view name) { return name.find('/') != std::string_view::npos; }

std::string moduleKey(std::string_view name) {
  std::string file = moduleFileName(name);
  auto slash = file.rfind('/');
  // Lower-casing again covers names that moduleFileName returned unchanged, so "Card.so" and
  // "CARD.DLL" share the key "card.so".
  return lower(slash == std::string::npos ? file : file.substr(slash + 1));
}

std::vector<std::string> splitSearchPath(std::string_view value) {
  std::vector<std::string> dirs;
  while (!value.empty()) {
    size_t sep = value.find(kPathSeparator);
    // With no separator left, sep is npos and substr takes the whole remainder. "/a::/b" yields
    // "/a" and "/b".
    std::string_view dir = value.substr(0, sep);
    if (!dir.empty()) dirs.emplace_back(dir);  // an empty entry would mean the working directory
    if (sep == std::string_view::npos) break;
    value.remove_prefix(sep + 1);
  }
  return dirs;
}

std::string platformLibraryDir() {
  Dl_info info{};
  // dladdr reports the file containing the given address, so this function's own address
  // identifies whichever binary it was linked into.
  if (!dladdr(reinterpret_cast<const void*>(&platformLibraryDir), &info) || !info.dli_fname)
    return {};
  // Linked into the program itself, the name is the program's as invoked: resolve it.
  char real[PATH_MAX];
  if (!realpath(info.dli_fname, real)) return {};
  std::string path = real;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // A file directly under the root keeps "/", because an empty result means unknown to the caller.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::vector<std::string> moduleSearchDirs() {
  std::vector<std::string> dirs = splitSearchPath(envString(kModulePathVar));
  std::string exe = executableDir();
  // With an unknown directory, the suffix alone would produce "/../lib/qel", a search starting at
  // the root.
  if (!exe.empty()) {
    dirs.push_back(exe);
    dirs.push_back(exe + std::string(kBesideExeModuleDir));
  }
  // Where libqelw32.so itself was loaded from: an installed tree works wherever it was put.
  if (std::string lib = platformLibraryDir(); !lib.empty())
    dirs.push_back(lib + std::string(kBesidePlatformModuleDir));
  dirs.emplace_back(QEL_INSTALL_MODULE_DIR);
  return dirs;
}

}  // namespace qelw
