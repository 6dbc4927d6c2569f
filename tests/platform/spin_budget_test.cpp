// When a side of the slot spins and for how long: recent gaps in, a budget out; and whether two
// sets of allowed CPUs can run two threads at once.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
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

TEST(CpuCrowding, IdleTicksAreSummedOverTheThreadsCpusOnly) {
  constexpr char kStat[] =
      "cpu  900 0 90 9000 9 0 0 0 0 0\n"
      "cpu0 100 0 10 1000 1 0 0 0 0 0\n"
      "cpu1 100 0 10 2000 2 0 0 0 0 0\n"
      "cpu2 100 0 10 3000 3 0 0 0 0 0\n"
      "cpu10 100 0 10 4000 4 0 0 0 0 0\n"
      "intr 12345 0 1 2\n";
  struct Case {
    const char* what;
    std::string_view text;
    cpu_set_t set;
    int64_t ticks;
  } cases[] = {
      {"one CPU: idle and I/O wait", kStat, cpus({1}), 2002},
      {"two CPUs, not the total line", kStat, cpus({0, 2}), 4004},
      {"cpu10 is not cpu1", kStat, cpus({10}), 4004},
      {"a CPU the text does not show", kStat, cpus({0, 5}), -1},
      {"a line cut short", "cpu0 100 0 10 1000\n", cpus({0}), -1},
      {"a field that is no number", "cpu0 100 0 10 x 1 0\n", cpus({0}), -1},
      {"empty text", "", cpus({0}), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(idleTicksIn(c.text, c.set), c.ticks) << c.what;
}

TEST(CpuCrowding, TheQuotaIsReadInCpus) {
  struct Case {
    const char* what;
    std::string_view a, b;  // cpu.max, or cfs quota and period
    bool v2;
    double cpus;
  } cases[] = {
      {"v2 half a CPU", "50000 100000\n", "", true, 0.5},
      {"v2 three CPUs", "300000 100000", "", true, 3.0},
      {"v2 no quota", "max 100000\n", "", true, 0.0},
      {"v2 no period", "50000", "", true, -1.0},
      {"v2 garbage", "lots 100000", "", true, -1.0},
      {"v1 one and a half CPUs", "150000\n", "100000\n", false, 1.5},
      {"v1 no quota", "-1\n", "100000\n", false, 0.0},
      {"v1 period zero", "50000", "0", false, -1.0},
      {"v1 empty", "", "100000", false, -1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(c.v2 ? quotaCpusOfMax(c.a) : quotaCpusOfCfs(c.a, c.b), c.cpus) << c.what;
}

TEST(CpuCrowding, TheQuotaIsLookedForUnderTheCpuControllersMount) {
  constexpr char kHybridMounts[] =
      "25 30 0:22 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "26 25 0:23 / /sys/fs/cgroup/cpu rw,relatime shared:9 - cgroup cgroup rw,cpu\n"
      "27 25 0:24 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
      "28 25 0:25 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  constexpr char kV2Mounts[] = "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  constexpr char kContainerMounts[] = "40 1 0:27 /pod/box /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";
  struct Case {
    const char* what;
    std::string_view cgroups, mounts;
    std::string dir, mount;
    bool v2;
  } cases[] = {
      {"v1 cpu controller of a hybrid layout", "2:cpuacct:/x\n1:cpu:/a/b\n0::/\n", kHybridMounts,
       "/sys/fs/cgroup/cpu/a/b", "/sys/fs/cgroup/cpu", false},
      {"v1 in the root group", "1:cpu:/\n0::/\n", kHybridMounts, "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu", false},
      {"v1 cpu among joint controllers", "3:cpu,cpuacct:/j\n",
       "26 25 0:23 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
       "/sys/fs/cgroup/cpu,cpuacct/j", "/sys/fs/cgroup/cpu,cpuacct", false},
      {"v2 alone", "0::/user.slice/run.scope\n", kV2Mounts, "/sys/fs/cgroup/user.slice/run.scope", "/sys/fs/cgroup",
       true},
      {"v2 mounted from a subtree", "0::/pod/box/app\n", kContainerMounts, "/sys/fs/cgroup/app", "/sys/fs/cgroup",
       true},
      {"cpuacct is not cpu", "2:cpuacct:/x\n", kHybridMounts, "", "", false},
      {"no cgroup text", "", kV2Mounts, "", "", false},
  };
  for (const Case& c : cases) {
    QuotaPlace p = quotaPlaceOf(c.cgroups, c.mounts);
    EXPECT_EQ(p.dir, c.dir) << c.what;
    EXPECT_EQ(p.mount, c.mount) << c.what;
    EXPECT_EQ(p.v2, c.v2) << c.what;
  }
}

TEST(CpuCrowding, TheThreadsWaitAndTurnsAreReadFromItsSchedstat) {
  int64_t wait = 0, turns = 0;
  ASSERT_TRUE(waitAndTurnsIn("95212 2792517 2\n", wait, turns));
  EXPECT_EQ(wait, 2792517);
  EXPECT_EQ(turns, 2);
  for (std::string_view bad : {"", "95212 2792517", "a b c", "1 2 x\n"})
    EXPECT_FALSE(waitAndTurnsIn(bad, wait, turns)) << '"' << bad << '"';
}

TEST(CpuCrowding, CrowdedFromWhatTheThreadCanUse) {
  struct Case {
    const char* what;
    CpuReadings r;
    bool crowded;
  } cases[] = {
      {"nothing known", {}, false},
      {"free CPUs, short waits", {.cpus = 4, .idleCpus = 3.5, .ownCpus = 0.02, .waitPerRunNs = 20'000}, false},
      {"every CPU of the mask busy", {.cpus = 5, .idleCpus = 0.02, .ownCpus = 0.03, .waitPerRunNs = 5'000}, true},
      {"every CPU busy, we spin alone on one", {.cpus = 2, .idleCpus = 0.0, .ownCpus = 1.0, .waitPerRunNs = 0}, false},
      {"every CPU busy, our spin shares one", {.cpus = 2, .idleCpus = 0.0, .ownCpus = 0.5, .waitPerRunNs = 0}, true},
      {"every CPU busy, we run most of the time but wait for it",
       {.cpus = 5, .idleCpus = 0.0, .ownCpus = 0.8, .waitCpus = 0.2, .waitPerRunNs = 150'000}, true},
      {"a spinner alone on its CPU with a short wait",
       {.cpus = 1, .idleCpus = 0.0, .ownCpus = 0.97, .waitCpus = 0.01, .waitPerRunNs = 30'000}, false},
      {"a spinner preempted for whole slices", {.cpus = 8, .idleCpus = 4.0, .ownCpus = 0.5, .waitPerRunNs = 3'000'000}, true},
      {"a slow wake-up on an idle CPU", {.cpus = 8, .idleCpus = 7.0, .ownCpus = 0.01, .waitPerRunNs = 60'000}, false},
      {"a quota of one CPU on a free machine", {.cpus = 15, .quotaCpus = 1.0, .idleCpus = 14.0}, true},
      {"a quota of two CPUs", {.cpus = 15, .quotaCpus = 2.0, .idleCpus = 14.0}, false},
      {"a quota of four CPUs, throttled", {.cpus = 15, .quotaCpus = 4.0, .idleCpus = 10.0, .waitPerRunNs = 40'000'000},
       true},
      {"idle unknown, waits short", {.cpus = 4, .idleCpus = -1, .waitPerRunNs = 10'000}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(crowdedBy(c.r), c.crowded) << c.what;
}

TEST(CpuCrowding, ThisMachinesReadingsAreUnderstood) {
  // The readers must understand the files of the machine the suite runs on, or the rule would
  // quietly fall back to "free" for good.
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::ifstream stat("/proc/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  EXPECT_GE(idleTicksIn(text, mine), 0);
  std::ifstream own("/proc/thread-self/schedstat");
  if (own) {
    std::string line;
    std::getline(own, line);
    int64_t wait = 0, turns = 0;
    EXPECT_TRUE(waitAndTurnsIn(line, wait, turns)) << line;
  }
}

}  // namespace
}  // namespace qelw
