// conditions.cpp - the request path under the conditions users' machines are often in, every
// figure measured with both transports (shared slot and socket) in this one run, in alternating
// rounds so drift of the machine hits both alike:
//
//   latency of a DeviceIoControl time-count request and of mAinTrigger + _mAinGet on an idle
//   machine, with host and client pinned to one shared CPU, the same plus one competing busy
//   process, and with every CPU busy (one busy process per CPU);
//   saturated throughput of 8 client threads, one device each;
//   host and client CPU of clock-paced acquisition at 100 kS/s in blocks of 64 and of 1024,
//   and of 8 cards at 100 kS/s each (the median of alternating rounds);
//   a client blocked in a 1 s deferred delay: its wake-ups and CPU per second; and the client
//   CPU of a 1 ms deferred delay.
//
//   conditions [SECONDS [PART]]   acquisition per case and transport (default 5 s; at most 10); PART
//                                 runs one part alone: latency, saturation, acquisition, delays
//   conditions --help             this usage
//
// Every case starts its own qel-kernel (beside this program) in a private directory; busy
// processes are children of this program, ended by their pids.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "conditions_cpus.h"
#include "kit_main.h"
#include "qel.h"

namespace {

using qelbench::kNsPerSec;
using qelbench::kNsPerUs;
using qelbench::nowNs;

constexpr int kDefaultSeconds = 5;
constexpr int kMaxSeconds = 10;
constexpr int kRounds = 4;                   // alternating rounds per latency figure
// The sample counts are totals per transport; timeBoth splits them over kRounds, so 20000 becomes
// 5000 per round.
constexpr int kIdleSamples = 20000;          // requests per transport on a free machine
constexpr int kCrowdedSamples = 4000;        // ... on a shared or busy CPU
// Untimed requests at the start of each round on a fresh device. triggerGetRound uses a quarter of
// it, 50.
constexpr int kWarmup = 200;
constexpr int kThreads = 8;                  // saturating clients
constexpr int64_t kSaturateNs = kNsPerSec;   // per transport
constexpr unsigned kFirstPort = 0x300;
constexpr unsigned kPortStep = 0x10;
constexpr int kCards = 8;
constexpr unsigned kPeriodUs = M_KQ_CLOCK_PERIOD_MIN_US;  // 100 kS/s
constexpr int64_t kPeriodNs = kPeriodUs * kNsPerUs;
// Caps one sleep of an acquisition reader: a missing block of 1024 takes 10.24 ms to fill, so such
// a wait is cut to 5 ms, while 64 samples (0.64 ms) stay below the cap.
constexpr int64_t kMaxSleepNs = 5'000'000;
constexpr unsigned kLongDelayUs = 1'000'000;
constexpr int kLongDelays = 2;
constexpr unsigned kShortDeferredUs = 1000;
constexpr int kShortDeferred = 200;
constexpr int kNoIrq = 0;
constexpr const char* kTransports[] = {"shm", "socket"};
// kShm and kSocket index kTransports and every two-element result array here, so their values must
// keep to the order of the names above.
constexpr int kShm = 0;
constexpr int kSocket = 1;

// Changes the environment of the whole process. Callers set it before they open a device or start
// the threads or children that do, so it never changes while client threads run.
void useTransport(int t) { setenv("QEL_TRANSPORT", kTransports[t], 1); }

// Sorts the caller's vector in place, so the order of measurement is lost. The rank is p times the
// size, rounded down and kept inside the vector: with 4000 samples the median is element 2000 and
// p99 element 3960. The result is in microseconds, or -1 without samples.
double pct(double p, std::vector<int64_t>& v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return static_cast<double>(v[i]) / kNsPerUs;
}

// Counts the calling thread alone; CPU used by other threads of this process is not in the figure.
int64_t threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

// The kernel adds one each time this thread gives up its CPU to wait, so the difference of two
// readings is the number of sleeps between them. The name must match at the start of the line,
// which keeps the nonvoluntary count out; -1 means the line was not found.
long voluntarySwitches() {
  std::ifstream f("/proc/thread-self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// CPU sets: this thread's at start, and a single CPU of it.
cpu_set_t gAllCpus;
// Picks the highest-numbered CPU in gAllCpus, so main must have filled that set first.
cpu_set_t oneCpu() {
  cpu_set_t s;
  CPU_ZERO(&s);
  for (int c = CPU_SETSIZE - 1; c >= 0; --c)
    if (CPU_ISSET(c, &gAllCpus)) {
      CPU_SET(c, &s);
      break;
    }
  return s;
}
// Pid 0 means the calling thread. Threads and processes created afterwards inherit the mask, which
// is how a host gets its CPUs: set the mask first, then start the host.
void setCpus(const cpu_set_t& s) { sched_setaffinity(0, sizeof s, &s); }

// Busy processes, children of this one, with the CPUs this thread has when they start.
class Busy {
 public:
  explicit Busy(int n) {
    for (int i = 0; i < n; ++i) {
      pid_t p = fork();
      // The child never leaves this block, so it cannot run on into the parent's code.
      if (p == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives this program
        // Volatile forces a real load and store on each pass, so the loop cannot be optimized
        // away.
        volatile uint64_t x = 0;
        for (;;) x = x + 1;
      }
      // A failed fork returns -1 and must stay out of the list: kill(-1, SIGKILL) in the
      // destructor would reach every process this user may signal.
      if (p > 0) pids_.push_back(p);
    }
  }
  ~Busy() {
    // All are killed before the first wait, so they stop together; the second pass reaps them so
    // that no zombies stay behind.
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// One card of the host opened through the kit, with its input and clock units.
class Card {
 public:
  // Opens driver, card and units in turn and stops at the first failure. Callers must test ok()
  // before using the units; whatever did open by then is closed by the destructor.
  Card(int cardNo, unsigned port) {
    if (mOpenDriver(M_KQ_CARD_TYPE, cardNo, port, 0, kNoIrq, 0, &driver_) != M_OK) {
      // Cleared so that the destructor does not close a driver that never opened.
      driver_ = nullptr;
      return;
    }
    if (mDriverGetCard(driver_, &card_) != M_OK || mCardOpen(card_, 0) != M_OK) return;
    // Set before the units are looked up, so a card whose units are missing is still closed.
    open_ = true;
    ok_ = mCardGetUnit(card_, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &ain) == M_OK &&
          mCardGetUnit(card_, M_UNIT_CLOCK, M_KQ_UNIT_NO_CLOCK, &clock) == M_OK;
  }
  ~Card() {
    // Reverse order of opening: the card goes before the driver it came from.
    if (open_) mCardClose(card_, 0);
    if (driver_) mCloseDriver(driver_);
  }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  bool ok() const { return ok_; }

  UnitInfo* ain = nullptr;
  UnitInfo* clock = nullptr;

 private:
  DriverInfo* driver_ = nullptr;
  CardInfo* card_ = nullptr;
  bool open_ = false;
  bool ok_ = false;
};

// Rounds append to the same vector, so the percentiles are taken over the samples of all rounds
// together, not per round.
struct Pair {
  std::vector<int64_t> ns[2];  // per transport
};

// Times op (on a fresh device of each transport per round), rounds alternating.
bool timeBoth(int samples, const std::function<bool(int transport, int n, std::vector<int64_t>&)>& op, Pair& out) {
  // Runs shm, socket, shm, socket and so on. The first failing round ends the measurement, and
  // callers then print a failure instead of the partial samples.
  for (int r = 0; r < kRounds; ++r)
    for (int t : {kShm, kSocket})
      if (!op(t, samples / kRounds, out.ns[t])) return false;
  return true;
}

// Each round opens its own device and closes it again; neither is timed, and the warm-up requests
// keep first-use costs out of the samples. With n = 1000 it sends 1200 requests and records the
// last 1000.
bool ioctlRound(int t, int n, std::vector<int64_t>& ns) {
  useTransport(t);
  HANDLE h = CreateNtdControl(M_NTD_COMD_DEVICE);
  if (h == nullptr) return false;
  ComdNtdTimeCountCtb ctb{};
  DWORD got = 0;
  bool ok = true;
  for (int i = 0; i < kWarmup + n && ok; ++i) {
    int64_t t0 = nowNs();
    ok = DeviceIoControl(h, M_NTD_CODE_GET_TIME_COUNT, &ctb, sizeof ctb, &ctb, sizeof ctb, &got, nullptr) != FALSE;
    int64_t t1 = nowNs();
    if (i >= kWarmup) ns.push_back(t1 - t0);
  }
  CloseNtdControl(h);
  return ok;
}

// Times one conversion from trigger to value. Channel selection and enabling come once, before the
// loop, so they are not part of the figure.
bool triggerGetRound(int t, int n, std::vector<int64_t>& ns) {
  useTransport(t);
  Card card(1, kFirstPort);
  if (!card.ok() || mAinSelectChannel(card.ain, 0, 1) != M_OK || mAinEnable(card.ain) != M_OK) return false;
  unsigned short v = 0;
  for (int i = 0; i < kWarmup / 4 + n; ++i) {
    int64_t t0 = nowNs();
    if (mAinTrigger(card.ain) != M_OK) return false;
    int r = 0;
    // Polls without sleeping: 0 means no value yet, a positive result ends the wait, and a
    // negative one is an error handled below. The sample therefore covers the trigger and every
    // poll.
    while ((r = _mAinGet(card.ain, &v)) == 0) {
    }
    int64_t t1 = nowNs();
    if (r < 0) return false;
    if (i >= kWarmup / 4) ns.push_back(t1 - t0);
  }
  mAinDisable(card.ain);
  return true;
}

// The ratios divide shm by socket, so below 1 means shm is faster: 5 us against 20 us prints
// 0.25x. The pair is not const because pct sorts it.
void printLatency(const char* what, Pair& p) {
  double sm = pct(0.5, p.ns[kShm]), s99 = pct(0.99, p.ns[kShm]);
  double km = pct(0.5, p.ns[kSocket]), k99 = pct(0.99, p.ns[kSocket]);
  std::printf("%-52s %8.2f %8.1f %8.2f %8.1f %6.2fx %6.2fx\n", what, sm, s99, km, k99, sm / km, s99 / k99);
}

// Builds the host's arguments with ports in hex and no prefix: two cards give --card 300 --card
// 310. The reader threads in acquire compute the same ports, so both formulas must change
// together.
std::vector<std::string> cardArgs(int cards) {
  std::vector<std::string> a;
  for (int i = 0; i < cards; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", kFirstPort + kPortStep * static_cast<unsigned>(i));
    a.insert(a.end(), {"--card", buf});
  }
  return a;
}

// A row of the latency table. With pin set, client, host and busy processes all share the CPU that
// oneCpu picks; samples counts DeviceIoControl requests, and the trigger case takes half of them.
struct Condition {
  const char* name;
  bool pin;
  int busy;  // busy processes; -1: one per CPU
  int samples;
};

void latencyConditions() {
  std::printf("latency (us; shm, then socket; ratio shm/socket)     shm med  shm p99 sock med sock p99  med    p99\n");
  // Counts the CPUs this program may use, not those of the machine, so "every CPU busy" fits the
  // mask the busy processes inherit.
  const int cpus = CPU_COUNT(&gAllCpus);
  const Condition conds[] = {
      {"idle machine", false, 0, kIdleSamples},
      {"host and client pinned to one shared CPU", true, 0, kCrowdedSamples},
      {"one shared CPU plus one competing busy process", true, 1, kCrowdedSamples},
      {"every CPU busy", false, -1, kCrowdedSamples},
  };
  for (const Condition& c : conds) {
    cpu_set_t one = oneCpu();
    if (c.pin) setCpus(one);
    {
      // Forked after the mask is set, so these processes inherit it, and declared before the host,
      // so the load is there when the host starts and lasts until it has gone.
      Busy busy(c.busy < 0 ? cpus : c.busy);
      qelbench::KernelHost host;
      if (!host.start({})) {
        std::printf("%-52s not available: %s\n", c.name, host.error().c_str());
        // The continue skips the restore at the end of the loop body, so the full mask has to come
        // back here or the next condition would run pinned.
        setCpus(gAllCpus);
        continue;
      }
      Pair ioctl, trig;
      std::string label = std::string("DeviceIoControl, ") + c.name;
      if (timeBoth(c.samples, ioctlRound, ioctl))
        printLatency(label.c_str(), ioctl);
      else
        std::printf("%-52s failed\n", label.c_str());
      label = std::string("mAinTrigger + _mAinGet, ") + c.name;
      // Half the samples: 10000 on the idle machine and 2000 on a crowded one, before the split
      // into rounds.
      if (timeBoth(c.samples / 2, triggerGetRound, trig))
        printLatency(label.c_str(), trig);
      else
        std::printf("%-52s failed\n", label.c_str());
    }
    setCpus(gAllCpus);
  }
}

// Requests per second of kThreads clients, one device each.
double saturate(int t) {
  // The threads open their devices, then yield until go is set, so opening stays outside the
  // measured window. The main thread only keeps the time and sets the flags.
  useTransport(t);
  std::atomic<bool> go{false}, stop{false};
  std::atomic<uint64_t> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> th;
  for (int i = 0; i < kThreads; ++i)
    th.emplace_back([&] {
      HANDLE h = CreateNtdControl(M_NTD_COMD_DEVICE);
      if (h == nullptr) {
        failed = true;
        return;
      }
      ComdNtdTimeCountCtb ctb{};
      DWORD got = 0;
      while (!go.load()) std::this_thread::yield();
      uint64_t n = 0;
      // Relaxed order is enough, since the flag guards no data; the totals are read only after the
      // joins.
      while (!stop.load(std::memory_order_relaxed)) {
        if (!DeviceIoControl(h, M_NTD_CODE_GET_TIME_COUNT, &ctb, sizeof ctb, &ctb, sizeof ctb, &got, nullptr)) {
          failed = true;
          break;
        }
        ++n;
      }
      // Added once per thread, which keeps a shared counter out of the request loop, where it
      // would cost time itself.
      total += n;
      CloseNtdControl(h);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every thread has its device
  int64_t t0 = nowNs();
  go = true;
  std::this_thread::sleep_for(std::chrono::nanoseconds(kSaturateNs));
  stop = true;
  for (auto& x : th) x.join();
  // Taken after the joins, so requests still in flight when stop was set are in both the count and
  // the time. The rate uses this real span, not the nominal second.
  int64_t t1 = nowNs();
  return failed ? -1 : static_cast<double>(total) * kNsPerSec / static_cast<double>(t1 - t0);
}

void saturation() {
  qelbench::KernelHost host;
  if (!host.start({})) {
    std::printf("saturated throughput: not available: %s\n", host.error().c_str());
    return;
  }
  double s = saturate(kShm), k = saturate(kSocket);
  // The ratio prints as 0 when the socket run failed (-1) or counted nothing, which avoids
  // dividing by it.
  std::printf("\nsaturated throughput, %d client threads, one device each: shm %.0f /s, socket %.0f /s (%.1fx)\n",
              kThreads, s, k, k > 0 ? s / k : 0);
}

// Percentages are of one CPU, so several threads together can exceed 100. The -1 defaults stay
// when a run fails.
struct Cost {
  double hostPct = -1, clientPct = -1;
  uint64_t samples = 0;
  bool ok = false;
};

// Clock-paced acquisition on `cards` cards, one reader thread each, for runNs.
Cost acquire(qelbench::KernelHost& host, int t, int cards, int block, int64_t runNs) {
  // The readers open and configure their cards, report ready and wait for go; the CPU counters are
  // read in between, so the setup is not charged to the acquisition.
  useTransport(t);
  Cost cost;
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> samples{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> th;
  for (int i = 0; i < cards; ++i)
    th.emplace_back([&, i] {
      Card card(i + 1, kFirstPort + kPortStep * static_cast<unsigned>(i));
      bool ok = card.ok() && mAinSelectChannel(card.ain, 0, 1) == M_OK &&
                mClockSetRate(card.clock, kPeriodUs) == M_OK && mClockStart(card.clock) == M_OK;
      if (!ok) failed = true;
      // A thread whose setup failed still reports ready and waits for go; otherwise the main
      // thread would wait forever for the count to reach cards.
      ++ready;
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!ok) return;
      std::vector<unsigned short> buf(static_cast<size_t>(block));
      if (mAinEnable(card.ain) != M_OK) {
        failed = true;
        return;
      }
      const int64_t end = nowNs() + runNs;
      uint64_t got = 0;
      for (;;) {
        // May return fewer samples than asked for. Short reads are counted as they are, and a
        // negative result ends this reader and fails the run.
        int n = _mAinRead(card.ain, block, buf.data());
        if (n < 0) {
          failed = true;
          break;
        }
        got += static_cast<uint64_t>(n);
        int64_t now = nowNs();
        if (now >= end) break;
        // A full block is followed by another read at once, since more may be waiting. After a
        // short one the reader sleeps for as long as the missing samples take: 424 of 1024 leaves
        // 600, or 6 ms at 10 us each, which the cap cuts to 5 ms.
        if (n < block) {
          int64_t fill = static_cast<int64_t>(block - n) * kPeriodNs;
          // Including end - now keeps the last sleep from running past the end of the round. It is
          // above zero here, because the loop has already left if the time was up.
          int64_t sleepNs = std::min({fill, kMaxSleepNs, end - now});
          if (sleepNs > 0) usleep(static_cast<useconds_t>(sleepNs / kNsPerUs));
        }
      }
      mAinDisable(card.ain);
      mClockStop(card.clock);
      samples += got;
    });
  while (ready.load() < cards) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Host, client and wall clock are read in the same order here and after the joins, so the three
  // intervals are about equally long.
  int64_t h0 = host.cpuNs(), c0 = qelbench::selfCpuNs(), w0 = nowNs();
  go = true;
  for (auto& x : th) x.join();
  int64_t h1 = host.cpuNs(), c1 = qelbench::selfCpuNs(), w1 = nowNs();
  // A negative host reading means that its CPU time could not be had; the run then counts as
  // failed, as if a reader had failed.
  if (failed || h0 < 0 || h1 < 0) return cost;
  const double wall = static_cast<double>(w1 - w0);
  // For example 12.5 ms of CPU in a 1.25 s round is 1 %.
  cost.hostPct = 100.0 * static_cast<double>(h1 - h0) / wall;
  cost.clientPct = 100.0 * static_cast<double>(c1 - c0) / wall;
  cost.samples = samples;
  cost.ok = true;
  return cost;
}

void acquisitionCosts(int seconds) {
  std::printf("\nCPU of clock-paced acquisition at 100 kS/s per card, %d s per case and transport in %d alternating\n"
              "rounds, the median round (%% of one CPU)\n",
              seconds, kRounds);
  std::printf("%-40s %10s %10s %10s %10s\n", "case", "shm host", "shm client", "sock host", "sock client");
  struct Case {
    int cards;
    int block;
  } cases[] = {{1, 64}, {1, 1024}, {kCards, 1024}};
  // The seconds are shared out over the rounds: 5 s gives 1.25 s per round and transport.
  const int64_t roundNs = seconds * kNsPerSec / kRounds;
  // Sorts in place. With an even count it takes the mean of the middle two, so four rounds of 1,
  // 2, 3 and 4 give 2.5.
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  for (const Case& c : cases) {
    std::string label = std::to_string(c.cards) + (c.cards > 1 ? " cards" : " card") + ", blocks of " +
                        std::to_string(c.block);
    // Lives for one case, so every case has a fresh host, while both transports and all rounds of
    // the case share it.
    qelbench::KernelHost host;
    if (!host.start(c.cards > 1 ? cardArgs(c.cards) : std::vector<std::string>{})) {
      std::printf("%-40s not available: %s\n", label.c_str(), host.error().c_str());
      continue;
    }
    std::vector<double> hostPct[2], clientPct[2];
    bool ok = true;
    for (int r = 0; r < kRounds && ok; ++r)
      for (int t : {kShm, kSocket}) {
        Cost cost = acquire(host, t, c.cards, c.block, roundNs);
        // Stays false after one failed run. The socket run still follows a failed shm run in that
        // round, but no median is printed then, so the -1 values pushed below never reach the
        // table.
        ok = ok && cost.ok;
        hostPct[t].push_back(cost.hostPct);
        clientPct[t].push_back(cost.clientPct);
      }
    if (!ok) {
      std::printf("%-40s failed\n", label.c_str());
      continue;
    }
    std::printf("%-40s %9.2f%% %9.2f%% %9.2f%% %9.2f%%\n", label.c_str(), median(hostPct[kShm]),
                median(clientPct[kShm]), median(hostPct[kSocket]), median(clientPct[kSocket]));
  }
}

// Requests of both transports for a while, untimed: the crowding rule of each side has looked
// at its CPUs twice before anything is timed.
void warmUp(int64_t ns = cpus_part::kWarmupNs) {
  // Each transport gets half of ns, 50 ms by default. A failure only ends the warm-up; the timed
  // rounds that follow report it themselves.
  for (int t : {kShm, kSocket}) {
    useTransport(t);
    HANDLE h = CreateNtdControl(M_NTD_COMD_DEVICE);
    if (h == nullptr) return;
    ComdNtdTimeCountCtb ctb{};
    DWORD got = 0;
    // Bounded by time and not by a request count, so a slow transport is warmed up as long as a
    // fast one.
    for (int64_t end = nowNs() + ns / 2; nowNs() < end;)
      if (!DeviceIoControl(h, M_NTD_CODE_GET_TIME_COUNT, &ctb, sizeof ctb, &ctb, sizeof ctb, &got, nullptr)) break;
    CloseNtdControl(h);
  }
}

// Prints both latency rows for conditions the caller has already set up: CPU mask, load, cgroup
// and a running host.
void requestRows(const std::string& what, int samples) {
  Pair ioctl, trig;
  std::string label = "DeviceIoControl, " + what;
  if (timeBoth(samples, ioctlRound, ioctl))
    printLatency(label.c_str(), ioctl);
  else
    std::printf("%-52s failed\n", label.c_str());
  label = "mAinTrigger + _mAinGet, " + what;
  if (timeBoth(samples / 2, triggerGetRound, trig))
    printLatency(label.c_str(), trig);
  else
    std::printf("%-52s failed\n", label.c_str());
}

// Many client processes, each looping DeviceIoControl on a device of its own, on the kit's CPUs.
struct Curve {
  // 320 bins reach from 1 ns to 2^40 ns, about 18 minutes, each about 9 % wider than the one
  // before.
  static constexpr int kBins = 8 * 40;  // eighths of a power of two of nanoseconds
  // Start barrier: each client adds one when it is ready and the parent adds the last, so n + 1
  // means run.
  std::atomic<int> go;
  std::atomic<int> failed;
  std::atomic<uint64_t> count;
  std::atomic<uint64_t> bins[kBins];
};

// The bin is eight times the base-2 logarithm, rounded down: 1000 ns gives 79.7 and so bin 79,
// which spans 939 to 1024 ns. Times below 1 ns count as 1, because log2 of 0 has no finite value,
// and times past the range go into the last bin.
int binOf(int64_t ns) {
  double b = 8.0 * std::log2(static_cast<double>(std::max<int64_t>(ns, 1)));
  return std::clamp(static_cast<int>(b), 0, Curve::kBins - 1);
}

double percentileUs(const Curve& c, double p) {
  uint64_t total = 0;
  for (const auto& b : c.bins) total += b.load();
  if (total == 0) return -1;
  uint64_t want = static_cast<uint64_t>(p * static_cast<double>(total)), seen = 0;
  for (int i = 0; i < Curve::kBins; ++i) {
    seen += c.bins[i].load();
    if (seen > want) return std::exp2((i + 1) / 8.0) / kNsPerUs;  // the bin's upper edge
  }
  // Reached when no bin passes the wanted count, as with p = 1, where it equals the total.
  return std::exp2(Curve::kBins / 8.0) / kNsPerUs;
}

// Forks n clients that start together and loop for runNs each, then reads their merged counts.
// True means that every client opened its device and no request failed.
bool runClients(int t, int n, int64_t runNs, double& perSec, double& p999) {
  useTransport(t);
  // Mapped before the forks and shared, so the children's additions reach the parent; ordinary
  // memory would be copied for each child.
  auto* c = static_cast<Curve*>(mmap(nullptr, sizeof(Curve), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (c == MAP_FAILED) return false;
  new (c) Curve{};
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t p = fork();
    if (p == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Opened after the fork, so each process has a device of its own and inherits none from the
      // parent.
      HANDLE h = CreateNtdControl(M_NTD_COMD_DEVICE);
      if (h == nullptr) c->failed.fetch_add(1);
      // Done even when the open failed, so the barrier still fills; such a client skips the
      // request loop and exits.
      c->go.fetch_add(1);
      while (c->go.load() < n + 1) usleep(1000);
      ComdNtdTimeCountCtb ctb{};
      DWORD got = 0;
      // A private histogram, merged after the run. Shared bins would make the clients fight over
      // cache lines while they are being timed.
      std::array<uint64_t, Curve::kBins> mine{};
      uint64_t done = 0;
      const int64_t end = nowNs() + runNs;
      for (int64_t t1 = nowNs(); h != nullptr && t1 < end;) {
        // The end of one request is the start of the next, so there is one clock read per request,
        // and the small cost of filing a result falls into the following one.
        int64_t t0 = t1;
        if (!DeviceIoControl(h, M_NTD_CODE_GET_TIME_COUNT, &ctb, sizeof ctb, &ctb, sizeof ctb, &got, nullptr)) {
          c->failed.fetch_add(1);
          break;
        }
        t1 = nowNs();
        ++mine[static_cast<size_t>(binOf(t1 - t0))];
        ++done;
      }
      for (int b = 0; b < Curve::kBins; ++b) c->bins[b].fetch_add(mine[static_cast<size_t>(b)]);
      c->count.fetch_add(done);
      if (h != nullptr) CloseNtdControl(h);
      // Leaves without running exit handlers or destructors and without flushing stdio buffers
      // copied from the parent.
      _exit(0);
    }
    if (p > 0) kids.push_back(p);
  }
  // Waits for the clients to be ready, but gives up after 20000 sleeps of 1 ms, at least 20 s.
  for (int i = 0; i < 20000 && c->go.load() < static_cast<int>(kids.size()); ++i) usleep(1000);
  c->go.fetch_add(1);
  // The clients merge their bins just before they exit, so the counts are complete only after
  // these waits.
  for (pid_t p : kids) waitpid(p, nullptr, 0);
  bool ok = static_cast<int>(kids.size()) == n && c->failed.load() == 0;
  // Uses the nominal time, as each client runs its own runNs: 1000000 requests in 0.5 s are
  // 2000000 per second.
  perSec = static_cast<double>(c->count.load()) * kNsPerSec / static_cast<double>(runNs);
  p999 = percentileUs(*c, 0.999);
  munmap(c, sizeof(Curve));
  return ok;
}

// Runs four set-ups in turn: the kit's CPUs all busy, a cgroup quota, the kit on free CPUs beside
// a spin floor, and a growing number of client processes. Each starts its own host, and the CPU
// mask is put back before the next one.
void cpuShareConditions() {
  using namespace cpus_part;
  std::vector<int> all = cpuList(gAllCpus);
  std::printf("\nwithin a share of the machine (us; shm, then socket; %d alternating rounds)\n", kRounds);
  // At least two CPUs must remain outside the kit's five, hence seven.
  if (all.size() < static_cast<size_t>(kKitCpus + 2)) {
    std::printf("  not available: fewer than %d CPUs to use\n", kKitCpus + 2);
    return;
  }
  std::string idleReport;
  std::vector<int> kit = quietestCpus(gAllCpus, kKitCpus, idleReport), rest;
  for (int c : all)
    if (std::find(kit.begin(), kit.end(), c) == kit.end()) rest.push_back(c);
  std::printf("the kit's share: the %d idlest CPUs over half a second (idle share): %s\n", kKitCpus, idleReport.c_str());
  std::printf("latency (us; shm, then socket; ratio shm/socket)     shm med  shm p99 sock med sock p99  med    p99\n");
  {
    // Set before the host starts, so client and host both stay on the kit's CPUs; the busy
    // processes pin themselves.
    setCpus(setOf(kit));
    PinnedBusy busy(kit, 1);
    qelbench::KernelHost host;
    if (host.start({})) {
      warmUp();
      requestRows("every CPU of the kit's " + std::to_string(kKitCpus) + " busy", kCrowdedSamples);
    } else {
      std::printf("every CPU of the kit busy: %s\n", host.error().c_str());
    }
  }
  setCpus(gAllCpus);
  for (double quota : {1.0, 3.0}) {
    // Outlives the host in the inner block, because a cgroup directory can be removed only once no
    // process is left in it.
    QuotaGroup group(quota);
    char what[96];
    std::snprintf(what, sizeof what, "a cgroup quota of %.0f CPU%s", quota, quota == 1.0 ? "" : "s");
    // This process enters before the host is started, so the host is born in the group and both
    // sides share one quota.
    if (!group.ok() || !group.enter()) {
      std::printf("%-52s not available: %s\n", what, group.ok() ? "cannot enter the cgroup" : group.why().c_str());
      continue;
    }
    {
      qelbench::KernelHost host;
      if (host.start({})) {
        // 2.5 s split over two transports gives each 1.25 s, longer than the one second between
        // reads of the quota.
        warmUp(cpus_part::kQuotaWarmupNs);
        requestRows(std::string(what) + " (" + group.kind() + ")", kCrowdedSamples);
      } else {
        std::printf("%-52s %s\n", what, host.error().c_str());
      }
    }
    group.leave();
  }
  for (int per : {0, kCrowdPerCpu}) {
    // The kit's CPUs free, the rest quiet or crowded: the client on one CPU, the host on the
    // next, the spin floor of that pair in the same rounds.
    std::string freeReport;
    // Chosen anew on each pass and before its crowd starts, so that load cannot influence the
    // choice. The result is sorted by CPU number, so a and b are the two lowest of the picked
    // CPUs, not the two idlest.
    std::vector<int> freeCpus = quietestCpus(gAllCpus, kFreeKitCpus, freeReport), crowded;
    for (int c : all)
      if (std::find(freeCpus.begin(), freeCpus.end(), c) == freeCpus.end()) crowded.push_back(c);
    std::printf("free CPUs (idle share before the load): %s\n", freeReport.c_str());
    const int a = freeCpus[0], b = freeCpus[1];
    // With per at 0 nothing is forked, which makes the first pass the quiet reference for the
    // crowded one.
    PinnedBusy crowd(crowded, per);
    // This thread moves to b only so that the host inherits that CPU, then goes to a for the
    // client side.
    setCpus(setOf({b}));
    qelbench::KernelHost host;
    bool started = host.start({});
    setCpus(setOf({a}));
    if (!started) {
      std::printf("free CPUs: %s\n", host.error().c_str());
    } else {
      warmUp();
      std::vector<double> floorUs, shmUs, sockUs;
      for (int r = 0; r < kFloorRounds; ++r) {
        // Measured in every round on the same two CPUs as the requests, so drift of the machine
        // affects the floor and both transports alike.
        floorUs.push_back(spinFloorUs(a, b, kFloorSamples));
        setCpus(setOf({a}));
        for (int t : {kShm, kSocket}) {
          std::vector<int64_t> ns;
          // 4000 samples per round. Only the round's median is kept, and the line below the loop
          // prints the median and spread of those five.
          if (!ioctlRound(t, kIdleSamples / kFloorRounds, ns)) break;
          (t == kShm ? shmUs : sockUs).push_back(pct(0.5, ns));
        }
      }
      std::printf("idle DeviceIoControl, kit on free CPUs %d (client) and %d (host), %d busy processes on the %zu others\n",
                  a, b, per * static_cast<int>(crowded.size()), crowded.size());
      std::printf("  median of %d rounds (spread): shm %.2f (%s), socket %.2f (%s), spin floor %.2f (%s); shm %.2fx the floor\n",
                  kFloorRounds, median(shmUs), spread(shmUs).c_str(), median(sockUs), spread(sockUs).c_str(),
                  median(floorUs), spread(floorUs).c_str(), median(shmUs) / median(floorUs));
    }
  }
  setCpus(gAllCpus);
  {
    // Clients and host share these five CPUs, so with 16 or 64 processes there are more runnable
    // clients than CPUs.
    setCpus(setOf(kit));
    qelbench::KernelHost host;
    if (!host.start({})) {
      std::printf("client processes: %s\n", host.error().c_str());
      setCpus(gAllCpus);
      return;
    }
    constexpr int64_t kCurveNs = 500'000'000;
    constexpr int kCurveRounds = 3;
    std::printf("\nclient processes on CPUs %s, each looping DeviceIoControl for %.1f s; median of %d alternating rounds\n",
                listText(kit).c_str(), static_cast<double>(kCurveNs) / kNsPerSec, kCurveRounds);
    std::printf("%10s %14s %14s %7s %12s %12s\n", "processes", "shm req/s", "socket req/s", "ratio", "shm p99.9", "sock p99.9");
    for (int n : {1, 4, 16, 64}) {
      std::vector<double> rate[2], tail[2];
      bool ok = true;
      for (int r = 0; r < kCurveRounds && ok; ++r)
        for (int t : {kShm, kSocket}) {
          double perSec = 0, p999 = 0;
          // After a failure the && skips the remaining runs. The zeros still pushed do no harm,
          // since the row then prints as failed.
          ok = ok && runClients(t, n, kCurveNs, perSec, p999);
          rate[t].push_back(perSec);
          tail[t].push_back(p999);
        }
      if (!ok) {
        std::printf("%10d failed\n", n);
        continue;
      }
      double sm = median(rate[kShm]), km = median(rate[kSocket]);
      std::printf("%10d %14.0f %14.0f %6.1fx %10.1fus %10.1fus\n", n, sm, km, sm / km, median(tail[kShm]),
                  median(tail[kSocket]));
    }
  }
  setCpus(gAllCpus);
}

void deferredDelays() {
  qelbench::KernelHost host;
  if (!host.start({})) {
    std::printf("deferred delays: not available: %s\n", host.error().c_str());
    return;
  }
  std::printf("\nclient blocked in deferred delays             shm                      socket\n");
  // -1 stays in the table for a transport whose device did not open or whose delay failed.
  double wake[2] = {-1, -1}, cpuPerSec[2] = {-1, -1}, cpuPerShort[2] = {-1, -1};
  for (int t : {kShm, kSocket}) {
    useTransport(t);
    HANDLE h = CreateNtdControl(M_NTD_COMD_DEVICE);
    if (h == nullptr) continue;
    ComdNtdDelayUSecCtb d{kLongDelayUs};
    DWORD got = 0;
    // Both counters belong to this thread, which makes the requests itself, so they show what the
    // waiting costs the caller.
    long s0 = voluntarySwitches();
    int64_t c0 = threadCpuNs(), w0 = nowNs();
    bool ok = true;
    for (int i = 0; i < kLongDelays && ok; ++i)
      ok = DeviceIoControl(h, M_NTD_CODE_DELAY_USEC, &d, sizeof d, &d, sizeof d, &got, nullptr) != FALSE;
    int64_t c1 = threadCpuNs(), w1 = nowNs();
    long s1 = voluntarySwitches();
    if (ok) {
      double secs = static_cast<double>(w1 - w0) / kNsPerSec;
      // Two 1 s delays with one sleep each make two switches in 2 s, or 1.0 per second; a client
      // that polled with short sleeps would show many more.
      wake[t] = static_cast<double>(s1 - s0) / secs;
      cpuPerSec[t] = static_cast<double>(c1 - c0) / 1e6 / secs;
    }
    d.uSec = kShortDeferredUs;
    // Restarted so that the long delays are not charged to the short ones. The total is divided by
    // 200 requests: 1 ms of CPU in all is 5 us each.
    c0 = threadCpuNs();
    for (int i = 0; i < kShortDeferred && ok; ++i)
      ok = DeviceIoControl(h, M_NTD_CODE_DELAY_USEC, &d, sizeof d, &d, sizeof d, &got, nullptr) != FALSE;
    c1 = threadCpuNs();
    if (ok) cpuPerShort[t] = static_cast<double>(c1 - c0) / kNsPerUs / kShortDeferred;
    CloseNtdControl(h);
  }
  std::printf("  1 s delay: wake-ups per second            %8.1f                 %8.1f\n", wake[kShm], wake[kSocket]);
  std::printf("  1 s delay: client CPU, ms per second      %8.3f                 %8.3f\n", cpuPerSec[kShm],
              cpuPerSec[kSocket]);
  std::printf("  1 ms delay: client CPU per request, us    %8.1f                 %8.1f\n", cpuPerShort[kShm],
              cpuPerShort[kSocket]);
}

}  // namespace

constexpr char kUsage[] =
    "usage: conditions [SECONDS [PART]]\n"
    "  SECONDS  acquisition per case and transport (default 5; more than 10 counts as 10)\n"
    "  PART     one part alone: latency, saturation, acquisition, delays or share\n";
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  int seconds = kDefaultSeconds;
  if (argc > 1) {
    char* end = nullptr;
    long v = std::strtol(argv[1], &end, 10);
    // Rejects an empty argument, trailing text such as "5s", zero and negative numbers.
    if (*argv[1] == '\0' || *end != '\0' || v <= 0) {
      std::fprintf(stderr, "conditions: SECONDS must be a positive number, not \"%s\"\n%s", argv[1], kUsage);
      return kExitUsage;
    }
    // Limited while still a long, so even a number too large for int is cut to 10 before the cast.
    seconds = static_cast<int>(std::min<long>(v, kMaxSeconds));
  }
  const std::string part = argc > 2 ? argv[2] : "";
  if (argc > 3) {
    std::fprintf(stderr, "conditions: unexpected argument \"%s\"\n%s", argv[3], kUsage);
    return kExitUsage;
  }
  // The parts run in this order when none is named. The names are the PART words in the usage
  // text, so a new part needs both.
  const struct {
    const char* name;
    std::function<void()> run;
  } parts[] = {
      {"latency", latencyConditions},
      {"saturation", saturation},
      {"acquisition", [seconds] { acquisitionCosts(seconds); }},
      {"delays", deferredDelays},
      {"share", cpuShareConditions},
  };
  if (!part.empty() && std::none_of(std::begin(parts), std::end(parts), [&](const auto& p) { return part == p.name; })) {
    std::fprintf(stderr, "conditions: unknown part \"%s\"\n%s", part.c_str(), kUsage);
    return kExitUsage;
  }
  qelbench::endRunOnSignals();
  // Must come before any part runs: the choice of CPUs, the count for "every CPU busy" and each
  // restore of the mask rely on this set.
  sched_getaffinity(0, sizeof gAllCpus, &gAllCpus);
  // Line buffered even into a file or pipe, so each finished row shows at once and is not still
  // waiting in the buffer when children are forked.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const auto& p : parts)
    if (part.empty() || part == p.name) p.run();
  return kExitOk;
}
