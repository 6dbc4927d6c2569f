// Priority classes and thread priorities on the scheduler.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qelw32.h"

namespace {

// Sets priority classes and thread priorities, then checks them through the matching Get calls and
// through the nice value the system reports. The settings belong to the running process and thread
// and outlast the test that made them. Lowering works for any user, while raising needs rights, so
// the refusal test does its work in a forked child whose dropped rights cannot affect the parent.
TEST(Priority, NormalClassRoundTrip) {
  ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
}

TEST(Priority, LowerPrioritiesNeedNoRights) {
  ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), BELOW_NORMAL_PRIORITY_CLASS);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 10);
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_LOWEST);
  // Class and thread priority add up: the class gave 10 and THREAD_PRIORITY_LOWEST puts 4 on top.
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 14);
  if (geteuid() == 0) {  // going back up needs the right to raise priority
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
  }
}

TEST(Priority, BadArguments) {
  // The current thread's handle is a real pseudo-handle but of the wrong kind for a process call,
  // so it must fail like a null one. Only the last row gets as far as the class check.
  struct Case {
    HANDLE h;
    DWORD cls;
    DWORD err;
  } const cases[] = {
      {GetCurrentThread(), NORMAL_PRIORITY_CLASS, ERROR_INVALID_HANDLE},
      {nullptr, NORMAL_PRIORITY_CLASS, ERROR_INVALID_HANDLE},
      {GetCurrentProcess(), 0x12345u, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SetPriorityClass(c.h, c.cls));
    EXPECT_EQ(GetLastError(), c.err);
  }
  EXPECT_FALSE(SetThreadPriority(GetCurrentProcess(), THREAD_PRIORITY_NORMAL));
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadPriority(GetCurrentProcess()), THREAD_PRIORITY_ERROR_RETURN);
}

// A process without the right to real-time scheduling: a child that drops root when run as
// root (or keeps its own rights otherwise) and has no real-time or nice allowance.
TEST(Priority, RefusedRealTimeAndHighAreFailures) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // A failed assertion in the child would not reach the parent's test result, so each check has
  // its own exit code. _exit also skips the exit handlers and buffered output inherited from the
  // parent.
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
    rlimit none{0, 0};
    // Both the soft and the hard limit become zero, so the process cannot raise them again without
    // privilege.
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setrlimit(RLIMIT_NICE, &none) != 0) _exit(11);
    SetLastError(0);
    if (SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS)) _exit(12);
    if (GetLastError() != ERROR_ACCESS_DENIED) _exit(13);
    // A refused change must leave the earlier class in force.
    if (GetPriorityClass(GetCurrentProcess()) != NORMAL_PRIORITY_CLASS) _exit(14);
    if (SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS)) _exit(15);
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) _exit(16);
    if (GetThreadPriority(GetCurrentThread()) != THREAD_PRIORITY_NORMAL) _exit(17);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Rules out death by a signal, for which the exit code below would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
