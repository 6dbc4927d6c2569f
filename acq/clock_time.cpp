// clock_time.cpp - clocks and sleeps for the reads.
#include "clock_time.h"

#include <time.h>

#include <cerrno>
#include <cstdio>

namespace qelacq {

namespace {

int64_t readClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

}  // namespace

int64_t monotonicNs() { return readClock(CLOCK_MONOTONIC); }
int64_t realtimeNs() { return readClock(CLOCK_REALTIME); }

void sleepUntil(int64_t t) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(t / kNsPerSec);
  ts.tv_nsec = static_cast<long>(t % kNsPerSec);
  // A signal ends the sleep early; the callers recompute what is due, so sleeping on is right.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void formatUtc(int64_t ns, char* out, size_t size) {
  const time_t sec = static_cast<time_t>(ns / kNsPerSec);
  const long us = static_cast<long>((ns % kNsPerSec) / kNsPerUs);
  tm t{};
  gmtime_r(&sec, &t);
  std::snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, us);
}

}  // namespace qelacq
