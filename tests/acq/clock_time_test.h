// clock_time_test.h - the monotonic clock the acquisition layer times its frames with.
#ifndef QEL_TESTS_ACQ_CLOCK_TIME_TEST_H
#define QEL_TESTS_ACQ_CLOCK_TIME_TEST_H

#include <time.h>

#include <cstdint>

namespace acqtest {

inline int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace acqtest

#endif
