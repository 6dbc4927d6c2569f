// Another user against this user's named events: it neither sees the names nor can take the
// next one first.  Root plays the other user in a child that drops to another uid.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

#include "private_dir.h"
#include "qelw32.h"

namespace qelk {
namespace {

constexpr uid_t kOtherUid = 65534;
constexpr char kLive[] = "QEL$alpha";
constexpr char kNext[] = "QEL$beta";
constexpr char kSeen = 'V';        // the other user saw our live name
constexpr char kSquatted = 'S';    // it holds what it took for our next name
constexpr char kNothing = 'N';
constexpr char kEntered = 'E';     // it could create a file in our directory

class KernelDirScope {
 public:
  explicit KernelDirScope(const std::string& dir) { setenv("QEL_KERNEL_DIR", dir.c_str(), 1); }
  ~KernelDirScope() { unsetenv("QEL_KERNEL_DIR"); }
};

// In the child, as the other user: looks for our live name among the system's socket names and
// binds the same name with our next event's in its place; then tries our directory.
char squat(const std::string& dir, int& held) {
  std::ifstream net("/proc/net/unix");
  char result = kNothing;
  for (std::string line; std::getline(net, line);) {
    size_t at = line.find("alpha");
    if (at == std::string::npos) continue;
    result = kSeen;
    size_t start = line.rfind(' ', at) + 1;
    std::string name = line.substr(start);
    name.replace(name.find("alpha"), 5, "beta");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    bool abstract = name[0] == '@';
    if (name.size() >= sizeof addr.sun_path) continue;
    memcpy(addr.sun_path, name.c_str(), name.size());
    if (abstract) addr.sun_path[0] = '\0';
    held = socket(AF_UNIX, SOCK_DGRAM, 0);
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (held >= 0 && bind(held, reinterpret_cast<sockaddr*>(&addr), len) == 0) return kSquatted;
  }
  std::string probe = dir + "/event-probe";
  int fd = open(probe.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd >= 0) return kEntered;
  return result;
}

TEST(EventSquat, AnotherUserCannotSeeOrTakeOurNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (setuid in a child)";
  qeltest::PrivateDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  KernelDirScope scope(dir.path());
  HANDLE live = CreateEventA(nullptr, FALSE, FALSE, kLive);
  ASSERT_NE(live, nullptr) << GetLastError();

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(2);
    int held = -1;
    char r = squat(dir.path(), held);
    if (write(report[1], &r, 1) != 1) _exit(1);
    for (;;) pause();  // holds what it took until killed
  }
  close(report[1]);
  char r = 0;
  ASSERT_EQ(read(report[0], &r, 1), 1) << "the other user's child did not report";
  close(report[0]);

  EXPECT_NE(r, kSeen) << "another user sees our live event's name";
  EXPECT_NE(r, kSquatted) << "another user took the name of our next event";
  EXPECT_NE(r, kEntered) << "another user can create files in our directory";
  HANDLE next = CreateEventA(nullptr, FALSE, FALSE, kNext);
  EXPECT_NE(next, nullptr) << "our next event is blocked, error " << GetLastError();

  // A second creation of a live name still fails as before.
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, kLive), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (next) CloseHandle(next);
  CloseHandle(live);
  HANDLE again = CreateEventA(nullptr, FALSE, FALSE, kLive);
  EXPECT_NE(again, nullptr) << "a released name stays taken";
  if (again) CloseHandle(again);
}

}  // namespace
}  // namespace qelk
