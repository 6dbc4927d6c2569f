// The host directory is created private and refused when anyone else could use it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "qelw32.h"
#include "private_dir.h"
#include "scoped_env.h"

namespace {

// Opens a device as a probe, which makes the platform create or check the kernel host directory,
// and reads the outcome from the last error. The tests point QEL_KERNEL_DIR below a fresh
// PrivateDir and turn auto-start off, so that no host is started and the error reflects the
// directory's state.
HANDLE openDevice() { return CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

TEST(KernelDir, MissingDirectoryIsCreatedPrivate) {
  qeltest::PrivateDir base;
  std::string dir = base.path() + "/kd";
  qeltest::ScopedEnv kdir("QEL_KERNEL_DIR", dir);
  qeltest::ScopedEnv noStart("QEL_KERNEL_AUTOSTART", "0");
  SetLastError(0);
  EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);  // nobody serves it, auto-start is off
  struct stat st;
  // The open failed, yet the directory it needed must have been left behind.
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(KernelDir, UnsafeDirectoriesAreRefused) {
  qeltest::PrivateDir base;
  // The link below points here. This directory is private itself, so a refusal can only be due to
  // the link.
  std::string good = base.path() + "/good";
  ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases;
  std::string open = base.path() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // chmod is not subject to the umask, so the group bits are set whatever umask the test runs
  // under.
  ASSERT_EQ(chmod(open.c_str(), 0750), 0);
  cases.push_back({"group may enter", open});
  std::string link = base.path() + "/link";
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  cases.push_back({"a symbolic link", link});
  std::string file = base.path() + "/file";
  std::ofstream(file) << "x";
  cases.push_back({"a file", file});
  if (geteuid() == 0) {  // only root can give a directory to another user
    std::string foreign = base.path() + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's", foreign});
  }
  qeltest::ScopedEnv noStart("QEL_KERNEL_AUTOSTART", "0");
  for (const auto& c : cases) {
    qeltest::ScopedEnv kdir("QEL_KERNEL_DIR", c.path);
    SetLastError(0);
    EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    // Named events keep their key there, so they are refused too.
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "QEL$kd"), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
  }
}

TEST(KernelDir, SocketPathTooLongIsAnError) {
  qeltest::PrivateDir base;
  // A Unix socket address on Linux holds 108 bytes of path. This component takes 100 of them
  // before the base path and the socket's own name are added, yet stays below the 255-byte limit
  // for a single file name.
  std::string dir = base.path() + "/" + std::string(100, 'd');
  qeltest::ScopedEnv kdir("QEL_KERNEL_DIR", dir);
  qeltest::ScopedEnv noStart("QEL_KERNEL_AUTOSTART", "0");
  SetLastError(0);
  EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
