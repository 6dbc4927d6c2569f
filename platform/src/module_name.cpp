// Module name mapping and search order.
#include "module_name.h"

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

std::string lower(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
  return r;
}

}  // namespace

std::string moduleFileName(std::string_view name) {
  if (name.size() > kDllSuffix.size() && !isModulePath(name) &&
      lower(name.substr(name.size() - kDllSuffix.size())) == kDllSuffix)
    return lower(name.substr(0, name.size() - kDllSuffix.size())) + std::string(kSoSuffix);
  return std::string(name);
}

bool isModulePath(std::string_view name) { return name.find('/') != std::string_view::npos; }

std::string moduleKey(std::string_view name) {
  std::string file = moduleFileName(name);
  auto slash = file.rfind('/');
  return lower(slash == std::string::npos ? file : file.substr(slash + 1));
}

std::vector<std::string> moduleSearchDirs() {
  std::vector<std::string> dirs;
  std::string exe = executableDir();
  if (!exe.empty()) {
    dirs.push_back(exe);
    dirs.push_back(exe + std::string(kBesideExeModuleDir));
  }
  dirs.emplace_back(QEL_INSTALL_MODULE_DIR);
  return dirs;
}

}  // namespace qelw
