// sustained.cpp - clock-paced acquisition at the card's fastest rate (one channel every 10 us,
// 100 kS/s) for a fixed time, read through _mAinRead in blocks of 1024 the way an application
// would read it: read what is there, sleep while the next block fills.
//
// Channel 0 is fed a ramp (one converter step per conversion), so every lost sample shows as
// a gap in the sequence; the card's overflow flag, the count the clock should have produced and
// the CPU time of the host and of this client are reported beside it.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit_card.h"
#include "kit_main.h"
#include "latency.h"
#include "qel.h"

namespace {

using qelbench::kNsPerSec;
using qelbench::KitCard;
using qelbench::nowNs;

constexpr int kDefaultSeconds = 60;
constexpr int kCapSlackSec = 60;
constexpr unsigned kPeriodUs = 10;          // the clock's shortest period
constexpr int64_t kPeriodNs = kPeriodUs * qelbench::kNsPerUs;
constexpr int kBlock = 1024;                // samples asked for per _mAinRead
constexpr int64_t kMaxSleepNs = 5000000;    // never sleep longer than this between reads
constexpr uint16_t kRampStep = 8;           // one step of the 13-bit converter in a 16-bit code
constexpr uint32_t kRampSteps = 0x10000 / kRampStep;
constexpr unsigned kStsOverflow = 0x10;     // input unit sts: the card's FIFO overflowed
constexpr const char* kHostRampInput = "300:0=ramp";  // card at port 0x300, channel 0

// Follows the ramp: every sample must be one converter step above the one before it.
struct RampCheck {
  bool started = false;
  uint16_t last = 0;
  uint64_t breaks = 0;   // places where the sequence jumped
  uint64_t missing = 0;  // samples the jumps skipped

  void feed(const unsigned short* s, int n) {
    for (int i = 0; i < n; ++i) {
      uint16_t v = s[i];
      if (started && v != static_cast<uint16_t>(last + kRampStep)) {
        ++breaks;
        uint32_t steps = static_cast<uint16_t>(v - last) / kRampStep;  // modulo the ramp's wrap
        missing += (steps + kRampSteps - 1) % kRampSteps;
      }
      started = true;
      last = v;
    }
  }
};

void Sustained(benchmark::State& state) {
  const int seconds = qelbench::runConfig().seconds > 0 ? qelbench::runConfig().seconds
                                                        : kDefaultSeconds;
  qelbench::WatchdogScope wd(seconds + kCapSlackSec);
  state.SetLabel("1 channel, clock-paced every 10 us (100 kS/s), _mAinRead blocks of 1024, " +
                 std::to_string(seconds) + " s");
  if (!qelbench::requireHost(state)) return;
  KitCard card;
  std::string err = card.open();
  if (!err.empty()) {
    qelbench::skipWithCause(state, err.c_str());
    return;
  }
  int rc;
  if ((rc = mAinSelectChannel(card.ain, 0, 1)) != M_OK ||
      (rc = mClockSetRate(card.clock, kPeriodUs)) != M_OK || (rc = mClockStart(card.clock)) != M_OK) {
    qelbench::skipWithCause(state, ("setting up the clock failed: " + std::to_string(rc)).c_str());
    return;
  }

  std::array<unsigned short, kBlock> buf{};
  RampCheck ramp;
  uint64_t delivered = 0;
  uint64_t reads = 0;
  uint64_t emptyReads = 0;
  int64_t longestGapNs = 0;  // longest time between two reads: how far behind the client fell
  bool failed = false;

  const int64_t hostCpu0 = qelbench::host().cpuNs();
  const int64_t selfCpu0 = qelbench::selfCpuNs();
  for (auto _ : state) {
    int64_t tEnable0 = nowNs();
    rc = mAinEnable(card.ain);  // pacing starts here, the clock being set to run
    int64_t tEnable1 = nowNs();
    if (rc != M_OK) {
      qelbench::skipWithCause(state, ("mAinEnable failed: " + std::to_string(rc)).c_str());
      failed = true;
      break;
    }
    const int64_t tEnd = tEnable1 + seconds * kNsPerSec;
    int64_t lastRead = tEnable1;
    int64_t tLast0 = tEnable1;
    int64_t tLast1 = tEnable1;
    bool draining = false;
    for (;;) {
      tLast0 = nowNs();
      longestGapNs = std::max(longestGapNs, tLast0 - lastRead);
      lastRead = tLast0;
      int n = _mAinRead(card.ain, kBlock, buf.data());
      tLast1 = nowNs();
      if (n < 0) {
        qelbench::skipWithCause(state, ("_mAinRead failed: " + std::to_string(n)).c_str());
        failed = true;
        break;
      }
      ++reads;
      if (n == 0) ++emptyReads;
      ramp.feed(buf.data(), n);
      delivered += static_cast<uint64_t>(n);
      // Past the end, read on until a read comes back short: all due samples are then taken.
      if (tLast1 >= tEnd) draining = true;
      if (draining && n < kBlock) break;
      if (n < kBlock && !draining) {
        int64_t fill = static_cast<int64_t>(kBlock - n) * kPeriodNs;
        int64_t sleepNs = std::min({fill, kMaxSleepNs, std::max<int64_t>(0, tEnd - tLast1)});
        if (sleepNs > 0) usleep(static_cast<useconds_t>(sleepNs / qelbench::kNsPerUs));
      }
    }
    if (failed) break;
    unsigned sts = 0;
    mUnitGetStatus(card.ain, &sts);
    mAinDisable(card.ain);
    mClockStop(card.clock);

    // The clock made one conversion per period from some moment inside mAinEnable to some
    // moment inside the last read, plus the trigger that starts it.
    const double expectMin = static_cast<double>((tLast0 - tEnable1) / kPeriodNs);
    const double expectMax = static_cast<double>((tLast1 - tEnable0) / kPeriodNs + 1);
    const double got = static_cast<double>(delivered);
    state.counters["duration_s"] = static_cast<double>(tLast1 - tEnable1) / kNsPerSec;
    state.counters["delivered"] = got;
    state.counters["expected_min"] = expectMin;
    state.counters["expected_max"] = expectMax;
    state.counters["shortfall"] = std::max(0.0, expectMin - got);
    state.counters["excess"] = std::max(0.0, got - expectMax);
    state.counters["overflow"] = (sts & kStsOverflow) ? 1 : 0;
    state.counters["seq_breaks"] = static_cast<double>(ramp.breaks);
    state.counters["seq_missing"] = static_cast<double>(ramp.missing);
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["empty_reads"] = static_cast<double>(emptyReads);
    state.counters["longest_gap_ms"] = static_cast<double>(longestGapNs) / 1e6;
  }
  if (failed) return;
  const int64_t hostCpu1 = qelbench::host().cpuNs();
  const int64_t selfCpu1 = qelbench::selfCpuNs();
  state.counters["host_cpu_s"] =
      hostCpu0 >= 0 && hostCpu1 >= 0 ? static_cast<double>(hostCpu1 - hostCpu0) / kNsPerSec : -1;
  state.counters["client_cpu_s"] = static_cast<double>(selfCpu1 - selfCpu0) / kNsPerSec;
}

void registerAll() {
  benchmark::RegisterBenchmark("sustained/ain_10us", Sustained)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
  return qelbench::kitBenchMain(argc, argv, {"--input", kHostRampInput}, registerAll);
}
