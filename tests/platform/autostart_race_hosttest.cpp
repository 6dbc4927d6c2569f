// The platform meeting a host that is leaving: one that drops the connection before answering
// the open, and one that still holds the lock while the host the platform started gives up.
// Either way the open reaches a fresh host.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "host_process_util.h"
#include "private_dir.h"
#include "qelw32.h"

namespace qelk {
namespace {

using namespace std::chrono_literals;

constexpr auto kLeavingFor = 300ms;  // the old host's last moments

// Points the platform at dir for the scope, auto-start on.
class AutostartScope {
 public:
  explicit AutostartScope(const std::string& dir) {
    setenv("QEL_KERNEL_DIR", dir.c_str(), 1);
    unsetenv("QEL_KERNEL_AUTOSTART");
  }
  ~AutostartScope() { unsetenv("QEL_KERNEL_DIR"); }
};

// The pid holding the host lock in dir, or -1.
pid_t lockHolder(const std::string& dir) {
  UniqueFd fd(open((dir + "/lock").c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return -1;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd.get(), F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return -1;
  return fl.l_pid;
}

// True while pid runs (a zombie has ended: its reaper is not us).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// Stops the host the platform started (not our child: polled until gone).
void stopStartedHost(const std::string& dir) {
  pid_t p = lockHolder(dir);
  ASSERT_GT(p, 0) << "no host holds the lock";
  kill(p, SIGTERM);
  for (int i = 0; i < 500 && running(p); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(p)) << "the started host did not stop";
}

HANDLE openNtd() { return CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

TEST(AutostartRace, AHostDroppingTheOpenIsFollowedByAFreshOne) {
  qeltest::PrivateDir dir;
  AutostartScope scope(dir.path());
  std::string path = dir.path() + "/kernel.sock";
  UniqueFd lsn(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(lsn.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lsn.get(), 4), 0);
  // The leaving host: takes the connection, then goes without a word.
  std::thread leaving([&] {
    UniqueFd c(accept(lsn.get(), nullptr, nullptr));
    unlink(path.c_str());
    lsn.reset();
  });
  HANDLE h = openNtd();
  DWORD err = GetLastError();
  leaving.join();
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "error " << err;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  stopStartedHost(dir.path());
}

TEST(AutostartRace, AStartThatLosesTheLockToALeavingHostIsRepeated) {
  qeltest::PrivateDir dir;
  AutostartScope scope(dir.path());
  // The leaving host: holds the lock with its socket already gone.
  UniqueFd lock(open((dir.path() + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lock.get(), F_SETLK, &fl), 0);
  std::thread leaving([&] {
    std::this_thread::sleep_for(kLeavingFor);
    lock.reset();
  });
  HANDLE h = openNtd();
  DWORD err = GetLastError();
  leaving.join();
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "error " << err;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  stopStartedHost(dir.path());
}

}  // namespace
}  // namespace qelk
