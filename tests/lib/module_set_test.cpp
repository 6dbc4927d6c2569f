// The six sources the card module carries, built alone as the module builds them: they link
// without the rest of the library, and the event records take the module's variant.
#include <gtest/gtest.h>

#include "lib_test_util.h"
#include "mEvent.h"
#include "mNtd.h"
#include "mNtdComd.h"
#include "sNtd.h"
#include "sWin32.h"

namespace qeltest {
namespace {

TEST(ModuleSet, EventsNeverGetAKernelSideHandle) {
  FamilyScope family("95");
  ASSERT_EQ(sWin32IsNT(), 0);
  EventInfo e;
  ASSERT_EQ(mInitEvent(nullptr, &e), 0);
  EXPECT_NE(e.hEvent, nullptr);
  EXPECT_EQ(e.hVxdEvent, 0u);
  EXPECT_EQ(mEndEvent(&e), 0);
}

TEST(ModuleSet, NtCommandChannelWorks) {
  FakeDevice dev("PXNDRV");
  dev.script({true, words({0x0203}), -1});
  NtdInfo ch;
  ASSERT_EQ(mInitNtdComd(&ch), 0);
  dev.script({true, words({0, 1, 0, 0x1234, 0, 0, 0}), -1});
  unsigned data = 0;
  EXPECT_EQ(mNtdComdPortInWord(&ch, 0x300, 1, &data), 0);
  EXPECT_EQ(data, 0x1234u);
  const auto reqs = dev.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].code, 0xC725208Cu);
  EXPECT_EQ(mEndNtd(&ch), 0);
}

}  // namespace
}  // namespace qeltest
