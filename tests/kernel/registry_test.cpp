// The resource registry: conflicts, ids, listing, owners.
#include <gtest/gtest.h>

#include "protocol.h"
#include "dev_card_registers.h"
#include "registry.h"

namespace qelk {
namespace {

constexpr uint64_t kA = 1, kB = 2;
constexpr int32_t kCardNoType = M_KQ_CARD_TYPE;

// Each case adds one resource for kA to a fresh registry, then a second for kB, and tells whether
// the second gets in. A range covers data to data + size - 1: 0x300 with size 8 ends at 0x307, so
// 0x304 collides and 0x308 does not. Size 0 stands for the single value. Sharing works only when
// both sides ask for it.
TEST(Registry, ConflictRules) {
  struct Case {
    const char* name;
    int32_t data1, size1;
    bool shared1;
    int32_t type2, data2, size2;
    bool shared2;
    bool accepted;
  };
  const Case cases[] = {
      {"same card number, exclusive", 1, 0, false, kCardNoType, 1, 0, false, false},
      {"other card number", 1, 0, false, kCardNoType, 2, 0, false, true},
      {"other type, same value", 1, 0, false, M_RES_IRQ_LINE, 1, 0, false, true},
      {"shared with shared", 1, 0, true, kCardNoType, 1, 0, true, true},
      {"exclusive onto shared", 1, 0, true, kCardNoType, 1, 0, false, false},
      {"shared onto exclusive", 1, 0, false, kCardNoType, 1, 0, true, false},
      {"overlapping port ranges", 0x300, 8, false, kCardNoType, 0x304, 8, false, false},
      {"adjacent port ranges", 0x300, 8, false, kCardNoType, 0x308, 8, false, true},
      {"single value inside a range", 0x300, 8, false, kCardNoType, 0x307, 0, false, false},
      {"range ending just before", 0x308, 8, false, kCardNoType, 0x300, 8, false, true},
  };
  for (const Case& k : cases) {
    Registry r;
    ResResult first = r.add(kA, kCardNoType, k.data1, k.size1, k.shared1);
    ASSERT_EQ(first.cnt, kResOk) << k.name;
    ResResult second = r.add(kB, k.type2, k.data2, k.size2, k.shared2);
    EXPECT_EQ(second.cnt == kResOk, k.accepted) << k.name;
    // A refusal must also carry id 0, so a caller can't take it for a held resource.
    EXPECT_EQ(second.id != 0, k.accepted) << k.name;
  }
}

TEST(Registry, IdsAreNeverZeroNorReused) {
  Registry r;
  int32_t a = r.add(kA, 1, 1, 0, false).id;
  EXPECT_NE(a, 0);
  // The callback gets the entry's owner and decides whether the removal is allowed; here it allows
  // any owner.
  EXPECT_EQ(r.remove(a, [](uint64_t) { return true; }).cnt, kResOk);
  int32_t b = r.add(kA, 1, 1, 0, false).id;
  EXPECT_NE(b, 0);
  EXPECT_NE(b, a);
  // The same type and value are held again under b, yet the old id must find nothing. If ids were
  // reused, a late removal by the first holder would delete the second one's entry.
  EXPECT_EQ(r.remove(a, [](uint64_t) { return true; }).cnt, kResNotFound);
}

TEST(Registry, ListByTypeAndIndex) {
  Registry r;
  r.add(kA, M_RES_CARD_TYPE, M_KQ_CARD_TYPE, 0, true);
  int32_t c1 = r.add(kA, kCardNoType, 1, 0, false).id;
  r.add(kB, M_RES_CARD_TYPE, M_KQ_CARD_TYPE, 0, true);
  int32_t c2 = r.add(kB, kCardNoType, 2, 0, false).id;
  // The index counts within one type. c2 was the fourth add but is entry 1 of its type, because
  // the two M_RES_CARD_TYPE entries in between are not counted.
  ResResult e0 = r.list(kCardNoType, 0), e1 = r.list(kCardNoType, 1), e2 = r.list(kCardNoType, 2);
  EXPECT_EQ(e0.cnt, kResOk);
  EXPECT_EQ(e0.id, c1);
  EXPECT_EQ(e0.data, 1);
  EXPECT_EQ(e1.cnt, kResOk);
  EXPECT_EQ(e1.id, c2);
  EXPECT_EQ(e1.data, 2);
  EXPECT_LT(e2.cnt, 0);
  EXPECT_EQ(e2.id, 0);
  // A negative index and a type without entries end the listing in the same way as an index past
  // the last entry.
  EXPECT_LT(r.list(kCardNoType, -1).cnt, 0);
  EXPECT_EQ(r.list(M_RES_CARD_TYPE, 1).data, M_KQ_CARD_TYPE);
  EXPECT_LT(r.list(0x1234, 0).cnt, 0);
}

TEST(Registry, CheckCountsOverlaps) {
  Registry r;
  int32_t id = r.add(kA, M_RES_PORT_RANGE, 0x300, 8, false).id;
  // 0x306 with size 4 reaches 0x309 and shares 0x306 and 0x307 with the held range, which makes
  // one overlapping entry, not two.
  ResResult c = r.check(M_RES_PORT_RANGE, 0x306, 4);
  EXPECT_EQ(c.cnt, 1);
  EXPECT_EQ(c.id, id);
  EXPECT_EQ(r.check(M_RES_PORT_RANGE, 0x310, 8).cnt, 0);
}

TEST(Registry, OwnerLosesAllAndOthersMayNotDelete) {
  Registry r;
  int32_t a = r.add(kA, kCardNoType, 1, 0, false).id;
  r.add(kA, M_RES_PORT_RANGE, 0x300, 8, false);
  int32_t b = r.add(kB, kCardNoType, 2, 0, false).id;
  // The entry belongs to kA and the callback accepts only kB, so the removal is denied.
  EXPECT_EQ(r.remove(a, [](uint64_t owner) { return owner == kB; }).cnt, kResDenied);
  r.removeOwner(kA);
  EXPECT_EQ(r.entries().size(), 1u);
  EXPECT_EQ(r.entries().begin()->first, b);
  // Card number 1 was exclusive to kA; kB can take it now only because removeOwner released it.
  EXPECT_EQ(r.add(kB, kCardNoType, 1, 0, false).cnt, kResOk);
}

TEST(Registry, ExclusiveHolderOfAPort) {
  Registry r;
  r.add(kA, M_RES_PORT_RANGE, 0x300, 8, false);
  // 0x307 is the last of the eight ports from 0x300, and 0x308 the first one outside.
  EXPECT_TRUE(r.exclusiveHolder(M_RES_PORT_RANGE, 0x307).has_value());
  EXPECT_FALSE(r.exclusiveHolder(M_RES_PORT_RANGE, 0x308).has_value());
}

TEST(Registry, PerOwnerLimit) {
  Registry r;
  // The values 0 to kMaxPerOwner - 1 are all different, and -1 below is none of them, so the
  // refusal comes from the limit and not from a conflict. That kB still gets in shows the limit is
  // counted per owner.
  for (size_t i = 0; i < Registry::kMaxPerOwner; ++i) ASSERT_EQ(r.add(kA, 1, static_cast<int32_t>(i), 0, false).cnt, kResOk);
  EXPECT_EQ(r.add(kA, 1, -1, 0, false).cnt, kResFull);
  EXPECT_EQ(r.add(kB, 1, -1, 0, false).cnt, kResOk);
}

}  // namespace
}  // namespace qelk
