// GetVersionExA under each platform family setting.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qelw32.h"
#include "private_dir.h"
#include "scoped_env.h"

namespace {

// Checks which platform GetVersionExA reports for each value of QEL_WINDOWS_FAMILY, with unset and
// empty both meaning NT, and that it refuses a null record or one whose size field is not exactly
// 148.
TEST(Version, FollowsTheFamilySetting) {
  struct Case {
    std::optional<std::string> family;
    BOOL ok;
    DWORD platformId;
  } const cases[] = {
      {std::nullopt, TRUE, VER_PLATFORM_WIN32_NT}, {"", TRUE, VER_PLATFORM_WIN32_NT},
      {"nt", TRUE, VER_PLATFORM_WIN32_NT},         {"95", TRUE, VER_PLATFORM_WIN32_WINDOWS},
      {"unknown", FALSE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family.value_or("(unset)"));
    qeltest::ScopedEnv fam("QEL_WINDOWS_FAMILY", c.family);
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    // A value no case expects, so a call that succeeds without filling in the field is caught.
    info.dwPlatformId = 0xDEAD;
    ASSERT_EQ(GetVersionExA(&info), c.ok);
    if (c.ok) {
      EXPECT_EQ(info.dwPlatformId, c.platformId);
      EXPECT_GE(info.dwMajorVersion, 4u);
    }
  }
}

TEST(Version, ChecksTheRecordSize) {
  static_assert(sizeof(OSVERSIONINFOA) == 148);
  // One byte either side of 148 shows that the size must match exactly.
  for (DWORD size : {0u, 147u, 149u, 156u}) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(&info)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
  EXPECT_FALSE(GetVersionExA(nullptr));
}

}  // namespace
