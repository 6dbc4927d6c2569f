// process_cpu.h - the CPU time another live process has used, for tests and benchmarks that
// weigh what the kernel host spent.
#ifndef QEL_TEST_PROCESS_CPU_H
#define QEL_TEST_PROCESS_CPU_H

#include <sys/types.h>
#include <time.h>

#include <cstdint>

namespace qeltest {

// CPU nanoseconds process pid has used so far, summed over its threads; -1 when that cannot
// be read.
inline int64_t processCpuNs(pid_t pid) {
  clockid_t clock{};
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace qeltest

#endif
