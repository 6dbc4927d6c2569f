// The raw channels and their records: which platform opens which channel, with which open
// arguments, the name limit, the raw request calls, and the record life cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib_test_util.h"
#include "qel.h"

namespace qeltest {
namespace {

// Tests opening, using and closing the NT and Windows 95 channels against fake devices that record
// their opens and requests. A FamilyScope picks the platform for as long as it lives, an init or
// create call then tries the device, and the tests compare the result code, the recorded open and
// the record itself. allZero() backs the rule that a record is cleared both by a failed init and
// by a successful end.
bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

struct FamilyCase {
  const char* family;  // QEL_WINDOWS_FAMILY, null for the default
  int probe;           // sWin32IsNT
  bool ntOpens;        // the NT channel tries its open
  bool vxdOpens;       // the Windows 95 channel tries its open
};

// One row for each answer of the probe; the unknown family still takes the NT channel, so only a
// clear "95" turns to the other one.
const FamilyCase kFamilies[] = {
    {nullptr, 1, true, false},
    {"95", 0, false, true},
    {"unknown", -1, true, false},
};

TEST(ChannelFamily, EachPlatformOpensItsOwnChannel) {
  FakeDevice nt("PXNDRV");
  FakeDevice vxd("PXVDRV.VXD");
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.family ? c.family : "default");
    FamilyScope family(c.family);
    nt.clear();
    vxd.clear();
    EXPECT_EQ(sWin32IsNT(), c.probe);

    NtdInfo n;
    // Fill the record with junk, so the zero check below proves that a refused init clears it
    // itself.
    std::memset(&n, 0xA5, sizeof n);
    EXPECT_EQ(mInitNtd("PXNDRV", &n), c.ntOpens ? 0 : -17);
    // Stop here on a wrong count, because opens()[0] is read next. A channel of the wrong family
    // must give -17 without touching the device.
    ASSERT_EQ(nt.opens().size(), c.ntOpens ? 1u : 0u);
    if (c.ntOpens) {
      const OpenCall o = nt.opens()[0];
      EXPECT_EQ(o.access, 0u);
      EXPECT_EQ(o.share, 0u);
      EXPECT_EQ(o.disposition, static_cast<DWORD>(OPEN_EXISTING));
      EXPECT_EQ(o.flags, 0u);
      EXPECT_EQ(n.mark, M_MARK_NTD);
      EXPECT_EQ(n.ver, M_OBJ_VERSION);
      EXPECT_EQ(n.error, 0);
      EXPECT_STREQ(n.name, "PXNDRV");
      EXPECT_NE(n.hNtd, nullptr);
      EXPECT_EQ(mEndNtd(&n), 0);
    }
    EXPECT_TRUE(allZero(&n, sizeof n));

    VxdInfo v;
    std::memset(&v, 0xA5, sizeof v);
    EXPECT_EQ(mInitVxd("PXVDRV.VXD", &v), c.vxdOpens ? 0 : -17);
    ASSERT_EQ(vxd.opens().size(), c.vxdOpens ? 1u : 0u);
    if (c.vxdOpens) {
      const OpenCall o = vxd.opens()[0];
      EXPECT_EQ(o.access, 0u);
      EXPECT_EQ(o.share, 0u);
      EXPECT_EQ(o.disposition, static_cast<DWORD>(OPEN_ALWAYS));
      EXPECT_EQ(o.flags, static_cast<DWORD>(FILE_FLAG_DELETE_ON_CLOSE));
      EXPECT_EQ(v.mark, M_MARK_VXD);
      EXPECT_EQ(v.ver, M_OBJ_VERSION);
      EXPECT_STREQ(v.name, "PXVDRV.VXD");
      EXPECT_NE(v.hVxd, nullptr);
      EXPECT_EQ(mEndVxd(&v), 0);
    }
    EXPECT_TRUE(allZero(&v, sizeof v));
  }
}

