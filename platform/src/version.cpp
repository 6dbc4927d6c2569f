// GetVersionExA: the platform family is a setting (QEL_WINDOWS_FAMILY = "95" | "unknown"),
// the NT family by default.
#include <cstring>
#include <string_view>

#include "family.h"
#include "paths.h"
#include "qelw32.h"

namespace qelw {
namespace {

// Maps an environment setting to a platform family, and the family to the fixed version numbers
// reported to the caller. The setting is looked up again on each query.
constexpr char kFamilyVar[] = "QEL_WINDOWS_FAMILY";
constexpr std::string_view kFamily95 = "95";
constexpr std::string_view kFamilyUnknown = "unknown";

struct VersionReport {
  DWORD major, minor, build, platformId;
};
constexpr VersionReport kNtVersion = {5, 1, 2600, VER_PLATFORM_WIN32_NT};
constexpr VersionReport k95Version = {4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS};

}  // namespace

// The comparison is exact, so any other value, such as "Unknown" with a capital, selects the NT
// family.
Family windowsFamily() {
  std::string v = envString(kFamilyVar);
  if (v == kFamily95) return Family::win95;
  if (v == kFamilyUnknown) return Family::unknown;
  return Family::nt;
}

}  // namespace qelw

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is five words and 128 characters");

extern "C" {

QELW32_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  // The caller must fill in the size field beforehand, and only exactly 148 is accepted.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  qelw::VersionReport r;
  switch (qelw::windowsFamily()) {
    case qelw::Family::nt: r = qelw::kNtVersion; break;
    case qelw::Family::win95: r = qelw::k95Version; break;
    // The unknown family makes the call fail before anything is written to info.
    default: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
  }
  info->dwMajorVersion = r.major;
  info->dwMinorVersion = r.minor;
  info->dwBuildNumber = r.build;
  info->dwPlatformId = r.platformId;
  // Clears all 128 characters, so the caller reads an empty string and no leftover bytes.
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

}  // extern "C"
