// soak.cpp - a long clock-paced acquisition with churn around it, reporting over time what the
// clock was due to deliver, what arrived and what was lost, and the fds and memory of the host
// and of this client, so a slow leak or a late loss shows as a trend.  Not a benchmark of
// bench/run: run it on its own (bench/soak builds and runs it).
//
// Channel 0 is fed a ramp, so a lost sample is a gap in the sequence.  The churn thread opens
// and closes command-driver channels and named events all the time, as other programs would.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "kit_card.h"
#include "kit_main.h"
#include "latency.h"
#include "qel.h"

namespace {

using qelbench::kNsPerSec;
using qelbench::nowNs;

constexpr int kExitOk = 0;        // ran to the end, nothing lost
constexpr int kExitLoss = 1;      // samples lost, or a call failed, or the host died
constexpr int kExitUsage = 2;
constexpr int kDefaultSeconds = 600;
constexpr int kDefaultEverySec = 10;
constexpr unsigned kPeriodUs = 10;
constexpr int64_t kPeriodNs = kPeriodUs * qelbench::kNsPerUs;
constexpr int kBlock = 1024;
// A full block takes 10.24 ms to fill, so this cap makes the client look at least about twice per
// block.
constexpr int64_t kMaxSleepNs = 5'000'000;
constexpr uint16_t kRampStep = 8;
// Number of distinct codes before the ramp wraps: 65536 / 8 = 8192.
constexpr uint32_t kRampSteps = 0x10000 / kRampStep;
// A bit of the word mUnitGetStatus delivers, not of the card's status register, where overflow is
// 0x0008.
constexpr unsigned kStsOverflow = 0x10;
constexpr const char* kHostRampInput = "300:0=ramp";
constexpr auto kChurnPause = std::chrono::milliseconds(2);

const char kUsage[] =
    "usage: soak [--seconds N] [--every S] [--no-churn]\n"
    "  Acquires channel 0 of a private host's card every 10 us for N seconds (default 600)\n"
    "  and prints a row every S seconds (default 10) on standard output:\n"
    "  seconds, samples due, delivered, lost, overflow, host fds, host RSS (kB),\n"
    "  client fds, client RSS (kB), churn cycles.  Delivered trails due by what the card still\n"
    "  holds; lost counts the gaps in the ramp.  Exit status: 0 nothing lost, 1 samples lost\n"
    "  or a failure, 2 usage.\n";

// Counts the entries of the process's fd directory, leaving out "." and "..". Returns -1 when the
// directory cannot be opened, for example because the process is gone.
int countFds(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(path.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory stream's own
}

// Resident memory from the VmRSS line: strtol skips the blanks after the six-character tag and
// stops before the unit. Returns -1 when there is no such line.
long rssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Keeps the last code between calls, so a gap between two blocks is found like one inside a block.
// The first sample only sets the starting point, whatever its value.
struct RampCheck {
  bool started = false;
  uint16_t last = 0;
  uint64_t missing = 0;
  void feed(const unsigned short* s, int n) {
    for (int i = 0; i < n; ++i) {
      uint16_t v = s[i];
      if (started && v != static_cast<uint16_t>(last + kRampStep)) {
        // The 16-bit cast takes the difference across the wrap: from 0xFFF8 to 0x0008 is 16, or
        // two steps, so one sample is missing.
        uint32_t steps = static_cast<uint16_t>(v - last) / kRampStep;
        // Adding kRampSteps before the modulo keeps a repeated code from underflowing; it counts
        // as 8191 missing. Gaps are known only modulo 8192, so a loss of exactly 8192 samples
        // looks like no gap.
        missing += (steps + kRampSteps - 1) % kRampSteps;
      }
      started = true;
      last = v;
    }
  }
};

// Opens and closes a command-driver channel and a named event, over and over.
void churn(const std::atomic<bool>& stop, std::atomic<uint64_t>& cycles) {
  // Each cycle closes what it opened before pausing, so churn holds no handle between cycles. A
  // failed open is passed over and the cycle still counts. The flag is tested once per cycle.
  while (!stop.load()) {
    HANDLE h = CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "QEL$soak-churn");
    if (e) CloseHandle(e);
    cycles.fetch_add(1);
    std::this_thread::sleep_for(kChurnPause);
  }
}

}  // namespace