// The family is looked up for each open and not cached: the same call fails inside the scope and
// works right after it, and the device sees just the one successful open.
TEST(ChannelFamily, TheProbeIsAskedAfreshAtEveryOpen) {
  FakeDevice nt("PXNDRV");
  NtdInfo n;
  {
    FamilyScope family("95");
    EXPECT_EQ(mInitNtd("PXNDRV", &n), -17);
  }
  EXPECT_EQ(mInitNtd("PXNDRV", &n), 0);
  EXPECT_EQ(mEndNtd(&n), 0);
  EXPECT_EQ(nt.opens().size(), 1u);
}

// Names up to 35 characters fit the 40-byte path "\\.\" + name + NUL.
struct NameCase {
  size_t length;
  bool opens;
};

// With the 4-character prefix and the NUL, 35 characters make 4 + 35 + 1 = 40 bytes and 36 make
// 41. A name that is too long is refused before any open reaches the device.
TEST(ChannelName, ThirtyFiveCharactersFitThirtySixDoNot) {
  for (const NameCase c : {NameCase{35, true}, NameCase{36, false}, NameCase{1, true}}) {
    SCOPED_TRACE(c.length);
    const std::string name(c.length, 'N');
    FakeDevice dev(name);
    NtdInfo n;
    EXPECT_EQ(mInitNtd(name.c_str(), &n), c.opens ? 0 : -17);
    EXPECT_EQ(dev.opens().size(), c.opens ? 1u : 0u);
    if (c.opens)
      EXPECT_EQ(mEndNtd(&n), 0);
    else
      EXPECT_TRUE(allZero(&n, sizeof n));

    // From here to the end of the iteration the 95 channel is the one that opens; the next length
    // starts in the default family again.
    FamilyScope family("95");
    VxdInfo v;
    dev.clear();
    EXPECT_EQ(mInitVxd(name.c_str(), &v), c.opens ? 0 : -17);
    EXPECT_EQ(dev.opens().size(), c.opens ? 1u : 0u);
    if (c.opens)
      EXPECT_EQ(mEndVxd(&v), 0);
    else
      EXPECT_TRUE(allZero(&v, sizeof v));
  }
}

TEST(ChannelOpen, AbsentOrRefusingDeviceGivesMinus17) {
  NtdInfo n;
  EXPECT_EQ(mInitNtd("NOSUCHDEV", &n), -17);
  EXPECT_TRUE(allZero(&n, sizeof n));
  EXPECT_EQ(mInitNtd(nullptr, &n), -17);
  FakeDevice dev("REFUSER");
  // A refused open is still recorded, which tells it from a device that was never asked.
  dev.refuseOpens(true);
  EXPECT_EQ(mInitNtd("REFUSER", &n), -17);
  EXPECT_TRUE(allZero(&n, sizeof n));
  EXPECT_EQ(dev.opens().size(), 1u);

  // A marker pointer, never followed: the create form reports -21 where init gives -17, and leaves
  // the caller's pointer as it was.
  NtdInfo* created = reinterpret_cast<NtdInfo*>(uintptr_t{0x1});
  EXPECT_EQ(mCreateNtd("NOSUCHDEV", &created), -21);
  EXPECT_EQ(created, reinterpret_cast<NtdInfo*>(uintptr_t{0x1}));

  FamilyScope family("95");
  VxdInfo* vcreated = reinterpret_cast<VxdInfo*>(uintptr_t{0x1});
  EXPECT_EQ(mCreateVxd("NOSUCHDEV.VXD", &vcreated), -21);
  EXPECT_EQ(vcreated, reinterpret_cast<VxdInfo*>(uintptr_t{0x1}));
}

TEST(RawChannel, NullHandlesAreNeverPassedOn) {
  uint32_t block = 0;
  EXPECT_EQ(CloseNtdControl(nullptr), -1);
  EXPECT_EQ(CallNtdControl(nullptr, 0xC7252004u, &block, sizeof block), -1);
  EXPECT_EQ(CallNtdControl2(nullptr, 0xC7252004u, &block, 4, 4), -1);
  EXPECT_EQ(CloseVxdControl(nullptr), -1);
  EXPECT_EQ(CallVxdControl(nullptr, 1, &block, sizeof block), -1);
}

