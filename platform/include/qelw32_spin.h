// qelw32_spin.h - when one side of a shared slot should spin for the other, and how long.
//
// Used by both ends of the slot (the platform and the kernel host), never installed.  A side
// spins only when the other side can run at the same time (their allowed CPUs are not one and
// the same CPU, and the CPUs the side may use have room: qelw32_crowding.h) and when the other
// side has recently answered within the cap; otherwise it sleeps at once, because spinning
// there only takes the CPU the other side needs.  A side that has stopped spinning spins the cap now and then (a
// probe), so it sees when the other side has become quick again.  Only what a spin saw is
// recorded: a gap measured across one's own sleep holds one's own wake-up, which no spin would
// have waited for, and would keep a side asleep for good.
#ifndef QELW32_SPIN_H
#define QELW32_SPIN_H

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "qelw32_crowding.h"

namespace qelw {

// The pause a spinning side takes between two looks at the other side's word.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Recent gaps (a request to its reply, or a reply to the next request) and the spin budget
// they suggest.  A pure record: the caller measures, this decides.
class SpinBudget {
 public:
  static constexpr unsigned kHistory = 8;      // gaps remembered
  static constexpr unsigned kProbeEvery = 16;  // a sleeping side spins once in this many waits

  // capNs: the longest spin; floorNs: the shortest spin worth starting.
  constexpr SpinBudget(int64_t capNs, int64_t floorNs) : cap_(capNs), floor_(floorNs) {
    gaps_.fill(capNs);  // nothing known yet: try spinning
  }

  // A gap seen while spinning.  A probe that saw the other side answer within the cap ends
  // the sleeping at once: a single answer is all a sleeping side ever gets to see, and the
  // other side may be waiting for us to spin before it can be quick again.
  constexpr void record(int64_t gapNs) {
    gapNs = std::max<int64_t>(gapNs, 0);
    if (probing_ && gapNs <= cap_) gaps_.fill(gapNs);
    probing_ = false;
    gaps_[next_] = gapNs;
    next_ = (next_ + 1) % kHistory;
  }

  // A spin of spunNs that ended with nothing: all a spin saw is that the gap was longer.  A
  // miss under the cap lengthens the next budgets; one at the cap counts as slow.
  constexpr void recordMiss(int64_t spunNs) { record(spunNs + 1); }

  // A wait that a spin could not have shortened, however long it went on.
  constexpr void recordSlow() { record(cap_ + 1); }

  // How long to spin before sleeping: twice the typical (median) of the recent gaps that came
  // within the cap, when most did; 0 (sleep at once) when most did not.  The median, not the
  // longest: one answer delayed by a preemption must not stretch every later spin to the cap.
  constexpr int64_t budget() const {
    std::array<int64_t, kHistory> quick{};
    unsigned within = 0;
    for (int64_t g : gaps_) {
      if (g > cap_) continue;
      unsigned i = within++;  // insertion: eight entries at most
      for (; i > 0 && quick[i - 1] > g; --i) quick[i] = quick[i - 1];
      quick[i] = g;
    }
    if (2 * within <= kHistory) return 0;
    return std::clamp<int64_t>(2 * quick[within / 2], floor_, cap_);
  }

  // The budget for the next wait, counting waits so a sleeping side probes now and then.  A
  // probe spins the cap: shorter, it could miss an answer a spin within the bound would see.
  constexpr int64_t nextBudget() {
    int64_t b = budget();
    if (b > 0) {
      sleptFor_ = 0;
      return b;
    }
    if (++sleptFor_ < kProbeEvery) return 0;
    sleptFor_ = 0;
    probing_ = true;
    return cap_;
  }

 private:
  int64_t cap_;
  int64_t floor_;
  std::array<int64_t, kHistory> gaps_{};
  unsigned next_ = 0;
  unsigned sleptFor_ = 0;
  bool probing_ = false;  // the last budget given was a probe
};

// The host's longest spin for a slot's next request.  A client that sends its next request
// later than this finds the host asleep whatever it does, so it spins for a sleeping host only
// within such a burst.
inline constexpr int64_t kHostSpinCapNs = 10'000;

// Whether two sets of allowed CPUs let two threads run at the same time: false when together
// they allow one CPU only (both pinned to it, or a one-CPU machine).
inline bool canRunTogether(const cpu_set_t& a, const cpu_set_t& b) {
  cpu_set_t both;
  CPU_OR(&both, &a, &b);
  return CPU_COUNT(&both) >= 2;
}

// As canRunTogether for this process and the process pid; true when pid's CPUs are unknown
// (spinning then merely costs time, it never blocks progress).
inline bool canRunWith(pid_t pid) {
  cpu_set_t mine, theirs;
  CPU_ZERO(&mine);
  CPU_ZERO(&theirs);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return true;
  if (pid <= 0 || sched_getaffinity(pid, sizeof theirs, &theirs) != 0) return CPU_COUNT(&mine) >= 2;
  return canRunTogether(mine, theirs);
}

}  // namespace qelw

#endif
