// The handle table: values, kinds, closing, and use from many threads.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "handles.h"
#include "qelw32.h"

namespace {

// Takes objects derived from qelw::Object through the whole life of a handle: insertHandle stores
// one, lookupHandle gives it back when the requested type matches, and CloseHandle ends the
// handle. Thing carries a number, so a test can tell which object a handle led to, while Other
// serves only as the wrong kind to ask for.
struct Thing : qelw::Object {
  explicit Thing(int v) : value(v) {}
  int value;
};
struct Other : qelw::Object {};

TEST(Handles, ValuesAreSmallNonZeroAndNotInvalid) {
  std::vector<HANDLE> hs;
  for (int i = 0; i < 100; ++i) {
    HANDLE h = qelw::insertHandle(std::make_shared<Thing>(i));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The value has to fit in 32 bits even though HANDLE is pointer-sized.
    ASSERT_LE(reinterpret_cast<uintptr_t>(h), 0xFFFFFFFFu);
    EXPECT_EQ(qelw::handleFromValue(qelw::handleValue(h)), h);
    hs.push_back(h);
  }
  // The set drops duplicates, so equal sizes mean 100 distinct values. The handles are all still
  // open here, so none may have been given out twice.
  EXPECT_EQ(std::set<HANDLE>(hs.begin(), hs.end()).size(), hs.size());
  for (HANDLE h : hs) EXPECT_TRUE(CloseHandle(h));
}

TEST(Handles, LookupChecksTheKind) {
  HANDLE h = qelw::insertHandle(std::make_shared<Thing>(7));
  auto t = qelw::lookupHandle<Thing>(h);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->value, 7);
  EXPECT_FALSE(qelw::lookupHandle<Other>(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(qelw::lookupHandle<Thing>(h));
  // A lookup result keeps the object alive past its close.
  EXPECT_EQ(t->value, 7);
}

TEST(Handles, BadHandlesFailToClose) {
  HANDLE h = qelw::insertHandle(std::make_shared<Thing>(1));
  ASSERT_TRUE(CloseHandle(h));
  // The second entry was closed just above, so it covers closing the same handle twice.
  const HANDLE bad[] = {nullptr, h, reinterpret_cast<HANDLE>(uintptr_t{3}),
                        reinterpret_cast<HANDLE>(uintptr_t{0x7FFFFFF0})};
  for (HANDLE b : bad) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(b)) << b;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(qelw::insertHandle(nullptr));
}

TEST(Handles, PseudoHandlesCloseAsNoOps) {
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST(Handles, ManyThreadsInsertAndClose) {
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The value is unique over all threads and rounds: thread 2 in round 10 stores 1010. A
        // lookup that led to another thread's object would therefore show.
        HANDLE h = qelw::insertHandle(std::make_shared<Thing>(t * kRounds + i));
        auto got = qelw::lookupHandle<Thing>(h);
        if (!got || got->value != t * kRounds + i || !CloseHandle(h)) ++failures;
      }
    });
  for (auto& th : ts) th.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
