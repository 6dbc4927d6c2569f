// The handle check every operation starts with, its order, the version rule, and
// _mObjGetLastError.
#include <gtest/gtest.h>

#include "qel.h"

namespace chantest {
namespace {

// Checks the result codes of the handle checks with tables of hand-filled handles. The rows show
// one order of tests: null gives -4, the mark -6, the version -8, and the unit check then goes on
// to the type (-7) and unitVer (-8). Reading the last error takes a looser path that looks at part
// of the mark and at no version.
struct VersionCase {
  int32_t ver;
  int expected;
};

// The rows fit a rule of 0x02 in bits 8 to 15 and a low byte of at least 0x10. So 0x20F fails on
// its low byte, 0x0310 on its major part, and 0x10210 passes because higher bits do not count.
const VersionCase kVersions[] = {
    {0x20F, -8}, {0x210, 0}, {0x2FF, 0}, {0x10210, 0}, {0x0310, -8}, {0x0110, -8}, {0, -8},
};

TEST(HandleCheck, VersionRule) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ver);
    mObjInfo h{M_MARK_EVENT, c.ver, 0};
    EXPECT_EQ(_mObjCheck(&h, M_MARK_EVENT), c.expected);
    // The same rule through operations of this library.
    EventInfo e{};
    e.mark = M_MARK_EVENT;
    e.ver = c.ver;
    void* out = nullptr;
    EXPECT_EQ(mEventGetWinHandle(&e, &out), c.expected);
    TmrCntrInfo t{};
    t.mark = M_MARK_TMRCNTR;
    t.ver = c.ver;
    t.freq = 1000;
    unsigned f = 0;
    EXPECT_EQ(mTmrCntrGetCountFreq(&t, &f), c.expected);
  }
}

TEST(HandleCheck, OrderNullMarkVersion) {
  EXPECT_EQ(_mObjCheck(nullptr, M_MARK_NTD), -4);
  mObjInfo wrongMarkBadVer{M_MARK_VXD, 0x20F, 0};
  EXPECT_EQ(_mObjCheck(&wrongMarkBadVer, M_MARK_NTD), -6);  // mark before version
  mObjInfo markHighBits{M_MARK_NTD | 0x10000u, 0x210, 0};
  EXPECT_EQ(_mObjCheck(&markHighBits, M_MARK_NTD), -6);  // all 32 bits of the mark compared
  // Mark and version are both 0 here, and -6 shows that the mark decides first.
  TmrCntrInfo zero{};
  unsigned f = 0;
  EXPECT_EQ(mTmrCntrGetCountFreq(&zero, &f), -6);
  EXPECT_EQ(mTmrCntrGetCountFreq(nullptr, &f), -4);
}

struct UnitCase {
  const char* what;
  uint32_t mark;
  int32_t ver;
  uint32_t type;
  int32_t unitVer;
  int expected;
};

// Rows with two faults pin the order, since the code returned names the step that ran first.
TEST(HandleCheck, UnitKindSteps) {
  const UnitCase cases[] = {
      {"valid", M_MARK_UNIT, 0x210, M_UNIT_AIN, 0x210, 0},
      {"bad ver before type", M_MARK_UNIT, 0x20F, M_UNIT_AOUT, 0x210, -8},
      {"wrong mark first", M_MARK_CARD, 0x20F, M_UNIT_AOUT, 0x200, -6},
      {"type after ver", M_MARK_UNIT, 0x210, M_UNIT_AOUT, 0x210, -7},
      {"type before unitVer", M_MARK_UNIT, 0x210, M_UNIT_AOUT, 0x200, -7},
      {"unitVer major", M_MARK_UNIT, 0x210, M_UNIT_AIN, 0x310, -8},
      {"unitVer minor", M_MARK_UNIT, 0x210, M_UNIT_AIN, 0x20F, -8},
      {"unitVer 0x200", M_MARK_UNIT, 0x2FF, M_UNIT_AIN, 0x200, -8},
      {"unitVer high bits", M_MARK_UNIT, 0x210, M_UNIT_AIN, 0x102FF, 0},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitInfo u{};
    u.mark = c.mark;
    u.ver = c.ver;
    u.type = c.type;
    u.unitVer = c.unitVer;
    EXPECT_EQ(_mObjCheckUnit(&u, M_UNIT_AIN), c.expected);
  }
  EXPECT_EQ(_mObjCheckUnit(nullptr, M_UNIT_AIN), -4);
  // The generic step stops after the version: a unit with unitVer 0x200 passes it.
  UnitInfo u{};
  u.mark = M_MARK_UNIT;
  u.ver = 0x210;
  u.type = M_UNIT_AIN;
  u.unitVer = 0x200;
  EXPECT_EQ(_mObjCheck(&u, M_MARK_UNIT), 0);
}

struct LastErrorCase {
  uint32_t mark;
  int expected;
};

// 0xC7FF and 0x1C700 pass, so neither the low byte nor the bits above 15 matter; 0x0721 fails
// although it shares the 7.
TEST(LastError, OnlyTheMarkGroupIsTested) {
  const LastErrorCase cases[] = {
      {0xC7FFu, 0}, {0x1C700u, 0}, {M_MARK_NTD, 0}, {0xC600u, -6}, {0x0721u, -6}, {0, -6},
  };
  for (const LastErrorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mark);
    mObjInfo h{c.mark, 0 /* no version check */, 42};
    // A value no call returns here, so a refused call can be seen to leave err alone.
    int err = -99;
    EXPECT_EQ(_mObjGetLastError(&h, &err), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(err, 42);
      EXPECT_EQ(h.error, 0);
      // The first read cleared the stored 42, so a second one succeeds and delivers 0.
      EXPECT_EQ(_mObjGetLastError(&h, &err), 0);
      EXPECT_EQ(err, 0);
    } else {
      EXPECT_EQ(err, -99);
      EXPECT_EQ(h.error, 42);
    }
  }
  int err = 0;
  EXPECT_EQ(_mObjGetLastError(nullptr, &err), -4);
}

}  // namespace
}  // namespace chantest
