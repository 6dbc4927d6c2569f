// The timer counter: conversion, the channel of each platform, and the init failure paths.
#include <gtest/gtest.h>

#include <cstring>

#include "lib_test_util.h"
#include "qel.h"

namespace qeltest {
namespace {

// Tests the timer counter in two parts: conversion of counts to microseconds on a counter filled
// in by hand, and init, reading and end over fake devices. Init uses two replies in order, the
// driver version and then the first count with its frequency, so tests queue both beforehand. The
// family set by FamilyScope decides which of the two fake devices is opened. The counter built by
// hand has its header fields and frequency but no channel, so it serves for conversion only.
TmrCntrInfo counterWithFreq(unsigned freq) {
  TmrCntrInfo t{};
  t.mark = M_MARK_TMRCNTR;
  t.ver = M_OBJ_VERSION;
  t.freq = freq;
  t.flagNT = 1;
  return t;
}

struct ConversionCase {
  unsigned freq;
  unsigned cnt;
  int result;
  unsigned usec;  // when result is 0
};

TEST(TmrCntr, CountToMicroseconds) {
  // The results follow from k = freq / 1000 in whole numbers and cnt * 1000 / k, rounded: 1193180
  // gives k = 1193, so 1193 counts make 1000 us. Below 1000 k would be 0, which is refused with -1
  // even for count 0. Counts from 4000000 up are refused with -25; 3999999 * 1000 still fits in 32
  // bits.
  const ConversionCase cases[] = {
      {1193180, 1193, 0, 1000},
      {1193180, 3999999, 0, 3352891},
      {1193180, 0, 0, 0},
      {1193180, 4000000, -25, 0},
      {1193180, 0xFFFFFFFFu, -25, 0},
      {999, 1, -1, 0},
      {999, 0, -1, 0},
      {1000, 1, 0, 1000},
      {1000, 3999999, 0, 3999999000u},
      {1999, 3, 0, 3000},   // k = 1
      {10000000, 10, 0, 1}, // k = 10000
      {10000000, 4, 0, 0},  // 0.4 us rounds down
      {10000000, 5, 0, 1},  // 0.5 us rounds up
      {0xFFFFFFFFu, 3999999, 0, 931},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "freq " << c.freq << " cnt " << c.cnt);
    TmrCntrInfo t = counterWithFreq(c.freq);
    unsigned usec = 0xDEADBEEFu;
    EXPECT_EQ(mTmrCntrCountToUSec(&t, c.cnt, &usec), c.result);
    EXPECT_EQ(usec, c.result == 0 ? c.usec : 0xDEADBEEFu);
  }
  unsigned usec = 0;
  EXPECT_EQ(mTmrCntrCountToUSec(nullptr, 1, &usec), -4);
}

class TmrCntrChannel : public testing::Test {
 protected:
  // Both devices exist in every test of this fixture, so a test can also check that the other one
  // was not opened.
  FakeDevice nt_{"PXNDRV"};
  FakeDevice vxd_{"PXVDRV.VXD"};
};

TEST_F(TmrCntrChannel, NtFamilyUsesTheNtChannel) {
  // A null family selects the default. The cast is needed because a bare nullptr and a string
  // literal give the braced list no common type.
  for (const char* family : {static_cast<const char*>(nullptr), "unknown"}) {
    SCOPED_TRACE(family ? family : "default");
    FamilyScope scope(family);
    // The second pass reuses the device; without this its requests would add to those of the first
    // and the count of 4 below would fail.
    nt_.clear();
    nt_.script({true, words({0x0203}), -1});        // version
    nt_.script({true, words({111, 10000000}), -1});  // first count
    TmrCntrInfo t;
    ASSERT_EQ(mInitTmrCntr(&t), 0);
    EXPECT_EQ(t.mark, M_MARK_TMRCNTR);
    EXPECT_EQ(t.ver, M_OBJ_VERSION);
    EXPECT_EQ(t.flagNT, 1);
    EXPECT_NE(t.hDriverNT, nullptr);
    EXPECT_EQ(t.hDriver95, nullptr);
    EXPECT_EQ(t.freq, 10000000u);

    // A later reading delivers the count and leaves freq as it was read at init.
    nt_.script({true, words({222, 5000}), -1});
    unsigned count = 0, freq = 0;
    EXPECT_EQ(mTmrCntrGetCount(&t, &count), 0);
    EXPECT_EQ(count, 222u);
    EXPECT_EQ(mTmrCntrGetCountFreq(&t, &freq), 0);
    EXPECT_EQ(freq, 10000000u);
    // A failed request gives -1 and leaves the caller's count at 7.
    nt_.script({false, {}, -1});
    count = 7;
    EXPECT_EQ(mTmrCntrGetCount(&t, &count), -1);
    EXPECT_EQ(count, 7u);

    const auto reqs = nt_.requests();
    // Version, first count and two readings. The frequency query adds none, since it answers from
    // the value stored at init.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].code, 0xC72520D4u);
    EXPECT_EQ(mEndTmrCntr(&t), 0);
    // Ending invalidates the handle, so later calls on the same object, a second end included,
    // give -6.
    EXPECT_EQ(mTmrCntrGetCountFreq(&t, &freq), -6);
    EXPECT_EQ(mEndTmrCntr(&t), -6);
    EXPECT_TRUE(vxd_.opens().empty());
  }
}

TEST_F(TmrCntrChannel, Windows95FamilyUsesTheVxdChannel) {
  FamilyScope scope("95");
  // This channel accepts version 0x0201, which the NT channel refuses with -17.
  vxd_.script({true, words({0x0201}), -1});
  vxd_.script({true, words({5, 1193180}), -1});
  TmrCntrInfo* t = nullptr;
  ASSERT_EQ(mCreateTmrCntr(&t), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->flagNT, 0);
  EXPECT_NE(t->hDriver95, nullptr);
  EXPECT_EQ(t->hDriverNT, nullptr);
  EXPECT_EQ(t->freq, 1193180u);
  vxd_.script({true, words({77, 1}), -1});
  unsigned count = 0;
  EXPECT_EQ(mTmrCntrGetCount(t, &count), 0);
  EXPECT_EQ(count, 77u);
  const auto reqs = vxd_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].code, 53u);
  EXPECT_EQ(reqs[2].code, 53u);
  EXPECT_EQ(mDeleteTmrCntr(t), 0);
  EXPECT_TRUE(nt_.opens().empty());
  EXPECT_EQ(mDeleteTmrCntr(nullptr), -4);
}

bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST_F(TmrCntrChannel, InitFailures) {
  TmrCntrInfo t;
  // No channel: the driver's version is refused.
  nt_.script({true, words({0x0201}), -1});
  // Filled with a pattern first, so the zeros found afterwards must have been written by the
  // failed init.
  std::memset(&t, 0xA5, sizeof t);
  EXPECT_EQ(mInitTmrCntr(&t), -17);
  EXPECT_TRUE(allZero(&t, sizeof t));

  // The first count fails: the channel is closed again.
  const HANDLE before = nextHandle();
  nt_.script({true, words({0x0202}), -1});
  nt_.script({false, {}, -1});
  std::memset(&t, 0xA5, sizeof t);
  EXPECT_EQ(mInitTmrCntr(&t), -1);
  EXPECT_TRUE(allZero(&t, sizeof t));
  // Getting the same next handle as before shows that the channel opened by the failed init was
  // given back.
  EXPECT_EQ(nextHandle(), before);

  TmrCntrInfo* created = reinterpret_cast<TmrCntrInfo*>(uintptr_t{0x1});
  // Here the version request itself fails, which gives -21 and not the -17 of a refused version;
  // the caller's pointer stays as it was.
  nt_.script({false, {}, -1});
  EXPECT_EQ(mCreateTmrCntr(&created), -21);
  EXPECT_EQ(created, reinterpret_cast<TmrCntrInfo*>(uintptr_t{0x1}));

  FamilyScope scope("95");
  vxd_.script({true, words({0x0201}), -1});
  vxd_.script({false, {}, -1});
  EXPECT_EQ(mInitTmrCntr(&t), -1);
  EXPECT_EQ(nextHandle(), before);
}

TEST_F(TmrCntrChannel, EndWithALostChannelFails) {
  nt_.script({true, words({0x0202}), -1});
  nt_.script({true, words({1, 1000}), -1});
  TmrCntrInfo t;
  ASSERT_EQ(mInitTmrCntr(&t), 0);
  // Kept aside because the counter needs it back to close the channel. The failed end leaves the
  // mark in place, so the end can be repeated once the pointer is restored.
  NtdInfo* channel = t.hDriverNT;
  t.hDriverNT = nullptr;
  EXPECT_EQ(mEndTmrCntr(&t), -22);
  EXPECT_EQ(t.mark, M_MARK_TMRCNTR);
  t.hDriverNT = channel;
  EXPECT_EQ(mEndTmrCntr(&t), 0);
}

}  // namespace
}  // namespace qeltest
