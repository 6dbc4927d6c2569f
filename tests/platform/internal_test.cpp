// Module name mapping and the kernel host directory's location.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "kernel_dir.h"
#include "module_name.h"
#include "private_dir.h"
#include "scoped_env.h"

namespace {

// Checks how a requested module name becomes a file name and a comparison key, which directories
// are searched, and where the kernel host directory lies. The last two depend on the environment,
// so those tests hold the variables fixed with ScopedEnv while they call.
TEST(ModuleName, MapsDllNamesToSharedObjects) {
  // A bare name ending in .DLL, in any case, is lower-cased and given .so; other names stay as the
  // file name. The key is the last path component in lower case, and a path's .dll is kept there:
  // /opt/x/KQ7420.DLL has the key kq7420.dll.
  struct Case {
    const char* name;
    const char* file;
    const char* key;
  } const cases[] = {
      {"KQ7420.DLL", "kq7420.so", "kq7420.so"},
      {"Kq7420.dll", "kq7420.so", "kq7420.so"},
      {"kq7420.so", "kq7420.so", "kq7420.so"},
      {"KQ7420", "KQ7420", "kq7420"},
      {"libm.so.6", "libm.so.6", "libm.so.6"},
      {".DLL", ".DLL", ".dll"},
      {"/opt/x/KQ7420.DLL", "/opt/x/KQ7420.DLL", "kq7420.dll"},
      {"/opt/x/kq7420.so", "/opt/x/kq7420.so", "kq7420.so"},
      {"KERNEL32.DLL", "kernel32.so", "kernel32.so"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qelw::moduleFileName(c.name), c.file) << c.name;
    EXPECT_EQ(qelw::moduleKey(c.name), c.key) << c.name;
  }
  EXPECT_TRUE(qelw::isModulePath("a/b.so"));
  EXPECT_FALSE(qelw::isModulePath("b.so"));
}

TEST(ModuleName, SearchesBesideTheExecutableFirst) {
  // Entries in this variable go in front of the list and would shift the indexes checked below.
  qeltest::ScopedEnv path("QEL_MODULE_PATH", std::nullopt);
  auto dirs = qelw::moduleSearchDirs();
  ASSERT_EQ(dirs.size(), 4u);
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminating zero, so the length has to come from its result.
  std::string exe(buf, static_cast<size_t>(n));
  std::string exeDir = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(dirs[0], exeDir);
  EXPECT_EQ(dirs[1], exeDir + "/../lib/qel");
  // Linked in statically here, the platform "library" is the executable itself.
  EXPECT_EQ(dirs[2], exeDir + "/qel");
  EXPECT_EQ(dirs[3], QEL_INSTALL_MODULE_DIR);
}

TEST(KernelDir, Location) {
  std::string uid = std::to_string(geteuid());
  // An empty variable counts as unset: the third row skips both and falls through to the /tmp name
  // with the effective user id.
  struct Case {
    std::optional<std::string> dir, runtime;
    std::string expected;
  } const cases[] = {
      {"/x/kd", "/run/user/9", "/x/kd"},
      {std::nullopt, "/run/user/9", "/run/user/9/qel"},
      {"", "", "/tmp/qel-" + uid},
      {std::nullopt, std::nullopt, "/tmp/qel-" + uid},
  };
  for (const auto& c : cases) {
    qeltest::ScopedEnv d("QEL_KERNEL_DIR", c.dir);
    qeltest::ScopedEnv r("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(qelw::kernelDirPath(), c.expected);
  }
}

}  // namespace
