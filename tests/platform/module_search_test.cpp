// Where the loader looks for a module file: QEL_MODULE_PATH first, then beside the program,
// then beside the platform library, then the install directory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "module_name.h"
#include "scoped_env.h"

namespace {

struct SplitCase {
  const char* value;
  std::vector<std::string> dirs;
};

TEST(ModuleSearch, PathSettingSplitsOnColons) {
  const SplitCase cases[] = {
      {"", {}},
      {"/a", {"/a"}},
      {"/a:/b", {"/a", "/b"}},
      {"/a::/b:", {"/a", "/b"}},  // empty entries would mean the working directory
      {":", {}},
      {"rel/dir:/abs", {"rel/dir", "/abs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(qelw::splitSearchPath(c.value), c.dirs);
  }
}

TEST(ModuleSearch, PathSettingComesFirst) {
  qeltest::ScopedEnv unset("QEL_MODULE_PATH", std::nullopt);
  const auto plain = qelw::moduleSearchDirs();
  qeltest::ScopedEnv set("QEL_MODULE_PATH", std::string("/opt/one:/opt/two"));
  const auto dirs = qelw::moduleSearchDirs();
  ASSERT_EQ(dirs.size(), plain.size() + 2);
  EXPECT_EQ(dirs[0], "/opt/one");
  EXPECT_EQ(dirs[1], "/opt/two");
  EXPECT_EQ(std::vector<std::string>(dirs.begin() + 2, dirs.end()), plain);
}

TEST(ModuleSearch, PlatformLibraryDirectoryIsAbsolute) {
  const std::string dir = qelw::platformLibraryDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir[0], '/');
}

}  // namespace
