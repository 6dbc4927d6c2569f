// Auto-start of the real kernel host in a private directory, when the host has been built.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_launcher.h"
#include "qelw32.h"
#include "private_dir.h"
#include "scoped_env.h"

namespace {

// The auto-start finds the build's qel-kernel in ../bin from the test programs' folder.
bool hostBuilt() { return access(qeltest::programPath("qel-kernel").c_str(), X_OK) == 0; }

// The pid holding the host's lock file, or 0.
pid_t lockHolder(const std::string& dir) {
  // F_GETLK takes no lock: it reports who would stop a write lock on the whole file, or sets
  // F_UNLCK when nobody would. The file is opened without O_CREAT, so a directory no host has used
  // gives 0 and stays as it was. Locks of the calling process itself are not reported.
  int fd = open((dir + "/lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  pid_t pid = (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) ? fl.l_pid : 0;
  close(fd);
  return pid;
}

// Children of ours that ended and were never reaped.
int zombieChildren() {
  // Looks through /proc for processes whose parent is this one and whose state is Z. Entries that
  // are not processes have no stat file to read and are skipped, as are processes that end during
  // the scan.
  int count = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last one. In "71 (a) b) Z 70" the state is Z and the parent 70.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z')
      ++count;
  }
  if (d) closedir(d);
  return count;
}

// The first open must start a host and the second must reach the same one, which is told by the
// pid on the lock. Zombies are counted while the host still runs, so any found would be left over
// from starting it.
TEST(Autostart, StartsTheHostOnceAndLeavesNoZombie) {
  if (!hostBuilt()) GTEST_SKIP() << "qel-kernel not built";
  qeltest::PrivateDir dir;
  qeltest::ScopedEnv kdir("QEL_KERNEL_DIR", dir.path());
  qeltest::ScopedEnv start("QEL_KERNEL_AUTOSTART", std::nullopt);
  HANDLE a = CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE) << GetLastError();
  pid_t host = lockHolder(dir.path());
  ASSERT_GT(host, 0);
  HANDLE b = CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(b, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(lockHolder(dir.path()), host);  // the same host serves the second open
  int32_t version = 0;
  EXPECT_TRUE(DeviceIoControl(a, 0xC7252004u, &version, sizeof version, &version, sizeof version, nullptr, nullptr));
  // Only the second byte is compared: 0x0205 passes as well as 0x0200.
  EXPECT_EQ(version & 0xFF00, 0x0200);
  // The host holds none of our standard files (a pipe reader of ours would never see its end).
  char target[256] = {};
  // readlink() adds no terminator. The zeroed buffer and the byte held back supply it.
  ssize_t n = readlink(("/proc/" + std::to_string(host) + "/fd/1").c_str(), target, sizeof target - 1);
  if (n > 0) {
    EXPECT_STREQ(target, "/dev/null");
  }
  // Cleared first, so that an error left by an earlier call cannot pass for this one's.
  SetLastError(0);
  EXPECT_EQ(CreateFileA("\\\\.\\NO_SUCH_DEVICE", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(zombieChildren(), 0);
  ASSERT_EQ(kill(host, SIGTERM), 0);
  // The host is not reaped here, so its end is polled for, up to 2 s, before the directory goes
  // out of scope.
  for (int i = 0; i < 200 && kill(host, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Three forked clients wait on one pipe and open the device together when it closes. All of them
// must succeed, and a later open must find the lock still held by the same pid.
TEST(Autostart, TwoProcessesStartingAtOnceShareOneHost) {
  if (!hostBuilt()) GTEST_SKIP() << "qel-kernel not built";
  qeltest::PrivateDir dir;
  qeltest::ScopedEnv kdir("QEL_KERNEL_DIR", dir.path());
  qeltest::ScopedEnv start("QEL_KERNEL_AUTOSTART", std::nullopt);
  constexpr int kClients = 3;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> clients;
  for (int i = 0; i < kClients; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char c;
      // A read sees the end of a pipe only when every write end is closed, so a child that kept
      // its copy would block itself and the others.
      close(go[1]);
      (void)!read(go[0], &c, 1);  // all start together when the pipe closes
      HANDLE h = CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      // _exit() leaves without running the destructors and exit handlers copied from the parent,
      // which would act on the parent's directory and test state.
      _exit(h == INVALID_HANDLE_VALUE ? 1 : 0);
    }
    clients.push_back(pid);
  }
  close(go[0]);
  // Closed only after the last fork: this releases all the children at once.
  close(go[1]);
  for (pid_t pid : clients) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  pid_t host = lockHolder(dir.path());
  ASSERT_GT(host, 0);
  HANDLE h = CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(lockHolder(dir.path()), host);
  CloseHandle(h);
  ASSERT_EQ(kill(host, SIGTERM), 0);
  for (int i = 0; i < 300 && kill(host, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// With auto-start at "0" the open must fail as for a missing device. The lock check also passes
// when the lock file was never made, since lockHolder() gives 0 for that too.
TEST(Autostart, OffMeansNoHost) {
  qeltest::PrivateDir dir;
  qeltest::ScopedEnv kdir("QEL_KERNEL_DIR", dir.path());
  qeltest::ScopedEnv start("QEL_KERNEL_AUTOSTART", "0");
  SetLastError(0);
  EXPECT_EQ(CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(lockHolder(dir.path()), 0);
}

}  // namespace
