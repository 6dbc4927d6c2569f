// Event records: system names, exclusive names within and across processes, waits, and the
// record kept by a failed creation.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "lib_test_util.h"
#include "qel.h"

namespace qeltest {
namespace {

struct NameCase {
  const char* name;
  const char* eventName;  // expected system name, null for an unnamed event
};

TEST(Event, SystemNameIsPrefixAndAtMost19Characters) {
  const NameCase cases[] = {
      {nullptr, nullptr},
      {"abc", "QEL$abc"},
      {"", "QEL$"},
      {"nineteen-characters", "QEL$nineteen-characters"},
      {"twenty-five-characters-xy", "QEL$twenty-five-charact"},
      {"abcdefghijklmnopqrstuvwxy", "QEL$abcdefghijklmnopqrs"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(unnamed)");
    EventInfo e;
    std::memset(&e, 0xA5, sizeof e);
    ASSERT_EQ(mInitEvent(c.name, &e), 0);
    EXPECT_EQ(e.mark, M_MARK_EVENT);
    EXPECT_EQ(e.ver, M_OBJ_VERSION);
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(e.name, c.name);
    EXPECT_NE(e.hEvent, nullptr);
    EXPECT_EQ(e.hVxdEvent, 0u);  // NT family
    char expected[M_EVENT_NAME_SIZE] = {};
    if (c.eventName) std::strcpy(expected, c.eventName);
    EXPECT_EQ(std::memcmp(e.eventName, expected, sizeof expected), 0) << e.eventName;
    EXPECT_EQ(mEndEvent(&e), 0);
    const EventInfo zero{};
    EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0);
  }
}

TEST(Event, ALiveNameCannotBeCreatedTwice) {
  EventInfo first, second;
  ASSERT_EQ(mInitEvent("twice", &first), 0);
  EXPECT_EQ(mInitEvent("twice", &second), -17);
  // The failed record keeps its header and name but holds no event.
  EXPECT_EQ(second.mark, M_MARK_EVENT);
  EXPECT_EQ(second.ver, M_OBJ_VERSION);
  EXPECT_STREQ(second.name, "twice");
  EXPECT_EQ(second.hEvent, nullptr);
  const EventInfo before = second;
  EXPECT_EQ(mEndEvent(&second), -10);
  EXPECT_EQ(std::memcmp(&second, &before, sizeof before), 0);
  EXPECT_EQ(mDeleteEvent(&second), -22);

  // Names are cut to 19 characters, so these two are one name.
  EventInfo longA, longB;
  ASSERT_EQ(mInitEvent("same-first-nineteenAAA", &longA), 0);
  EXPECT_EQ(mInitEvent("same-first-nineteenBBB", &longB), -17);
  EXPECT_EQ(mEndEvent(&longA), 0);

  EventInfo* created = reinterpret_cast<EventInfo*>(uintptr_t{0x1});
  EXPECT_EQ(mCreateEvent("twice", &created), -21);
  EXPECT_EQ(created, reinterpret_cast<EventInfo*>(uintptr_t{0x1}));

  EXPECT_EQ(mEndEvent(&first), 0);
  // Ended, the name is free again.
  ASSERT_EQ(mCreateEvent("twice", &created), 0);
  EXPECT_EQ(mDeleteEvent(created), 0);
}

// Runs fn in a child process and returns its exit status.
template <class Fn>
int inChild(Fn fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Event, ALiveNameIsRefusedInAnotherProcess) {
  EventInfo e;
  ASSERT_EQ(mInitEvent("cross-process", &e), 0);
  const int childResult = inChild([] {
    EventInfo other;
    return mInitEvent("cross-process", &other) == -17 ? 0 : 1;
  });
  EXPECT_EQ(childResult, 0);
  EXPECT_EQ(mEndEvent(&e), 0);
}

TEST(Event, TheNameIsFreeOnceItsCreatorExits) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    EventInfo e;
    const char ok = mInitEvent("held-by-child", &e) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(2);
    _exit(0);  // exits holding the event
  }
  ASSERT_GT(pid, 0);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EventInfo e;
  EXPECT_EQ(mInitEvent("held-by-child", &e), -17);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(mInitEvent("held-by-child", &e), 0);
  EXPECT_EQ(mEndEvent(&e), 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST(Event, WaitSetAndReset) {
  EventInfo e;
  ASSERT_EQ(mInitEvent(nullptr, &e), 0);
  EXPECT_EQ(mEventWait(&e, 0), -26);
  EXPECT_EQ(mEventSet(&e), 0);
  EXPECT_EQ(mEventWait(&e, 0), 0);
  EXPECT_EQ(mEventWait(&e, 0), -26);  // the wait consumed the signal
  EXPECT_EQ(mEventSet(&e), 0);
  EXPECT_EQ(mEventReset(&e), 0);
  EXPECT_EQ(mEventWait(&e, 10), -26);

  // A signal from another thread releases a waiting one.
  std::thread setter([&] { mEventSet(&e); });
  EXPECT_EQ(mEventWait(&e, 10000), 0);
  setter.join();

  void* h = nullptr;
  EXPECT_EQ(mEventGetWinHandle(&e, &h), 0);
  EXPECT_EQ(h, e.hEvent);
  EXPECT_EQ(mEndEvent(&e), 0);
}

TEST(Event, HandleChecks) {
  EventInfo zero{};
  void* h = nullptr;
  EXPECT_EQ(mEventSet(nullptr), -4);
  EXPECT_EQ(mEventReset(&zero), -6);
  EXPECT_EQ(mEventWait(&zero, 0), -6);
  EXPECT_EQ(mEventGetWinHandle(&zero, &h), -6);
  EXPECT_EQ(mEndEvent(&zero), -6);
  EXPECT_EQ(mDeleteEvent(nullptr), -4);
  EventInfo old{};
  old.mark = M_MARK_EVENT;
  old.ver = 0x20F;
  EXPECT_EQ(mEventSet(&old), -8);

  // A record whose creation failed: operations reach the platform with no event and fail.
  EventInfo held, failed;
  ASSERT_EQ(mInitEvent("checks", &held), 0);
  ASSERT_EQ(mInitEvent("checks", &failed), -17);
  EXPECT_EQ(mEventSet(&failed), -1);
  EXPECT_EQ(mEventWait(&failed, 0), -1);
  h = &h;
  EXPECT_EQ(mEventGetWinHandle(&failed, &h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(mEndEvent(&held), 0);
}

TEST(Event, KernelSideHandleOnlyOnThe95Family) {
  struct Case {
    const char* family;
    bool vxdHandle;
  };
  for (const Case c : {Case{nullptr, false}, Case{"95", true}, Case{"unknown", false}}) {
    SCOPED_TRACE(c.family ? c.family : "default");
    FamilyScope family(c.family);
    EventInfo e;
    ASSERT_EQ(mInitEvent(nullptr, &e), 0);
    if (c.vxdHandle) {
      EXPECT_NE(e.hVxdEvent, 0u);
      EXPECT_EQ(e.hVxdEvent, _mGetVxdHandle(e.hEvent));
    } else {
      EXPECT_EQ(e.hVxdEvent, 0u);
    }
    EXPECT_EQ(mEndEvent(&e), 0);
  }
}

TEST(Event, CreateAndDelete) {
  EventInfo* e = nullptr;
  ASSERT_EQ(mCreateEvent(nullptr, &e), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(mEventSet(e), 0);
  EXPECT_EQ(mEventWait(e, 0), 0);
  EXPECT_EQ(mDeleteEvent(e), 0);
}

}  // namespace
}  // namespace qeltest