// Sets up host, card and clock, starts the churn thread, then alternates reads with short sleeps
// until the time is up. Every block read goes through the ramp check before it is added to the
// delivered count, and rows are printed from the same loop. A failure after the churn thread
// starts sets a flag instead of returning, because destroying a joinable std::thread would end the
// program.
int main(int argc, char** argv) {
  int seconds = kDefaultSeconds, every = kDefaultEverySec;
  bool withChurn = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if ((a == "--seconds" || a == "--every") && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, so such values are refused together with zero
      // and negative ones.
      int v = std::atoi(argv[++i]);
      if (v <= 0) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
      }
      (a == "--seconds" ? seconds : every) = v;
    } else if (a == "--no-churn") {
      withChurn = false;
    } else {
      std::fprintf(stderr, "soak: unknown argument \"%s\"\n%s", a.c_str(), kUsage);
      return kExitUsage;
    }
  }
  qelbench::KernelHost host;
  if (!host.start({"--input", kHostRampInput})) {
    std::fprintf(stderr, "soak: %s\n", host.error().c_str());
    return kExitLoss;
  }
  qelbench::KitCard card;
  if (std::string err = card.open(); !err.empty()) {
    std::fprintf(stderr, "soak: %s\n", err.c_str());
    return kExitLoss;
  }
  int rc;
  if ((rc = mAinSelectChannel(card.ain, 0, 1)) != M_OK || (rc = mClockSetRate(card.clock, kPeriodUs)) != M_OK ||
      (rc = mClockStart(card.clock)) != M_OK) {
    std::fprintf(stderr, "soak: setting up the clock failed: %d\n", rc);
    return kExitLoss;
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> cycles{0};
  std::thread churner;
  // std::thread copies its arguments; the reference wrappers make both threads share these two
  // atomics, which must outlive the thread.
  if (withChurn) churner = std::thread(churn, std::cref(stop), std::ref(cycles));

  std::fprintf(stderr, "soak: %d s at 100 kS/s, a row every %d s%s\n", seconds, every,
               withChurn ? ", with churn" : "");
  std::printf("%8s %12s %12s %8s %8s %8s %10s %8s %10s %10s\n", "seconds", "due", "delivered", "lost",
              "overflow", "host_fds", "host_rss", "fds", "rss", "churn");
  std::array<unsigned short, kBlock> buf{};
  RampCheck ramp;
  uint64_t delivered = 0;
  bool failed = false;
  unsigned sts = 0;
  // Taken before the enable call, so the due count also includes the time that call takes.
  const int64_t t0 = nowNs();
  if ((rc = mAinEnable(card.ain)) != M_OK) {
    std::fprintf(stderr, "soak: mAinEnable failed: %d\n", rc);
    failed = true;
  }
  const int64_t tEnd = t0 + static_cast<int64_t>(seconds) * kNsPerSec;
  int64_t nextRow = t0 + static_cast<int64_t>(every) * kNsPerSec;
  auto row = [&](int64_t now) {
    // Overwrites sts, so the verdict at the end rests on the status read by the last row.
    if (mUnitGetStatus(card.ain, &sts) != M_OK) failed = true;
    // Whole periods since the start: 10 s / 10 us = 1,000,000 samples.
    const uint64_t due = static_cast<uint64_t>((now - t0) / kPeriodNs);
    std::printf("%8.1f %12llu %12llu %8llu %8d %8d %10ld %8d %10ld %10llu\n",
                static_cast<double>(now - t0) / kNsPerSec, static_cast<unsigned long long>(due),
                static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(ramp.missing),
                (sts & kStsOverflow) ? 1 : 0, countFds(host.pid()), rssKb(host.pid()), countFds(getpid()),
                rssKb(getpid()), static_cast<unsigned long long>(cycles.load()));
    std::fflush(stdout);
  };
  while (!failed) {
    int n = _mAinRead(card.ain, kBlock, buf.data());
    int64_t now = nowNs();
    if (n < 0) {
      std::fprintf(stderr, "soak: _mAinRead failed: %d\n", n);
      failed = true;
      break;
    }
    ramp.feed(buf.data(), n);
    delivered += static_cast<uint64_t>(n);
    if (now >= nextRow) {
      row(now);
      // Steps from the planned time rather than from now, so rows do not drift. After a long
      // stall, overdue rows come out one per read.
      nextRow += static_cast<int64_t>(every) * kNsPerSec;
    }
    if (now >= tEnd) break;
    if (n < kBlock) {
      // Sleeps for the time the missing samples need: after 1000 samples, 24 x 10 us = 240 us;
      // after none, 10.24 ms is cut to 5 ms. A full block skips the sleep, as more may be waiting.
      int64_t sleepNs = std::min<int64_t>(static_cast<int64_t>(kBlock - n) * kPeriodNs, kMaxSleepNs);
      usleep(static_cast<useconds_t>(sleepNs / qelbench::kNsPerUs));
    }
  }
  stop.store(true);
  // Joined before the last row, so that row shows the final cycle count and no descriptor held by
  // the churn thread.
  if (churner.joinable()) churner.join();
  if (!failed) row(nowNs());
  if (!host.running()) {
    std::fprintf(stderr, "soak: %s\n", host.error().c_str());
    failed = true;
  }
  // The overflow bit adds to the gap count: samples lost after the last one read leave no gap in
  // the ramp yet.
  const bool lost = ramp.missing != 0 || (sts & kStsOverflow) != 0;
  std::fprintf(stderr, "soak: %s\n", failed ? "failed" : lost ? "samples lost" : "nothing lost");
  return failed || lost ? kExitLoss : kExitOk;
}
