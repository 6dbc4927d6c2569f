// The platform probe and the priority helpers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib_test_util.h"
#include "qel.h"

namespace qeltest {
namespace {

// Sets the platform family through an environment variable and checks the probe's answer, then
// raises and restores process and thread priority and checks both. The priority tests need root
// and skip themselves without it.
struct ProbeCase {
  const char* family;
  int expected;
};

TEST(PlatformProbe, AnswersPerFamilyAndIsAskedAfresh) {
  // The default family comes first and last, so an answer cached from an earlier call would fail.
  const ProbeCase cases[] = {{nullptr, 1}, {"95", 0}, {"unknown", -1}, {nullptr, 1}};
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.family ? c.family : "default");
    FamilyScope family(c.family);
    EXPECT_EQ(sWin32IsNT(), c.expected);
  }
}

TEST(Priority, HighThenNormalLeavesTheProcessNormal) {
  if (geteuid() != 0) GTEST_SKIP() << "raising the priority needs privilege";
  ASSERT_EQ(sWin32GoHighPriority(), 0);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
  ASSERT_EQ(sWin32GoNormalPriority(), 0);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

TEST(Priority, ARefusedClassLeavesTheThreadUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to drop privilege in a child";
  // Dropping to user 65534 cannot be undone, so a child does it. It leaves through _exit, without
  // running the parent's test cleanup, and its exit code tells which step failed.
  const pid_t pid = fork();
  if (pid == 0) {
    // Without privilege the system refuses the raised class.
    if (setuid(65534) != 0) _exit(3);
    if (sWin32GoHighPriority() != -1) _exit(1);
    if (GetThreadPriority(GetCurrentThread()) != THREAD_PRIORITY_NORMAL) _exit(2);
    if (GetPriorityClass(GetCurrentProcess()) != NORMAL_PRIORITY_CLASS) _exit(4);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qeltest