TEST(RawChannel, CallNtdControl2ReturnsTheByteCount) {
  FakeDevice dev("KQTEST");
  HANDLE h = CreateNtdControl("KQTEST");
  ASSERT_NE(h, nullptr);
  struct Case {
    Reply reply;
    int expected;
  };
  const Case cases[] = {
      {{true, {}, 0}, 0},  // success with no bytes is 0, not a failure
      {{true, words({1, 2, 3}), -1}, 12},
      {{false, {}, -1}, -1},
  };
  for (const Case& c : cases) {
    dev.clear();
    dev.script(c.reply);
    // Sixteen bytes of buffer, of which 8 go in: the device must see two words but be offered room
    // for four.
    uint32_t block[4] = {0x11, 0x22, 0, 0};
    EXPECT_EQ(CallNtdControl2(h, 0xC7252058u, block, 8, 16), c.expected);
    const auto reqs = dev.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, 0xC7252058u);
    EXPECT_EQ(wordsOf(reqs[0].in), (std::vector<uint32_t>{0x11, 0x22}));
    EXPECT_EQ(reqs[0].outSize, 16u);
  }
  EXPECT_EQ(CloseNtdControl(h), 0);
}

TEST(NtdRecord, EndChecksTheRecordAndItsHandle) {
  FakeDevice dev("PXNDRV");
  NtdInfo n;
  ASSERT_EQ(mInitNtd("PXNDRV", &n), 0);
  // Work on a copy without a handle, so that n keeps the live handle for the real end further
  // down.
  NtdInfo noHandle = n;
  noHandle.hNtd = nullptr;
  const NtdInfo before = noHandle;
  EXPECT_EQ(mEndNtd(&noHandle), -22);
  EXPECT_EQ(std::memcmp(&noHandle, &before, sizeof before), 0);
  EXPECT_EQ(mDeleteNtd(&noHandle), -22);  // not freed: a stack record would crash otherwise
  EXPECT_EQ(mEndNtd(&n), 0);
  // The first end cleared the record, so its mark no longer matches and a second end gives -6
  // instead of closing twice.
  EXPECT_EQ(mEndNtd(&n), -6);
  EXPECT_EQ(mEndNtd(nullptr), -4);
  EXPECT_EQ(mDeleteNtd(nullptr), -4);

  NtdInfo* created = nullptr;
  ASSERT_EQ(mCreateNtd("PXNDRV", &created), 0);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->mark, M_MARK_NTD);
  EXPECT_EQ(mDeleteNtd(created), 0);
}

TEST(VxdRecord, EndChecksTheRecordAndItsHandle) {
  FakeDevice dev("PXVDRV.VXD");
  FamilyScope family("95");
  VxdInfo v;
  ASSERT_EQ(mInitVxd("PXVDRV.VXD", &v), 0);
  VxdInfo noHandle = v;
  noHandle.hVxd = nullptr;
  EXPECT_EQ(mEndVxd(&noHandle), -22);
  EXPECT_EQ(noHandle.mark, M_MARK_VXD);
  EXPECT_EQ(mEndVxd(&v), 0);
  EXPECT_EQ(mEndVxd(&v), -6);
  // The record is checked first: a cleared one gives -6 even though the output pointer is null.
  EXPECT_EQ(mVxdGetVersion(&v, nullptr), -6);

  VxdInfo* created = nullptr;
  ASSERT_EQ(mCreateVxd("PXVDRV.VXD", &created), 0);
  EXPECT_EQ(mDeleteVxd(created), 0);
  EXPECT_EQ(mDeleteVxd(nullptr), -4);
}

TEST(NtdRecord, VersionWordPassesThroughUnjudged) {
  FakeDevice dev("KQ7420");
  NtdInfo n;
  ASSERT_EQ(mInitNtd("KQ7420", &n), 0);
  dev.script({true, words({0x12340203u}), -1});
  int ver = 0;
  EXPECT_EQ(mNtdGetVersion(&n, &ver), 0);
  EXPECT_EQ(static_cast<uint32_t>(ver), 0x12340203u);
  dev.script({false, {}, -1});
  // Any value that is not an answer will do; it must survive the failed query.
  ver = 7;
  EXPECT_EQ(mNtdGetVersion(&n, &ver), -1);
  EXPECT_EQ(ver, 7);
  EXPECT_EQ(mEndNtd(&n), 0);
}

}  // namespace
}  // namespace qeltest
