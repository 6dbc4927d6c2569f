// qelw32_crowding.h - whether the CPUs this thread may use have room for a side that spins.
//
// Used by both ends of the slot (through qelw32_spin.h), never installed.  What counts is what
// the thread can use, not the machine: the CPUs of its affinity mask, its cgroup's CPU quota,
// and how busy those CPUs are and how long the thread waits for one of them.  A machine crowded
// elsewhere leaves a pinned process free to spin; a process whose few CPUs are busy must not,
// however quiet the rest is.  The readers are split from the rule so the rule can be tested on
// made-up readings.
#ifndef QELW32_CROWDING_H
#define QELW32_CROWDING_H

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelw {

// One look at what the thread can use, over the interval since the look before.
struct CpuReadings {
  int cpus = 0;               // CPUs in the thread's affinity mask; 0 unknown
  double quotaCpus = 0;       // the cgroup's CPU quota in CPUs (quota / period); 0 none
  double idleCpus = -1;       // idle time of those CPUs per wall time; -1 unknown
  double ownCpus = 0;         // this thread's CPU time per wall time (its spinning among it)
  double waitCpus = 0;        // the thread's run-queue wait per wall time
  int64_t waitPerRunNs = -1;  // the thread's run-queue wait per turn on a CPU; -1 unknown
};

// Spinning needs a CPU the others leave free: idle, or already the spinner's own, less what it
// waited for its CPU (a thread that runs half the time beside a busy one has no CPU to itself).
// Below this, a spinner shares its CPU and may be what keeps the other side off its own.
inline constexpr double kMinFreeCpus = 0.75;
// A quota under two CPUs: a spinning thread alone would use half of it and be throttled.
inline constexpr double kMinQuotaCpus = 2.0;
// Waiting longer than this for a CPU means the CPUs are contended (or the cgroup throttled); a
// wake-up on an idle CPU, even of a virtual machine, takes some tens of microseconds.
inline constexpr int64_t kMaxWaitPerRunNs = 200'000;

// Crowded: both sides sleep at once, as threads talking over a socket do.  Unknown readings
// count as free, where spinning merely costs time.
constexpr bool crowdedBy(const CpuReadings& r) {
  if (r.quotaCpus > 0 && r.quotaCpus < kMinQuotaCpus) return true;
  if (r.idleCpus >= 0 && r.idleCpus + r.ownCpus - r.waitCpus < kMinFreeCpus) return true;
  return r.waitPerRunNs > kMaxWaitPerRunNs;
}

namespace crowding_text {

inline std::string_view nextLine(std::string_view& text) {
  size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  return line;
}

inline std::string_view nextWord(std::string_view& text) {
  constexpr std::string_view kBlanks = " \t\n";
  size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  size_t end = text.find_first_of(kBlanks);
  std::string_view w = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return w;
}

inline bool number(std::string_view w, int64_t& v) {
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  return ec == std::errc() && !w.empty() && end == w.data() + w.size();
}

}  // namespace crowding_text

// Idle plus I/O-wait ticks of the CPUs in `cpus`, from the text of /proc/stat; -1 when a CPU
// of the set has no well-formed line (a partial read, or a CPU the text does not show).
inline int64_t idleTicksIn(std::string_view stat, const cpu_set_t& cpus) {
  using namespace crowding_text;
  constexpr int kIdleField = 4, kIoWaitField = 5;  // after the name: user nice system idle iowait
  int64_t total = 0;
  int found = 0;
  while (!stat.empty()) {
    std::string_view line = nextLine(stat);
    std::string_view name = nextWord(line);
    if (name.size() <= 3 || name.substr(0, 3) != "cpu") continue;
    int64_t cpu = 0;
    if (!number(name.substr(3), cpu) || cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &cpus)) continue;
    int64_t idle = 0, iowait = 0;
    bool ok = true;
    for (int field = 1; field <= kIoWaitField && ok; ++field) {
      int64_t v = 0;
      ok = number(nextWord(line), v);
      if (field == kIdleField) idle = v;
      if (field == kIoWaitField) iowait = v;
    }
    if (!ok) return -1;
    total += idle + iowait;
    ++found;
  }
  return found == CPU_COUNT(&cpus) ? total : -1;
}

// The quota in CPUs from cgroup v2's cpu.max ("50000 100000"; "max 100000" is none): 0 none, -1
// when the text is not that.
inline double quotaCpusOfMax(std::string_view cpuMax) {
  using namespace crowding_text;
  std::string_view line = nextLine(cpuMax);
  std::string_view quota = nextWord(line);
  int64_t q = 0, p = 0;
  if (!number(nextWord(line), p) || p <= 0) return -1;
  if (quota == "max") return 0;
  return number(quota, q) && q > 0 ? static_cast<double>(q) / static_cast<double>(p) : -1;
}

// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (a quota of -1 is none).
inline double quotaCpusOfCfs(std::string_view quotaUs, std::string_view periodUs) {
  using namespace crowding_text;
  int64_t q = 0, p = 0;
  if (!number(nextWord(quotaUs), q) || !number(nextWord(periodUs), p) || p <= 0) return -1;
  if (q < 0) return 0;
  return q > 0 ? static_cast<double>(q) / static_cast<double>(p) : -1;
}

// Where the quota of this process is kept: the cgroup directory of its CPU controller, from
// the texts of /proc/self/cgroup and /proc/self/mountinfo, and whether it is v2 (cpu.max) or v1
// (cpu.cfs_*).  Empty when neither shows a CPU controller.
struct QuotaPlace {
  std::string dir;    // the process's cgroup directory
  std::string mount;  // where that hierarchy is mounted (the walk up stops there)
  bool v2 = false;
};

inline QuotaPlace quotaPlaceOf(std::string_view cgroups, std::string_view mountinfo) {
  using namespace crowding_text;
  std::string_view v1Path, v2Path;
  bool haveV1 = false, haveV2 = false;
  while (!cgroups.empty()) {
    std::string_view line = nextLine(cgroups);
    size_t a = line.find(':');
    size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    std::string_view controllers = line.substr(a + 1, b - a - 1);
    std::string_view path = line.substr(b + 1);
    if (controllers.empty()) {
      v2Path = path;
      haveV2 = true;
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      size_t comma = rest.find(',');
      if (rest.substr(0, comma) == "cpu") {
        v1Path = path;
        haveV1 = true;
      }
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  QuotaPlace v1, v2;
  while (!mountinfo.empty()) {
    std::string_view line = nextLine(mountinfo);
    // id parent dev root mountpoint options [optional...] - fstype source superoptions
    std::string_view fields = line;
    nextWord(fields);
    nextWord(fields);
    nextWord(fields);
    std::string_view root = nextWord(fields);
    std::string_view mountPoint = nextWord(fields);
    size_t dash = fields.find(" - ");
    if (dash == std::string_view::npos) continue;
    std::string_view tail = fields.substr(dash + 3);
    std::string_view fstype = nextWord(tail);
    nextWord(tail);
    std::string_view superOpts = nextWord(tail);
    auto place = [&](std::string_view path) {
      QuotaPlace p;
      if (root != "/" && path.substr(0, root.size()) == root) path.remove_prefix(root.size());
      p.mount = std::string(mountPoint);
      p.dir = p.mount + (path == "/" ? std::string() : std::string(path));
      return p;
    };
    if (fstype == "cgroup2" && haveV2 && v2.dir.empty()) {
      v2 = place(v2Path);
      v2.v2 = true;
    }
    if (fstype == "cgroup" && haveV1 && v1.dir.empty()) {
      bool cpu = false;
      for (std::string_view rest = superOpts; !rest.empty();) {
        size_t comma = rest.find(',');
        cpu = cpu || rest.substr(0, comma) == "cpu";
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      }
      if (cpu) v1 = place(v1Path);
    }
  }
  // A v1 CPU controller is where the quota is; the v2 tree then holds none (hybrid layout).
  return !v1.dir.empty() ? v1 : v2;
}

// Run-queue wait and turns on a CPU from a thread's schedstat ("cpu-ns wait-ns turns").
inline bool waitAndTurnsIn(std::string_view schedstat, int64_t& waitNs, int64_t& turns) {
  using namespace crowding_text;
  std::string_view line = nextLine(schedstat);
  int64_t run = 0;
  return number(nextWord(line), run) && number(nextWord(line), waitNs) && number(nextWord(line), turns);
}

// Whether the thread's CPUs are crowded, looked at once per interval and kept for the calls in
// between, so the cost stays near nothing.  One per thread (the wait and CPU time read are the
// calling thread's); the /proc/stat descriptor is the process's.
class CpuCrowding {
 public:
  static constexpr int64_t kIntervalNs = 25'000'000;  // /proc/stat counts in ticks of 10 ms
  static constexpr int kLooksPerQuotaRead = 40;       // the cgroup may be changed while we run

  CpuCrowding() = default;
  ~CpuCrowding() {
    if (schedFd_ >= 0) close(schedFd_);
  }
  CpuCrowding(const CpuCrowding&) = delete;
  CpuCrowding& operator=(const CpuCrowding&) = delete;

  // The last verdict, looked at again once the interval has passed.  Until the first interval
  // is over only the mask and the quota are known.
  bool crowded(int64_t nowNs) {
    if (sampledAt_ != 0 && nowNs - sampledAt_ < kIntervalNs) return crowded_;
    CpuReadings r;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) r.cpus = CPU_COUNT(&cpus);
    if (looks_++ % kLooksPerQuotaRead == 0) quotaCpus_ = readQuotaCpus();
    r.quotaCpus = quotaCpus_;
    const int64_t idle = r.cpus > 0 ? readIdleNs(cpus) : -1;
    const int64_t own = threadCpuNs();
    int64_t wait = -1, turns = -1;
    readWait(wait, turns);
    if (sampledAt_ != 0 && nowNs > sampledAt_) {
      const double wall = static_cast<double>(nowNs - sampledAt_);
      // A changed mask makes the idle difference meaningless: unknown for this interval.
      if (idle >= 0 && idle_ >= 0 && CPU_EQUAL(&cpus, &cpus_)) r.idleCpus = static_cast<double>(idle - idle_) / wall;
      r.ownCpus = static_cast<double>(own - own_) / wall;
      if (wait >= 0 && wait_ >= 0) {
        r.waitCpus = static_cast<double>(wait - wait_) / wall;
        r.waitPerRunNs = (wait - wait_) / std::max<int64_t>(1, turns - turns_);
      }
    }
    sampledAt_ = nowNs;
    cpus_ = cpus;
    idle_ = idle;
    own_ = own;
    wait_ = wait;
    turns_ = turns;
    crowded_ = crowdedBy(r);
    return crowded_;
  }

 private:
  static int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  static bool readAll(const char* path, std::string& text) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<char, 512> buf{};
    text.clear();
    ssize_t n = 0;
    for (int i = 0; i < 8 && (n = read(fd, buf.data(), buf.size())) > 0; ++i) text.append(buf.data(), static_cast<size_t>(n));
    close(fd);
    return !text.empty();
  }

  // The smallest quota from the process's cgroup up to the hierarchy's top; 0 none.
  static double readQuotaCpus() {
    std::string cgroups, mounts, a, b;
    if (!readAll("/proc/self/cgroup", cgroups)) return 0;
    // mountinfo can be long; the cgroup mounts are usually among the first lines.
    int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::array<char, 4096> buf{};
    for (ssize_t n = 0; mounts.size() < 256 * 1024 && (n = read(fd, buf.data(), buf.size())) > 0;)
      mounts.append(buf.data(), static_cast<size_t>(n));
    close(fd);
    QuotaPlace place = quotaPlaceOf(cgroups, mounts);
    double least = 0;
    for (std::string dir = place.dir; dir.size() >= place.mount.size() && !dir.empty();) {
      double q = -1;
      if (place.v2 && readAll((dir + "/cpu.max").c_str(), a))
        q = quotaCpusOfMax(a);
      else if (!place.v2 && readAll((dir + "/cpu.cfs_quota_us").c_str(), a) &&
               readAll((dir + "/cpu.cfs_period_us").c_str(), b))
        q = quotaCpusOfCfs(a, b);
      if (q > 0 && (least == 0 || q < least)) least = q;
      if (dir.size() == place.mount.size()) break;
      dir.resize(dir.rfind('/'));
    }
    return least;
  }

  // Idle time of the CPUs in the set so far, from /proc/stat through one descriptor per process
  // (opening the file costs more than reading it); -1 unknown.
  static int64_t readIdleNs(const cpu_set_t& cpus) {
    static const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    static const long tick = sysconf(_SC_CLK_TCK);
    if (fd < 0 || tick <= 0) return -1;
    // The CPU lines come first; the rest (interrupt counts) is not needed.
    thread_local std::vector<char> text;
    int highest = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &cpus)) highest = c;
    text.resize(256 + 128 * static_cast<size_t>(highest + 1));
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    if (n <= 0) return -1;
    std::string_view s(text.data(), static_cast<size_t>(n));
    if (static_cast<size_t>(n) == text.size()) s = s.substr(0, s.rfind('\n') + 1);  // no partial line
    int64_t ticks = idleTicksIn(s, cpus);
    return ticks < 0 ? -1 : ticks * (1'000'000'000 / tick);
  }

  // This thread's run-queue wait and turns so far, through a descriptor of its own.
  void readWait(int64_t& wait, int64_t& turns) {
    if (schedFd_ == -2) return;
    if (schedFd_ < 0) {
      schedFd_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
      if (schedFd_ < 0) {
        schedFd_ = -2;  // not there: the wait stays unknown
        return;
      }
    }
    std::array<char, 128> text{};
    ssize_t n = pread(schedFd_, text.data(), text.size(), 0);
    if (n <= 0 || !waitAndTurnsIn(std::string_view(text.data(), static_cast<size_t>(n)), wait, turns)) wait = turns = -1;
  }

  int64_t sampledAt_ = 0;
  cpu_set_t cpus_{};
  int64_t idle_ = -1, own_ = 0, wait_ = -1, turns_ = -1;
  double quotaCpus_ = 0;
  unsigned looks_ = 0;
  int schedFd_ = -1;  // -2: the thread's schedstat cannot be opened
  bool crowded_ = false;
};

}  // namespace qelw

#endif
