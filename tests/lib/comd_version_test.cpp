// Opening a command channel: the version each command driver must report, and that a refused
// or failed channel is closed again.
#include <gtest/gtest.h>

#include <cstring>

#include "lib_test_util.h"
#include "qel.h"

namespace qeltest {
namespace {

// Tests that opening a command channel asks the driver for its version at once and accepts or
// refuses the channel by the answer. The tests script an answer, open through both the init and
// the create form, and check the result, the request and the caller's output. nextHandle() is
// compared before and after, since an unchanged value shows that a refused channel gave its handle
// back. A wrong version gives -2, and a failed open or query gives -1.
struct VersionCase {
  uint32_t version;  // the driver's answer
  int expected;      // result of the open
};

// NT: major 2, minor 2 or more; bits 16-31 ignored.
const VersionCase kNtVersions[] = {
    {0x0201, -2}, {0x0202, 0}, {0x0203, 0}, {0x02FF, 0}, {0x0302, -2},
    {0x0200, -2}, {0x0102, -2}, {0xABCD0202u, 0},
};
// Windows 95: major 2, minor 1 or more.
const VersionCase kVxdVersions[] = {
    {0x0200, -2}, {0x0201, 0}, {0x0202, 0}, {0x02FF, 0}, {0x0302, -2},
    {0x0101, -2}, {0x55550201u, 0},
};

bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Only the low 16 bits count: 0xABCD0202 is read as 0x0202, major 2 and minor 2, and passes, while
// 0x0302 fails on its major although its minor is the same.
TEST(NtdComdOpen, VersionAcceptance) {
  FakeDevice dev("PXNDRV");
  for (const VersionCase& c : kNtVersions) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    dev.clear();
    const HANDLE before = nextHandle();
    dev.script({true, words({c.version}), -1});
    NtdInfo n;
    EXPECT_EQ(mInitNtdComd(&n), c.expected);
    const auto reqs = dev.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, 0xC7252004u);
    if (c.expected == 0) {
      EXPECT_EQ(n.mark, M_MARK_NTD);
      EXPECT_STREQ(n.name, "PXNDRV");
      EXPECT_EQ(mEndNtd(&n), 0);
    } else {
      EXPECT_TRUE(allZero(&n, sizeof n));
      EXPECT_EQ(nextHandle(), before) << "the refused channel is closed";
    }

    // The create form sends a version query of its own, so it needs an answer scripted again.
    dev.script({true, words({c.version}), -1});
    // A marker that is never followed; after a refusal it must still be there.
    NtdInfo* created = reinterpret_cast<NtdInfo*>(uintptr_t{0x1});
    EXPECT_EQ(mCreateNtdComd(&created), c.expected);
    if (c.expected == 0) {
      ASSERT_NE(created, reinterpret_cast<NtdInfo*>(uintptr_t{0x1}));
      EXPECT_EQ(mDeleteNtd(created), 0);
    } else {
      EXPECT_EQ(created, reinterpret_cast<NtdInfo*>(uintptr_t{0x1}));
      EXPECT_EQ(nextHandle(), before);
    }
  }
}

// The command-channel opens fold these failures into -1: an absent device, a failed query and the
// wrong family look the same to the caller.
TEST(NtdComdOpen, FailedVersionQueryOrOpenGivesMinus1) {
  NtdInfo n;
  EXPECT_EQ(mInitNtdComd(&n), -1);  // no device
  NtdInfo* created = nullptr;
  EXPECT_EQ(mCreateNtdComd(&created), -1);
  EXPECT_EQ(created, nullptr);

  FakeDevice dev("PXNDRV");
  const HANDLE before = nextHandle();
  dev.script({false, {}, -1});
  EXPECT_EQ(mInitNtdComd(&n), -1);
  EXPECT_TRUE(allZero(&n, sizeof n));
  EXPECT_EQ(nextHandle(), before);
  dev.script({false, {}, -1});
  EXPECT_EQ(mCreateNtdComd(&created), -1);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(nextHandle(), before);

  // Under the 95 family the open must fail before it reaches the device, so no open is recorded.
  FamilyScope family("95");
  dev.clear();
  EXPECT_EQ(mInitNtdComd(&n), -1);
  EXPECT_TRUE(dev.opens().empty());
}

TEST(VxdComdOpen, VersionAcceptance) {
  FakeDevice dev("PXVDRV.VXD");
  FamilyScope family("95");
  for (const VersionCase& c : kVxdVersions) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    dev.clear();
    const HANDLE before = nextHandle();
    dev.script({true, words({c.version}), -1});
    VxdInfo v;
    EXPECT_EQ(mInitVxdComd(&v), c.expected);
    const auto reqs = dev.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, 1u);
    // The block travels as the output buffer, so the device sees no input.
    EXPECT_TRUE(reqs[0].in.empty());
    if (c.expected == 0) {
      EXPECT_EQ(v.mark, M_MARK_VXD);
      EXPECT_STREQ(v.name, "PXVDRV.VXD");
      EXPECT_EQ(mEndVxd(&v), 0);
    } else {
      EXPECT_TRUE(allZero(&v, sizeof v));
      EXPECT_EQ(nextHandle(), before);
    }

    dev.script({true, words({c.version}), -1});
    VxdInfo* created = reinterpret_cast<VxdInfo*>(uintptr_t{0x1});
    EXPECT_EQ(mCreateVxdComd(&created), c.expected);
    if (c.expected == 0) {
      ASSERT_NE(created, reinterpret_cast<VxdInfo*>(uintptr_t{0x1}));
      EXPECT_EQ(mDeleteVxd(created), 0);
    } else {
      EXPECT_EQ(created, reinterpret_cast<VxdInfo*>(uintptr_t{0x1}));
      EXPECT_EQ(nextHandle(), before);
    }
  }
}

// The default family and an unknown one both count as NT here, so neither tries the device.
TEST(VxdComdOpen, NotOnTheNtFamilyAndFailedQueryGivesMinus1) {
  FakeDevice dev("PXVDRV.VXD");
  VxdInfo v;
  EXPECT_EQ(mInitVxdComd(&v), -1);
  {
    FamilyScope family("unknown");
    EXPECT_EQ(mInitVxdComd(&v), -1);
  }
  EXPECT_TRUE(dev.opens().empty());

  FamilyScope family("95");
  const HANDLE before = nextHandle();
  dev.script({false, {}, -1});
  EXPECT_EQ(mInitVxdComd(&v), -1);
  EXPECT_TRUE(allZero(&v, sizeof v));
  EXPECT_EQ(nextHandle(), before);
}

}  // namespace
}  // namespace qeltest
