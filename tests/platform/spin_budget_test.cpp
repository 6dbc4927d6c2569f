// When a side of the slot spins and for how long: recent gaps in, a budget out; and whether two
// sets of allowed CPUs can run two threads at once.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "qelw32_spin.h"

namespace qelw {
namespace {

constexpr int64_t kCap = 50'000;
constexpr int64_t kFloor = 2'000;
constexpr int64_t kLong = 900'000;  // a gap far past the cap

TEST(SpinBudget, RecentGapsDecideBetweenSpinningAndSleeping) {
  struct Case {
    const char* what;
    std::vector<int64_t> gaps;  // oldest first
    int64_t budget;
  } cases[] = {
      {"nothing known yet: spin the cap", {}, kCap},
      {"quick answers: the floor", {700, 500, 600, 800, 700, 650, 500, 400}, kFloor},
      {"answers of some microseconds: twice the median", {3'000, 4'000, 5'000, 4'500, 3'500, 4'000, 3'000, 5'000}, 8'000},
      {"twice the median is past the cap", {30'000, 40'000, 30'000, 45'000, 30'000, 30'000, 30'000, 30'000}, kCap},
      {"one slow answer among quick ones", {1'000, 1'000, kLong, 1'000, 1'000, 1'000, 1'000, 1'000}, kFloor},
      {"a few late answers do not stretch the spin", {1'000, 30'000, 1'000, 1'000, 40'000, 1'000, 1'000, 1'000}, kFloor},
      {"mostly late answers within the cap do", {30'000, 30'000, 1'000, 30'000, 40'000, 30'000, 1'000, 30'000}, kCap},
      {"most answers slow: sleep", {kLong, kLong, kLong, kLong, kLong, 1'000, 1'000, 1'000}, 0},
      {"half slow: sleep", {kLong, kLong, kLong, kLong, 1'000, 1'000, 1'000, 1'000}, 0},
      {"all slow: sleep", {kLong, kLong, kLong, kLong, kLong, kLong, kLong, kLong}, 0},
      {"just past the cap counts as slow", {kCap + 1, kCap + 1, kCap + 1, kCap + 1, kCap + 1, 1, 1, 1}, 0},
      {"at the cap counts as quick", {kCap, kCap, kCap, kCap, kCap, kLong, kLong, kLong}, kCap},
      {"slow then quick again: the old gaps are forgotten",
       {kLong, kLong, kLong, kLong, kLong, kLong, kLong, kLong, 900, 900, 900, 900, 900, 900, 900, 900}, kFloor},
      {"a negative gap (clock skew) is a quick one", {-5, -5, -5, -5, -5, -5, -5, -5}, kFloor},
  };
  for (const Case& c : cases) {
    SpinBudget b(kCap, kFloor);
    for (int64_t g : c.gaps) b.record(g);
    EXPECT_EQ(b.budget(), c.budget) << c.what;
  }
}

TEST(SpinBudget, AMissCountsAsLongerThanTheSpinThatMissed) {
  struct Case {
    const char* what;
    std::vector<int64_t> gaps;    // seen, oldest first
    std::vector<int64_t> missed;  // then spins that saw nothing, of these lengths
    int64_t budget;
  } cases[] = {
      {"misses of short spins lengthen the budget", {1'000, 1'000, 1'000, 1'000}, {4'000, 4'000, 4'000, 4'000}, 8'002},
      {"a rare miss leaves it", {1'000, 1'000, 1'000, 1'000, 1'000, 1'000, 1'000}, {kFloor}, kFloor},
      {"most spins of the cap missed: sleep", {1'000, 1'000, 1'000}, {kCap, kCap, kCap, kCap, kCap}, 0},
      {"misses of the cap among quick answers", {1'000, 1'000, 1'000, 1'000, 1'000}, {kCap, kCap, kCap}, kFloor},
  };
  for (const Case& c : cases) {
    SpinBudget b(kCap, kFloor);
    for (int64_t g : c.gaps) b.record(g);
    for (int64_t m : c.missed) b.recordMiss(m);
    EXPECT_EQ(b.budget(), c.budget) << c.what;
  }
}

TEST(SpinBudget, AWaitNoSpinCouldShortenCountsAsSlow) {
  struct Case {
    const char* what;
    int quick;  // quick gaps first
    int slow;   // then waits no spin could have shortened
    int64_t budget;
  } cases[] = {
      {"one such wait among quick gaps", 7, 1, kFloor},
      {"half of them: sleep", 4, 4, 0},
      {"all of them: sleep", 0, 8, 0},
  };
  for (const Case& c : cases) {
    SpinBudget b(kCap, kFloor);
    for (int i = 0; i < c.quick; ++i) b.record(1'000);
    for (int i = 0; i < c.slow; ++i) b.recordSlow();
    EXPECT_EQ(b.budget(), c.budget) << c.what;
  }
}

// Both sides asleep only ever see each other's wake-ups; one quick answer to a probe is the
// only sign that spinning pays again, and must be enough.
TEST(SpinBudget, AQuickAnswerToAProbeResumesSpinning) {
  struct Case {
    const char* what;
    bool probe;   // the quick answer came to a probe
    int64_t gap;  // the answer's gap
    int64_t budget;
  } cases[] = {
      {"quick answer to a probe", true, 1'000, kFloor},
      {"answer of some microseconds to a probe", true, 10'000, 20'000},
      {"slow answer to a probe", true, kCap + 1, 0},
      {"quick answer outside a probe", false, 1'000, 0},
  };
  for (const Case& c : cases) {
    SpinBudget b(kCap, kFloor);
    for (unsigned i = 0; i < SpinBudget::kHistory; ++i) b.record(kLong);
    ASSERT_EQ(b.budget(), 0) << c.what;
    if (c.probe) {
      int64_t spin = 0;
      for (unsigned i = 0; i < SpinBudget::kProbeEvery && spin == 0; ++i) spin = b.nextBudget();
      ASSERT_EQ(spin, kCap) << c.what;
    }
    b.record(c.gap);
    EXPECT_EQ(b.budget(), c.budget) << c.what;
  }
  // The probe's answer counts once: the next quick answer outside a probe does not refill.
  SpinBudget b(kCap, kFloor);
  for (unsigned i = 0; i < SpinBudget::kHistory; ++i) b.record(kLong);
  for (unsigned i = 0; i < SpinBudget::kProbeEvery; ++i) b.nextBudget();
  b.recordMiss(kCap);
  b.record(1'000);
  EXPECT_EQ(b.budget(), 0);
}

TEST(SpinBudget, ASleepingSideProbesOnceInSoManyWaits) {
  SpinBudget b(kCap, kFloor);
  for (unsigned i = 0; i < SpinBudget::kHistory; ++i) b.record(kLong);
  std::vector<int64_t> got;
  for (unsigned i = 0; i < 2 * SpinBudget::kProbeEvery; ++i) got.push_back(b.nextBudget());
  std::vector<int64_t> want(2 * SpinBudget::kProbeEvery, 0);
  want[SpinBudget::kProbeEvery - 1] = kCap;
  want[2 * SpinBudget::kProbeEvery - 1] = kCap;
  EXPECT_EQ(got, want);
  // A side that spins does not probe: it gets its budget every time.
  SpinBudget quick(kCap, kFloor);
  for (unsigned i = 0; i < SpinBudget::kHistory; ++i) quick.record(1'000);
  for (unsigned i = 0; i < 2 * SpinBudget::kProbeEvery; ++i) EXPECT_EQ(quick.nextBudget(), kFloor);
}

cpu_set_t cpus(std::initializer_list<int> list) {
  cpu_set_t s;
  CPU_ZERO(&s);
  for (int c : list) CPU_SET(c, &s);
  return s;
}

TEST(SpinBudget, TwoSidesRunTogetherOnlyWhenTheyHaveTwoCpusBetweenThem) {
  struct Case {
    const char* what;
    cpu_set_t a, b;
    bool together;
  } cases[] = {
      {"both pinned to one CPU", cpus({3}), cpus({3}), false},
      {"a one-CPU machine", cpus({0}), cpus({0}), false},
      {"pinned to two different CPUs", cpus({1}), cpus({2}), true},
      {"one pinned, the other free", cpus({3}), cpus({0, 1, 2, 3}), true},
      {"both free", cpus({0, 1, 2, 3}), cpus({0, 1, 2, 3}), true},
      {"both on the same pair", cpus({4, 5}), cpus({4, 5}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(canRunTogether(c.a, c.b), c.together) << c.what;
}

TEST(CpuCrowding, TheRunnableCountIsReadFromTheLoadLine) {
  struct Case {
    const char* text;
    long runnable;
  } cases[] = {
      {"0.20 0.18 0.12 3/215 4711\n", 3},
      {"15.92 15.40 9.01 17/903 88123\n", 17},
      {"0.00 0.00 0.00 1/1 1", 1},
      {"", -1},
      {"0.20 0.18", -1},
      {"0.20 0.18 0.12 x/215 4711", -1},
      {"0.20 0.18 0.12 3", -1},
      {"0.20 0.18 0.12 /215 4711", -1},
      {"0.20 0.18 0.12 99999999999999999999/5 1", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CpuCrowding::runnableIn(c.text), c.runnable) << '"' << c.text << '"';
}

TEST(CpuCrowding, CrowdedOnlyWhenMoreThreadsAreRunnableThanThereAreCpus) {
  struct Case {
    const char* what;
    long runnable, cpus;
    bool crowded;
  } cases[] = {
      {"one thread more than CPUs", 17, 16, true},
      {"as many as CPUs", 16, 16, false},
      {"a quiet machine", 2, 16, false},
      {"a one-CPU machine with two", 2, 1, true},
      {"count unknown", -1, 4, false},
      {"CPUs unknown", 5, -1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CpuCrowding::crowdedBy(c.runnable, c.cpus), c.crowded) << c.what;
}

}  // namespace
}  // namespace qelw
