// Events: signals, waits, time-outs, auto-reset with several waiters, and exclusive names
// across threads and processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "qelw32.h"
#include "private_dir.h"
#include "scoped_env.h"

namespace {

class Events : public ::testing::Test {
 protected:
  qeltest::PrivateDir dir;
  qeltest::ScopedEnv kdir{"QEL_KERNEL_DIR", dir.path()};
};

TEST_F(Events, UnnamedSignalAndTimeout) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev, 20), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // the wait consumed it
  EXPECT_TRUE(CloseHandle(ev));
}

TEST_F(Events, SignalsWhileSetCollapseIntoOne) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  CloseHandle(ev);
}

TEST_F(Events, InitialStateAndReset) {
  HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_TRUE(ResetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(ResetEvent(ev));  // resetting a reset event is fine
  CloseHandle(ev);
  HANDLE set = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
  CloseHandle(set);
}

TEST_F(Events, ManualResetStaysSetUntilReset) {
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  ASSERT_TRUE(SetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  CloseHandle(ev);
}

TEST_F(Events, BadHandles) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(ev);
  for (HANDLE h : {static_cast<HANDLE>(nullptr), ev}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_FALSE(ResetEvent(h));
  }
}

TEST_F(Events, OneSignalReleasesExactlyOneWaiter) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  constexpr int kWaiters = 4;
  std::atomic<int> released{0}, timedOut{0}, ready{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kWaiters; ++i)
    ts.emplace_back([&] {
      ++ready;
      DWORD r = WaitForSingleObject(ev, 1500);
      if (r == WAIT_OBJECT_0) ++released;
      if (r == WAIT_TIMEOUT) ++timedOut;
    });
  while (ready < kWaiters) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them block in the wait
  ASSERT_TRUE(SetEvent(ev));
  for (auto& t : ts) t.join();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(timedOut, kWaiters - 1);
  CloseHandle(ev);
}

TEST_F(Events, InfiniteWaitEndsWithTheSignal) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(ev);
  });
  EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(ev);
}

TEST_F(Events, NamesAreExclusiveUntilClosed) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "QEL$name1");
  ASSERT_NE(a, nullptr) << GetLastError();
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "QEL$name1"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE other = CreateEventA(nullptr, FALSE, FALSE, "QEL$name2");
  EXPECT_NE(other, nullptr);
  EXPECT_TRUE(CloseHandle(a));
  HANDLE again = CreateEventA(nullptr, FALSE, FALSE, "QEL$name1");
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(other);
}

TEST_F(Events, NamesAreExclusiveAcrossProcessesUntilTheHolderExits) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, "QEL$shared");
    char ok = h ? 'y' : 'n';
    (void)!write(toParent[1], &ok, 1);
    char c;
    (void)!read(toChild[0], &c, 1);  // hold the name until told, then exit without closing it
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(toParent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "QEL$shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  char go = 'x';
  ASSERT_EQ(write(toChild[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  HANDLE mine = CreateEventA(nullptr, FALSE, FALSE, "QEL$shared");
  EXPECT_NE(mine, nullptr) << GetLastError();
  // And now the child's side: a second process cannot take our live name.
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CloseHandle(mine);  // the fork shares our reservation; closing the child's copy leaves ours
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, "QEL$shared");
    _exit(h == nullptr && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  CloseHandle(mine);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(Events, NamesAreKeptPerHostDirectory) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "QEL$keyed");
  ASSERT_NE(a, nullptr);
  // Another host directory holds other names.
  qeltest::PrivateDir otherDir;
  {
    qeltest::ScopedEnv other("QEL_KERNEL_DIR", otherDir.path());
    HANDLE b = CreateEventA(nullptr, FALSE, FALSE, "QEL$keyed");
    EXPECT_NE(b, nullptr);
    CloseHandle(b);
  }
  // The name is held inside the private directory, closed to everyone else.
  int held = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("event-", 0) != 0) continue;
    struct stat st;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
    ++held;
  }
  EXPECT_EQ(held, 1);
  CloseHandle(a);
}

}  // namespace
