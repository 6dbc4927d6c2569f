// Where the loader looks for a module file: QEL_MODULE_PATH first, then beside the program,
// then beside the platform library, then the install directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "module_name.h"
#include "module_trust.h"
#include "private_dir.h"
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

// A module file runs in the loading program: only one nobody else can write or swap is taken.
TEST(ModuleSearch, OnlyFilesNobodyElseCanChangeAreTrusted) {
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* what;
    mode_t dirMode;
    mode_t fileMode;
    bool otherOwner;
    const char* says;  // nullptr: trusted
  } cases[] = {
      {"a private directory, a file of ours", 0755, 0644, false, nullptr},
      {"a directory anyone can write to", 0777, 0644, false, "writable by others"},
      {"a sticky directory anyone can write to", 01777, 0644, false, "writable by others"},
      {"a file anyone can write", 0755, 0646, false, "writable by group or others"},
      {"a file the group can write", 0755, 0664, false, "writable by group or others"},
      {"a file of another user", 0755, 0644, true, "owned by user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qeltest::PrivateDir scratch;
    const std::string dir = scratch.path() + "/mods";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/kq7420.so";
    std::ofstream(file) << "x";
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    if (c.otherOwner && chown(file.c_str(), kOtherUser, static_cast<gid_t>(-1)) != 0) continue;  // not root
    const std::string why = qelw::untrustedModuleReason(dir, file);
    if (c.says == nullptr) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << "got: " << why;
    }
    // A link in a safe directory to a file in an open one is judged where the file is.
    if (c.dirMode == 0777) {
      const std::string safe = scratch.path() + "/safe";
      ASSERT_EQ(mkdir(safe.c_str(), 0755), 0);
      ASSERT_EQ(symlink(file.c_str(), (safe + "/kq7420.so").c_str()), 0);
      EXPECT_NE(qelw::untrustedModuleReason(safe, safe + "/kq7420.so").find("writable by others"), std::string::npos);
    }
  }
}

}  // namespace
