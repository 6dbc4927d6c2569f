// Critical sections, Sleep and GetTickCount.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qelw32.h"

namespace {

// Exercises the platform's lock and timing calls within one process. The lock test nests two
// enters on one thread, then has four threads bump a plain long, so a lost update would show in
// the total. The time test brackets a sleep with two tick readings.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner enters again
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  constexpr int kThreads = 4, kRounds = 10000;
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  DeleteCriticalSection(&cs);
}

TEST(Time, SleepLastsAtLeastItsTime) {
  DWORD start = GetTickCount();
  Sleep(30);
  DWORD elapsed = GetTickCount() - start;  // unsigned: right across a wrap too
  // The bound of 29 leaves one millisecond of slack on a 30 ms sleep.
  EXPECT_GE(elapsed, 29u);
  Sleep(0);
}

}  // namespace
